#!/usr/bin/env bash
# The result cache on a chain of 20 adapters, each consuming the previous one's
# result and doing about 0.1 s of work, like a small scanner. In one hyperfine
# run: the first run (empty caches) beside the second with nothing changed, from
# the local cache and from an nginx cache server on loopback (the local cache
# emptied before each run); and a chain of trivial programs with and without
# "cache" in read mode on an empty cache, whose difference is what looking up a
# miss costs each adapter.
set -euo pipefail
build=$(cd "${1:?release build folder}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cli="$build/ostrel-cli"
work=$(mktemp -d)
nginx_dir="$work/nginx"
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir -p src tools
echo "sources" > src/input.txt

# The working step: reads the previous result, hashes for a while, writes its own.
cat > tools/step.py <<'PY'
#!/usr/bin/env python3
import hashlib, json, sys, time
data_file = sys.argv[-1]
name = sys.argv[1]
state = json.load(open(data_file)).get("data") or {}
seed = json.dumps(state, sort_keys=True).encode() + open("src/input.txt", "rb").read()
end = time.process_time() + 0.1
while time.process_time() < end:
    seed = hashlib.sha256(seed).digest()
print("step %s done" % name)
json.dump({"data": {name: {"result": seed.hex()}}}, open(data_file, "w"))
PY
# The trivial step: leaves its data file as it is.
printf '#!/bin/sh\nexit 0\n' > tools/quick.sh
chmod +x tools/step.py tools/quick.sh

python3 - <<'PY'
import json
def chain(program, cached):
    schema, adapters = {}, []
    for i in range(20):
        name = "s%02d" % i
        schema[name + ".result"] = {"type": "string", "description": "result of " + name}
        config = {"command": [program, name], "in": ["s%02d.result" % (i - 1)] if i else [],
                  "out": [name + ".result"]}
        if cached:
            config["cache"] = {"files": ["src/*.txt"]}
        adapters.append({"name": name, "type": "json", "stage": "bench", "config": config})
    return {"schema": schema, "adapters": adapters, "stages": ["bench"]}
json.dump(chain("./tools/step.py", True), open("work.json", "w"))
json.dump(chain("./tools/quick.sh", True), open("quick-cached.json", "w"))
json.dump(chain("./tools/quick.sh", False), open("quick-plain.json", "w"))
PY

mkdir -p "$nginx_dir"
remote=$(python3 "$here/../tests/support/nginx_cache_server.py" "$nginx_dir")
nginx -c "$nginx_dir/nginx.conf" -p "$nginx_dir" >/dev/null 2>&1 &
nginx_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "$remote/" && break; sleep 0.1; done

run="$cli --home $work/home --input"
# Each case is prepared before every run; the hits find what the last run of the
# case before them stored.
hyperfine --runs 5 --export-json "$work/times.json" \
  --prepare "rm -rf $work/local/results" -n first "OSTREL_CACHE_DIR=$work/local $run work.json" \
  --prepare "true" -n local-hit "OSTREL_CACHE_DIR=$work/local $run work.json" \
  --prepare "rm -rf $work/remote-local/results $nginx_dir/store/ac $nginx_dir/store/cas" \
  -n remote-first "OSTREL_CACHE_DIR=$work/remote-local OSTREL_REMOTE_CACHE=$remote $run work.json" \
  --prepare "rm -rf $work/remote-local/results" \
  -n remote-hit "OSTREL_CACHE_DIR=$work/remote-local OSTREL_REMOTE_CACHE=$remote $run work.json"
# The last run was a remote hit: make sure it was one.
grep -q "restored from the result cache $remote" "$work/home/ostrel.log" || { echo "no remote hit seen"; exit 1; }
hyperfine --warmup 3 --runs 60 --export-json "$work/miss.json" \
  -n plain "OSTREL_CACHE_DIR=$work/miss $run quick-plain.json" \
  -n miss "OSTREL_CACHE_DIR=$work/miss $run quick-cached.json --cache-mode read"
[ -z "$(ls -A "$work/miss/results/ac" 2>/dev/null)" ] || { echo "read mode wrote an entry"; exit 1; }

python3 - "$work/times.json" "$work/miss.json" <<'PY'
import json, sys
# Medians: one run slowed by a busy machine must not move the ratios.
t = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
m = {r["command"]: r["median"] for r in json.load(open(sys.argv[2]))["results"]}
for name in ("first", "local-hit", "remote-first", "remote-hit"):
    print("%-13s %8.1f ms" % (name, t[name] * 1e3))
per_adapter = (m["miss"] - m["plain"]) / 20
print("trivial chain: plain %.1f ms, with miss lookups %.1f ms: %.2f ms per adapter"
      % (m["plain"] * 1e3, m["miss"] * 1e3, per_adapter * 1e3))
print("BENCH-RESULT cache_local_hit %.4f" % (t["local-hit"] / t["first"]))
print("BENCH-RESULT cache_remote_hit %.4f" % (t["remote-hit"] / t["remote-first"]))
# Noise can make the difference negative; it is shown as measured.
print("BENCH-RESULT cache_miss_overhead %.4f" % (per_adapter / 0.002))
PY
