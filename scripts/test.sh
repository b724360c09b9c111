#!/usr/bin/env bash
# Builds everything and runs every test: a Release build, the command's
# tests again against the profile-guided build, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the tests of the threaded
# code under ThreadSanitizer, then the fuzzers for a bounded time. Installs
# what the tests need first.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh

echo "== Release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBREAKOUT_PGO= >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Profile-guided Release build (what run-example.sh builds): the command's tests, and the example's report"
bash scripts/build-release.sh build-pgo -DBREAKOUT_TESTS=OFF -DBREAKOUT_BENCH=OFF >/dev/null
for t in cli_test rerun_test crash_test page_cache_release_test; do
  BREAKOUT_BUILD_DIR="$PWD/build-pgo" BREAKOUT_SOURCE_DIR="$PWD" "build/app_$t" --gtest_brief=1
done
rm -rf build-pgo/check
build/breakout -o build-pgo/check/plain examples/access.log 2>/dev/null
build-pgo/breakout -o build-pgo/check/guided examples/access.log 2>/dev/null
diff -r build-pgo/check/plain build-pgo/check/guided
rm -rf build-pgo/check

echo "== Sanitizer build and tests (address, undefined)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBREAKOUT_SANITIZE=ON -DBREAKOUT_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== Thread sanitizer: the code that runs on several threads"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREAKOUT_TSAN=ON -DBREAKOUT_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS=halt_on_error=1:exitcode=66 ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
  -R 'ParallelPage|HitArena|FileSink|ParsePipeline|DetailedBreakoutPage|DetailedBreakoutDays|DayPages|DayKeeper|DaysRerun|ReportWriterTest|CliTest'

if [ -x scripts/fuzz.sh ]; then
  echo "== Fuzzers"
  bash scripts/fuzz.sh
fi
