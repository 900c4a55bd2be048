#!/usr/bin/env python3
"""Writes the workflows and scripts the adapter benchmarks run.

  adapters_gen.py fanout N COMMAND OUT [ITEMS]  N adapters of one stage, each running
                                                COMMAND (words split at unescaped spaces), no
                                                inputs; with ITEMS, the run also holds
                                                a state of that many custom objects
  adapters_gen.py chain N DIR                   N adapters in a chain, each reading
                                                the value the one before wrote
  adapters_gen.py flow ITEMS DIR                a producer handing ITEMS objects to
                                                two consumers that only read them
"""
import json
import os
import re
import sys

# The custom type and its objects, as the state benchmarks have them.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from store_state_gen import ITEM, item  # noqa: E402


def adapter(name, stage, command, ins=(), outs=()):
    return {"name": name, "type": "json", "stage": stage,
            "config": {"command": command, "in": list(ins), "out": list(outs)}}


def write(path, obj):
    with open(path, "w") as f:
        json.dump(obj, f)


def fanout(n, command, out, items=0):
    words = [w.replace("\\ ", " ") for w in re.split(r"(?<!\\) ", command)]
    workflow = {"adapters": [adapter("a%d" % i, "fan", words) for i in range(n)], "stages": ["fan"]}
    if items:
        workflow["types"] = {"item": ITEM}
        workflow["schema"] = {"held.items": {"type": "[]item", "description": "Held"}}
        workflow["data"] = {"held": {"items": [item(i) for i in range(items)]}}
    write(out, workflow)


# One step: reads the value of the step before from its data file and writes its own.
STEP = """#!/bin/sh
# $1: this step's number; the data file comes last.
eval "file=\\${$#}"
prev=$(sed -n 's/.*"v[0-9]*": *\\([0-9]*\\).*/\\1/p' "$file")
printf '{"data":{"chain":{"v%s":%s}}}' "$1" "$(( ${prev:-0} + 1 ))" > "$file"
"""


def chain(n, folder):
    os.makedirs(folder, exist_ok=True)
    step = os.path.join(folder, "step.sh")
    with open(step, "w") as f:
        f.write(STEP)
    schema = {"chain.v%d" % i: {"type": "int", "description": "Step %d" % i} for i in range(n)}
    adapters = [adapter("s%d" % i, "chain", ["sh", step, str(i)], ["chain.v%d" % (i - 1)] if i else [],
                        ["chain.v%d" % i]) for i in range(n)]
    write(os.path.join(folder, "workflow.json"), {"schema": schema, "adapters": adapters, "stages": ["chain"]})
    # The peer: the same script, one run after another on one file.
    with open(os.path.join(folder, "sequence.sh"), "w") as f:
        f.write("set -e\necho '{}' > \"$1\"\n")
        for i in range(n):
            f.write("sh %s %d \"$1\"\n" % (step, i))


PRODUCER = """import json, sys
n = int(sys.argv[1])
path = sys.argv[-1]
state = json.load(open(path))
state["data"] = {"flow": {"items": [{"file": "src/f%d.cpp" % i, "line": i % 5000 + 1, "rule": "rule-%d" % (i % 13),
                                      "score": (i % 1000) / 8.0, "fixed": i % 3 == 0} for i in range(n)]}}
json.dump(state, open(path, "w"))
"""

# Reads what it was handed and leaves the data file as it was.
CONSUMER = """import json, sys
items = json.load(open(sys.argv[-1]))["data"]["flow"]["items"]
print("%s: %d items" % (sys.argv[1], len(items)))
"""


def flow(items, folder):
    os.makedirs(folder, exist_ok=True)
    for name, text in (("produce.py", PRODUCER), ("consume.py", CONSUMER)):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    produce = ["python3", os.path.join(folder, "produce.py"), str(items)]
    consume = ["python3", os.path.join(folder, "consume.py")]
    adapters = [adapter("producer", "flow", produce, [], ["flow.items"])]
    adapters += [adapter(c, "flow", consume + [c], ["flow.*"]) for c in ("c1", "c2")]
    write(os.path.join(folder, "workflow.json"),
          {"types": {"item": ITEM}, "schema": {"flow.items": {"type": "[]item", "description": "Produced"}},
           "adapters": adapters, "stages": ["flow"]})
    with open(os.path.join(folder, "shell.sh"), "w") as f:
        f.write("set -e\necho '{}' > \"$1/f1\"\n%s \"$1/f1\"\ncp \"$1/f1\" \"$1/f2\"\n"
                "%s c1 \"$1/f1\"\n%s c2 \"$1/f2\"\n" % (" ".join(produce), " ".join(consume), " ".join(consume)))


if __name__ == "__main__":
    kind = sys.argv[1]
    if kind == "fanout":
        fanout(int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5]) if len(sys.argv) > 5 else 0)
    elif kind == "chain":
        chain(int(sys.argv[2]), sys.argv[3])
    elif kind == "flow":
        flow(int(sys.argv[2]), sys.argv[3])
    else:
        sys.exit(__doc__)
