#!/usr/bin/env bash
# Publishes the code-scan example as a registry, serves it over HTTPS on
# 127.0.0.1, and installs and runs it from there with the given ostrel-cli:
#
#   site/registry.json                                 root registry
#   site/workflows/code-scan/registry.json             the workflow's versions and labels
#   site/workflows/code-scan/1.0.0/workflow.json       the workflow (a state file)
#   site/adapters/code-scan-adapters/registry.json     the adapters' versions, labels, digests
#   site/adapters/code-scan-adapters/1.0.0/payload.zip the adapter programs
#
# The run breaks the build on purpose, as the demo does: exit code 8 is the
# expected outcome and makes this script succeed.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 <path to ostrel-cli> [work directory]" >&2
  exit 2
fi
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
example=$(cd "$here/../code-scan" && pwd)
server_script=$(cd "$here/../../tests/support" && pwd)/registry_server.py
work=${2:-$(cd "$here/../.." && pwd)/build/registry-demo}
rm -rf "$work"
mkdir -p "$work/site"
site="$work/site"

# 1. Serve the site folder over HTTPS. The server makes a CA and a certificate for
#    127.0.0.1 in certs/, and writes its port once it listens.
python3 "$server_script" --root "$site" --port-file "$work/port" --cert-dir "$work/certs" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 300); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "the registry server did not start" >&2; exit 1; }
base="https://127.0.0.1:$(cat "$work/port")"

# 2. The adapters' payload: a zip of their programs, and its SHA-256 for the platform
#    that installs it (linux64 here; macosx, macos_arm and win64 are the others).
payload="$site/adapters/code-scan-adapters/1.0.0/payload.zip"
mkdir -p "$(dirname "$payload")"
(cd "$example/adapters" && python3 -m zipfile -c "$payload" scan_sources.py write_report.py)
digest=$(sha256sum "$payload" | cut -d' ' -f1)

# 3. The registry files and the workflow: the example's workflow, whose adapters
#    now name their package (id, version) and find their programs under ${ADAPTER_PATH}.
python3 - "$example/workflow.json" "$site" "$base" "$digest" <<'PY'
import json, os, sys
source, site, base, digest = sys.argv[1:]

def write(rel, obj):
    path = os.path.join(site, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(obj, f, indent=2)

workflow = json.load(open(source))
workflow.pop("$schema", None)
for adapter in workflow["adapters"]:
    command = adapter["config"].get("command")
    if command:
        adapter["id"], adapter["version"] = "code-scan-adapters", "1.0.0"
        adapter["config"]["command"] = [c.replace("adapters/", "${ADAPTER_PATH}/") for c in command]
write("workflows/code-scan/1.0.0/workflow.json", workflow)
write("registry.json", {
    "name": "example", "url": base + "/registry.json",
    "workflows": {"code-scan": base + "/workflows/code-scan/registry.json"},
    "adapters": {"code-scan-adapters": base + "/adapters/code-scan-adapters/registry.json"},
    "tools": {},
})
write("workflows/code-scan/registry.json", {
    "name": "code-scan", "labels": {"latest": "1.0.0"},
    "versions": {"1.0.0": {"url": base + "/workflows/code-scan/1.0.0/workflow.json"}},
})
write("adapters/code-scan-adapters/registry.json", {
    "name": "code-scan-adapters", "labels": {"latest": "1.0.0"},
    "versions": {"1.0.0": {"url": base + "/adapters/code-scan-adapters/1.0.0/payload.zip",
                           "sha256": {"linux64": digest}}},
})
PY

# 4. Install from the server into a package cache of its own; the CLI trusts the
#    server's certificate through SSL_CERT_FILE.
export OSTREL_CACHE_DIR="$work/cache"
export SSL_CERT_FILE="$work/certs/ca.pem"
home="$work/home"
step() { echo; echo "== ostrel-cli $*"; "$cli" --home "$home" "$@"; }
step --register "$base/registry.json"
step --install code-scan
step --list code-scan

# 5. Run the installed workflow where its sample project is. --stage code-scan
#    loads the workflow and enables the stage named code-scan; its adapters are in
#    the stage scan, which --stage scan enables.
cd "$example"
export OSTREL_DEMO_REPORT_TOKEN="registry-demo-token-$$"
step --stage code-scan --stage scan --plan
set +e
step --stage code-scan --stage scan
code=$?
set -e
echo
echo "== exit code $code (8: the workflow set ostrel.break, as intended)"
[ "$code" -eq 8 ]
