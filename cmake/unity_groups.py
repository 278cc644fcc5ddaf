#!/usr/bin/env python3
"""Splits the test sources of one folder into unity batches.

A batch is one compilation that includes its sources one after another, so
two of them must not declare the same name at namespace scope: helpers of the
same name in two anonymous namespaces are redefinitions, or worse, overloads
that quietly change which one a call picks. This reads the names each source
declares outside functions and classes (types, functions, variables, aliases,
macros, macro lines such as Q_DECLARE_METATYPE(...)) and fills the batches in
the given order, a source joining the first batch that has room and none of
its names.

    unity_groups.py <batch size> <source>...

prints one batch number per source, separated by ';' (a CMake list).
"""
import os
import re
import sys

TOKEN = re.compile(r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')
  | (?P<directive>^[ \t]*\#(?:\\\n|[^\n])*)
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<op>::|->|[{}();=<>,~&*\[\]:])
  | (?P<other>\S)
""", re.VERBOSE | re.DOTALL | re.MULTILINE)

# Words that start or qualify a declaration without being its name.
KEYWORDS = {
    "alignas", "auto", "bool", "char", "class", "const", "consteval", "constexpr", "constinit", "decltype",
    "double", "enum", "explicit", "extern", "float", "friend", "inline", "int", "long", "noexcept", "short",
    "signed", "static", "struct", "template", "thread_local", "typename", "union", "unsigned", "using",
    "void", "volatile", "return", "operator", "final", "override", "mutable", "virtual", "requires",
}


def includes(text):
    """The quoted includes and whether an X11 header is among the includes."""
    quoted = re.findall(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', text, re.M)
    x11 = re.search(r'^[ \t]*#[ \t]*include[ \t]*<X11/', text, re.M) is not None
    return quoted, x11


def tokens(text):
    for match in TOKEN.finditer(text):
        kind = match.lastgroup
        if kind in ("comment", "delim"):
            continue
        if kind == "directive":
            define = re.match(r"\s*#\s*define\s+(\w+)", match.group())
            if define:
                yield "define", define.group(1)
            continue
        yield kind, match.group()


def statement_names(statement):
    """The names one statement at namespace scope declares."""
    while statement and statement[0][1] == "template":
        # Skip the template's parameter list.
        depth = 0
        for index, (_, value) in enumerate(statement):
            if value == "<":
                depth += 1
            elif value == ">":
                depth -= 1
                if depth == 0:
                    statement = statement[index + 1:]
                    break
        else:
            return set()
    words = [value for kind, value in statement if kind == "ident"]
    values = [value for _, value in statement]
    if not values:
        return set()
    first = values[0]
    if first == "using":
        if len(values) > 1 and values[1] == "namespace":
            return set()
        if "=" in values:
            return {values[values.index("=") - 1]}
        return {values[-1]} if words else set()
    if first == "namespace":
        return {values[1]} if len(values) > 1 else set()
    if re.fullmatch(r"[A-Z][A-Z0-9_]+", first) and len(values) > 1 and values[1] == "(":
        # A macro line (TEST, Q_DECLARE_METATYPE): the line itself is what repeats.
        return {" ".join(values)}
    names = set()
    for index, value in enumerate(values):
        if value in ("struct", "class", "enum", "union") and index + 1 < len(values):
            following = values[index + 1]
            if following in ("class", "struct") and index + 2 < len(values):
                following = values[index + 2]
            if re.fullmatch(r"[A-Za-z_]\w*", following) and following not in KEYWORDS:
                names.add(following)
            return names
        if value == "operator":
            return {"operator" + "".join(values[index + 1:index + 3])}
    # A function or a variable: the last plain name before '(', '=', '{' or '[' at
    # the statement's own level (template arguments skipped).
    # A qualified name (a class's member defined here) is kept whole.
    depth = 0
    last = None
    qualified = False
    for kind, value in statement:
        if value == "<":
            depth += 1
        elif value == ">" and depth:
            depth -= 1
        elif depth == 0 and value in ("(", "=", "{", "[", ";"):
            break
        elif depth == 0 and kind == "ident" and value not in KEYWORDS:
            last = last + value if qualified and last else value
            qualified = False
        elif depth == 0 and value == "::":
            last = (last or "") + "::"
            qualified = True
    if last:
        names.add(last)
    return names


def declared_names(path):
    with open(path, encoding="utf-8", errors="replace") as source:
        text = source.read()
    return names_in(text)


def names_in(text):
    names = set()
    scopes = []  # True for a namespace's braces
    statement = []
    for kind, value in tokens(text):
        at_namespace_scope = all(scopes)
        if kind == "define":
            names.add("#" + value)
            continue
        if value == "{":
            if at_namespace_scope:
                is_namespace = bool(statement) and statement[0][1] in ("namespace", "inline") and "=" not in [
                    v for _, v in statement]
                if is_namespace:
                    pass
                elif statement and statement[0][1] == "extern":
                    is_namespace = True  # extern "C" { ... }
                else:
                    names |= statement_names(statement + [(kind, value)])
                scopes.append(is_namespace)
                statement = []
            else:
                scopes.append(False)
            continue
        if value == "}":
            if scopes:
                scopes.pop()
            if all(scopes):
                statement = []
            continue
        if not at_namespace_scope:
            continue
        if value == ";":
            names |= statement_names(statement)
            statement = []
            continue
        statement.append((kind, value))
    return names


def test_root(path):
    """The tests/ folder above `path`, if any."""
    parts = os.path.abspath(path).split(os.sep)
    if "tests" in parts:
        index = len(parts) - 1 - parts[::-1].index("tests")
        return os.sep.join(parts[:index + 1])
    return None


def source_names(path):
    """(name, file declaring it) for the source and the test headers it includes.

    Two sources that include the same header share its names without a clash;
    two headers that declare one name clash like two sources. Xlib's macros
    (None, Status, Bool) break the headers of later sources: a source that
    includes an X11 header gets a batch of its own (None as its names).
    """
    root = test_root(path)
    found = set()
    queue = [os.path.abspath(path)]
    seen = set()
    while queue:
        current = queue.pop()
        if current in seen:
            continue
        seen.add(current)
        with open(current, encoding="utf-8", errors="replace") as source:
            text = source.read()
        quoted, x11 = includes(text)
        if x11:
            return None
        found |= {(name, current) for name in names_in(text) - {"main"}}
        for include in quoted:
            for base in (os.path.dirname(current), root):
                candidate = os.path.normpath(os.path.join(base, include)) if base else None
                if candidate and root and candidate.startswith(root + os.sep) and os.path.isfile(candidate):
                    queue.append(candidate)
                    break
    return found


def clash(first, second):
    files = {}
    for name, file in first:
        files.setdefault(name, set()).add(file)
    return any(name in files and files[name] != {file} for name, file in second)


def main():
    size = int(sys.argv[1])
    batches = []  # (sources, names)
    result = []
    for path in sys.argv[2:]:
        # A test's main() is renamed after its test before the batch sees it.
        names = source_names(path)
        if names is None:
            batches.append(([path] * size, set()))
            result.append(len(batches) - 1)
            continue
        for number, (members, taken) in enumerate(batches):
            if len(members) < size and not clash(taken, names):
                members.append(path)
                taken |= names
                result.append(number)
                break
        else:
            batches.append(([path], set(names)))
            result.append(len(batches) - 1)
    print(";".join(str(number) for number in result), end="")


if __name__ == "__main__":
    main()
