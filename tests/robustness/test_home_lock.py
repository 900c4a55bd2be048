"""One run per home: a run started while another holds the same home fails at
once (exit 9) without touching it, the log included; commands that only show
something or work on the package cache do not need the home to themselves."""
import os
import subprocess
import unittest

from robust_support import CLI, RobustCase, wait_until


def in_use(home, pid):
    return ("home directory %s is in use by another run (pid %d); give each concurrent run its own --home"
            % (home, pid))


class HomeLock(RobustCase):
    def setUp(self):
        super().setUp()
        # The adapter says it has started, then keeps the run going until released.
        self.started = self.path("started")
        self.release = self.path("release")
        hold = {"name": "hold", "type": "json", "stage": "s",
                "config": {"command": ["sh", "-c",
                                       'touch "$1"; i=0; while [ ! -e "$2" ] && [ $i -lt 600 ]; do sleep 0.05; '
                                       'i=$((i+1)); done', "hold", self.started, self.release],
                           "in": [], "out": []}}
        self.write_json("in.json", {"adapters": [hold], "stages": ["s"]})

    def start(self, *args):
        proc = subprocess.Popen([CLI, *args], cwd=self.work, env=self.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc

    def finish(self, proc):
        open(self.release, "w").close()
        out, _ = proc.communicate(timeout=60)
        return proc.returncode, out.decode(errors="replace")

    def test_a_second_run_on_a_held_home_fails_at_once_and_touches_nothing(self):
        first = self.start("--input", "in.json")
        self.assertTrue(wait_until(lambda: os.path.exists(self.started), 30), "the first run's adapter started")
        log_before = self.log_text()
        home = os.path.realpath(self.home)
        cases = [
            ("the same run again", ["--input", "in.json", "--out", "out.json"], True),
            ("an explicit --home", ["--home", self.home, "--input", "in.json"], True),
            ("assignments only", ["a.b=1"], True),
            ("the version", ["--version"], False),
            ("the help", ["--help"], False),
            # These take no lock, but still open the log file: last.
            ("the plan", ["--input", "in.json", "--plan"], False),
            ("the schemas", ["--schema"], False),
        ]
        for name, words, refused in cases:
            with self.subTest(name):
                r = self.run_cli(*words, timeout=30)
                text = self.output(r)
                if refused:
                    self.assertEqual(r.returncode, 9, text)
                    self.assertEqual(text.count("\n"), 1, text)
                    self.assertIn(in_use(home, first.pid), text)
                    self.assertEqual(self.log_text(), log_before, "the first run's log is untouched")
                else:
                    self.assertNotIn("is in use by another run", text)
                    self.assertEqual(r.returncode, 0, text)
        self.assertFalse(os.path.exists(self.path("out.json")))
        code, out = self.finish(first)
        self.assertEqual(code, 0, out)
        # Once the first run has ended the home is free again.
        r = self.run_cli("--input", "in.json", timeout=60)
        self.assertEqual(r.returncode, 0, self.output(r))

    def test_six_runs_at_once_on_one_home(self):
        procs = [self.start("--input", "in.json", "--out", "out%d.json" % i) for i in range(6)]
        self.assertTrue(wait_until(lambda: os.path.exists(self.started), 30), "one run's adapter started")
        # The others fail at once, while the one holding the home still runs.
        self.assertTrue(wait_until(lambda: sum(p.poll() is not None for p in procs) == 5, 30))
        holder = [p for p in procs if p.poll() is None]
        self.assertEqual(len(holder), 1)
        results = [(p, *self.finish(p)) for p in procs]
        home = os.path.realpath(self.home)
        for proc, code, out in results:
            if proc is holder[0]:
                self.assertEqual(code, 0, out)
            else:
                self.assertEqual(code, 9, out)
                self.assertIn(in_use(home, holder[0].pid), out)
        self.assertEqual(sorted(f for f in os.listdir(self.work) if f.startswith("out")),
                         ["out%d.json" % procs.index(holder[0])])
        log = self.log_text()
        self.assertIn("Run summary", log)
        self.assertNotIn("is in use by another run", log)


if __name__ == "__main__":
    unittest.main()
