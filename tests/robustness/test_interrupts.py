"""An interrupt during a run: SIGINT or SIGTERM while an adapter (with a child of
its own) runs stops both, removes the adapter's data file (it holds the inputs,
secrets included), writes the --out state with secrets masked, flushes the log
and ends with 128 + the signal. During an install it leaves the cache as it was."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import catalogue
from robust_support import (CLI, FIXTURES, RegistryServer, RobustCase, running, shell_adapter, tree_snapshot,
                            wait_until)


class Interrupts(RobustCase):
    def interrupt_when(self, args, ready, sig=signal.SIGINT):
        """Runs the binary, sends `sig` once `ready()` holds; its exit code and output."""
        proc = subprocess.Popen([CLI, *args], cwd=self.work, env=self.env(),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            self.assertTrue(wait_until(ready, 30), "the adapter did not start")
            time.sleep(0.3)
            proc.send_signal(sig)
            out, _ = proc.communicate(timeout=20)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        return proc.returncode, out.decode(errors="replace")

    def test_interrupt_stops_the_adapters_and_cleans_up(self):
        for sig, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal.Signals(sig).name):
                marks = os.path.join(self.tmp, "marks-%d" % sig)
                os.makedirs(marks)
                self.write_json("in.json", {
                    "schema": {"rb.token": {"type": "string", "isSensitive": True}},
                    "adapters": [shell_adapter("sleeper", "s", "sleeper.sh", marks, ins=["rb.token"])],
                    "stages": ["s"]})
                out_file = self.path("out-%d.json" % sig)
                pids_file = os.path.join(marks, "pids")
                returncode, text = self.interrupt_when(
                    ["--input", "in.json", "--out", out_file, "rb.token=s3cr3t-token"],
                    lambda: os.path.exists(pids_file), sig)
                with open(pids_file) as f:
                    adapter, grandchild = (int(p) for p in f.read().split())
                with open(os.path.join(marks, "data-path")) as f:
                    data_file = f.read().strip()
                self.assertEqual(returncode, code, text[-2000:])
                self.assertNotIn("Sanitizer", text)
                self.assertTrue(wait_until(lambda: not running(adapter) and not running(grandchild), 5),
                                "a child process outlived the interrupt")
                self.assertFalse(os.path.exists(data_file), "data file left on disk")
                self.assertNotIn("s3cr3t-token", text)
                with open(out_file) as f:
                    state = json.load(f)
                self.assertEqual(state["data"]["rb"]["token"], "<HIDDEN>")
                # The log was flushed: the adapter's start is in the file.
                self.assertIn("Starting Adapter: sleeper", self.log_text())
                self.assertIn("Interrupted by %s" % signal.Signals(sig).name, text)

    def test_interrupt_starts_none_of_the_waiting_adapters(self):
        # One adapter runs; build waits for its output, unittest and report for
        # build's, report also for a value only a default adapter supplies. Each
        # program creates its marker first thing.
        marks = os.path.join(self.tmp, "marks")
        os.makedirs(marks)

        def adapter(name, mode, ins, outs, *args):
            return shell_adapter(name, "s", "leave_behind.sh", mode, marks, name, *args, ins=ins, outs=outs)

        limit_default = {"name": "limit-default", "type": "default", "stage": "s",
                         "config": {"target": "rb.limit",
                                    "command": ["sh", os.path.join(FIXTURES, "leave_behind.sh"), "mark", marks,
                                                "limit-default"]}}
        self.write_json("in.json", {
            "schema": {"rb.*": {"type": "string"}},
            "adapters": [adapter("producer", "wait", [], ["rb.made"], "60"),
                         adapter("build", "mark", ["rb.made"], ["rb.built"]),
                         adapter("unittest", "mark", ["rb.built"], ["rb.tested"]),
                         adapter("report", "mark", ["rb.built", "rb.tested", "rb.limit"], ["rb.report"]),
                         limit_default],
            "stages": ["s"]})
        returncode, text = self.interrupt_when(["--input", "in.json", "--out", "out.json"],
                                               lambda: os.path.exists(os.path.join(marks, "producer.pid")))
        self.assertEqual(returncode, 130, text[-3000:])
        self.assertIn("Interrupted by SIGINT", text)
        self.assertNotIn("Sanitizer", text)
        started = sorted(f for f in os.listdir(marks) if not f.endswith(".pid"))
        self.assertEqual(started, ["producer"], "programs started after the interrupt\n" + text[-3000:])

    def test_interrupted_run_ends_with_final_statuses_and_its_exit_code(self):
        # "stubborn" ignores SIGTERM, as does its child, so stopping it needs SIGKILL;
        # "consumer" waits for its output and never starts.
        marks = os.path.join(self.tmp, "marks-stubborn")
        os.makedirs(marks)
        pid_file = os.path.join(marks, "stubborn.pid")
        stubborn = {"name": "stubborn", "type": "json", "stage": "s",
                    "config": {"command": ["sh", "-c", "trap '' TERM; sleep 60 & echo $! > %s.tmp; mv %s.tmp %s; wait"
                                           % (pid_file, pid_file, pid_file)],
                               "in": [], "out": ["rb.made"]}}
        self.write_json("in.json", {
            "schema": {"rb.*": {"type": "string"}},
            "adapters": [stubborn, shell_adapter("consumer", "s", "leave_behind.sh", "mark", marks, "consumer",
                                                 ins=["rb.made"], outs=["rb.used"])],
            "stages": ["s"]})
        for sig, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal.Signals(sig).name):
                if os.path.exists(pid_file):
                    os.remove(pid_file)
                out_file = self.path("out-stubborn-%d.json" % sig)
                returncode, text = self.interrupt_when(["--input", "in.json", "--out", out_file],
                                                       lambda: os.path.exists(pid_file), sig)
                self.assertEqual(returncode, code, text[-3000:])
                self.assertNotIn("Sanitizer", text)
                lines = text.splitlines()
                interrupted = [i for i, line in enumerate(lines) if "Interrupted by %s" % signal.Signals(sig).name in line]
                summary = [i for i, line in enumerate(lines) if line.endswith("INFO: Run summary:")]
                self.assertEqual(len(interrupted), 1, text[-3000:])
                self.assertEqual(len(summary), 1, text[-3000:])
                self.assertLess(interrupted[0], summary[0])
                self.assertEqual(lines[-1], "  total %s, exit code %d: interrupted by %s" % (
                    lines[-1].split()[1].rstrip(","), code, signal.Signals(sig).name), text[-3000:])
                self.assertNotIn("starts working", text)
                self.assertFalse(os.path.exists(os.path.join(marks, "consumer")), "consumer started")
                with open(out_file) as f:
                    statuses = {a["name"]: a["status"] for a in json.load(f)["adapters"]}
                self.assertEqual(statuses, {"stubborn": "failed", "consumer": "failed"})

    def test_interrupted_install_leaves_the_cache_as_it_was(self):
        server_dir = tempfile.mkdtemp(prefix="ostrel-robust-registry-")
        self.addCleanup(shutil.rmtree, server_dir, ignore_errors=True)
        catalogue.publish(os.path.join(server_dir, "root"))
        server = RegistryServer(os.path.join(server_dir, "root"), server_dir)
        self.addCleanup(server.stop)
        self.assertEndedCleanly(self.run_cli("--install", "rw@1.0", env=server.env()), codes={0})
        before = tree_snapshot(self.cache)
        # The payload of 2.0 stalls, so the interrupt comes while it downloads.
        server.set_rules({"/adapters/rw-adapter/2.0/payload.zip": {"stall": 30}})
        log = os.path.join(self.tmp, "install.txt")
        with open(log, "wb") as out:
            proc = subprocess.Popen([CLI, "--install", "rw@2.0"], cwd=self.work, env=self.env(server.env()),
                                    stdout=out, stderr=subprocess.STDOUT)
        try:
            self.assertTrue(wait_until(lambda: "Installing adapter" in open(log, errors="replace").read(), 30))
            proc.send_signal(signal.SIGINT)
            proc.wait(timeout=20)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        text = open(log, errors="replace").read()
        self.assertEqual(proc.returncode, 130, text[-2000:])
        self.assertIn("Interrupted by SIGINT", text)
        self.assertEqual(tree_snapshot(self.cache), before, "the interrupted install left something behind")
        server.set_rules({})
        self.assertEndedCleanly(self.run_cli("--install", "rw@2.0", env=server.env()), codes={0})
        self.assertTrue(os.path.exists(os.path.join(self.cache, "workflows", "rw", "versions", "2.0", "workflow.json")))

    def test_interrupt_pending_from_the_start_is_answered(self):
        # The signal is blocked and pending before the program's first instruction:
        # a text is still printed whole, a run starts no adapter; both end with 130.
        marks = os.path.join(self.tmp, "marks-early")
        os.makedirs(marks)
        self.write_json("in.json", {
            "schema": {"rb.made": {"type": "string"}},
            "adapters": [shell_adapter("maker", "s", "leave_behind.sh", "mark", marks, "maker", outs=["rb.made"])],
            "stages": ["s"]})

        def interrupted_before_exec():
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
            os.kill(os.getpid(), signal.SIGINT)

        for args, printed in ((["--version"], "\n"), (["--input", "in.json"], "Interrupted by SIGINT")):
            with self.subTest(args[0]):
                done = subprocess.run([CLI, *args], cwd=self.work, env=self.env(), capture_output=True, text=True,
                                      timeout=30, preexec_fn=interrupted_before_exec, check=False)
                self.assertEqual(done.returncode, 130, done.stdout + done.stderr)
                self.assertIn(printed, done.stdout + done.stderr)
                self.assertNotIn("Sanitizer", done.stderr)
        self.assertEqual(os.listdir(marks), [], "an adapter started after the interrupt")


if __name__ == "__main__":
    unittest.main()
