"""What the packaging suites share: the build tree under test, an installed copy of
it in a temporary prefix, the words the program accepts and the man page as text."""
import functools
import glob
import os
import re
import shutil
import subprocess
import tempfile

BUILD_DIR = os.environ.get("OSTREL_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("OSTREL_SOURCE_DIR", "")
VERSION = os.environ.get("OSTREL_VERSION", "")
CLI = os.environ.get("OSTREL_CLI", "")

MAN_PAGE = "share/man/man1/ostrel-cli.1.gz"
BASH_COMPLETION = "share/bash-completion/completions/ostrel-cli"
ZSH_COMPLETION = "share/zsh/vendor-completions/_ostrel-cli"
FISH_COMPLETION = "share/fish/vendor_completions.d/ostrel-cli.fish"
DOC_DIR = "share/doc/ostrel-cli"


def clean_environment(**extra):
    """The caller's environment without the variables that steer the program."""
    env = {k: v for k, v in os.environ.items()
           if not k.upper().startswith("OSTREL_") and k != "INTERNAL_OVERRIDE_OSTREL_OS"}
    env.update(extra)
    return env


def install(prefix):
    """`cmake --install` of the build tree into prefix; returns its output."""
    done = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise AssertionError(f"cmake --install failed:\n{done.stdout}{done.stderr}")
    return done.stdout


@functools.cache
def installed_prefix():
    """One installed tree per test process, moved after installing so that nothing
    in it can lean on the place it was installed to."""
    root = tempfile.mkdtemp(prefix="ostrel-install-")
    install(os.path.join(root, "staged"))
    os.rename(os.path.join(root, "staged"), os.path.join(root, "moved"))
    return os.path.join(root, "moved")


def remove_installed_prefix():
    if installed_prefix.cache_info().currsize:
        shutil.rmtree(os.path.dirname(installed_prefix()), ignore_errors=True)
        installed_prefix.cache_clear()


@functools.cache
def table_words():
    """(word, takes an argument) for every option and processor of the program's tables."""
    words = []
    with open(os.path.join(BUILD_DIR, "completions", "words.tsv"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            words.append((fields[1], fields[0] == "option" and fields[2] != "0"))
    return words


def help_words(help_text):
    """Every option and processor word the help text names in its rows."""
    words = []
    for line in help_text.splitlines():
        match = re.match(r"^ (\S.*?)\s*: ", line)
        if match:
            for part in match.group(1).split(" | "):
                words.append(part.split(" ")[0])
    return words


def render_man_page(path):
    """The man page as plain text, wide enough that no option word is broken."""
    done = subprocess.run(["man", "-l", path], capture_output=True, text=True, check=False,
                          env=clean_environment(MANWIDTH="200", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8"))
    if done.returncode != 0:
        raise AssertionError(f"man -l {path} failed ({done.returncode}): {done.stderr}")
    return done.stdout


def man_sections(text):
    """Section title to its text, for a page rendered by render_man_page."""
    sections = {}
    title = None
    for line in text.splitlines():
        if re.match(r"^[A-Z][A-Z ]+$", line):
            title = line
            sections[title] = ""
        elif title:
            sections[title] += line + "\n"
    return sections


def environment_variables_read_by_sources():
    """The names of environment variables spelled out in src/: every text literal
    holding OSTREL_ in a name, and every name given to getenv."""
    names = set()
    for path in glob.glob(os.path.join(SOURCE_DIR, "src", "**", "*.[ch]pp"), recursive=True):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        names.update(re.findall(r'"([A-Z0-9_]*OSTREL_[A-Z0-9_]*[A-Z0-9])"', text))
        names.update(re.findall(r'getenv\("([A-Za-z0-9_]+)"\)', text))
    return names


def elf_files(root):
    found = []
    for directory, _, files in os.walk(root):
        for name in files:
            path = os.path.join(directory, name)
            if not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        found.append(path)
    return found
