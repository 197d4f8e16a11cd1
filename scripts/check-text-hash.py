#!/usr/bin/python3
"""Fails on a hash table or set under src/ that places text keys by a hash anyone can compute.

Keys of such tables often come from outside (documents, replies, files, names). `std::hash` of text
is the same in every process and its collisions can be solved for, so a writer of keys can pick
ones that share a bucket or a probe run, and n of them then cost n²/2 steps. Text keys are hashed
by `korvel::host::TextHash`, under a key of the process. Refused:
  - `std::hash` or `boost::hash` of a text type, wherever it is named;
  - a standard, Boost or tsl hash container with a text key and no hash of its own (the default).
Tables that can never hold more than a few entries are listed in EXCEPTIONS with their reason.

    scripts/check-text-hash.py [DIR...]     # default: src
"""
import sys

from cpp_source import source_files, tokens

TEXT_TYPES = {"std::string", "std::string_view", "std::u8string", "std::u8string_view",
              "std::wstring", "std::wstring_view", "string", "string_view"}
DEFAULT_HASHES = ("std::hash<", "boost::hash<")
# Containers by qualified name, and the position of the hash among their template arguments.
CONTAINERS = {
    "std::unordered_map": 2, "std::unordered_multimap": 2,
    "std::unordered_set": 1, "std::unordered_multiset": 1,
    "boost::unordered_flat_map": 2, "boost::unordered_node_map": 2, "boost::unordered_map": 2,
    "boost::unordered_flat_set": 1, "boost::unordered_node_set": 1, "boost::unordered_set": 1,
    "tsl::ordered_map": 2, "tsl::ordered_set": 1,
}
# (path, the container's type as this script prints it): why the default hash is safe there.
EXCEPTIONS = {
    ("src/korvel/runtime/prompt/composer.cpp", "std::hash<std::string_view>"):
        "content_hash places nothing: it is a value each SourceEntry hands the caller, who may "
        "keep or print it, which no value of the per-process keyed hash may be; the "
        "de-duplication keyed by it holds one entry per registered component",
}


def template_arguments(toks, start):
    """The top-level arguments (each its text) of the template argument list opening at
    toks[start] (a '<'), and the index just past its closing '>'."""
    depth = 0
    arguments, current = [], []
    for index in range(start, len(toks)):
        tok = toks[index][0]
        if tok in "<([{":
            depth += 1
            if depth == 1:
                continue
        elif tok in ">)]}":
            depth -= 1
            if depth == 0:
                arguments.append(current)
                return ["".join(a) for a in arguments], index + 1
        elif tok == "," and depth == 1:
            arguments.append(current)
            current = []
            continue
        if current and (current[-1][-1].isalnum() or current[-1][-1] == "_") and (
                tok[0].isalnum() or tok[0] == "_"):
            current.append(" ")
        current.append(tok)
    return None, len(toks)


def findings(text):
    """(line, message) of every refused hash or container in `text`."""
    toks = list(tokens(text))
    found = []
    for index, (tok, line) in enumerate(toks):
        if index + 3 >= len(toks) or toks[index + 1][0] != "::" or toks[index + 3][0] != "<":
            continue
        name = tok + "::" + toks[index + 2][0]
        if name not in ("std::hash", "boost::hash") and name not in CONTAINERS:
            continue
        arguments, _ = template_arguments(toks, index + 3)
        if not arguments:
            continue
        arguments = [a.strip() for a in arguments]
        written = f"{name}<{', '.join(arguments)}>"
        if arguments[0] not in TEXT_TYPES:
            continue
        if name in ("std::hash", "boost::hash"):
            found.append((line, written, "hashes text by a public hash"))
            continue
        position = CONTAINERS[name]
        hash_argument = arguments[position] if len(arguments) > position else None
        if hash_argument is None or hash_argument.startswith(DEFAULT_HASHES):
            found.append((line, written, "places text keys by the default, public hash"))
    return found


def main(argv):
    roots = argv[1:] or ["src"]
    failures = 0
    for path, text in source_files(roots):
        for line, written, why in findings(text):
            if (path, written) in EXCEPTIONS:
                continue
            print(f"{path}:{line}: {written} {why}; use korvel::host::TextHash, or list a table "
                  "that stays small in EXCEPTIONS with the reason")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
