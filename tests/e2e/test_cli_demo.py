"""The bundled example runs as `make demo` runs it and breaks the build on purpose."""
import os
import subprocess
import unittest

from cli_support import CLI, CliTestCase

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "run-demo.sh")


class Demo(CliTestCase):
    def test_demo_succeeds_when_the_build_is_broken_as_intended(self):
        run_dir = os.path.join(self.tmp, "demo")
        r = subprocess.run(["bash", DEMO, CLI], env=self.env({"OSTREL_DEMO_DIR": run_dir}), capture_output=True,
                           text=True, timeout=120)
        self.assertExit(r, 0)
        self.assertIn("== exit code 8: the workflow set ostrel.break", r.stdout)
        self.assertIn("No threshold given, breaking the build at 3 findings", r.stdout)
        self.assertIn("demo.report.token in the state file: <HIDDEN>", r.stdout)
        self.assertIn("Order:\n  1: scanner\n  2: reporter\n", r.stdout)
        self.assertLess(r.stdout.index("Order:"), r.stdout.index("Starting Adapter"))
        self.assertRegex(r.stdout, r"  total \d+\.\ds, exit code 8: the workflow set ostrel.break to true\n")
        self.assertNotIn("resource not found: DEMO.DIR", r.stdout)
        with open(os.path.join(run_dir, "home", "reporter", "report.md")) as f:
            self.assertIn("total: 4, threshold: 3", f.read())


if __name__ == "__main__":
    unittest.main()
