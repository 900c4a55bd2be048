"""What the Python suites share: a fresh working directory with its own home,
package cache and user home for each test, the local HTTPS registry server as a
process, and the pieces of a published catalogue (zip payloads, adapter scripts)."""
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
# The version the build gave the binary.
VERSION = os.environ.get("OSTREL_VERSION", "")
SUPPORT = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(SUPPORT, "registry_server.py")
# Registry files name their server by this placeholder; the server puts its address in.
BASE = "@BASE_URL@"


def clean_environment():
    """The caller's environment without any variable that steers the program."""
    return {k: v for k, v in os.environ.items()
            if not k.upper().startswith("OSTREL_") and k != "INTERNAL_OVERRIDE_OSTREL_OS"}


class ProgramCase(unittest.TestCase):
    """Each test gets work/ (the current directory, holding the home .ostrel),
    cache/ (OSTREL_CACHE_DIR) and user/ (HOME) under a temporary directory."""
    tmp_prefix = "ostrel-test-"
    # Variables every run of the program gets before the test's own.
    base_env = {}
    json_indent = None

    def setUp(self):
        if not CLI:
            self.skipTest("OSTREL_CLI is not set")
        self.tmp = tempfile.mkdtemp(prefix=self.tmp_prefix)
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.work = os.path.join(self.tmp, "work")
        self.cache = os.path.join(self.tmp, "cache")
        self.user_home = os.path.join(self.tmp, "user")
        for d in (self.work, self.cache, self.user_home):
            os.makedirs(d)
        self.home = os.path.join(self.work, ".ostrel")

    def env(self, extra=None):
        env = clean_environment()
        env.update(self.base_env)
        env["OSTREL_CACHE_DIR"] = self.cache
        env["HOME"] = self.user_home
        env.update(extra or {})
        return env

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def write_json(self, name, obj):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w") as f:
            json.dump(obj, f, indent=self.json_indent)
        return p


class RegistryServerProcess:
    """registry_server.py serving `root` on 127.0.0.1; its port file and
    certificates go to `workdir`. `extra_args` are passed to the server."""

    def __init__(self, root, workdir, *extra_args):
        self.root = root
        port_file = os.path.join(workdir, "port")
        self.certs = os.path.join(workdir, "certs")
        self.proc = subprocess.Popen([sys.executable, SERVER, "--root", root, "--port-file", port_file,
                                      "--cert-dir", self.certs, *extra_args])
        deadline = time.time() + 30
        while not os.path.exists(port_file):
            if time.time() > deadline or self.proc.poll() is not None:
                self.stop()
                raise RuntimeError("registry server did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            self.url = "https://127.0.0.1:%d" % int(f.read())
        self.ca = os.path.join(self.certs, "ca.pem")

    def env(self):
        """What points the program at this server and makes it trust its certificate."""
        return {"OSTREL_REGISTRY_URL": self.url + "/registry.json", "SSL_CERT_FILE": self.ca}

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)


def zip_payload(path, files, mode=0o755):
    """Writes a zip of {name: text} as Unix entries with `mode`; returns its SHA-256."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files.items():
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = (0o100000 | mode) << 16
            z.writestr(info, text)
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def adapter_script(namespace):
    """An installed adapter's program: writes "<namespace>.result" = "ran <first argument>"
    into its data file."""
    return """#!/usr/bin/env python3
import json, sys
data_file = sys.argv[-1]
state = json.load(open(data_file))
state["data"] = {"%s": {"result": "ran %%s" %% sys.argv[1]}}
json.dump(state, open(data_file, "w"))
print("installed adapter ran")
""" % namespace


def running(pid):
    """Alive and not a zombie waiting for a reaper."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def wait_until(condition, limit):
    deadline = time.time() + limit
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()
