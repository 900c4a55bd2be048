"""Package commands against the local HTTPS registry server."""
import json
import os
import resource
import shutil
import subprocess
import time
import unittest

from cli_support import CLI, VERSION, CliTestCase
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



class HttpsOnly(PackageTestCase):
    """Plain http is refused wherever a URL comes from, redirects included,
    except to a loopback host when the test or a local mirror asks for it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.plain = RegistryServer("--plain")

    @classmethod
    def tearDownClass(cls):
        cls.plain.stop()
        super().tearDownClass()

    def tearDown(self):
        self.server.set_rules({})

    def test_plain_http_is_refused_unless_allowed_to_loopback(self):
        plain = self.plain.url + "/registry.json"
        self.server.set_rules({"/to-plain.json": {"redirect": plain}})
        refused = 'refusing to fetch "%s": only https URLs are fetched (plain http only to a loopback address ' \
                  'with OSTREL_ALLOW_HTTP_LOOPBACK=1)' % plain
        cases = [
            ("a plain URL", plain, {}),
            ("a redirect to plain http", self.server.url + "/to-plain.json", {}),
            ("a plain URL with the switch set to another value", plain, {"OSTREL_ALLOW_HTTP_LOOPBACK": "yes"}),
        ]
        for name, url, env in cases:
            with self.subTest(name):
                r = self.run_cli("--register", url, env=env)
                self.assertExit(r, 1)
                self.assertIn(refused, r.stdout)
                self.assertNotIn("Successfully downloaded", r.stdout)
                self.assertFalse(os.path.exists(os.path.join(self.cache, "registries", "main.json")))

        r = self.run_cli("--register", plain, env={"OSTREL_ALLOW_HTTP_LOOPBACK": "1"})
        self.assertExit(r, 0)
        self.assertIn("Successfully downloaded registry file from " + plain, r.stdout)

    def test_a_plain_payload_url_in_an_https_registry_is_refused(self):
        workflow = os.path.join(self.server.root, "workflows", "w", "registry.json")
        with open(workflow) as f:
            original = f.read()
        def restore():
            with open(workflow, "w") as f:
                f.write(original)
        self.addCleanup(restore)
        sub = json.loads(original)
        sub["versions"]["2.0"]["url"] = self.plain.url + "/workflows/w/2.0/workflow.json"
        with open(workflow, "w") as f:
            json.dump(sub, f)
        r = self.run_cli("--install", "w@2.0")
        self.assertExit(r, 1)
        self.assertIn('refusing to fetch "%s/workflows/w/2.0/workflow.json"' % self.plain.url, r.stdout)
        self.assertFalse(self.installed("2.0"))


class StalledAndEndlessServers(PackageTestCase):
    WORKFLOW = "/workflows/w/2.0/workflow.json"

    def tearDown(self):
        self.server.set_rules({})

    def test_a_stalled_transfer_ends_and_releases_the_cache_lock(self):
        self.assertExit(self.run_cli("--register", self.server.url + "/registry.json"), 0)
        # The headers and 20 bytes, then nothing for far longer than the test runs.
        self.server.set_rules({self.WORKFLOW: {"stall_after": 20, "stall": 600}})
        env = self.env({"OSTREL_HTTP_LOW_SPEED": "2"})
        started = time.monotonic()
        install = subprocess.Popen([CLI, "--install", "w@2.0"], cwd=self.work, env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            time.sleep(1)
            listing = self.run_cli("--list", "w", timeout=40)
            out, _ = install.communicate(timeout=40)
        finally:
            install.kill()
            install.wait()
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(install.returncode, 1, out)
        self.assertIn('Get "%s%s": the transfer stalled, less than 1024 bytes a second for 2 seconds '
                      '(OSTREL_HTTP_LOW_SPEED)' % (self.server.url, self.WORKFLOW), out)
        self.assertFalse(self.installed("2.0"))
        self.assertExit(listing, 0)
        self.assertIn(" - 2.0", listing.stdout)

    def test_time_out_settings_must_be_whole_seconds(self):
        for name, value in [("OSTREL_HTTP_TIMEOUT", "0"), ("OSTREL_HTTP_LOW_SPEED", "2s")]:
            with self.subTest(name):
                r = self.run_cli("--register", self.server.url + "/registry.json", env={name: value})
                self.assertExit(r, 1)
                self.assertIn('%s must be a whole number of seconds above 0, not "%s"' % (name, value), r.stdout)

    def test_an_endless_registry_is_refused_at_the_cap(self):
        self.server.set_rules({"/endless.json": {"endless": True}})
        url = self.server.url + "/endless.json"
        cases = [({}, 64 << 20), ({"OSTREL_MAX_DOCUMENT_BYTES": str(1 << 20)}, 1 << 20)]
        for env, cap in cases:
            with self.subTest(cap=cap):
                r = self.run_cli("--register", url, env=env)
                self.assertExit(r, 1)
                self.assertIn('the file from "%s" is larger than the limit of %d bytes' % (url, cap), r.stdout)
        # ru_maxrss of the largest child so far, in KiB: the run held about the cap, not the stream.
        self.assertLess(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, 1 << 20)

    def test_an_endless_sub_registry_is_refused_at_the_cap(self):
        self.assertExit(self.run_cli("--register", self.server.url + "/registry.json"), 0)
        self.server.set_rules({"/workflows/w/registry.json": {"endless": True}})
        r = self.run_cli("--register", env={"OSTREL_MAX_DOCUMENT_BYTES": str(1 << 20)})
        self.assertExit(r, 1)
        self.assertIn("is larger than the limit of 1048576 bytes", r.stdout)


class LinkedCacheEntries(PackageTestCase):
    """A cache entry that is a symbolic link goes as a link: what it points at stays."""

    def setUp(self):
        super().setUp()
        self.assertExit(self.run_cli("--install", "w@1.0"), 0)
        self.assertExit(self.run_cli("--install", "w@2.0"), 0)

    def move_behind_link(self, rel, name):
        """Moves cache/<rel> to a folder outside the cache and leaves a link to it."""
        entry = os.path.join(self.cache, rel)
        victim = os.path.join(self.tmp, name)
        shutil.move(entry, victim)
        os.symlink(victim, entry)
        before = sorted(os.path.relpath(os.path.join(d, f), victim)
                        for d, _, files in os.walk(victim) for f in files)
        self.assertTrue(before)
        return entry, victim, before

    def files(self, victim):
        return sorted(os.path.relpath(os.path.join(d, f), victim) for d, _, files in os.walk(victim) for f in files)

    def test_uninstall_and_purge_remove_links_not_their_targets(self):
        cases = [
            ("the version folder", "workflows/w/versions/1.0", ["--uninstall", "w@1.0"]),
            ("the item folder", "workflows/w", ["--uninstall", "w"]),
            ("the versions folder", "workflows/w/versions", ["--purge"]),
            ("an adapter folder", "adapters/w-adapter", ["--uninstall", "w"]),
        ]
        for name, rel, args in cases:
            with self.subTest(name):
                entry, victim, before = self.move_behind_link(rel, name.replace(" ", "-"))
                r = self.run_cli(*args)
                self.assertExit(r, 0)
                self.assertEqual(self.files(victim), before)
                self.assertFalse(os.path.lexists(entry), "the link itself goes")
                # Put the cache back for the next case.
                shutil.rmtree(os.path.join(self.cache, "workflows"), ignore_errors=True)
                shutil.rmtree(os.path.join(self.cache, "adapters"), ignore_errors=True)
                self.assertExit(self.run_cli("--install", "w@1.0"), 0)
                self.assertExit(self.run_cli("--install", "w@2.0"), 0)


class RegistryNamesAndListing(PackageTestCase):
    def test_a_hidden_root_registry_name_is_refused(self):
        with open(os.path.join(self.server.root, "hidden.json"), "w") as f:
            json.dump({"name": ".hidden", "url": "x", "workflows": {}}, f)
        r = self.run_cli("--register", self.server.url + "/hidden.json")
        self.assertExit(r, 1)
        self.assertIn('invalid registry name ".hidden": must be a single path component that does not begin '
                      'with "."', r.stdout)
        registries = os.path.join(self.cache, "registries")
        self.assertEqual(os.listdir(registries) if os.path.isdir(registries) else [], [])

    def test_list_of_a_name_that_cannot_be_a_folder_exits_one(self):
        self.assertExit(self.run_cli("--register", self.server.url + "/registry.json"), 0)
        for name in ("../../x", "a/b", "x/.."):
            with self.subTest(name):
                r = self.run_cli("--list", name)
                self.assertExit(r, 1)
                self.assertIn('invalid name "%s": must be a single path component' % name, r.stdout)
        r = self.run_cli("--list", "nosuch")
        self.assertExit(r, 0)

if __name__ == "__main__":
    unittest.main()
