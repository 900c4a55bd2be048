#!/usr/bin/env bash
# The resource store on large states, each case beside its peer in one run:
#  1. --input + --out of a state with a []string of 200,000 and a []item of
#     50,000 objects, against `jq . in > out`;
#  2. the []item alone at 6,250 / 12,500 / 25,000 / 50,000 objects (the growth
#     line: 50,000 against 25,000);
#  3. the []string alone;
#  4. a producer adapter returning 25,000 objects to two consumers, against the
#     same three scripts run by a shell;
#  5. the peak memory of that run with one and four consumers: it may grow by
#     no more than the extra consumers' own inputs (one data file each).
# OSTREL_CLI replaces the binary under test (to measure another build).
set -euo pipefail
build=$(cd "${1:?release build folder}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cli=${OSTREL_CLI:-$build/ostrel-cli}
runs=${BENCH_RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gen="python3 $here/store_state_gen.py"
cd "$work"
$gen state 200000 50000 big.json
$gen state 200000 0 strings.json
for n in 6250 12500 25000 50000; do $gen state 0 "$n" "items$n.json"; done
$gen flow 25000 flow
for k in 1 4; do $gen flow 25000 "flow$k" "$k"; done
echo '{"data": {}}' > empty.json

hyperfine --warmup 1 --runs "$runs" --export-json times.json \
  -n "jq state" "jq . big.json > jq.out" \
  -n "cli state" "$cli --home h --input big.json --out cli.out" \
  -n "cli items 6250" "$cli --home h --input items6250.json --out items.out" \
  -n "cli items 12500" "$cli --home h --input items12500.json --out items.out" \
  -n "cli items 25000" "$cli --home h --input items25000.json --out items.out" \
  -n "cli items 50000" "$cli --home h --input items50000.json --out items.out" \
  -n "jq strings" "jq . strings.json > jq.out" \
  -n "cli strings" "$cli --home h --input strings.json --out strings.out" \
  -n "shell flow" "cp empty.json f1 && python3 flow/produce.py 25000 f1 && cp f1 f2 && python3 flow/consume.py c1 f1 && python3 flow/consume.py c2 f2" \
  -n "cli flow" "$cli --home h --input flow/workflow.json" >/dev/null

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
{
  echo "jq state $(peak sh -c 'jq . big.json > jq.out')"
  echo "cli state $(peak "$cli" --home h --input big.json --out cli.out)"
  for n in 6250 12500 25000 50000; do echo "cli items $n $(peak "$cli" --home h --input "items$n.json" --out items.out)"; done
  echo "jq strings $(peak sh -c 'jq . strings.json > jq.out')"
  echo "cli strings $(peak "$cli" --home h --input strings.json --out strings.out)"
  echo "cli flow $(peak "$cli" --home h --input flow/workflow.json)"
  for k in 1 4; do echo "cli flow $k consumers $(peak "$cli" --home h --input "flow$k/workflow.json")"; done
} > peaks.txt
# What one consumer is handed: the data file the run wrote for it.
KEEP_DATA_FILE=kept.json "$cli" --home h --input flow1/workflow.json >/dev/null
echo "data file $(stat -c %s kept.json)" >> peaks.txt

python3 - times.json peaks.txt <<'PY'
import json, sys
t = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
m = {}
for line in open(sys.argv[2]):
    name, kb = line.rsplit(" ", 1)
    m[name] = int(kb) / 1024
def row(name, peer=None):
    text = f"{name:16} {t[name]:7.3f} s"
    if name in m: text += f" {m[name]:7.1f} MiB"
    if peer:
        text += f"   {peer}: {t[peer]:.3f} s"
        if peer in m: text += f" {m[peer]:.1f} MiB"
        text += f"   time {t[name] / t[peer]:.2f}x"
        if peer in m and name in m: text += f", memory {m[name] / m[peer]:.2f}x"
    print(text)
row("cli state", "jq state")
for n in (6250, 12500, 25000, 50000): row(f"cli items {n}")
row("cli strings", "jq strings")
row("cli flow", "shell flow")
for k in (1, 4): print(f"cli flow {k} consumers {m[f'cli flow {k} consumers']:7.1f} MiB")
state = t["cli state"] / t["jq state"]
memory = m["cli state"] / m["jq state"]
growth = t["cli items 50000"] / t["cli items 25000"]
flow = t["cli flow"] / t["shell flow"]
data_file = m["data file"] / 1024  # bytes, read as KiB above
consumers = m["cli flow 4 consumers"] - m["cli flow 1 consumers"]
print(f"state file: {state:.2f}x jq's time, {memory:.2f}x its peak memory")
print(f"growth: 50,000 objects take {growth:.2f}x the time of 25,000")
print(f"producer and consumers: {flow:.2f}x the three scripts")
print(f"four consumers against one: +{consumers:.1f} MiB of peak memory, three more data files are "
      f"{3 * data_file:.1f} MiB")
print(f"BENCH-RESULT state_time {state:.3f}")
print(f"BENCH-RESULT state_memory {memory:.3f}")
print(f"BENCH-RESULT state_growth {growth:.3f}")
print(f"BENCH-RESULT flow_consumer_memory {consumers / (3 * data_file):.3f}")
PY
