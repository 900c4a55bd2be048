"""The command line itself: help, version, the scan and the order of options."""
import os
import unittest

from cli_support import CLI_FIXTURES, VERSION, CliTestCase, writer_adapter

with open(os.path.join(CLI_FIXTURES, "help.txt")) as f:
    HELP = f.read()


class HelpAndVersion(CliTestCase):
    def test_help_words_print_the_help_and_succeed(self):
        for word in ("-h", "--help", "help"):
            r = self.run_cli(word)
            self.assertExit(r, 0)
            self.assertEqual(r.stdout, HELP)

    def test_no_arguments_print_the_help_and_fail(self):
        r = self.run_cli()
        self.assertExit(r, 9)
        self.assertEqual(r.stdout, HELP)

    def test_version_is_one_line(self):
        for word in ("-v", "--version", "version"):
            r = self.run_cli(word)
            self.assertExit(r, 0)
            self.assertEqual(r.stdout, VERSION + "\n")
            self.assertEqual(r.stderr, "")

    def test_processor_ends_the_run_before_queued_options(self):
        r = self.run_cli("--stage", "a", "--help")
        self.assertExit(r, 0)
        self.assertEqual(r.stdout, HELP)
        self.assertFalse(os.path.exists(self.home), "the home directory must not be created")


class ScanErrors(CliTestCase):
    def test_bad_words_exit_nine_with_their_message(self):
        cases = [
            (["--stage"], "The --stage option takes 1 arguments. Please run the --help option for usage information"),
            (["-x=1"], "unknown option: -x=1"),
            (["x"], "unknown option: x"),
            ([""], "unknown option: "),
            (["--out=f.json"], "unknown option: --out=f.json"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertExit(r, 9)
                self.assertIn(message, r.stdout)
                self.assertFalse(os.path.exists(os.path.join(self.home, "ostrel.log")))

    def test_out_takes_the_next_word_whatever_it_looks_like(self):
        r = self.run_cli("--out", "--help")
        self.assertExit(r, 0)
        self.assertNotIn("Usage:", r.stdout)
        self.assertTrue(os.path.isfile(self.path("--help")), "the state goes to a file named --help")


class OptionOrder(CliTestCase):
    def test_schema_runs_after_the_stage_is_loaded(self):
        self.write_json("in.json", {
            "schema": {"w.answer": {"type": "int", "description": "The answer"}},
            "adapters": [writer_adapter("w-adapter", "w", {"w.answer": 42})],
            "stages": ["w"],
        })
        r = self.run_cli("--schema", "--input", "in.json")
        self.assertExit(r, 0)
        self.assertIn("\n  (int) The answer\n", r.stdout)
        self.assertNotIn("Starting Adapter", r.stdout)

    def test_schema_with_an_unknown_stage_still_lists(self):
        r = self.run_cli("--schema", "--stage", "w")
        self.assertExit(r, 0)
        self.assertIn("ostrel.break", r.stdout)

    def test_stage_names_that_match_nothing(self):
        r = self.run_cli("--stage", "a", "--stage", "B@1.0")
        self.assertExit(r, 9)
        self.assertIn('"a", "b" does not match any known workflows. Please run "ostrel-cli --list" to see the '
                      'available workflows.', r.stdout)

    def test_assignments_only_run_nothing(self):
        r = self.run_cli("ostrel.break=false", "--out", "out.json")
        self.assertExit(r, 0)
        self.assertFalse(self.read_json("out.json")["data"]["ostrel"]["break"])


if __name__ == "__main__":
    unittest.main()
