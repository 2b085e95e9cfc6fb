#!/usr/bin/env bash
# Installs the dependencies, builds into BUILD_DIR (default: build) and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
scripts/install-deps.sh
scripts/build.sh "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
