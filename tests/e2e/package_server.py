"""Publishes a small catalogue on the local HTTPS registry server for the package
tests: workflow "w" (1.0 and 2.0, "latest" on 2.0) whose adapter is a zip payload,
and the tools ostrel-cli (9.0.0, and 9.1.0 that cannot be started) and tessary
as fake executables."""
import json
import os
import shutil
import sys
import tempfile

import cli_support  # noqa: F401  (puts tests/support on the path)
from cli_harness import BASE, RegistryServerProcess, adapter_script, zip_payload

# Stands in for a newer CLI: records its arguments, exits with the code the test asks for.
NEW_CLI_SCRIPT = """#!/bin/sh
printf '%s\\n' "$@" > "$OSTREL_TEST_HANDOVER_RECORD"
exit "${OSTREL_TEST_HANDOVER_CODE:-0}"
"""

# Stands in for the companion tool: records its four arguments and replaces nothing.
TESSARY_SCRIPT = """#!/bin/sh
printf '%s\\n' "$@" > "$OSTREL_TEST_TESSARY_RECORD"
"""


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    return path


def payload(root, rel, name, content, mode=0o755):
    return zip_payload(os.path.join(root, rel), {name: content}, mode)


def workflow_file(version):
    return json.dumps({
        "name": "w", "version": version,
        "schema": {"w.result": {"type": "string", "description": "What the adapter did"}},
        "adapters": [{
            "name": "w-runner", "id": "w-adapter", "version": "1.0", "type": "json", "stage": "w",
            "config": {"command": [sys.executable, "${ADAPTER_PATH}/run.py", version], "out": ["w.result"]},
        }],
    }, indent=2)


def publish(root):
    digest = payload(root, "adapters/w-adapter/1.0/payload.zip", "run.py", adapter_script("w"))
    cli_digest = payload(root, "tools/ostrel-cli/9.0.0/payload.zip", "ostrel-cli", NEW_CLI_SCRIPT)
    # A version whose executable has lost its execute bits, so it cannot be started.
    broken_digest = payload(root, "tools/ostrel-cli/9.1.0/payload.zip", "ostrel-cli", NEW_CLI_SCRIPT, 0o644)
    tessary_digest = payload(root, "tools/tessary/1.0.0/payload.zip", "tessary", TESSARY_SCRIPT)
    write(root, "registry.json", json.dumps({
        "name": "main", "url": BASE + "/registry.json",
        "workflows": {"w": BASE + "/workflows/w/registry.json"},
        "adapters": {"w-adapter": BASE + "/adapters/w-adapter/registry.json"},
        "tools": {"ostrel-cli": BASE + "/tools/ostrel-cli/registry.json",
                  "tessary": BASE + "/tools/tessary/registry.json"},
    }))
    write(root, "workflows/w/registry.json", json.dumps({
        "name": "w", "labels": {"latest": "2.0"},
        "versions": {v: {"url": BASE + "/workflows/w/%s/workflow.json" % v} for v in ("1.0", "2.0")},
    }))
    for v in ("1.0", "2.0"):
        write(root, "workflows/w/%s/workflow.json" % v, workflow_file(v))
    write(root, "adapters/w-adapter/registry.json", json.dumps({
        "name": "w-adapter", "labels": {"latest": "1.0"},
        "versions": {"1.0": {"url": BASE + "/adapters/w-adapter/1.0/payload.zip", "sha256": {"linux64": digest}}},
    }))
    write(root, "tools/ostrel-cli/registry.json", json.dumps({
        "name": "ostrel-cli", "labels": {"latest": "9.0.0"},
        "versions": {"9.0.0": {"url": BASE + "/tools/ostrel-cli/9.0.0/payload.zip",
                               "sha256": {"linux64": cli_digest}},
                     "9.1.0": {"url": BASE + "/tools/ostrel-cli/9.1.0/payload.zip",
                               "sha256": {"linux64": broken_digest}}},
    }))
    write(root, "tools/tessary/registry.json", json.dumps({
        "name": "tessary", "labels": {"latest": "1.0.0"},
        "versions": {"1.0.0": {"url": BASE + "/tools/tessary/1.0.0/payload.zip",
                               "sha256": {"linux64": tessary_digest}}},
    }))


class RegistryServer(RegistryServerProcess):
    """The catalogue above, published in a directory of its own and served;
    `extra_args` go to the server (--plain serves it over http)."""

    def __init__(self, *extra_args):
        self.dir = tempfile.mkdtemp(prefix="ostrel-registry-")
        self.rules_file = os.path.join(self.dir, "rules.json")
        publish(os.path.join(self.dir, "root"))
        super().__init__(os.path.join(self.dir, "root"), self.dir, "--rules", self.rules_file, *extra_args)

    def set_rules(self, rules):
        """Fault rules from request path to rule (see registry_server.py); {} clears them."""
        tmp = self.rules_file + ".tmp"
        with open(tmp, "w") as f:
            json.dump(rules, f)
        os.replace(tmp, self.rules_file)

    def stop(self):
        super().stop()
        shutil.rmtree(self.dir, ignore_errors=True)
