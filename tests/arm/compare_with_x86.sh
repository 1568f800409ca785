#!/usr/bin/env bash
# Whole Kestrow runs made by the x86-64 build and by the aarch64 cross build
# (under qemu-aarch64 user emulation), compared byte for byte: standard
# output, exit status, every tree file and the run log, with the per-tree
# times masked. The alignments are simulated, large enough for many 128-site
# blocks and so for early stops at many points of the branch scores.
#
#   bash tests/arm/compare_with_x86.sh X86_BUILD ARM_BUILD
set -euo pipefail

x86=$(cd "$1" && pwd)
arm=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
emulator=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run in a fresh folder; prints what the run left, times masked.
run() {
  local folder=$1 alignment=$2
  shift 2
  mkdir "$folder"
  local status=0
  (cd "$folder" && "$@" -s "$alignment" -n run -p 4711 -N 3 >stdout) || status=$?
  echo "exit status $status" >"$folder/status"
  sed -i -E 's/computed in [0-9]+\.[0-9]+ seconds/computed in T seconds/' "$folder/stdout" "$folder/Tolvik_info.run"
}

failed=0
compare() {
  local name=$1 alignment=$2
  run "$work/$name-x86" "$alignment" "$x86/Kestrow"
  run "$work/$name-arm" "$alignment" "${emulator[@]}" "$arm/Kestrow"
  if diff -r "$work/$name-x86" "$work/$name-arm" >"$work/$name.diff"; then
    echo "same: $name"
  else
    echo "DIFFERENT: $name"
    head -40 "$work/$name.diff"
    failed=1
  fi
}

compare woodmouse "$source_dir/examples/woodmouse.phy"
# taxa, sites, simulator seed
for shape in "40 9000 1" "150 3000 2" "400 1200 3"; do
  read -r taxa sites seed <<<"$shape"
  alignment=$work/${taxa}x$sites.phy
  python3 "$source_dir/bench/simulate_alignment.py" "$taxa" "$sites" "$seed" "$alignment" --missing 0.05 --mean-branch 0.02
  compare "${taxa}_taxa_${sites}_sites" "$alignment"
done
exit $failed
