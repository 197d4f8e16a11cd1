#!/usr/bin/python3
"""Fails on a `co_return <value>` statement that sits directly in the statement list of a
`switch` body, under a `case` or `default` label rather than inside braces of its own.

clang 16 then runs the destructor of the returned value on paths that jump past it to a later
label and leave the switch (a `break`), on bytes that were never constructed. Braces round the
case's statements, or an if-chain, avoid it.

    scripts/check-switch-co-return.py [DIR...]     # default: src tests bench examples fuzz
"""
import os
import sys

from cpp_source import source_files, tokens

DEFAULT_DIRS = ("src", "tests", "bench", "examples", "fuzz")


def findings(text):
    """Line numbers of every `co_return <value>` directly under a label of a switch body."""
    toks = list(tokens(text))
    # For each open brace: whether it opens a switch body.
    blocks = []
    # A `switch` whose condition is being read: the parenthesis depth at which it started.
    pending_switch = None
    parens = 0
    previous = None
    lines = []
    for index, (tok, line) in enumerate(toks):
        if tok == "switch":
            pending_switch = parens
        elif tok == "(":
            parens += 1
        elif tok == ")":
            parens -= 1
        elif tok == "{":
            opens_switch = (pending_switch is not None and parens == pending_switch and
                            previous == ")")
            blocks.append(opens_switch)
            if opens_switch:
                pending_switch = None
        elif tok == "}":
            if blocks:
                blocks.pop()
        elif tok == "co_return":
            in_switch_body = bool(blocks) and blocks[-1]
            # After ';', '}', '{' or a label's ':' the co_return starts a statement of the case's
            # own list; after ')' or `else` it is the body of an if or a loop, a scope of its own.
            starts_statement = previous in (";", "}", "{", ":")
            has_value = index + 1 < len(toks) and toks[index + 1][0] != ";"
            if in_switch_body and starts_statement and has_value:
                lines.append(line)
        previous = tok
    return lines


def main(argv):
    roots = argv[1:] or [d for d in DEFAULT_DIRS if os.path.isdir(d)]
    failures = 0
    for path, text in source_files(roots):
        if "co_return" not in text or "switch" not in text:
            continue
        for line in findings(text):
            print(f"{path}:{line}: co_return directly under a case label; brace the "
                  "case's statements or use an if-chain (clang 16 destroys a value "
                  "never built on the paths that break)")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
