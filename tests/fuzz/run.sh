#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR for a bounded time.
#
# Usage: run.sh BUILD_DIR [TARGET...]
#   FUZZ_SECONDS   time per target (default 60)
#   FUZZ_JOBS      parallel fuzzing processes per target (default 1)
#
# Each target starts from its committed seeds in corpus/<name>/ and grows a
# working corpus in BUILD_DIR/corpus/<name>/ (the seeds stay untouched). Inputs
# under regressions/<name>/ are replayed first. Prints executions, time and
# corpus size per target; exits non-zero when any target crashed, leaked, hung
# or failed a check, with the input left in BUILD_DIR/artifacts/<name>/.
set -uo pipefail

build_dir=${1:?usage: run.sh BUILD_DIR [TARGET...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
seconds=${FUZZ_SECONDS:-60}
# Scratch files of the targets go to memory when it can hold them.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
jobs=${FUZZ_JOBS:-1}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for bin in "$build_dir"/*_fuzz "$build_dir"/tests/fuzz/*_fuzz; do
    [ -x "$bin" ] && targets+=("$(basename "$bin")")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build_dir" >&2
  exit 2
fi

find_binary() {
  for candidate in "$build_dir/$1" "$build_dir/tests/fuzz/$1"; do
    [ -x "$candidate" ] && { echo "$candidate"; return; }
  done
}

failed=()
summary=()
for name in "${targets[@]}"; do
  bin=$(find_binary "$name")
  if [ -z "$bin" ]; then
    echo "$name: not built" >&2
    failed+=("$name")
    continue
  fi
  work="$build_dir/corpus/$name"
  artifacts="$build_dir/artifacts/$name/"
  log="$build_dir/logs/$name.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  seeds="$here/corpus/$name"
  [ -d "$seeds" ] || seeds=""

  regressions="$here/regressions/$name"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    if ! "$bin" -runs=1 "$regressions"/* >"$build_dir/logs/$name.regressions.log" 2>&1; then
      echo "$name: a committed regression input fails again, see $build_dir/logs/$name.regressions.log"
      failed+=("$name")
      continue
    fi
  fi

  echo "== $name: ${seconds}s"
  # -timeout flags an input that runs longer than 10 s as a hang; memory over the
  # limit is a failure too. Leak checks stay on.
  "$bin" "$work" $seeds \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$artifacts" \
    $([ "$jobs" -gt 1 ] && echo "-fork=$jobs") >"$log" 2>&1
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  corpus=$(ls -A "$work" | wc -l)
  line="$name: executions=${execs:-?} time=${took:-?}s corpus=$corpus files"
  if [ $rc -ne 0 ]; then
    line="$line FAILED (exit $rc, see $log; inputs in $artifacts)"
    grep -m3 -E 'ERROR: |SUMMARY: |deadly signal|Test unit written' "$log" | sed 's/^/    /'
    failed+=("$name")
  fi
  echo "$line"
  summary+=("$line")
done

echo "== summary"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
