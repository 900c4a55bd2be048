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
DIGESTS = {
    "masked": "ad699bf35fe694293317fc115ecdb99767b102ae372770b23f35a1b1fa107ff4",
    "plain": "55c0f8956ca2e18fd6b3c92f9423704f3d097edca58892c8474c50f08efeef80",
}


class LargeStateOut(CliTestCase):
    def test_out_bytes_match_the_earlier_store(self):
        subprocess.run([sys.executable, GENERATOR, self.path("large.json")], check=True)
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
