#!/usr/bin/env bash
# Builds into BUILD_DIR (default: build), with the tests, the benchmarks and
# warnings as errors. KELM_SANITIZE=1 builds with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
sanitize=OFF
bench=ON
# Benchmarks measure the plain build; the sanitizer build only tests.
[ "${KELM_SANITIZE:-0}" = "1" ] && sanitize=ON && bench=OFF
cmake -S . -B "$build_dir" -G Ninja -DKELM_SANITIZE=$sanitize -DKELM_TESTS=ON -DKELM_BENCH=$bench \
  -DKELM_WERROR=ON >/dev/null
cmake --build "$build_dir"
