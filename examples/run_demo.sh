#!/usr/bin/env bash
# Builds five parsimony trees for the woodmouse alignment in BUILD_DIR/demo and
# shows the run log and the first tree. Only the files of an earlier demo
# (run id "demo") are removed first, so the demo can be run again (a second
# run with the same run id would be refused); anything else in the folder
# stays.
#   usage: bash examples/run_demo.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: run_demo.sh BUILD_DIR}
examples=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
kestrow="$build/Kestrow"
if [ ! -x "$kestrow" ]; then
  echo "run_demo.sh: $kestrow not found; build it first (make)" >&2
  exit 1
fi

demo="$build/demo"
mkdir -p "$demo"
cd "$demo"
rm -f Tolvik_info.demo Tolvik_parsimonyTree.demo.* console.txt

args=(-s "$examples/woodmouse.phy" -n demo -N 5 -p 12345)
echo "== in $demo: Kestrow ${args[*]}"
status=0
"$kestrow" "${args[@]}" >console.txt || status=$?
if [ "$status" -ne 0 ]; then
  cat console.txt
  echo "run_demo.sh: Kestrow ended with status $status" >&2
  exit "$status"
fi

echo "== files written"
ls -1 Tolvik_*.demo*
echo "== run log (Tolvik_info.demo)"
cat Tolvik_info.demo
echo "== first tree (Tolvik_parsimonyTree.demo.0)"
cat Tolvik_parsimonyTree.demo.0
