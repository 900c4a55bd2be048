#!/usr/bin/env bash
# Start-up cost of the CLI, side by side in one hyperfine run: `--version`, a run
# of a workflow file without adapters, /bin/true (the limit), and an empty C++
# program linked against the same shared libraries as the CLI (what loading them
# alone costs). Prints each mean as a ratio to /bin/true; the goal (startup) is
# for `--version`.
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
cli="$build/ostrel-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The libraries the CLI loads at start-up, linked into a program that does nothing.
libs=$(ldd "$cli" | awk '$3 ~ /^\// {print $3}' | grep -vE '/(libc|libm|libgcc_s|libstdc\+\+)\.so' || true)
printf '#include <iostream>\nint main() { std::cout << "%s\\n"; }\n' "$("$cli" --version)" > "$work/empty.cpp"
# shellcheck disable=SC2086
c++ -O2 "$work/empty.cpp" -o "$work/same-libraries" -Wl,--no-as-needed $libs

cat > "$work/empty.json" <<'JSON'
{"schema": {"bench.value": {"type": "int", "description": "A value"}}, "data": {"bench": {"value": 1}}}
JSON
export OSTREL_CACHE_DIR="$work/cache"
cd "$work"

hyperfine --warmup 20 --min-runs 200 -N --export-json "$work/result.json" \
  --command-name true /bin/true \
  --command-name same-libraries "$work/same-libraries" \
  --command-name version "$cli --version" \
  --command-name input "$cli --home $work/home --input $work/empty.json"

python3 - "$work/result.json" <<'PY'
import json, sys
results = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
base = results["true"]
for name in ("same-libraries", "version", "input"):
    print("%-15s %8.2f ms  %6.1f x /bin/true" % (name, results[name] * 1e3, results[name] / base))
print("BENCH-RESULT startup %.3f" % (results["version"] / base))
PY
