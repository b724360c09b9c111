#!/usr/bin/env bash
# Installs what building and testing Breakout needs on a fresh Debian
# machine. Idempotent: installs only what is missing, updates the package
# lists only when something is. With --build-only: just what the build needs.
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=0
[ "${1:-}" = "--build-only" ] && build_only=1

missing=()
need() {  # need PACKAGE...: queue the packages that are not installed
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
}
install_missing() {
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "setup: installing ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    missing=()
  fi
}

# -- build: compiler, CMake, GoogleTest, Google Benchmark, the decompressors
# (zlib, libbz2, liblzma, libzstd)
need g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libbz2-dev \
  liblzma-dev libzstd-dev python3
install_missing
[ "$build_only" = 1 ] && exit 0

# -- fuzzing: clang with libFuzzer and the sanitizer runtimes
need clang libclang-rt-14-dev
install_missing

# -- benchmarks: the peer analyser and GNU time, for bench/e2e.sh
need analog time
install_missing

# -- scale-out: Dask distributed for scale/breakout-dask and its test
need python3-distributed python3-dask python3-psutil
install_missing

# -- browser checks: Chromium, and playwright-core for tests/browser
need chromium
install_missing
[ -d tests/browser/node_modules ] || npm ci --prefix tests/browser --no-audit --no-fund
