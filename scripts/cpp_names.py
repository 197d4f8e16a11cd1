"""What the names of a set of C++ files stand for, for the house checks: the aliases that name types
(`using A = T;`, `typedef T A;`, alias templates), with the namespace or class each is declared in,
the names brought in by `using a::b;`, `using namespace a;` and `namespace n = a::b;`, and the
classes with their members. A use of a name is read as C++ would read it where that is cheap to
know, and as nothing (an unknown type) where the files do not tell."""

import bisect

from cpp_types import bracketed_arguments, declarations, is_identifier, qualified_name

# Namespaces of the libraries: their names are never aliases of the project.
LIBRARIES = ("std", "boost", "tsl")
# The namespaces of theirs that declare the names the checks look for: the only ones a
# using-directive is followed into.
LIBRARY_NAMESPACES = {("std",), ("std", "pmr"), ("boost",), ("boost", "unordered"), ("tsl",)}
# How many namespace aliases are followed, one naming another, before a name is taken as it is.
NAMESPACE_DEPTH = 8


class Declared:
    """The names one file declares, in the order of their tokens: {name: [(index, scope,
    (parameters or None, body))]} of its aliases, {(name, qualifier): [(index, alias)]} of them
    by each qualifier their scope ends with, {name: [(index, target)]} of its using-declarations
    and namespace aliases, [(index, namespace)] of its using-directives, {name: [(index, Class)]}
    of its classes, {(name, qualifier): [(index, Class)]} of those with a body, the names of its
    template parameters, and the innermost class whose body holds each stretch of tokens, as the
    token where the stretch begins and the class (None outside every class)."""

    def __init__(self, toks):
        self.toks = toks
        self.aliases, self.renames, self.namespace_aliases = {}, {}, {}
        self.directives, self.classes = [], {}
        self.scoped_aliases, self.bodies = {}, {}
        self.parameters = set()
        self.stretches, self.owners = [0], [None]


class Class:
    """A class, struct, union or enum: the index of its keyword, the scope it is declared in (with
    the qualifier of its name), the bounds of its body (None for a declaration) and its members."""

    def __init__(self, index, scope):
        self.index, self.scope = index, scope
        self.body = None
        self.members = None


def declared_names(toks):
    """The Declared of a file's tokens."""
    declared = Declared(toks)
    # Per open brace: the names it adds to the scope and the class whose body it opens.
    opened, scopes, scope = {}, [], ()
    parameters = None
    for index, tok in enumerate(toks):
        if tok == "{":
            names, owner = opened.pop(index, ((), None))
            scopes.append((names, owner, index, owner or declared.owners[-1]))
            scope += names
            declared.stretches.append(index)
            declared.owners.append(scopes[-1][3])
        elif tok == "}":
            if scopes:
                names, owner, start, _ = scopes.pop()
                scope = scope[:len(scope) - len(names)]
                if owner is not None:
                    owner.body = (start + 1, index)
                declared.stretches.append(index)
                declared.owners.append(scopes[-1][3] if scopes else None)
        elif tok == "template" and index + 1 < len(toks) and toks[index + 1] == "<":
            listed, end = bracketed_arguments(toks, index + 1)
            parameters = (end, template_parameters(listed or []))
            declared.parameters.update(name for name, _ in parameters[1])
        elif tok == "namespace":
            name, end = qualified_name(toks, index + 1)
            if name is None or end >= len(toks):
                continue
            if toks[end] == "{":
                opened[end] = (tuple(name.split("::")), None)
            elif toks[end] == "=":
                target, _ = qualified_name(toks, end + 1)
                if target:
                    declared.namespace_aliases.setdefault(name, []).append((index, target))
        elif tok in ("struct", "class", "union", "enum"):
            name, end = qualified_name(toks, index + 1)
            where = class_body(toks, end) if name else None
            if where is not None:
                *qualifier, last = name.split("::")
                owner = Class(index, scope + tuple(qualifier))
                declared.classes.setdefault(last, []).append((index, owner))
                if toks[where] == "{":
                    opened[where] = (tuple(name.split("::")), owner)
                    for qualifier in suffixes(owner.scope):
                        declared.bodies.setdefault((last, qualifier), []).append((index, owner))
        elif tok == "using" and index + 2 < len(toks):
            using(declared, toks, index, scope, parameters)
        elif tok == "typedef":
            body = statement(toks, index + 1)
            if len(body) > 1 and "(" not in body and is_identifier(body[-1]):
                add_alias(declared, body[-1], index, scope, (None, tuple(body[:-1])))
    return declared


def add_alias(declared, name, index, scope, alias):
    declared.aliases.setdefault(name, []).append((index, scope, alias))
    for qualifier in suffixes(scope):
        declared.scoped_aliases.setdefault((name, qualifier), []).append((index, alias))


def using(declared, toks, index, scope, parameters):
    """Adds what the `using` at toks[index] declares: an alias, a using-directive or a
    using-declaration (not one that inherits constructors: `using Base::Base;`)."""
    if is_identifier(toks[index + 1]) and toks[index + 2] == "=":
        body = statement(toks, index + 3)
        own = tuple(parameters[1]) if parameters and parameters[0] == index else None
        add_alias(declared, toks[index + 1], index, scope, (own, tuple(body)))
        return
    if toks[index + 1] == "namespace":
        name, _ = qualified_name(toks, index + 2)
        if name:
            declared.directives.append((index, name))
        return
    start = index + 2 if toks[index + 1] == "typename" else index + 1
    name, end = qualified_name(toks, start)
    parts = name.split("::") if name else []
    if len(parts) > 1 and parts[-1] != parts[-2] and end < len(toks) and toks[end] == ";":
        declared.renames.setdefault(parts[-1], []).append((index, name))


def class_body(toks, end):
    """After the name of a class (`struct N`) that ends at toks[end]: the index of the '{' of its
    body, or of the ';' of a declaration; None when the name is only used (`struct N* p`, a
    template parameter)."""
    if end < len(toks) and toks[end] == "<":
        _, end = bracketed_arguments(toks, end)
    if end < len(toks) and toks[end] == "final":
        end += 1
    if end >= len(toks) or toks[end] not in ("{", ";", ":"):
        return None
    while end < len(toks) and toks[end] not in ("{", ";"):
        end += 1
    return end if end < len(toks) else None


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


def suffixes(scope):
    """The qualifiers that name a thing declared in `scope`: each tail of it, the empty one too."""
    return [scope[start:] for start in range(len(scope) + 1)]


def last_before(entries, at):
    """The last of `entries` (tuples in the order of the token index they start with) before
    toks[at], or None."""
    found = bisect.bisect_left(entries, (at,))
    return entries[found - 1] if found else None


def alike(seen, hidden):
    """{name: the one thing it stands for} of the names declared alike everywhere and not hidden."""
    return {name: next(iter(things)) for name, things in seen.items()
            if len(things) == 1 and name not in hidden}


class Names:
    """The names of a set of files [(path, tokens)]. A file sees its own aliases and
    using-declarations, and those of the other files whose name is declared alike everywhere and
    is no class of any file nor a template parameter of its own; a qualified name is looked up in
    the namespaces and classes of its qualifier, in every file."""

    def __init__(self, files):
        self.declared = {path: declared_names(toks) for path, toks in files}
        # {(name, qualifier): ...} of every file: the aliases declared there, the classes declared
        # there ([(Declared, Class)] of those with a body), and of each such class's member, the
        # type all of them agree on (filled as members are read).
        self.scoped_aliases, self.class_scopes, self.bodies, self.agreed_members = {}, set(), {}, {}
        aliases, renames, namespaces = {}, {}, {}
        for declared in self.declared.values():
            for name, owners in declared.classes.items():
                self.class_scopes.update((name, q) for _, c in owners for q in suffixes(c.scope))
            for key, owners in declared.bodies.items():
                self.bodies.setdefault(key, []).extend((declared, c) for _, c in owners)
            for name, seen in declared.aliases.items():
                aliases.setdefault(name, set()).update(alias for _, _, alias in seen)
            for key, seen in declared.scoped_aliases.items():
                self.scoped_aliases.setdefault(key, set()).update(alias for _, alias in seen)
            for name, seen in declared.renames.items():
                renames.setdefault(name, set()).update(target for _, target in seen)
            for name, seen in declared.namespace_aliases.items():
                namespaces.setdefault(name, set()).update(target for _, target in seen)
        class_names = {name for name, _ in self.class_scopes}
        self.shared = alike(aliases, class_names)
        self.shared_renames = alike(renames, class_names)
        self.shared_namespaces = alike(namespaces, ())

    def scope(self, path):
        return Scope(self, self.declared[path])


class Scope:
    """The names one file sees: its own, the nearest before a use first, then the shared ones."""

    def __init__(self, names, declared):
        self.names = names
        self.declared = declared
        hidden = declared.parameters - set(declared.aliases)
        self.shared = {n: a for n, a in names.shared.items() if n not in hidden}
        self.renames = {n: t for n, t in names.shared_renames.items() if n not in hidden}
        # {namespace of LIBRARY_NAMESPACES: [index]} of the using-directives naming it.
        self.directives = {}
        for where, space in declared.directives:
            space = tuple(self.namespace(space.split("::"), where))
            if space in LIBRARY_NAMESPACES:
                self.directives.setdefault(space, []).append(where)

    def qualified(self, name, at, known):
        """`name` as written at toks[at] with namespace aliases, using-declarations and, for a
        name `known(name)` accepts (one of a library), using-directives of LIBRARY_NAMESPACES
        followed."""
        parts = name.split("::")
        parts = self.namespace(parts[:-1], at) + parts[-1:]
        if len(parts) == 1:
            target = self.renamed(parts[0], at)
            if target:
                parts = target.split("::")
                parts = self.namespace(parts[:-1], at) + parts[-1:]
        written = "::".join(parts)
        if parts[0] in LIBRARIES:
            return written
        found, nearest = written, -1
        for space, positions in self.directives.items():
            before = bisect.bisect_left(positions, at)
            candidate = "::".join(space + tuple(parts))
            if before and positions[before - 1] > nearest and known(candidate):
                found, nearest = candidate, positions[before - 1]
        return found

    def renamed(self, name, at):
        """What the using-declaration of `name` names at toks[at]: the nearest of its own file
        before it, unless an alias or class of that name is nearer; else the shared one, unless
        its own file declares that name before."""
        own = last_before(self.declared.renames.get(name, ()), at)
        declared = max((found[0] for found in (
            last_before(self.declared.aliases.get(name, ()), at),
            last_before(self.declared.classes.get(name, ()), at)) if found), default=-1)
        if own:
            return own[1] if own[0] > declared else None
        return None if declared >= 0 else self.renames.get(name)

    def namespace(self, qualifier, at):
        """The namespace `qualifier` (a list of names) stands for at toks[at]: its leading
        namespace alias replaced by what it names."""
        for _ in range(NAMESPACE_DEPTH):
            if not qualifier:
                break
            found = last_before(self.declared.namespace_aliases.get(qualifier[0], ()), at)
            target = found[1] if found else self.names.shared_namespaces.get(qualifier[0])
            if target is None:
                break
            qualifier = target.split("::") + qualifier[1:]
        return qualifier

    def expand(self, name, arguments, at):
        """The tokens of the type `name<arguments>` stands for, when `name` is an alias; else None.
        Names of the standard library and of Boost and tsl are never aliases of the project."""
        *qualifier, last = name.split("::")
        if (qualifier or [last])[0] in LIBRARIES:
            return None
        alias = self.qualified_alias(tuple(qualifier), last, at) if qualifier else \
            self.unqualified_alias(last, at)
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

    def unqualified_alias(self, name, at):
        """The alias `name` names at toks[at]: the nearest alias of its own file before it (none
        when a class of that name is nearer), else the shared one."""
        alias = last_before(self.declared.aliases.get(name, ()), at)
        if alias is None:
            return self.shared.get(name)
        owner = last_before(self.declared.classes.get(name, ()), at)
        return alias[2] if owner is None or alias[0] > owner[0] else None

    def qualified_alias(self, qualifier, name, at):
        """The alias `qualifier::name` names: the nearest before toks[at] in its own file declared
        in a scope `qualifier` ends, else the one every file declaring it there agrees on. Where
        no file declares an alias or class `name` there, it may be one the files do not place
        there (of an inline namespace, a base class, a using-declaration or -directive, a
        namespace alias of a namespace): the alias `name` alone names is taken."""
        key = (name, qualifier)
        own = last_before(self.declared.scoped_aliases.get(key, ()), at)
        if own:
            return own[1]
        seen = self.names.scoped_aliases.get(key)
        if seen:
            return next(iter(seen)) if len(seen) == 1 else None
        return None if key in self.names.class_scopes else self.unqualified_alias(name, at)

    def member_type(self, owner, member, at):
        """The type tokens the class `owner` declares its data member `member` with: of the class
        of its own file nearest before toks[at] (else the first after), else of the classes of any
        file when they agree; None when no such class or member is known."""
        *qualifier, last = owner.split("::")
        key = (last, tuple(qualifier))
        own = self.declared.bodies.get(key)
        if own:
            _, nearest = last_before(own, at) or own[0]
            typed = members(self.declared.toks, nearest).get(member)
            return list(typed) if typed else None
        if (key, member) not in self.names.agreed_members:
            seen = {members(declared.toks, c).get(member)
                    for declared, c in self.names.bodies.get(key, ())}
            self.names.agreed_members[key, member] = seen.pop() if len(seen) == 1 else None
        typed = self.names.agreed_members[key, member]
        return list(typed) if typed else None

    def member_of_this(self, member, at):
        """The type tokens the class whose body holds toks[at] declares its data member `member`
        with, as `this->member` names it there; None outside a class or for no such member."""
        owner = self.declared.owners[bisect.bisect_right(self.declared.stretches, at) - 1]
        typed = members(self.declared.toks, owner).get(member) if owner else None
        return list(typed) if typed else None


def members(toks, owner):
    """{name: type tokens} of the data members declared directly in the body of `owner` (none for
    a body its file leaves open)."""
    if owner.body is None:
        return {}
    if owner.members is None:
        start, end = owner.body
        top, depth = set(), 0
        for index in range(start, end):
            if toks[index] in "{(":
                depth += 1
            elif toks[index] in "})":
                depth -= 1
            elif depth == 0:
                top.add(index - start)
        owner.members = {}
        for name, seen in declarations(toks[start:end]).items():
            direct = [typed for where, typed in seen if where in top]
            if direct:
                owner.members[name] = tuple(direct[-1])
    return owner.members


def substituted(toks, bound):
    """The tokens with each name of `bound` (a template parameter) replaced by its tokens."""
    out = []
    for index, tok in enumerate(toks):
        if tok in bound and (index == 0 or toks[index - 1] not in ("::", ".", "->")):
            out.extend(bound[tok])
        else:
            out.append(tok)
    return out
