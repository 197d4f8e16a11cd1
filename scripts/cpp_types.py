"""Reading types out of the tokens of cpp_source, for the house checks: qualified names with their
template arguments, the aliases that name types (`using A = T;`, `typedef T A;`, alias templates)
and what a use of one stands for, and the types variables are declared with."""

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


class Aliases:
    """The aliases of a set of files. A file sees its own, and those of the other files whose name
    is declared alike everywhere and is not a template parameter or a class of its own."""

    def __init__(self, files):
        self.declared = {path: aliases_in(toks) for path, toks in files}
        shared = {}
        for own, _ in self.declared.values():
            for _, (name, alias) in own:
                shared.setdefault(name, set()).add(alias)
        self.shared = {name: next(iter(seen)) for name, seen in shared.items() if len(seen) == 1}

    def scope(self, path):
        own, hidden = self.declared[path]
        return Scope({name: alias for name, alias in self.shared.items() if name not in hidden},
                     own)


class Scope:
    """The aliases one file sees: its own, the nearest before a use first, then the shared ones."""

    def __init__(self, shared, local):
        self.shared = shared
        self.local = local

    def expand(self, name, arguments, at):
        """The tokens of the type `name<arguments>` stands for, when `name` is an alias; else None.
        Names of the standard library and of Boost and tsl are never aliases of the project."""
        if name.split("::")[0] in ("std", "boost", "tsl"):
            return None
        last = name.split("::")[-1]
        alias = None
        for where, (defined, candidate) in self.local:
            if defined == last and where < at:
                alias = candidate
        if alias is None:
            alias = self.shared.get(last)
        if alias is None:
            return None
        parameters, body = alias
        if parameters is None:
            return list(body) if arguments is None else None
        given = list(arguments or [])
        bound = {}
        for position, (parameter, default) in enumerate(parameters):
            if position < len(given):
                bound[parameter] = given[position]
            elif default is not None:
                bound[parameter] = substituted(default, bound)
            else:
                return None
        return substituted(body, bound)


def substituted(toks, bound):
    """The tokens with each name of `bound` (a template parameter) replaced by its tokens."""
    out = []
    for index, tok in enumerate(toks):
        if tok in bound and (index == 0 or toks[index - 1] not in ("::", ".", "->")):
            out.extend(bound[tok])
        else:
            out.append(tok)
    return out


def aliases_in(toks):
    """The aliases a file declares, as [(index, (name, (parameters or None, body)))], and the
    names it declares otherwise (template parameters, classes), which hide others' aliases."""
    aliases, hidden = [], set()
    parameters = None
    for index, tok in enumerate(toks):
        if tok == "template" and index + 1 < len(toks) and toks[index + 1] == "<":
            listed, end = bracketed_arguments(toks, index + 1)
            parameters = (end, template_parameters(listed or []))
            hidden.update(name for name, _ in parameters[1])
        elif tok in ("struct", "class", "union", "enum") and index + 1 < len(toks) and \
                is_identifier(toks[index + 1]):
            hidden.add(toks[index + 1])
        elif tok == "using" and index + 2 < len(toks) and toks[index + 2] == "=" and \
                is_identifier(toks[index + 1]):
            body = statement(toks, index + 3)
            own = tuple(parameters[1]) if parameters and parameters[0] == index else None
            aliases.append((index, (toks[index + 1], (own, tuple(body)))))
        elif tok == "typedef":
            body = statement(toks, index + 1)
            if len(body) > 1 and "(" not in body and is_identifier(body[-1]):
                aliases.append((index, (body[-1], (None, tuple(body[:-1])))))
    return aliases, hidden - {name for _, (name, _) in aliases}


def template_parameters(listed):
    """(name, default tokens or None) of each parameter of a template's parameter list."""
    parameters = []
    for toks in listed:
        default = None
        if "=" in toks:
            default = tuple(toks[toks.index("=") + 1:])
            toks = toks[:toks.index("=")]
        names = [t for t in toks if is_identifier(t)]
        if names:
            parameters.append((names[-1], default))
    return parameters


def statement(toks, start):
    """The tokens from toks[start] to the next ';'."""
    end = start
    while end < len(toks) and toks[end] != ";":
        end += 1
    return toks[start:end]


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
