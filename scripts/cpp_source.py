"""Reading C++ sources as tokens, for the house checks: lines spliced, comments and literals
removed, each token with its line, and the source files under a set of folders."""
import bisect
import os
import re

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc")

# Comments are blanked and string and character literals (raw strings included) become one
# placeholder token before scanning, keeping their newlines so reported line numbers stay right.
# A raw string's prefix starts a token: a name ending in `R` before a quote opens a plain string.
# Numbers are read first and kept as they are, so that a digit separator (`10'000`) opens no
# character literal.
LEXEME = re.compile(
    r"(?<![\w.])\.?\d(?:[eEpP][+-]|'(?=\w)|[\w.])*"
    r'|//[^\n]*'
    r'|/\*.*?\*/'
    r'|(?<!\w)(?:u8|[uUL])?R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)"'
    r"|(?:u8|[uUL])?\"(?:\\.|[^\"\\\n])*\""
    r"|(?:u8|[uUL])?'(?:\\.|[^'\\\n])*'",
    re.S)
# A raw string as C++ reads it, from its opening quote, in the text as written: no splice
# applies between its quotes.
RAW_BODY = re.compile(r'"([^()\\\s]{0,16})\(.*?\)\1"', re.S)
# `%:` is the digraph of `#`, and stands for it in the tokens.
TOKEN = re.compile(r"[A-Za-z_]\w*|\d[\w.']*|::|->|%:|\S")
# A backslash ending a line joins it to the next, also within a name or a comment.
SPLICE = re.compile(r"\\\r?\n")


def blanked(text):
    """A comment as spaces, a literal as a placeholder `0` and spaces, its newlines kept."""
    kept = re.sub(r"[^\n]", " ", text)
    return kept if text.startswith("/") else "0" + kept[1:]


def blank(match):
    text = match.group(0)
    return text if text[0].isdigit() or text[0] == "." else blanked(text)


def spliced(text):
    """`text` with its lines joined, and where each join is in the joined text."""
    pieces = SPLICE.split(text)
    joins = []
    length = 0
    for piece in pieces[:-1]:
        length += len(piece)
        joins.append(length)
    return "".join(pieces), joins


def code_of(text):
    """`text` with comments blanked, literals as placeholders and lines spliced but within raw
    strings, and where each splice was in it."""
    if SPLICE.search(text) is None or 'R"' not in text:
        joined, joins = spliced(text)
        return LEXEME.sub(blank, joined), joins
    # A raw string ends where its text as written ends, splices and all: the text after it is
    # spliced and read again from there.
    out, joins, length, rest = [], [], 0, text
    while True:
        joined, rest_joins = spliced(rest)
        raw = next((m for m in LEXEME.finditer(joined) if m.group("delim") is not None), None)
        end = raw.start() if raw else len(joined)
        code = LEXEME.sub(blank, joined[:end])
        joins.extend(length + at for at in rest_joins if at <= end)
        out.append(code)
        length += len(code)
        if raw is None:
            return "".join(out), joins
        start = end + sum(len(m.group(0)) for m, at in zip(SPLICE.finditer(rest), rest_joins)
                          if at <= end)
        body = RAW_BODY.match(rest, rest.find('"', start))
        stop = body.end() if body else len(rest)
        literal = blanked(rest[start:stop])
        out.append(literal)
        length += len(literal)
        rest = rest[stop:]


def token_stream(text):
    """(token, line, first) triples of `text` with lines spliced and comments and literals removed;
    a token's line is the one of the source where it starts, and `first` tells whether it is the
    first token of its line once lines are spliced."""
    code, joins = code_of(text)
    at = 0
    for number, code_line in enumerate(code.split("\n"), 1):
        first = True
        for match in TOKEN.finditer(code_line):
            token = match.group(0)
            line = number + bisect.bisect_right(joins, at + match.start()) if joins else number
            yield "#" if token == "%:" else token, line, first
            first = False
        at += len(code_line) + 1


def tokens(text):
    """(token, line) pairs of `text` with lines spliced and comments and literals removed; a
    token's line is the one of the source where it starts."""
    for token, line, _ in token_stream(text):
        yield token, line


def source_files(roots, suffixes=SOURCE_SUFFIXES):
    """(path, text) of every C++ source under `roots` (of every file, when `suffixes` is None), in
    a stable order."""
    for root in roots:
        for folder, subfolders, names in os.walk(root):
            subfolders.sort()
            for name in sorted(names):
                if suffixes is None or name.endswith(suffixes):
                    path = os.path.join(folder, name)
                    with open(path, encoding="utf-8", errors="replace") as source:
                        yield path, source.read()
