#!/usr/bin/env bash
# A chain of 2,000 adapters, each reading the value the one before wrote, against
# a chain of 200, both run by the CLI: a step must cost the same whatever the
# run's size, so the ratio stays near 10 (the goal leaves room for the noise of
# the short chain; a step whose cost grew with the run gave 28).
# Usage: adapters_chain_growth.sh BUILD_DIR (OSTREL_CLI replaces the binary under test).
set -euo pipefail
build=$(cd "${1:?release build folder}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cli=${OSTREL_CLI:-$build/ostrel-cli}
rounds=${BENCH_ROUNDS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export OSTREL_CACHE_DIR="$work/cache"
python3 "$here/adapters_gen.py" chain 200 c200
python3 "$here/adapters_gen.py" chain 2000 c2000

# Rounds of one run of each, the first a warm-up, so that a change in the
# machine's load falls on both chains alike; medians over the rounds.
for round in $(seq 0 "$rounds"); do
  hyperfine --runs 1 --export-json "round$round.json" \
    -n "cli chain 200" "$cli --home $work/h200 --input c200/workflow.json --out $work/c200-out.json >/dev/null" \
    -n "cli chain 2000" "$cli --home $work/h2000 --input c2000/workflow.json --out $work/c2000-out.json >/dev/null" \
    >/dev/null
done
rm round0.json
# Both chains must have run through: the last step's value is its length.
grep -q '"v199": *200' "$work/c200-out.json" || { echo "the chain of 200 did not run through" >&2; exit 1; }
grep -q '"v1999": *2000' "$work/c2000-out.json" || { echo "the chain of 2,000 did not run through" >&2; exit 1; }

python3 - round*.json <<'PY'
import json, statistics, sys
times = {}
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
small, large = statistics.median(times["cli chain 200"]), statistics.median(times["cli chain 2000"])
print("chain of 200: median %.2f s; chain of 2,000: median %.2f s (%d rounds)" % (small, large, len(sys.argv) - 1))
print("BENCH-RESULT chain_growth %.2f" % (large / small))
PY
