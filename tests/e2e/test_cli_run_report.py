"""What a run tells about itself: a note for an adapter that waits, and the summary
at the end."""
import json
import re
import sys
import unittest

from cli_support import CliTestCase, writer_adapter


def sleeper(name, stage, seconds, code=0):
    return {"name": name, "type": "json", "stage": stage,
            "config": {"command": [sys.executable, "-c",
                                   "import sys, time; time.sleep(%s); print('slept'); sys.exit(%d)" % (seconds, code)],
                       "in": [], "out": []}}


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
        self.assertRegex(rows[4], r"^  total \d+\.\ds, exit code 2: an adapter failed$")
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

    def test_no_summary_without_adapters(self):
        self.write_json("wf.json", {"schema": {"a.b": {"type": "int", "description": "b"}}})
        r = self.run_cli("--input", "wf.json")
        self.assertExit(r, 0)
        self.assertNotIn("Run summary", r.stdout)


if __name__ == "__main__":
    unittest.main()
