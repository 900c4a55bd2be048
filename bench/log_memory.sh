#!/usr/bin/env bash
# Peak memory of a run in which one adapter prints BYTES (2 GiB) without a line
# feed while another prints lines and waits for its turn on the console, against
# the limit of 100 MiB: the CLI holds a bounded amount per adapter whatever they print.
set -euo pipefail
build=$(cd "${1:?release build folder}" && pwd)
bytes=${FLOOD_BYTES:-2147483648}
ninja -C "$build" ostrel-cli >/dev/null 2>&1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" "$work/cache" "$work/user"
cat > "$work/run/flood.json" <<JSON
{"adapters": [
  {"name": "flood", "type": "json", "stage": "s",
   "config": {"command": ["sh", "-c", "head -c $bytes /dev/zero | tr '\\\\000' a"], "in": [], "out": []}},
  {"name": "lines", "type": "json", "stage": "s",
   "config": {"command": ["sh", "-c", "seq 1 200000"], "in": [], "out": []}}
], "stages": ["s"]}
JSON
cd "$work/run"
kb=$(env -i PATH="$PATH" HOME="$work/user" OSTREL_CACHE_DIR="$work/cache" \
  /usr/bin/time -v "$build/ostrel-cli" --input flood.json 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}')
log=$(stat -c %s .ostrel/ostrel.log)
echo "peak memory with $bytes bytes without a line feed beside a waiting adapter: ${kb} kB (limit: 102400 kB); log file $log bytes"
awk -v kb="$kb" 'BEGIN { printf "BENCH-RESULT relay_memory_unfinished_line %.3f\n", kb / 102400 }'
