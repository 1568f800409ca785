#!/usr/bin/env bash
# Builds the Debian package of this source tree into DEB_DIR: a copy of the
# sources (what git tracks, or everything but build folders outside a git
# checkout) is built there by dpkg-buildpackage, which runs the test suite
# unless DEB_BUILD_OPTIONS holds nocheck; the package files are left in
# DEB_DIR. Run as root, it first installs what the build needs when
# something is missing; otherwise it names the packages and stops.
#   usage: make_deb.sh DEB_DIR [JOBS]
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
deb_dir=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}

fail() {
  echo "make deb: $*" >&2
  exit 1
}

# The build dependencies of debian/control that are not installed, or all of
# them when dpkg-dev, which checks them, is missing itself.
unmet_dependencies() {
  if ! command -v dpkg-checkbuilddeps >/dev/null || ! command -v dpkg-buildpackage >/dev/null; then
    echo "dpkg-dev debhelper cmake googletest python3"
    return
  fi
  (cd "$source" && dpkg-checkbuilddeps 2>&1 || true) |
    sed -n 's/ *(= [0-9]*)//g; s/debhelper-compat/debhelper/; s/.*Unmet build dependencies: //p'
}

unmet=$(unmet_dependencies)
if [ -n "$unmet" ]; then
  [ "$(id -u)" = 0 ] || fail "the build needs these Debian packages: $unmet; install them (as root: apt-get build-dep $source) and repeat"
  echo "make deb: installing $unmet"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends dpkg-dev
  apt-get build-dep -y -q --no-install-recommends "$source"
  unmet=$(unmet_dependencies)
  [ -z "$unmet" ] || fail "still missing after the install: $unmet"
fi

# A copy of the sources: in a git checkout the files git tracks or would
# track, listed before the copy begins, as DEB_DIR may lie in the tree.
listed=$(mktemp)
trap 'rm -f "$listed"' EXIT
in_git=no
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  in_git=yes
  (cd "$source" && git ls-files -z --cached --others --exclude-standard -- ':!:*.deb' >"$listed")
fi
work=$(mktemp -d "$deb_dir/.build.XXXXXX")
trap 'rm -rf "$work" "$listed"' EXIT
mkdir "$work/kestrow"
if [ $in_git = yes ]; then
  (cd "$source" && tar --null --ignore-failed-read -T "$listed" -cf -) | tar -C "$work/kestrow" -xf -
else
  tar -C "$source" --exclude=./.git --exclude='./build' --exclude='./build-*' --exclude='./obj-*' -cf - . |
    tar -C "$work/kestrow" -xf -
fi

(cd "$work/kestrow" &&
  DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b) ||
  fail "dpkg-buildpackage failed (the copy it built is removed; its output is above)"
find "$work" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.buildinfo' -o -name '*.changes' \) \
  -exec mv -f {} "$deb_dir"/ \;
echo "make deb: the package is in $deb_dir:"
ls "$deb_dir"/*.deb
