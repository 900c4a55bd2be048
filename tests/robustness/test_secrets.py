"""Sensitive values given on the command line or in the environment never reach
the console, "ostrel.log", "diagnostics.json", an --out file written without
--include-sensitive-information, or an error message, at any log level."""
import glob
import json
import os
import unittest

from robust_support import RobustCase, shell_adapter

SCHEMA = {"rb.token": {"type": "string", "isSensitive": True},
          "rb.pin": {"type": "int", "isSensitive": True},
          "rb.failmode": {"type": "string"}}


class Secrets(RobustCase):
    def setUp(self):
        super().setUp()
        # The adapter reads the secrets and fails, so error paths are taken too.
        adapter = shell_adapter("reader", "s", "misbehave.sh", "exit-early", "3", ins=["rb.token", "rb.pin"])
        self.write_json("in.json", {"schema": SCHEMA, "adapters": [adapter], "stages": ["s"]})

    def written_files(self):
        """Everything the CLI wrote itself: log, diagnostics, --out; not the adapter's captures."""
        paths = [os.path.join(self.home, "ostrel.log"), os.path.join(self.home, "diagnostics.json")]
        paths += glob.glob(self.path("*.json"))
        texts = {}
        for p in paths:
            if os.path.exists(p) and not p.endswith("in.json"):
                with open(p, encoding="utf-8", errors="replace") as f:
                    texts[p] = f.read()
        return texts

    def assertNowhere(self, secret, result):
        self.assertNotIn(secret, self.output(result), "console")
        for path, text in self.written_files().items():
            self.assertNotIn(secret, text, path)

    def test_values_from_arguments_and_environment(self):
        cases = [
            ("argument", ["rb.token=arg-s3cr3t", "rb.pin=4711"], {}, "arg-s3cr3t"),
            ("environment", [], {"OSTREL_RB_TOKEN": "env-s3cr3t"}, "env-s3cr3t"),
            ("pin", ["rb.pin=918273645"], {}, "918273645"),
        ]
        for name, words, env, secret in cases:
            with self.subTest(name):
                r = self.run_cli("--input", "in.json", "--debug", "--diagnostics", "--out", "out.json", *words, env=env)
                self.assertEndedCleanly(r, codes={2})
                self.assertNowhere(secret, r)
                with open(self.path("out.json")) as f:
                    self.assertIn("<HIDDEN>", json.dumps(json.load(f)["data"]))

    def test_value_that_does_not_convert(self):
        r = self.run_cli("--input", "in.json", "--debug", "rb.pin=not-a-number-s3cr3t")
        self.assertEndedCleanly(r)
        self.assertNotEqual(r.returncode, 0)
        self.assertNowhere("not-a-number-s3cr3t", r)

    def test_out_shows_them_only_when_asked(self):
        r = self.run_cli("--input", "in.json", "--out", "out.json", "--include-sensitive-information",
                         "rb.token=shown-s3cr3t")
        self.assertEndedCleanly(r, codes={2})
        with open(self.path("out.json")) as f:
            self.assertEqual(json.load(f)["data"]["rb"]["token"], "shown-s3cr3t")


if __name__ == "__main__":
    unittest.main()
