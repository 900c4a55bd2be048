#!/usr/bin/env python3
"""Scans the folder named by demo.source.dir for markers that should not be
shipped and returns them as demo.findings, counted by severity in demo.summary."""
import json
import os
import re
import sys

RULES = [
    ("todo-marker", "low", re.compile(r"\bTODO\b")),
    ("fixme-marker", "medium", re.compile(r"\bFIXME\b")),
    ("hard-coded-secret", "high", re.compile(r"(password|secret)\s*=\s*['\"]", re.IGNORECASE)),
]


def main():
    data_file = sys.argv[-1]
    with open(data_file) as f:
        state = json.load(f)
    source = state["data"]["demo"]["source"]["dir"]
    findings = []
    for root, _, files in os.walk(source):
        for name in sorted(files):
            path = os.path.join(root, name)
            with open(path, errors="replace") as f:
                for number, line in enumerate(f, 1):
                    for rule, severity, pattern in RULES:
                        if pattern.search(line):
                            findings.append({"file": path, "line": number, "rule": rule, "severity": severity})
    print("scanned %s: %d findings" % (source, len(findings)))
    summary = {"total": len(findings), "high": 0, "medium": 0, "low": 0}
    for item in findings:
        summary[item["severity"]] += 1
    state["data"]["demo"]["findings"] = findings
    state["data"]["demo"]["summary"] = summary
    with open(data_file, "w") as f:
        json.dump(state, f)


if __name__ == "__main__":
    main()
