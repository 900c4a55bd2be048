"""Adapters' processes and their groups: each adapter leads a group of its own, and
a run killed with SIGKILL at any moment while adapters start leaves no process of
theirs behind, however much memory the run holds."""
import json
import os
import random
import signal
import subprocess
import time
import unittest
import uuid

from robust_support import CLI, RobustCase, wait_until


def sanitized_binary():
    with open(CLI, "rb") as f:
        return b"__asan_init" in f.read()


def processes_with(token):
    """The live processes whose environment holds `token`."""
    found = []
    needle = token.encode()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                if needle not in f.read():
                    continue
            with open("/proc/%s/stat" % name) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
        except (FileNotFoundError, ProcessLookupError, PermissionError, IndexError):
            continue
        found.append(int(name))
    return found


class ProcessGroups(RobustCase):
    def test_each_of_200_adapters_leads_a_group_of_its_own_and_all_finish(self):
        marks = os.path.join(self.tmp, "marks")
        os.makedirs(marks)
        # The adapter's id and its process group, from the kernel's view of it.
        script = 'set -- $(cut -d" " -f1,5 /proc/$$/stat); echo "$1 $2" > "$0"'
        adapters = [{"name": "a%d" % i, "type": "json", "stage": "s",
                     "config": {"command": ["sh", "-c", script, os.path.join(marks, "a%d" % i)]}}
                    for i in range(200)]
        self.write_json("in.json", {"adapters": adapters, "stages": ["s"]})
        r = self.run_cli("--input", "in.json", timeout=120)
        text = self.assertEndedCleanly(r, codes={0})
        self.assertEqual(text.count("INFO: Adapter finished"), 200, text[-3000:])
        groups = set()
        for i in range(200):
            with open(os.path.join(marks, "a%d" % i)) as f:
                pid, group = (int(word) for word in f.read().split())
            self.assertEqual(pid, group, "adapter a%d does not lead its group" % i)
            groups.add(group)
        self.assertEqual(len(groups), 200)

    def test_sigkill_while_adapters_start_leaves_no_process_behind(self):
        # The run holds a large value that no adapter reads; a sanitized build
        # reads so large a state too slowly, so it holds less.
        size = (32 << 20) if sanitized_binary() else (1 << 30)
        adapters = [{"name": "a%d" % i, "type": "json", "stage": "s",
                     "config": {"command": ["sh", "-c", "sleep 37 & sleep 37 & wait"]}} for i in range(40)]
        head = json.dumps({"schema": {"held.blob": {"type": "string", "description": "Held"}},
                           "adapters": adapters, "stages": ["s"]})
        with open(self.path("in.json"), "w") as f:
            f.write(head[:-1] + ', "data": {"held": {"blob": "')
            chunk = "x" * (1 << 20)
            for _ in range(size >> 20):
                f.write(chunk)
            f.write('"}}}')
        rng = random.Random(int(os.environ.get("OSTREL_TEST_SEED", "0")) or None)
        for attempt in range(20):
            token = "OSTREL_KILL_TEST=" + uuid.uuid4().hex
            env = dict(self.env())
            env["OSTREL_KILL_TEST"] = token.split("=", 1)[1]
            proc = subprocess.Popen([CLI, "--input", "in.json"], cwd=self.work, env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            delay = rng.uniform(0, 0.3)
            try:
                for line in proc.stdout:
                    if b"Starting adapters for stage" in line:
                        break
                time.sleep(delay)
                proc.send_signal(signal.SIGKILL)
                proc.wait(timeout=30)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                proc.stdout.close()
            gone = wait_until(lambda: not processes_with(token), 10)
            left = processes_with(token)
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.assertTrue(gone, "try %d, killed %.0f ms after the adapters began to start, left %s running" %
                            (attempt, delay * 1000, left))


if __name__ == "__main__":
    unittest.main()
