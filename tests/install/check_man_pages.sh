#!/usr/bin/env bash
# The manual pages render without a warning and match the programs: the
# version they name (the project's, which the programs print too), and every
# option of Kestrow's usage block.
#   usage: check_man_pages.sh BUILD_DIR MAN_DIR VERSION [EMULATOR]
# EMULATOR: the words that start a cross build's programs.
set -euo pipefail
build=$(cd "$1" && pwd)
man=$(cd "$2" && pwd)
project_version=$3
read -r -a emulator <<<"${4:-}"
status=0
fail() {
  echo "check_man_pages.sh: $*" >&2
  status=1
}

for page in Kestrow.1 Sellwyn.1; do
  warnings=$(groff -ww -man -Tutf8 -z "$man/$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
  if command -v man >/dev/null; then
    warnings=$(MANROFFOPT=-ww man -l "$man/$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man -l warns about $page: $warnings"
  fi
done

# Kestrow's answer to -h: its usage, on standard output, beginning with a
# line "Kestrow VERSION: ".
usage=$("${emulator[@]}" "$build/Kestrow" -h)
version=$(printf '%s\n' "$usage" | sed -n '1s/^Kestrow \([0-9.]*\):.*/\1/p')
[ "$version" = "$project_version" ] || fail "Kestrow's usage does not name version $project_version: $usage"
grep -q "^\.TH KESTROW 1 .*\"Kestrow $project_version\"" "$man/Kestrow.1" ||
  fail "Kestrow.1 does not name version $project_version"
for letter in $(printf '%s\n' "$usage" | sed -n 's/^  -\([A-Za-z]\) .*/\1/p'); do
  grep -q "^\.BI \\\\-$letter " "$man/Kestrow.1" || fail "Kestrow.1 does not describe option -$letter"
done

version=$("${emulator[@]}" "$build/Sellwyn" --version)
[ "$version" = "Sellwyn $project_version" ] || fail "Sellwyn --version says '$version', not Sellwyn $project_version"
grep -q "^\.TH SELLWYN 1 .*\"Sellwyn $project_version\"" "$man/Sellwyn.1" ||
  fail "Sellwyn.1 does not name version $project_version"
exit $status
