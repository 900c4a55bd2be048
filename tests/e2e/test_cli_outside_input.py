"""What a run reads and writes on the local disk, against planted links, devices,
huge files, a reader that goes away and a working directory that is gone."""
import os
import subprocess
import sys
import unittest

from cli_support import CLI, CliTestCase, writer_adapter

SCHEMA = {"app.name": {"type": "string", "description": "Name"}}


class FilesInTheHome(CliTestCase):
    def setUp(self):
        super().setUp()
        self.write_json("in.json", {"schema": SCHEMA, "adapters": [writer_adapter("writer", "s", {"app.name": "x"})],
                                    "stages": ["s"]})
        self.victim = os.path.join(self.work, "fake_bashrc")
        with open(self.victim, "w") as f:
            f.write("export KEEP=1\n")

    def test_a_linked_log_file_is_refused_and_its_target_kept(self):
        os.makedirs(self.home)
        os.symlink("../fake_bashrc", os.path.join(self.home, "ostrel.log"))
        r = self.run_cli("--input", "in.json")
        self.assertExit(r, 9)
        self.assertIn("%s is a symbolic link: refusing to write through it" % os.path.join(self.home, "ostrel.log"),
                      r.stdout)
        with open(self.victim) as f:
            self.assertEqual(f.read(), "export KEEP=1\n")

    def test_a_linked_adapter_folder_is_refused_and_its_target_stays_empty(self):
        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.makedirs(elsewhere)
        os.makedirs(self.home)
        os.symlink(elsewhere, os.path.join(self.home, "writer"))
        r = self.run_cli("--input", "in.json")
        self.assertExit(r, 2)
        self.assertIn("%s is a symbolic link: refusing to write through it" % os.path.join(self.home, "writer"),
                      r.stdout)
        self.assertEqual(os.listdir(elsewhere), [])

    def test_a_linked_diagnostics_file_is_refused(self):
        os.makedirs(self.home)
        os.symlink("../fake_bashrc", os.path.join(self.home, "diagnostics.json"))
        r = self.run_cli("--input", "in.json", "--diagnostics")
        self.assertExit(r, 3)
        self.assertIn("Unable to write diagnostics state file: %s is a symbolic link"
                      % os.path.join(self.home, "diagnostics.json"), r.stdout)
        with open(self.victim) as f:
            self.assertEqual(f.read(), "export KEEP=1\n")


class InputFiles(CliTestCase):
    def test_input_that_is_no_regular_file_or_too_large_is_refused_unread(self):
        sparse = self.path("sparse.json")
        with open(sparse, "wb") as f:
            f.truncate(3 << 30)
        fifo = self.path("pipe.json")
        os.mkfifo(fifo)
        cases = [
            ("/dev/zero", "read /dev/zero: a character device, not a regular file"),
            (fifo, "read %s: a named pipe, not a regular file" % fifo),
            (sparse, "read %s: larger than the limit of 1073741824 bytes" % sparse),
        ]
        for path, message in cases:
            with self.subTest(path):
                r = self.run_cli("--input", path, timeout=30)
                self.assertExit(r, 9)
                self.assertIn(message, r.stdout)

    def test_input_reached_through_a_link_is_read(self):
        self.write_json("real.json", {"schema": SCHEMA, "data": {"app": {"name": "linked"}}})
        os.symlink("real.json", self.path("link.json"))
        r = self.run_cli("--input", "link.json", "--out", "out.json")
        self.assertExit(r, 0)
        self.assertEqual(self.read_json("out.json")["data"]["app"]["name"], "linked")


class ConsoleReaderGoesAway(CliTestCase):
    def test_the_run_survives_a_closed_console(self):
        # Enough lines that writes go on long after `head` has gone; then the usual writer.
        talker = writer_adapter("talker", "s", {"app.name": "done"})
        talker["config"]["command"] = [
            sys.executable, "-c",
            "import runpy, sys\nfor i in range(3000): print('line', i, flush=True)\n"
            "sys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')",
            *talker["config"]["command"][1:]]
        self.write_json("in.json", {"schema": SCHEMA, "adapters": [talker], "stages": ["s"]})
        cli = subprocess.Popen([CLI, "--input", "in.json", "--out", "out.json"], cwd=self.work, env=self.env(),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        head = subprocess.run(["head", "-1"], stdin=cli.stdout, capture_output=True, timeout=60)
        cli.stdout.close()
        code = cli.wait(timeout=60)
        self.assertEqual(code, 0, cli.stderr.read())
        cli.stderr.close()
        self.assertEqual(len(head.stdout.splitlines()), 1)
        self.assertEqual(self.read_json("out.json")["data"]["app"]["name"], "done")
        log = self.log_text()
        self.assertEqual(log.count("the console went away; the run goes on, logging to the file"), 1)
        self.assertIn("line 2999", log)


class DeletedWorkingDirectory(CliTestCase):
    def test_absolute_home_and_input_need_no_working_directory(self):
        state = self.write_json("in.json", {"schema": SCHEMA, "data": {"app": {"name": "abs"}}})
        gone = os.path.join(self.tmp, "gone")
        os.makedirs(gone)
        home = os.path.join(self.tmp, "home")
        out = os.path.join(self.tmp, "out.json")
        # The child removes its own working directory, then starts the program in it.
        r = subprocess.run(["sh", "-c", 'cd "$1" && rmdir "$1" && shift && exec "$@"', "sh", gone,
                            CLI, "--home", home, "--input", state, "--out", out],
                           env=self.env(), capture_output=True, text=True, timeout=60)
        self.assertExit(r, 0)
        self.assertFalse(os.path.exists(gone))
        self.assertTrue(os.path.isfile(os.path.join(home, "ostrel.log")))
        with open(out) as f:
            self.assertIn('"abs"', f.read())


class SettingsVariables(CliTestCase):
    def test_settings_are_never_resources_and_a_colliding_resource_is_warned_about(self):
        schema = dict(SCHEMA)
        schema["remote.cache"] = {"type": "string", "description": "Collides with a setting"}
        self.write_json("in.json", {"schema": schema, "data": {"app": {"name": "n"}}})
        env = {"OSTREL_REMOTE_CACHE": "https://cache.invalid", "OSTREL_HTTP_TIMEOUT": "5",
               "OSTREL_APP_NAME": "from-env"}
        r = self.run_cli("--input", "in.json", "--out", "out.json", env=env)
        self.assertExit(r, 0)
        self.assertIn("the resource 'remote.cache' cannot be set from the environment: OSTREL_REMOTE_CACHE "
                      "configures ostrel-cli itself", r.stdout)
        self.assertNotIn("resource not found", r.stdout)
        data = self.read_json("out.json")["data"]
        self.assertNotIn("cache", data.get("remote", {}) or {})


if __name__ == "__main__":
    unittest.main()
