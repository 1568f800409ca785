#!/usr/bin/env bash
# Times Sellwyn on a synthetic run folder of about 500 MB with 20,000
# accession numbers (half present), then compares it with the straightforward
# per-accession scan on a smaller folder, in the same run.
#
#   bench/sellwyn/run.sh BUILD_DIR
#
# Sizes can be changed through SELLWYN_BENCH_MB / SELLWYN_BENCH_ACCESSIONS and
# SELLWYN_BENCH_SMALL_MB / SELLWYN_BENCH_SMALL_ACCESSIONS. The generated files
# go to BUILD_DIR/sellwyn-bench; the large GenBank file is removed at the end
# unless SELLWYN_BENCH_KEEP=1.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
big_mb=${SELLWYN_BENCH_MB:-500}
big_acc=${SELLWYN_BENCH_ACCESSIONS:-20000}
small_mb=${SELLWYN_BENCH_SMALL_MB:-20}
small_acc=${SELLWYN_BENCH_SMALL_ACCESSIONS:-2000}
sellwyn=$build/Sellwyn
work=$build/sellwyn-bench

[ -x "$sellwyn" ] || { echo "no $sellwyn: build it first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package 'time')" >&2; exit 1; }
mkdir -p "$work/big" "$work/small"
cxx=${CXX:-c++}
"$cxx" -O2 -std=c++17 -o "$work/gen_run_folder" "$here/gen_run_folder.cpp"
"$cxx" -O2 -std=c++17 -o "$work/naive_scan" "$here/naive_scan.cpp"

# timed NAME DIR COMMAND: runs COMMAND in DIR under /usr/bin/time -v, keeps
# its outputs as DIR/NAME.out and DIR/NAME.missing, sets wall_s (measured
# around the run to the nanosecond) and peak_kb (maximum resident set size).
timed() {
    local name=$1 dir=$2 cmd=$3 start end
    start=$(date +%s%N)
    (cd "$dir" && /usr/bin/time -v "$cmd" >"$name.out" 2>"$name.time")
    end=$(date +%s%N)
    cp "$dir/missing_accession_numbers.txt" "$dir/$name.missing"
    wall_s=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", (b - a) / 1e9}')
    peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/$name.time")
}

echo "== generating $big_mb MB / $big_acc accession numbers"
"$work/gen_run_folder" "$work/big" "$big_mb" "$big_acc" 1
gb_bytes=$(stat -c %s "$work/big/genbank_from_NCBI.gbk")
timed sellwyn "$work/big" "$sellwyn"
present=$(grep -c ' Present$' "$work/big/sellwyn.out" || true)
printf 'Sellwyn   %s bytes, %s accession numbers (%s present): %.3f s wall, %d MB peak RSS (%.3f x file size)\n' \
    "$gb_bytes" "$big_acc" "$present" "$wall_s" $((peak_kb / 1024)) \
    "$(awk -v k="$peak_kb" -v b="$gb_bytes" 'BEGIN {print k * 1024 / b}')"
[ "${SELLWYN_BENCH_KEEP:-0}" = 1 ] || rm -f "$work/big/genbank_from_NCBI.gbk"

echo "== generating $small_mb MB / $small_acc accession numbers"
"$work/gen_run_folder" "$work/small" "$small_mb" "$small_acc" 2
small_bytes=$(stat -c %s "$work/small/genbank_from_NCBI.gbk")
timed naive "$work/small" "$work/naive_scan"
naive_s=$wall_s naive_kb=$peak_kb
timed sellwyn "$work/small" "$sellwyn"
if ! cmp -s "$work/small/naive.out" "$work/small/sellwyn.out" ||
   ! cmp -s "$work/small/naive.missing" "$work/small/sellwyn.missing"; then
    echo "MISMATCH between Sellwyn and the per-accession scan" >&2
    exit 1
fi
printf 'per-accession scan  %s bytes, %s accession numbers: %.3f s wall, %d MB peak RSS\n' \
    "$small_bytes" "$small_acc" "$naive_s" $((naive_kb / 1024))
printf 'Sellwyn             same folder, same output:      %.3f s wall, %d MB peak RSS\n' \
    "$wall_s" $((peak_kb / 1024))
awk -v a="$naive_s" -v b="$wall_s" 'BEGIN {
    printf "speed-up on the small folder: %.0fx (wall times above)\n", a / b }'
