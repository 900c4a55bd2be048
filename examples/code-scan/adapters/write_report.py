#!/usr/bin/env python3
"""Writes the counted findings as a report into the adapter's own folder and asks
the CLI to break the build when there are at least demo.threshold of them."""
import datetime
import json
import os
import sys


def log(level, msg, **fields):
    # A JSON log line: the CLI logs it with this level and these fields.
    now = datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds")
    print(json.dumps({"level": level, "msg": msg, "time": now, **fields}))


def main():
    data_file = sys.argv[-1]
    with open(data_file) as f:
        state = json.load(f)
    data = state["data"]
    summary = data["demo"]["summary"]
    threshold = int(data["demo"]["threshold"])
    token = data["demo"].get("report", {}).get("token", "")
    home = data["adapter"]["home"]

    report = os.path.join(home, "report.md")
    with open(report, "w") as f:
        f.write("# Findings\n\n")
        for severity in ("high", "medium", "low"):
            f.write("- %s: %d\n" % (severity, summary[severity]))
        f.write("\ntotal: %d, threshold: %d\n" % (summary["total"], threshold))
    # The token is only proved present, never printed.
    log("info", "report written", findings=summary["total"], authenticated=bool(token))
    too_many = summary["total"] >= threshold
    if too_many:
        log("warning", "too many findings", threshold=threshold)

    state["data"] = {
        "demo": {"report": {"path": report, "count": summary["total"]}},
        "ostrel": {"break": too_many},
    }
    with open(data_file, "w") as f:
        json.dump(state, f)


if __name__ == "__main__":
    main()
