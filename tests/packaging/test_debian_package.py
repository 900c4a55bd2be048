"""The Debian package CPack makes from the build tree: its contents, its control
fields and dependencies, the unpacked binary, and lintian's verdict."""
import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import install_support as support

ARCHITECTURE = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                              check=False).stdout.strip()


def dlopen_packages():
    """The Debian package of each library src/net opens at run time, found through
    the dynamic linker's cache and dpkg's database."""
    sonames = set()
    for path in glob.glob(os.path.join(support.SOURCE_DIR, "src", "net", "*.cpp")):
        with open(path, encoding="utf-8") as f:
            sonames.update(re.findall(r'DynamicLibrary::Open\("([^"]+)"\)', f.read()))
    cache = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout
    packages = {}
    for soname in sorted(sonames):
        paths = re.findall(rf"^\s+{re.escape(soname)} \(libc6,x86-64\) => (\S+)$", cache, re.M)
        assert paths, f"{soname} is not in the dynamic linker's cache"
        owner = subprocess.run(["dpkg-query", "--search", os.path.realpath(paths[0])], capture_output=True,
                               text=True, check=False)
        if owner.returncode != 0:
            owner = subprocess.run(["dpkg-query", "--search", paths[0]], capture_output=True, text=True, check=True)
        packages[soname] = owner.stdout.split(":")[0]
    return packages


def depends_names(field):
    """Package names of a Depends field, alternatives included."""
    return {re.sub(r"\s*\(.*\)", "", alternative).strip()
            for group in field.split(",") for alternative in group.split("|") if alternative.strip()}


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not support.BUILD_DIR:
            raise unittest.SkipTest("OSTREL_BUILD_DIR is not set")
        cls.tmp = tempfile.mkdtemp(prefix="ostrel-deb-")
        done = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(support.BUILD_DIR, "CPackConfig.cmake"),
                               "-B", cls.tmp], capture_output=True, text=True, check=False)
        if done.returncode != 0:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise AssertionError(f"cpack failed:\n{done.stdout}{done.stderr}")
        cls.deb = os.path.join(cls.tmp, f"ostrel-cli_{support.VERSION}_{ARCHITECTURE}.deb")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def field(self, name):
        done = subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True, text=True, check=True)
        return done.stdout.strip()

    def test_package_is_named_after_version_and_architecture(self):
        self.assertTrue(os.path.isfile(self.deb), os.listdir(self.tmp))

    def test_contents_are_the_installed_tree_under_usr_owned_by_root(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True, text=True, check=True).stdout
        entries = {}
        for line in listing.splitlines():
            mode, owner, _, _, _, path = line.split(None, 5)
            entries[path.rstrip("/")] = (mode, owner)
        for relative in ["bin/ostrel-cli", support.MAN_PAGE, support.BASH_COMPLETION, support.ZSH_COMPLETION,
                         support.FISH_COMPLETION, f"{support.DOC_DIR}/schema/state-file.schema.json",
                         f"{support.DOC_DIR}/copyright", f"{support.DOC_DIR}/changelog.gz"]:
            with self.subTest(relative):
                self.assertIn(f"./usr/{relative}", entries)
        self.assertEqual(entries["./usr/bin/ostrel-cli"][0], "-rwxr-xr-x")
        outside = [p for p in entries if p not in (".", "./usr") and not p.startswith("./usr/")]
        self.assertEqual(outside, [])
        self.assertEqual({owner for _, owner in entries.values()}, {"root/root"})
        self.assertEqual([p for p, (mode, _) in entries.items() if mode.startswith("d") and mode != "drwxr-xr-x"],
                         [])

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "ostrel-cli")
        self.assertEqual(self.field("Version"), support.VERSION)
        self.assertEqual(self.field("Architecture"), ARCHITECTURE)
        self.assertEqual(self.field("Section"), "devel")
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$")
        description = self.field("Description")
        self.assertRegex(description.splitlines()[0], r"^\S.{0,79}$")
        self.assertGreater(len(description.splitlines()), 2, "the description has a long part")
        self.assertEqual(self.field("Homepage"), "")

    def test_depends_on_the_linked_and_the_opened_libraries(self):
        depends = depends_names(self.field("Depends"))
        self.assertIn("libc6", depends, "dpkg-shlibdeps found the linked libraries")
        for soname, package in dlopen_packages().items():
            with self.subTest(soname):
                self.assertIn(package, depends, f"{soname} is opened at run time; its package {package} is needed")

    def test_unpacked_binary_runs(self):
        root = os.path.join(self.tmp, "unpacked")
        subprocess.run(["dpkg-deb", "-x", self.deb, root], check=True)
        binary = os.path.join(root, "usr", "bin", "ostrel-cli")
        version = subprocess.run([binary, "--version"], capture_output=True, text=True, check=False, cwd=root,
                                 env=support.clean_environment())
        self.assertEqual((version.returncode, version.stdout), (0, support.VERSION + "\n"), version.stderr)
        help_text = subprocess.run([binary, "--help"], capture_output=True, text=True, check=False, cwd=root)
        self.assertEqual(help_text.returncode, 0)
        self.assertIn("ostrel-cli [OPTIONS] [RESOURCES]", help_text.stdout)
        stripped = subprocess.run(["file", "-b", binary], capture_output=True, text=True, check=True).stdout
        self.assertIn(", stripped", stripped)

    def test_lintian_finds_nothing(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed")
        done = subprocess.run(["lintian", "--fail-on", "error,warning", "--display-info", self.deb],
                              capture_output=True, text=True, check=False)
        # lintian warns about being run as root, as tests in a container are; and the
        # overrides are written for the optimised build, whose code holds the text one of
        # them is for, so an unoptimised build reports that override as unused.
        output = [line for line in (done.stdout + done.stderr).splitlines()
                  if line != "running with root privileges is not recommended!"
                  and " unused-override spelling-error-in-binary " not in line
                  and not re.match(r"^N: \d+ hints? overridden; 1 unused override$", line)]
        self.assertEqual(output, [], "lintian tags (fix them or add an override with its reason)")
        self.assertEqual(done.returncode, 0)


if __name__ == "__main__":
    unittest.main()
