#!/usr/bin/env bash
# Reading the declarations of a state file's "schema" member: 20,000 and 200,000
# declared resources, each run with --input (resources_200k: the time for 200,000
# against 20,000; linear reading takes 10 times as long). Both are far beyond the
# limit of 2048 declarations a run accepts, so each run ends with the limit error
# once every declaration has been read; the script checks that it does.
set -euo pipefail
build=$(cd "${1:?release build folder}" && pwd)
cli=${OSTREL_CLI:-$build/ostrel-cli}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for n in 20000 200000; do
  python3 - "$n" "declared$n.json" <<'PY'
import json, sys
count, path = int(sys.argv[1]), sys.argv[2]
schema = {f"bench.group{i % 100}.value{i}": {"type": "int", "description": "A declared value"} for i in range(count)}
with open(path, "w") as out:
    json.dump({"schema": schema, "data": {}}, out)
PY
  if "$cli" --home h --input "declared$n.json" > "out$n.txt" 2>&1 ||
      ! grep -q "the maximum number of dynamic resources allowed is 2048" "out$n.txt"; then
    echo "reading $n declarations did not end with the limit error:"
    tail -5 "out$n.txt"
    exit 1
  fi
done

# The runs above read the files once already.
hyperfine --runs "${BENCH_RUNS:-3}" -i --export-json times.json \
  -n 20000 "$cli --home h --input declared20000.json" \
  -n 200000 "$cli --home h --input declared200000.json" >/dev/null
python3 - times.json <<'PY'
import json, sys
t = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
ratio = t["200000"] / t["20000"]
print(f"declared resources: 20,000 in {t['20000']:.3f} s, 200,000 in {t['200000']:.3f} s ({ratio:.1f}x)")
print(f"BENCH-RESULT resources_200k {ratio:.3f}")
PY
