"""Helpers for the robustness tests: run the built binary in a fresh working
directory with its own home and package cache, and tell a clean end (an exit code
and a message) from a crash, a sanitizer report or a hang."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

CLI = os.environ.get("OSTREL_CLI", "")
SOURCE = os.environ.get("OSTREL_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FIXTURES = os.path.join(os.environ.get("OSTREL_FIXTURES_DIR", os.path.join(SOURCE, "tests", "fixtures")), "robustness")
SERVER = os.path.join(SOURCE, "tests", "support", "registry_server.py")

# The exit codes the program documents; anything else is a crash or a sanitizer.
EXIT_CODES = {0, 1, 2, 3, 4, 8, 9}
SANITIZER_EXIT = 86
SANITIZER_ENV = {
    "ASAN_OPTIONS": "exitcode=%d:abort_on_error=0" % SANITIZER_EXIT,
    "UBSAN_OPTIONS": "exitcode=%d:print_stacktrace=1" % SANITIZER_EXIT,
    "TSAN_OPTIONS": "exitcode=%d" % SANITIZER_EXIT,
}


def clean_environment():
    """The caller's environment without any variable that steers the program."""
    return {k: v for k, v in os.environ.items()
            if not k.upper().startswith("OSTREL_") and k != "INTERNAL_OVERRIDE_OSTREL_OS"}


class RobustCase(unittest.TestCase):
    def setUp(self):
        if not CLI:
            self.skipTest("OSTREL_CLI is not set")
        self.tmp = tempfile.mkdtemp(prefix="ostrel-robust-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.work = os.path.join(self.tmp, "work")
        self.cache = os.path.join(self.tmp, "cache")
        self.user_home = os.path.join(self.tmp, "user")
        for d in (self.work, self.cache, self.user_home):
            os.makedirs(d)
        self.home = os.path.join(self.work, ".ostrel")

    def env(self, extra=None):
        env = clean_environment()
        env.update(SANITIZER_ENV)
        env["OSTREL_CACHE_DIR"] = self.cache
        env["HOME"] = self.user_home
        env.update(extra or {})
        return env

    def run_cli(self, *args, env=None, timeout=60, cwd=None):
        """Runs the binary; a run that outlives `timeout` is a hang and fails the test."""
        try:
            return subprocess.run([CLI, *args], cwd=cwd or self.work, env=self.env(env),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        except subprocess.TimeoutExpired as e:
            self.fail("ostrel-cli %s did not end within %d s\nstdout tail:\n%s" %
                      (" ".join(args)[:200], timeout, (e.stdout or b"")[-2000:].decode(errors="replace")))

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def write_json(self, name, obj):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w") as f:
            json.dump(obj, f)
        return p

    def output(self, result):
        return (result.stdout + result.stderr).decode("utf-8", errors="replace")

    def assertEndedCleanly(self, result, codes=EXIT_CODES, label=""):
        """A documented exit code, no sanitizer report, and a message when it failed."""
        text = self.output(result)
        where = "%s: exit %d\n%s" % (label, result.returncode, text[-3000:])
        self.assertGreaterEqual(result.returncode, 0, "killed by a signal " + where)
        self.assertNotIn("Sanitizer", text, where)
        self.assertNotIn("runtime error:", text, where)
        self.assertIn(result.returncode, codes, where)
        if result.returncode != 0:
            self.assertTrue(text.strip(), "failed without a message " + where)
        return text

    def log_text(self):
        with open(os.path.join(self.home, "ostrel.log"), encoding="utf-8", errors="replace") as f:
            return f.read()


def python_adapter(name, stage, script, *args, ins=None, outs=None):
    """An adapter record that runs one of the fixture scripts with python."""
    return {"name": name, "type": "json", "stage": stage,
            "config": {"command": [sys.executable, os.path.join(FIXTURES, script), *args],
                       "in": ins or [], "out": outs or []}}


def shell_adapter(name, stage, script, *args, ins=None, outs=None):
    """An adapter record that runs one of the fixture scripts with sh (cheap to start)."""
    return {"name": name, "type": "json", "stage": stage,
            "config": {"command": ["sh", os.path.join(FIXTURES, script), *args],
                       "in": ins or [], "out": outs or []}}


def zip_payload(path, files):
    """Writes a zip of {name: text} with executable Unix entries; returns its SHA-256."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files.items():
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = (0o100755) << 16
            z.writestr(info, text)
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class RegistryServer:
    """The shared local HTTPS registry server (tests/support/registry_server.py),
    serving `root` with fault rules that a test may change while it runs."""

    def __init__(self, root, workdir):
        self.root = root
        self.rules_file = os.path.join(workdir, "rules.json")
        self.set_rules({})
        port_file = os.path.join(workdir, "port")
        self.certs = os.path.join(workdir, "certs")
        self.log = os.path.join(workdir, "requests.log")
        self.proc = subprocess.Popen([sys.executable, SERVER, "--root", root, "--port-file", port_file,
                                      "--cert-dir", self.certs, "--rules", self.rules_file, "--log", self.log])
        deadline = time.time() + 30
        while not os.path.exists(port_file):
            if time.time() > deadline or self.proc.poll() is not None:
                self.stop()
                raise RuntimeError("registry server did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            self.url = "https://127.0.0.1:%d" % int(f.read())
        self.ca = os.path.join(self.certs, "ca.pem")

    def set_rules(self, rules):
        tmp = self.rules_file + ".tmp"
        with open(tmp, "w") as f:
            json.dump(rules, f)
        os.replace(tmp, self.rules_file)

    def env(self):
        return {"OSTREL_REGISTRY_URL": self.url + "/registry.json", "SSL_CERT_FILE": self.ca}

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)


def tree_snapshot(root):
    """Every path below `root` with its type and, for files, a SHA-256 of the content."""
    snap = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for d in dirnames:
            p = os.path.join(dirpath, d)
            snap[os.path.relpath(p, root)] = "link" if os.path.islink(p) else "dir"
        for name in filenames:
            p = os.path.join(dirpath, name)
            if os.path.islink(p):
                snap[os.path.relpath(p, root)] = "link:" + os.readlink(p)
                continue
            with open(p, "rb") as f:
                snap[os.path.relpath(p, root)] = hashlib.sha256(f.read()).hexdigest()
    return snap
