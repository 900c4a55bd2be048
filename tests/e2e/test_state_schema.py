"""The JSON Schema for state files: it is a valid 2020-12 schema, every state file
shipped as valid passes it, and the mistakes an editor should flag fail it."""
import copy
import glob
import json
import os
import unittest

import jsonschema

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCHEMA = os.path.join(ROOT, "schema", "state-file.schema.json")
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
# Fixtures that are state files the CLI accepts or writes. Left out on purpose:
# broken.json (not JSON), reserved_workflow.json and partial_workflow.json (refused
# when loaded), store/workflow.json (member names in other letter cases and unknown
# members, which the reader tolerates and the schema does not) and
# store/every_type.golden.json (unknown configuration members, kept to show they
# are written back as read).
VALID_FIXTURES = ["manager/output_data.json", "manager/state_masked.json", "manager/state_plain.json",
                  "manager/workflow.json"]


def load(path):
    with open(path) as f:
        return json.load(f)


class StateFileSchema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.schema = load(SCHEMA)
        jsonschema.Draft202012Validator.check_schema(cls.schema)
        cls.validator = jsonschema.Draft202012Validator(cls.schema)

    def errors(self, doc):
        return [e.message for e in self.validator.iter_errors(doc)]

    def test_shipped_state_files_are_valid(self):
        examples = [p for p in glob.glob(os.path.join(ROOT, "examples", "**", "*.json"), recursive=True)
                    if os.path.basename(p) == "workflow.json"]
        self.assertTrue(examples)
        for path in examples + [os.path.join(FIXTURES, f) for f in VALID_FIXTURES]:
            with self.subTest(os.path.relpath(path, ROOT)):
                self.assertEqual(self.errors(load(path)), [])

    def test_mistakes_are_flagged(self):
        base = load(os.path.join(ROOT, "examples", "code-scan", "workflow.json"))

        def changed(change):
            doc = copy.deepcopy(base)
            change(doc)
            return doc

        def rename(obj, old, new):
            obj[new] = obj.pop(old)

        cases = [
            ("misspelled out", lambda d: rename(d["adapters"][0]["config"], "out", "outs"), "'outs'"),
            ("unknown top-level member", lambda d: d.__setitem__("stage", ["scan"]), "'stage'"),
            ("unknown declaration member", lambda d: d["schema"]["demo.threshold"].__setitem__("default", 3),
             "'default'"),
            ("declaration without a type", lambda d: d["schema"]["demo.threshold"].pop("type"), "'type'"),
            ("misspelled set key", lambda d: rename(d["adapters"][2]["config"]["set"], "key", "keys"), "'keys'"),
            ("json member in a default adapter", lambda d: d["adapters"][2]["config"].__setitem__("out", ["x"]),
             "'out'"),
            ("command that is not a list", lambda d: d["adapters"][0]["config"].__setitem__("command", "python3"),
             "is not of type 'array'"),
            ("stage with two versions", lambda d: d.__setitem__("stages", ["scan@1@2"]), "does not match"),
            ("type name with a blank inside", lambda d: d["types"].__setitem__("my type", {}), "does not match"),
            ("dependency without a name", lambda d: d.__setitem__("depends", [{"version": "1.0"}]), "'name'"),
        ]
        for name, change, want in cases:
            with self.subTest(name):
                found = self.errors(changed(change))
                self.assertTrue(any(want in e for e in found), found)

    def test_what_the_schema_allows(self):
        doc = {"$schema": "../schema/state-file.schema.json",
               "adapters": [{"name": "x", "type": "JSON", "config": {"command": ["a"], "in": ["a.*"]}},
                            {"name": "y", "type": "custom", "config": {"anything": 1}}],
               "schema": {"a_b": {"type": " []Finding "}, "ostrel.config.*.errors": {"type": "[]string"}},
               "types": {"finding": {"line": {"type": "int"}}}}
        self.assertEqual(self.errors(doc), [])


if __name__ == "__main__":
    unittest.main()
