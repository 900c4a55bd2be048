#!/usr/bin/env bash
# Sensitive values set one by one, each in every spelling that is masked: 10,000
# of them within 0.2 s in all (the limit), and the relay with 20 of them against
# the relay with none is measured by adapters_relay.sh.
set -euo pipefail
build=$(cd "${1:?release build folder}" && pwd)
ninja -C "$build" log_secrets_bench >/dev/null 2>&1
bench="$build/bench/log_secrets_bench"
best=""
for _ in 1 2 3 4 5; do
  t=$("$bench" 10000)
  if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
done
echo "10,000 sensitive values set one by one: ${best} s (limit: 0.2 s)"
awk -v t="$best" 'BEGIN { printf "BENCH-RESULT secrets_set_one_by_one %.3f\n", t / 0.2 }'
