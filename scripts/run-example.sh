#!/usr/bin/env bash
# Builds breakout (Release, profile-guided: scripts/build-release.sh) and
# runs it on the bundled example log, writing report/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --build-only
bash scripts/build-release.sh build
build/breakout -o report examples/access.log "$@"
echo "report written to $(pwd)/report/index.html"
