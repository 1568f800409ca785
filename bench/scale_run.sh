#!/usr/bin/env bash
# One large run of Kestrow: 1,000 simulated taxa x 5,000 sites, four trees,
# under /usr/bin/time -v; prints the wall time and the peak resident memory.
# A long run, not part of the test suite.
#   usage: bash bench/scale_run.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: scale_run.sh BUILD_DIR}
bench=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
kestrow="$build/Kestrow"
[ -x "$kestrow" ] || { echo "scale_run.sh: $kestrow not found; build it first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "scale_run.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }

taxa=1000 sites=5000 seed=20261217
work="$build/scale"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

python3 "$bench/simulate_alignment.py" "$taxa" "$sites" "$seed" scale.phy \
  --mean-branch 0.01 --missing 0.05
echo "alignment: $taxa taxa x $sites sites, simulator seed $seed ($work/scale.phy)"

status=0
/usr/bin/time -v -o time.txt "$kestrow" -s scale.phy -n scale -N 4 -p 12345 >console.txt || status=$?
cat console.txt
if [ "$status" -ne 0 ]; then
  cat time.txt
  echo "scale_run.sh: Kestrow ended with status $status" >&2
  exit "$status"
fi
echo "wall time: $(sed -n 's/^.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' time.txt)"
echo "peak RSS:  $(sed -n 's/^.*Maximum resident set size (kbytes): //p' time.txt) kB"
