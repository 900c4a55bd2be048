"""A state written by --out is the next step's --input: sensitive values stay
hidden in every file written masked (at any depth, in default adapters' records
too) and in the adapter output relayed, a file holding them in clear is for its
owner only, and the mask text read back never replaces a real value."""
import json
import os
import stat
import unittest

from robust_support import RobustCase, python_adapter

TYPES = {
    "inner": {"pass": {"type": "string"}},
    "holder": {"cred": {"type": "inner", "isSensitive": True}, "user": {"type": "string"}},
    "vault": {"keys": {"type": "[]inner", "isSensitive": True}, "label": {"type": "string"}},
}
SCHEMA = {
    "ci.items": {"type": "[]holder"},
    "ci.secrets": {"type": "[]inner", "isSensitive": True},
    "ci.vaults": {"type": "[]vault"},
    "ci.upload.token": {"type": "string", "isSensitive": True},
}


def leak(key, name="leak", pattern=None):
    """Prints the value it gets and keeps it in home/seen; lists of custom objects
    are consumed through a pattern."""
    return python_adapter(name, "s", "leak_secret.py", "plain", key, ins=[pattern or key])


class StateRoundTrip(RobustCase):
    def read_json(self, path):
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def seen(self):
        with open(os.path.join(self.home, "seen"), encoding="utf-8") as f:
            return f.read()

    def test_nested_sensitive_fields_are_hidden_in_out_and_in_adapter_output(self):
        cases = [
            ("object field of an element", "ci.items", [{"cred": {"pass": "p4ss"}, "user": "u"}], "p4ss",
             [{"cred": {"pass": "<HIDDEN>"}, "user": "u"}]),
            ("element of a sensitive list", "ci.secrets", [{"pass": "listed-s3cret"}], "listed-s3cret", "<HIDDEN>"),
            ("sensitive list inside an element", "ci.vaults", [{"keys": [{"pass": "vault-s3cret"}], "label": "l"}],
             "vault-s3cret", [{"keys": "<HIDDEN>", "label": "l"}]),
        ]
        for name, key, value, secret, written in cases:
            with self.subTest(name):
                ns, leaf = key.split(".")
                self.write_json("in.json", {"types": TYPES, "schema": SCHEMA, "adapters": [leak(key, pattern="ci.*")],
                                            "stages": ["s"], "data": {ns: {leaf: value}}})
                r = self.run_cli("--input", "in.json", "--out", "out.json", "--diagnostics")
                console = self.assertEndedCleanly(r, codes={0})
                self.assertEqual(self.read_json(self.path("out.json"))["data"][ns][leaf], written)
                self.assertIn(secret, self.seen(), "the adapter gets the real value")
                self.assertIn("value is ", console)
                for where, text in {"console": console, "ostrel.log": self.log_text(),
                                    "--out": json.dumps(self.read_json(self.path("out.json"))),
                                    "diagnostics.json": json.dumps(
                                        self.read_json(os.path.join(self.home, "diagnostics.json")))}.items():
                    self.assertNotIn(secret, text, where)

    def test_default_adapter_value_for_a_sensitive_resource(self):
        default = {"name": "token-default", "type": "default",
                   "config": {"set": {"key": "ci.upload.token", "value": "DefaultSecretVal",
                                      "message": "Using the fallback token DefaultSecretVal"}}}
        self.write_json("in.json", {"types": TYPES, "schema": SCHEMA, "adapters": [default, leak("ci.upload.token")],
                                    "stages": ["s"]})
        r = self.run_cli("--input", "in.json", "--out", "out.json", "--diagnostics")
        console = self.assertEndedCleanly(r, codes={0})
        self.assertEqual(self.seen(), "DefaultSecretVal")
        self.assertIn("Using the fallback token <HIDDEN>", console)
        diagnostics = os.path.join(self.home, "diagnostics.json")
        for path in (self.path("out.json"), diagnostics):
            state = self.read_json(path)
            records = {a["name"]: a for a in state["adapters"]}
            self.assertEqual(records["token-default"]["config"]["set"]["value"], "<HIDDEN>", path)
            self.assertEqual(state["data"]["ci"]["upload"]["token"], "<HIDDEN>", path)
        for where, text in {"console": console, "ostrel.log": self.log_text(),
                            "--out": json.dumps(self.read_json(self.path("out.json"))),
                            "diagnostics.json": json.dumps(self.read_json(diagnostics))}.items():
            self.assertNotIn("DefaultSecretVal", text, where)

    def test_files_with_values_in_clear_are_owner_only(self):
        # The adapter notes the mode of the data file it is handed.
        mode_probe = {"name": "probe", "type": "json", "stage": "s",
                      "config": {"command": ["sh", "-c", 'stat -c %a "$0" > "$(dirname "$0")/../data-mode"'],
                                 "in": ["ci.upload.token"], "out": []}}
        self.write_json("in.json", {"types": TYPES, "schema": SCHEMA, "adapters": [mode_probe], "stages": ["s"]})
        umask = os.umask(0o022)
        self.addCleanup(os.umask, umask)
        cases = [("masked", [], 0o644), ("in clear", ["--include-sensitive-information"], 0o600)]
        for name, words, mode in cases:
            with self.subTest(name):
                out = self.path(name.replace(" ", "-") + ".json")
                r = self.run_cli("--input", "in.json", "--out", out, *words, "ci.upload.token=T0ken-in-clear")
                self.assertEndedCleanly(r, codes={0})
                self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), mode, name)
                with open(os.path.join(self.home, "data-mode")) as f:
                    self.assertEqual(f.read().strip(), "600", "data file")

    def test_two_step_pipeline_hands_over_the_real_token(self):
        self.write_json("in.json", {"types": TYPES, "schema": SCHEMA, "adapters": [leak("ci.upload.token")],
                                    "stages": ["s"]})
        env = {"OSTREL_CI_UPLOAD_TOKEN": "RealUploadToken77"}
        first = self.run_cli("--input", "in.json", "--out", "step1.json", env=env)
        self.assertEndedCleanly(first, codes={0})
        self.assertEqual(self.read_json(self.path("step1.json"))["data"]["ci"]["upload"]["token"], "<HIDDEN>")

        # The next step brings its own adapter and takes the first step's state as input.
        upload = python_adapter("upload", "upload", "leak_secret.py", "plain", "ci.upload.token",
                                ins=["ci.upload.token"])
        self.write_json("step2.json", {"adapters": [upload], "stages": ["upload"]})
        os.remove(os.path.join(self.home, "seen"))
        second = self.run_cli("--input", "step2.json", "--input", "step1.json", "--out", "out.json", env=env)
        console = self.assertEndedCleanly(second, codes={0})
        self.assertEqual(self.seen(), "RealUploadToken77")
        self.assertIn("step1.json: not applying the value of resource 'ci.upload.token': it is \"<HIDDEN>\", the "
                      "text a masked state shows in place of a sensitive value", console)
        self.assertNotIn("Resource 'ci.upload.token' has been overwritten", console)
        self.assertNotIn("already being used internally", console)

        # Without another source the resource stays without a value: the adapter gets none.
        os.remove(os.path.join(self.home, "seen"))
        alone = self.run_cli("--input", "step2.json", "--input", "step1.json")
        self.assertEndedCleanly(alone, codes={2})
        self.assertFalse(os.path.exists(os.path.join(self.home, "seen")))

    def test_a_different_declaration_of_a_built_in_namespace_still_fails(self):
        self.write_json("in.json", {"types": TYPES, "schema": SCHEMA})
        r = self.run_cli("--input", "in.json", "--out", "out.json")
        self.assertEndedCleanly(r, codes={0})
        state = self.read_json(self.path("out.json"))
        self.assertIn("ostrel.break", state["schema"])
        state["schema"]["ostrel.break"]["description"] = "mine"
        self.write_json("changed.json", state)
        r = self.run_cli("--input", "changed.json")
        text = self.assertEndedCleanly(r, codes={9})
        self.assertIn("the resource namespace 'ostrel.break' is already being used internally, please use a "
                      "different resource namespace", text)


if __name__ == "__main__":
    unittest.main()
