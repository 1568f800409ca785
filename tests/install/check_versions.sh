#!/usr/bin/env bash
# Every file that names the project's version names the one CMake holds: the
# package files, the citation, the changelog, the manual pages and the
# banners quoted in the READMEs.
#   usage: check_versions.sh SOURCE_DIR VERSION
set -euo pipefail
source=$(cd "$1" && pwd)
version=$2
status=0

# file, then a sed script that prints each version the file names
checks=(
  "debian/changelog" '1s/^kestrow (\([^)-]*\)[-)].*/\1/p'
  "packaging/bioconda/meta.yaml" 's/^{% set version = "\(.*\)" %}$/\1/p'
  "CITATION.cff" 's/^version: "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p'
  "CHANGELOG.md" '0,/^## \[/s/^## \[\([^]]*\)\].*/\1/p'
  "man/Kestrow.1" 's/^\.TH KESTROW 1 .* "Kestrow \([^"]*\)" .*/\1/p'
  "man/Sellwyn.1" 's/^\.TH SELLWYN 1 .* "Sellwyn \([^"]*\)" .*/\1/p'
  "README.md" 's/.*Kestrow version \([^ ]*\) a fast.*/\1/p;s/.*`Sellwyn \([0-9][0-9.]*\)`.*/\1/p'
  "examples/README.md" 's/.*Kestrow version \([^ ]*\) a fast.*/\1/p'
)
for ((i = 0; i < ${#checks[@]}; i += 2)); do
  file=${checks[i]}
  found=$(sed -n "${checks[i + 1]}" "$source/$file")
  if [ -z "$found" ]; then
    echo "check_versions.sh: $file names no version" >&2
    status=1
  fi
  for named in $found; do
    if [ "$named" != "$version" ]; then
      echo "check_versions.sh: $file names version $named, the project is $version" >&2
      status=1
    fi
  done
done
[ $status = 0 ] && echo "all files name version $version"
exit $status
