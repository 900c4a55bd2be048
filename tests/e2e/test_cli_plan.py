"""--plan loads everything a run would and prints what it would do, starting nothing."""
import json
import os
import re
import shutil
import sys
import unittest

from cli_support import CLI, CliTestCase, writer_adapter

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "code-scan")


def plan_object(stdout):
    """The one line of standard output that holds the plan object."""
    lines = [json.loads(line) for line in stdout.splitlines() if line.startswith("{")]
    plans = [obj["plan"] for obj in lines if "plan" in obj]
    assert len(plans) == 1, stdout
    return plans[0]


class Plan(CliTestCase):
    def test_demo_workflow(self):
        example = os.path.join(self.work, "code-scan")
        shutil.copytree(EXAMPLE, example)
        r = self.run_cli("--input", os.path.join(example, "workflow.json"), "--plan")
        self.assertExit(r, 0)
        self.assertNotIn("Starting Adapter", r.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.home, "scanner")), "an adapter ran")
        for want in [
            "Stages: scan\n  scan: scanner, reporter\n",
            "  reporter (json, stage scan)\n"
            "    consumes: demo.summary.*, demo.threshold, demo.report.token\n"
            "    produces: demo.report.path, demo.report.count, ostrel.break\n"
            "    waits for: scanner\n",
            "Order:\n  1: scanner\n  2: reporter\n",
            "Inputs with a value: demo.source.dir\n",
            "  demo.threshold (read by reporter): filled by the default adapter threshold-default\n",
            "Note: adapters may add stages and adapters at run time, which no plan can show.\n",
        ]:
            self.assertIn(want, r.stdout)

    def workflow(self):
        produce = writer_adapter("producer", "build", {"p": {"mid": "m"}}, outs=["p.mid"])
        consume = writer_adapter("consumer", "build", ins=["p.mid", "p.dflt", "p.missing", "p.given"])
        late = writer_adapter("late", "other", ins=["p.mid"])
        return {
            "schema": {ns: {"type": "string", "description": ns}
                       for ns in ("p.mid", "p.dflt", "p.missing", "p.given")},
            "adapters": [produce, consume, late, {
                "name": "dflt", "type": "default", "stage": "build",
                "config": {"set": {"key": "p.dflt", "value": "d", "message": "default used"}}}],
            "stages": ["build"],
        }

    def test_default_adapter_and_missing_input(self):
        self.write_json("wf.json", self.workflow())
        text = self.run_cli("--input", "wf.json", "--plan", "p.given=from-the-command-line")
        self.assertExit(text, 0)
        self.assertNotIn("Starting Adapter", text.stdout)
        for want in [
            "Stages: build\n  build: producer, consumer\n",
            "Order:\n  1: producer\n  2: consumer\n",
            "Inputs with a value: p.given\n",
            "  p.dflt (read by consumer): filled by the default adapter dflt\n",
            '  p.missing (read by consumer): no value: the read ends with "resource not initialized"\n',
        ]:
            self.assertIn(want, text.stdout)
        self.assertNotIn("late", text.stdout, "an adapter of a stage that is not enabled")

        r = self.run_cli("--input", "wf.json", "--plan", "--json-log", "p.given=from-the-command-line")
        self.assertExit(r, 0)
        plan = plan_object(r.stdout)
        self.assertEqual(plan["stages"], ["build"])
        self.assertEqual(plan["waves"], [["producer"], ["consumer"]])
        self.assertEqual(plan["cycle"], [])
        self.assertEqual([a["name"] for a in plan["adapters"]], ["producer", "consumer"])
        self.assertEqual(plan["adapters"][1]["after"], ["producer"])
        inputs = {i["namespace"]: i for i in plan["inputs"]}
        self.assertEqual(inputs["p.mid"]["producers"], ["producer"])
        self.assertEqual(inputs["p.dflt"]["defaultAdapter"], "dflt")
        self.assertTrue(inputs["p.given"]["hasValue"])
        self.assertIsNone(inputs["p.given"]["missing"])
        self.assertIn("resource not initialized", inputs["p.missing"]["missing"])
        self.assertIn("no plan can show", plan["note"])

    def test_each_adapter_is_shown_when_it_really_starts(self):
        sleeper = {"name": "sleeper", "type": "json", "stage": "s",
                   "config": {"command": ["sleep", "3"], "in": [], "out": []}}
        short = writer_adapter("short", "s", {"t.x": "x"})
        long = {"name": "long", "type": "json", "stage": "s", "config": {"command": ["sleep", "8"], "in": [],
                                                                        "out": ["t.long"]}}
        early = writer_adapter("early", "s", ins=["t.x"])
        early["config"]["start"] = "when-inputs-final"
        early_preset = writer_adapter("early-preset", "s", ins=["t.given"])
        early_preset["config"]["start"] = "when-inputs-final"
        schema = {ns: {"type": "string", "description": ns} for ns in ("t.x", "t.long", "t.given")}
        cases = [
            ("a reader of a preset value beside an independent sleeper",
             [sleeper, writer_adapter("reader", "s", ins=["t.given"])],
             {"sleeper": "at once",
              "reader": "when the run settles: after sleeper ends (it reads none of its outputs)"},
             [["sleeper"], ["reader"]]),
            ("a reader of one producer beside another",
             [short, long, writer_adapter("dep", "s", ins=["t.x"])],
             {"short": "at once", "long": "at once",
              "dep": "when the run settles: after short, long end (it reads none of the outputs of long)"},
             [["short", "long"], ["dep"]]),
            ("early starters",
             [short, long, early, early_preset],
             {"early": "when short has produced", "early-preset": "at once"},
             [["short", "long", "early", "early-preset"]]),
            ("nothing runs at once",
             [writer_adapter("first", "s", {"t.x": "x"}, ins=["t.given"]), writer_adapter("then", "s", ins=["t.x"])],
             {"first": "at once", "then": "when the run settles: after first ends"},
             [["first"], ["then"]]),
        ]
        for name, adapters, starts, waves in cases:
            with self.subTest(name):
                self.write_json("wf.json", {"schema": schema, "data": {"t": {"given": "g"}},
                                            "adapters": adapters, "stages": ["s"]})
                r = self.run_cli("--input", "wf.json", "--plan")
                self.assertExit(r, 0)
                for adapter, start in starts.items():
                    self.assertRegex(r.stdout, r"\n  %s \(json, stage s\)\n(    .*\n){3}    starts: %s\n"
                                     % (adapter, re.escape(start)))
                plan = plan_object(self.run_cli("--input", "wf.json", "--plan", "--json-log").stdout)
                self.assertEqual(plan["waves"], waves)
                self.assertEqual({a["name"]: a["start"] for a in plan["adapters"] if a["name"] in starts}, starts)

    def test_start_up_refuses_a_cycle_as_a_run_would(self):
        self.write_json("wf.json", {
            "schema": {"c.a": {"type": "string", "description": "a"}, "c.b": {"type": "string", "description": "b"}},
            "adapters": [writer_adapter("ab", "s", ins=["c.a"], outs=["c.b"]),
                         writer_adapter("ba", "s", ins=["c.b"], outs=["c.a"])],
            "stages": ["s"]})
        run = self.run_cli("--input", "wf.json")
        plan = self.run_cli("--input", "wf.json", "--plan")
        self.assertExit(plan, run.returncode)
        self.assertIn("Found adapter dependency cycle", plan.stdout)
        self.assertNotIn("Plan of the run", plan.stdout)

    def test_a_break_preset_in_the_input_does_not_change_the_exit_code(self):
        wf = self.workflow()
        wf["data"] = {"ostrel": {"break": True}}
        self.write_json("wf.json", wf)
        self.assertExit(self.run_cli("--input", "wf.json", "--plan"), 0)


if __name__ == "__main__":
    unittest.main()
