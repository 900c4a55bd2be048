"""examples/registry publishes the code-scan example on a local HTTPS server,
installs it from there and runs it."""
import os
import subprocess
import unittest

from cli_support import CLI, CliTestCase

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "registry",
                      "publish-and-install.sh")


class RegistryExample(CliTestCase):
    def test_publish_install_and_run(self):
        work = os.path.join(self.tmp, "registry-demo")
        r = subprocess.run(["bash", SCRIPT, CLI, work], env=self.env(), capture_output=True, text=True,
                           timeout=180)
        self.assertExit(r, 0)
        out = r.stdout
        self.assertIn("Successfully downloaded registry file from https://127.0.0.1:", out)
        self.assertIn('Installing workflow "code-scan" version "1.0.0"', out)
        self.assertIn('Installing adapter "code-scan-adapters" version "1.0.0"', out)
        self.assertIn(' - 1.0.0 (installed) "latest"', out)
        self.assertIn("Order:\n  1: scanner\n  2: reporter\n", out)
        self.assertIn("== exit code 8", out)
        installed = os.path.join(work, "cache", "adapters", "code-scan-adapters", "versions", "1.0.0")
        self.assertTrue(os.path.isfile(os.path.join(installed, "scan_sources.py")))
        with open(os.path.join(work, "home", "reporter", "report.md")) as f:
            self.assertIn("total: 4, threshold: 3", f.read())
        self.assertNotIn("Hint:", out)


if __name__ == "__main__":
    unittest.main()
