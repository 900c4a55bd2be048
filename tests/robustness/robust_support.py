"""Helpers for the robustness tests: run the built binary in a fresh working
directory with its own home and package cache, and tell a clean end (an exit code
and a message) from a crash, a sanitizer report or a hang."""
import hashlib
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cli_harness import CLI, SERVER, ProgramCase, RegistryServerProcess, running, wait_until  # noqa: E402,F401

SOURCE = os.environ.get("OSTREL_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FIXTURES = os.path.join(os.environ.get("OSTREL_FIXTURES_DIR", os.path.join(SOURCE, "tests", "fixtures")), "robustness")

# The exit codes the program documents; anything else is a crash or a sanitizer.
EXIT_CODES = {0, 1, 2, 3, 4, 8, 9}
SANITIZER_EXIT = 86
SANITIZER_ENV = {
    "ASAN_OPTIONS": "exitcode=%d:abort_on_error=0" % SANITIZER_EXIT,
    "UBSAN_OPTIONS": "exitcode=%d:print_stacktrace=1" % SANITIZER_EXIT,
    "TSAN_OPTIONS": "exitcode=%d" % SANITIZER_EXIT,
}


class RobustCase(ProgramCase):
    tmp_prefix = "ostrel-robust-"
    base_env = SANITIZER_ENV

    def run_cli(self, *args, env=None, timeout=60, cwd=None):
        """Runs the binary; a run that outlives `timeout` is a hang and fails the test."""
        try:
            return subprocess.run([CLI, *args], cwd=cwd or self.work, env=self.env(env),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        except subprocess.TimeoutExpired as e:
            self.fail("ostrel-cli %s did not end within %d s\nstdout tail:\n%s" %
                      (" ".join(args)[:200], timeout, (e.stdout or b"")[-2000:].decode(errors="replace")))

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


class RegistryServer(RegistryServerProcess):
    """The registry server with fault rules that a test may change while it runs;
    it logs the requests it served to `workdir`/requests.log."""

    def __init__(self, root, workdir):
        self.rules_file = os.path.join(workdir, "rules.json")
        self.set_rules({})
        self.log = os.path.join(workdir, "requests.log")
        super().__init__(root, workdir, "--rules", self.rules_file, "--log", self.log)

    def set_rules(self, rules):
        tmp = self.rules_file + ".tmp"
        with open(tmp, "w") as f:
            json.dump(rules, f)
        os.replace(tmp, self.rules_file)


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
