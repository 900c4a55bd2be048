"""An interrupt during a run: SIGINT or SIGTERM while an adapter (with a child of
its own) runs stops both, removes the adapter's data file (it holds the inputs,
secrets included), writes the --out state with secrets masked, flushes the log
and ends with 128 + the signal."""
import json
import os
import signal
import subprocess
import time
import unittest

from robust_support import CLI, RobustCase, shell_adapter


def running(pid):
    """Alive and not a zombie waiting for a reaper."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def wait_until(condition, limit):
    deadline = time.time() + limit
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class Interrupts(RobustCase):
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
                proc = subprocess.Popen([CLI, "--input", "in.json", "--out", out_file, "rb.token=s3cr3t-token"],
                                        cwd=self.work,
                                        env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                try:
                    pids_file = os.path.join(marks, "pids")
                    self.assertTrue(wait_until(lambda: os.path.exists(pids_file), 30), "adapter did not start")
                    with open(pids_file) as f:
                        adapter, grandchild = (int(p) for p in f.read().split())
                    with open(os.path.join(marks, "data-path")) as f:
                        data_file = f.read().strip()
                    proc.send_signal(sig)
                    out, _ = proc.communicate(timeout=20)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                text = out.decode(errors="replace")
                self.assertEqual(proc.returncode, code, text[-2000:])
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


if __name__ == "__main__":
    unittest.main()
