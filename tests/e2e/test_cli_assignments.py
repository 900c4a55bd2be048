"""Resource values from KEY=VALUE words and OSTREL_ variables, with their checks
and precedence."""
import unittest

from cli_support import CliTestCase

SCHEMA = {
    "example.resource": {"type": "string", "description": "A text"},
    "example.count": {"type": "int", "description": "A number"},
    "example.tags": {"type": "[]string", "description": "Some texts"},
    "example.flag": {"type": "bool", "description": "A switch"},
    "example.numbers": {"type": "[]int", "description": "Some numbers"},
    "example.pins": {"type": "[]int", "description": "Secret numbers", "isSensitive": True},
}


class Assignments(CliTestCase):
    def setUp(self):
        super().setUp()
        self.write_json("schema.json", {"schema": SCHEMA, "data": {"example": {"count": 1}}})

    def run_with(self, *args, env=None):
        r = self.run_cli("--input", "schema.json", "--out", "out.json", *args, env=env)
        return r

    def example(self):
        return self.read_json("out.json")["data"]["example"]

    def test_values_convert_to_the_declared_type_and_spelling(self):
        r = self.run_with("example.resource=x=y", "example.count=7", "example.tags=a,b", "EXAMPLE.FLAG=true")
        self.assertExit(r, 0)
        self.assertEqual(self.example(), {"resource": "x=y", "count": 7, "tags": ["a", "b"], "flag": True})
        self.assertIn("Provided value for resource", r.stdout)

    def test_an_empty_value_is_handed_to_the_converter(self):
        r = self.run_with("example.resource=")
        self.assertExit(r, 0)
        self.assertEqual(self.example()["resource"], "")

    def test_bad_assignments_exit_nine_and_stop_there(self):
        cases = [
            (["=x"], "resource not found: "),
            (["a-b=1"], "The keys 'a-b' have invalid format, Keys should be alphanumeric and can contain . or _"),
            (["k" * 129 + "=1"], "The maximum allowed length of a key is 128 characters, one or more keys exceed "
                                 "the limit allowed"),
            (["example.resource=" + "v" * 1025], "The maximum allowed length of a value is 1024 characters, one or "
                                                 "more values exceed the limit allowed"),
            (["no.such.thing=1"], "resource not found: no.such.thing"),
            (["example.numbers=1,x"], "unable to parse value for key example.numbers. Error: "),
            (["example.count=many"], "unable to set resource 'example.count' for key. Error: "),
        ]
        for args, message in cases:
            with self.subTest(args=args[0][:40]):
                r = self.run_with(*args, "example.resource=late")
                self.assertExit(r, 9)
                self.assertIn(message, r.stdout)
                self.assertNotIn("late", r.stdout, "assignments after the failing one are not applied")

    def test_a_sensitive_value_that_does_not_convert_is_not_shown(self):
        cases = [
            ("example.pins", ["example.pins=12,s3cr3t"], None),
            ("EXAMPLE.PINS", [], {"OSTREL_EXAMPLE_PINS": "9,s3cr3t"}),
        ]
        for key, args, env in cases:
            with self.subTest(key=key):
                r = self.run_with(*args, env=env)
                self.assertExit(r, 9)
                self.assertIn("unable to parse value for key %s. Error: %s is not a []int "
                              "(the value is sensitive and not shown)" % (key, key), r.stdout)
                self.assertNotIn("s3cr3t", r.stdout + r.stderr)
                self.assertNotIn("s3cr3t", self.log_text())

    def test_value_of_exactly_the_limit_is_accepted(self):
        r = self.run_with("example.resource=" + "v" * 1024)
        self.assertExit(r, 0)
        self.assertEqual(self.example()["resource"], "v" * 1024)

    def test_an_environment_key_matching_two_schemas(self):
        self.write_json("schema.json", {"schema": {
            "multi.a.value": {"type": "string", "description": "Tool a"},
            "multi.b.value": {"type": "string", "description": "Tool b"},
        }})
        r = self.run_with(env={"OSTREL_MULTI_*_VALUE": "x"})
        self.assertExit(r, 9)
        self.assertIn("invalid resource key MULTI.*.VALUE to set", r.stdout)

    def test_environment_variables(self):
        env = {
            "OSTREL_EXAMPLE_RESOURCE": "from-env",
            "OSTREL_Example_Tags": "a,b",
            "ostrel_example_flag": "true",   # the prefix is case-sensitive
            "OSTREL_X": "1",                 # no "_" after the prefix: ignored silently
            "OSTREL_NOT_DECLARED": "1",      # no schema: a warning only
            "OSTREL_DEFAULT_VERSION_LABEL": "latest",
            "OSTREL_REGISTRY_URL": "https://127.0.0.1:9/registry.json",
        }
        r = self.run_with(env=env)
        self.assertExit(r, 0)
        self.assertEqual(self.example(), {"resource": "from-env", "count": 1, "tags": ["a", "b"]})
        self.assertIn("resource not found: NOT.DECLARED", r.stdout)
        self.assertNotIn("REGISTRY.URL", r.stdout)
        self.assertNotIn("CACHE.DIR", r.stdout)  # OSTREL_CACHE_DIR is set for every test run
        self.assertNotIn("DEFAULT.VERSION.LABEL", r.stdout)
        self.assertNotIn("resource not found: X", r.stdout)

    def test_bad_environment_value_exits_nine(self):
        r = self.run_with(env={"OSTREL_EXAMPLE_COUNT": "many"})
        self.assertExit(r, 9)
        self.assertIn("unable to set resource 'EXAMPLE.COUNT' for key. Error: ", r.stdout)

    def test_precedence_environment_then_input_files_then_command_line(self):
        self.write_json("values.json", {"data": {"example": {"resource": "from-input"}}})
        cases = [
            ([], {}, {"count": 1}),
            # The values of --input files override the environment.
            ([], {"OSTREL_EXAMPLE_COUNT": "2", "OSTREL_EXAMPLE_RESOURCE": "from-env"},
             {"count": 1, "resource": "from-env"}),
            (["--input", "values.json"], {"OSTREL_EXAMPLE_RESOURCE": "from-env"},
             {"count": 1, "resource": "from-input"}),
            (["--input", "values.json", "example.resource=from-cli"], {"OSTREL_EXAMPLE_RESOURCE": "from-env"},
             {"count": 1, "resource": "from-cli"}),
            (["example.count=3"], {"OSTREL_EXAMPLE_COUNT": "2"}, {"count": 3}),
        ]
        for args, env, want in cases:
            with self.subTest(args=args, env=env):
                r = self.run_with(*args, env=env)
                self.assertExit(r, 0)
                self.assertEqual(self.example(), want)


if __name__ == "__main__":
    unittest.main()
