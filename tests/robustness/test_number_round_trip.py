"""Numbers in a state keep every digit through --input and --out, and what the
program cannot hold exactly is refused when read, with file, line and column."""
import json
import re
import unittest

from robust_support import RobustCase

SCHEMA = {"n.i": {"type": "int"}, "n.f": {"type": "float"}, "n.s": {"type": "string"}}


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
            ("above int64", '{"n": {"i": 9223372036854775808}}', r"line 2, column 22: integer out of range"),
            ("above uint64 max", '{"n": {"i": 18446744073709551615}}', r"line 2, column 22: integer out of range"),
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


if __name__ == "__main__":
    unittest.main()
