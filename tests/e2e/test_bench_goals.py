"""bench/run.sh judges the ratios the benchmark scripts report against the goal
table: run here with small scripts beside a copy of it, no benchmark is timed."""
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("OSTREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
RUNNER = os.path.join(SOURCE, "bench", "run.sh")

GOALS = "fast\t1.1\tthe peer of fast\nsmall\t0.5\tthe peer of small\n"


class BenchGoals(unittest.TestCase):
    def setUp(self):
        self.bench = tempfile.mkdtemp(prefix="ostrel-bench-")
        self.addCleanup(shutil.rmtree, self.bench, ignore_errors=True)
        shutil.copy(RUNNER, os.path.join(self.bench, "run.sh"))
        with open(os.path.join(self.bench, "goals.tsv"), "w") as f:
            f.write(GOALS)

    def run_bench(self, scripts):
        for name, body in scripts.items():
            with open(os.path.join(self.bench, name + ".sh"), "w") as f:
                f.write(body)
        return subprocess.run(["bash", os.path.join(self.bench, "run.sh"), self.bench], capture_output=True,
                              text=True, timeout=60)

    def goal_lines(self, out):
        return out[out.index("== goals\n") + len("== goals\n"):].splitlines()

    def test_verdicts(self):
        # (scripts, exit code, the goal lines without their peers, further lines of the table)
        cases = [
            ({"one": "echo 'BENCH-RESULT fast 1.05'\necho 'BENCH-RESULT small 0.5'\n"}, 0,
             ['fast 1.050 goal at most 1.1 pass',
              'small 0.500 goal at most 0.5 pass'], []),
            ({"one": "echo 'BENCH-RESULT fast 1.2'\n", "two": "echo 'BENCH-RESULT small 0.1'\n"}, 1,
             ['fast 1.200 goal at most 1.1 fail',
              'small 0.100 goal at most 0.5 pass'], []),
            ({"one": "echo 'BENCH-RESULT fast 0.2'\n"}, 1,
             ['fast 0.200 goal at most 1.1 pass',
              'small - goal at most 0.5 fail (not reported)'], []),
            # The last report of a case counts.
            ({"one": "echo 'BENCH-RESULT fast 3'\necho 'BENCH-RESULT fast 1'\necho 'BENCH-RESULT small 0.4'\n"}, 0,
             ['fast 1.000 goal at most 1.1 pass',
              'small 0.400 goal at most 0.5 pass'], []),
            ({"one": "echo 'BENCH-RESULT fast 1'\necho 'BENCH-RESULT small 0.4'\necho 'BENCH-RESULT odd 0.1'\n"}, 1,
             ['fast 1.000 goal at most 1.1 pass',
              'small 0.400 goal at most 0.5 pass'],
             ["odd 0.100 fail (no goal in goals.tsv)"]),
            ({"one": "echo 'BENCH-RESULT fast 1'\necho 'BENCH-RESULT small fast'\n"}, 1,
             ['fast 1.000 goal at most 1.1 pass',
              'small - goal at most 0.5 fail (not reported)'],
             ["malformed: BENCH-RESULT small fast"]),
            # A script that fails fails the run, whatever it reported.
            ({"one": "echo 'BENCH-RESULT fast 1'\necho 'BENCH-RESULT small 0.4'\nexit 3\n"}, 1,
             ['fast 1.000 goal at most 1.1 pass',
              'small 0.400 goal at most 0.5 pass'], ["script failed: one"]),
        ]
        for scripts, code, goals, rest in cases:
            with self.subTest(scripts=scripts):
                for name in os.listdir(self.bench):
                    if name not in ("run.sh", "goals.tsv"):
                        os.remove(os.path.join(self.bench, name))
                r = self.run_bench(scripts)
                self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                lines = [" ".join(line.split()) for line in self.goal_lines(r.stdout)]
                peers = [" the peer of fast", " the peer of small"]
                self.assertEqual(lines, [goal + peer for goal, peer in zip(goals, peers)] + rest)

    def test_script_output_is_shown_and_each_script_gets_the_build_folder(self):
        r = self.run_bench({"shows": "echo \"measuring in $1\"\necho 'BENCH-RESULT fast 1'\n"
                                     "echo 'BENCH-RESULT small 0.5'\n"})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("== shows\nmeasuring in %s\nBENCH-RESULT fast 1\n" % os.path.realpath(self.bench), r.stdout)


if __name__ == "__main__":
    unittest.main()
