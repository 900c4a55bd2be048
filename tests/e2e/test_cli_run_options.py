"""The run options: output state, sensitivity, diagnostics, home, input, schema
listing and the log switches."""
import json
import os
import re
import unittest

from cli_support import CliTestCase, writer_adapter

SECRET_SCHEMA = {
    "app.token": {"type": "string", "description": "Access token", "isSensitive": True},
    "app.name": {"type": "string", "description": "Name"},
}


class OutputState(CliTestCase):
    def setUp(self):
        super().setUp()
        self.write_json("in.json", {"schema": SECRET_SCHEMA, "data": {"app": {"token": "s3cret", "name": "demo"}}})

    def test_sensitive_values_are_masked_unless_asked(self):
        warning = "Ignoring --include-sensitive-information as it needs to be passed along with --out argument"
        cases = [
            (["--out", "out.json"], "<HIDDEN>", False),
            (["--out", "out.json", "--include-sensitive-information"], "s3cret", False),
            # Both have the same priority: given first, the flag still warns, and still takes effect.
            (["--include-sensitive-information", "--out", "out.json"], "s3cret", True),
        ]
        for args, token, warns in cases:
            with self.subTest(args=args):
                r = self.run_cli("--input", "in.json", *args)
                self.assertExit(r, 0)
                data = self.read_json("out.json")["data"]["app"]
                self.assertEqual(data, {"token": token, "name": "demo"})
                self.assertEqual(warning in r.stdout, warns)
                self.assertNotIn("s3cret", r.stdout)
                self.assertNotIn("s3cret", self.log_text())

    def test_include_sensitive_information_alone_writes_nothing(self):
        r = self.run_cli("--input", "in.json", "--include-sensitive-information")
        self.assertExit(r, 0)
        self.assertIn("Ignoring --include-sensitive-information", r.stdout)
        self.assertEqual(sorted(os.listdir(self.work)), [".ostrel", "in.json"])

    def test_missing_parent_folders_are_made_at_option_time(self):
        r = self.run_cli("--input", "in.json", "--out", "a/b/c.json", "no.such.key=1")
        self.assertExit(r, 9)
        self.assertTrue(os.path.isdir(self.path("a", "b")))
        self.assertFalse(os.path.exists(self.path("a", "b", "c.json")))
        self.assertEqual(os.stat(self.path("a")).st_mode & 0o777, 0o750 & ~current_umask())

    def test_written_state_reads_back_as_input(self):
        # It declares the built-in resources too, exactly as built in.
        self.assertExit(self.run_cli("--input", "in.json", "--out", "out.json"), 0)
        self.assertIn("ostrel.break", self.read_json("out.json")["schema"])
        r = self.run_cli("--input", "out.json", "--out", "again.json")
        self.assertExit(r, 0)
        self.assertNotIn("already being used internally", r.stdout)
        # The mask text is no value: the token stays unset.
        self.assertIn("not applying the value of resource 'app.token'", r.stdout)
        self.assertEqual(self.read_json("again.json")["data"]["app"], {"name": "demo"})


class Diagnostics(CliTestCase):
    def test_diagnostics_file_is_masked_and_debug_is_on(self):
        self.write_json("in.json", {"schema": SECRET_SCHEMA, "data": {"app": {"token": "s3cret"}},
                                    "adapters": [writer_adapter("w", "s", {"app.name": "x"})], "stages": ["s"]})
        r = self.run_cli("--input", "in.json", "--diagnostics")
        self.assertExit(r, 0)
        diag = self.read_json(".ostrel", "diagnostics.json")
        self.assertEqual(diag["data"]["app"], {"token": "<HIDDEN>", "name": "x"})
        self.assertEqual(diag["data"]["ostrel"]["diagnostics"], True)
        self.assertIn(" DEBUG: ", self.log_text())

    def test_without_debug_no_debug_lines(self):
        r = self.run_cli("ostrel.break=false")
        self.assertExit(r, 0)
        self.assertNotIn(" DEBUG: ", r.stdout)
        self.assertNotIn(" DEBUG: ", self.log_text())


class HomeAndLog(CliTestCase):
    def test_home_receives_the_log_and_adapter_output(self):
        self.write_json("in.json", {"adapters": [writer_adapter("w", "s")], "stages": ["s"]})
        r = self.run_cli("--home", "elsewhere", "--input", "in.json", "--log", "ignored.log")
        self.assertExit(r, 0)
        home = self.path("elsewhere")
        self.assertIn("The '--log <filename>' option is no longer supported.", r.stdout)
        self.assertTrue(os.path.isfile(os.path.join(home, "ostrel.log")))
        self.assertEqual(os.stat(home).st_mode & 0o777, 0o755 & ~current_umask())
        self.assertFalse(os.path.exists(self.path("ignored.log")))
        self.assertFalse(os.path.exists(self.home))
        captures = os.listdir(os.path.join(home, "w"))
        self.assertTrue(any(name.endswith("-stdout") for name in captures), captures)
        self.assertIn("Using cache directory: " + self.cache, self.log_text(home))

    def test_json_lines_on_the_console_or_in_the_file(self):
        def using_cache(text):
            entries = [json.loads(line) for line in text.splitlines() if line.startswith("{")]
            return any(e.get("msg", "").startswith("Using cache directory") and e["logger"] == "Ostrel CLI"
                       for e in entries)

        r = self.run_cli("ostrel.break=false", "--json-log")
        self.assertExit(r, 0)
        self.assertTrue(using_cache(r.stdout), r.stdout)
        self.assertFalse(using_cache(self.log_text()))

        r = self.run_cli("ostrel.break=false", "--json-log-file")
        self.assertExit(r, 0)
        self.assertFalse(using_cache(r.stdout))
        self.assertTrue(using_cache(self.log_text()), self.log_text())


class Input(CliTestCase):
    def test_own_stages_run_without_any_registry(self):
        self.write_json("in.json", {"schema": {"a.b": {"type": "int", "description": "n"}},
                                    "adapters": [writer_adapter("w", "s", {"a.b": 3})], "stages": ["s"]})
        r = self.run_cli("--input", "in.json", "--out", "out.json")
        self.assertExit(r, 0)
        self.assertEqual(self.read_json("out.json")["data"]["a"], {"b": 3})

    def test_workflow_in_the_cache_without_a_sub_registry_fails_the_lookup(self):
        os.makedirs(os.path.join(self.cache, "workflows", "w"))
        r = self.run_cli("--stage", "w")
        self.assertExit(r, 9)
        self.assertIn("Lookup workflow error: ", r.stdout)


class SchemaListing(CliTestCase):
    def test_names_are_padded_to_the_longest(self):
        self.write_json("in.json", {"schema": {"a.very.long.resource.name.here": {"type": "[]int",
                                                                                 "description": "Numbers"}}})
        r = self.run_cli("--input", "in.json", "--schema")
        self.assertExit(r, 0)
        lines = [l for l in r.stdout.splitlines() if not re.match(r"^\d{4}-", l)]
        names, details = lines[0::2], lines[1::2]
        width = max(len(n.rstrip()) for n in names)
        self.assertEqual(width, len("a.very.long.resource.name.here"))
        for n in names:
            self.assertEqual(len(n), width, repr(n))
        stripped = [n.rstrip() for n in names]
        self.assertEqual(stripped, sorted(stripped))
        for builtin in ("ostrel.home", "adapter.home", "cache.dir", "ostrel.os.type", "ostrel.break",
                        "ostrel.config.*.errors"):
            self.assertIn(builtin, stripped)
        self.assertIn("  ([]int) Numbers", details)
        self.assertIn("  (string) The directory Ostrel stores logs and adapter output.", details)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


if __name__ == "__main__":
    unittest.main()
