"""What a kill, a full disk or a strange file leaves behind: no orphans, no hangs
on strays or pipes, no file overwritten in place or lost, no abort without a word."""
import json
import os
import resource
import signal
import subprocess
import time
import unittest

from robust_support import CLI, FIXTURES, RobustCase, running, shell_adapter, wait_until

SCRIPT = os.path.join(FIXTURES, "leave_behind.sh")


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def sanitized_binary():
    return b"__asan_init" in read(CLI, "rb")


class Leftovers(RobustCase):
    def setUp(self):
        super().setUp()
        self.marks = os.path.join(self.tmp, "marks")
        os.makedirs(self.marks)

    def adapter(self, name, mode, *args, ins=None, outs=None):
        return shell_adapter(name, "s", "leave_behind.sh", mode, self.marks, name, *args, ins=ins, outs=outs)

    def run_adapters(self, adapters, *extra, timeout=60, schema=None, data=None, preexec_fn=None):
        state = {"schema": schema or {"rb.*": {"type": "string"}}, "adapters": adapters, "stages": ["s"]}
        if data:
            state["data"] = data
        self.write_json("in.json", state)
        if preexec_fn is None:
            return self.run_cli("--input", "in.json", *extra, timeout=timeout)
        return subprocess.run([CLI, "--input", "in.json", *extra], cwd=self.work, env=self.env(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, preexec_fn=preexec_fn)

    def tmpfs(self, size):
        """A small file system of its own (needs root); unmounted at the end."""
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        where = os.path.join(self.tmp, "small-disk")
        os.makedirs(where)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", where],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + r.stdout.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", where])
        return where

    def fill(self, where, leave):
        """Fills the file system at `where` until about `leave` bytes are free."""
        st = os.statvfs(where)
        with open(os.path.join(where, "filler"), "wb") as f:
            f.write(b"\0" * max(0, st.f_bavail * st.f_frsize - leave))

    # The data file replaced by something that is not a regular file: the adapter
    # fails with a message naming the file and what it is; nothing hangs, nothing
    # is followed, the path is removed and the next run works.
    def test_data_file_replaced_by_what_is_not_a_file(self):
        for mode, kind in (("fifo", "a named pipe"), ("zero-link", "a symbolic link")):
            with self.subTest(mode):
                r = self.run_adapters([self.adapter("odd", mode)], "--out", "out.json", timeout=30)
                text = self.assertEndedCleanly(r, codes={2})
                data = os.path.join(self.home, "odd", "data.json")
                self.assertIn("failed to load state/workflow file %s: read %s: %s, not a regular file" %
                              (data, data, kind), text)
                self.assertFalse(os.path.lexists(data), "the data file path was left as %s" % kind)
                r = self.run_adapters([self.adapter("odd", "mark")], timeout=30)
                self.assertEndedCleanly(r, codes={0}, label="the next run")

    def test_sigkill_during_a_run_leaves_no_adapter_running(self):
        self.write_json("in.json", {"adapters": [self.adapter("one", "wait", "60"), self.adapter("two", "wait", "60")],
                                    "stages": ["s"]})
        proc = subprocess.Popen([CLI, "--input", "in.json"], cwd=self.work, env=self.env(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            pid_files = [os.path.join(self.marks, n + ".pid") for n in ("one", "two")]
            self.assertTrue(wait_until(lambda: all(os.path.exists(p) for p in pid_files), 30), "adapters did not start")
            pids = [int(pid) for p in pid_files for pid in read(p).split()]
            proc.kill()
            proc.wait()
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        for pid in pids:
            self.assertTrue(wait_until(lambda: not running(pid), 5),
                            "adapter or child %d outlived the killed run" % pid)

    def test_runs_in_the_same_second_keep_their_own_capture_files(self):
        self.write_json("in.json", {"adapters": [self.adapter("fast", "mark")], "stages": ["s"]})
        for _ in range(3):
            self.assertEndedCleanly(self.run_cli("--input", "in.json"), codes={0})
        captures = sorted(f for f in os.listdir(os.path.join(self.home, "fast")) if f.endswith("-stdout"))
        self.assertEqual(len(captures), 3, captures)

    def test_output_held_by_a_background_process_ends_the_wait(self):
        start = time.time()
        r = self.run_adapters([self.adapter("holder", "held-output", "30")], timeout=20)
        elapsed = time.time() - start
        text = self.assertEndedCleanly(r, codes={0})
        self.assertLess(elapsed, 15, "the run waited for the stray")
        self.assertIn("Adapter 'holder' has exited, but processes it started still hold its output", text)
        self.assertIn("Adapter 'holder' left processes running after it ended; they were stopped", text)
        self.assertIn("main part done", text)
        holder = int(read(os.path.join(self.marks, "holder.holder")))
        self.assertTrue(wait_until(lambda: not running(holder), 3), "the stray outlived the run")

    def test_empty_command_is_refused_when_loaded(self):
        r = self.run_adapters([{"name": "empty", "type": "json", "stage": "s", "config": {"command": []}}])
        text = self.assertEndedCleanly(r)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn('adapter "empty" has no program to run: its config member "command" is empty', text)
        self.assertNotIn("cannot start", text)

    def test_log_lines_with_any_rfc3339_time_keep_their_level(self):
        lines = ['{"level":"error","time":"0001-01-01T00:00:00Z","msg":"first year"}',
                 '{"level":"error","time":"9999-12-31t23:59:59.5z","msg":"last year"}',
                 '{"level":"error","time":"3084-01-02T03:04:05+01:00","msg":"far future"}']
        adapters = [self.adapter("logger%d" % i, "log-line", line) for i, line in enumerate(lines)]
        r = self.run_adapters(adapters)
        text = self.assertEndedCleanly(r, codes={0})
        for shown in ("0001-01-01 00:00:00.0000 UTC", "9999-12-31 23:59:59.5000 UTC", "3084-01-02 03:04:05.0000 +0100"):
            self.assertIn(shown, text)
        for msg in ("first year", "last year", "far future"):
            line = next((l for l in text.splitlines() if msg in l), "")
            self.assertIn("ERROR", line, text[-2000:])

    def test_big_data_file_under_a_memory_limit_ends_with_a_message(self):
        if sanitized_binary():
            self.skipTest("a sanitizer build cannot run under an address-space limit")
        limit = 1 << 30

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        r = self.run_adapters([self.adapter("big", "big-list", "20000000", outs=["rb.numbers"])],
                              schema={"rb.numbers": {"type": "[]int"}}, timeout=120, preexec_fn=limited)
        text = self.assertEndedCleanly(r, codes={2})
        self.assertNotIn("terminate called", text)
        self.assertIn("out of memory", text)
        self.assertIn("out of memory", self.log_text())

    # A full disk: the good file the run would replace stays byte for byte, with no
    # temporary file beside it, and the run ends with exit code 3.
    def check_full_disk_keeps(self, target_of, options_of):
        disk = self.tmpfs("1m")
        target = target_of(disk)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w") as f:
            json.dump({"data": {"rb": {"kept": "yes"}}}, f)
        before = read(target, "rb")
        self.fill(disk, 8192)
        r = self.run_adapters([], *options_of(disk, target), data={"rb": {"big": "x" * 200000}})
        text = self.assertEndedCleanly(r, codes={3})
        self.assertIn("o space left on device", text)
        self.assertEqual(read(target, "rb"), before)
        self.assertEqual([f for f in os.listdir(os.path.dirname(target)) if ".tmp-" in f], [])

    def test_state_files_on_a_full_disk_stay_as_they_were(self):
        rows = [
            ("--out", lambda disk: os.path.join(disk, "out.json"), lambda disk, target: ["--out", target]),
            ("diagnostics.json", lambda disk: os.path.join(disk, "home", "diagnostics.json"),
             lambda disk, target: ["--home", os.path.dirname(target), "--diagnostics"]),
        ]
        for label, target_of, options_of in rows:
            with self.subTest(label):
                self.check_full_disk_keeps(target_of, options_of)
                subprocess.run(["umount", "-l", os.path.join(self.tmp, "small-disk")])
                os.rmdir(os.path.join(self.tmp, "small-disk"))

    # The plain state (sensitive values included) goes through the state file's own writer.
    def test_plain_out_file_on_a_full_disk_stays_as_it_was(self):
        self.check_full_disk_keeps(lambda disk: os.path.join(disk, "out.json"),
                                   lambda disk, target: ["--out", target, "--include-sensitive-information"])

    def test_home_on_a_full_disk_reports_once_and_leaves_no_data_file(self):
        disk = self.tmpfs("2m")
        home = os.path.join(disk, "home")
        self.fill(disk, 64 * 1024)
        r = self.run_adapters([self.adapter("flood", "flood", "20000")], "--home", home, "--diagnostics",
                              data={"rb": {"big": "x" * 200000}}, timeout=120)
        text = self.assertEndedCleanly(r)
        self.assertLessEqual(text.count("ostrel.log: no space left on device"), 1, text[-3000:])
        self.assertFalse(os.path.exists(os.path.join(home, "flood", "data.json")), "a data file was left behind")
        self.assertEqual([f for f in os.listdir(home) if ".tmp-" in f], [], "a temporary file was left behind")


if __name__ == "__main__":
    unittest.main()
