#!/usr/bin/python3
"""Fails on a hash table or set under src/ that places text keys by a hash anyone can compute.

Keys of such tables often come from outside (documents, replies, files, names). `std::hash` of text
is the same in every process and its collisions can be solved for, so a writer of keys can pick
ones that share a bucket or a probe run, and n of them then cost n²/2 steps. Text keys are hashed
by `korvel::host::TextHash`, under a key of the process. Text is any standard string or view (of
any character type, `pmr` ones too), or a pair, tuple, optional, variant or sequence holding one,
named directly or through aliases (`using`, `typedef`, alias templates, those of other files too,
a qualified one in its namespace or class, else as its last name alone); Boost and tsl names are
known also through namespace aliases, using-declarations and using-directives. A member is typed
by its owner's class.
Refused:
  - `std::hash` or `boost::hash` of text, wherever it is named;
  - a standard, Boost or tsl hash container with a text key and no hash of its own (the default);
  - `boost::hash_value`, `hash_combine` or `hash_range` of a variable, parameter or member
    declared as text (a range of characters, for `hash_range`), in a hash of one's own.
A key of `const char*` is placed by its address, not its text, so it is not refused here.
Tables that can never hold more than a few entries are listed in EXCEPTIONS with their reason.

    scripts/check-text-hash.py [DIR...]     # default: src
"""
import bisect
import sys

from cpp_names import Names
from cpp_source import source_files, tokens
from cpp_types import (bracketed_arguments, declarations, is_identifier, qualified_name,
                       read_type, spelled)

# Names as `canonical` leaves them: the standard library's without `std::` (nor `pmr::`).
TEXT_TYPES = {"string", "string_view", "wstring", "wstring_view", "u8string", "u8string_view",
              "u16string", "u16string_view", "u32string", "u32string_view", "basic_string",
              "basic_string_view"}
CHARACTERS = {"char", "wchar_t", "char8_t", "char16_t", "char32_t"}
# Types whose `std::hash` or `boost::hash` hashes each of their values by its own: one that holds
# text is placed by the public hash of that text.
COMPOSITES = {"pair", "tuple", "array", "vector", "deque", "list", "optional", "variant"}
PUBLIC_HASHES = {"hash", "boost::hash"}
# Containers, and the position of the hash among their template arguments: 2 for a map, 1 for the
# set of the same name.
MAPS = ("unordered_map", "unordered_multimap", "boost::unordered_multimap",
        *(f"boost::{kind}_map" for kind in ("unordered", "unordered_flat", "unordered_node",
                                            "concurrent_flat", "concurrent_node")),
        *(f"tsl::{kind}_map" for kind in ("robin", "robin_pg", "hopscotch", "hopscotch_pg",
                                          "bhopscotch", "bhopscotch_pg", "sparse", "sparse_pg",
                                          "ordered")))
CONTAINERS = {**{name: 2 for name in MAPS}, **{name.replace("map", "set"): 1 for name in MAPS}}
# Calls that hash a value by the public hash of its type, and the position of that value.
HASH_CALLS = {"boost::hash_range": 0, "boost::hash_unordered_range": 0, "boost::hash_value": 0,
              "boost::hash_combine": 1}
RANGE_STARTS = ("begin", "cbegin", "data", "c_str")
# The names of the libraries this check knows, as `canonical` leaves them (those a using-directive
# brings in), the last names of the calls (a using-declaration may name them alone) and the smart
# pointers whose `->` reaches a member of the type they hold.
LIBRARY_NAMES = {*CONTAINERS, *PUBLIC_HASHES, *HASH_CALLS}
CALL_NAMES = {name.split("::")[-1] for name in HASH_CALLS}
POINTERS = {"unique_ptr", "shared_ptr"}
# How many aliases (or types held in one another) are followed before a type is taken as unknown:
# the lookup of an alias by its last name can make a cycle of aliases that C++ keeps apart.
ALIAS_DEPTH = 16
# (path, the refused type or call as this script prints it): why the public hash is safe there.
EXCEPTIONS = {
    ("src/korvel/runtime/prompt/composer.cpp", "std::hash<std::string_view>"):
        "content_hash places nothing: it is a value each SourceEntry hands the caller, who may "
        "keep or print it, which no value of the per-process keyed hash may be; the "
        "de-duplication keyed by it holds one entry per registered component",
}


def canonical(name):
    """`name` without the namespaces that do not change what it is: `std::pmr::string` is a
    `string`, `boost::unordered::unordered_flat_map` a `boost::unordered_flat_map`."""
    *scopes, last = name.split("::")
    parts = [p for p in scopes if p not in ("pmr", "__cxx11")] + [last]
    if parts[0] == "std":
        parts = parts[1:]
    elif parts[:2] == ["boost", "unordered"] and len(parts) > 2:
        parts = parts[:1] + parts[2:]
    return "::".join(parts)


class Types:
    """The types of one file's tokens, through the aliases it sees."""

    def __init__(self, toks, scope):
        self.toks = toks
        self.scope = scope
        self.declared = None

    def resolved(self, toks, at):
        """(canonical name, template arguments, what follows) of the type `toks` spell at
        self.toks[at], aliases followed; None when they spell none."""
        for _ in range(ALIAS_DEPTH):
            typed = read_type(toks)
            if typed is None:
                return None
            name, arguments, rest = typed
            name = self.scope.qualified(name, at, is_library_name)
            expanded = self.scope.expand(name, arguments, at)
            if expanded is None:
                return canonical(name), arguments, rest
            toks = expanded + rest
        return None

    def holds_text(self, toks, at, depth=0):
        typed = self.resolved(toks, at)
        if typed is None or typed[2] or depth == ALIAS_DEPTH:
            return False
        name, arguments, _ = typed
        if name in TEXT_TYPES:
            return True
        return name in COMPOSITES and any(
            self.holds_text(a, at, depth + 1) for a in arguments or [])

    def refused_template(self, end, at):
        """Why the hash or container self.toks[at:end] is refused, or None."""
        typed = self.resolved(self.toks[at:end], at)
        if typed is None or not typed[1] or not self.holds_text(typed[1][0], at):
            return None
        name, arguments, _ = typed
        if name in PUBLIC_HASHES:
            return "hashes text by a public hash"
        if name in CONTAINERS:
            position = CONTAINERS[name]
            hash_argument = self.resolved(arguments[position], at) if len(
                arguments) > position else None
            if hash_argument is None or hash_argument[0] in PUBLIC_HASHES:
                return "places text keys by the default, public hash"
        return None

    def refused_call(self, call, arguments, at):
        """Why the call of `call` (a key of HASH_CALLS) with `arguments` is refused, or None: it
        hashes a variable, parameter or member of text (a range of characters, for a range)."""
        position = HASH_CALLS[call]
        if len(arguments) <= position:
            return None
        chain = arguments[position]
        is_range = position == 0 and call != "boost::hash_value"
        if is_range:
            chain = range_start(chain)
        if len(chain) % 2 == 0 or not all(is_identifier(t) for t in chain[0::2]) or not all(
                t in (".", "->") for t in chain[1::2]):
            return None
        typed = self.type_of(chain, at)
        if typed is None:
            return None
        if self.holds_text(typed, at):
            return "hashes text by a public hash"
        characters = self.resolved(typed, at)
        if is_range and characters and characters[0] in CHARACTERS and characters[2] == ["*"]:
            return "hashes text by a public hash"
        return None

    def type_of(self, chain, at):
        """The declared type of the variable or member `chain` (`a`, `a.b`, `a->b.first`) names: a
        member's is that its owner's class declares it with; None when that class is unknown."""
        if chain[:2] == ["this", "->"]:
            chain = chain[2:]
            typed = self.scope.member_of_this(chain[0], at)
        else:
            typed = self.declared_type(chain[0], at)
        for access, member in zip(chain[1::2], chain[2::2]):
            owner = self.resolved(typed, at) if typed else None
            if owner and access == "->":
                owner = self.pointee(owner, at)
            if owner is None or owner[2]:
                return None
            name, arguments, _ = owner
            if name == "pair" and arguments and len(arguments) == 2 and member in (
                    "first", "second"):
                typed = arguments[0 if member == "first" else 1]
            else:
                typed = self.scope.member_type(name, member, at)
        return typed

    def pointee(self, typed, at):
        """What the pointer or smart pointer `typed` (a resolved type) points to, resolved."""
        name, arguments, rest = typed
        if rest == ["*"]:
            return name, arguments, []
        if name in POINTERS and arguments and not rest:
            return self.resolved(arguments[0], at)
        return None

    def declared_type(self, name, at):
        """The type `name` is declared with nearest before self.toks[at] (else first after it, as
        a member may be), or None."""
        if self.declared is None:
            self.declared = declarations(self.toks)
        seen = self.declared.get(name, [])
        before = bisect.bisect_left(seen, (at,))
        return seen[before - 1][1] if before else (seen[0][1] if seen else None)


def is_library_name(name):
    return canonical(name) in LIBRARY_NAMES


def range_start(toks):
    """Of the first argument of a range (`s.begin()`, `std::begin(s)`, `s.data()`), the tokens
    naming the text it walks."""
    if len(toks) > 4 and toks[-2:] == ["(", ")"] and toks[-3] in RANGE_STARTS and toks[-4] in (
            ".", "->"):
        return toks[:-4]
    if len(toks) > 5 and toks[:2] == ["std", "::"] and toks[2] in RANGE_STARTS and toks[3] == "(" \
            and toks[-1] == ")":
        return toks[4:-1]
    return toks


def starts_name(toks, index):
    """Whether a qualified name starts at toks[index]: not within one, nor after a '.' (a member);
    a leading '::' starts one unless it follows a name or a template's '>'. After '->' one may
    start: that of a trailing return type."""
    before = toks[index - 1] if index else ";"
    if toks[index] == "::":
        return not is_identifier(before) and before != ">"
    return is_identifier(toks[index]) and before not in ("::", ".")


def findings(pairs, scope):
    """(line, written, why) of every refused hash, container or hash call in the tokens."""
    toks = [tok for tok, _ in pairs]
    types = Types(toks, scope)
    for index, (_, line) in enumerate(pairs):
        if not starts_name(toks, index):
            continue
        name, end = qualified_name(toks, index)
        if name is None or end >= len(toks) or toks[end] not in "<(":
            continue
        arguments, after = bracketed_arguments(toks, end)
        if not arguments:
            continue
        if toks[end] == "<":
            why = types.refused_template(after, index)
            written = f"{name}<{', '.join(spelled(a) for a in arguments)}>"
        elif name.split("::")[-1] in CALL_NAMES:
            call = canonical(scope.qualified(name, index, is_library_name))
            if call not in HASH_CALLS:
                continue
            why = types.refused_call(call, arguments, index)
            written = f"{name}({', '.join(spelled(a) for a in arguments)})"
        else:
            continue
        if why:
            yield line, written, why


def main(argv):
    roots = argv[1:] or ["src"]
    files = [(path, list(tokens(text))) for path, text in source_files(roots)]
    names = Names([(path, [tok for tok, _ in pairs]) for path, pairs in files])
    failures = 0
    for path, pairs in files:
        named = set()
        for line, written, why in findings(pairs, names.scope(path)):
            if (path, written) in EXCEPTIONS or line in named:
                continue
            named.add(line)
            print(f"{path}:{line}: {written} {why}; use korvel::host::TextHash, or list a table "
                  "that stays small in EXCEPTIONS with the reason")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
