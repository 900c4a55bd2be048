#!/usr/bin/env bash
# Runs every benchmark script under bench/ against a release build folder, then
# judges what they report against the goals in bench/goals.tsv.
#
# A script prints "BENCH-RESULT <case> <ratio>" for each goal it measures (the
# figure divided by its peer or limit, measured in the same run). One line per
# goal follows at the end: a goal passes when its ratio is at most the goal's.
# A goal no script reported fails, and so does a reported case without a goal,
# a malformed ratio or a script that failed. The exit code is 1 when anything
# failed.
set -uo pipefail
build=$(cd "${1:-build/release}" && pwd) || exit 1
here=$(cd "$(dirname "$0")" && pwd)
goals="$here/goals.tsv"
results=$(mktemp)
trap 'rm -f "$results"' EXIT

failed_scripts=()
for script in "$here"/*.sh; do
  name=$(basename "$script" .sh)
  [ "$name" = run ] && continue
  echo "== $name"
  # What an earlier script wrote reaches the disk first, so that its write-back
  # does not fall on this script's figures.
  sync
  # Shown as it comes; the results are kept for the table below.
  bash "$script" "$build" | while IFS= read -r line; do
    printf '%s\n' "$line"
    case $line in "BENCH-RESULT "*) printf '%s\n' "$line" >> "$results" ;; esac
  done
  code=${PIPESTATUS[0]}
  if [ "$code" -ne 0 ]; then
    echo "!! $name exited with $code"
    failed_scripts+=("$name")
  fi
done

echo "== goals"
awk -v goals="$goals" '
  BEGIN {
    FS = "\t"
    while ((getline row < goals) > 0) {
      if (row == "") continue
      split(row, f, "\t")
      order[++count] = f[1]; limit[f[1]] = f[2]; peer[f[1]] = f[3]
    }
    FS = " "
  }
  $1 == "BENCH-RESULT" {
    # The last report of a case counts.
    if (NF != 3 || $3 !~ /^-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?$/) { bad[++nbad] = $0; next }
    ratio[$2] = $3
  }
  END {
    status = 0
    for (i = 1; i <= count; i++) {
      id = order[i]
      if (!(id in ratio)) {
        verdict = "fail (not reported)"; shown = "-"; status = 1
      } else {
        shown = sprintf("%.3f", ratio[id])
        verdict = ratio[id] + 0 <= limit[id] + 0 ? "pass" : "fail"
        if (verdict != "pass") status = 1
      }
      printf "%-22s %9s  goal at most %-5s %-20s %s\n", id, shown, limit[id], verdict, peer[id]
    }
    for (id in ratio) if (!(id in limit)) {
      printf "%-22s %9.3f  %-32s\n", id, ratio[id], "fail (no goal in goals.tsv)"; status = 1
    }
    for (i = 1; i <= nbad; i++) { printf "malformed: %s\n", bad[i]; status = 1 }
    exit status
  }' "$results"
status=$?
for name in "${failed_scripts[@]}"; do
  echo "script failed: $name"
  status=1
done
exit $status
