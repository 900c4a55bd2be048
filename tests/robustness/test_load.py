"""Load: 500 adapters in one run, in dependency chains, printing 1,000,000 log
lines in total. Every adapter ends with its expected status, no line is lost or
reordered, each adapter's lines stay together, and memory stays bounded."""
import collections
import json
import os
import re
import resource
import subprocess
import time
import unittest

from robust_support import CLI, SANITIZER_ENV, RobustCase, shell_adapter

CHAINS = 100
LENGTH = 5
LINES = 2000  # per adapter: 500 adapters x 2000 = 1,000,000 lines
# The last adapter of every tenth chain exits 1 after printing and writing its value.
FAILING = {"c%03dk%d" % (c, LENGTH - 1) for c in range(0, CHAINS, 10)}
# The log lines in flight are a few tens of megabytes; the whole output kept in
# memory (1,000,000 entries) would be several times this, sanitizer overhead included.
MAX_RSS_MB = 1024
# Freed memory held back by the address sanitizer would hide what the program keeps.
LEAN_SANITIZER = {"ASAN_OPTIONS": SANITIZER_ENV["ASAN_OPTIONS"] + ":quarantine_size_mb=8"}
RELAY_LINE = re.compile(r"^\S+ \S+ \S+ \[(c\d{3}k\d)\] INFO: (c\d{3}k\d) line (\d+)$")


def adapters():
    out = []
    for c in range(CHAINS):
        for k in range(LENGTH):
            name = "c%03dk%d" % (c, k)
            ins = ["load.c%03dk%d" % (c, k - 1)] if k else []
            code = "1" if name in FAILING else "0"
            out.append(shell_adapter(name, "s", "load_adapter.sh", name, str(LINES), code,
                                     ins=ins, outs=["load." + name]))
    return out


class Load(RobustCase):
    def test_five_hundred_adapters_and_a_million_lines(self):
        records = adapters()
        schema = {"load." + a["name"]: {"type": "string"} for a in records}
        self.write_json("in.json", {"schema": schema, "adapters": records, "stages": ["s"]})
        console = self.path("console.txt")
        started = time.time()
        with open(console, "wb") as out:
            proc = subprocess.run([CLI, "--input", "in.json", "--out", "out.json"], cwd=self.work,
                                  env=self.env(LEAN_SANITIZER), stdout=out, stderr=subprocess.STDOUT, timeout=300)
        took = time.time() - started
        peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
        print("\nload: %.1f s, peak resident memory %.0f MB" % (took, peak_mb))
        with open(console, "rb") as f:
            tail = f.read()[-3000:].decode(errors="replace")
        self.assertEqual(proc.returncode, 2, tail)

        with open(self.path("out.json")) as f:
            out = json.load(f)
        statuses = {a["name"]: a["status"] for a in out["adapters"]}
        expected = {a["name"]: "failed" if a["name"] in FAILING else "done" for a in records}
        self.assertEqual(statuses, expected)
        # A failing program's outputs are adopted all the same.
        self.assertEqual(out["data"]["load"], {n: "done" for n in expected})

        lines = collections.defaultdict(list)
        order = []
        with open(os.path.join(self.home, "ostrel.log"), encoding="utf-8", errors="replace") as f:
            for line in f:
                m = RELAY_LINE.match(line.rstrip("\n"))
                if not m:
                    continue
                self.assertEqual(m.group(1), m.group(2), line)
                name = m.group(1)
                lines[name].append(int(m.group(3)))
                if not order or order[-1] != name:
                    order.append(name)
        for name in expected:
            self.assertEqual(lines[name], list(range(LINES)), "lines of %s lost or reordered" % name)
        # One block per adapter: no adapter's lines are split by another's.
        self.assertEqual(len(order), len(expected), "adapter output interleaved")
        self.assertLess(peak_mb, MAX_RSS_MB)

    def test_chain_through_a_wildcard_declaration(self):
        # The consumer's input is declared by "load.*" rather than by its own name.
        records = [shell_adapter("p", "s", "load_adapter.sh", "p", "3", "0", outs=["load.p"]),
                   shell_adapter("q", "s", "load_adapter.sh", "q", "3", "0", ins=["load.p"], outs=["load.q"])]
        self.write_json("in.json", {"schema": {"load.*": {"type": "string"}}, "adapters": records, "stages": ["s"]})
        r = self.run_cli("--input", "in.json", "--out", "out.json", timeout=30)
        self.assertEndedCleanly(r, codes={0})
        with open(self.path("out.json")) as f:
            self.assertEqual(json.load(f)["data"]["load"], {"p": "done", "q": "done"})


if __name__ == "__main__":
    unittest.main()
