"""What a run tells about itself: a note for an adapter that waits, and the summary
at the end."""
import json
import re
import sys
import unittest

from cli_support import CliTestCase, writer_adapter


def sleeper(name, stage, seconds, code=0, outs=None):
    return {"name": name, "type": "json", "stage": stage,
            "config": {"command": [sys.executable, "-c",
                                   "import sys, time; time.sleep(%s); print('slept'); sys.exit(%d)" % (seconds, code)],
                       "in": [], "out": outs or []}}


class WaitingNote(CliTestCase):
    def test_adapter_held_back_by_a_slower_independent_one(self):
        self.write_json("wf.json", {
            "schema": {"x.in": {"type": "string", "description": "given"}},
            "data": {"x": {"in": "here"}},
            "adapters": [sleeper("slow", "s", 2.5), writer_adapter("fast", "s", ins=["x.in"])],
            "stages": ["s"],
        })
        r = self.run_cli("--input", "wf.json")
        self.assertExit(r, 0)
        note = "[fast] INFO: Adapter fast is waiting for the run to settle (reads complete once no adapter is " \
               "queued or running); still running: slow\n"
        self.assertEqual(r.stdout.count(note), 1, r.stdout)
        resumed = re.search(r"\[fast\] INFO: Adapter fast has its inputs after (\d+\.\d)s of waiting and starts "
                            r"working\n", r.stdout)
        self.assertIsNotNone(resumed, r.stdout)
        self.assertGreaterEqual(float(resumed.group(1)), 1.0)
        self.assertLess(r.stdout.index(note), r.stdout.index("[slow] INFO: Adapter finished"))
        self.assertLess(r.stdout.index("[slow] INFO: Adapter finished"), resumed.start())
        self.assertIn(note, self.log_text())

    def test_adapter_waiting_for_a_producer(self):
        self.write_json("wf.json", {
            "schema": {"x.mid": {"type": "string", "description": "made"}},
            "adapters": [
                {"name": "maker", "type": "json", "stage": "s",
                 "config": {"command": [sys.executable, "-c", "import time; time.sleep(2.5)"], "in": [],
                            "out": ["x.mid"]}},
                writer_adapter("user", "s", ins=["x.mid"])],
            "stages": ["s"],
        })
        r = self.run_cli("--input", "wf.json")
        self.assertExit(r, 0)
        self.assertIn("[user] INFO: Adapter user is waiting for x.mid (no value yet, produced by maker); "
                      "still running: maker\n", r.stdout)

    def test_no_note_when_the_run_is_settled_at_once(self):
        self.write_json("wf.json", {"adapters": [writer_adapter("reader", "s", ins=["q.v"])],
                                    "schema": {"q.v": {"type": "int", "description": "v"}},
                                    "data": {"q": {"v": 1}},
                                    "stages": ["s"]})
        r = self.run_cli("--input", "wf.json")
        self.assertExit(r, 0)
        self.assertIn("[reader] INFO: Adapter finished", r.stdout)
        self.assertNotIn("is waiting for", r.stdout)


class RunSummary(CliTestCase):
    def workflow(self):
        self.write_json("wf.json", {
            "adapters": [writer_adapter("good", "s"), sleeper("bad", "s", 0, code=3)],
            "stages": ["s"],
        })

    def test_summary_after_a_run_with_a_failed_adapter(self):
        self.workflow()
        r = self.run_cli("--input", "wf.json")
        self.assertExit(r, 2)
        block = r.stdout[r.stdout.index("INFO: Run summary:\n"):]
        rows = block.splitlines()
        self.assertEqual(rows[1].split(), ["adapter", "stage", "status", "exit", "time", "lines"])
        cells = {row.split()[0]: row for row in rows[2:4]}
        self.assertRegex(cells["good"], r"^  good +s +done +exit status 0 +\d+\.\ds +1$")
        self.assertRegex(cells["bad"], r"^  bad +s +failed +exit status 3 +\d+\.\ds +1$")
        self.assertEqual(rows[4], "  first failure: bad (exit status 3); it wrote nothing to its standard error")
        self.assertRegex(rows[5], r"^  total \d+\.\ds, exit code 2: an adapter failed$")
        self.assertIn("Run summary:", self.log_text())

    def test_summary_as_one_json_entry(self):
        self.workflow()
        r = self.run_cli("--input", "wf.json", "--json-log")
        self.assertExit(r, 2)
        entries = [json.loads(line) for line in r.stdout.splitlines() if '"summary"' in line]
        self.assertEqual(len(entries), 1, r.stdout)
        summary = entries[0]["summary"]
        self.assertEqual(summary["exitCode"], 2)
        self.assertEqual(summary["meaning"], "an adapter failed")
        adapters = {a["name"]: a for a in summary["adapters"]}
        self.assertEqual(set(adapters), {"good", "bad"})
        self.assertEqual((adapters["bad"]["status"], adapters["bad"]["exit"], adapters["bad"]["lines"]),
                         ("failed", "exit status 3", 1))
        self.assertEqual(adapters["good"]["stage"], "s")
        self.assertGreaterEqual(adapters["good"]["seconds"], 0)

    def test_a_failed_run_ends_with_the_first_failure_and_its_last_error_lines(self):
        # "late" is listed first and fails last; "early" writes 15 lines to its
        # standard error, one with a secret, and fails first.
        script = "for i in $(seq 1 15); do echo \"trace $i\" >&2; done; echo \"token s3cret-value\" >&2; exit 1"
        self.write_json("wf.json", {
            "schema": {"t.token": {"type": "string", "description": "t", "isSensitive": True}},
            "adapters": [sleeper("late", "s", 1.5, code=4),
                         {"name": "early", "type": "json", "stage": "s",
                          "config": {"command": ["sh", "-c", script, "sh"], "in": [], "out": []}}],
            "stages": ["s"]})
        r = self.run_cli("--input", "wf.json", "t.token=s3cret-value")
        self.assertExit(r, 2)
        self.assertNotIn("s3cret-value", r.stdout)
        tail = r.stdout.splitlines()[-12:]
        self.assertEqual(tail[0], "  first failure: early (exit status 1); the last lines of its standard error:")
        self.assertEqual(tail[1:11], ["    | trace %d" % i for i in range(7, 16)] + ["    | token <HIDDEN>"])
        self.assertRegex(tail[11], r"^  total \d+\.\ds, exit code 2: an adapter failed$")

    def test_adapter_failed_comes_after_the_adapters_own_lines(self):
        # "crash" starts while "slow" holds the log and fails before it ends: its
        # traceback is held back until slow is done, and so is its verdict.
        self.write_json("wf.json", {
            "schema": {"x.mid": {"type": "string", "description": "made"},
                       "x.slow": {"type": "string", "description": "never written"}},
            "adapters": [sleeper("slow", "s", 2, outs=["x.slow"]),
                         writer_adapter("maker", "s", values={"x.mid": "m"}),
                         {"name": "crash", "type": "json", "stage": "s",
                          "config": {"command": ["sh", "-c", "echo 'Traceback: it broke' >&2; exit 1", "sh"],
                                     "in": ["x.mid"], "out": [], "start": "when-inputs-final"}}],
            "stages": ["s"]})
        r = self.run_cli("--input", "wf.json")
        self.assertExit(r, 2)
        trace = r.stdout.index("[crash] ERROR: Traceback: it broke")
        verdict = r.stdout.index("[crash] ERROR: Adapter failed: exit status 1")
        self.assertLess(trace, verdict, r.stdout)
        self.assertLess(r.stdout.index("[slow] INFO: slept"), trace)
        self.assertNotIn("[crash] INFO: Adapter crash has its inputs", r.stdout, "it did not start early")

    def test_json_summary_has_offsets_and_the_costs_of_the_process_tree(self):
        # The program's child burns processor time and holds 64 MiB, and the shell waits for it.
        burn = ("import time\nb = bytearray(64 << 20)\nfor i in range(0, len(b), 4096): b[i] = 1\n"
                "t = time.process_time()\nwhile time.process_time() - t < 0.4: pass\n")
        self.write_json("wf.json", {
            "schema": {"x.mid": {"type": "string", "description": "made"}},
            "adapters": [{"name": "burner", "type": "json", "stage": "s",
                          "config": {"command": ["sh", "-c", '"$0" -c "$1"', sys.executable, burn],
                                     "in": [], "out": []}},
                         writer_adapter("second", "s", values={"x.mid": "m"}),
                         writer_adapter("third", "s", ins=["x.mid"])],
            "stages": ["s"]})
        r = self.run_cli("--input", "wf.json", "--json-log")
        self.assertExit(r, 0)
        entry = [json.loads(line) for line in r.stdout.splitlines() if '"summary"' in line][0]
        adapters = {a["name"]: a for a in entry["summary"]["adapters"]}
        burner, third = adapters["burner"], adapters["third"]
        self.assertGreaterEqual(burner["cpuSeconds"], 0.35)
        self.assertGreaterEqual(burner["peakMemoryKiB"], 60 << 10)
        self.assertLess(adapters["second"]["cpuSeconds"], burner["cpuSeconds"])
        # third waited for the run to settle, that is for burner to end.
        self.assertGreaterEqual(third["startOffset"] + third["seconds"],
                                burner["startOffset"] + burner["seconds"])
        self.assertNotIn("firstFailure", entry["summary"])

    def test_no_summary_without_adapters(self):
        self.write_json("wf.json", {"schema": {"a.b": {"type": "int", "description": "b"}}})
        r = self.run_cli("--input", "wf.json")
        self.assertExit(r, 0)
        self.assertNotIn("Run summary", r.stdout)


if __name__ == "__main__":
    unittest.main()
