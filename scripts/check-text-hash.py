#!/usr/bin/python3
"""Fails where code under src/, outside src/korvel/host/, names a hash table or a hash of its own
choosing rather than the host's.

Keys of hash tables often come from outside (documents, replies, files, names). `std::hash` of text
is the same in every process and its collisions can be solved for, so a writer of keys can pick
ones that share a bucket or a probe run, and n of them then cost n²/2 steps. The host's tables
(`korvel/host/hash_tables.hpp`: `HashMap`, `HashSet`, their multi forms, `FlatHashMap`,
`FlatHashSet`, and `OrderedMap`) choose the hash of each key type: text under a key of the
process, integers, enums and pointers by `std::hash`, and no default for a key of any other kind,
which must name a hash of its own, so the compiler holds the rule. This check only keeps the
tables and hashes that would step around it out of the code: it reads names, never types.
Refused outside src/korvel/host/, in code (comments and string literals aside):
  - the standard, Boost and tsl hash tables (`unordered_map`, `unordered_flat_set`, any `tsl::`
    name, the `boost::unordered` namespace, Boost.MultiIndex's hashed indices, ...), GNU's
    (`__gnu_cxx::hash_map`, `__gnu_pbds`) and their headers;
  - `std::hash`, `boost::hash`, `hash_combine`, `hash_range`, `hash_unordered_range`,
    `hash_value`, the standard library's own hash functions (`_Hash_bytes`, ...) and Boost's hash
    headers, also a `hash` named inside a reopened `namespace std` or `namespace boost`;
  - a using-directive or a namespace alias of `std`, `boost`, `tsl` or GNU's namespaces, which
    would let those names be written without their namespace.
Lines joined by a backslash are read as one, and `%:` as `#`. Names a macro builds by pasting
(`a##b`) or a macro standing for a namespace are out of its reach.
A use that must stay (a `std::hash` a public type offers its callers) is listed in EXCEPTIONS by
path and name, with the reason.

    scripts/check-text-hash.py [DIR...]     # default: src
"""
import os
import re
import sys

from cpp_source import source_files, tokens

# The folder whose files build the tables and hashes the rest of src/ uses.
HOST = "/src/korvel/host/"
TABLES = {"unordered_map", "unordered_set", "unordered_multimap", "unordered_multiset",
          *(f"{kind}_{shape}" for kind in ("unordered_flat", "unordered_node", "concurrent_flat",
                                           "concurrent_node") for shape in ("map", "set"))}
HASH_CALLS = {"hash_combine", "hash_range", "hash_unordered_range", "hash_value",
              # Boost.MultiIndex's hashed indices and GNU's policy-based hash tables.
              "hashed_unique", "hashed_non_unique", "gp_hash_table", "cc_hash_table",
              # The hash functions and table behind libstdc++'s std::hash and unordered tables.
              "_Hash_bytes", "_Fnv_hash_bytes", "_Hash_impl", "_Fnv_hash_impl", "_Hashtable"}
# Namespaces whose names this check refuses when they are named through a directive or an alias.
LIBRARIES = {"std", "boost", "tsl", "__gnu_cxx", "__gnu_pbds"}
# The headers, by their path from the include folder (a header of the project whose name only
# contains one of these is not refused).
HEADERS = re.compile(r"[<\"]\s*(?:unordered_map|unordered_set|boost/unordered|tsl/"
                     r"|boost/container_hash/|boost/functional/hash|boost/multi_index/hashed_index"
                     r"|bits/unordered_|bits/hashtable|bits/functional_hash|ext/hash_|ext/pb_ds/)")
INCLUDE = re.compile(r'^\s*(?:#|%:)\s*include\s*([<"][^>"]*[>"])')
# (path, name as this script prints it): why that use stays.
OFFERED_HASH = ("a std::hash the public type offers its callers, for their own tables; it hashes "
                "no text")
EXCEPTIONS = {
    ("src/korvel/runtime/prompt/composer.cpp", "std::hash"):
        "content_hash places nothing: it is a value each SourceEntry hands the caller, who may "
        "keep or print it, which no value of the per-process keyed hash may be",
    ("src/korvel/core/decorators.hpp", "std::hash"): OFFERED_HASH,
    ("src/korvel/tools/contracts.hpp", "std::hash"): OFFERED_HASH,
    ("src/korvel/tools/contracts.cpp", "std::hash"): OFFERED_HASH,
    ("src/korvel/tools/contracts.cpp", "hash_combine"): OFFERED_HASH,
    ("src/korvel/tools/contracts.cpp", "<boost/container_hash/hash.hpp>"): OFFERED_HASH,
    ("src/korvel/foundation/resilience/circuit_breaker.hpp", "std::hash"): OFFERED_HASH,
    ("src/korvel/foundation/resilience/circuit_breaker.cpp", "std::hash"): OFFERED_HASH,
    ("src/korvel/foundation/resilience/circuit_breaker.cpp", "hash_combine"): OFFERED_HASH,
    ("src/korvel/foundation/resilience/circuit_breaker.cpp", "<boost/container_hash/hash.hpp>"):
        OFFERED_HASH,
    ("src/korvel/tools/schema.hpp", "unordered_map"):
        "recognises the standard map a caller's tool takes as a parameter, to describe it as an "
        "object; it builds no table",
    ("src/korvel/tools/schema.hpp", "<unordered_map>"):
        "recognises the standard map a caller's tool takes as a parameter; it builds no table",
}


def logical_line(lines, line):
    """Source line `line` (from 1) with the lines a backslash joins to it."""
    text = lines[line - 1]
    while text.endswith("\\") and line < len(lines):
        text = text[:-1] + lines[line]
        line += 1
    return text


def findings(text):
    """(line, name) of every refused name in the code of `text`."""
    pairs = list(tokens(text))
    lines = text.split("\n")
    toks = [tok for tok, _ in pairs]
    include_at = None
    # For each brace open: the innermost library namespace reopened around it, or None.
    braces = []
    for index, (tok, line) in enumerate(pairs):
        before = toks[index - 2] if index >= 2 and toks[index - 1] == "::" else None
        after = toks[index + 1] if index + 1 < len(toks) else None
        # A name written from the global namespace (`::std`) is read as the name.
        first = index - 1 if index >= 1 and toks[index - 1] == "::" else index
        if line == include_at:
            continue
        if tok == "{":
            reopened = (index >= 2 and toks[index - 2] == "namespace" and
                        toks[index - 1] in LIBRARIES)
            braces.append(toks[index - 1] if reopened else braces[-1] if braces else None)
        elif tok == "}":
            if braces:
                braces.pop()
        elif tok == "#" and after == "include":
            # The header's path is read from the line: a quoted one is a literal to the tokens.
            include_at = line
            included = INCLUDE.match(logical_line(lines, line))
            if included and HEADERS.match(included.group(1)):
                yield line, included.group(1)
        elif tok in TABLES or tok in HASH_CALLS:
            yield line, tok
        elif tok == "hash" and before in ("std", "boost"):
            yield line, f"{before}::hash"
        elif tok == "hash" and braces and braces[-1] and toks[index - 1] not in ("::", ".", "->"):
            yield line, f"{braces[-1]}::hash"
        elif tok == "unordered" and before == "boost":
            yield line, "boost::unordered"
        elif tok in ("tsl", "__gnu_pbds") and after == "::":
            yield line, f"{tok}::"
        elif tok == "__gnu_cxx" and after == "::" and toks[index + 2:index + 3] in (
                ["hash"], ["hash_map"], ["hash_set"], ["hash_multimap"], ["hash_multiset"]):
            yield line, f"__gnu_cxx::{toks[index + 2]}"
        elif tok in LIBRARIES and after == ";" and first >= 2 and (
                toks[first - 2:first] == ["using", "namespace"] or toks[first - 1] == "="):
            yield line, f"{' '.join(toks[first - 2:first])} {tok}"


def in_host(path):
    return HOST in "/" + path.replace(os.sep, "/")


def main(argv):
    roots = argv[1:] or ["src"]
    failures = 0
    for path, text in source_files(roots):
        if in_host(path):
            continue
        refused = {}
        for line, name in findings(text):
            if (path, name) not in EXCEPTIONS:
                refused.setdefault(line, []).append(name)
        for line, names in refused.items():
            print(f"{path}:{line}: names {', '.join(names)}; use the tables and hashes of "
                  "korvel/host/hash_tables.hpp, or list a use that must stay in EXCEPTIONS with "
                  "the reason")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
