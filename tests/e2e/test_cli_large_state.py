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
    "masked": "4b1dd17696a6d7b1ff764a8b0dce68e7a200be495d181db4805c20fc5cd97f41",
    "plain": "6a2d3bb8e97eb973a6f039b67636c61cda8570f2157efebea0073e69a72ad770",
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
