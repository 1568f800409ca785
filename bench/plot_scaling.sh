#!/usr/bin/env bash
# Time per tree against the number of taxa, at 1,000 sites: Kestrow -T 1
# (one tree), Kestrow -T 8 (eight trees, wall time / 8) and, when R's phangorn
# is installed, its random addition + SPR (search only, bench/phangorn_search.R).
# Writes the figures to BUILD_DIR/bench-work/scaling.dat and plots them with
# gnuplot into PNG (default bench/time_per_tree.png).
#   usage: bash bench/plot_scaling.sh BUILD_DIR [PNG]
#   TAXA="250 500 1000 2000 4000 8000" sets the sizes; PHANGORN_MAX_TAXA
#   (default 2000: its search grows much faster than Kestrow's) the largest
#   size given to phangorn.
set -euo pipefail

build=$(cd "${1:?usage: plot_scaling.sh BUILD_DIR [PNG]}" && pwd)
bench=$(cd "$(dirname "$0")" && pwd)
png=${2:-$bench/time_per_tree.png}
taxa_list=${TAXA:-250 500 1000 2000 4000 8000}
phangorn_max=${PHANGORN_MAX_TAXA:-2000}
sites=1000 seed=20261217
work=$build/bench-work/scaling
data=$build/bench-work/scaling.dat
[ -x "$build/Kestrow" ] || { echo "plot_scaling.sh: $build/Kestrow is missing: build first" >&2; exit 1; }
command -v gnuplot >/dev/null || { echo "plot_scaling.sh: needs gnuplot (Debian package gnuplot-nox)" >&2; exit 1; }
phangorn=0
if command -v Rscript >/dev/null && Rscript -e 'library(phangorn)' >/dev/null 2>&1; then phangorn=1; fi
mkdir -p "$work"

# seconds COMMAND...: wall seconds of one run in a fresh folder under $work.
seconds() {
  rm -rf "$work/run"
  mkdir -p "$work/run"
  local start end
  start=$(date +%s%N)
  (cd "$work/run" && "$@" >console.txt 2>&1) || { cat "$work/run/console.txt" >&2; exit 1; }
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", (b - a) / 1e9}'
}

echo "# taxa  kestrow_T1_s  kestrow_T8_per_tree_s  phangorn_search_s  (1,000 sites; load before: $(cut -d' ' -f1-3 /proc/loadavg))" >"$data"
for taxa in $taxa_list; do
  file=$build/bench-data/sim_${taxa}x${sites}_seed${seed}_mean-branch0.01_missing0.05.phy
  mkdir -p "$build/bench-data"
  if [ ! -s "$file" ]; then
    python3 "$bench/simulate_alignment.py" "$taxa" "$sites" "$seed" "$file.tmp" --mean-branch 0.01 --missing 0.05
    mv "$file.tmp" "$file"
  fi
  one=$(seconds "$build/Kestrow" -s "$file" -n plot -N 1 -p 12345 -T 1)
  eight=$(seconds "$build/Kestrow" -s "$file" -n plot -N 8 -p 12345 -T 8)
  per_tree=$(awk -v s="$eight" 'BEGIN {printf "%.3f", s / 8}')
  search=NaN
  if [ "$phangorn" = 1 ] && [ "$taxa" -le "$phangorn_max" ]; then
    search=$(Rscript "$bench/phangorn_search.R" "$file" 1 | awk '$1 == "search_seconds" {print $2}')
  fi
  echo "$taxa $one $per_tree $search" | tee -a "$data"
done

gnuplot <<PLOT
set terminal pngcairo size 800,520 font "sans,11"
set output "$png"
set title "Time per tree, simulated alignments of 1,000 sites"
set xlabel "taxa"
set ylabel "seconds per tree"
set logscale xy
set grid
set key top left
plot "$data" using 1:2 with linespoints title "Kestrow -T 1 (one tree)", \
     "$data" using 1:3 with linespoints title "Kestrow -T 8 (8 trees, per tree)", \
     "$data" using 1:4 with linespoints title "phangorn random addition + SPR (search only)"
PLOT
echo "plot: $png (figures in $data)"
