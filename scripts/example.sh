#!/usr/bin/env bash
# Installs the dependencies, builds, compiles the example advisor and runs it
# in this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
build/src/kelmc examples/advisor.kelm --exe -o build/advisor
cd examples && exec ../build/advisor
