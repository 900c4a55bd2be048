#!/usr/bin/env bash
# Installing a 256 MiB adapter payload from a local HTTPS registry, side by side
# in one hyperfine run with its peer: curl -o, then sha256sum, then unzip of the
# same file (install; the payload is hashed while it arrives and unpacked once).
# Then peak memory of the install from /usr/bin/time -v, against the 64 MiB
# limit (install_memory).
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bench="$build/bench/pkg_install_bench"
[ -x "$bench" ] || { echo "missing $bench (build the release preset first)"; exit 1; }
size_mib=${PKG_BENCH_MIB:-256}
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The payload: 64 files of pseudo-random bytes (little for deflate to win), deflated.
mkdir -p "$work/root/adapters"
python3 - "$work/root/adapters/big-1.0.zip" "$size_mib" <<'PY'
import os, random, sys, zipfile
out, mib = sys.argv[1], int(sys.argv[2])
rnd = random.Random(7)
per = mib * 1024 * 1024 // 64
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(64):
        info = zipfile.ZipInfo("data/part-%02d.bin" % i, date_time=(2024, 1, 1, 0, 0, 0))
        info.external_attr = 0o644 << 16
        info.create_system = 3
        z.writestr(info, rnd.randbytes(per))
PY
digest=$(sha256sum "$work/root/adapters/big-1.0.zip" | cut -d' ' -f1)
cat > "$work/root/adapters/big.json" <<JSON
{"name": "big", "versions": {"1.0": {"url": "@BASE_URL@/adapters/big-1.0.zip", "sha256": {"linux64": "$digest"}}}}
JSON
cat > "$work/root/main.json" <<'JSON'
{"name": "main", "url": "@BASE_URL@/main.json", "adapters": {"big": "@BASE_URL@/adapters/big.json"}}
JSON

python3 "$here/../tests/support/registry_server.py" --root "$work/root" --port-file "$work/port" \
  --cert-dir "$work/certs" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")
base="https://127.0.0.1:$port"
export SSL_CERT_FILE="$work/certs/ca.pem"
export OSTREL_CACHE_DIR="$work/cache"

cat > "$work/peer.sh" <<SH
set -e
curl -sS --fail --cacert "$SSL_CERT_FILE" -o "$work/peer.zip" "$base/adapters/big-1.0.zip"
sha256sum "$work/peer.zip" | grep -q "^$digest "
unzip -q "$work/peer.zip" -d "$work/peer-out"
SH

echo "payload: $(du -m "$work/root/adapters/big-1.0.zip" | cut -f1) MiB"
hyperfine --warmup 1 --runs 5 --export-json "$work/result.json" \
  --prepare "rm -rf '$work/peer.zip' '$work/peer-out' '$work/cache/adapters/big/versions'" \
  --command-name peer "bash $work/peer.sh" \
  --command-name ostrel "$bench $base/main.json big 1.0"

rm -rf "$work/cache/adapters/big/versions"
/usr/bin/time -v "$bench" "$base/main.json" big 1.0 2> "$work/time.txt" >/dev/null
rm -rf "$work/peer.zip" "$work/peer-out"
/usr/bin/time -v bash "$work/peer.sh" 2> "$work/peer-time.txt"

python3 - "$work/result.json" "$work/time.txt" "$work/peer-time.txt" <<'PY'
import json, re, sys
results = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
def peak(path):
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(path).read()).group(1)) / 1024
ratio = results["ostrel"] / results["peer"]
print("install  %7.0f ms   peer (curl -o + sha256sum + unzip) %7.0f ms   ratio %.2f"
      % (results["ostrel"] * 1e3, results["peer"] * 1e3, ratio))
ours = peak(sys.argv[2])
print("peak RSS %7.1f MiB (limit 64 MiB)   peer's largest process %.1f MiB" % (ours, peak(sys.argv[3])))
print("BENCH-RESULT install %.3f" % ratio)
print("BENCH-RESULT install_memory %.3f" % (ours / 64))
PY
