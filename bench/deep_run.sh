#!/usr/bin/env bash
# The deepest trees the program meets: 300,000 taxa x 8 random sites, started
# from a caterpillar tree (every inner node one step further from taxon 1)
# that lacks the last 5 taxa, so the full scoring, stepwise addition, the
# reorder walk and the writer all walk about 300,000 levels deep. Runs the
# whole program with -t under /usr/bin/time -v and prints the wall time and
# the peak resident memory. Takes a few minutes; not part of the test suite.
#   usage: bash bench/deep_run.sh BUILD_DIR [KESTROW_OPTIONS...]
#   e.g.   bash bench/deep_run.sh build -N 2 -T 2
set -euo pipefail

build=${1:?usage: deep_run.sh BUILD_DIR [KESTROW_OPTIONS...]}
shift
build=$(cd "$build" && pwd)
kestrow="$build/Kestrow"
[ -x "$kestrow" ] || { echo "deep_run.sh: $kestrow not found; build it first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "deep_run.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }

taxa=300000 sites=8 missing=5 seed=20261217
work="$build/deep"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

python3 - "$taxa" "$sites" "$missing" "$seed" <<'EOF'
import random, sys
taxa, sites, missing, seed = map(int, sys.argv[1:])
rng = random.Random(seed)
with open("deep.phy", "w") as out:
    out.write(f"{taxa} {sites}\n")
    for t in range(1, taxa + 1):
        out.write(f"t{t} {''.join(rng.choice('ACGT') for _ in range(sites))}\n")
# (t1,t2,Xk) with Xk = (X(k+1),tk) down to (tm,t(m-1)): the path to the
# bottom runs through the first subtree of every inner node.
m = taxa - missing
parts = ["(t1,t2,", "(" * (m - 3), f"t{m},t{m - 1})"]
parts += [f",t{k})" for k in range(m - 2, 2, -1)]
parts.append(");\n")
with open("caterpillar.tre", "w") as out:
    out.write("".join(parts))
EOF
echo "alignment: $taxa taxa x $sites sites, seed $seed; starting tree: caterpillar of $((taxa - missing)) taxa"

status=0
/usr/bin/time -v -o time.txt "$kestrow" -s deep.phy -t caterpillar.tre -n deep -p 12345 "$@" >console.txt || status=$?
cat console.txt
if [ "$status" -ne 0 ]; then
  cat time.txt
  echo "deep_run.sh: Kestrow ended with status $status" >&2
  exit "$status"
fi
echo "wall time: $(sed -n 's/^.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' time.txt)"
echo "peak RSS:  $(sed -n 's/^.*Maximum resident set size (kbytes): //p' time.txt) kB"
