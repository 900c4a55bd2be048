"""A registry server that answers 500, redirects in a loop, cuts bodies short,
corrupts a payload, stalls, or presents a certificate nobody trusts: the install
fails with a clear error, the cache is left as it was, and once the server is
well again the same install succeeds and verifies."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import catalogue
from robust_support import SERVER, RegistryServer, RobustCase, tree_snapshot

PAYLOAD = "/adapters/rw-adapter/2.0/payload.zip"
WORKFLOW = "/workflows/rw/2.0/workflow.json"

# name, fault rules, a text the output must hold (lower case)
FAULTS = [
    ("500 on the workflow file", {WORKFLOW: {"status": 500}}, "received bad status code 500"),
    ("500 on the sub-registry", {"/workflows/rw/registry.json": {"status": 500}}, "received bad status code 500"),
    ("500 on the payload", {PAYLOAD: {"status": 500}}, "received bad status code 500"),
    ("redirect loop on the payload", {PAYLOAD: {"redirect_loop": True}}, "redirect"),
    ("payload cut short", {PAYLOAD: {"cut": 5000}}, "payload.zip"),
    ("workflow file cut short", {WORKFLOW: {"cut": 40}}, "workflow.json"),
    ("sub-registry cut short", {"/adapters/rw-adapter/registry.json": {"cut": 30}}, "registry.json"),
    ("corrupted payload", {PAYLOAD: {"corrupt": True}}, "unable to verify the integrity of the downloaded file"),
]


def files_only(snapshot):
    return {k: v for k, v in snapshot.items() if v != "dir"}


class RegistryFaults(RobustCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.server_dir = tempfile.mkdtemp(prefix="ostrel-robust-registry-")
        cls.files = catalogue.publish(os.path.join(cls.server_dir, "root"))
        cls.server = RegistryServer(os.path.join(cls.server_dir, "root"), cls.server_dir)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.server_dir, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.server.set_rules({})
        self.assertEndedCleanly(self.install("rw@1.0"), codes={0}, label="baseline install")

    def install(self, what, env=None):
        return self.run_cli("--install", what, env={**self.server.env(), **(env or {})}, timeout=60)

    def assertInstalled(self, version):
        adapter = os.path.join(self.cache, "adapters", "rw-adapter", "versions", version)
        for name, text in self.files[version].items():
            with open(os.path.join(adapter, name)) as f:
                self.assertEqual(f.read(), text, name)
        with open(os.path.join(self.cache, "workflows", "rw", "versions", version, "workflow.json")) as f:
            self.assertEqual(f.read(), catalogue.workflow_file(version))

    def assertFailsCleanly(self, result, needle, before, label):
        text = self.assertEndedCleanly(result, codes={1, 3, 9}, label=label)
        self.assertIn(needle, text.lower(), label)
        self.assertEqual(files_only(tree_snapshot(self.cache)), before, label + ": cache changed")

    def test_server_faults(self):
        for name, rules, needle in FAULTS:
            with self.subTest(name):
                shutil.rmtree(self.cache)
                os.makedirs(self.cache)
                self.server.set_rules({})
                self.assertEndedCleanly(self.install("rw@1.0"), codes={0})
                before = files_only(tree_snapshot(self.cache))
                self.server.set_rules(rules)
                self.assertFailsCleanly(self.install("rw@2.0"), needle, before, name)
                # Nothing left behind stands in for the missing version.
                self.server.set_rules({})
                self.assertEndedCleanly(self.install("rw@2.0"), codes={0}, label=name + ": retry")
                self.assertInstalled("2.0")

    def test_untrusted_certificate(self):
        other_ca = os.path.join(self.tmp, "other-ca")
        subprocess.run([sys.executable, SERVER, "--make-certs", other_ca], check=True)
        before = files_only(tree_snapshot(self.cache))
        r = self.install("rw@2.0", env={"SSL_CERT_FILE": os.path.join(other_ca, "ca.pem")})
        self.assertFailsCleanly(r, "certificate", before, "untrusted certificate")

    def test_slow_server_is_waited_for(self):
        self.server.set_rules({PAYLOAD: {"stall": 3}, WORKFLOW: {"stall": 1}})
        self.assertEndedCleanly(self.install("rw@2.0"), codes={0})
        self.assertInstalled("2.0")
        self.assertInstalled("1.0")


if __name__ == "__main__":
    unittest.main()
