#!/usr/bin/env bash
# Many adapters and the per-adapter path, each case beside its peer in the same run:
#   fanout_200, fanout_2000   200 and 2,000 adapters of /bin/true against
#                             `xargs -P N -n 1 /bin/true`
#   fanout_sleep_1000         1,000 adapters of `sh -c 'sleep 1'` against the same by
#                             `xargs -P 1000`
#   fanout_200_state          the 200 adapters' span (first start to last end, from
#                             the run's own log) while the run holds a 20 MB state
#                             of 200,000 custom objects, against the same run without
#   chain_50                  50 adapters in a chain, each reading the value of the
#                             one before, against the step script run 50 times by a shell
#   dataflow_25k              a producer handing 25,000 objects to two consumers that
#                             only read them, against the three scripts run by a shell
# The fan-out runs against xargs and the chain against the shell keep their files
# on a memory file system where there is one (/dev/shm): each adapter run creates
# three files and removes one, which neither xargs nor the shell's steps (that
# rewrite one file) do, and on an ext4 without a journal a directory made after
# many removals goes through a phase of slow inode allocation (the kernel skips
# inodes removed in the last minutes one by one) that moved the 200 from 0.6 to
# 1.0 of xargs, and the chain from 1.25 to 1.6 of the shell, between runs of the
# script. The 200 and the chain on the disk are shown beside, measured last.
# Usage: adapters_runs.sh BUILD_DIR (OSTREL_CLI replaces the binary under test).
set -euo pipefail
build=$(cd "${1:?release build folder}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cli=${OSTREL_CLI:-$build/ostrel-cli}
runs=${BENCH_RUNS:-7}
work=$(mktemp -d)
memory_home=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work" "$memory_home"' EXIT
cd "$work"
export OSTREL_CACHE_DIR="$work/cache"
gen="python3 $here/adapters_gen.py"
$gen fanout 200 /bin/true fan200.json
$gen fanout 2000 /bin/true fan2000.json
# The data file comes last: `sh -c` takes it as $0, as it takes xargs' number.
$gen fanout 1000 "sh -c sleep\ 1" sleep1000.json
$gen fanout 200 /bin/true held200.json 200000
$gen chain 50 chain
$gen flow 25000 flow

# Many processes at once: room for them where the limit allows.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

disk_cli="$cli --home $work/h --input"
memory_cli="$cli --home $memory_home/h --input"
hyperfine --warmup 2 --runs "$runs" --export-json fan.json \
  -n "xargs 200" "seq 200 | xargs -P 200 -n 1 /bin/true" \
  -n "cli 200" "$memory_cli fan200.json >/dev/null" \
  -n "xargs 2000" "seq 2000 | xargs -P 2000 -n 1 /bin/true" \
  -n "cli 2000" "$memory_cli fan2000.json >/dev/null" >/dev/null
hyperfine --warmup 1 --runs 3 --export-json sleep.json \
  -n "xargs sleep 1000" "seq 1000 | xargs -P 1000 -n 1 sh -c 'sleep 1'" \
  -n "cli sleep 1000" "$memory_cli sleep1000.json >/dev/null" >/dev/null

hyperfine --warmup 2 --runs "$runs" --export-json chain.json \
  -n "shell chain" "sh chain/sequence.sh $memory_home/seq.json" \
  -n "cli chain" "$cli --home $memory_home/chain --input chain/workflow.json --out $memory_home/chain-out.json >/dev/null" \
  -n "shell flow" "sh flow/shell.sh $work >/dev/null" \
  -n "cli flow" "$cli --home $work/h --input flow/workflow.json >/dev/null" >/dev/null
hyperfine --warmup 2 --runs "$runs" --export-json disk.json \
  -n "cli 200 disk home" "$disk_cli fan200.json >/dev/null" \
  -n "shell chain disk" "sh chain/sequence.sh $work/seq.json" \
  -n "cli chain disk home" "$cli --home $work/chain --input chain/workflow.json --out $work/chain-out.json >/dev/null" >/dev/null
# The chain must have run through: the last step's value is its length.
for out in "$memory_home/chain-out.json" "$work/chain-out.json"; do
  grep -q '"v49": *50' "$out" || { echo "the chain did not run through ($out)" >&2; exit 1; }
done

# The adapters' span from the log of each run: the state's reading does not count.
span() {
  rm -rf "$work/span-home"
  "$cli" --home "$work/span-home" --input "$1" >/dev/null
  python3 - "$work/span-home/ostrel.log" <<'PY'
import datetime, re, sys
stamp = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+) UTC \[([^\]]+)\] INFO: (Starting Adapter: |Adapter finished)")
starts, ends = [], []
for line in open(sys.argv[1], errors="replace"):
    m = stamp.match(line)
    if not m:
        continue
    t = datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()
    (starts if m.group(3).startswith("Starting") else ends).append(t)
print("%.4f" % (max(ends) - min(starts)))
PY
}
for _ in $(seq "$runs"); do
  echo "plain $(span fan200.json)"
  echo "held $(span held200.json)"
done > spans.txt

python3 - fan.json sleep.json chain.json disk.json spans.txt <<'PY'
import json, statistics, sys
t = {}
for path in sys.argv[1:5]:
    t.update({r["command"]: r["median"] for r in json.load(open(path))["results"]})
spans = {"plain": [], "held": []}
for line in open(sys.argv[5]):
    name, value = line.split()
    spans[name].append(float(value))
plain, held = statistics.median(spans["plain"]), statistics.median(spans["held"])
rows = [
    ("fanout_200", t["cli 200"], t["xargs 200"], "xargs -P 200"),
    ("fanout_2000", t["cli 2000"], t["xargs 2000"], "xargs -P 2000"),
    ("fanout_sleep_1000", t["cli sleep 1000"], t["xargs sleep 1000"], "xargs -P 1000 sleep 1"),
    ("fanout_200_state", held, plain, "the adapters' span without the state"),
    ("chain_50", t["cli chain"], t["shell chain"], "50 sequential sh step.sh"),
    ("dataflow_25k", t["cli flow"], t["shell flow"], "the three scripts by a shell"),
]
for case, mine, peer, what in rows:
    print("%-18s %8.3f s   %s: %.3f s" % (case, mine, what, peer))
print("on the disk: the 200 %.3f s (%.3f of xargs), the chain %.3f s (%.3f of the shell on the disk)" % (
    t["cli 200 disk home"], t["cli 200 disk home"] / t["xargs 200"],
    t["cli chain disk home"], t["cli chain disk home"] / t["shell chain disk"]))
for case, mine, peer, _ in rows:
    print("BENCH-RESULT %s %.3f" % (case, mine / peer))
PY
