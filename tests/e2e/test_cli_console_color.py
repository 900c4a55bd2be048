"""Coloured level names on a terminal, and NO_COLOR turning them off."""
import os
import pty
import subprocess
import unittest

from cli_support import CLI, CliTestCase

RED_ERROR = "\x1b[31mERROR\x1b[0m"


class ConsoleColor(CliTestCase):
    def run_on_terminal(self, env):
        main, child = pty.openpty()
        proc = subprocess.Popen([CLI, "no.such.key=1"], cwd=self.work, env=self.env(env), stdout=child,
                                stderr=child, stdin=subprocess.DEVNULL)
        os.close(child)
        out = b""
        while True:
            try:
                data = os.read(main, 65536)
            except OSError:  # the terminal is gone once the program has ended
                break
            if not data:
                break
            out += data
        os.close(main)
        self.assertEqual(proc.wait(timeout=60), 9)
        return out.decode()

    def test_no_color_set_and_not_empty_turns_colour_off(self):
        cases = [({}, True), ({"NO_COLOR": ""}, True), ({"NO_COLOR": "1"}, False), ({"NO_COLOR": "no"}, False)]
        for env, coloured in cases:
            with self.subTest(env=env):
                out = self.run_on_terminal(env)
                self.assertIn(" ERROR: " if not coloured else RED_ERROR, out)
                self.assertEqual("\x1b[" in out, coloured, out)

    def test_not_a_terminal_is_never_coloured(self):
        r = self.run_cli("no.such.key=1")
        self.assertExit(r, 9)
        self.assertNotIn("\x1b[", r.stdout)


if __name__ == "__main__":
    unittest.main()
