"""An adapter that prints a sensitive value by mistake: every sensitive value the
run holds is "<HIDDEN>" on the console, in "ostrel.log" (text and JSON lines) and
in both capture files, which only their owner may read; the adapter itself still
gets the real value."""
import base64
import binascii
import glob
import json
import os
import shutil
import stat
import unittest
import urllib.parse

from robust_support import RobustCase, python_adapter

TYPES = {"Creds": {"user": {"type": "string"}, "password": {"type": "string", "isSensitive": True}}}
SCHEMA = {
    "app.token": {"type": "string", "isSensitive": True},
    "app.pin": {"type": "int", "isSensitive": True},
    "app.list": {"type": "[]string", "isSensitive": True},
    "app.creds": {"type": "Creds"},
    "app.short": {"type": "string", "isSensitive": True},
    "app.accounts": {"type": "[]Creds"},
}


def leak(how, key, name="leak", outs=None, ins=None):
    if ins is None:
        ins = [] if how == "produce" else [key]
    return python_adapter(name, "s", "leak_secret.py", how, key, ins=ins, outs=outs)


class Leak:
    def __init__(self, name, adapters, secrets, shown, stream="stdout", words=(), env=None, data=None,
                 field=False, debug=True, relayed_only=(), encoded=()):
        self.name, self.adapters, self.secrets, self.shown = name, adapters, secrets, shown
        self.stream, self.words, self.env, self.data, self.field = stream, list(words), env or {}, data, field
        self.debug = debug
        # Texts that must not be on the console or in the log (the capture files
        # keep the adapter's bytes, in which only the registered spellings are masked).
        self.relayed_only = list(relayed_only)
        # Encoded spellings of the secrets, which must be nowhere either.
        self.encoded = list(encoded)


ENCODED = "Enc0ded/S3cret+Value?"
ENCODED_FORMS = [base64.b64encode(ENCODED.encode()).decode(), base64.b64encode(ENCODED.encode() + b"\n").decode()[:24],
                 urllib.parse.quote_plus(ENCODED), urllib.parse.quote(ENCODED, safe="").lower(),
                 binascii.hexlify(ENCODED.encode()).decode(), binascii.hexlify(ENCODED.encode()).decode().upper()]
TIME = '"time":"2024-03-05T14:07:09+01:00"'
ESCAPED_LINES = "".join(line + "\n" for line in [
    r'{"level":"info","msg":"\u0053tr1ngS3cret!"}',
    '{"level":"info",%s,"msg":"\\u0053tr1ngS3cret!"}' % TIME,
    '{"level":"info",%s,"msg":"pass\\/word123"}' % TIME,
    '{"level":"info",%s,"msg":"field","detail":"p\\u00E4ssw\\u00f6rd99"}' % TIME,
    r"plain pass\/word123 and p\u00E4ssw\u00F6rd99",
])


LEAKS = [
    Leak("plain line", [leak("plain", "app.token")], ["supersecret123"], "value is <HIDDEN>",
         env={"OSTREL_APP_TOKEN": "supersecret123"}),
    Leak("JSON line message and field", [leak("json", "app.token")], ["json-s3cr3t-value"],
         "value is <HIDDEN>", words=["app.token=json-s3cr3t-value"], field=True),
    Leak("standard error", [leak("stderr", "app.token")], ["stderr-s3cr3t"], "value is <HIDDEN>",
         stream="stderr", words=["app.token=stderr-s3cr3t"]),
    Leak("multi-line value", [leak("plain", "app.token")], ["first-line-s3cr3t", "second-line-s3cr3t"],
         "value is <HIDDEN>", data={"app": {"token": "first-line-s3cr3t\nsecond-line-s3cr3t"}}),
    Leak("set upstream, printed downstream",
         [leak("produce", "app.token", name="up", outs=["app.token"]), leak("plain", "app.token", name="down")],
         ["upstream-s3cr3t"], "value is <HIDDEN>", env={"LEAK_VALUE": "upstream-s3cr3t"}),
    Leak("split across two output chunks", [leak("split", "app.token")], ["split-across-chunks-s3cr3t"],
         "value is <HIDDEN>", words=["app.token=split-across-chunks-s3cr3t"]),
    Leak("number", [leak("plain", "app.pin")], ["918273645"], "value is <HIDDEN>", words=["app.pin=918273645"]),
    Leak("list element", [leak("plain", "app.list")], ["alpha-s3cr3t", "beta-s3cr3t"],
         "value is <HIDDEN> <HIDDEN>", data={"app": {"list": ["alpha-s3cr3t", "beta-s3cr3t"]}}),
    Leak("object field", [leak("plain", "app.creds.password")], ["objpass-s3cr3t"], "value is <HIDDEN>",
         data={"app": {"creds": {"user": "someone", "password": "objpass-s3cr3t"}}}),
    # Without debug lines the store reports only the sensitive fields of list elements.
    Leak("field of a list element, without debug", [leak("plain", "app.accounts", ins=["app.*"])],
         ["listpass-s3cr3t"], "value is {'password': '<HIDDEN>', 'user': 'someone'}",
         data={"app": {"accounts": [{"user": "someone", "password": "listpass-s3cr3t"}]}}, debug=False),
    Leak("raw, base64 with and without a line feed, URL-encoded in both cases, hex", [leak("encoded", "app.token")],
         [ENCODED], "form <HIDDEN>", words=["app.token=" + ENCODED], encoded=ENCODED_FORMS),
    Leak("JSON escapes in JSON lines and plain lines", [leak("echo", "app.token", ins=["app.*"])],
         ["Str1ngS3cret!", "pass/word123", "p\u00e4ssw\u00f6rd99"], "plain <HIDDEN> and <HIDDEN>",
         data={"app": {"token": "Str1ngS3cret!", "list": ["pass/word123", "p\u00e4ssw\u00f6rd99"]}},
         env={"LEAK_LINES": ESCAPED_LINES},
         relayed_only=[r"\u0053tr1ngS3cret", r"pass\/word123", r"p\u00E4ssw\u00f6rd99", r"p\u00E4ssw\u00F6rd99"]),
]


class AdapterOutputSecrets(RobustCase):
    def run_leak(self, case, json_console):
        shutil.rmtree(self.home, ignore_errors=True)
        state = {"types": TYPES, "schema": SCHEMA, "adapters": case.adapters, "stages": ["s"]}
        if case.data:
            state["data"] = case.data
        self.write_json("in.json", state)
        form = "--json-log" if json_console else "--json-log-file"
        debug = ["--debug"] if case.debug else []
        r = self.run_cli("--input", "in.json", *debug, form, *case.words, env=case.env)
        self.assertEndedCleanly(r, codes={0})
        return r

    def captures(self, adapter):
        found = {}
        for stream in ("stdout", "stderr"):
            paths = glob.glob(os.path.join(self.home, adapter, "*-" + stream))
            self.assertEqual(len(paths), 1, paths)
            self.assertEqual(stat.S_IMODE(os.stat(paths[0]).st_mode), 0o600, paths[0])
            with open(paths[0], encoding="utf-8") as f:
                found[stream] = f.read()
        return found

    def json_lines(self, text):
        return [json.loads(line) for line in text.splitlines() if line.startswith("{")]

    def test_every_leak_is_hidden_everywhere(self):
        for case in LEAKS:
            for json_console in (False, True):
                with self.subTest(case.name, json_console=json_console):
                    r = self.run_leak(case, json_console)
                    console, log = self.output(r), self.log_text()
                    printer = case.adapters[-1]["name"]
                    captures = self.captures(printer)
                    places = {"console": console, "ostrel.log": log, **captures}
                    for secret in case.secrets + case.encoded:
                        for where, text in places.items():
                            self.assertNotIn(secret, text, where)
                    for spelling in case.relayed_only:
                        self.assertNotIn(spelling, console, "console")
                        self.assertNotIn(spelling, log, "ostrel.log")
                    if not case.relayed_only:
                        self.assertIn(case.shown, captures[case.stream])
                    text_form, json_form = (log, console) if json_console else (console, log)
                    self.assertIn("[%s] " % printer, text_form)
                    self.assertIn(case.shown, text_form)
                    entries = [e for e in self.json_lines(json_form) if e.get("logger") == printer]
                    self.assertIn(case.shown, [e["msg"].rstrip("\n") for e in entries])
                    if case.field:
                        self.assertIn("<HIDDEN>", [e.get("detail") for e in entries])
                    if case.relayed_only:
                        continue  # the adapter prints given lines, not its value
                    with open(os.path.join(self.home, "seen"), encoding="utf-8") as f:
                        seen = f.read()
                    for secret in case.secrets:
                        self.assertIn(secret, seen, "the adapter gets the real value")

    def test_value_too_short_to_mask_is_left_alone(self):
        case = Leak("3 bytes", [leak("plain", "app.short")], [], "value is abc", words=["app.short=abc"])
        r = self.run_leak(case, False)
        console = self.output(r)
        self.assertIn("value is abc", console)
        self.assertIn("value is abc", self.log_text())
        self.assertIn("value is abc", self.captures("leak")["stdout"])
        self.assertIn("Value of resource 'app.short' is too short to be masked in adapter output", console)


if __name__ == "__main__":
    unittest.main()
