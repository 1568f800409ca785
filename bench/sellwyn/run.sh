#!/usr/bin/env bash
# Sellwyn's benchmark, all runs side by side (in turn) on one synthetic run
# folder, the GenBank file in the page cache:
#   - Sellwyn on all the cores it may use, and held to one core (taskset);
#   - the baseline build (Sellwyn as of commit $SELLWYN_BENCH_BASE, built from
#     this repository's history with the same compiler flags);
#   - grep -F -o -f with the accession numbers as fixed strings;
#   - cat of the file to /dev/null, the cost of reading it at all.
# Verdicts and lists of every Sellwyn run must be identical to the
# baseline's. Then file shapes, each on all cores against one core
# (taskset -c 0), and against the build of commit $SELLWYN_BENCH_BEFORE: one
# line without a line end, one line end in the middle, the ordinary file, and
# the ordinary file with a very short accession number (X5) added to the
# list. Then the straightforward per-accession scan on a smaller folder.
#
#   bench/sellwyn/run.sh BUILD_DIR
#
# Environment: SELLWYN_BENCH_MB (default 1000) and SELLWYN_BENCH_ACCESSIONS
# (20000) size the folder; REPEAT (5) runs of each; SELLWYN_BENCH_BASE
# (30bd1e6) is the baseline commit; SELLWYN_BENCH_SHAPE_MB (twice
# SELLWYN_BENCH_MB) sizes the one-line files; SELLWYN_BENCH_BEFORE (fb6ff65)
# is the commit the shapes are also run with; SELLWYN_BENCH_SMALL_MB (20) and
# SELLWYN_BENCH_SMALL_ACCESSIONS (2000) size the per-accession comparison.
# The files go to BUILD_DIR/sellwyn-bench; the large GenBank files are
# removed at the end unless SELLWYN_BENCH_KEEP=1.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
big_mb=${SELLWYN_BENCH_MB:-1000}
big_acc=${SELLWYN_BENCH_ACCESSIONS:-20000}
small_mb=${SELLWYN_BENCH_SMALL_MB:-20}
small_acc=${SELLWYN_BENCH_SMALL_ACCESSIONS:-2000}
shape_mb=${SELLWYN_BENCH_SHAPE_MB:-$((2 * big_mb))}
repeat=${REPEAT:-5}
base_commit=${SELLWYN_BENCH_BASE:-30bd1e6}
before_commit=${SELLWYN_BENCH_BEFORE:-fb6ff65}
sellwyn=$build/Sellwyn
work=$build/sellwyn-bench

fail() {
  echo "sellwyn/run.sh: $*" >&2
  exit 1
}
[ -x "$sellwyn" ] || fail "no $sellwyn: build it first"
[ -x /usr/bin/time ] || fail "needs /usr/bin/time (Debian package 'time')"
command -v taskset >/dev/null || fail "needs taskset (Debian package 'util-linux')"
mkdir -p "$work/big" "$work/small"
cxx=${CXX:-c++}
"$cxx" -O2 -std=c++17 -o "$work/gen_run_folder" "$here/gen_run_folder.cpp"
"$cxx" -O2 -std=c++17 -o "$work/naive_scan" "$here/naive_scan.cpp"

# build_at COMMIT NAME: Sellwyn as of COMMIT, built as the project builds it
# (Release flags, static C++ runtime) from that commit's sources, as
# $work/NAME; prints its path, or nothing when the commit is not here.
build_at() {
  local commit=$1 name=$2
  git -C "$repo" rev-parse -q --verify "$commit^{commit}" >/dev/null 2>&1 || return 0
  rm -rf "$work/$name-src"
  mkdir -p "$work/$name-src"
  git -C "$repo" archive "$commit" accession_checker | tar -x -C "$work/$name-src"
  "$cxx" -O3 -DNDEBUG -std=c++17 -I"$work/$name-src/accession_checker" -o "$work/$name" \
    "$work/$name-src/accession_checker"/*.cpp -static-libstdc++ -static-libgcc -pthread
  echo "$work/$name"
}
base=$(build_at "$base_commit" Sellwyn-base)
[ -n "$base" ] || echo "(commit $base_commit is not in $repo: no baseline comparison)"
before=$(build_at "$before_commit" Sellwyn-before)
[ -n "$before" ] || echo "(commit $before_commit is not in $repo: the shapes are run with this build only)"

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# timed NAME DIR COMMAND...: runs COMMAND in DIR, standard output to
# DIR/NAME.out, under /usr/bin/time -v; sets wall_s (measured around the
# run), cpu_s (user + system) and peak_kb. Sellwyn's list is kept as
# DIR/NAME.missing.
timed() {
  local name=$1 dir=$2 start end
  shift 2
  rm -f "$dir/missing_accession_numbers.txt"
  start=$(date +%s%N)
  (cd "$dir" && /usr/bin/time -v -o "$name.time" "$@" >"$name.out") || fail "'$*' failed in $dir"
  end=$(date +%s%N)
  if [ -e "$dir/missing_accession_numbers.txt" ]; then mv "$dir/missing_accession_numbers.txt" "$dir/$name.missing"; fi
  wall_s=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", (b - a) / 1e9}')
  cpu_s=$(awk -F': ' '/(User|System) time/ {s += $2} END {printf "%.3f", s}' "$dir/$name.time")
  peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/$name.time")
}

same_output() {
  cmp -s "$1.out" "$2.out" && cmp -s "$1.missing" "$2.missing" || fail "VERDICTS DIFFER: $1 and $2"
}

echo "== Sellwyn: $big_mb MB GenBank file, $big_acc accession numbers, $repeat runs of each in turn (medians)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
"$work/gen_run_folder" "$work/big" "$big_mb" "$big_acc" 1
dir=$work/big
gb=$dir/genbank_from_NCBI.gbk
bytes=$(stat -c %s "$gb")
cut -d' ' -f2 "$dir/headers.annotate_list" >"$dir/patterns.txt"
one_cpu=$(($(nproc) - 1))
cat "$gb" >/dev/null # into the page cache

names=(all-cores one-core grep cat)
[ -n "$base" ] && names=(baseline "${names[@]}")
declare -A walls cpus peaks
for ((r = 1; r <= repeat; r++)); do
  for name in "${names[@]}"; do
    case $name in
      baseline) timed "base$r" "$dir" "$base" ;;
      all-cores) timed "all$r" "$dir" "$sellwyn" ;;
      one-core) timed "one$r" "$dir" taskset -c "$one_cpu" "$sellwyn" ;;
      grep) timed grep "$dir" grep -F -o -f patterns.txt genbank_from_NCBI.gbk ;;
      cat) timed cat "$dir" sh -c 'exec cat genbank_from_NCBI.gbk >/dev/null' ;;
    esac
    walls[$name]+="$wall_s " cpus[$name]+="$cpu_s " peaks[$name]+="$peak_kb "
  done
  same_output "$dir/all1" "$dir/all$r"
  same_output "$dir/all1" "$dir/one$r"
  [ -n "$base" ] && same_output "$dir/all1" "$dir/base$r"
done
present=$(grep -c ' Present$' "$dir/all1.out" || true)
echo "file: $bytes bytes; $present of $big_acc accession numbers present; verdicts identical in every Sellwyn run"
declare -A med
for name in "${names[@]}"; do
  # shellcheck disable=SC2086
  med[$name]=$(median ${walls[$name]})
  # shellcheck disable=SC2086
  printf '  %-10s %7.3f s wall = %6.0f MB/s, %6.2f s CPU, peak RSS %5.1f MB   (runs: %s)\n' "$name" "${med[$name]}" \
    "$(awk -v b="$bytes" -v s="${med[$name]}" 'BEGIN {print b / 1e6 / s}')" "$(median ${cpus[$name]})" \
    "$(awk -v k="$(median ${peaks[$name]})" 'BEGIN {print k / 1024}')" "${walls[$name]% }"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
for other in baseline grep cat; do
  [ -n "${med[$other]:-}" ] || continue
  echo "  time against $other: all cores $(ratio "${med[all-cores]}" "${med[$other]}")x, one core $(ratio "${med[one-core]}" "${med[$other]}")x"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# shape TITLE DIR: runs, in turn and REPEAT times, Sellwyn on all cores and
# on core 0, then the same with the build of $before_commit; all verdicts
# must be the same.
shape() {
  local title=$1 dir=$2 r name
  local runs=(all one)
  [ -n "$before" ] && runs+=(before-all before-one)
  declare -A shape_walls=()
  for ((r = 1; r <= repeat; r++)); do
    for name in "${runs[@]}"; do
      case $name in
        all) timed "all$r" "$dir" "$sellwyn" ;;
        one) timed "one$r" "$dir" taskset -c 0 "$sellwyn" ;;
        before-all) timed "before-all$r" "$dir" "$before" ;;
        before-one) timed "before-one$r" "$dir" taskset -c 0 "$before" ;;
      esac
      shape_walls[$name]+="$wall_s "
      same_output "$dir/all1" "$dir/$name$r"
    done
  done
  declare -A m=()
  for name in "${runs[@]}"; do
    # shellcheck disable=SC2086
    m[$name]=$(median ${shape_walls[$name]})
  done
  printf '  %-42s all cores %7.3f s, one core %7.3f s: all cores take %sx the time of one\n' "$title" \
    "${m[all]}" "${m[one]}" "$(ratio "${m[all]}" "${m[one]}")"
  if [ -n "$before" ]; then
    printf '  %-42s commit %s: all cores %7.3f s (%sx), one core %7.3f s; this build takes %sx its time on all cores\n' \
      "" "$before_commit" "${m[before-all]}" "$(ratio "${m[before-all]}" "${m[before-one]}")" "${m[before-one]}" \
      "$(ratio "${m[all]}" "${m[before-all]}")"
  fi
  rm -f "$dir"/*.out "$dir"/*.missing "$dir"/*.time
}

echo
echo "== Sellwyn on file shapes: all cores against one core (taskset -c 0), medians of $repeat runs in turn"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
shapes=$work/shapes
mkdir -p "$shapes/ordinary" "$shapes/short" "$shapes/one-line" "$shapes/middle"
for folder in ordinary one-line middle; do cp "$dir/headers.annotate_list" "$shapes/$folder/"; done
{ cat "$dir/headers.annotate_list"; echo "genome_x X5 x"; } >"$shapes/short/headers.annotate_list"
ln -sf "$gb" "$shapes/ordinary/genbank_from_NCBI.gbk"
ln -sf "$gb" "$shapes/short/genbank_from_NCBI.gbk"
shape "ordinary GenBank, $big_mb MB" "$shapes/ordinary"
shape "the same, X5 added to the list" "$shapes/short"
[ "${SELLWYN_BENCH_KEEP:-0}" = 1 ] || rm -f "$gb" "$dir"/*.out "$dir"/*.missing
# Sequence letters and a few capitals, with no line end; made in the page
# cache. yes ends by SIGPIPE once head has all it needs.
(set +o pipefail; yes gatcctccatatacaacggtNNNNCPAC | tr -d '\n' | head -c "${shape_mb}000000" >"$shapes/one-line/genbank_from_NCBI.gbk")
shape "one line of $shape_mb MB, no line end" "$shapes/one-line"
mv "$shapes/one-line/genbank_from_NCBI.gbk" "$shapes/middle/genbank_from_NCBI.gbk"
printf '\n' | dd of="$shapes/middle/genbank_from_NCBI.gbk" bs=1 seek="$((shape_mb * 500000))" conv=notrunc status=none
shape "$shape_mb MB, one line end in the middle" "$shapes/middle"
rm -f "$shapes/middle/genbank_from_NCBI.gbk"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "== Sellwyn against the per-accession scan: $small_mb MB, $small_acc accession numbers"
"$work/gen_run_folder" "$work/small" "$small_mb" "$small_acc" 2
dir=$work/small
timed naive "$dir" "$work/naive_scan"
naive_s=$wall_s naive_kb=$peak_kb
timed sellwyn "$dir" "$sellwyn"
same_output "$dir/naive" "$dir/sellwyn"
printf '  per-accession scan %8.3f s wall, %5.1f MB peak RSS\n' "$naive_s" "$(awk -v k="$naive_kb" 'BEGIN {print k / 1024}')"
printf '  Sellwyn            %8.3f s wall, %5.1f MB peak RSS, same output\n' "$wall_s" \
  "$(awk -v k="$peak_kb" 'BEGIN {print k / 1024}')"
echo "  Sellwyn takes $(ratio "$wall_s" "$naive_s")x the time ($(ratio "$naive_s" "$wall_s")x faster)"
