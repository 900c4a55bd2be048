"""Package commands against the local HTTPS registry server."""
import os
import time
import unittest

from cli_support import VERSION, CliTestCase
from package_server import RegistryServer


def wait_for_lines(path, count, timeout=10):
    deadline = time.time() + timeout
    while True:
        lines = []
        if os.path.exists(path):
            with open(path) as f:
                lines = f.read().splitlines()
        if len(lines) >= count or time.time() > deadline:
            return lines
        time.sleep(0.05)


class PackageTestCase(CliTestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = RegistryServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def env(self, extra=None):
        env = super().env()
        env["SSL_CERT_FILE"] = self.server.ca
        env["OSTREL_REGISTRY_URL"] = self.server.url + "/registry.json"
        env.update(extra or {})
        return env

    def installed(self, version):
        return os.path.isfile(os.path.join(self.cache, "workflows", "w", "versions", version, "workflow.json"))


class Register(PackageTestCase):
    def test_with_and_without_a_url(self):
        url = self.server.url + "/registry.json"
        r = self.run_cli("--register", url)
        self.assertExit(r, 0)
        self.assertIn("Successfully downloaded registry file from " + url, r.stdout)
        self.assertTrue(os.path.isfile(os.path.join(self.cache, "registries", "main.json")))
        self.assertTrue(os.path.isfile(os.path.join(self.cache, "workflows", "w", "registry.json")))

        r = self.run_cli("--register")
        self.assertExit(r, 0)
        self.assertNotIn("Successfully downloaded", r.stdout)

    def test_a_file_that_is_no_registry_is_refused_and_not_saved(self):
        url = self.server.url + "/hello.json"
        with open(os.path.join(self.server.root, "hello.json"), "w") as f:
            f.write('{"hello": 1}')
        r = self.run_cli("--register", url)
        self.assertExit(r, 1)
        self.assertIn('Failed to download registry file: "%s" is not a root registry: it has no "name" and no '
                      '"tools", "workflows" or "adapters"' % url, r.stdout)
        self.assertNotIn("Successfully downloaded", r.stdout)
        registries = os.path.join(self.cache, "registries")
        self.assertEqual(os.listdir(registries) if os.path.isdir(registries) else [], [])

    def test_bad_urls(self):
        cases = [
            (["--register", "  "], "--register must be followed by a valid url"),
            (["--register", self.server.url + "/missing.json"],
             "Failed to download registry file: received bad status code 404: 404 Not Found; url="),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertExit(r, 1)
                self.assertIn(message, r.stdout)


class InstallAndRun(PackageTestCase):
    def test_install_then_run_the_installed_workflow(self):
        r = self.run_cli("--install", "w@1.0")
        self.assertExit(r, 0)
        self.assertIn('Checking if workflow "w@1.0" can be installed', r.stdout)
        self.assertTrue(self.installed("1.0"))
        self.assertTrue(os.path.isfile(os.path.join(self.cache, "adapters", "w-adapter", "versions", "1.0",
                                                    "run.py")))

        r = self.run_cli("--stage", "w", "--out", "out.json")
        self.assertExit(r, 0)
        self.assertIn("installed adapter ran", r.stdout)
        self.assertEqual(self.read_json("out.json")["data"]["w"], {"result": "ran 1.0"})

    def test_install_and_stage_in_one_run(self):
        r = self.run_cli("--stage", "w", "--install", "w@2.0", "--out", "out.json")
        self.assertExit(r, 0)
        self.assertEqual(self.read_json("out.json")["data"]["w"], {"result": "ran 2.0"})

    def test_update_installs_the_latest_version(self):
        self.assertExit(self.run_cli("--install", "w@1.0"), 0)
        r = self.run_cli("--update")
        self.assertExit(r, 0)
        for line in ("Checking for updates to registries and workflows", "Installed workflows are up to date",
                     "Update completed"):
            self.assertIn(line, r.stdout)
        self.assertTrue(self.installed("2.0"))

    def test_update_with_a_stage_installs_and_runs_it(self):
        r = self.run_cli("--update", "--stage", "w", "--out", "out.json")
        self.assertExit(r, 0)
        self.assertIn('Trying to update and install stage "w"', r.stdout)
        self.assertEqual(self.read_json("out.json")["data"]["w"], {"result": "ran 2.0"})

    def test_install_errors(self):
        cases = [
            (["--install", "@@"], "Bad input: input should not contain only special characters"),
            (["--install", "w@1.0-rc"], 'invalid version or label: "1.0-rc"'),
            (["--install", "w@9.9"], 'workflow version not found: the workflow "w" does not have a version named '
                                     '"9.9" in registry'),
            (["--install", "nosuch"], 'Error installing workflow "nosuch": '),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertExit(r, 1)
                self.assertIn(message, r.stdout)


class Listing(PackageTestCase):
    def test_list_all_and_one(self):
        self.assertExit(self.run_cli("--install", "w@1.0"), 0)
        # A processor acts before any queued option: the home is never made.
        r = self.run_cli("--home", "elsewhere", "--list")
        self.assertExit(r, 0)
        self.assertEqual(r.stdout, "Tools:\n - ostrel-cli\n - tessary\nWorkflows:\n - w\n")
        self.assertFalse(os.path.exists(self.path("elsewhere")))
        r = self.run_cli("--list", "W")
        self.assertExit(r, 0)
        self.assertEqual(r.stdout, 'w\n - 2.0 "latest"\n - 1.0 (installed) \n')

    def test_list_input_errors(self):
        r = self.run_cli("--list", "a", "b")
        self.assertExit(r, 1)
        self.assertTrue(r.stdout.endswith("\nUsage:\nostrel-cli --list [<name>]\n"), r.stdout)
        r = self.run_cli("--list", "**")
        self.assertExit(r, 1)
        self.assertIn("Bad input: input should not contain only special characters", r.stdout)

    def test_list_without_any_registry(self):
        r = self.run_cli("--list")
        self.assertExit(r, 1)
        self.assertIn("root registry file not found. Please run the --register command to setup ostrel-cli "
                      "package manager", r.stdout)


class UninstallAndPurge(PackageTestCase):
    def setUp(self):
        super().setUp()
        self.assertExit(self.run_cli("--install", "w@1.0"), 0)
        self.assertExit(self.run_cli("--install", "w@2.0"), 0)

    def test_uninstall_one_version(self):
        r = self.run_cli("--uninstall", "w@1.0")
        self.assertExit(r, 0)
        self.assertIn('Successfully uninstalled "1.0" version of the workflow "w"', r.stdout)
        self.assertFalse(self.installed("1.0"))
        self.assertTrue(self.installed("2.0"))

    def test_uninstall_every_version(self):
        r = self.run_cli("--uninstall", "w")
        self.assertExit(r, 0)
        self.assertIn('Successfully uninstalled the workflow "w"', r.stdout)
        self.assertFalse(self.installed("1.0") or self.installed("2.0"))

    def test_uninstall_input_errors(self):
        cases = [
            ([], "--uninstall must be followed by an argument with the format as <name>[@<version>]"),
            (["a", "b"], "--uninstall must be followed by an argument with the format as <name>[@<version>]"),
            (["@@"], "Bad input: input should not contain only special characters"),
            (["w@"], "Invalid version"),
            (["w@1@2"], "Invalid version"),
            (["@1"], "Bad input: workflow name should not be empty"),
            (["nosuch"], 'The workflow "nosuch" is not found in registry: '),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.run_cli("--uninstall", *args)
                self.assertExit(r, 1)
                self.assertIn(message, r.stdout)
        self.assertTrue(self.installed("1.0") and self.installed("2.0"))

    def test_purge_alone_keeps_the_latest(self):
        r = self.run_cli("--purge")
        self.assertExit(r, 0)
        self.assertIn("Starting purge all workflows and tools except the latest version", r.stdout)
        self.assertIn("Purge completed successfully", r.stdout)
        self.assertFalse(self.installed("1.0"))
        self.assertTrue(self.installed("2.0"))

    def test_purge_keeps_the_stage_version(self):
        r = self.run_cli("--purge", "--stage", "w@1.0")
        self.assertExit(r, 0)
        self.assertNotIn("Starting purge all", r.stdout)
        self.assertTrue(self.installed("1.0"))
        self.assertFalse(self.installed("2.0"))

    def test_purge_with_conflicting_versions_keeps_everything(self):
        r = self.run_cli("--purge", "--stage", "w@1.0", "--install", "w@2.0")
        self.assertExit(r, 0)
        self.assertIn('Found multiple versions of workflow "w": 1.0, 2.0', r.stdout)
        self.assertTrue(self.installed("1.0") and self.installed("2.0"))


class UseTools(PackageTestCase):
    def setUp(self):
        super().setUp()
        # Tools are looked up in the installed root registries.
        self.assertExit(self.run_cli("--register", self.server.url + "/registry.json"), 0)

    def test_hand_over_to_a_newer_cli(self):
        record = os.path.join(self.tmp, "handover.txt")
        tessary = os.path.join(self.tmp, "tessary.txt")
        env = {"OSTREL_TEST_HANDOVER_RECORD": record, "OSTREL_TEST_HANDOVER_CODE": "7",
               "OSTREL_TEST_TESSARY_RECORD": tessary}
        r = self.run_cli("--use", "ostrel-cli@latest", "--stage", "w", "x.y=1", env=env)
        self.assertExit(r, 7)
        self.assertIn("Currently running ostrel-cli " + VERSION, r.stdout)
        with open(record) as f:
            self.assertEqual(f.read(), "--stage\nw\nx.y=1\n")
        new_cli = os.path.join(self.cache, "tools", "ostrel-cli", "versions", "9.0.0", "ostrel-cli")
        self.assertTrue(os.path.isfile(new_cli))
        # The companion tool was started, not waited for, with its four arguments.
        pid, copy, target, log_file = wait_for_lines(tessary, 4)
        self.assertTrue(pid.isdigit())
        self.assertEqual(copy, new_cli + "-copy")
        self.assertEqual(os.path.realpath(target), os.path.realpath(os.environ["OSTREL_CLI"]))
        self.assertEqual(log_file, "ostrel.log")

    def test_a_new_cli_that_cannot_run_is_fatal(self):
        env = {"OSTREL_TEST_TESSARY_RECORD": os.path.join(self.tmp, "t")}
        r = self.run_cli("--use", "ostrel-cli@9.1.0", "--stage", "w", env=env)
        self.assertExit(r, 1)
        self.assertIn("FATAL: error invoking new version of ostrel-cli: ", r.stdout)

    def test_nothing_left_to_hand_over(self):
        record = os.path.join(self.tmp, "handover.txt")
        env = {"OSTREL_TEST_HANDOVER_RECORD": record, "OSTREL_TEST_TESSARY_RECORD": os.path.join(self.tmp, "t")}
        r = self.run_cli("--use", "ostrel-cli@latest", env=env)
        self.assertExit(r, 0)
        self.assertFalse(os.path.exists(record))

    def test_all_tools_at_a_label(self):
        env = {"OSTREL_TEST_TESSARY_RECORD": os.path.join(self.tmp, "t")}
        # Only the text between the first and second "@" is the label.
        r = self.run_cli("--use", "all@latest@ignored", env=env)
        self.assertExit(r, 0)
        for tool, version in (("ostrel-cli", "9.0.0"), ("tessary", "1.0.0")):
            self.assertTrue(os.path.isdir(os.path.join(self.cache, "tools", tool, "versions", version)), tool)

    def test_all_uses_the_default_label(self):
        r = self.run_cli("--use", "all", env={"OSTREL_DEFAULT_VERSION_LABEL": "staging"})
        self.assertExit(r, 9)
        self.assertIn('"OSTREL_DEFAULT_VERSION_LABEL" is set to "staging", will use this if no version is specified',
                      r.stdout)
        self.assertIn('label "staging" not found for tool ', r.stdout)

    def test_companion_tool_only(self):
        r = self.run_cli("--use", "tessary@1.0.0")
        self.assertExit(r, 0)
        self.assertNotIn("replaceTarget: ", r.stdout)
        self.assertTrue(os.path.isdir(os.path.join(self.cache, "tools", "tessary", "versions", "1.0.0")))

    def test_use_errors_exit_nine(self):
        cases = [
            (["all@"], "Invalid input: label should not be empty"),
            (["all@**"], "Bad input: label should not contain only special characters"),
            (["@@"], "Bad input: input should not contain only special characters"),
            (["all@nolabel"], 'label "nolabel" not found for tool '),
            (["ostrel-cli@9.9.9"], 'label/version "9.9.9" not found for tool "ostrel-cli"'),
            (["nosuchtool@1.0"], 'Could not find tool "nosuchtool@1.0" to use'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.run_cli("--use", *args)
                self.assertExit(r, 9)
                self.assertIn(message, r.stdout)


if __name__ == "__main__":
    unittest.main()
