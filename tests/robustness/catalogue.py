"""A small catalogue for the local HTTPS registry server: workflow "rw" in three
versions, each using its own version of adapter "rw-adapter" (a zip payload with a
script and a 4 MB data file), with "latest" on the highest."""
import json
import os
import random
import sys

import robust_support  # noqa: F401  (puts tests/support on the path)
from cli_harness import BASE, adapter_script, zip_payload

VERSIONS = ["1.0", "2.0", "3.0"]
PLATFORM = "linux64"


def adapter_files(version):
    blob = random.Random(version).randbytes(2 * 1024 * 1024).hex()
    return {"run.py": adapter_script("rw"), "data/blob.txt": blob, "VERSION": version + "\n"}


def workflow_file(version):
    return json.dumps({
        "name": "rw", "version": version,
        "schema": {"rw.result": {"type": "string"}},
        "adapters": [{
            "name": "rw-runner", "id": "rw-adapter", "version": version, "type": "json", "stage": "rw",
            "config": {"command": [sys.executable, "${ADAPTER_PATH}/run.py", version], "out": ["rw.result"]},
        }],
    }, indent=2)


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def publish(root):
    """Writes the catalogue under `root`; returns the files each adapter version unpacks to."""
    digests = {v: zip_payload(os.path.join(root, "adapters/rw-adapter/%s/payload.zip" % v), adapter_files(v))
               for v in VERSIONS}
    write(root, "registry.json", json.dumps({
        "name": "main", "url": BASE + "/registry.json",
        "workflows": {"rw": BASE + "/workflows/rw/registry.json"},
        "adapters": {"rw-adapter": BASE + "/adapters/rw-adapter/registry.json"},
    }))
    write(root, "workflows/rw/registry.json", json.dumps({
        "name": "rw", "labels": {"latest": VERSIONS[-1]},
        "versions": {v: {"url": BASE + "/workflows/rw/%s/workflow.json" % v} for v in VERSIONS},
    }))
    for v in VERSIONS:
        write(root, "workflows/rw/%s/workflow.json" % v, workflow_file(v))
    write(root, "adapters/rw-adapter/registry.json", json.dumps({
        "name": "rw-adapter", "labels": {"latest": VERSIONS[-1]},
        "versions": {v: {"url": BASE + "/adapters/rw-adapter/%s/payload.zip" % v, "sha256": {PLATFORM: digests[v]}}
                     for v in VERSIONS},
    }))
    return {v: adapter_files(v) for v in VERSIONS}
