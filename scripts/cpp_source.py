"""Reading C++ sources as tokens, for the house checks: comments and literals removed, each token
with its line, and the source files under a set of folders."""
import os
import re

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc")

# Comments are blanked and string and character literals (raw strings included) become one
# placeholder token before scanning, keeping their newlines so reported line numbers stay right.
LEXEME = re.compile(
    r'//[^\n]*'
    r'|/\*.*?\*/'
    r'|(?:u8|[uUL])?R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)"'
    r"|(?:u8|[uUL])?\"(?:\\.|[^\"\\\n])*\""
    r"|(?:u8|[uUL])?'(?:\\.|[^'\\\n])*'",
    re.S)
TOKEN = re.compile(r"[A-Za-z_]\w*|\d[\w.']*|::|->|\S")


def blank(match):
    text = match.group(0)
    kept = re.sub(r"[^\n]", " ", text)
    return kept if text.startswith("/") else "0" + kept[1:]


def tokens(text):
    """(token, line) pairs of `text` with comments and literals removed."""
    code = LEXEME.sub(blank, text)
    line_starts = [0] + [m.end() for m in re.finditer(r"\n", code)]
    line = 0
    for match in TOKEN.finditer(code):
        while line + 1 < len(line_starts) and line_starts[line + 1] <= match.start():
            line += 1
        yield match.group(0), line + 1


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
