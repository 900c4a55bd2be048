"""Limits on the adapters' programs: time limits, a cap on how many run at once,
an early start for adapters whose inputs are final, and retries."""
import json
import os
import re
import time
import unittest

from cli_support import CliTestCase, writer_adapter

from cli_harness import running, wait_until  # noqa: E402


def shell(name, script, ins=None, outs=None, **config):
    """An adapter running `script` with sh; its data file is $1."""
    body = {"command": ["sh", "-c", script, "sh"], "in": ins or [], "out": outs or []}
    body.update(config)
    return {"name": name, "type": "json", "stage": "s", "config": body}


class Timeouts(CliTestCase):
    def test_a_program_past_its_limit_is_stopped_with_what_it_started(self):
        # (limit on the adapter, --timeout, OSTREL_TIMEOUT, trap, shown limit, escalation)
        cases = [
            ("own limit", {"timeout": "1s"}, [], {}, "", "1s", False),
            ("run-wide option", {}, ["--timeout", "1s"], {}, "", "1s", False),
            ("environment", {}, [], {"OSTREL_TIMEOUT": "1s"}, "", "1s", False),
            ("option over environment", {}, ["--timeout", "1s"], {"OSTREL_TIMEOUT": "10m"}, "", "1s", False),
            ("own limit over the option", {"timeout": "1s"}, ["--timeout", "1h30m"], {}, "", "1s", False),
            ("SIGTERM ignored", {"timeout": "1s"}, [], {}, "trap '' TERM; ", "1s", True),
        ]
        for name, own, args, env, trap, shown, escalated in cases:
            with self.subTest(name):
                pids = self.path("pids-%s" % name.replace(" ", "-"))
                script = "%ssleep 300 & echo $! > %s.tmp; mv %s.tmp %s; wait" % (trap, pids, pids, pids)
                self.write_json("wf.json", {"adapters": [shell("hung", script, **own)], "stages": ["s"]})
                started = time.monotonic()
                r = self.run_cli("--input", "wf.json", *args, env=env)
                took = time.monotonic() - started
                self.assertExit(r, 2)
                self.assertIn("[hung] ERROR: Adapter failed: timed out after %s\n" % shown, r.stdout)
                self.assertRegex(r.stdout, r"\n  hung +s +timed out +- +\d+\.\ds +0\n")
                with open(pids) as f:
                    grandchild = int(f.read())
                self.assertTrue(wait_until(lambda: not running(grandchild), 5), "the program's child outlived it")
                # Five seconds of grace before SIGKILL, only for the one that ignores SIGTERM.
                self.assertEqual(took >= 5.5, escalated, "took %.1fs" % took)
                self.assertLess(took, 30)

    def test_the_limit_counts_from_the_programs_start(self):
        # "late" waits 2 s for "maker" before its program starts, then runs 1 s of its 2.
        self.write_json("wf.json", {
            "schema": {"x.mid": {"type": "string", "description": "made"}},
            "adapters": [shell("maker", "sleep 2; printf '{\"data\":{\"x\":{\"mid\":\"m\"}}}' > \"$1\"",
                               outs=["x.mid"]),
                         shell("late", "sleep 1", ins=["x.mid"], timeout="2s")],
            "stages": ["s"]})
        r = self.run_cli("--input", "wf.json")
        self.assertExit(r, 0)
        self.assertIn("[late] INFO: Adapter finished", r.stdout)

    def test_values_that_are_not_durations_or_counts(self):
        cases = [
            ("unit missing", {"adapters": [shell("a", "true", timeout="90")]}, [], {}, 9,
             'invalid duration "90": use a number with a unit, as in 90s, 15m or 1h30m'),
            ("units out of order", {"adapters": [shell("a", "true", timeout="30m1h")]}, [], {}, 9,
             'invalid duration "30m1h"'),
            ("retries above five", {"adapters": [shell("a", "true", retries=6)]}, [], {}, 9,
             'cannot read adapter config member "retries": expected a whole number from 0 to 5, got 6'),
            ("start of another kind", {"adapters": [shell("a", "true", start="soon")]}, [], {}, 9,
             'cannot read adapter config member "start": expected "when-inputs-final", got "soon"'),
            ("--timeout without a unit", {}, ["--timeout", "15"], {}, 1,
             '--timeout must be followed by a duration: invalid duration "15"'),
            ("--jobs of zero", {}, ["--jobs", "0"], {}, 1,
             '--jobs must be followed by the number of adapter programs that may run at once: "0" is not a whole '
             'number from 1 to 4096'),
            ("OSTREL_JOBS not a number", {}, [], {"OSTREL_JOBS": "two"}, 9,
             'OSTREL_JOBS: "two" is not a whole number from 1 to 4096'),
            ("OSTREL_TIMEOUT not a duration", {}, [], {"OSTREL_TIMEOUT": "soon"}, 9,
             'OSTREL_TIMEOUT: invalid duration "soon"'),
            ("OSTREL_STRICT not a switch", {}, [], {"OSTREL_STRICT": "maybe"}, 9,
             'OSTREL_STRICT: "maybe" is neither 1 nor 0 (true or false)'),
        ]
        for name, workflow, args, env, code, message in cases:
            with self.subTest(name):
                self.write_json("wf.json", dict({"stages": ["s"]}, **workflow))
                r = self.run_cli("--input", "wf.json", *args, env=env)
                self.assertExit(r, code)
                self.assertIn(message, r.stdout)


class JobSlots(CliTestCase):
    # Each program notes how many programs run beside it, itself included.
    COUNT = ('d=%s; : > "$d/run/$0"; ls "$d/run" | wc -l >> "$d/counts"; sleep 1; rm "$d/run/$0"')

    def run_six(self, *args, env=None):
        self.runs = getattr(self, "runs", 0) + 1
        d = self.path("jobs-%d" % self.runs)
        os.makedirs(os.path.join(d, "run"))
        adapters = [{"name": "a%d" % i, "type": "json", "stage": "s",
                     "config": {"command": ["sh", "-c", self.COUNT % d, "a%d" % i], "in": [], "out": []}}
                    for i in range(6)]
        self.write_json("wf.json", {"adapters": adapters, "stages": ["s"]})
        r = self.run_cli("--input", "wf.json", *args, env=env)
        self.assertExit(r, 0)
        with open(os.path.join(d, "counts")) as f:
            counts = [int(line) for line in f]
        self.assertEqual(len(counts), 6, r.stdout)
        return r, max(counts)

    def test_no_more_programs_at_once_than_the_cap(self):
        for name, args, env in (("option", ["--jobs", "2"], {}), ("environment", [], {"OSTREL_JOBS": "2"})):
            with self.subTest(name):
                r, most = self.run_six(*args, env=env)
                self.assertLessEqual(most, 2)
                self.assertRegex(r.stdout, r"INFO: Adapter a\d is waiting for one of the 2 job slots \(--jobs\); "
                                           r"still running: a\d")

    def test_without_a_cap_they_run_together(self):
        _, most = self.run_six()
        self.assertGreater(most, 2)

    def test_waiting_for_inputs_holds_no_slot(self):
        # With one slot, "reader" waits for "maker": were the slot held while waiting, the run would never end.
        self.write_json("wf.json", {
            "schema": {"x.mid": {"type": "string", "description": "made"}},
            "adapters": [writer_adapter("reader", "s", ins=["x.mid"]),
                         writer_adapter("maker", "s", values={"x.mid": "m"})],
            "stages": ["s"]})
        r = self.run_cli("--input", "wf.json", "--jobs", "1", timeout=30)
        self.assertExit(r, 0)
        self.assertIn("[reader] INFO: Adapter finished", r.stdout)


class EarlyStart(CliTestCase):
    def test_an_early_starter_does_not_wait_for_an_unrelated_slow_adapter(self):
        marks = self.path("marks")
        os.makedirs(marks)
        stamp = 'date +%%s.%%N > %s/$0; ' % marks
        self.write_json("wf.json", {
            "schema": {"x.given": {"type": "string", "description": "preset"},
                       "x.slow": {"type": "string", "description": "the sleeper's"}},
            "data": {"x": {"given": "here"}},
            "adapters": [
                {"name": "sleeper", "type": "json", "stage": "s",
                 "config": {"command": ["sh", "-c", "sleep 3; " + stamp, "sleeper"], "in": [], "out": ["x.slow"]}},
                {"name": "early", "type": "json", "stage": "s",
                 "config": {"command": ["sh", "-c", stamp, "early"], "in": ["x.given"], "out": [],
                            "start": "when-inputs-final"}},
                {"name": "settled", "type": "json", "stage": "s",
                 "config": {"command": ["sh", "-c", stamp, "settled"], "in": ["x.given"], "out": []}}],
            "stages": ["s"]})
        r = self.run_cli("--input", "wf.json")
        self.assertExit(r, 0)
        at = {}
        for name in ("sleeper", "early", "settled"):
            with open(os.path.join(marks, name)) as f:
                at[name] = float(f.read())
        self.assertLess(at["early"], at["sleeper"] - 2, r.stdout)
        self.assertGreaterEqual(at["settled"], at["sleeper"], r.stdout)
        # The written configuration keeps the member.
        r = self.run_cli("--input", "wf.json", "--out", "out.json")
        configs = {a["name"]: json.loads(a["config"]) if isinstance(a["config"], str) else a["config"]
                   for a in self.read_json("out.json")["adapters"]}
        self.assertEqual(configs["early"]["start"], "when-inputs-final")
        self.assertNotIn("start", configs["settled"])

    def test_an_adapter_without_out_patterns_holds_early_starters_back(self):
        marks = self.path("marks")
        os.makedirs(marks)
        self.write_json("wf.json", {
            "schema": {"x.given": {"type": "string", "description": "preset"}},
            "data": {"x": {"given": "here"}},
            "adapters": [
                {"name": "anything", "type": "json", "stage": "s",
                 "config": {"command": ["sh", "-c", "sleep 2; date +%%s.%%N > %s/anything" % marks], "in": [],
                            "out": []}},
                {"name": "early", "type": "json", "stage": "s",
                 "config": {"command": ["sh", "-c", "date +%%s.%%N > %s/early" % marks], "in": ["x.given"],
                            "out": [], "start": "when-inputs-final"}}],
            "stages": ["s"]})
        r = self.run_cli("--input", "wf.json")
        self.assertExit(r, 0)
        with open(os.path.join(marks, "anything")) as f, open(os.path.join(marks, "early")) as g:
            self.assertGreaterEqual(float(g.read()), float(f.read()))


class Retries(CliTestCase):
    def test_failed_attempts_are_run_again_with_the_data_file_as_first_written(self):
        count = self.path("count")
        # Each attempt checks that its data file is the one the run wrote, then spoils it;
        # the third attempt succeeds.
        script = ('grep -q "\\"data\\"" "$1" || exit 7; echo spoilt > "$1"; n=$(($(cat %s 2>/dev/null || echo 0)+1)); '
                  'echo $n > %s; [ $n -ge 3 ] && printf "{}" > "$1"' % (count, count))
        self.write_json("wf.json", {"adapters": [shell("flaky", script, retries=3)], "stages": ["s"]})
        r = self.run_cli("--input", "wf.json", "--json-log")
        self.assertExit(r, 0)
        with open(count) as f:
            self.assertEqual(f.read().strip(), "3")
        attempts = [json.loads(line)["msg"] for line in r.stdout.splitlines() if "Attempt " in line]
        self.assertEqual(attempts, ["Attempt 1 of 4 failed: exit status 1; trying again in 1s",
                                    "Attempt 2 of 4 failed: exit status 1; trying again in 2s"])
        summary = [json.loads(line)["summary"] for line in r.stdout.splitlines() if '"summary"' in line][0]
        row = summary["adapters"][0]
        self.assertEqual((row["status"], row["attempts"]), ("done (3 attempts)", 3))

    def test_no_retry_after_a_time_out_and_none_beyond_the_count(self):
        cases = [("timed out", {"timeout": "1s", "retries": 2}, "sleep 30", 1, "timed out"),
                 ("always failing", {"retries": 1}, "exit 3", 2, "failed (2 attempts)")]
        for name, config, script, runs, status in cases:
            with self.subTest(name):
                self.write_json("wf.json", {"adapters": [shell("a", script, **config)], "stages": ["s"]})
                r = self.run_cli("--input", "wf.json")
                self.assertExit(r, 2)
                self.assertEqual(len(re.findall(r"\[a\] WARNING: Attempt \d", r.stdout)), runs - 1, r.stdout)
                self.assertRegex(r.stdout, r"\n  a +s +%s " % re.escape(status))


if __name__ == "__main__":
    unittest.main()
