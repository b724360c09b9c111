#!/usr/bin/env bash
# Builds everything and runs every test: a Release build, then the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, the tests of
# the threaded code under ThreadSanitizer, then the fuzzers for a bounded
# time. Installs what the tests need first.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh

echo "== Release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Sanitizer build and tests (address, undefined)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBREAKOUT_SANITIZE=ON -DBREAKOUT_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== Thread sanitizer: the code that runs on several threads"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREAKOUT_TSAN=ON -DBREAKOUT_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS=halt_on_error=1:exitcode=66 ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
  -R 'ParallelPage|FileSink|ParsePipeline|DetailedBreakoutPage|CliTest'

if [ -x scripts/fuzz.sh ]; then
  echo "== Fuzzers"
  bash scripts/fuzz.sh
fi
