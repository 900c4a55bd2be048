#!/usr/bin/env bash
# A chain of 50 adapters, each consuming the previous one's output, timed with
# hyperfine against a chain of 50 plain thread hand-offs (the peer); the limit is
# one 2-second timer interval, which no quiet point may wait for.
set -euo pipefail
build=$1
ninja -C "$build" manager_quiet_point_bench >/dev/null
bench="$build/bench/manager_quiet_point_bench"
json=$(mktemp)
trap 'rm -f "$json"' EXIT
hyperfine --warmup 2 --runs 20 --export-json "$json" \
  -n "manager chain of 50" "$bench chain 50" \
  -n "thread hand-offs (peer)" "$bench threads 50"
python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
chain, peer = r["manager chain of 50"], r["thread hand-offs (peer)"]
print("chain of 50: mean %.1f ms, max %.1f ms = %.3f of the 2 s timer interval; %.1fx the peer (%.1f ms)" % (
    chain["mean"] * 1e3, chain["max"] * 1e3, chain["max"] / 2.0, chain["mean"] / peer["mean"], peer["mean"] * 1e3))
print("BENCH-RESULT quiet_point_50 %.3f" % (chain["max"] / 2.0))
PY
