#!/usr/bin/env bash
# Makes the pictures of the advisor's screens in docs/pictures (HTML pages
# and SVG images written by kelm --screenshot) from a build in BUILD_DIR
# (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
out=docs/pictures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build_dir/src/kelmc" examples/advisor.kelm -o "$work/advisor.kvi"
# Each picture is the screen where its key script ends (the run waits for a
# key nobody types: status 3).
profile='<F1>zx<Enter>Ann<Tab>42<Tab><Right><Right><Tab><Space>'
shoot() {
  local name=$1 keys=$2
  printf '%s' "$keys" > "$work/keys"
  for kind in html svg; do
    rm -f "$work/ANSWERS.DBF"
    (cd "$work" && "$OLDPWD/$build_dir/src/kelm" --keys=keys --clock=2026-01-05T09:00:00 \
       --screenshot="$OLDPWD/$out/$name.$kind" advisor.kvi 2>/dev/null) || [ $? -eq 3 ]
  done
}
shoot advisor-welcome '<F1>z'
shoot advisor-help '<F1>'
shoot advisor-menu '<F1>zx'
shoot advisor-dialog "$profile"
shoot advisor-question "$profile<Tab><Down><Down><Enter>"
shoot advisor-advice "$profile<Tab><Down><Down><Enter>n"
