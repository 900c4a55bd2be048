"""The console in a CI job: one section per adapter, printed when it ends
(expanded when it failed), the masked texts registered with the GitHub runner
before any adapter starts, annotations within the runner's limit, the step
summary; and outside a CI, or with --ci none, the console as it always is."""
import base64
import binascii
import json
import os
import re
import subprocess
import sys
import unittest
import urllib.parse

from cli_support import CLI, FIXTURES, CliTestCase

SECRET = "Ci-S3cret/Token+42?"
LEAK = os.path.join(FIXTURES, "robustness", "leak_secret.py")
FORMS = [SECRET, base64.b64encode(SECRET.encode()).decode()[:24], base64.b64encode(SECRET.encode() + b"\n").decode()[:24],
         urllib.parse.quote_plus(SECRET), re.sub(r"%[0-9A-F]{2}", lambda m: m.group(0).lower(), urllib.parse.quote(SECRET, safe="")),
         binascii.hexlify(SECRET.encode()).decode(), binascii.hexlify(SECRET.encode()).decode().upper()]
TIME = "2024-03-05T14:07:09+01:00"


def sh(name, script, ins=None):
    return {"name": name, "type": "json", "stage": "s", "config": {"command": ["sh", "-c", script], "in": ins or [], "out": []}}


def json_line(level, msg, **fields):
    return json.dumps({"level": level, "time": TIME, "msg": msg, **fields})


NOISY = "".join("echo '%s'\n" % json_line("error", "bad thing %d" % i, file="src/a.c", line=i + 1, col=2)
                for i in range(12)) + "".join("echo '%s'\n" % json_line("warning", "odd thing %d" % i)
                                              for i in range(12))
ADAPTERS = [
    sh("fails", "echo 'broken step' >&2; exit 3"),
    {"name": "leaks", "type": "json", "stage": "s",
     "config": {"command": [sys.executable, LEAK, "encoded", "app.token"], "in": ["app.token"], "out": []}},
    sh("noisy", NOISY),
    sh("quiet", "echo hello; echo world"),
]
TIMES = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{4} \S+ |\d+\.\ds\b")


class CiConsole(CliTestCase):
    def setUp(self):
        super().setUp()
        self.write_json("in.json", {"schema": {"app.token": {"type": "string", "isSensitive": True}},
                                    "data": {"app": {"token": SECRET}}, "adapters": ADAPTERS, "stages": ["s"]})

    def run_in(self, env, *args):
        # Bytes as written: GitLab's section lines hold a CR, which text mode would turn into a line feed.
        r = subprocess.run([CLI, "--input", "in.json", *args], cwd=self.work, env=self.env(env), capture_output=True,
                           timeout=60)
        self.assertEqual(r.returncode, 2, r.stdout)
        lines = r.stdout.decode().split("\n")
        # The runner hides the texts it is told, and the lines telling them.
        shown = "\n".join(line for line in lines if not line.startswith("::add-mask::"))
        for form in FORMS:
            self.assertNotIn(form, shown)
            self.assertNotIn(form, self.log_text())
        return lines

    def block(self, lines, start, name, end=None):
        """The lines from the one at `start` up to `end` (or up to the next line of
        the CI's syntax); each must be a line of `name`."""
        body = []
        for line in lines[start + 1:]:
            if line == end or (end is None and (line.startswith("::") or "\x1b[0K" in line)):
                break
            if line.startswith("::error") or line.startswith("::warning"):
                continue
            body.append(line)
        self.assertTrue(body, name)
        for line in body:
            self.assertIn("[%s] " % name, line)
        return body

    def test_github_actions(self):
        summary = os.path.join(self.tmp, "summary.md")
        with open(summary, "w") as f:
            f.write("earlier step\n")
        lines = self.run_in({"GITHUB_ACTIONS": "true", "GITHUB_STEP_SUMMARY": summary})
        masks = [i for i, line in enumerate(lines) if line.startswith("::add-mask::")]
        started = lines.index(next(line for line in lines if line.endswith("Starting Adapter: leaks")))
        self.assertTrue(masks and max(masks) < started, "registered before the adapter that prints it starts")
        told = [urllib.parse.unquote(lines[i][len("::add-mask::"):]) for i in masks]
        for form in FORMS:
            self.assertTrue(any(t in form or form in t for t in told), form)
        for name in ("leaks", "noisy", "quiet"):
            title = [i for i, line in enumerate(lines) if re.fullmatch(r"::group::%s — done in \d+\.\ds" % name, line)]
            self.assertEqual(len(title), 1, name)
            self.block(lines, title[0], name, "::endgroup::")
        failed = [i for i, line in enumerate(lines) if re.fullmatch(r"fails — failed in \d+\.\ds", line)]
        self.assertEqual(len(failed), 1, "a failed adapter's block is outside a group")
        self.assertIn("broken step", self.block(lines, failed[0], "fails")[0])
        self.assertIn("form <HIDDEN>", "\n".join(lines))
        errors = [line for line in lines if line.startswith("::error title=") and "failed (" not in line]
        warnings = [line for line in lines if line.startswith("::warning title=")]
        self.assertEqual(len(errors), 10)
        self.assertEqual(len(warnings), 10)
        self.assertIn("::error title=noisy,file=src/a.c,line=1,col=2::bad thing 0", errors + ["::error title=fails::broken step"])
        self.assertIn("ostrel-cli: 3 more error and 2 more warning annotations were left out (the runner shows at "
                      "most 10 of each)", lines)
        self.assertIn("::error title=fails::fails failed (exit status 3); exit code 2: an adapter failed", lines)
        with open(summary) as f:
            text = f.read()
        self.assertTrue(text.startswith("earlier step\n### ostrel-cli\n\n| adapter | stage | status | exit | time | lines |"))
        self.assertRegex(text, r"\| fails \| s \| failed \| exit status 3 \| \d+\.\ds \| 1 \|")
        self.assertRegex(text, r"\| quiet \| s \| done \| exit status 0 \| \d+\.\ds \| 2 \|")
        self.assertIn("\nExit code 2: an adapter failed\n", text)
        self.assertIn("Standard error of fails (last 20 lines):\n\n```\nbroken step\n```\n", text)
        for form in FORMS:
            self.assertNotIn(form, text)

    def test_gitlab_ci(self):
        lines = self.run_in({"GITLAB_CI": "true"})
        self.assertFalse([line for line in lines if line.startswith("::")])
        for name, collapsed in (("leaks", True), ("noisy", True), ("quiet", True), ("fails", False)):
            starts = [i for i, line in enumerate(lines)
                      if re.fullmatch(r"\x1b\[0Ksection_start:\d+:(ostrel_\d+_%s)%s\r\x1b\[0K%s — %s in \d+\.\ds"
                                      % (name, re.escape("[collapsed=true]") if collapsed else "", name,
                                         "done" if collapsed else "failed"), line)]
            self.assertEqual(len(starts), 1, name)
            section = re.search(r"section_start:\d+:(\w+)", lines[starts[0]]).group(1)
            end = next(i for i, line in enumerate(lines) if re.fullmatch(r"\x1b\[0Ksection_end:\d+:%s\r\x1b\[0K" % section, line))
            self.assertEqual(self.block(lines, starts[0], name), [l for l in lines[starts[0] + 1:end]])

    def test_outside_a_ci_and_with_ci_none_the_console_is_as_always(self):
        plain = self.run_in({})
        self.assertFalse([line for line in plain if line.startswith("::") or "\x1b[0K" in line])
        forced = self.run_in({"GITHUB_ACTIONS": "true", "GITLAB_CI": "true"}, "--ci", "none")
        env = self.run_in({"GITHUB_ACTIONS": "true", "OSTREL_CI": "none"})
        # Adapters run at once: the order of their blocks may differ from run to run.
        strip = lambda lines: sorted(TIMES.sub("", line) for line in lines)
        self.assertEqual(strip(forced), strip(plain))
        self.assertEqual(strip(env), strip(plain))

    def test_json_console_stays_json_lines(self):
        lines = self.run_in({"GITHUB_ACTIONS": "true"}, "--json-log")
        for line in lines:
            if line:
                json.loads(line)

    def test_an_unknown_ci_is_refused(self):
        r = self.run_cli("--ci", "jenkins", "ostrel.break=false")
        self.assertExit(r, 1)
        self.assertIn("--ci must be followed by auto, github, gitlab or none", r.stdout)


if __name__ == "__main__":
    unittest.main()
