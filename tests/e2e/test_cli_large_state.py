"""A large state holding every value type goes through --input and --out with the
same bytes as the store wrote before it was rebuilt (their SHA-256 digests were
taken from the earlier build's output of the same generated file, with the
package cache folder, which the adapter record names, read as "@CACHE@")."""
import hashlib
import os
import subprocess
import sys
import unittest

from cli_support import FIXTURES, CliTestCase

GENERATOR = os.path.join(FIXTURES, "store", "large_state_gen.py")
ELEMENTS = "6000"  # about 3 MB: every kind of value many times over, quick under the sanitizers
DIGESTS = {
    "masked": "a63bef36bdb55e5f1f0ad4467ca0ce570660b7cd65b3facda414fcbeb8667994",
    "plain": "2bd35b9113034df4d46a84ca6a295f7ad874c3c16232a6c0a12a887d5c9c7ca2",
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
