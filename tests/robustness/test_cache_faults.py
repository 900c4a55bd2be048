"""What a kill, a read-only cache or a hostile archive does to the package cache.

An install killed with SIGKILL while it downloads or unpacks a large payload
leaves nothing that passes for installed: --list does not say so, a retry
installs the version again and it runs, and the next change removes what the
killed process left. A cache the user may read but not write serves --list and
runs; changes fail with a clear message. An archive that unpacks to more than
the cache can hold, or whose entries lie about their sizes, is refused and the
cache stays as it was."""
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import zipfile

from robust_support import CLI, SOURCE, RegistryServer, RobustCase, tree_snapshot
from catalogue import write
from cli_harness import BASE, adapter_script

MAKE_ZIP = os.path.join(SOURCE, "tests", "support", "make_zip.py")
PLATFORM = "linux64"
BIG_PARTS = 48  # of 4 MiB each: long enough to be caught downloading and unpacking
NOBODY = 65534


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def workflow_file(name):
    return json.dumps({
        "name": name, "version": "1.0",
        "schema": {"%s.result" % name: {"type": "string"}},
        "adapters": [{
            "name": name + "-runner", "id": name + "-adapter", "version": "1.0", "type": "json", "stage": name,
            "config": {"command": ["python3", "${ADAPTER_PATH}/run.py", "1.0"], "out": ["%s.result" % name]},
        }],
    })


def big_payload(path):
    rnd = random.Random(11)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr(unix_entry("run.py"), adapter_script("big"))
        for i in range(BIG_PARTS):
            z.writestr(unix_entry("data/part-%02d.bin" % i), rnd.randbytes(4 * 1024 * 1024))


def zeros_payload(path, size):
    """One entry of `size` zero bytes, deflated to almost nothing."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(unix_entry("run.py"), adapter_script("zeros"))
        entry = unix_entry("zeros.bin")
        entry.compress_type = zipfile.ZIP_DEFLATED
        with z.open(entry, "w", force_zip64=True) as f:
            chunk = bytes(1024 * 1024)
            for _ in range(size // len(chunk)):
                f.write(chunk)


def lying_payload(path, declared, namespace="small"):
    """run.py and a 1 MiB "blob" whose headers declare `declared` bytes (the truth for 1 MiB)."""
    entries = [{"name": "run.py", "data": adapter_script(namespace), "mode": 0o755},
               {"name": "blob", "size": 1024 * 1024, "declare": declared}]
    listing = path + ".entries.json"
    with open(listing, "w") as f:
        json.dump(entries, f)
    subprocess.run(["python3", MAKE_ZIP, path, listing], check=True)
    os.remove(listing)


def unix_entry(name):
    info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
    info.create_system = 3
    info.external_attr = 0o100755 << 16
    return info


def publish(root):
    """Workflows small, big, zeros, liar-short and liar-long, each with one adapter payload."""
    payloads = {
        "small": lambda p: lying_payload(p, 1024 * 1024),
        "big": lambda p: big_payload(p),
        "zeros": lambda p: zeros_payload(p, 2 * 1024 ** 3),
        "liar-short": lambda p: lying_payload(p, 100),
        "liar-long": lambda p: lying_payload(p, 50 * 1024 * 1024),
    }
    registry = {"name": "main", "url": BASE + "/registry.json", "workflows": {}, "adapters": {}}
    for name, make in payloads.items():
        rel = "adapters/%s-adapter/1.0/payload.zip" % name
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        make(os.path.join(root, rel))
        registry["workflows"][name] = BASE + "/workflows/%s/registry.json" % name
        registry["adapters"][name + "-adapter"] = BASE + "/adapters/%s-adapter/registry.json" % name
        write(root, "workflows/%s/registry.json" % name, json.dumps({
            "name": name, "labels": {"latest": "1.0"},
            "versions": {"1.0": {"url": BASE + "/workflows/%s/1.0/workflow.json" % name}}}))
        write(root, "workflows/%s/1.0/workflow.json" % name, workflow_file(name))
        write(root, "adapters/%s-adapter/registry.json" % name, json.dumps({
            "name": name + "-adapter", "labels": {"latest": "1.0"},
            "versions": {"1.0": {"url": BASE + "/" + rel, "sha256": {PLATFORM: sha256(os.path.join(root, rel))}}}}))
    write(root, "registry.json", json.dumps(registry))


def temporaries(cache):
    found = []
    for dirpath, dirnames, filenames in os.walk(cache):
        for name in dirnames + filenames:
            if name.startswith(".") and (".tmp-" in name or ".unpack-" in name):
                found.append(os.path.relpath(os.path.join(dirpath, name), cache))
    return sorted(found)


class CacheFaults(RobustCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.server_dir = tempfile.mkdtemp(prefix="ostrel-robust-cache-")
        publish(os.path.join(cls.server_dir, "root"))
        cls.server = RegistryServer(os.path.join(cls.server_dir, "root"), cls.server_dir)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.server_dir, ignore_errors=True)

    def cli(self, *args, **kw):
        env = {**self.server.env(), **kw.pop("env", {})}
        return self.run_cli(*args, env=env, timeout=kw.pop("timeout", 120), **kw)

    def kill_install_when(self, seen):
        """Starts --install big and kills it with SIGKILL once `seen(cache)` holds."""
        proc = subprocess.Popen([CLI, "--install", "big"], cwd=self.work, env=self.env(self.server.env()),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 120
        try:
            while not seen(self.cache):
                if proc.poll() is not None:
                    self.fail("the install ended (exit %d) before it could be killed" % proc.returncode)
                if time.time() > deadline:
                    self.fail("the install never reached the point to kill it at")
                time.sleep(0.002)
            proc.send_signal(signal.SIGKILL)
        finally:
            proc.wait(timeout=30)
        self.assertEqual(proc.returncode, -signal.SIGKILL)

    def test_sigkill_during_install_leaves_nothing_that_passes_for_installed(self):
        versions = os.path.join("adapters", "big-adapter", "versions")

        def downloading(cache):
            payload = [t for t in temporaries(cache) if t.startswith(versions) and ".zip.tmp-" in t]
            return payload and os.path.getsize(os.path.join(cache, payload[0])) > 8 * 1024 * 1024

        def unpacking(cache):
            dirs = [t for t in temporaries(cache) if t.startswith(versions) and ".unpack-" in t]
            return dirs and os.path.exists(os.path.join(cache, dirs[0], "data", "part-04.bin"))

        for moment, seen in (("downloading", downloading), ("unpacking", unpacking)):
            with self.subTest(moment):
                shutil.rmtree(self.cache)
                os.makedirs(self.cache)
                self.kill_install_when(seen)
                self.assertTrue(temporaries(self.cache), "the kill left nothing to clean up")

                listed = self.cli("--list", "big")
                self.assertEndedCleanly(listed, codes={0})
                self.assertIn(" - 1.0", listed.stdout.decode())
                self.assertNotIn("(installed)", listed.stdout.decode(), moment)

                retry = self.assertEndedCleanly(self.cli("--install", "big"), codes={0}, label="retry")
                self.assertNotIn("already installed", retry)
                self.assertIn('Installing adapter "big-adapter" version "1.0"', retry)
                self.assertEqual(temporaries(self.cache), [], "the retry left the killed install's files")
                self.assertIn("(installed)", self.assertEndedCleanly(self.cli("--list", "big"), codes={0}))

                run = self.assertEndedCleanly(self.cli("--stage", "big"), codes={0}, label="run")
                self.assertIn("installed adapter ran", run)

    def test_read_only_cache_is_read(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run the program as a user who cannot write the cache")
        self.assertEndedCleanly(self.cli("--install", "small"), codes={0})
        # Baked into an image for everyone to read.
        subprocess.run(["chmod", "-R", "a+rX", self.tmp], check=True)
        subprocess.run(["chown", "-R", "%d:%d" % (NOBODY, NOBODY), self.work, self.user_home], check=True)
        before = tree_snapshot(self.cache)

        def as_nobody(*args):
            env = self.env({**self.server.env(), "HOME": self.user_home})
            cmd = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", CLI, *args]
            return subprocess.run(cmd, cwd=self.work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=120)

        for lock_file in ("kept", "missing"):
            with self.subTest(lock_file):
                if lock_file == "missing":
                    os.remove(os.path.join(self.cache, ".lock"))
                    before = tree_snapshot(self.cache)
                listed = self.assertEndedCleanly(as_nobody("--list"), codes={0}, label="--list")
                self.assertIn(" - small", listed)
                self.assertIn("(installed)", self.assertEndedCleanly(as_nobody("--list", "small"), codes={0}))
                run = self.assertEndedCleanly(as_nobody("--stage", "small", "--debug"), codes={0}, label="run")
                self.assertIn("installed adapter ran", run)
                if lock_file == "missing":
                    self.assertIn("reading the package cache without a lock", run)
                for change in (["--install", "big"], ["--uninstall", "small"]):
                    text = self.assertEndedCleanly(as_nobody(*change), codes={1}, label=" ".join(change))
                    self.assertIn("the package cache cannot be changed: open %s/.lock: permission denied"
                                  % self.cache, text)
                self.assertEqual(tree_snapshot(self.cache), before)

    def test_archives_that_would_fill_the_disk_or_lie_are_refused(self):
        small = os.path.join(self.tmp, "small-disk")
        os.makedirs(small)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", small],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if mounted.returncode != 0:
            print("skipping the full-disk case: cannot mount a small tmpfs: %s" % mounted.stdout.decode().strip())
            cases = []
        else:
            self.addCleanup(subprocess.run, ["umount", "-l", small])
            cases = [("2 GiB of zeros on a 64 MiB disk", "zeros", small, "bytes free in")]
        cases += [
            ("100 bytes declared for 1 MiB", "liar-short", self.cache,
             'entry "blob" holds more bytes than the 100 bytes it declares'),
            ("50 MiB declared for 1 MiB", "liar-long", self.cache, 'cannot read entry "blob"'),
        ]
        for label, name, cache, needle in cases:
            with self.subTest(label):
                env = {"OSTREL_CACHE_DIR": cache}
                text = self.assertEndedCleanly(self.cli("--install", name, env=env), codes={1}, label=label)
                self.assertIn(needle, text, label)
                # The registry files fetched on the way stay; nothing of the version does.
                self.assertEqual([k for k, v in tree_snapshot(cache).items() if v != "dir" and "/versions/" in k], [],
                                 label)
                self.assertEqual(temporaries(cache), [], label)
                self.assertNotIn("(installed)", self.cli("--list", name, env=env).stdout.decode(), label)


if __name__ == "__main__":
    unittest.main()
