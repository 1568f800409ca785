#!/usr/bin/env bash
# The two packages, built and used as their users would:
# - the Debian package, built by `make deb` with the network cut, checked by
#   lintian, installed with dpkg -i, both programs run on the demo alignment
#   and both manual pages shown by man, then removed again;
# - the conda recipe's build.sh, run on a copy of the sources into a scratch
#   prefix with the variables conda-build sets, then the recipe's test
#   commands and the same runs with the programs installed there.
# Both builds must write the same trees and verdicts.
#   usage, as root: bash tests/install/check_packages.sh [JOBS]
# Needs dpkg-dev, debhelper, lintian and man-db besides the build's own
# packages (.ci/run installs them).
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${1:-3}
scratch=$(mktemp -d /tmp/check_packages.XXXXXX)
installed=no
cleanup() {
  [ $installed = no ] || dpkg --purge kestrow >/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
say() { echo "== packages: $*"; }
fail() {
  echo "check_packages.sh: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || fail "needs root (it installs the Debian package)"
version=$(sed -n 's/^project(Kestrow VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"

# Runs Kestrow ($1) on the demo alignment and Sellwyn ($2) on a small run
# folder, both in folder $3, and checks what they report.
run_programs() {
  local kestrow=$1 sellwyn=$2 out=$3
  mkdir -p "$out/trees" "$out/run_folder"
  (cd "$out/trees" && "$kestrow" -s "$source/examples/woodmouse.phy" -n pkg -p 12345 -N 2 >console.txt) ||
    fail "$kestrow failed: $(cat "$out/trees/console.txt")"
  [ "$(grep -c '^Parsimony tree \[[01]\] with length 33 ' "$out/trees/console.txt")" = 2 ] ||
    fail "$kestrow reported: $(cat "$out/trees/console.txt")"
  sed -i 's/computed in [0-9.]* seconds/computed in T seconds/' "$out/trees/console.txt" "$out/trees/Tolvik_info.pkg"
  printf 'g1 AB123456 x\ng2 ZZ999 x\n' >"$out/run_folder/headers.annotate_list"
  printf 'LOCUS       AB123456\nACCESSION   AB123456\n' >"$out/run_folder/genbank_from_NCBI.gbk"
  (cd "$out/run_folder" && "$sellwyn" >verdicts.txt) || fail "$sellwyn failed"
  [ "$(cat "$out/run_folder/verdicts.txt")" = "$(printf 'AB123456 \t Present\nZZ999 \t Missing')" ] ||
    fail "$sellwyn reported: $(cat "$out/run_folder/verdicts.txt")"
  [ "$("$sellwyn" --version)" = "Sellwyn $version" ] || fail "$sellwyn --version: $("$sellwyn" --version)"
}

# ---------------------------------------------------------------- Debian
dpkg -s kestrow >/dev/null 2>&1 && fail "the package kestrow is installed already; remove it first"
say "make deb with the network cut"
unshare -n make -C "$source" deb DEB_DIR="$scratch/deb" JOBS="$jobs"
deb=$(echo "$scratch"/deb/kestrow_"$version"_*.deb)
[ -f "$deb" ] || fail "no package kestrow_${version}_*.deb in $scratch/deb"
say "contents of $(basename "$deb")"
dpkg -c "$deb"
dpkg -f "$deb" Package Version Depends
for path in ./usr/bin/Kestrow ./usr/bin/Sellwyn ./usr/share/man/man1/Kestrow.1.gz ./usr/share/man/man1/Sellwyn.1.gz \
  ./usr/share/doc/kestrow/copyright; do
  dpkg -c "$deb" | awk '{print $6}' | grep -qx "$path" || fail "the package lacks $path"
done

say "lintian"
lintian --display-info --fail-on error "$scratch"/deb/kestrow_"$version"_*.changes

say "dpkg -i"
installed=yes
dpkg -i "$deb"
run_programs /usr/bin/Kestrow /usr/bin/Sellwyn "$scratch/debian_runs"
for page in Kestrow Sellwyn; do
  text=$(man -P cat "$page" 2>"$scratch/man.err") || fail "man $page failed: $(cat "$scratch/man.err")"
  [ ! -s "$scratch/man.err" ] || fail "man $page warned: $(cat "$scratch/man.err")"
  grep -q "COPYRIGHT" <<<"$text" || fail "man $page shows no COPYRIGHT section"
done
say "dpkg --purge"
dpkg --purge kestrow
installed=no
[ ! -e /usr/bin/Kestrow ] && [ ! -e /usr/share/man/man1/Kestrow.1.gz ] || fail "files left after removing the package"

# ---------------------------------------------------------------- conda
# conda-build copies the source into its work folder, runs build.sh there,
# and sets these variables (the compilers' flags as its compiler packages do).
say "conda recipe: build.sh into a scratch prefix"
conda_src=$scratch/conda/work
prefix=$scratch/conda/prefix
mkdir -p "$conda_src" "$prefix"
(cd "$source" && git ls-files -z --cached --others --exclude-standard | tar --null --ignore-failed-read -T - -cf -) | tar -C "$conda_src" -xf -
cp "$source/packaging/bioconda/build.sh" "$conda_src/conda_build.sh"
(cd "$conda_src" && env PREFIX="$prefix" SRC_DIR="$conda_src" CPU_COUNT="$jobs" \
  CC="$(command -v gcc)" CXX="$(command -v g++)" \
  CFLAGS="-march=nocona -mtune=haswell -ftree-vectorize -fPIC -fstack-protector-strong -fno-plt -O2 -ffunction-sections -pipe -isystem $prefix/include" \
  CXXFLAGS="-fvisibility-inlines-hidden -std=c++17 -fmessage-length=0 -march=nocona -mtune=haswell -ftree-vectorize -fPIC -fstack-protector-strong -fno-plt -O2 -ffunction-sections -pipe -isystem $prefix/include" \
  LDFLAGS="-Wl,-O2 -Wl,--sort-common -Wl,--as-needed -Wl,-z,relro -Wl,-z,now -Wl,--disable-new-dtags -Wl,--gc-sections -Wl,-rpath,$prefix/lib -Wl,-rpath-link,$prefix/lib -L$prefix/lib" \
  CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$prefix -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_PROGRAM_PATH=$prefix/bin" \
  bash conda_build.sh) >"$scratch/conda_build.log" 2>&1 || fail "build.sh failed: $(tail -30 "$scratch/conda_build.log")"
(cd "$prefix" && find . -type f | sort) >"$scratch/conda_files.txt"
printf '%s\n' ./bin/Kestrow ./bin/Sellwyn ./share/man/man1/Kestrow.1 ./share/man/man1/Sellwyn.1 |
  diff -u - "$scratch/conda_files.txt" || fail "build.sh installed other files than these"

say "the recipe's test commands"
sed -n '/^test:/,/^[a-z]/s/^    - //p' "$source/packaging/bioconda/meta.yaml" >"$scratch/conda_tests.txt"
[ -s "$scratch/conda_tests.txt" ] || fail "no test commands in meta.yaml"
while read -r command; do
  echo "\$ $command"
  (cd "$scratch" && PATH="$prefix/bin:$PATH" bash -c "$command") || fail "test command '$command' failed"
done <"$scratch/conda_tests.txt"
run_programs "$prefix/bin/Kestrow" "$prefix/bin/Sellwyn" "$scratch/conda_runs"

diff -r "$scratch/debian_runs" "$scratch/conda_runs" || fail "the Debian and the conda programs wrote different files"
say "both packages built, installed and ran"
