"""Every row of the exit-code table reached by a real run, with the precedence
between them."""
import os
import unittest

from cli_support import CliTestCase, dir_maker_adapter, writer_adapter

ERRORS = "ostrel.config.mytool.errors"


class ExitCodes(CliTestCase):
    def run_workflow(self, adapters, *extra):
        self.write_json("in.json", {"adapters": adapters, "stages": ["s"]})
        return self.run_cli("--input", "in.json", *extra)

    def test_outcome_of_a_run(self):
        failing = writer_adapter("failing", "s", code=1)
        breaking = writer_adapter("breaking", "s", {"ostrel.break": True})
        not_breaking = writer_adapter("calm", "s", {"ostrel.break": False})
        config = writer_adapter("config", "s", {ERRORS: ["mytool: bad setting"]}, outs=["ostrel.config.*.errors"])
        cases = [
            ("clean run", [writer_adapter("ok", "s")], 0),
            ("ostrel.break false", [not_breaking], 0),
            ("adapter failure", [failing], 2),
            ("configuration errors", [config], 4),
            ("configuration errors beat an adapter failure", [config, failing], 4),
            ("ostrel.break", [breaking], 8),
            ("an adapter failure beats ostrel.break", [breaking, failing], 2),
        ]
        for name, adapters, code in cases:
            with self.subTest(name):
                r = self.run_workflow(adapters)
                self.assertExit(r, code)
                if code == 4:
                    self.assertIn('Configuration errors detected, please check "ostrel.config.*.errors" for more '
                                  'information', r.stdout)
                if code == 8:
                    self.assertIn("Breaking the build as 'ostrel.break' has been set to true", r.stdout)

    def test_failed_out_write_beats_an_adapter_failure(self):
        out = self.path("out.json")
        r = self.run_workflow([writer_adapter("failing", "s", code=1), dir_maker_adapter("blocker", "s", out),
                               writer_adapter("config", "s", {ERRORS: ["bad"]}, outs=["ostrel.config.*.errors"])],
                              "--out", "out.json")
        self.assertExit(r, 3)
        self.assertIn("Unable to write output file: ", r.stdout)

    def test_failed_diagnostics_write(self):
        r = self.run_workflow([dir_maker_adapter("blocker", "s", os.path.join(self.home, "diagnostics.json"))],
                              "--diagnostics")
        self.assertExit(r, 3)
        self.assertIn("Unable to write diagnostics state file: ", r.stdout)

    def test_break_given_on_the_command_line_without_stages(self):
        r = self.run_cli("ostrel.break=true")
        self.assertExit(r, 8)

    def test_option_errors_exit_one(self):
        os.makedirs(self.path("adir"))
        cases = [
            (["--out", "adir"], "--out parameter cannot a directory"),
            (["--home", ""], "--home must be followed by a valid directory path"),
            (["--stage", "@1"], 'workflow name should not be empty: "@1"'),
            (["--stage", "w@1.0-rc"], 'invalid version or label: "1.0-rc"'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertExit(r, 1)
                self.assertIn(message, r.stdout)

    def test_input_errors_exit_nine(self):
        with open(self.path("broken.json"), "w") as f:
            f.write("{not json")
        cases = [
            (["--input", "missing.json"], "failed to load state/workflow file "),
            (["--input", "broken.json"], "failed to load state file "),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertExit(r, 9)
                self.assertIn(message, r.stdout)


if __name__ == "__main__":
    unittest.main()
