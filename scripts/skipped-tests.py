#!/usr/bin/python3
"""Prints, in one line, which tests of a CTest run were skipped and why, so that a green run
that left suites out (a server not installed, a browser missing) says so at its end.

    scripts/skipped-tests.py RESULTS.xml      # the file `ctest --output-junit` wrote

A GoogleTest case counts under its suite and gives the message of its GTEST_SKIP; another test
counts under its own name and gives the last line it printed. Suites with the same reason share
one entry: "skipped 3 tests: McpStdio x2, McpHttp (MCP server ... is not installed ...)".
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

# The line GoogleTest prints before a skip's message: "path/to/file.cpp:33: Skipped".
GTEST_SKIPPED = re.compile(r":\d+: Skipped$")


def suite_of(name):
    """"Suite" of "Suite.Case", "Prefix/Suite.Case/3" (parameterised) and "Suite/2.Case" (typed)."""
    parts = name.split(".")[0].split("/")
    return parts[1] if len(parts) == 2 and not parts[1].isdigit() else parts[0]


def suite_and_reason(case):
    """The suite a skipped test counts under and the reason it gave."""
    name = case.get("name", "")
    output = case.find("system-out")
    text = output.text if output is not None and output.text else ""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    for index, line in enumerate(lines[:-1]):
        if GTEST_SKIPPED.search(line):
            reason = lines[index + 1]
            # A GTEST_SKIP() without a message is followed at once by GoogleTest's own line.
            return suite_of(name), "no reason given" if reason.startswith("[  SKIPPED ]") else reason
    if lines:
        return name, lines[-1]
    return name, case.find("skipped").get("message", "no reason given")


def summary(results_path):
    try:
        cases = ElementTree.parse(results_path).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        return f"skipped: unknown, no test results could be read ({error})"
    by_reason = {}  # reason -> {suite: count}, both in the order first seen
    total = 0
    for case in cases:
        if case.get("status") != "notrun" or case.find("skipped") is None:
            continue
        suite, reason = suite_and_reason(case)
        suites = by_reason.setdefault(reason, {})
        suites[suite] = suites.get(suite, 0) + 1
        total += 1
    if total == 0:
        return "skipped: none"
    entries = []
    for reason, suites in by_reason.items():
        names = ", ".join(suite if count == 1 else f"{suite} x{count}"
                          for suite, count in suites.items())
        entries.append(f"{names} ({reason})")
    return f"skipped {total} test{'s' if total != 1 else ''}: " + "; ".join(entries)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    print(summary(sys.argv[1]))
