#!/usr/bin/env bash
# Adapter output relay against `cat` of the same output (the limit) and `ts`
# (a peer that timestamps every line): time for LINES lines (relay_plain), the
# same while the run holds 20 sensitive values that the output is masked with,
# against the run without (relay_secrets), and peak memory at LINES and
# 4 x LINES lines, which should not grow with the output (relay_memory_growth).
set -euo pipefail
build=$(cd "${1:?release build folder}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
lines=${LINES_TO_RELAY:-1000000}
gen="$here/../tests/fixtures/adapters/print_lines.sh"

ninja -C "$build" adapters_relay_bench >/dev/null
bench="$build/bench/adapters_relay_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/masked"

# The three compared commands run in rounds, one run of each a round (the first
# round warms up and is not counted), so that a change in the load of the shared
# machine during the benchmark falls on all of them alike; `ts` is only shown.
# Each starts without the files the round before wrote: emptying 60 MB that are
# still being written back waits for the disk (some 30 ms a run here), which is
# not what is compared.
rounds=${RELAY_ROUNDS:-15}
for round in $(seq 0 "$rounds"); do
  hyperfine --runs 1 --export-json "$work/round$round.json" \
    --prepare "rm -f $work/cat.out" \
    --prepare "rm -f $work/console.out $work/home/ostrel.log" \
    --prepare "rm -f $work/masked.out $work/masked/ostrel.log" \
    -n cat "sh $gen $lines x | cat > $work/cat.out" \
    -n relay "$bench $work/home sh $gen $lines > $work/console.out" \
    -n masked "$bench --secrets 20 $work/masked sh $gen $lines > $work/masked.out" >/dev/null
done
rm "$work/round0.json"
hyperfine --warmup 1 --runs 5 --export-json "$work/ts.json" -n ts "sh $gen $lines x | ts > $work/ts.out"
python3 - "$work" <<'PY'
import glob, json, os, statistics, sys
# Medians: one run slowed by a busy machine must not move the ratios.
times = {}
for name in glob.glob(os.path.join(sys.argv[1], "round*.json")) + [os.path.join(sys.argv[1], "ts.json")]:
    for r in json.load(open(name))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
median = {command: statistics.median(t) for command, t in times.items()}
for command in ("cat", "relay", "masked"):
    print(f"{command}: median {median[command] * 1000:.1f} ms of {len(times[command])} runs")
plain = median['relay'] / median['cat']
secrets = median['masked'] / median['relay']
print(f"relay / cat: {plain:.2f}")
print(f"relay / ts:  {median['relay'] / median['ts']:.2f}")
print(f"relay with 20 secrets / relay: {secrets:.2f}")
print(f"BENCH-RESULT relay_plain {plain:.3f}")
print(f"BENCH-RESULT relay_secrets {secrets:.3f}")
PY

relayed=$(grep -c 'line [0-9]' "$work/home/ostrel.log" || true)
shown=$(grep -c 'line [0-9]' "$work/console.out" || true)
echo "lines relayed: log file $relayed, console $shown, expected $lines"
masked=$(grep -c 'line [0-9]' "$work/masked/ostrel.log" || true)
echo "lines relayed with secrets: log file $masked, expected $lines"

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
relay_peaks=()
for n in "$lines" $((lines * 4)); do
  rm -rf "$work/home" && mkdir -p "$work/home" "$work/masked"
  relay_kb=$(peak "$bench" "$work/home" sh "$gen" "$n")
  cat_kb=$(peak sh -c "sh $gen $n x | cat > $work/cat.out")
  ts_kb=$(peak sh -c "sh $gen $n x | ts > $work/ts.out")
  echo "peak memory for $n lines: relay ${relay_kb} kB, cat ${cat_kb} kB, ts ${ts_kb} kB"
  relay_peaks+=("$relay_kb")
done
awk -v one="${relay_peaks[0]}" -v four="${relay_peaks[1]}" 'BEGIN { printf "BENCH-RESULT relay_memory_growth %.3f\n", four / one }'
