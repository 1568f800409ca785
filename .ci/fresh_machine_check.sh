#!/usr/bin/env bash
# What a newcomer sees on a fresh machine: the README's two commands, `make
# demo` and then `make test`, run in a fresh clone of the committed sources,
# in a private mount namespace in which the packages that were installed by
# hand are hidden. Then, in the same clone, without even the GoogleTest
# sources: `make test` must stop with a message of one line that names the
# packages to install, and must not leave the build folder wedged (the next
# `make demo` there configures again and works).
#
#   usage, as root: bash .ci/fresh_machine_check.sh
#
# Nothing outside the namespace changes: the folders below are covered with
# overlay mounts whose changes live in a tmpfs, and the hidden files are
# removed only there. Every -dev package that CI installs belongs in
# hidden_packages; packages that are not installed are skipped.
set -euo pipefail

hidden_packages=(libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev libsimde-dev)
overlaid=(/usr/include /usr/lib/x86_64-linux-gnu /usr/lib/llvm-14/lib/clang)

say() { echo "== fresh machine: $*"; }
fail() {
  echo "fresh_machine_check.sh: $*" >&2
  exit 1
}

# Covers folder $1 with an overlay whose upper layer lies in the tmpfs.
overlay() {
  local layer
  layer=$scratch/layers/$(echo "$1" | tr / _)
  mkdir -p "$layer/upper" "$layer/work"
  mount -t overlay overlay -o "lowerdir=$1,upperdir=$layer/upper,workdir=$layer/work" "$1"
}

# Removes, under the overlaid folders, every file of the installed packages
# named, then the folders that leaves empty.
hide_packages() {
  local package path root
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || continue
    say "hiding $package"
    dpkg -L "$package" | sort -r | while read -r path; do
      for root in "${overlaid[@]}"; do
        case $path in
          "$root"/*)
            if [ -d "$path" ] && [ ! -L "$path" ]; then
              rmdir --ignore-fail-on-non-empty "$path"
            else
              rm -f "$path"
            fi
            ;;
        esac
      done
    done
  done
}

# Fails when a file of the named packages can still be seen.
check_hidden() {
  local package path root
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || continue
    while read -r path; do
      for root in "${overlaid[@]}"; do
        case $path in "$root"/*) [ -d "$path" ] || [ ! -e "$path" ] || fail "$path of $package is still there" ;; esac
      done
    done < <(dpkg -L "$package")
  done
}

inside() {
  local repo=$1 commit
  scratch=$2
  mount -t tmpfs tmpfs "$scratch"
  for folder in "${overlaid[@]}"; do
    [ -d "$folder" ] && overlay "$folder"
  done
  hide_packages "${hidden_packages[@]}"
  check_hidden "${hidden_packages[@]}"

  commit=$(git -C "$repo" rev-parse HEAD)
  git clone -q --no-checkout "$repo" "$scratch/clone"
  git -C "$scratch/clone" checkout -q --detach "$commit"
  cd "$scratch/clone"
  say "make demo, in a fresh clone of $commit"
  make demo
  say "make test"
  make test

  say "make test without any GoogleTest"
  overlay /usr/src
  rm -rf /usr/src/googletest
  local log=$scratch/no_googletest.log
  if make test BUILD=build-no-googletest >"$log" 2>&1; then
    fail "make test passed without any GoogleTest"
  fi
  grep -x "  GoogleTest is missing: install Debian's libgtest-dev or googletest" "$log" ||
    fail "no message naming the package to install; the output was: $(tail -20 "$log")"
  say "make demo in the folder of that failed configure"
  make demo BUILD=build-no-googletest
  say "all passed"
}

if [ "${1:-}" = --inside ]; then
  inside "$2" "$3"
  exit 0
fi
[ "$(id -u)" = 0 ] || fail "needs root (it mounts in a private namespace)"
command -v git >/dev/null || fail "needs git, to clone the sources"
repo=$(cd "$(dirname "$0")/.." && pwd)
mountpoint=$(mktemp -d /tmp/fresh_machine.XXXXXX)
trap 'rmdir "$mountpoint"' EXIT
unshare -m --propagation private bash "$0" --inside "$repo" "$mountpoint"
