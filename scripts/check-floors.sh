#!/usr/bin/env bash
# Checks the floors of src/ (docs/architecture.md): no source includes a
# header of a higher floor, and, given a built kelmdb, that kelmdb carries
# no code of core, ui or builtins. Prints each fault; exits 1 when there is
# any.
#   scripts/check-floors.sh [KELMDB]
set -euo pipefail
cd "$(dirname "$0")/.."

# The floor of each folder, ground up; db and keyexpr are one floor, the
# engine. The programs stand on top but do not all stand on everything:
# kelmdb on the engine, kelmc on convert and the format headers of core.
floor_of() {
  case $1 in
    convert) echo 0 ;;
    platform) echo 1 ;;
    db | keyexpr) echo 2 ;;
    core) echo 3 ;;
    ui) echo 4 ;;
    builtins) echo 5 ;;
    *) echo 9 ;;
  esac
}
kelmc_may_include='^(convert/|core/(image_format|builtin_catalog|builtin_docs|opcodes)\.h$|tools/kelmc/|kelmc/)'

faults=0
fault() {
  echo "$1"
  faults=$((faults + 1))
}

while IFS= read -r file; do
  folder=${file#src/}
  folder=${folder%%/*}
  case $file in
    src/tools/kelmdb/* | src/tools/kelmdb_main.cpp) own=2 folder=kelmdb ;;
    src/tools/*) own=9 ;;
    *) own=$(floor_of "$folder") ;;
  esac
  while IFS= read -r line; do
    number=${line%%:*}
    header=$(sed -E 's/^[0-9]+:#include "([^"]+)".*/\1/' <<<"$line")
    target=${header%%/*}
    case $file in
      src/tools/kelmc/* | src/tools/kelmc_main.cpp)
        [[ $header =~ $kelmc_may_include ]] || fault "$file:$number: kelmc includes $header"
        continue ;;
    esac
    [ "$target" = tools ] && continue
    if [ "$(floor_of "$target")" -gt "$own" ]; then
      fault "$file:$number: $folder includes $header, a higher floor"
    fi
  done < <(grep -n '^#include "' "$file" || true)
done < <(find src -name '*.cpp' -o -name '*.h' | sort)

if [ $# -ge 1 ]; then
  if [ ! -x "$1" ]; then
    fault "$1: no such program"
  else
    upper=$(nm -C "$1" | grep -E ' [TtWwDdBbRr] .*kelm::(core|ui|builtins)::' | head -5 || true)
    [ -z "$upper" ] || fault "$1 carries code of core, ui or builtins:"$'\n'"$upper"
  fi
fi

[ "$faults" -eq 0 ] && echo "floors: no include reaches up${1:+; $1 carries the engine and below only}"
[ "$faults" -eq 0 ]
