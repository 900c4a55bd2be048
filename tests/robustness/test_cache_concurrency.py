"""Eight ostrel-cli processes installing, listing, running, uninstalling and
purging in one package cache at once. Each ends cleanly, and afterwards every
installed version verifies against what the registry published: nothing partial,
no temporary leftovers, and the cache still works."""
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import catalogue
from robust_support import CLI, RegistryServer, RobustCase

ROUNDS = 5
# One list of commands per process; each process runs its list ROUNDS times.
WORKERS = [
    [["--install", "rw@1.0"], ["--install", "rw@2.0"], ["--install", "rw@3.0"]],
    [["--install", "rw@3.0"], ["--install", "rw@1.0"], ["--install", "rw@2.0"]],
    [["--install", "rw@2.0"], ["--update", "--stage", "rw"]],
    [["--list"], ["--list", "rw"]],
    [["--list"], ["--stage", "rw@3.0", "--install", "rw@3.0"]],
    [["--purge"], ["--install", "rw@1.0"]],
    [["--purge"], ["--list"]],
    [["--uninstall", "rw@1.0"], ["--install", "rw@1.0"], ["--uninstall", "rw@2.0"]],
]


class CacheConcurrency(RobustCase):
    maxDiff = None

    def setUp(self):
        super().setUp()
        self.server_dir = tempfile.mkdtemp(prefix="ostrel-robust-registry-")
        self.addCleanup(shutil.rmtree, self.server_dir, ignore_errors=True)
        self.files = catalogue.publish(os.path.join(self.server_dir, "root"))
        self.server = RegistryServer(os.path.join(self.server_dir, "root"), self.server_dir)
        self.addCleanup(self.server.stop)

    def worker(self, index, commands, results):
        work = os.path.join(self.tmp, "worker%d" % index)
        os.makedirs(work)
        for _ in range(ROUNDS):
            for args in commands:
                r = self.run_cli(*args, env=self.server.env(), cwd=work, timeout=120)
                results.append((args, r))

    def test_eight_processes_share_one_cache(self):
        results = []
        threads = [threading.Thread(target=self.worker, args=(i, c, results)) for i, c in enumerate(WORKERS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(len(results), sum(len(c) for c in WORKERS) * ROUNDS)
        for args, r in results:
            # An uninstall may find the version gone already; nothing may crash or report garbage.
            self.assertEndedCleanly(r, label=" ".join(args))
            self.assertNotIn("error loading registry", self.output(r), " ".join(args))
            self.assertNotIn("failed to load state/workflow file", self.output(r), " ".join(args))
        self.verify_cache()
        # And the cache still serves a normal install and run.
        self.assertEndedCleanly(self.run_cli("--install", "rw@2.0", env=self.server.env()), codes={0})
        self.assertEndedCleanly(self.run_cli("--stage", "rw@2.0", env=self.server.env()), codes={0})
        self.verify_cache()

    def test_a_reader_waits_for_a_write_in_progress(self):
        self.server.set_rules({"/adapters/rw-adapter/2.0/payload.zip": {"stall": 3}})
        log = os.path.join(self.tmp, "install.txt")
        with open(log, "wb") as out:
            install = subprocess.Popen([CLI, "--install", "rw@2.0"], cwd=self.work, env=self.env(self.server.env()),
                                       stdout=out, stderr=subprocess.STDOUT)
        try:
            deadline = time.time() + 30
            while time.time() < deadline and "Installing adapter" not in open(log, errors="replace").read():
                time.sleep(0.05)
            listing = self.run_cli("--list", env=self.server.env())
        finally:
            install.wait(timeout=60)
        self.assertEqual(install.returncode, 0, open(log, errors="replace").read())
        text = self.assertEndedCleanly(listing, codes={0})
        self.assertIn("Waiting for another ostrel-cli process to release the package cache lock", text)
        self.verify_cache()

    def verify_cache(self):
        for dirpath, dirnames, filenames in os.walk(self.cache):
            for name in dirnames + filenames:
                if name.startswith(".") and name != ".lock":
                    self.fail("temporary leftover %s" % os.path.join(dirpath, name))
        workflows = os.path.join(self.cache, "workflows", "rw", "versions")
        for version in os.listdir(workflows) if os.path.isdir(workflows) else []:
            with open(os.path.join(workflows, version, "workflow.json")) as f:
                self.assertEqual(f.read(), catalogue.workflow_file(version), "workflow %s" % version)
        adapters = os.path.join(self.cache, "adapters", "rw-adapter", "versions")
        for version in os.listdir(adapters) if os.path.isdir(adapters) else []:
            root = os.path.join(adapters, version)
            found = {os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs}
            self.assertEqual(found, set(self.files[version]), "adapter %s" % version)
            for name, text in self.files[version].items():
                with open(os.path.join(root, name)) as f:
                    self.assertEqual(f.read(), text, "adapter %s: %s" % (version, name))
        for dirpath, _, filenames in os.walk(self.cache):
            for name in filenames:
                if name.endswith(".json"):
                    with open(os.path.join(dirpath, name)) as f:
                        json.load(f)


if __name__ == "__main__":
    unittest.main()
