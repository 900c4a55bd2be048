"""Adapters that crash, are killed, exit before reading their data file, remove or
spoil it, close their output early or print 10 MB without a line break: the run
ends with the right statuses and exit code, and no output is lost."""
import json
import os
import unittest

from robust_support import RobustCase, shell_adapter

SCHEMA = {"rb.*": {"type": "string"}}
LONG = 10 * 1024 * 1024

# mode, extra arguments, expected status, expected value of rb.<mode>, a text the output must hold
CASES = [
    ("crash", [], "failed", None, "Adapter failed: signal: Segmentation fault"),
    ("killed", [], "failed", None, "Adapter failed: signal: Killed"),
    ("exit-early", ["3"], "failed", None, "Adapter failed: exit status 3"),
    ("exit-early", ["0"], "done", None, None),
    ("delete-data", [], "failed", None, "failed to load state/workflow file "),
    ("garbage-data", [], "failed", None, None),
    ("close-output", [], "done", "done", None),
    ("long-line", [], "done", "done", "before the long line"),
    ("report-mode", [], "done", "600", None),
]


def adapter_name(mode, args):
    return "-".join(["rb", mode] + args)


class AdapterFaults(RobustCase):
    def run_adapters(self, cases):
        adapters = [shell_adapter(adapter_name(m, a), "s", "misbehave.sh", m, *a, outs=["rb." + m.replace("-", "")])
                    for m, a, *_ in cases]
        self.write_json("in.json", {"schema": SCHEMA, "adapters": adapters, "stages": ["s"]})
        r = self.run_cli("--input", "in.json", "--out", "out.json", timeout=120)
        return r, self.output(r)

    def test_all_faults_in_one_run(self):
        r, text = self.run_adapters(CASES)
        self.assertEndedCleanly(r, codes={2})
        with open(self.path("out.json")) as f:
            out = json.load(f)
        statuses = {a["name"]: a["status"] for a in out["adapters"]}
        values = out.get("data", {}).get("rb", {})
        for mode, args, status, value, message in CASES:
            name = adapter_name(mode, args)
            with self.subTest(name):
                self.assertEqual(statuses.get(name), status)
                self.assertEqual(values.get(mode.replace("-", "")), value)
                if message:
                    self.assertIn(message, text)

    def test_long_line_is_kept_whole_and_relayed_in_pieces(self):
        r, _ = self.run_adapters([c for c in CASES if c[0] == "long-line"])
        self.assertEndedCleanly(r, codes={0})
        home = os.path.join(self.home, adapter_name("long-line", []))
        stdout_captures = [f for f in os.listdir(home) if f.endswith("-stdout")]
        self.assertEqual(len(stdout_captures), 1, os.listdir(home))
        with open(os.path.join(home, stdout_captures[0]), "rb") as f:
            capture = f.read()
        # The capture starts with the command line, then the output as it came.
        self.assertTrue(capture.endswith(b"\nbefore the long line\n" + b"x" * LONG), capture[:300])
        # The log holds the unfinished line in pieces of at most 1 MiB, which make it whole.
        pieces = [line.split(" INFO: ", 1)[1] for line in self.log_text().splitlines() if line.endswith("xxxx")]
        self.assertGreaterEqual(len(pieces), LONG // (1024 * 1024))
        self.assertLessEqual(max(len(p) for p in pieces), 1024 * 1024)
        self.assertEqual("".join(pieces), "x" * LONG)

    def test_clean_adapters_alone_succeed(self):
        r, _ = self.run_adapters([c for c in CASES if c[2] == "done"])
        self.assertEndedCleanly(r, codes={0})


if __name__ == "__main__":
    unittest.main()
