"""Shared helpers for the end-to-end tests: run the built binary in a fresh
working directory with its own home, package cache and user home."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cli_harness import CLI, VERSION, ProgramCase  # noqa: E402

FIXTURES = os.environ.get("OSTREL_FIXTURES_DIR", os.path.join(os.path.dirname(__file__), "..", "fixtures"))
CLI_FIXTURES = os.path.join(FIXTURES, "cli")
WRITE_VALUES = os.path.join(CLI_FIXTURES, "adapters", "write_values.py")
MAKE_DIR = os.path.join(CLI_FIXTURES, "adapters", "make_dir.py")


class CliTestCase(ProgramCase):
    tmp_prefix = "ostrel-e2e-"
    json_indent = 2

    def run_cli(self, *args, env=None, timeout=60):
        return subprocess.run([CLI, *args], cwd=self.work, env=self.env(env), capture_output=True,
                              text=True, timeout=timeout)

    def read_json(self, *parts):
        with open(self.path(*parts)) as f:
            return json.load(f)

    def log_text(self, home=None):
        with open(os.path.join(home or self.home, "ostrel.log")) as f:
            return f.read()

    def assertExit(self, result, code):
        self.assertEqual(result.returncode, code,
                         "exit %d, wanted %d\nstdout:\n%s\nstderr:\n%s" %
                         (result.returncode, code, result.stdout, result.stderr))


def writer_adapter(name, stage, values=None, code=0, ins=None, outs=None, copy_to=None):
    """An adapter record that runs write_values.py: it writes `values` into its data
    file and exits with `code`."""
    command = [sys.executable, WRITE_VALUES, json.dumps(values or {}), str(code)]
    if copy_to:
        command.append(copy_to)
    return {
        "name": name, "type": "json", "stage": stage,
        "config": {"command": command, "in": ins or [], "out": outs or list((values or {}).keys())},
    }


def dir_maker_adapter(name, stage, path):
    """An adapter record that creates a directory at `path` and succeeds."""
    return {"name": name, "type": "json", "stage": stage,
            "config": {"command": [sys.executable, MAKE_DIR, path], "in": [], "out": []}}
