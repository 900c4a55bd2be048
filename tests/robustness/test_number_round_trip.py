"""Numbers in a state keep every digit through --input and --out, and what the
program cannot hold exactly is refused when read, with file, line and column."""
import json
import re
import unittest

from robust_support import RobustCase

SCHEMA = {"n.i": {"type": "int"}, "n.f": {"type": "float"}, "n.s": {"type": "string"}}
# Reads n.i, so that whatever gives it a value runs.
USE_INT = {"name": "use", "type": "json", "stage": "s", "config": {"command": ["true"], "in": ["n.i"]}}


class NumberRoundTrip(RobustCase):
    def state(self, name, data_text):
        text = '{"schema": %s,\n "data": %s}\n' % (json.dumps(SCHEMA), data_text)
        with open(self.path(name), "wb") as f:
            f.write(text.encode("utf-8", errors="surrogateescape"))

    def out_text(self, name):
        """The members of "n" as the program wrote them."""
        with open(self.path(name), encoding="utf-8") as f:
            text = f.read()
        found = re.search(r'"n": \{([^}]*)\}', text)
        self.assertIsNotNone(found, text)
        return re.sub(r"\s+", " ", found.group(1)).strip()

    def test_numbers_kept_exactly(self):
        cases = [
            ("2^53 + 1", '{"n": {"i": 9007199254740993}}', '"i": 9007199254740993'),
            ("int64 max", '{"n": {"i": 9223372036854775807}}', '"i": 9223372036854775807'),
            ("minus int64 max", '{"n": {"i": -9223372036854775807}}', '"i": -9223372036854775807'),
            ("int64 min", '{"n": {"i": -9223372036854775808}}', '"i": -9223372036854775808'),
            ("minus zero, int", '{"n": {"i": -0}}', '"i": 0'),
            ("a whole double for an int", '{"n": {"i": 4.0}}', '"i": 4'),
            ("minus zero, float", '{"n": {"f": -0}}', '"f": -0'),
            ("subnormal", '{"n": {"f": 1.5e-320}}', '"f": 1.5e-320'),
            ("int64 max + 1 for a string", '{"n": {"s": 9223372036854775808}}', '"s": "9223372036854775808"'),
            ("uint64 max for a string", '{"n": {"s": 18446744073709551615}}', '"s": "18446744073709551615"'),
            ("int64 max + 1 for a float", '{"n": {"f": 9223372036854775808}}', '"f": 9223372036854776000'),
            ("uint64 max for a float", '{"n": {"f": 18446744073709551615}}', '"f": 1.8446744073709552e+19'),
            ("a float beyond uint64", '{"n": {"f": 1e20}}', '"f": 1e+20'),
            ("a float below int64", '{"n": {"f": -1e19}}', '"f": -1e+19'),
        ]
        for name, data, written in cases:
            with self.subTest(name):
                self.state("in.json", data)
                r = self.run_cli("--input", "in.json", "--out", "out.json")
                self.assertEndedCleanly(r, codes={0})
                self.assertEqual(self.out_text("out.json"), written)
                # What the program wrote reads back as it was.
                r = self.run_cli("--input", "out.json", "--out", "again.json")
                self.assertEndedCleanly(r, codes={0})
                self.assertEqual(self.out_text("again.json"), written)

    def test_what_cannot_be_held_is_refused_where_it_stands(self):
        mismatch = ("the type of the supplied value '%s' do not match with the type 'int' associated with the "
                    "resource 'n.i'")
        cases = [
            ("below int64", '{"n": {"i": -9223372036854775809}}', r"line 2, column 22: integer out of range"),
            ("above int64", '{"n": {"i": 9223372036854775808}}', re.escape(mismatch % "uint64")),
            ("uint64 max", '{"n": {"i": 18446744073709551615}}', re.escape(mismatch % "uint64")),
            ("above uint64 max", '{"n": {"f": 18446744073709551616}}', r"line 2, column 22: integer out of range"),
            ("beyond the double range", '{"n": {"f": 1e400}}', r"line 2, column 22: number out of range"),
            ("a boolean for an int", '{"n": {"i": true}}', re.escape(mismatch % "bool")),
            ("a fraction for an int", '{"n": {"i": 1.5}}', re.escape(mismatch % "float64")),
            ("invalid UTF-8", '{"n": {"s": "ab\udcffc"}}', r"line 2, column 25: invalid UTF-8 in a string"),
        ]
        for name, data, error in cases:
            with self.subTest(name):
                self.state("in.json", data)
                r = self.run_cli("--input", "in.json", "--out", "out.json")
                text = self.assertEndedCleanly(r, codes={9})
                self.assertRegex(text, error)
                if "line" in error:
                    self.assertIn("in.json", text)

    def test_integers_above_int64_where_no_type_is_declared(self):
        """An adapter's config holds values of no declared type; an adapter's data
        file hands its results over: both keep every digit, through --out and back."""
        produce = {"name": "produce", "type": "json", "stage": "s",
                   "config": {"command": ["sh", "-c", 'printf \'{"data": {"n": {"s": 18446744073709551615, '
                                          '"f": 9223372036854775808}}}\' > "$0"'],
                              "out": ["n.s", "n.f"],
                              "success": {"limit": 18446744073709551615,
                                          "mixed": [9223372036854775808, "x", -9223372036854775808]}}}
        self.write_json("in.json", {"schema": SCHEMA, "stages": ["s"], "adapters": [produce]})
        written = ['"limit": 18446744073709551615', '9223372036854775808,', '-9223372036854775808',
                   '"s": "18446744073709551615"', '"f": 9223372036854776000']
        source = "in.json"
        for step in ("out.json", "again.json"):
            r = self.run_cli("--input", source, "--out", step)
            self.assertEndedCleanly(r, codes={0}, label=step)
            with open(self.path(step), encoding="utf-8") as f:
                out = re.sub(r"\s+", " ", f.read())
            for piece in written:
                self.assertIn(piece, out, step)
            source = step

    def test_an_int_refuses_an_integer_above_int64_from_every_source(self):
        mismatch = ("the type of the supplied value 'uint64' do not match with the type 'int' associated with the "
                    "resource 'n.i'")
        sources = [
            ("a default adapter", {"name": "fill", "type": "default",
                                   "config": {"set": {"key": "n.i", "value": 18446744073709551615}}}),
            ("an adapter's data file", {"name": "produce", "type": "json", "stage": "s",
                                        "config": {"command": ["sh", "-c", 'printf \'{"data": {"n": {"i": '
                                                               '9223372036854775808}}}\' > "$0"'],
                                                   "out": ["n.i"]}}),
        ]
        for name, adapter in sources:
            with self.subTest(name):
                self.write_json("in.json", {"schema": SCHEMA, "stages": ["s"], "adapters": [adapter, USE_INT]})
                r = self.run_cli("--input", "in.json", "--out", "out.json")
                text = self.assertEndedCleanly(r)
                self.assertNotEqual(r.returncode, 0, text)
                self.assertIn(mismatch, text + self.log_text())


if __name__ == "__main__":
    unittest.main()
