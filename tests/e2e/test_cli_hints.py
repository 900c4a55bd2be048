"""Hints after messages that leave a user stuck: each is one line after the message,
and none appears where the message has another cause."""
import json
import os
import sys
import unittest

from cli_support import CliTestCase, writer_adapter
from cli_harness import BASE, RegistryServerProcess

TYPES = {"finding": {"file": {"type": "string"}, "line": {"type": "int"}},
         "tally": {"total": {"type": "int"}}}
SCHEMA = {"ci.check.findings": {"type": "[]finding", "description": "findings"},
          "ci.check.tally": {"type": "tally", "description": "counts"}}


def reader_of(ns):
    return {"types": TYPES, "schema": SCHEMA, "adapters": [writer_adapter("reader", "s", ins=[ns])],
            "stages": ["s"]}


def publish_workflow(root, name, stages):
    """A registry offering workflow `name` 1.0.0 with one adapter per stage."""
    def write(rel, obj):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            json.dump(obj, f)
    write("registry.json", {"name": "main", "url": BASE + "/registry.json",
                            "workflows": {name: BASE + "/workflows/%s/registry.json" % name}})
    write("workflows/%s/registry.json" % name, {
        "name": name, "labels": {"latest": "1.0.0"},
        "versions": {"1.0.0": {"url": BASE + "/workflows/%s/1.0.0/workflow.json" % name}}})
    write("workflows/%s/1.0.0/workflow.json" % name, {
        "name": name, "version": "1.0.0",
        "adapters": [writer_adapter("%s-step" % stage, stage) for stage in stages]})


class Hints(CliTestCase):
    def test_each_hint(self):
        root = os.path.join(self.tmp, "registry")
        publish_workflow(root, "c-ci", ["build", "test", "report"])
        server = RegistryServerProcess(root, self.tmp)
        self.addCleanup(server.stop)
        self.assertExit(self.run_cli("--install", "c-ci", env=server.env()), 0)

        cases = [
            # name, workflow file or None, arguments, exit code, message, hint or None
            ("option with its value after =", None, ["--input=wf.json"], 9,
             "ERROR: unknown option: --input=wf.json",
             'INFO: Hint: an option takes its value as the next word: write "--input wf.json"'),
            ("processor with its value after =", None, ["--list=c-ci"], 9,
             "ERROR: unknown option: --list=c-ci",
             'INFO: Hint: an option takes its value as the next word: write "--list c-ci"'),
            ("flag given a value", None, ["--debug=1"], 9, "ERROR: unknown option: --debug=1", None),
            ("unknown option", None, ["--inptu=wf.json"], 9, "ERROR: unknown option: --inptu=wf.json", None),
            ("list of a custom type read by its name", reader_of("ci.check.findings"), ["--input", "wf.json"], 2,
             "ERROR: Adapter failed: error occurred when loading required resources: "
             "The namespace 'ci.check.findings' can't be evaluated as single value",
             "[reader] INFO: Hint: 'ci.check.findings' is a list of a custom type; consume it through the "
             "pattern 'ci.check.*' instead"),
            ("object of a custom type read by its name", reader_of("ci.check.tally"), ["--input", "wf.json"], 2,
             "Adapter failed: error occurred when loading required resources: "
             "The namespace 'ci.check.tally' can't be evaluated as single value",
             "[reader] INFO: Hint: 'ci.check.tally' is an object of a custom type; consume it through the "
             "pattern 'ci.check.tally.*' instead"),
            ("stage named after a loaded workflow", None, ["--stage", "c-ci"], 9,
             "WARNING: no adapters queued for stage c-ci",
             'INFO: Hint: the workflow "c-ci" is loaded, but --stage enables only the stage named after it; the '
             'loaded adapters have the stages "build", "test", "report": add "--stage build --stage test --stage '
             'report" to run them'),
            ("its adapters' stages enabled as well", None,
             ["--stage", "c-ci", "--stage", "build", "--stage", "test", "--stage", "report"], 0,
             "WARNING: no adapters queued for stage c-ci", None),
            ("stage that is no workflow", None, ["--stage", "nothing"], 9,
             "WARNING: no adapters queued for stage nothing", None),
        ]
        for name, workflow, args, code, message, hint in cases:
            with self.subTest(name):
                if workflow:
                    self.write_json("wf.json", workflow)
                r = self.run_cli(*args, env=server.env())
                self.assertExit(r, code)
                lines = r.stdout.splitlines()
                at = [i for i, line in enumerate(lines) if message in line]
                self.assertEqual(len(at), 1, r.stdout)
                if hint is None:
                    self.assertNotIn("Hint:", r.stdout)
                else:
                    self.assertIn(hint, lines[at[0] + 1])


if __name__ == "__main__":
    unittest.main()
