#!/usr/bin/python3
"""Fails where code under src/, outside src/korvel/host/, names a hash table or a hash that comes
from outside the tree rather than the host's.

Keys of hash tables often come from outside (documents, replies, files, names). `std::hash` of text
is the same in every process and its collisions can be solved for, so a writer of keys can pick
ones that share a bucket or a probe run, and n of them then cost n²/2 steps. The host's tables
(`korvel/host/hash_tables.hpp`: `HashMap`, `HashSet`, their multi forms, `FlatHashMap`,
`FlatHashSet`, and `OrderedMap`) choose the hash of each key type: text under a key of the
process, integers, enums and pointers by `std::hash`, and no default for a key of any other kind,
which must name a hash of its own, so the compiler holds the rule. This check only keeps the
tables and hashes that would step around it out of the code: it reads names, never types.

It fails closed: a name holding `hash` or `unordered` (in any case: `hashed`, `hashtable`,
`Hash`...) that comes from outside the tree is refused, whatever library it belongs to. Outside,
in code (comments and string literals aside), are:
  - a name qualified by a namespace or class the tree does not declare (`std::`, `boost::`,
    `std::tr1::`, `__gnu_cxx::`, an alias of one such as `fs = std::filesystem`); std, boost,
    tsl and GNU's namespaces are never the tree's;
  - a name written unqualified inside a namespace opened outside `korvel` (`namespace std { }`,
    `namespace std::x { }`, `namespace boost::x { }`), and what is nested in one;
  - a name written unqualified or after a bare `::` outside a library namespace that the tree
    never declares (a C library's `GHashTable`, `OPENSSL_LH_strhash`): the tree declares a name
    where it follows a type (a variable, parameter, member or function), in a structured binding
    or a lambda's init-capture, after `#define`, or in the braces of an enum;
  - a header other than the tree's (`korvel/...`, or a quoted one beside the file) whose path,
    once `.` and `..` are resolved, holds such a word, and the headers of tsl, GNU's policy-based
    tables, Boost.Flyweight, Boost.JSON (its object is a hash table of its keys) and the C
    library's table (`search.h`), whose names do not;
  - every name of tsl and of GNU's policy-based tables, Boost.Flyweight (its default factory is a
    hash table of every value), and, wherever they stand, the names of the standard and Boost
    tables and hash functions (`unordered_map`, `hash_combine`, `hash_value`, ...), which
    argument-dependent lookup reaches unqualified, and of the C library's table (`hsearch`);
  - a using-directive or a namespace alias of a namespace from outside, but for a few that hold no
    such name (`std::chrono`, the literal namespaces).
Names the tree declares itself (a class `RecordKeyHash`, a variable `hash`, `host::TextHashMap`)
stay accepted, and so does `std::partial_ordering::unordered`, which is no table. The names the
tree declares are read from every file scanned and from the src/ of this checkout.
Lines joined by a backslash are read as one, but within raw strings, and `%:` as `#`; every file
under the folders is read, whatever its suffix, but for the build's CMake scripts. Names a macro
builds by pasting (`a##b`) or a macro standing for a namespace or a header are out of its reach.
A use that must stay (a `std::hash` a public type offers its callers) is listed in EXCEPTIONS by
path and name, with the reason.

    scripts/check-text-hash.py [DIR...]     # default: src
"""
import os
import posixpath
import re
import sys

from cpp_source import source_files, token_stream

# The folder whose files build the tables and hashes the rest of src/ uses.
HOST = "/src/korvel/host/"
# The src/ of this checkout, whose declarations count as the tree's whatever folders are read.
CHECKOUT_SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "src")
# The build's own scripts, which no compiler reads.
BUILD_SCRIPTS = ("CMakeLists.txt", ".cmake")
# A name that may be a hash table or a hash.
HASHISH = re.compile(r"hash|unordered", re.I)
# Names of the standard and Boost tables and hashes, refused wherever they stand.
TABLES = {"unordered_map", "unordered_set", "unordered_multimap", "unordered_multiset",
          *(f"{kind}_{shape}" for kind in ("unordered_flat", "unordered_node", "concurrent_flat",
                                           "concurrent_node") for shape in ("map", "set"))}
HASH_CALLS = {"hash_combine", "hash_range", "hash_unordered_range", "hash_value",
              # Boost.MultiIndex's hashed indices and GNU's policy-based hash tables.
              "hashed_unique", "hashed_non_unique", "gp_hash_table", "cc_hash_table",
              # The hash functions and table behind libstdc++'s std::hash and unordered tables.
              "_Hash_bytes", "_Fnv_hash_bytes", "_Hash_impl", "_Fnv_hash_impl", "_Hashtable",
              # The C library's one table.
              "hcreate", "hsearch", "hdestroy", "hcreate_r", "hsearch_r", "hdestroy_r"}
# Namespaces that are never the tree's, whatever it declares.
LIBRARIES = {"std", "boost", "tsl", "__gnu_cxx", "__gnu_pbds"}
# Namespaces every name of which is a hash table.
TABLE_NAMESPACES = {"tsl", "__gnu_pbds"}
# Names from outside that hold no hash word and build a hash table by default: Boost.Flyweight.
HASHED_BY_DEFAULT = {"flyweight", "flyweights"}
# Names from outside that hold a hash word and are no table nor hash.
OUTSIDE_KEPT = {"std::partial_ordering::unordered"}
# Namespaces from outside that hold no name this check refuses, so a using-directive may bring
# them in.
HASH_FREE = {"std::chrono", "std::literals", "std::chrono_literals", "std::string_literals",
             "std::string_view_literals", *(f"std::literals::{kind}_literals"
                                            for kind in ("chrono", "string", "string_view"))}
# Headers of hash tables from outside whose paths hold no hash word.
TABLE_HEADERS = re.compile(r"(?:tsl/|ext/pb_ds/|boost/flyweight|boost/json|search\.h$)")
# An include directive and the header it names, as written.
DIRECTIVE = re.compile(r'\s*(?:#|%:)\s*(?:include|include_next|import)\s*([<"][^>"]*[>"])')
# Words that may stand before `::` without qualifying what follows.
KEYWORDS = {"return", "co_return", "co_yield", "co_await", "throw", "new", "delete", "case",
            "else", "do", "typename", "using", "sizeof", "alignof", "const", "static",
            "constexpr", "inline", "extern", "friend", "virtual", "explicit", "operator"}
NAME = re.compile(r"[A-Za-z_]\w*")
# Words after which a name is used, not declared.
USES = {"return", "co_return", "co_yield", "co_await", "throw", "new", "delete", "case", "else",
        "do", "sizeof", "alignof", "decltype", "goto", "not", "and", "or"}
# Words that declare the name after them.
DECLARING = {"class", "struct", "union", "enum", "typename", "concept"}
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


class Tree:
    """The names the tree declares, and its aliases of namespaces from outside."""

    def __init__(self):
        self.declared = {"korvel"}
        self.aliases = {}

    def outside(self, root):
        """Whether the namespace or class `root` comes from outside the tree."""
        for _ in range(8):
            if root in LIBRARIES:
                return True
            if root not in self.aliases:
                return root not in self.declared
            root = self.aliases[root]
        return True


def opening_angle(toks, index):
    """Index of the `<` that the `>` at `index` closes, or -1."""
    depth = 0
    for at in range(index, max(index - 400, -1), -1):
        tok = toks[at]
        if tok == ">":
            depth += 1
        elif tok == "<":
            depth -= 1
            if depth == 0:
                return at
        elif tok in (";", "{", "}"):
            break
    return -1


def qualified(toks, index):
    """(root, name) of the qualified name that ends with the name at `index`: its first name and
    the whole of it, without `template` and template arguments."""
    names = [toks[index]]
    at = index
    while True:
        before = at - 1
        if before >= 0 and toks[before] == "template":
            before -= 1
        if before < 1 or toks[before] != "::":
            break
        before -= 1
        if toks[before] == ">":
            before = opening_angle(toks, before) - 1
        if before < 0 or not NAME.fullmatch(toks[before]) or toks[before] in KEYWORDS:
            break
        names.append(toks[before])
        at = before
    return names[-1], "::".join(reversed(names))


def chain(toks, index):
    """The qualified name written from `index` on (a leading `::` dropped), and the index past it."""
    if toks[index:index + 1] == ["::"]:
        index += 1
    names = []
    while index < len(toks) and NAME.fullmatch(toks[index]):
        names.append(toks[index])
        if toks[index + 1:index + 2] != ["::"]:
            return names, index + 1
        index += 2
    return names, index


def header_of(lines, line, folder):
    """The header the directive at `line` names as written, if it comes from outside the tree and
    may hold a hash table; None otherwise."""
    text = re.sub(r"/\*.*?\*/", " ", logical_line(lines, line))
    named = DIRECTIVE.match(text)
    if not named:
        return None
    written = named.group(1)
    path = posixpath.normpath(written[1:-1].strip())
    if path.startswith("korvel/") or (
            written[0] == '"' and os.path.isfile(os.path.join(folder, written[1:-1]))):
        return None
    return written if HASHISH.search(path) or TABLE_HEADERS.match(path) else None


def declared_after(toks, index):
    """The name a class, enum, concept or template parameter declares after `index`, if any."""
    at = index + 1
    if toks[at] in ("class", "struct"):
        at += 1
    while toks[at] == ".":
        at += 1
    if toks[at] == "[" and toks[at + 1] == "[":
        while at < len(toks) - 1 and toks[at] != "]":
            at += 1
        at += 2
    return toks[at] if NAME.fullmatch(toks[at]) and toks[at + 1] != "::" else None


def declares(toks, index):
    """Whether the name at `index` is declared there: a variable, parameter, member or function
    after its type, or a macro after `#define`."""
    before, after = toks[index - 1], toks[index + 1]
    if before == "define" and toks[index - 2] == "#":
        return True
    typed = before in (">", "*", "&", "&&") or (NAME.fullmatch(before) and before not in USES)
    if typed and after in ("(", "=", ";", "{", ",", ")", "[", ":"):
        return True
    if before in ("[", ",") and after == "=":  # a lambda's init-capture
        return True
    if before in ("[", ",") and after in (",", "]"):
        return bound(toks, index)
    return before in ("{", ",") and after in (",", "}", "=") and enumerated(toks, index)


def bound(toks, index):
    """Whether the name at `index` is one of a structured binding's: `auto [a, b]`."""
    at = index - 1
    while toks[at] == "," and NAME.fullmatch(toks[at - 1]):
        at -= 2
    if toks[at] != "[":
        return False
    before = toks[at - 1]
    return before == "auto" or before in ("&", "&&") and toks[at - 2] == "auto"


def enumerated(toks, index):
    """Whether the name at `index` stands in the braces of an enum."""
    depth = 0
    for at in range(index - 1, max(index - 4000, 0), -1):
        if toks[at] in ("}", ")"):
            depth += 1
        elif toks[at] in ("{", "(") and depth:
            depth -= 1
        elif toks[at] == "{":
            head = toks[max(at - 8, 0):at]
            return "enum" in head[max((i for i, tok in enumerate(head) if tok in (";", "{", "}")),
                                      default=-1) + 1:]
    return False


def findings(text, tree, folder="."):
    """(line, name, root) of every name in the code of `text` refused if it comes from outside:
    when `root` is None always, otherwise when the namespace or class `root` is not the tree's.
    The names the code declares go into `tree`."""
    stream = list(token_stream(text))
    toks = [tok for tok, _, _ in stream]
    toks.append("")
    lines = text.split("\n")
    hashish = {}
    in_directive = False
    # For each open brace: None in the global namespace, "" in the tree's, or the namespace from
    # outside it is in.
    scopes = []
    opened = {}
    for index, (tok, line, first) in enumerate(stream):
        if in_directive:
            if not first:
                continue
            in_directive = False
        if tok == "{":
            scopes.append(opened.pop(index) if index in opened else scopes[-1] if scopes else None)
        elif tok == "}":
            if scopes:
                scopes.pop()
        elif tok == "#":
            if first and toks[index + 1] in ("include", "include_next", "import"):
                in_directive = True
                header = header_of(lines, line, folder)
                if header:
                    yield line, header, None
        elif tok == "namespace":
            names, end = chain(toks, index + 1 + (toks[index + 1] == "inline"))
            names = [name for name in names if name != "inline"]
            if toks[end] == "{":
                outer = scopes[-1] if scopes else None
                opened[end] = (outer if outer is not None else
                               None if not names else "" if names[0] == "korvel" else names[0])
                if not opened[end]:
                    tree.declared.update(names)
            elif toks[end] == "=" and names:
                target, _ = chain(toks, end + 1)
                if target:
                    tree.aliases[names[0]] = target[0]
                if len(target) == 1:
                    yield line, f"namespace {' '.join(names)} = {target[0]}", target[0]
        elif tok == "using" and toks[index + 1] == "namespace":
            names, _ = chain(toks, index + 2)
            if names and "::".join(names) not in HASH_FREE:
                yield line, f"using namespace {'::'.join(names)}", names[0]
        elif tok in DECLARING or tok == "using" and toks[index + 2] == "=":
            name = declared_after(toks, index) if tok in DECLARING else toks[index + 1]
            if name and not (scopes and scopes[-1]):
                tree.declared.add(name)
        else:
            refusable = hashish.get(tok)
            if refusable is None:
                refusable = hashish[tok] = bool(HASHISH.search(tok)) or tok in HASHED_BY_DEFAULT
            if tok in TABLES or tok in HASH_CALLS:
                yield line, tok, None
            elif tok in TABLE_NAMESPACES and toks[index + 1] == "::":
                yield line, f"{tok}::", None
            elif not refusable or toks[index - 1] in (".", "->"):
                continue
            elif declares(toks, index):
                tree.declared.add(tok)
            elif toks[index - 1] == "::" or toks[index - 1] == "template" and toks[
                    index - 2] == "::":
                root, name = qualified(toks, index)
                if name not in OUTSIDE_KEPT:
                    yield line, name, root
            elif scopes and scopes[-1]:
                yield line, f"{scopes[-1]}::{tok}", None
            else:
                yield line, tok, tok


def in_host(path):
    return HOST in "/" + path.replace(os.sep, "/")


def main(argv):
    roots = argv[1:] or ["src"]
    tree = Tree()
    found = []
    for path, text in source_files(roots, suffixes=None):
        if not path.endswith(BUILD_SCRIPTS):
            names = list(findings(text, tree, os.path.dirname(path)))
            if not in_host(path):
                found.append((path, names))
    # The checkout's declarations count too when only some of its folders are read.
    scanned = [os.path.realpath(root) + os.sep for root in roots]
    checkout = os.path.realpath(CHECKOUT_SRC) + os.sep
    if os.path.isdir(checkout) and not any(checkout.startswith(root) for root in scanned):
        for path, text in source_files([checkout]):
            if not any(os.path.realpath(path).startswith(root) for root in scanned):
                for _ in findings(text, tree):
                    pass
    failures = 0
    for path, names in found:
        refused = {}
        for line, name, root in names:
            if (root is None or tree.outside(root)) and (path, name) not in EXCEPTIONS:
                refused.setdefault(line, []).append(name)
        for line, names_on_line in sorted(refused.items()):
            print(f"{path}:{line}: names {', '.join(dict.fromkeys(names_on_line))}; use the tables "
                  "and hashes of korvel/host/hash_tables.hpp, or list a use that must stay in "
                  "EXCEPTIONS with the reason")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
