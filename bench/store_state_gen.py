#!/usr/bin/env python3
"""Writes the state files and adapter scripts the store benchmarks read.

  store_state_gen.py state STRINGS ITEMS OUT   a state with a []string of STRINGS
                                               and a []item of ITEMS objects
  store_state_gen.py flow ITEMS DIR [N]        a workflow in DIR whose producer
                                               returns ITEMS objects to N consumers
                                               (two by default), named c1, c2, ...
"""
import json
import os
import sys

ITEM = {
    "file": {"type": "string", "description": "File of the finding"},
    "line": {"type": "int", "description": "Line of the finding"},
    "rule": {"type": "string", "description": "Rule that matched"},
    "score": {"type": "float", "description": "Weight of the finding"},
    "fixed": {"type": "bool", "description": "Whether it was fixed"},
}


def item(i):
    return {"file": "src/module_%d/file_%d.cpp" % (i % 97, i), "line": i % 5000 + 1,
            "rule": "rule-%d" % (i % 13), "score": (i % 1000) / 8.0, "fixed": i % 3 == 0}


def state(strings, items):
    schema = {}
    data = {}
    if strings:
        schema["bench.names"] = {"type": "[]string", "description": "Many texts"}
        data["names"] = ["name number %d of the list" % i for i in range(strings)]
    if items:
        schema["bench.items"] = {"type": "[]item", "description": "Many objects"}
        data["items"] = [item(i) for i in range(items)]
    return {"name": "bench", "version": "1.0.0", "types": {"item": ITEM}, "schema": schema,
            "data": {"bench": data}}


PRODUCER = """import json, sys
n = int(sys.argv[1])
path = sys.argv[-1]
state = json.load(open(path))
state["data"] = {"flow": {"items": [%s for i in range(n)]}}
json.dump(state, open(path, "w"))
"""

CONSUMER = """import json, os, shutil, sys
path = sys.argv[-1]
if os.environ.get("KEEP_DATA_FILE"):  # the benchmark weighs the data file the run wrote
    shutil.copy(path, os.environ["KEEP_DATA_FILE"])
state = json.load(open(path))
items = state["data"]["flow"]["items"]
state["data"] = {"count": {sys.argv[1]: len(items)}}
json.dump(state, open(path, "w"))
"""


def flow(items, folder, consumers=2):
    expr = ('{"file": "src/module_%d/file_%d.cpp" % (i % 97, i), "line": i % 5000 + 1, '
            '"rule": "rule-%d" % (i % 13), "score": (i % 1000) / 8.0, "fixed": i % 3 == 0}')
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "produce.py"), "w") as f:
        f.write(PRODUCER % expr)
    with open(os.path.join(folder, "consume.py"), "w") as f:
        f.write(CONSUMER)
    adapter = lambda name, command, inputs, outputs: {
        "name": name, "type": "json", "stage": "flow",
        "config": {"command": command, "in": inputs, "out": outputs}}
    names = ["c%d" % (k + 1) for k in range(consumers)]
    schema = {"flow.items": {"type": "[]item", "description": "Produced objects"}}
    adapters = [adapter("producer", ["python3", os.path.join(folder, "produce.py"), str(items)], [], ["flow.items"])]
    for name in names:
        schema["count." + name] = {"type": "int", "description": "Objects consumer %s saw" % name}
        adapters.append(adapter(name, ["python3", os.path.join(folder, "consume.py"), name], ["flow.*"],
                                ["count." + name]))
    workflow = {"name": "flow", "version": "1.0.0", "types": {"item": ITEM}, "schema": schema,
                "adapters": adapters, "stages": ["flow"]}
    with open(os.path.join(folder, "workflow.json"), "w") as f:
        json.dump(workflow, f, indent=2)


if __name__ == "__main__":
    if sys.argv[1] == "state":
        with open(sys.argv[4], "w") as f:
            json.dump(state(int(sys.argv[2]), int(sys.argv[3])), f, indent=2)
    else:
        flow(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 2)
