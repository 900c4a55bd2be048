"""`cmake --install` into a temporary prefix: the tree it lays out, the installed
binary run from a place it was not installed to, and the man page it carries."""
import os
import re
import subprocess
import unittest

import install_support as support


def setUpModule():
    if not support.BUILD_DIR:
        raise unittest.SkipTest("OSTREL_BUILD_DIR is not set")


def tearDownModule():
    support.remove_installed_prefix()


class InstalledTree(unittest.TestCase):
    def setUp(self):
        self.prefix = support.installed_prefix()

    def run_installed(self, *args):
        return subprocess.run([os.path.join(self.prefix, "bin", "ostrel-cli"), *args], capture_output=True,
                              text=True, check=False, cwd=self.prefix, env=support.clean_environment())

    def test_files_land_under_their_relative_destinations(self):
        expected = ["bin/ostrel-cli", support.MAN_PAGE, support.BASH_COMPLETION, support.ZSH_COMPLETION,
                    support.FISH_COMPLETION, f"{support.DOC_DIR}/schema/state-file.schema.json",
                    f"{support.DOC_DIR}/examples/code-scan/workflow.json",
                    f"{support.DOC_DIR}/examples/run-demo.sh", f"{support.DOC_DIR}/copyright",
                    f"{support.DOC_DIR}/changelog.gz"]
        for relative in expected:
            with self.subTest(relative):
                self.assertTrue(os.path.isfile(os.path.join(self.prefix, relative)), relative)
        self.assertTrue(os.access(os.path.join(self.prefix, "bin", "ostrel-cli"), os.X_OK))
        self.assertTrue(os.access(os.path.join(self.prefix, support.DOC_DIR, "examples", "run-demo.sh"), os.X_OK),
                        "the example scripts keep their executable bit")
        leftovers = [os.path.join(d, n) for d, dirs, files in os.walk(self.prefix)
                     for n in dirs + files if n == "__pycache__" or n.endswith(".pyc")]
        self.assertEqual(leftovers, [])

    def test_installed_binary_runs_from_the_moved_prefix(self):
        version = self.run_installed("--version")
        self.assertEqual((version.returncode, version.stdout), (0, support.VERSION + "\n"), version.stderr)
        installed_help = self.run_installed("--help")
        built_help = subprocess.run([support.CLI, "--help"], capture_output=True, text=True, check=False)
        self.assertEqual(installed_help.returncode, 0, installed_help.stderr)
        self.assertEqual(installed_help.stdout, built_help.stdout)
        self.assertIn("ostrel-cli [OPTIONS] [RESOURCES]", installed_help.stdout)

    def test_nothing_installed_refers_to_the_build_or_source_tree(self):
        for binary in support.elf_files(self.prefix):
            dynamic = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True, check=True).stdout
            self.assertNotRegex(dynamic, r"\((RPATH|RUNPATH)\)", binary)
        trees = [os.path.realpath(support.BUILD_DIR), os.path.realpath(support.SOURCE_DIR)]
        elves = set(support.elf_files(self.prefix))
        for directory, _, files in os.walk(self.prefix):
            for name in files:
                path = os.path.join(directory, name)
                if path in elves or name.endswith(".gz"):
                    continue
                with open(path, "rb") as f:
                    content = f.read()
                for tree in trees:
                    self.assertNotIn(tree.encode(), content, f"{path} names {tree}")

    def test_man_page_renders_with_every_section(self):
        text = support.render_man_page(os.path.join(self.prefix, support.MAN_PAGE))
        sections = support.man_sections(text)
        for title in ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "RESOURCES", "EXIT STATUS", "ENVIRONMENT",
                      "FILES", "EXAMPLES", "SEE ALSO"]:
            with self.subTest(title):
                self.assertTrue(sections.get(title, "").strip(), f"section {title} is missing or empty")
        self.assertRegex(sections["NAME"], r"ostrel-cli - ")
        self.assertIn(f"ostrel-cli {support.VERSION}", text)
        for code in ["0", "1", "2", "3", "4", "8", "9", "130", "143"]:
            with self.subTest(exit_code=code):
                self.assertRegex(sections["EXIT STATUS"], rf"(?m)^\s+(\d+, )?{code}(, \d+)?$")

    def test_man_page_names_every_option_of_the_help_text_and_the_option_table(self):
        options = support.man_sections(
            support.render_man_page(os.path.join(self.prefix, support.MAN_PAGE))).get("OPTIONS", "")
        help_text = self.run_installed("--help").stdout
        missing = []
        for source, words in [("the help text", support.help_words(help_text)),
                              ("the option table", [w for w, _ in support.table_words()])]:
            for word in words:
                if not re.search(rf"(?m)^ {{1,8}}(\S.*, )?{re.escape(word)}(?![\w-])", options):
                    missing.append(f"{word} (from {source})")
        self.assertEqual(missing, [], "options missing from the OPTIONS section of doc/ostrel-cli.1.scd.in")

    def test_man_page_names_every_environment_variable_the_sources_read(self):
        environment = support.man_sections(
            support.render_man_page(os.path.join(self.prefix, support.MAN_PAGE))).get("ENVIRONMENT", "")
        documented = set(re.findall(r"[A-Za-z0-9_]+", environment))
        read = support.environment_variables_read_by_sources()
        self.assertIn("OSTREL_CACHE_DIR", read, "the scan of src/ for variable names found nothing")
        missing = sorted(name for name in read if name not in documented)
        self.assertEqual(missing, [], "variables missing from the ENVIRONMENT section of doc/ostrel-cli.1.scd.in")
        for name in ["SSL_CERT_FILE", "https_proxy", "NO_COLOR", "HOME"]:
            self.assertIn(name, documented)


if __name__ == "__main__":
    unittest.main()
