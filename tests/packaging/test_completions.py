"""The installed shell completions, each loaded in its own shell: option words from
the program's tables, workflow names from `--list`, resource names from `--schema`,
files and directories, without network access and without leaving files behind."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest

import install_support as support

BASH_DRIVER = r'''
source "$1"
shift
complete -p ostrel-cli
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
_ostrel_cli
printf 'reply:%s\n' "${COMPREPLY[@]}"
'''

STATE_FILE = {
    "schema": {
        "scan.threshold": {"type": "int", "description": "Most findings allowed"},
        "scan.token": {"type": "string", "description": "Service token", "isSensitive": True},
    },
}


def setUpModule():
    if not support.BUILD_DIR:
        raise unittest.SkipTest("OSTREL_BUILD_DIR is not set")


def tearDownModule():
    support.remove_installed_prefix()


class Listener:
    """A TCP port on 127.0.0.1 that counts the connections made to it."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen()
        self.socket.settimeout(0.2)
        self.port = self.socket.getsockname()[1]
        self.connections = 0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopped.is_set():
            try:
                connection, _ = self.socket.accept()
            except socket.timeout:
                continue
            self.connections += 1
            connection.close()

    def close(self):
        self.stopped.set()
        self.thread.join()
        self.socket.close()


class CompletionCase(unittest.TestCase):
    """A working directory with a state file, and a package cache whose root registry
    offers two workflows and one tool from a server that must never be contacted."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = support.installed_prefix()
        cls.listener = Listener()
        cls.tmp = tempfile.mkdtemp(prefix="ostrel-completion-")
        cls.work = os.path.join(cls.tmp, "work")
        cls.cache = os.path.join(cls.tmp, "cache")
        os.makedirs(os.path.join(cls.cache, "registries"))
        os.makedirs(os.path.join(cls.work, "reports"))
        os.makedirs(os.path.join(cls.tmp, "user"))
        base = f"https://127.0.0.1:{cls.listener.port}"
        registry = {"name": "example", "url": f"{base}/registry.json",
                    "workflows": {"code-scan": f"{base}/w/code-scan.json", "lint": f"{base}/w/lint.json"},
                    "adapters": {}, "tools": {"tessary": f"{base}/t/tessary.json"}}
        with open(os.path.join(cls.cache, "registries", "example.json"), "w", encoding="utf-8") as f:
            json.dump(registry, f)
        with open(os.path.join(cls.work, "wf.json"), "w", encoding="utf-8") as f:
            json.dump(STATE_FILE, f)
        with open(os.path.join(cls.work, "wf-notes.txt"), "w", encoding="utf-8") as f:
            f.write("not a state file\n")
        # Reading the registries takes the cache's lock file, which any run leaves in place.
        subprocess.run([os.path.join(cls.prefix, "bin", "ostrel-cli"), "--list"], capture_output=True, check=True,
                       cwd=cls.work, env=support.clean_environment(OSTREL_CACHE_DIR=cls.cache))
        cls.before = cls.snapshot()

    @classmethod
    def tearDownClass(cls):
        cls.listener.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def snapshot(cls):
        """Every path under the scratch directory but user/, the shells' own home."""
        return sorted(path for path in (os.path.relpath(os.path.join(d, n), cls.tmp)
                                        for d, dirs, files in os.walk(cls.tmp) for n in dirs + files)
                      if path.split(os.sep)[0] != "user")

    def env(self):
        return support.clean_environment(
            PATH=os.path.join(self.prefix, "bin") + os.pathsep + os.environ.get("PATH", ""),
            OSTREL_CACHE_DIR=self.cache, HOME=os.path.join(self.tmp, "user"), TMPDIR=self.tmp)

    def run_shell(self, command):
        done = subprocess.run(command, capture_output=True, text=True, check=False, cwd=self.work, env=self.env(),
                              timeout=60)
        self.assertEqual(done.returncode, 0, f"{command}: {done.stdout}{done.stderr}")
        return done

    def check_left_nothing(self):
        self.assertEqual(self.snapshot(), self.before, "completing left files behind or changed the cache")
        self.assertEqual(self.listener.connections, 0, "completing contacted the registry server")

    # What every shell completes; "*" stands for every word of the program's tables
    # that starts with "-".
    CASES = [
        ("option prefix", ["ostrel-cli", "--sta"], ["--stage"]),
        ("every option and processor", ["ostrel-cli", "-"], "*"),
        ("processor words", ["ostrel-cli", "ve"], ["version"]),
        ("workflows for --stage", ["ostrel-cli", "--stage", ""], ["code-scan", "lint"]),
        ("workflows for --install", ["ostrel-cli", "--install", "l"], ["lint"]),
        ("workflows for --uninstall", ["ostrel-cli", "--uninstall", "c"], ["code-scan"]),
        ("tools for --use", ["ostrel-cli", "--use", ""], ["all", "ostrel-cli", "tessary"]),
        ("the choices of --ci", ["ostrel-cli", "--ci", ""], ["auto", "github", "gitlab", "none"]),
        ("a choice by its prefix", ["ostrel-cli", "--ci", "git"], ["github", "gitlab"]),
        ("files for --input", ["ostrel-cli", "--input", "wf"], ["wf-notes.txt", "wf.json"]),
        ("resources of the --input file", ["ostrel-cli", "--input", "wf.json", "scan."],
         ["scan.threshold=", "scan.token="]),
        ("built-in resources", ["ostrel-cli", "ostrel.br"], ["ostrel.break="]),
    ]

    # The shell a subclass drives, the cases only it completes, and how it shows a directory.
    shell = None
    extra_cases = []
    directory_suffix = "/"

    def setUp(self):
        if self.shell is None:
            self.skipTest("the shells are driven by the subclasses")
        if shutil.which(self.shell) is None:
            self.skipTest(f"{self.shell} is not installed")

    def expected(self, want):
        if want == "*":
            return sorted(w for w, _ in support.table_words() if w.startswith("-"))
        return sorted(want)

    def test_completes_each_case(self):
        cases = self.CASES + [("directories for --home", ["ostrel-cli", "--home", "re"],
                               ["reports" + self.directory_suffix])] + self.extra_cases
        for name, words, want in cases:
            with self.subTest(name):
                self.assertEqual(self.complete(words), self.expected(want))
        self.check_left_nothing()


class BashCompletion(CompletionCase):
    shell = "bash"
    directory_suffix = ""
    extra_cases = [
        ("every word for an empty word", ["ostrel-cli", ""], [w for w, _ in support.table_words()]),
        ("nothing for a value", ["ostrel-cli", "scan.threshold", "=", ""], []),
        ("nothing for a free option value", ["ostrel-cli", "--register", ""], []),
    ]

    def test_offers_every_word_of_the_help_text(self):
        help_text = subprocess.run([os.path.join(self.prefix, "bin", "ostrel-cli"), "--help"], capture_output=True,
                                   text=True, check=True).stdout
        offered = set(self.complete(["ostrel-cli", ""]))
        missing = [w for w in support.help_words(help_text) if w not in offered]
        self.assertEqual(missing, [], "words of the help text that the completions do not offer")

    def complete(self, words):
        done = self.run_shell(["bash", "--norc", "--noprofile", "-c", BASH_DRIVER, "bash",
                               os.path.join(self.prefix, support.BASH_COMPLETION), *words])
        lines = done.stdout.splitlines()
        self.assertEqual(lines[0], "complete -F _ostrel_cli ostrel-cli")
        return sorted(line[len("reply:"):] for line in lines[1:] if line != "reply:")


class FishCompletion(CompletionCase):
    shell = "fish"
    extra_cases = [("nothing for a value", ["ostrel-cli", "scan.threshold="], [])]

    def complete(self, words):
        directory = os.path.dirname(os.path.join(self.prefix, support.FISH_COMPLETION))
        line = " ".join(words)
        done = self.run_shell(["fish", "--no-config", "-c",
                               f"set -p fish_complete_path {directory}; complete -C '{line}'"])
        return sorted(line.split("\t")[0] for line in done.stdout.splitlines())


class ZshCompletion(CompletionCase):
    shell = "zsh"
    directory_suffix = ""
    extra_cases = [("nothing for a value", ["ostrel-cli", "scan.threshold="], [])]
    DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "complete_in_zsh.zsh")

    def complete(self, words):
        directory = os.path.dirname(os.path.join(self.prefix, support.ZSH_COMPLETION))
        done = self.run_shell(["zsh", "-f", self.DRIVER, directory, " ".join(words)])
        return sorted(done.stdout.splitlines())


if __name__ == "__main__":
    unittest.main()
