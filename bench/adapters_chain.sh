#!/usr/bin/env bash
# The per-adapter path, each case beside its peer in the same run:
#   chain_50       50 adapters in a chain, each reading the value of the one before,
#                  against the same step script run 50 times by a shell
#   dataflow_25k   a producer handing 25,000 objects to two consumers that only read
#                  them, against the three scripts run by a shell
# Usage: adapters_chain.sh BUILD_DIR (OSTREL_CLI replaces the binary under test).
set -euo pipefail
build=$(cd "${1:?release build folder}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cli=${OSTREL_CLI:-$build/ostrel-cli}
runs=${BENCH_RUNS:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export OSTREL_CACHE_DIR="$work/cache"
gen="python3 $here/adapters_gen.py"
$gen chain 50 chain
$gen flow 25000 flow

hyperfine --warmup 2 --runs "$runs" --export-json times.json \
  -n "shell chain" "sh chain/sequence.sh $work/seq.json" \
  -n "cli chain" "$cli --home $work/h --input chain/workflow.json --out $work/chain-out.json >/dev/null" \
  -n "shell flow" "sh flow/shell.sh $work >/dev/null" \
  -n "cli flow" "$cli --home $work/h --input flow/workflow.json >/dev/null" >/dev/null

# The chain must have run through: the last step's value is its length.
grep -q '"v49": *50' "$work/chain-out.json" || { echo "the chain did not run through" >&2; exit 1; }

python3 - times.json <<'PY'
import json, sys
t = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
rows = [("chain_50", t["cli chain"], t["shell chain"], "50 sequential sh step.sh"),
        ("dataflow_25k", t["cli flow"], t["shell flow"], "the three scripts by a shell")]
for case, mine, peer, what in rows:
    print("%-14s %8.3f s   %s: %.3f s" % (case, mine, what, peer))
for case, mine, peer, _ in rows:
    print("BENCH-RESULT %s %.3f" % (case, mine / peer))
PY
