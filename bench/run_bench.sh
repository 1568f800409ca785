#!/usr/bin/env bash
# The tree builder's benchmarks (`make bench`):
#   1. micro-benchmarks of the vector kernels (kernel_bench), every kernel
#      this processor supports against the 128-bit one;
#   2. whole runs on simulated alignments: Kestrow (widest kernel) against
#      Kestrow-sse2, and several tree workers (-T 8) against one (-T 1),
#      wall time and peak resident memory, trees checked to be identical;
#   3. reading speed of the alignment reader on a few-hundred-MB alignment,
#      then the same alignment read from each format that Kestrow reads,
#      side by side with relaxed PHYLIP;
#   4. the Sellwyn benchmark (bench/sellwyn/run.sh);
#   5. this build against the engine of an earlier commit (BASELINE, default
#      30bd1e6), built in BUILD_DIR/baseline from this repository: whole
#      runs alternating (one tree; ten on the smallest alignment; eight
#      with -T 8 on 1,000 x 5,000), then the -T 8 throughput, then R's
#      phangorn (when installed) on 1,000 x 5,000.
#      SKIP_BASELINE=1 leaves this part out.
# Every figure is the median of REPEAT runs (default 3); each ratio compares
# figures measured in this same run.
#
#   bash bench/run_bench.sh [BUILD_DIR]      (default: build)
#
# QUICK=1 uses small sizes (a couple of minutes); BASELINE_ONLY=1 runs part 5
# alone; SKIP_SELLWYN=1 leaves out part 4. Simulated alignments are cached in
# BUILD_DIR/bench-data and made again only when missing or older than the
# simulator; runs happen in BUILD_DIR/bench-work.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
bench=$(cd "$(dirname "$0")" && pwd)
repeat=${REPEAT:-3}
quick=${QUICK:-0}
data=$build/bench-data
work=$build/bench-work
simulator=$bench/simulate_alignment.py

fail() {
  echo "run_bench.sh: $*" >&2
  exit 1
}

for program in Kestrow Kestrow-sse2 kernel_bench read_bench; do
  [ -x "$build/$program" ] || fail "$build/$program is missing: build first (kernel_bench and read_bench need libbenchmark-dev when CMake runs)"
done
[ -x /usr/bin/time ] || fail "needs /usr/bin/time (Debian package 'time')"
command -v python3 >/dev/null || fail "needs python3"

# Sizes: "taxa sites trees" for the kernel and the thread comparisons, then
# the reading test. All alignments use simulator seed 20261217; the tree runs
# use mean branch length 0.01 and 5% missing cells, as bench/scale_run.sh
# does (1,000 x 5,000 is the same file); the reading test's large file uses
# shorter branches and no missing cells, which only makes it quicker to make.
seed=20261217
if [ "$quick" = 1 ]; then
  kernel_sets=("100 1000 2" "300 2000 2" "1000 1000 1")
  thread_set="300 2000 8"
  baseline_sets=("200 1000 4" "500 1000 1" "300 2000 1")
  throughput_set="300 2000"
  read_taxa=100 read_sites=200000
  format_taxa=100 format_sites=20000
  min_time=0.05
else
  kernel_sets=("200 2000 2" "1000 5000 2" "5000 2000 1")
  thread_set="1000 5000 16"
  # "taxa sites trees"; the second also gets the narrower builds and phangorn
  baseline_sets=("200 2000 10" "1000 5000 1" "5000 2000 1")
  throughput_set="5000 2000"
  read_taxa=400 read_sites=1000000
  format_taxa=1000 format_sites=100000
  min_time=0.2
fi
threads=8

mkdir -p "$data" "$work"
began=$(date +%s)

# The widest kernel that Kestrow picks here, named as the program names it.
widest_kernel() {
  local flags
  flags=$(grep -m1 '^flags' /proc/cpuinfo)
  has() { [[ " $flags " == *" $1 "* ]]; }
  if has avx512f && has avx512bw && has avx512_vpopcntdq; then echo avx512-vpopcntdq
  elif has avx512f && has avx512bw; then echo avx512
  elif has avx2 && has popcnt; then echo avx2
  else echo sse2
  fi
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else printf "n/a"}'; }

load_note() {
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  echo "load average now: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
  if awk -v l="$load" -v n="$(nproc)" 'BEGIN {exit !(l > n / 4)}'; then
    echo "WARNING: the machine is busy; timings will be noisy"
  fi
}

# alignment TAXA SITES [simulator options]: prints the path of the cached
# simulated alignment, making it first when needed.
alignment() {
  local taxa=$1 sites=$2
  shift 2
  local tag="$*"
  tag=${tag//--/_}
  local file="$data/sim_${taxa}x${sites}_seed${seed}${tag// /}.phy"
  if [ ! -s "$file" ] || [ "$simulator" -nt "$file" ]; then
    echo "generating $taxa taxa x $sites sites ($file)" >&2
    python3 "$simulator" "$taxa" "$sites" "$seed" "$file.tmp" "$@"
    mv "$file.tmp" "$file"
  fi
  echo "$file"
}

# reader_seconds FILE: the reader's time on FILE, as read_bench measures it.
reader_seconds() {
  "$build/read_bench" "$1" >"$work/read_bench.txt" 2>"$work/read_bench.err" ||
    { cat "$work/read_bench.err" >&2; fail "read_bench failed on $1"; }
  awk '$1 == "reader" {print $2}' "$work/read_bench.txt"
}

# to_FORMAT PHYLIP OUTPUT: the simulated sequential PHYLIP alignment written
# in FORMAT as the tools that make such files write it.
# FASTA: a description after each name, sequences wrapped at 60 columns.
to_fasta() {
  awk 'NR > 1 && NF == 2 {
         print ">" $1 " simulated"
         for (i = 1; i <= length($2); i += 60) print substr($2, i, 60)
       }' "$1" >"$2.tmp"
  mv "$2.tmp" "$2"
}

# to_nexus_sequential / to_nexus_interleaved PHYLIP OUT: the alignment as
# NEXUS, each row on one line, or in blocks of 100 sites with the names on
# every line.
to_nexus_sequential() {
  python3 "$bench/phylip_to_nexus.py" "$1" "$2.tmp" --interleave 0 && mv "$2.tmp" "$2"
}
to_nexus_interleaved() {
  python3 "$bench/phylip_to_nexus.py" "$1" "$2.tmp" --interleave 100 && mv "$2.tmp" "$2"
}

# timed_run DIR PROGRAM ARGS...: runs the program in a fresh DIR under
# /usr/bin/time -v; sets wall_s (measured around the run), user_s (CPU
# time in user mode, all threads) and peak_kb.
timed_run() {
  local dir=$1 start end status=0
  shift
  rm -rf "$dir"
  mkdir -p "$dir"
  start=$(date +%s%N)
  (cd "$dir" && /usr/bin/time -v -o time.txt "$@" >console.txt) || status=$?
  end=$(date +%s%N)
  if [ "$status" -ne 0 ]; then
    cat "$dir/console.txt" "$dir/time.txt" >&2 || true
    fail "'$*' ended with status $status (in $dir)"
  fi
  wall_s=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", (b - a) / 1e9}')
  peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/time.txt")
  user_s=$(awk -F': ' '/User time \(seconds\)/ {print $2}' "$dir/time.txt")
}

# same_trees DIR_A DIR_B: fails loudly unless both runs wrote the same
# tree files with the same contents.
same_trees() {
  local a=$1 b=$2 names_a names_b file
  names_a=$(cd "$a" && ls Tolvik_parsimonyTree.* 2>/dev/null || true)
  names_b=$(cd "$b" && ls Tolvik_parsimonyTree.* 2>/dev/null || true)
  [ -n "$names_a" ] || fail "no tree file in $a"
  [ "$names_a" = "$names_b" ] || fail "TREE FILES DIFFER: $a and $b wrote different sets of tree files"
  for file in $names_a; do
    cmp -s "$a/$file" "$b/$file" || fail "TREES DIFFER: $a/$file and $b/$file"
  done
}

# compare TITLE BASE_NAME NEW_NAME BASE_ARGS -- NEW_ARGS: runs the base and
# the new command alternately REPEAT times each, checks that every run wrote
# the same trees and prints the medians, the speed-up of the new command
# (base wall time / new wall time) and its peak memory relative to the base.
# User CPU time is shown too: on a shared machine it varies less than wall
# time for a single-threaded run.
compare() {
  local title=$1 name_a=$2 name_b=$3
  shift 3
  local args_a=() args_b=()
  while [ "$1" != -- ]; do args_a+=("$1"); shift; done
  shift
  args_b=("$@")
  local dir=$work/$title walls_a=() walls_b=() rss_a=() rss_b=() users_a=() users_b=() r
  for ((r = 1; r <= repeat; r++)); do
    timed_run "$dir/a$r" "${args_a[@]}"
    walls_a+=("$wall_s") rss_a+=("$peak_kb") users_a+=("$user_s")
    timed_run "$dir/b$r" "${args_b[@]}"
    walls_b+=("$wall_s") rss_b+=("$peak_kb") users_b+=("$user_s")
    same_trees "$dir/a1" "$dir/a$r"
    same_trees "$dir/a1" "$dir/b$r"
  done
  local wa wb ua ub ma mb length
  wa=$(median "${walls_a[@]}") wb=$(median "${walls_b[@]}")
  ua=$(median "${users_a[@]}") ub=$(median "${users_b[@]}")
  ma=$(median "${rss_a[@]}") mb=$(median "${rss_b[@]}")
  length=$(sed -n 's/^Parsimony tree \[0\] with length \([0-9]*\).*/\1/p' "$dir/a1/console.txt")
  printf '  %-14s %9.3f s wall (runs: %s), %9.2f s user CPU, peak RSS %7.1f MB\n' "$name_a" "$wa" \
    "${walls_a[*]}" "$ua" "$(awk -v k="$ma" 'BEGIN {print k / 1024}')"
  printf '  %-14s %9.3f s wall (runs: %s), %9.2f s user CPU, peak RSS %7.1f MB\n' "$name_b" "$wb" \
    "${walls_b[*]}" "$ub" "$(awk -v k="$mb" 'BEGIN {print k / 1024}')"
  printf '  speed-up of %s over %s: %sx wall (%sx user CPU); peak RSS %sx\n' \
    "$name_b" "$name_a" "$(ratio "$wa" "$wb")" "$(ratio "$ua" "$ub")" "$(ratio "$mb" "$ma")"
  echo "  trees identical in all $((2 * repeat)) runs (tree 0 length $length)"
  echo "  load average after these runs: $(cut -d' ' -f1-3 /proc/loadavg)"
}

echo "== Kestrow benchmarks in $build ($(date -u '+%Y-%m-%d %H:%M UTC'), $repeat runs each, medians)"
echo "processor: $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2-), $(nproc) cores; Kestrow picks the $(widest_kernel) kernel"
load_note
[ "$quick" = 1 ] && echo "QUICK=1: small sizes"

if [ "${BASELINE_ONLY:-0}" != 1 ]; then
  echo
  echo "== 1. Kernel micro-benchmarks: time per call (ns), speed-up over the 128-bit kernel"
  "$build/kernel_bench" --benchmark_repetitions="$repeat" --benchmark_report_aggregates_only=true \
    --benchmark_min_time="$min_time" --benchmark_out="$work/kernel_bench.json" --benchmark_out_format=json \
    >"$work/kernel_bench.txt" 2>"$work/kernel_bench.err" || { cat "$work/kernel_bench.err" >&2; fail "kernel_bench failed"; }
  grep '^kernel ' "$work/kernel_bench.err" | sed 's/^/  /' || true
  python3 "$bench/kernel_report.py" "$work/kernel_bench.json" | sed 's/^/  /'
  echo "  (early: bound at half the full count; random vectors, 16-byte aligned, in cache)"

  echo
  echo "== 2a. Whole runs: Kestrow ($(widest_kernel)) against Kestrow-sse2, same arguments"
  for set in "${kernel_sets[@]}"; do
    read -r taxa sites trees <<<"$set"
    file=$(alignment "$taxa" "$sites" --mean-branch 0.01 --missing 0.05)
    echo "-- $taxa taxa x $sites sites, -N $trees -p 12345"
    compare "kernels-${taxa}x${sites}" "Kestrow-sse2" "Kestrow" \
      "$build/Kestrow-sse2" -s "$file" -n bench -N "$trees" -p 12345 -- \
      "$build/Kestrow" -s "$file" -n bench -N "$trees" -p 12345
  done

  echo
  read -r taxa sites trees <<<"$thread_set"
  echo "== 2b. Whole runs: -T $threads against -T 1, $taxa taxa x $sites sites, Kestrow -N $trees -p 12345"
  file=$(alignment "$taxa" "$sites" --mean-branch 0.01 --missing 0.05)
  compare "threads-${taxa}x${sites}" "-T 1" "-T $threads" \
    "$build/Kestrow" -s "$file" -n bench -N "$trees" -p 12345 -T 1 -- \
    "$build/Kestrow" -s "$file" -n bench -N "$trees" -p 12345 -T "$threads"

  echo
  echo "== 3. Reading speed: the alignment reader (getdata) on $read_taxa taxa x $read_sites sites"
  file=$(alignment "$read_taxa" "$read_sites" --mean-branch 0.005)
  mb=$(awk -v b="$(stat -c %s "$file")" 'BEGIN {printf "%.1f", b / 1e6}')
  reader_s=() plain_s=()
  for ((r = 1; r <= repeat; r++)); do
    "$build/read_bench" "$file" >"$work/read_bench.txt" 2>"$work/read_bench.err" ||
      { cat "$work/read_bench.err" >&2; fail "read_bench failed"; }
    reader_s+=("$(awk '$1 == "reader" {print $2}' "$work/read_bench.txt")")
    plain_s+=("$(awk '$1 == "plain-read" {print $2}' "$work/read_bench.txt")")
  done
  rs=$(median "${reader_s[@]}") ps=$(median "${plain_s[@]}")
  printf '  file: %s MB (%s)\n' "$mb" "$file"
  printf '  reader (rows allocated as the program does): %.3f s = %.0f MB/s (runs: %s)\n' "$rs" \
    "$(awk -v m="$mb" -v s="$rs" 'BEGIN {print m / s}')" "${reader_s[*]}"
  printf '  plain fread of the file, 1 MB blocks:        %.3f s = %.0f MB/s (runs: %s)\n' "$ps" \
    "$(awk -v m="$mb" -v s="$ps" 'BEGIN {print m / s}')" "${plain_s[*]}"
  printf '  reader / plain read: %sx the time\n' "$(ratio "$rs" "$ps")"

  echo
  echo "== 3b. Reading each format: $format_taxa taxa x $format_sites sites, against the same alignment in relaxed PHYLIP"
  phylip=$(alignment "$format_taxa" "$format_sites" --mean-branch 0.005)
  formats=(fasta nexus_sequential nexus_interleaved)
  for format in "${formats[@]}"; do
    converted=${phylip%.phy}.$format
    [ -s "$converted" ] && [ "$converted" -nt "$phylip" ] || "to_$format" "$phylip" "$converted"
    base_s=() format_s=()
    for ((r = 1; r <= repeat; r++)); do
      base_s+=("$(reader_seconds "$phylip")")
      format_s+=("$(reader_seconds "$converted")")
    done
    bs=$(median "${base_s[@]}") fs=$(median "${format_s[@]}")
    printf '  %-17s %.3f s, relaxed PHYLIP %.3f s (alternating runs: %s | %s): %sx the time of PHYLIP\n' "$format" \
      "$fs" "$bs" "${format_s[*]}" "${base_s[*]}" "$(ratio "$fs" "$bs")"
  done

  echo
fi
load_note
echo "Kestrow benchmarks took $(($(date +%s) - began)) s"

# build_baseline: builds the engine of commit $baseline (Kestrow and its
# narrower builds) in $build/baseline, once, from this repository.
build_baseline() {
  local dir=$build/baseline
  [ -x "$dir/build/Kestrow" ] && [ "$(cat "$dir/commit" 2>/dev/null)" = "$baseline" ] && return
  echo "building the engine of commit $baseline in $dir" >&2
  rm -rf "$dir"
  mkdir -p "$dir/src"
  git -C "$bench/.." archive "$baseline" | tar -x -C "$dir/src"
  cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release >"$dir/configure.txt" ||
    fail "could not configure commit $baseline (see $dir/configure.txt)"
  cmake --build "$dir/build" -j "${JOBS:-3}" --target Kestrow Kestrow-avx2 Kestrow-sse2 >"$dir/build.txt" ||
    fail "could not build commit $baseline (see $dir/build.txt)"
  echo "$baseline" >"$dir/commit"
}

# throughput FILE: alternates 8 trees with -T 8 and 1 tree with -T 1 and
# prints the median ratio of their wall times (1.0: 8 trees in the time of one).
throughput() {
  local file=$1 dir=$work/throughput ratios=() r one eight
  for ((r = 1; r <= repeat; r++)); do
    timed_run "$dir/one$r" "$build/Kestrow" -s "$file" -n bench -N 1 -p 12345 -T 1
    one=$wall_s
    timed_run "$dir/eight$r" "$build/Kestrow" -s "$file" -n bench -N 8 -p 12345 -T 8
    eight=$wall_s
    cmp -s "$dir/one1/Tolvik_parsimonyTree.bench.0" "$dir/eight$r/Tolvik_parsimonyTree.bench.0" ||
      fail "TREES DIFFER: tree 0 of -T 8 and of -T 1"
    echo "  pair $r: 1 tree -T 1 $one s, 8 trees -T 8 $eight s"
    ratios+=("$(ratio "$eight" "$one")")
  done
  echo "  8 trees with -T $threads take $(median "${ratios[@]}")x the time of 1 tree with -T 1 (median of pair ratios: ${ratios[*]})"
}

# phangorn_pairs FILE: alternates Kestrow (one tree, whole run) and phangorn's
# random addition + SPR (search only, from bench/phangorn_search.R).
phangorn_pairs() {
  local file=$1 dir=$work/phangorn kestrow_s=() search_s=() r
  mkdir -p "$dir"
  for ((r = 1; r <= repeat; r++)); do
    timed_run "$dir/kestrow$r" "$build/Kestrow" -s "$file" -n bench -N 1 -p 12345
    kestrow_s+=("$wall_s")
    Rscript "$bench/phangorn_search.R" "$file" "$r" >"$dir/phangorn$r.txt" 2>&1 ||
      { cat "$dir/phangorn$r.txt" >&2; fail "phangorn_search.R failed"; }
    search_s+=("$(awk '$1 == "search_seconds" {print $2}' "$dir/phangorn$r.txt")")
  done
  local k p
  k=$(median "${kestrow_s[@]}") p=$(median "${search_s[@]}")
  echo "  Kestrow, whole run of one tree: $k s (runs: ${kestrow_s[*]}); length $(sed -n 's/^Parsimony tree \[0\] with length \([0-9]*\).*/\1/p' "$dir/kestrow1/console.txt") over the informative sites"
  echo "  phangorn random addition + SPR, search only: $p s (runs: ${search_s[*]}); $(awk '$1 == "search_seconds" {print "length " $4}' "$dir/phangorn1.txt")"
  echo "  phangorn takes $(ratio "$p" "$k")x the time of Kestrow"
}

if [ "${SKIP_BASELINE:-0}" != 1 ]; then
  baseline=${BASELINE:-30bd1e6}
  echo
  echo "== 5a. Whole runs, -T 1: this build against the engine of commit $baseline"
  build_baseline
  for set in "${baseline_sets[@]}"; do
    read -r taxa sites trees <<<"$set"
    file=$(alignment "$taxa" "$sites" --mean-branch 0.01 --missing 0.05)
    for program in Kestrow Kestrow-avx2 Kestrow-sse2; do
      [ "$program" = Kestrow ] || [ "$set" = "${baseline_sets[1]}" ] || continue
      echo "-- $taxa taxa x $sites sites, $program, -N $trees -p 12345"
      compare "baseline-$program-${taxa}x${sites}" "commit $baseline" "this build" \
        "$build/baseline/build/$program" -s "$file" -n bench -N "$trees" -p 12345 -- \
        "$build/$program" -s "$file" -n bench -N "$trees" -p 12345
    done
  done
  read -r taxa sites trees <<<"${baseline_sets[1]}"
  file=$(alignment "$taxa" "$sites" --mean-branch 0.01 --missing 0.05)
  echo "-- $taxa taxa x $sites sites, Kestrow, -N $threads -T $threads -p 12345"
  compare "baseline-T$threads-${taxa}x${sites}" "commit $baseline" "this build" \
    "$build/baseline/build/Kestrow" -s "$file" -n bench -N "$threads" -T "$threads" -p 12345 -- \
    "$build/Kestrow" -s "$file" -n bench -N "$threads" -T "$threads" -p 12345

  read -r taxa sites <<<"$throughput_set"
  echo
  echo "== 5b. Throughput, $taxa taxa x $sites sites: 8 trees with -T $threads against 1 tree with -T 1"
  throughput "$(alignment "$taxa" "$sites" --mean-branch 0.01 --missing 0.05)"

  read -r taxa sites trees <<<"${baseline_sets[1]}"
  echo
  echo "== 5c. phangorn (R) against Kestrow, $taxa taxa x $sites sites, alternating"
  if command -v Rscript >/dev/null && Rscript -e 'library(phangorn)' >/dev/null 2>&1; then
    phangorn_pairs "$(alignment "$taxa" "$sites" --mean-branch 0.01 --missing 0.05)"
  else
    echo "  skipped: R's phangorn is not installed (Debian package r-cran-phangorn)"
  fi
  load_note
fi

if [ "${SKIP_SELLWYN:-0}" != 1 ]; then
  echo
  echo "== 4. Sellwyn benchmark"
  if [ "$quick" = 1 ]; then
    export SELLWYN_BENCH_MB=${SELLWYN_BENCH_MB:-50} SELLWYN_BENCH_ACCESSIONS=${SELLWYN_BENCH_ACCESSIONS:-2000}
  fi
  bash "$bench/sellwyn/run.sh" "$build"
fi
echo
echo "all benchmarks took $(($(date +%s) - began)) s"
