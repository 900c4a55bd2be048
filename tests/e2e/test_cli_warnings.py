"""Mistakes the readers pass over (misspelt members, results outside "out",
custom-object fields the type lacks) are named in a warning, with the nearest
known name when one is close; the run goes on as before."""
import os
import subprocess
import sys
import unittest

from cli_support import CLI, WRITE_VALUES, CliTestCase, writer_adapter

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "code-scan")
WARNINGS = ("ignoring unknown member", "ignoring values outside", "ignoring data member")

INT = {"type": "int"}
POSITION_TYPES = {"position": {"line": INT, "col": INT}}
POSITION_SCHEMA = {"ci.pos": {"type": "position"}, "ci.findings": {"type": "[]position"}}


def config_adapter(name, config, kind="json"):
    return {"name": name, "type": kind, "stage": "s", "config": config}


def warning_lines(output):
    return [line for line in output.splitlines() if any(w in line for w in WARNINGS)]


class Warnings(CliTestCase):
    def test_each_silent_mistake_is_named(self):
        writer = [sys.executable, WRITE_VALUES, '{"ci.count": 3}', "0"]
        cases = [
            ("misspelt top-level member",
             {"stgaes": ["s"]},
             ["in.json: ignoring unknown member 'stgaes' (did you mean 'stages'?)"]),
            ("schema entry member",
             {"schema": {"ci.count": {"type": "int", "descripton": "a count"}}},
             ["in.json: ignoring unknown member 'descripton' of schema entry 'ci.count' "
              "(did you mean 'description'?)"]),
            ("custom-type field record member, named before the error it causes",
             {"types": {"position": {"line": {"tpye": "int"}}}},
             ["in.json: ignoring unknown member 'tpye' of field 'line' of custom type 'position' "
              "(did you mean 'type'?)"]),
            ("adapter record member",
             {"adapters": [{"name": "a", "type": "json", "stag": "s", "config": {"command": ["true"]}}]},
             ["in.json: ignoring unknown member 'stag' of adapter record 'a' (did you mean 'stage'?)"]),
            ("executable adapter's config member; its result is dropped for want of 'out'",
             {"schema": {"ci.count": INT}, "stages": ["s"],
              "adapters": [config_adapter("scan", {"command": writer, "outs": ["ci.count"]})]},
             ["[scan] WARNING: ignoring unknown member 'outs' of its config (did you mean 'out'?)",
              "[scan] WARNING: ignoring values outside its 'out' patterns: ci.count"]),
            ("default adapter's config members",
             {"schema": {"ci.count": INT},
              "adapters": [config_adapter("fill", {"set": {"key": "ci.count", "valeu": 1}, "comand": []},
                                          "default")]},
             ["[fill] WARNING: ignoring unknown member 'comand' of its config (did you mean 'command'?)",
              "[fill] WARNING: ignoring unknown member 'valeu' of its config's \"set\" (did you mean 'value'?)"]),
            ("result values outside 'out', listed once for the adapter",
             {"schema": {"ci.a": INT, "ci.b": INT, "ci.c": INT}, "stages": ["s"],
              "adapters": [writer_adapter("w", "s", {"ci.a": 1, "ci.b": 2, "ci.c": 3}, outs=["ci.a"])]},
             ["[w] WARNING: ignoring values outside its 'out' patterns: ci.b, ci.c"]),
            ("custom-object field misspelt in data",
             {"types": POSITION_TYPES, "schema": POSITION_SCHEMA,
              "data": {"ci": {"pos": {"lin": 3}}, "ci.findings": [{"line": 1, "lin": 2}, {"lin": 4}]}},
             ["in.json: ignoring data member 'lin' of resource 'ci.pos': the custom type 'position' has no such "
              "field (did you mean 'line'?)",
              "in.json: ignoring data member 'lin' of resource 'ci.findings': the custom type 'position' has no "
              "such field (did you mean 'line'?)"]),
            ("custom-object field misspelt in an adapter's result",
             {"types": POSITION_TYPES, "schema": POSITION_SCHEMA, "stages": ["s"],
              "adapters": [writer_adapter("w", "s", {"ci": {"pos": {"col": 1, "colum": 2}}}, outs=["ci.pos.*"])]},
             ["w/data.json: ignoring data member 'colum' of resource 'ci.pos': the custom type 'position' has no such field "
              "(did you mean 'col'?)"]),
            ("no known name near",
             {"environment": {}},
             ["in.json: ignoring unknown member 'environment'"]),
        ]
        for name, workflow, expected in cases:
            with self.subTest(name):
                self.write_json("in.json", workflow)
                r = self.run_cli("--input", "in.json")
                lines = warning_lines(r.stdout)
                for text in expected:
                    self.assertTrue(any(text in line for line in lines), "%r not in %r" % (text, lines))
                # Each mistake once, and no line for what was right.
                self.assertEqual(len(lines), len(expected), r.stdout)
                self.assertTrue(all("WARNING: " in line for line in lines), lines)
                if name == "no known name near":
                    self.assertNotIn("did you mean", r.stdout)

    def test_the_readers_still_accept_what_they_accepted(self):
        # Unknown members are only warned about: members in other cases still match.
        self.write_json("in.json", {"SCHEMA": {"ci.count": {"TYPE": "int"}}, "Stages": ["s"], "notes": "x",
                                    "adapters": [writer_adapter("w", "s", {"ci.count": 7})]})
        r = self.run_cli("--input", "in.json", "--out", "out.json")
        self.assertExit(r, 0)
        lines = warning_lines(r.stdout)
        self.assertEqual(len(lines), 1, r.stdout)
        self.assertIn("in.json: ignoring unknown member 'notes'", lines[0])
        self.assertEqual(self.read_json("out.json")["data"]["ci"]["count"], 7)

    def test_the_example_workflow_gives_no_warning(self):
        home = os.path.join(self.tmp, "demo-home")
        r = subprocess.run([CLI, "--home", home, "--input", "workflow.json", "--out", os.path.join(self.tmp, "s.json")],
                           cwd=EXAMPLE, env=self.env(), capture_output=True, text=True, timeout=120)
        self.assertExit(r, 8)
        self.assertEqual(warning_lines(r.stdout), [])
        with open(os.path.join(home, "ostrel.log")) as f:
            self.assertEqual(warning_lines(f.read()), [])


class PatternWarnings(CliTestCase):
    """The "in" and "out" patterns of the adapters a run starts, checked as it loads."""

    FINDINGS = {"ci.shell.findings": {"type": "[]position"}, "ci.shell.count": INT}
    MESSAGES = [
        "Adapter 'lint' writes 'ci.shell.findigs', which matches no declared resource: unless its data file declares "
        "it, what it writes there is dropped (did you mean 'ci.shell.findings'?)",
        "Adapter 'report' reads 'ci.shell.cuont', which matches no declared resource "
        "(did you mean 'ci.shell.count'?)",
        "Adapter 'report' reads 'ci.shell.findings' by its exact name, but it is a list of the custom type "
        "'position', which cannot be read as a single value; read it through the pattern 'ci.shell.*'",
    ]

    def workflow(self):
        self.write_json("wf.json", {
            "types": POSITION_TYPES, "schema": self.FINDINGS,
            "adapters": [writer_adapter("lint", "s", {"ci.shell.findigs": []}),
                         writer_adapter("report", "s", ins=["ci.shell.cuont", "ci.shell.findings", "adapter.home"])],
            "stages": ["s"]})

    def test_typos_and_exact_reads_of_lists_are_named_in_console_log_and_plan(self):
        self.workflow()
        r = self.run_cli("--input", "wf.json")
        self.assertExit(r, 2)
        for message in self.MESSAGES:
            self.assertIn("[Ostrel CLI] WARNING: " + message + "\n", r.stdout)
            self.assertIn(message, self.log_text())
        self.assertLess(r.stdout.index(self.MESSAGES[0]), r.stdout.index("Starting Adapter"))
        plan = self.run_cli("--input", "wf.json", "--plan")
        self.assertExit(plan, 0)
        self.assertIn("Warnings:\n" + "".join("  %s\n" % m for m in self.MESSAGES), plan.stdout)

    def test_strict_turns_the_warnings_of_the_workflow_files_into_errors(self):
        self.workflow()
        cases = [("option", ["--strict"], {}), ("environment", [], {"OSTREL_STRICT": "1"}),
                 ("plan", ["--strict", "--plan"], {})]
        for name, args, env in cases:
            with self.subTest(name):
                r = self.run_cli("--input", "wf.json", *args, env=env)
                self.assertExit(r, 9)
                for message in self.MESSAGES:
                    self.assertIn("[Ostrel CLI] ERROR: " + message + "\n", r.stdout)
                self.assertIn("ERROR: --strict: 3 warnings about the workflow files, each an error\n", r.stdout)
                self.assertNotIn("Starting Adapter", r.stdout)
                self.assertNotIn("Plan of the run", r.stdout)

    def test_strict_covers_the_readers_warnings_and_passes_a_clean_workflow(self):
        self.write_json("in.json", {"schema": {"ci.count": INT}, "notes": "x", "stages": ["s"],
                                    "adapters": [writer_adapter("w", "s", {"ci.count": 7})]})
        r = self.run_cli("--input", "in.json", "--strict")
        self.assertExit(r, 9)
        self.assertIn("ERROR: in.json: ignoring unknown member 'notes'", r.stdout)
        self.assertIn("--strict: 1 warning about the workflow files, each an error", r.stdout)
        self.write_json("in.json", {"schema": {"ci.count": INT}, "stages": ["s"],
                                    "adapters": [writer_adapter("w", "s", {"ci.count": 7})]})
        self.assertExit(self.run_cli("--input", "in.json", "--strict", env={"OSTREL_STRICT": "0"}), 0)


if __name__ == "__main__":
    unittest.main()
