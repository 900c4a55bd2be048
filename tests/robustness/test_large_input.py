"""50 MB inputs given with --input, made at test time: a string value that must
survive the round trip to --out, the same string cut short with invalid UTF-8 in
it, and a 5 MB member name. Each ends with an exit code and a message."""
import json
import unittest

from robust_support import RobustCase

BIG = 50 * 1024 * 1024
SCHEMA = json.dumps({"rb.text": {"type": "string"}, "rb.count": {"type": "int"}})


class LargeInput(RobustCase):
    def write(self, content):
        with open(self.path("input.json"), "wb") as f:
            f.write(content)

    def test_fifty_megabyte_string_round_trip(self):
        self.write(b'{"schema": %s, "data": {"rb": {"text": "%s", "count": 7}}}' % (SCHEMA.encode(), b"z" * BIG))
        r = self.run_cli("--input", "input.json", "--out", "out.json", timeout=240)
        self.assertEndedCleanly(r, codes={0})
        with open(self.path("out.json")) as f:
            data = json.load(f)["data"]
        self.assertEqual(data["rb"]["count"], 7)
        self.assertEqual(data["rb"]["text"], "z" * BIG)

    def test_fifty_megabyte_string_cut_short_with_invalid_utf8(self):
        half = BIG // 2
        self.write(b'{"schema": %s, "data": {"rb": {"text": "%s\xff\xfe\xc0\xaf%s' %
                   (SCHEMA.encode(), b"y" * half, b"\xe2\x82" * (half // 2)))
        r = self.run_cli("--input", "input.json", timeout=240)
        self.assertEndedCleanly(r, codes={9})

    def test_five_megabyte_member_name(self):
        self.write(b'{"schema": %s, "data": {"%s": 1, "rb": {"count": 2}}}' % (SCHEMA.encode(), b"k" * (BIG // 10)))
        r = self.run_cli("--input", "input.json", "--out", "out.json", timeout=240)
        self.assertEndedCleanly(r)


if __name__ == "__main__":
    unittest.main()
