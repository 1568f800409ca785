#!/usr/bin/env bash
# 64 trees of the 1,000 x 5,000 simulation, two ways, in alternating pairs:
# one Kestrow process with -T 8, and the workflow (workflow/) with 8 shards of
# -T 1 under Snakemake's local executor (--cores 8). Prints each pair's wall
# and CPU (user + system) seconds and the ratios, and checks that both give
# the same folder (times masked). A long run (minutes), not part of the test
# suite. With "plan" instead of PAIRS it times only the planning: dry runs of
# 100,000, 1,000,000 and 2^31-1 trees in 8 shards (wall seconds, peak memory).
#   usage: bash bench/workflow_scale.sh BUILD_DIR [PAIRS | plan]
set -euo pipefail

build=$(cd "${1:?usage: workflow_scale.sh BUILD_DIR [PAIRS | plan]}" && pwd)
pairs=${2:-3}
source=$(cd "$(dirname "$0")/.." && pwd)
kestrow="$build/Kestrow"
[ -x "$kestrow" ] || { echo "workflow_scale.sh: $kestrow not found; build it first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "workflow_scale.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
command -v snakemake >/dev/null || { echo "workflow_scale.sh: snakemake is missing" >&2; exit 1; }

if [ "$pairs" = plan ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  python3 "$source/bench/simulate_alignment.py" 30 300 1 "$work/plan.phy" >/dev/null
  echo "trees       plan: wall s  peak MB"
  for trees in 100000 1000000 2147483647; do
    (cd "$work" && /usr/bin/time -f "%e %M" -o plan.time snakemake -n -s "$source/workflow/Snakefile" --cores 8 \
      --config "kestrow=$kestrow" alignment=plan.phy run_id=plan seed=1 "trees=$trees" shards=8 >/dev/null)
    read -r wall kb <"$work/plan.time"
    printf "%-10s  %12s  %7d\n" "$trees" "$wall" $((kb / 1024))
  done
  exit 0
fi

taxa=1000 sites=5000 seed=20261217 trees=64
work="$build/workflow_scale"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
python3 "$source/bench/simulate_alignment.py" "$taxa" "$sites" "$seed" scale.phy \
  --mean-branch 0.01 --missing 0.05
cat >run.yaml <<CONF
kestrow: $kestrow
alignment: $work/scale.phy
run_id: scale
seed: 12345
trees: $trees
shards: 8
threads_per_shard: 1
CONF

masked() { sed -E 's/computed in [0-9]+\.[0-9]{6} seconds/computed in T seconds/' "$1"; }
# Wall, then user + system seconds of a command and the processes it waited for.
timed() { /usr/bin/time -f "%e %U %S" -o "$1" "${@:2}"; }

echo "pair  wall: process -T 8, workflow, ratio   cpu: process -T 8, workflow, ratio"
for pair in $(seq "$pairs"); do
  rm -rf process flow
  mkdir process flow
  (cd process && timed ../process.time "$kestrow" -s ../scale.phy -n scale -p 12345 -N "$trees" -T 8 >/dev/null)
  (cd flow && timed ../flow.time snakemake -s "$source/workflow/Snakefile" --configfile ../run.yaml --cores 8 -q \
    >/dev/null 2>snakemake.err) || { cat flow/snakemake.err >&2; exit 1; }
  for file in process/*; do
    cmp -s <(masked "$file") <(masked "flow/results/scale/$(basename "$file")") \
      || { echo "workflow_scale.sh: $(basename "$file") differs" >&2; exit 1; }
  done
  [ "$(ls flow/results/scale | wc -l)" -eq "$(ls process | wc -l)" ] \
    || { echo "workflow_scale.sh: the result folders hold different files" >&2; exit 1; }
  python3 - "$pair" process.time flow.time <<'PY'
import sys
pair, one, flow = sys.argv[1], *[list(map(float, open(f).read().split()[-3:])) for f in sys.argv[2:]]
wall_a, wall_b = one[0], flow[0]
cpu_a, cpu_b = one[1] + one[2], flow[1] + flow[2]
print(f"{pair:>4}  {wall_a:8.1f} {wall_b:8.1f} {wall_b / wall_a:6.2f}        {cpu_a:8.1f} {cpu_b:8.1f} {cpu_b / cpu_a:6.2f}")
PY
done
echo "the outputs were identical in every pair (times masked)"
