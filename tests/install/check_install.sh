#!/usr/bin/env bash
# Installs the build with `make install` into a scratch DESTDIR and a PREFIX
# whose paths hold spaces and a quote, then runs the installed programs: both
# must behave like the ones in the build folder.
#   usage: check_install.sh BUILD_DIR SOURCE_DIR [EMULATOR]
# EMULATOR: the words that start a cross build's programs.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
read -r -a emulator <<<"${3:-}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "check_install.sh: $*" >&2
  exit 1
}

stage="$scratch/stage dir/it's root"
# The programs are built already; the make that runs this test passes on
# nothing to this one.
env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -C "$source" install BUILD="$build" JOBS=1 \
  DESTDIR="$stage" PREFIX="/opt/kestrow tools" >"$scratch/install.log" 2>&1 ||
  fail "make install failed: $(cat "$scratch/install.log")"
prefix="$stage/opt/kestrow tools"
(cd "$prefix" && find . -type f | sort) >"$scratch/installed.list"
printf '%s\n' ./bin/Kestrow ./bin/Sellwyn ./share/man/man1/Kestrow.1 ./share/man/man1/Sellwyn.1 >"$scratch/expected.list"
diff -u "$scratch/expected.list" "$scratch/installed.list" || fail "installed files differ from the list above"
for page in Kestrow.1 Sellwyn.1; do
  cmp "$source/man/$page" "$prefix/share/man/man1/$page" || fail "installed $page differs from man/$page"
done

# The same run by the installed and the built Kestrow: same trees, same log.
for who in installed built; do
  mkdir "$scratch/$who"
  program=$prefix/bin/Kestrow
  [ "$who" = built ] && program=$build/Kestrow
  (cd "$scratch/$who" && "${emulator[@]}" "$program" -s "$source/examples/woodmouse.phy" -n inst -p 12345 -N 2 >console.txt) ||
    fail "$who Kestrow failed: $(cat "$scratch/$who/console.txt")"
  sed -i 's/computed in [0-9.]* seconds/computed in T seconds/' "$scratch/$who/console.txt" "$scratch/$who/Tolvik_info.inst"
done
diff -r "$scratch/installed" "$scratch/built" || fail "the installed Kestrow wrote other files than the built one"
grep -q '^Parsimony tree \[1\] with length 33 ' "$scratch/installed/console.txt" ||
  fail "unexpected report: $(cat "$scratch/installed/console.txt")"

# The installed Sellwyn in a run folder of its own.
run=$scratch/sellwyn_run
mkdir "$run"
printf 'g1 AB123456 x\ng2 ZZ999 x\n' >"$run/headers.annotate_list"
printf 'LOCUS       AB123456\nACCESSION   AB123456\n' >"$run/genbank_from_NCBI.gbk"
(cd "$run" && "${emulator[@]}" "$prefix/bin/Sellwyn" >verdicts.txt) || fail "installed Sellwyn failed"
[ "$(cat "$run/verdicts.txt")" = "$(printf 'AB123456 \t Present\nZZ999 \t Missing')" ] ||
  fail "unexpected verdicts: $(cat "$run/verdicts.txt")"
[ "$(cat "$run/missing_accession_numbers.txt")" = ZZ999 ] || fail "unexpected list of missing numbers"
"${emulator[@]}" "$prefix/bin/Sellwyn" --version | grep -q '^Sellwyn [0-9]' || fail "installed Sellwyn --version says no version"
echo "installed into DESTDIR, both programs ran"
