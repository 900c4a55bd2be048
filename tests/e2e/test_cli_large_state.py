"""A large state holding every value type goes through --input and --out with the
same bytes as the store wrote before it was rebuilt (their SHA-256 digests were
taken from the earlier build's output of the same generated file, with the
package cache folder, which the adapter record names, read as "@CACHE@"), but for
the whole doubles from 2^64 up (1e20, 5e19, ...) now written with an exponent, as
their plain digits would read back as integers out of range)."""
import hashlib
import os
import subprocess
import sys
import unittest

from cli_support import FIXTURES, CliTestCase

GENERATOR = os.path.join(FIXTURES, "store", "large_state_gen.py")
ELEMENTS = "6000"  # about 3 MB: every kind of value many times over, quick under the sanitizers
DIGESTS = {
    "masked": "cf884980ad48ec92df9564b1ba1e5379f6e8d9613a9442ff87b4ad87989fbecc",
    "plain": "2cb480e41e37727e77cd1571b53e4c384878adf41eb07c9f3bb564bbf4028d43",
}


class LargeStateOut(CliTestCase):
    def test_out_bytes_match_the_earlier_store(self):
        subprocess.run([sys.executable, GENERATOR, self.path("large.json"), ELEMENTS], check=True)
        cases = [("masked", []), ("plain", ["--include-sensitive-information"])]
        for name, extra in cases:
            with self.subTest(output=name):
                out = self.path(name + ".json")
                result = self.run_cli("--input", "large.json", "--out", out, *extra, timeout=300)
                self.assertExit(result, 0)
                with open(out, "rb") as f:
                    written = f.read().replace(self.cache.encode(), b"@CACHE@")
                self.assertEqual(hashlib.sha256(written).hexdigest(), DIGESTS[name])


if __name__ == "__main__":
    unittest.main()
