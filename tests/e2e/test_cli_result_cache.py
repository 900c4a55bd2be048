"""The result cache: adapters that declare "cache" are not run again while what
they depend on is unchanged, with their results kept in the cache directory and
on an nginx cache server started by the tests (plain HTTP and HTTPS)."""
import hashlib
import json
import os
import re
import shutil
import socket
import sys
import tempfile
import threading
import time
import unittest

from cli_support import CliTestCase, FIXTURES

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from nginx_cache_server import NginxCacheServer  # noqa: E402

STEP = os.path.join(FIXTURES, "result_cache", "cache_step.py")
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+ UTC ")


def step(name, stage="s", ins=(), cache=True, options=()):
    return {"name": name, "type": "json", "stage": stage,
            "config": {"command": ["./tools/%s.py" % name, name, "ledger.txt", *options],
                       "in": list(ins), "out": ["%s.result" % name], "cache": cache}}


def schema_for(*names, extra=None):
    schema = {"%s.result" % n: {"type": "string", "description": "made by %s" % n} for n in names}
    schema.update(extra or {})
    return schema


def step_lines(stdout):
    """The relayed lines of the steps, without time stamps and the replay marker."""
    lines = []
    for line in stdout.splitlines():
        line = STAMP.sub("", line)
        if "] INFO: " in line or "] ERROR: " in line:
            text = line.split(": ", 1)[1].replace("(cached) ", "", 1)
            if text.startswith("step "):
                lines.append(line.split(" ", 1)[0] + " " + text)
    return sorted(lines)


class CacheCase(CliTestCase):
    def setUp(self):
        super().setUp()
        os.makedirs(self.path("tools"))
        os.makedirs(self.path("src"))
        with open(self.path("src", "a.txt"), "w") as f:
            f.write("alpha\n")

    def add_program(self, name):
        target = self.path("tools", "%s.py" % name)
        shutil.copyfile(STEP, target)
        os.chmod(target, 0o755)

    def pipeline(self, value="one", extra_env_name="B_MODE"):
        """a reads src/a.txt and writes out/a.txt; b reads a's result and an environment
        variable; c reads the resource x.v and writes out/c/c.txt."""
        for n in "abc":
            self.add_program(n)
        self.write_json("wf.json", {
            "schema": schema_for("a", "b", "c", extra={"x.v": {"type": "string", "description": "given"}}),
            "data": {"x": {"v": value}},
            "adapters": [
                step("a", options=["--source", "src/a.txt", "--file", "out/a.txt"],
                     cache={"files": ["src/*.txt"], "outputs": ["out/a.txt"]}),
                step("b", ins=["a.result"], options=["--in", "a.result", "--env", extra_env_name],
                     cache={"env": [extra_env_name]}),
                step("c", ins=["x.v"], options=["--in", "x.v", "--file", "out/c/c.txt"],
                     cache={"outputs": ["out/**/*.txt"]}),
            ],
            "stages": ["s"],
        })

    def ledger(self):
        """The steps that ran since the last call, sorted."""
        path = self.path("ledger.txt")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            ran = sorted(f.read().split())
        os.remove(path)
        return ran

    def outputs(self):
        found = {}
        for rel in ("out/a.txt", "out/c/c.txt"):
            p = self.path(rel)
            if os.path.exists(p):
                with open(p) as f:
                    found[rel] = (f.read(), os.stat(p).st_mode & 0o777)
        return found

    def run_pipeline(self, *args, env=None, code=0):
        r = self.run_cli("--input", "wf.json", "--out", "state.json", *args, env=env)
        self.assertExit(r, code)
        with open(self.path("state.json"), "rb") as f:
            state = f.read()
        return r, state

    def results_dir(self, cache=None):
        return os.path.join(cache or self.cache, "results")

    def local_records(self, cache=None):
        d = os.path.join(self.results_dir(cache), "ac")
        return sorted(os.listdir(d)) if os.path.isdir(d) else []


class LocalCache(CacheCase):
    def test_second_run_runs_nothing_and_gives_the_same_results(self):
        self.pipeline()
        first, first_state = self.run_pipeline()
        self.assertEqual(self.ledger(), ["a", "b", "c"])
        first_outputs = self.outputs()
        for rel in first_outputs:
            os.remove(self.path(rel))
        second, second_state = self.run_pipeline()
        self.assertEqual(self.ledger(), [])
        self.assertEqual(second_state, first_state)
        self.assertEqual(self.outputs(), first_outputs)
        self.assertEqual(first_outputs["out/a.txt"], ("a(alpha)\n", 0o750))
        self.assertEqual(step_lines(second.stdout), step_lines(first.stdout))
        self.assertIn("[a] INFO: (cached) step a made a(alpha)", second.stdout)
        self.assertIn("[b] ERROR: (cached) step b note", second.stdout)
        self.assertRegex(second.stdout, r"\n  a +s +cached, saved \d+\.\ds ")
        self.assertRegex(first.stdout, r"\n  a +s +done ")

    def test_a_hit_goes_through_the_same_read_back(self):
        for n in ("first", "later"):
            self.add_program(n)
        self.write_json("wf.json", {
            "schema": schema_for("first", "later"), "stages": ["s"],
            "adapters": [step("first", options=["--stage", "next", "--log-json", "from json"]),
                         step("later", stage="next", ins=["first.result"], options=["--in", "first.result"])]})
        runs = [self.run_pipeline() for _ in range(2)]
        self.assertEqual(self.ledger(), ["first", "later"])
        self.assertEqual(runs[1][1], runs[0][1])
        # The stage the recorded data file names is enabled, its adapter is answered too.
        self.assertRegex(runs[1][0].stdout, r"\n  later +next +cached")
        self.assertIn("[first] WARNING: from json", runs[0][0].stdout)
        self.assertIn("[first] WARNING: (cached) from json", runs[1][0].stdout)
        r = self.run_cli("--input", "wf.json", "--json-log")
        replayed = [json.loads(line) for line in r.stdout.splitlines()
                    if line.startswith("{") and "from json" in line]
        self.assertEqual(len(replayed), 1, r.stdout)
        self.assertEqual(replayed[0].get("replayed"), True, replayed)

    def test_a_change_reruns_exactly_the_adapters_that_depend_on_it(self):
        def edit_source():
            with open(self.path("src", "a.txt"), "w") as f:
                f.write("beta\n")

        def edit_program():
            with open(self.path("tools", "c.py"), "a") as f:
                f.write("# changed\n")

        def new_source_file():
            with open(self.path("src", "more.txt"), "w") as f:
                f.write("more\n")

        cases = [
            # what changes, how, the extra environment of the second run, the steps that run again
            ("input file", edit_source, {}, ["a", "b"]),
            ("a new file matching the glob", new_source_file, {}, ["a"]),
            ("environment value", None, {"B_MODE": "fast"}, ["b"]),
            ("resource value", lambda: self.pipeline(value="two"), {}, ["c"]),
            ("program", edit_program, {}, ["c"]),
        ]
        for what, change, env, reruns in cases:
            with self.subTest(what):
                shutil.rmtree(self.results_dir(), ignore_errors=True)
                with open(self.path("src", "a.txt"), "w") as f:
                    f.write("alpha\n")
                if os.path.exists(self.path("src", "more.txt")):
                    os.remove(self.path("src", "more.txt"))
                self.pipeline()
                self.run_pipeline()
                self.ledger()
                if change:
                    change()
                self.run_pipeline(env=env)
                self.assertEqual(self.ledger(), reruns)

    def test_only_successful_runs_are_kept(self):
        self.add_program("f")
        self.write_json("wf.json", {"schema": schema_for("f"), "stages": ["s"],
                                    "adapters": [step("f", options=["--exit", "3"])]})
        for _ in range(2):
            r = self.run_cli("--input", "wf.json")
            self.assertExit(r, 2)
            self.assertEqual(self.ledger(), ["f"])
        self.assertEqual(self.local_records(), [])

    def test_cache_mode_off_and_read_only(self):
        self.pipeline()
        r, _ = self.run_pipeline("--cache-mode", "read", "--debug")
        self.assertEqual(self.ledger(), ["a", "b", "c"])
        self.assertEqual(self.local_records(), [])
        self.run_pipeline()
        self.ledger()
        r, _ = self.run_pipeline("--cache-mode", "off", "--debug")
        self.assertEqual(self.ledger(), ["a", "b", "c"])
        self.assertIn("Adapter 'a' is not cached: the cache mode is off", r.stdout)
        self.run_pipeline("--cache-mode", "read")
        self.assertEqual(self.ledger(), [])

    def test_debug_shows_the_key_description(self):
        self.pipeline()
        r, _ = self.run_pipeline("--debug", env={"B_MODE": "quiet-value"})
        m = re.search(r"\[b\] DEBUG: Result cache key ([0-9a-f]{64}) of:\n(.*?)\n\d{4}-", r.stdout, re.S)
        self.assertIsNotNone(m, r.stdout)
        key, description = m.group(1), m.group(2) + "\n"
        self.assertEqual(hashlib.sha256(description.encode()).hexdigest(), key)
        self.assertTrue(description.startswith("ostrel-result-cache 1\n"), description)
        self.assertIn('arg "./tools/b.py"\narg "b"\narg "ledger.txt"\n', description)
        self.assertNotIn("data.json", description)
        self.assertIn('env "B_MODE" "sha256:%s"\n' % hashlib.sha256(b"quiet-value").hexdigest(), description)
        self.assertNotIn("quiet-value", description)
        a = re.search(r"\[a\] DEBUG: Result cache key [0-9a-f]{64} of:\n(.*?)\n\d{4}-", r.stdout, re.S).group(1)
        self.assertIn('file "src/a.txt" "sha256:%s"' % hashlib.sha256(b"alpha\n").hexdigest(), a)
        # The plan shows the same facts, but for the data file, which is not yet written.
        plan = self.run_cli("--input", "wf.json", "--plan", env={"B_MODE": "quiet-value"})
        self.assertExit(plan, 0)
        shown = re.search(r"  b \(json, stage s\)\n(?:    .*\n)*?    result cache key of:\n((?:      .*\n)+)",
                          plan.stdout)
        self.assertIsNotNone(shown, plan.stdout)
        planned = shown.group(1).replace("      ", "")
        self.assertEqual(re.sub(r'data "[^"]*"', "data", planned), re.sub(r'data "[^"]*"', "data", description))
        self.assertIn('data "written when the adapter starts"\n', planned)

    def test_a_damaged_local_blob_is_removed_and_the_adapter_runs(self):
        self.pipeline()
        self.run_pipeline()
        self.ledger()
        blobs = os.path.join(self.results_dir(), "cas")
        for name in os.listdir(blobs):
            with open(os.path.join(blobs, name), "ab") as f:
                f.write(b"tampered")
        r, _ = self.run_pipeline()
        self.assertEqual(self.ledger(), ["a", "b", "c"])
        self.assertIn("Ignored a damaged blob", r.stdout)
        for name in os.listdir(blobs):
            with open(os.path.join(blobs, name), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), name)

    def test_size_cap_trims_after_the_run(self):
        self.pipeline()
        self.run_pipeline("--cache-max-size", "0")
        self.assertEqual(self.local_records(), [])
        self.assertEqual(os.listdir(os.path.join(self.results_dir(), "cas")), [])
        self.ledger()
        self.run_pipeline()
        self.assertEqual(len(self.local_records()), 3)
        r = self.run_cli("--purge", "--cache-max-size", "0")
        self.assertExit(r, 0)
        self.assertEqual(self.local_records(), [])
        r = self.run_cli("--cache-max-size", "5x")
        self.assertExit(r, 1)
        self.assertIn("--cache-max-size must be followed by a size such as 512M or 2G", r.stdout)

    def test_sensitive_inputs(self):
        self.add_program("s")
        self.add_program("echo")
        schema = schema_for("s", "echo", extra={"app.token": {"type": "string", "description": "t",
                                                              "isSensitive": True}})

        def workflow(token, sensitive):
            cache = {"sensitive": "hash"} if sensitive else True
            self.write_json("wf.json", {"schema": schema, "data": {"app": {"token": token}}, "stages": ["s"],
                                        "adapters": [step("s", ins=["app.token"], cache=cache),
                                                     step("echo", ins=["app.token"], cache={"sensitive": "hash"},
                                                          options=["--in", "app.token"])]})

        secret = {"OSTREL_CACHE_SECRET": "k3y-for-tests"}
        workflow("tok-1234567", sensitive=False)
        r = self.run_cli("--input", "wf.json", "--debug", env=secret)
        self.assertExit(r, 0)
        self.assertIn("Adapter 's' is not cached: it reads the sensitive resource app.token and its \"cache\" "
                      "member does not say \"sensitive\": \"hash\"", r.stdout)
        workflow("tok-1234567", sensitive=True)
        r = self.run_cli("--input", "wf.json", "--debug")
        self.assertIn("Adapter 's' is not cached: it reads the sensitive resource app.token and "
                      "OSTREL_CACHE_SECRET is not set", r.stdout)
        self.assertEqual(self.local_records(), [])
        self.ledger()

        r = self.run_cli("--input", "wf.json", "--debug", env=secret)
        self.assertExit(r, 0)
        self.assertIn("Adapter 'echo' is not cached: its results are not stored, since they hold a sensitive value",
                      r.stdout)
        self.assertEqual(len(self.local_records()), 1)
        self.assertRegex(r.stdout, r'data "hmac-sha256:[0-9a-f]{64}"')
        for root, _, names in os.walk(self.results_dir()):
            for n in names:
                with open(os.path.join(root, n), "rb") as f:
                    self.assertNotIn(b"tok-1234567", f.read())
        self.ledger()
        self.run_cli("--input", "wf.json", env=secret)
        self.assertEqual(self.ledger(), ["echo"])
        workflow("tok-7654321", sensitive=True)
        self.run_cli("--input", "wf.json", env=secret)
        self.assertEqual(self.ledger(), ["echo", "s"])
        self.run_cli("--input", "wf.json", env={"OSTREL_CACHE_SECRET": "another-key"})
        self.assertEqual(self.ledger(), ["echo", "s"])


    def test_a_sensitive_field_of_a_custom_type_counts_as_sensitive(self):
        self.add_program("s")
        types = {"Creds": {"user": {"type": "string"}, "password": {"type": "string", "isSensitive": True}}}
        cases = [
            # what, its schema, its value, what the adapter reads, how the debug line names it
            ("object field", {"app.creds": {"type": "Creds", "description": "c"}},
             {"creds": {"user": "someone", "password": "objpass-s3cr3t"}}, "app.creds.*",
             "the sensitive resource app.creds.password"),
            ("field of a list element", {"app.accounts": {"type": "[]Creds", "description": "c"}},
             {"accounts": [{"user": "someone", "password": "listpass-s3cr3t"}]}, "app.accounts",
             "a sensitive value"),
        ]
        for what, schema, data, ins, named in cases:
            with self.subTest(what):
                shutil.rmtree(self.results_dir(), ignore_errors=True)
                self.write_json("wf.json", {"types": types, "schema": schema_for("s", extra=schema),
                                            "data": {"app": data}, "stages": ["s"],
                                            "adapters": [step("s", ins=[ins])]})
                r = self.run_cli("--input", "wf.json", "--debug")
                self.assertExit(r, 0)
                self.assertIn("Adapter 's' is not cached: it reads %s and its \"cache\" member "
                              "does not say \"sensitive\": \"hash\"" % named, r.stdout)
                self.assertEqual(self.local_records(), [])


class RemoteCache(CacheCase):
    def server(self, **kwargs):
        d = tempfile.mkdtemp(prefix="ostrel-nginx-")
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        s = NginxCacheServer(d, **kwargs).start()
        self.addCleanup(s.stop)
        return s

    def other_machine(self):
        d = tempfile.mkdtemp(prefix="ostrel-cache-b-")
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        return d

    def test_two_machines_share_one_server(self):
        cases = [
            # the server, and what OSTREL_REMOTE_CACHE_HEADER says
            ("http", {}, None),
            ("https", {"tls": True}, None),
            ("bearer token", {"header": ("Authorization", "Bearer t0ken")}, "t0ken"),
            ("header", {"header": ("X-Cache-Key", "abc")}, "X-Cache-Key: abc"),
        ]
        for what, kwargs, header in cases:
            with self.subTest(what):
                s = self.server(**kwargs)
                env = dict(s.env(), OSTREL_CACHE_DIR=self.other_machine())
                if header:
                    env["OSTREL_REMOTE_CACHE_HEADER"] = header
                self.pipeline()
                first, first_state = self.run_pipeline(env=env)
                self.assertNotIn("WARN", first.stdout)
                self.assertEqual(self.ledger(), ["a", "b", "c"])
                self.assertEqual(len([f for f in s.files() if f.startswith("ac/")]), 3)
                first_outputs = self.outputs()
                for rel in first_outputs:
                    os.remove(self.path(rel))
                env_b = dict(env, OSTREL_CACHE_DIR=self.other_machine())
                second, second_state = self.run_pipeline(env=env_b)
                self.assertEqual(self.ledger(), [])
                # The state names each machine's cache directory; the rest is the same.
                self.assertEqual(second_state.replace(env_b["OSTREL_CACHE_DIR"].encode(), b"<cache>"),
                                 first_state.replace(env["OSTREL_CACHE_DIR"].encode(), b"<cache>"))
                self.assertEqual(self.outputs(), first_outputs)
                self.assertEqual(step_lines(second.stdout), step_lines(first.stdout))
                self.assertIn("restored from the result cache %s" % s.url, second.stdout)
                # The remote hit was kept locally: a third run needs no server.
                s.stop()
                third, _ = self.run_pipeline(env=env_b)
                self.assertEqual(self.ledger(), [])
                self.assertIn("restored from the result cache %s" % os.path.join(env_b["OSTREL_CACHE_DIR"],
                                                                                  "results"), third.stdout)

    def test_a_wrong_header_is_one_warning_and_no_caching(self):
        s = self.server(header=("Authorization", "Bearer right"))
        self.pipeline()
        r, _ = self.run_pipeline(env=dict(s.env(), OSTREL_REMOTE_CACHE_HEADER="wrong"))
        self.assertEqual(self.ledger(), ["a", "b", "c"])
        self.assertEqual(r.stdout.count("The remote result cache %s failed" % s.url), 1, r.stdout)
        self.assertIn("401", r.stdout)
        self.assertEqual(s.files(), [])

    def test_a_corrupted_blob_on_the_server_is_ignored(self):
        s = self.server()
        self.pipeline()
        self.run_pipeline(env=s.env())
        self.ledger()
        for f in s.files():
            if f.startswith("cas/"):
                with open(os.path.join(s.store, f), "wb") as out:
                    out.write(b"not what was stored")
        # Read-only: ignored, and left where it is.
        before = {f: open(os.path.join(s.store, f), "rb").read() for f in s.files()}
        r, _ = self.run_pipeline("--cache-mode", "read", env=dict(s.env(), OSTREL_CACHE_DIR=self.other_machine()))
        self.assertEqual(self.ledger(), ["a", "b", "c"])
        self.assertIn("Ignored a damaged blob", r.stdout)
        self.assertEqual({f: open(os.path.join(s.store, f), "rb").read() for f in s.files()}, before)
        r, _ = self.run_pipeline(env=dict(s.env(), OSTREL_CACHE_DIR=self.other_machine()))
        self.assertEqual(self.ledger(), ["a", "b", "c"])
        self.assertIn("Ignored a damaged blob", r.stdout)
        for f in s.files():
            if f.startswith("cas/"):
                with open(os.path.join(s.store, f), "rb") as blob:
                    self.assertEqual(hashlib.sha256(blob.read()).hexdigest(), f[4:])
        self.run_pipeline(env=dict(s.env(), OSTREL_CACHE_DIR=self.other_machine()))
        self.assertEqual(self.ledger(), [])

    def test_server_stopped_mid_run(self):
        s = self.server()
        for n in ("stopper", "after"):
            self.add_program(n)
        self.write_json("wf.json", {
            "schema": schema_for("stopper", "after"), "stages": ["s"],
            "adapters": [step("stopper", options=["--stop", os.path.join(s.dir, "nginx.pid")]),
                         step("after", ins=["stopper.result"], options=["--in", "stopper.result"])]})
        r, _ = self.run_pipeline(env=s.env())
        self.assertEqual(self.ledger(), ["after", "stopper"])
        self.assertEqual(r.stdout.count("The remote result cache %s failed; the run goes on without it" % s.url), 1,
                         r.stdout)
        self.assertIn("Run summary:", r.stdout)

    def test_a_server_that_never_answers_costs_a_bounded_time(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        self.addCleanup(listener.close)
        held = []

        def accept():
            while True:
                try:
                    held.append(listener.accept()[0])
                except OSError:
                    return
        threading.Thread(target=accept, daemon=True).start()
        self.addCleanup(lambda: [c.close() for c in held])
        self.pipeline()
        url = "http://127.0.0.1:%d" % listener.getsockname()[1]
        started = time.monotonic()
        r, _ = self.run_pipeline(env={"OSTREL_REMOTE_CACHE": url})
        self.assertLess(time.monotonic() - started, 40)
        self.assertEqual(self.ledger(), ["a", "b", "c"])
        self.assertEqual(r.stdout.count("The remote result cache %s failed" % url), 1, r.stdout)

    def test_read_only_mode_writes_nothing(self):
        s = self.server()
        self.pipeline()
        self.run_pipeline("--cache-mode", "read", env=s.env())
        self.assertEqual(self.ledger(), ["a", "b", "c"])
        self.assertEqual(s.files(), [])
        self.assertEqual(self.local_records(), [])
        # What another machine wrote is used, and still nothing is written.
        self.run_pipeline(env=dict(s.env(), OSTREL_CACHE_DIR=self.other_machine()))
        self.ledger()
        written = s.files()
        self.run_pipeline("--cache-mode", "read", "--remote-cache", s.url)
        self.assertEqual(self.ledger(), [])
        self.assertEqual(s.files(), written)
        self.assertEqual(self.local_records(), [])

    def test_sensitive_input_with_the_secret_leaves_no_clear_value_on_the_server(self):
        s = self.server()
        self.add_program("s")
        self.write_json("wf.json", {
            "schema": schema_for("s", extra={"app.token": {"type": "string", "description": "t",
                                                           "isSensitive": True}}),
            "data": {"app": {"token": "very-secret-token"}}, "stages": ["s"],
            "adapters": [step("s", ins=["app.token"], cache={"sensitive": "hash"})]})
        self.run_cli("--input", "wf.json", env=s.env())
        self.assertEqual(self.ledger(), ["s"])
        self.assertEqual(s.files(), [])
        secret = dict(s.env(), OSTREL_CACHE_SECRET="server-test-key")
        self.run_cli("--input", "wf.json", env=secret)
        self.assertEqual(self.ledger(), ["s"])
        self.assertNotEqual(s.files(), [])
        for f in s.files():
            with open(os.path.join(s.store, f), "rb") as blob:
                self.assertNotIn(b"very-secret-token", blob.read())
        self.run_cli("--input", "wf.json", env=dict(secret, OSTREL_CACHE_DIR=self.other_machine()))
        self.assertEqual(self.ledger(), [])


if __name__ == "__main__":
    unittest.main()
