"""Reading C++ sources as tokens, for the house checks: lines spliced, comments and literals
removed, each token with its line, and the source files under a set of folders."""
import bisect
import os
import re

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc")

# Comments are blanked and string and character literals (raw strings included) become one
# placeholder token before scanning, keeping their newlines so reported line numbers stay right.
# Numbers are read first and kept as they are, so that a digit separator (`10'000`) opens no
# character literal.
LEXEME = re.compile(
    r"(?<![\w.])\.?\d(?:[eEpP][+-]|'(?=\w)|[\w.])*"
    r'|//[^\n]*'
    r'|/\*.*?\*/'
    r'|(?:u8|[uUL])?R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)"'
    r"|(?:u8|[uUL])?\"(?:\\.|[^\"\\\n])*\""
    r"|(?:u8|[uUL])?'(?:\\.|[^'\\\n])*'",
    re.S)
# `%:` is the digraph of `#`, and stands for it in the tokens.
TOKEN = re.compile(r"[A-Za-z_]\w*|\d[\w.']*|::|->|%:|\S")
# A backslash ending a line joins it to the next, also within a name or a comment.
SPLICE = re.compile(r"\\\r?\n")


def blank(match):
    text = match.group(0)
    if text[0].isdigit() or text[0] == ".":
        return text
    kept = re.sub(r"[^\n]", " ", text)
    return kept if text.startswith("/") else "0" + kept[1:]


def tokens(text):
    """(token, line) pairs of `text` with lines spliced and comments and literals removed; a
    token's line is the one of the source where it starts."""
    pieces = SPLICE.split(text)
    # Where each splice was in the spliced text: a token after k of them starts k lines lower.
    spliced_at = []
    length = 0
    for piece in pieces[:-1]:
        length += len(piece)
        spliced_at.append(length)
    code = LEXEME.sub(blank, "".join(pieces))
    line_starts = [0] + [m.end() for m in re.finditer(r"\n", code)]
    line = 0
    for match in TOKEN.finditer(code):
        while line + 1 < len(line_starts) and line_starts[line + 1] <= match.start():
            line += 1
        token = "#" if match.group(0) == "%:" else match.group(0)
        yield token, line + 1 + bisect.bisect_right(spliced_at, match.start())


def source_files(roots):
    """(path, text) of every C++ source under `roots`, in a stable order."""
    for root in roots:
        for folder, subfolders, names in os.walk(root):
            subfolders.sort()
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(folder, name)
                    with open(path, encoding="utf-8", errors="replace") as source:
                        yield path, source.read()
