#!/usr/bin/env bash
# Builds breakout and runs it on the bundled example log, writing report/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --build-only
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target breakout breakout_plugins
build/breakout -o report examples/access.log "$@"
echo "report written to $(pwd)/report/index.html"
