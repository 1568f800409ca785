#!/usr/bin/env bash
# Runs every fuzz target of BUILD side by side for SECONDS each.
#   bash fuzz/run_fuzzers.sh BUILD SECONDS [TARGET...]
# The working corpus of each target lives in BUILD/fuzz-corpus/TARGET and
# grows from run to run; the seeds in fuzz/corpus/TARGET and the stored
# regression cases in tests/fuzz_regressions/TARGET are read on every start.
# Crash, leak and timeout inputs land in BUILD/fuzz-artifacts/TARGET/.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(alignment starting_tree sellwyn)

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/fuzz-corpus/$t" "$build/fuzz-artifacts/$t" "$build/fuzz-logs"
  seeds=(fuzz/corpus/"$t")
  [ -d tests/fuzz_regressions/"$t" ] && seeds+=(tests/fuzz_regressions/"$t")
  # stdout and stderr of the code under test are closed: its error messages
  # would drown the fuzzer's own report, which still reaches the log.
  "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict="fuzz/$t.dict" -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$t/" \
    "$build/fuzz-corpus/$t" "${seeds[@]}" >"$build/fuzz-logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log="$build/fuzz-logs/$t.log"
  if wait "${pids[$i]}"; then
    echo "fuzz_$t: clean; $(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)"
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" | sed 's/^/  /'
  else
    failed=1
    echo "fuzz_$t: FAILED, reproducer in $build/fuzz-artifacts/$t/; end of $log:"
    tail -n 60 "$log"
  fi
done
exit $failed
