#!/usr/bin/env python3
"""Writes the state files and adapter scripts the store benchmarks read.

  store_state_gen.py state STRINGS ITEMS OUT   a state with a []string of STRINGS
                                               and a []item of ITEMS objects
  store_state_gen.py flow ITEMS DIR            a workflow in DIR whose producer
                                               returns ITEMS objects to two consumers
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

CONSUMER = """import json, sys
path = sys.argv[-1]
state = json.load(open(path))
items = state["data"]["flow"]["items"]
state["data"] = {"count": {sys.argv[1]: len(items)}}
json.dump(state, open(path, "w"))
"""


def flow(items, folder):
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
    workflow = {
        "name": "flow", "version": "1.0.0", "types": {"item": ITEM},
        "schema": {"flow.items": {"type": "[]item", "description": "Produced objects"},
                   "count.first": {"type": "int", "description": "Objects the first consumer saw"},
                   "count.second": {"type": "int", "description": "Objects the second consumer saw"}},
        "adapters": [
            adapter("producer", ["python3", os.path.join(folder, "produce.py"), str(items)], [], ["flow.items"]),
            adapter("first", ["python3", os.path.join(folder, "consume.py"), "first"], ["flow.*"], ["count.first"]),
            adapter("second", ["python3", os.path.join(folder, "consume.py"), "second"], ["flow.*"],
                    ["count.second"]),
        ],
        "stages": ["flow"],
    }
    with open(os.path.join(folder, "workflow.json"), "w") as f:
        json.dump(workflow, f, indent=2)


if __name__ == "__main__":
    if sys.argv[1] == "state":
        with open(sys.argv[4], "w") as f:
            json.dump(state(int(sys.argv[2]), int(sys.argv[3])), f, indent=2)
    else:
        flow(int(sys.argv[2]), sys.argv[3])
