"""Reading types out of the tokens of cpp_source, for the house checks: qualified names with their
template arguments, and the types variables are declared with."""

# Words a qualified name never is: statements and operators that can stand before a name.
KEYWORDS = {"return", "co_return", "co_await", "co_yield", "throw", "case", "goto", "delete",
            "new", "else", "do", "sizeof", "typedef", "using", "namespace", "template",
            "typename", "class", "struct", "union", "enum", "const", "volatile", "static",
            "constexpr", "inline", "mutable", "friend", "virtual", "explicit", "operator", "if",
            "while", "for", "switch", "public", "private", "protected", "and", "or", "not"}
# What may follow the name of a declared variable, parameter or member.
DECLARATION_ENDS = {",", ")", ";", "=", "{", "(", ":", "["}


def is_identifier(tok):
    return (tok[0].isalpha() or tok[0] == "_") and tok not in KEYWORDS


def qualified_name(toks, start):
    """The qualified name (`a::b::c`, a leading `::` dropped) that starts at toks[start], and the
    index just past it; (None, start) when none starts there."""
    index = start + 1 if start < len(toks) and toks[start] == "::" else start
    parts = []
    while index < len(toks) and is_identifier(toks[index]):
        parts.append(toks[index])
        index += 1
        if index + 1 < len(toks) and toks[index] == "::" and is_identifier(toks[index + 1]):
            index += 1
        else:
            break
    return ("::".join(parts), index) if parts else (None, start)


def bracketed_arguments(toks, start):
    """The top-level, comma-separated arguments (each a list of tokens) of the list that opens at
    toks[start] ('<' or '('), and the index just past its close; (None, start) when a ';' comes
    first (a '<' that compares)."""
    depth = 0
    arguments, current = [], []
    for index in range(start, len(toks)):
        tok = toks[index]
        if tok == ";":
            break
        if tok in "<([{":
            depth += 1
            if depth == 1:
                continue
        elif tok in ">)]}":
            depth -= 1
            if depth == 0:
                arguments.append(current)
                return arguments, index + 1
        elif tok == "," and depth == 1:
            arguments.append(current)
            current = []
            continue
        current.append(tok)
    return None, start


def spelled(toks):
    """The tokens as text, a space only between two words."""
    text = ""
    for tok in toks:
        if text and (text[-1].isalnum() or text[-1] == "_") and is_word(tok):
            text += " "
        text += tok
    return text


def is_word(tok):
    return tok[0].isalnum() or tok[0] == "_"


def read_type(toks):
    """(name, template arguments or None, what follows) of the type the tokens spell, with `const`
    and `volatile` dropped; None when they spell no type."""
    toks = [t for t in toks if t not in ("const", "volatile", "typename")]
    name, index = qualified_name(toks, 0)
    if name is None:
        return None
    arguments = None
    if index < len(toks) and toks[index] == "<":
        arguments, index = bracketed_arguments(toks, index)
        if arguments is None:
            return None
    return name, arguments, toks[index:]


def declarations(toks):
    """{name: [(index, type tokens)]} of the variables, parameters and members `toks` declare
    (`T name`, `const T& name`, `T* name` ...), the type with its '*'s but not its '&'s."""
    found = {}
    for index, tok in enumerate(toks):
        if not is_identifier(tok) or (index and toks[index - 1] in ("::", ".", "->")):
            continue
        name, end = qualified_name(toks, index)
        if end < len(toks) and toks[end] == "<":
            arguments, end = bracketed_arguments(toks, end)
            if arguments is None:
                continue
        typed = toks[index:end]
        while end < len(toks) and toks[end] in ("const", "&", "&&", "*"):
            if toks[end] == "*":
                typed = typed + ["*"]
            end += 1
        # `T a, b;` declares each name after a comma alike.
        while end + 1 < len(toks) and is_identifier(toks[end]) and toks[end + 1] in \
                DECLARATION_ENDS:
            found.setdefault(toks[end], []).append((end, typed))
            end = end + 2 if toks[end + 1] == "," else len(toks)
    return found
