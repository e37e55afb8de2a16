#!/usr/bin/env python3
"""generate_typelib.py - writes the IDL source of the type library that the
Windows DLL carries (library SmtpClientLib), from the same files the C
interface is made of, so the type library, the header and the error list
cannot disagree:

  include/smtpclient.h  the records, the constant groups and the prototypes
  include/smtpwin.h     the Windows types and records those refer to
                        (SYSTEMTIME), as do the headers that smtpclient.h
                        includes from its own folder
  res/smtpclient.def    the DLL's name and every export's ordinal
  res/errors.txt        the error codes (WL_ERROR_*)

  generate_typelib.py --header smtpclient.h --windows-header smtpwin.h
                      --def smtpclient.def --errors errors.txt
                      --version MAJOR.MINOR --description TEXT
                      --output smtpclient.idl

The IDL is self-contained (widl needs no system IDL files) and holds:
  - every record of the header, named as the header's typedef names it,
    and the Windows records they contain;
  - each group of numeric #define constants as an enum (a type library
    drops constants declared in a module), and the error codes as enum
    WL_ERROR;
  - module Functions: every export under its name without the A/W suffix,
    bound to the 8-bit (A) entry point by its ordinal (widl keeps numeric
    entry() attributes only), __stdcall.

The headers are read with a few plain rules rather than a C parser; each
rule is described where it is applied. Types are spelled as Windows spells
them or with the prefix SMTP_ (SMTP_DWORD), which is removed wherever the
rest is a type known here. Anything the rules cannot place - an export
without a prototype, a type without an IDL spelling, two names that the
type library would fold into one - stops the build with the reason.
"""

import argparse
import os
import re
import sys

# The library's own identity in the registry of type libraries; it never
# changes, so that a registered copy of a newer build replaces an older one.
LIBRARY_UUID = "5f3b7c2e-8d41-4a96-b0e7-2c6a9d1f4e83"
LIBRARY_NAME = "SmtpClientLib"
MODULE_NAME = "Functions"

# The prefix a header may put before a Windows type name.
TYPE_PREFIX = "SMTP_"


class GeneratorError(Exception):
    pass


def fail(where, message):
    raise GeneratorError("%s: %s" % (where, message))


# ---------------------------------------------------------------------------
# Types
# ---------------------------------------------------------------------------

# IDL spelling of each Windows type the interface may use, as the Windows
# headers define it (BOOL and INT are int, LONG and DWORD long), so that a
# field or parameter has the same automation type that its C type has. The
# second value says whether data behind a pointer type is only read
# ("in") or may be written ("inout"); it sets the parameter's direction.
#   - Pointer-sized integers are __int3264: 32 bits in the i686 type
#     library, 64 in the x86_64 one.
#   - WCHAR is 16 bits unsigned; only a pointer to it is a wide string.
#   - Handles are opaque pointers.
BASE_TYPES = {
    "VOID": ("void", "in"),
    "void": ("void", "in"),
    "CHAR": ("char", "in"),
    "char": ("char", "in"),
    "BYTE": ("unsigned char", "in"),
    "WCHAR": ("unsigned short", "in"),
    "SHORT": ("short", "in"),
    "USHORT": ("unsigned short", "in"),
    "WORD": ("unsigned short", "in"),
    "BOOL": ("int", "in"),
    "INT": ("int", "in"),
    "int": ("int", "in"),
    "UINT": ("unsigned int", "in"),
    "LONG": ("long", "in"),
    "ULONG": ("unsigned long", "in"),
    "DWORD": ("unsigned long", "in"),
    "HRESULT": ("HRESULT", "in"),
    "LONGLONG": ("__int64", "in"),
    "ULONGLONG": ("unsigned __int64", "in"),
    "DWORD64": ("unsigned __int64", "in"),
    "INT_PTR": ("__int3264", "in"),
    "LONG_PTR": ("__int3264", "in"),
    "LPARAM": ("__int3264", "in"),
    "LRESULT": ("__int3264", "in"),
    "UINT_PTR": ("unsigned __int3264", "in"),
    "ULONG_PTR": ("unsigned __int3264", "in"),
    "DWORD_PTR": ("unsigned __int3264", "in"),
    "WPARAM": ("unsigned __int3264", "in"),
    "SIZE_T": ("unsigned __int3264", "in"),
    "LPSTR": ("LPSTR", "inout"),
    "LPCSTR": ("LPSTR", "in"),
    "LPWSTR": ("LPWSTR", "inout"),
    "LPCWSTR": ("LPWSTR", "in"),
    "LPVOID": ("void *", "inout"),
    "PVOID": ("void *", "inout"),
    "LPCVOID": ("void *", "in"),
    "LPBOOL": ("int *", "inout"),
    "LPBYTE": ("unsigned char *", "inout"),
    "LPWORD": ("unsigned short *", "inout"),
    "LPDWORD": ("unsigned long *", "inout"),
    "PDWORD": ("unsigned long *", "inout"),
    "LPLONG": ("long *", "inout"),
    "LPINT": ("int *", "inout"),
    "LPUINT": ("unsigned int *", "inout"),
    "HANDLE": ("void *", "in"),
    "HWND": ("void *", "in"),
    "HINSTANCE": ("void *", "in"),
    "HMODULE": ("void *", "in"),
    "HGLOBAL": ("void *", "in"),
    "HLOCAL": ("void *", "in"),
    "HICON": ("void *", "in"),
    "HCURSOR": ("void *", "in"),
    "HBRUSH": ("void *", "in"),
    "HMENU": ("void *", "in"),
}

# The IDL's own definitions of the names above that are not IDL keywords.
# [string] makes a pointer to char or wchar_t a string (VT_LPSTR,
# VT_LPWSTR); none of these is public, so none becomes a type of its own.
IDL_PRELUDE = [
    "typedef [string] char *LPSTR;",
    "typedef [string] wchar_t *LPWSTR;",
    "typedef long HRESULT;",
]

# The two character types: a pointer to them is a string.
STRING_OF = {"char": "LPSTR", "unsigned short": "LPWSTR"}


class Type:
    """A resolved type: a base type (idl = its spelling), a record (record =
    its name), a pointer (target) or an array (target, count)."""

    def __init__(self, kind, idl=None, record=None, target=None, count=None,
                 direction="in"):
        self.kind = kind
        self.idl = idl
        self.record = record
        self.target = target
        self.count = count
        self.direction = direction

    def pointer(self, const):
        return Type("pointer", target=self, direction="in" if const else "inout")

    def spelling(self):
        """The IDL spelling without a declarator's array bound."""
        if self.kind == "base":
            return self.idl
        if self.kind == "record":
            return self.record
        if self.kind == "pointer":
            target = self.target
            if target.kind == "base" and target.idl in STRING_OF:
                return STRING_OF[target.idl]
            inner = target.spelling()
            return inner + ("*" if inner.endswith("*") else " *")
        return self.target.spelling()

    def records(self):
        """Names of the records this type refers to."""
        if self.kind == "record":
            return [self.record]
        if self.target is not None:
            return self.target.records()
        return []

    def key(self):
        if self.kind == "base":
            return ("base", self.idl)
        if self.kind == "record":
            return ("record", self.record)
        return (self.kind, self.count, self.target.key())


class Scope:
    """The types the headers define: records (by their typedef names and
    struct tags), pointer typedefs of records, plain typedefs, and function
    pointer typedefs."""

    def __init__(self):
        self.records = {}  # name -> Record
        self.record_alias = {}  # tag or pointer typedef -> (name, pointers)
        self.typedefs = {}  # name -> (tokens, where), or None if ambiguous
        self.function_pointers = set()
        # The records and typedefs of the Windows headers (smtpwin.h and
        # those smtpclient.h includes): their names, without the prefix,
        # are Windows type names too.
        self.windows_names = set()

    def canonical(self, name):
        """A type name without the SMTP_ prefix, where the rest is a Windows
        type known here; other names are kept as they are."""
        if name.startswith(TYPE_PREFIX):
            rest = name[len(TYPE_PREFIX):]
            if rest in BASE_TYPES or rest in self.windows_names:
                return rest
        return name

    def resolve(self, tokens, where, depth=0):
        """Resolves the tokens of a declaration's type (qualifiers, one type
        name and its stars) to a Type."""
        if depth > 16:
            fail(where, "typedefs refer to each other in a loop")
        name = None
        stars = []
        const = False
        for token in tokens:
            if token in ("const", "volatile"):
                # A const before a star makes the data behind that star
                # read-only; one after the last star qualifies only the
                # variable.
                const = True
            elif token in ("struct", "enum", "signed"):
                continue
            elif token == "*":
                stars.append(const)
                const = False
            elif name is None:
                name = self.canonical(token)
            else:
                fail(where, "more than one type name in '%s'" %
                     " ".join(tokens))
        if name is None:
            fail(where, "no type in '%s'" % " ".join(tokens))

        resolved = self.resolve_name(name, where, depth)
        for star_const in stars:
            resolved = resolved.pointer(star_const)
        return resolved

    def resolve_name(self, name, where, depth):
        if name in BASE_TYPES:
            idl, direction = BASE_TYPES[name]
            if idl.endswith("*"):
                target = Type("base", idl=idl[:-1].strip())
                return Type("pointer", target=target, direction=direction)
            if idl in ("LPSTR", "LPWSTR"):
                char = "char" if idl == "LPSTR" else "unsigned short"
                return Type("pointer", target=Type("base", idl=char),
                            direction=direction)
            return Type("base", idl=idl)
        if name in self.records:
            return Type("record", record=name)
        if name in self.record_alias:
            record, pointers = self.record_alias[name]
            resolved = Type("record", record=record)
            for _ in range(pointers):
                resolved = resolved.pointer(False)
            return resolved
        if name in self.function_pointers:
            # A callback: the type library has no function types; it is
            # an opaque pointer there.
            return Type("pointer", target=Type("base", idl="void"))
        if name in self.typedefs:
            entry = self.typedefs[name]
            if entry is None:
                fail(where, "%s is defined differently in two places" % name)
            return self.resolve(entry[0], entry[1], depth + 1)
        fail(where, "type %s has no IDL spelling (not a record or typedef of "
             "the headers, nor a Windows type of this generator)" % name)


class Record:
    def __init__(self, name, fields, where):
        self.name = name
        self.fields = fields  # [(name, Type)]
        self.where = where


# ---------------------------------------------------------------------------
# Reading the headers
# ---------------------------------------------------------------------------

def blank_comments(text):
    """The text with every comment replaced by spaces (newlines kept), so
    that positions and line numbers stay those of the file. Quoted strings
    are skipped, so a comment marker inside one is not taken for one."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text[i] in "\"'":
            quote = text[i]
            j = i + 1
            while j < n and text[j] != quote and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def directive_lines(code):
    """Indexes of the lines of (comment-free) code that belong to a
    preprocessor directive, with its backslash continuations."""
    lines = code.split("\n")
    result = set()
    inside = False
    for index, line in enumerate(lines):
        if inside or line.lstrip().startswith("#"):
            result.add(index)
            inside = line.rstrip().endswith("\\")
    return result


def declarations_text(code):
    """The code with every preprocessor directive replaced by a ';', so
    that a directive ends the declaration before it. Both branches of each
    conditional are read: the headers declare every record and function
    once, whatever the platform."""
    lines = code.split("\n")
    for index in directive_lines(code):
        lines[index] = ";"
    return "\n".join(lines)


def line_of(text, position):
    return text.count("\n", 0, position) + 1


TOKEN = re.compile(r"[A-Za-z_]\w*|\*|\[[^\]]*\]|\S")


def tokens_of(text):
    return TOKEN.findall(text)


def parse_declarator(text, where):
    """Splits 'TYPE TOKENS NAME[N]' into (type tokens, name, count or
    None): the name is the last identifier, an array bound follows it."""
    tokens = tokens_of(text)
    count = None
    if tokens and tokens[-1].startswith("["):
        bound = tokens.pop()[1:-1].strip()
        if not re.fullmatch(r"\d+", bound):
            fail(where, "array bound '%s' is not a number" % bound)
        count = int(bound)
    if not tokens or not re.fullmatch(r"[A-Za-z_]\w*", tokens[-1]):
        fail(where, "no name in '%s'" % text.strip())
    return tokens[:-1], tokens[-1], count


RECORD = re.compile(
    r"\btypedef\s+struct\s+(\w+)?\s*\{([^{}]*)\}\s*([^;{}]*);")
FUNCTION_POINTER = re.compile(
    r"\btypedef\s+[^;{}()]*\(\s*(?:\w+\s+)*\*\s*(\w+)\s*\)\s*\([^;{}]*\)\s*;")
PLAIN_TYPEDEF = re.compile(r"\btypedef\s+([^;{}()]+?)\s*;")


def read_types(scope, path, text, windows):
    """Adds the records and typedefs of one header to the scope.

    Records: 'typedef struct TAG { FIELDS } NAME, *LPNAME;' - the record is
    called by its first plain declarator; the tag and the pointer
    declarators name it too. Each field is 'TYPE NAME;' or 'TYPE NAME[N];'.
    Typedefs: 'typedef TYPE NAME;' and 'typedef RET (CONV *NAME)(...);'."""
    code = declarations_text(blank_comments(text))
    pending = []
    for match in RECORD.finditer(code):
        where = "%s:%d" % (path, line_of(code, match.start()))
        tag = match.group(1)
        name = None
        pointers = []
        for declarator in match.group(3).split(","):
            parts = tokens_of(declarator)
            stars = parts.count("*")
            names = [p for p in parts if p != "*"]
            if len(names) != 1:
                fail(where, "cannot read the declarator '%s'" % declarator)
            canonical = names[0]
            if windows and canonical.startswith(TYPE_PREFIX):
                canonical = canonical[len(TYPE_PREFIX):]
            if stars == 0 and name is None:
                name = canonical
            else:
                pointers.append((canonical, stars))
        if name is None:
            fail(where, "a record without a typedef name")
        if windows:
            scope.windows_names.add(name)
            scope.windows_names.update(p for p, _ in pointers)
        pending.append(name)
        if tag:
            scope.record_alias[tag] = (name, 0)
        for pointer, stars in pointers:
            scope.record_alias[pointer] = (name, stars)
        if name in scope.records:
            fail(where, "record %s is defined twice" % name)
        scope.records[name] = (match.group(2), path, code, match.start(2))

    for match in FUNCTION_POINTER.finditer(code):
        scope.function_pointers.add(match.group(1))
    for match in PLAIN_TYPEDEF.finditer(code):
        body = match.group(1)
        where = "%s:%d" % (path, line_of(code, match.start()))
        parts = tokens_of(body)
        if len(parts) < 2 or "," in parts:
            continue
        type_tokens, name, _ = parse_declarator(body, where)
        if windows:
            if name.startswith(TYPE_PREFIX):
                name = name[len(TYPE_PREFIX):]
            scope.windows_names.add(name)
        else:
            name = scope.canonical(name)
        # The Windows types of the table are spelled by the table; a
        # header's own definition of one (for other platforms) is not
        # needed, nor an alias of a name to itself.
        if name in BASE_TYPES or name in scope.records or \
                name in scope.record_alias:
            continue
        if [scope.canonical(t) for t in type_tokens] == [name]:
            continue
        entry = (type_tokens, where)
        if name in scope.typedefs and scope.typedefs[name] is not None and \
                scope.typedefs[name][0] != type_tokens:
            # 'typedef INITDATAW INITDATA' and 'typedef INITDATAA INITDATA'
            # in the two branches of #ifdef UNICODE: an error only if used.
            scope.typedefs[name] = None
        elif name not in scope.typedefs:
            scope.typedefs[name] = entry
    return pending


def read_record(scope, name):
    """The fields of a record, resolved when the record is first needed: the
    Windows header holds records (window classes) of types that the type
    library never needs."""
    record = scope.records[name]
    if isinstance(record, Record):
        return record
    body, path, code, start = record
    where = "%s:%d" % (path, line_of(code, start))
    fields = []
    offset = start
    for statement in body.split(";"):
        field_where = "%s:%d" % (path, line_of(code, offset))
        offset += len(statement) + 1
        if not statement.strip():
            continue
        # 'DWORD a, *b;' declares two fields of one base type.
        first, *more = statement.split(",")
        type_tokens, field, count = parse_declarator(first, field_where)
        declarators = [(field, count, type_tokens)]
        base = [t for t in type_tokens if t != "*"]
        for extra in more:
            extra_tokens = tokens_of(extra)
            stars = [t for t in extra_tokens if t == "*"]
            rest = " ".join(t for t in extra_tokens if t != "*")
            _, extra_name, extra_count = parse_declarator(rest, field_where)
            declarators.append((extra_name, extra_count, base + stars))
        for field_name, field_count, field_type in declarators:
            resolved = scope.resolve(field_type, field_where)
            if field_count is not None:
                resolved = Type("array", target=resolved, count=field_count)
            fields.append((field_name, resolved))
    scope.records[name] = Record(name, fields, where)
    return scope.records[name]


# ---------------------------------------------------------------------------
# Constants
# ---------------------------------------------------------------------------

NUMERIC_DEFINE = re.compile(
    r"#\s*define\s+([A-Za-z_]\w*)\s+(\(?\s*-?\s*(?:0[xX][0-9A-Fa-f]+|\d+)"
    r"[uUlL]*\s*\)?)\s*$")

# Names for the groups whose constants share no prefix that says what they
# are, keyed by a constant of the group.
GROUP_NAMES = {
    "INVALID_CLIENT": "SMTP_GENERAL",
    "SMTP_NOTIFY_DEFAULT": "SMTP_DELIVERY",
}
# A prefix of only this word would name no group in particular.
LIBRARY_WORDS = {"SMTP"}


def literal_value(text):
    """The value and the IDL spelling of a numeric #define: hex stays hex,
    as it is written in the header."""
    digits = re.sub(r"[()\s]", "", text).rstrip("uUlL")
    negative = digits.startswith("-")
    digits = digits.lstrip("-")
    value = int(digits, 16) if digits.lower().startswith("0x") else int(digits)
    if negative:
        value = -value
    if not -0x80000000 <= value <= 0xFFFFFFFF:
        raise ValueError("%s does not fit in 32 bits" % text)
    spelled = ("-" if negative else "") + (
        "0x%08X" % abs(value) if digits.lower().startswith("0x") else
        str(abs(value)))
    return value, spelled


def group_name(names, where):
    """An enum's name: the words (split at '_') that all its constants
    share, leaving at least one word of each constant's own; a group that
    shares no more than the library's word is named by GROUP_NAMES."""
    word_lists = [name.split("_")[:-1] for name in names]
    prefix = []
    for words in zip(*word_lists):
        if len(set(words)) != 1:
            break
        prefix.append(words[0])
    if prefix and not set(prefix) <= LIBRARY_WORDS:
        return "_".join(prefix)
    for name in names:
        if name in GROUP_NAMES:
            return GROUP_NAMES[name]
    fail(where, "the constants %s share no prefix that names their group; "
         "give the group a name in GROUP_NAMES" % ", ".join(names))


def comment_text(raw_lines):
    """The text of the first comment among raw_lines, on one line."""
    text = "\n".join(raw_lines)
    match = re.search(r"/\*(.*?)\*/", text, re.S)
    if not match:
        return ""
    words = re.sub(r"^\s*\*", " ", match.group(1), flags=re.M).split()
    return " ".join(words)


# The conditionals around the stand-ins for Windows' own declarations.
NOT_WINDOWS = re.compile(r"#\s*(?:ifndef\s+_WIN32|if\s+!\s*defined\s*\(?"
                         r"\s*_WIN32\s*\)?)\s*$")
ONLY_WINDOWS = re.compile(r"#\s*(?:ifdef\s+_WIN32|if\s+defined\s*\(?"
                          r"\s*_WIN32\s*\)?)\s*$")


def read_constant_groups(path, text):
    """The header's constant groups: a group is a run of lines without a
    blank line, holding only directives and comments, and its constants
    are the directives '#define NAME NUMBER'. (A #define whose value is no
    number - a macro of the calling convention, the names without suffix -
    is no constant.) A constant that only platforms other than Windows see
    (inside '#ifndef _WIN32', or the #else of '#ifdef _WIN32') stands in
    for one of Windows' own headers and is not the library's. Returns
    [(name, comment, [(constant, spelled, value)])] in the header's
    order."""
    code = blank_comments(text)
    raw_lines = text.split("\n")
    code_lines = code.split("\n")
    directives = directive_lines(code)
    groups = []
    current = None
    start = 0
    # One entry per open conditional: "not-windows", "windows" or None.
    conditionals = []
    for index, line in enumerate(code_lines):
        stripped = line.strip()
        if re.match(r"#\s*if", stripped):
            conditionals.append("not-windows" if NOT_WINDOWS.match(stripped)
                                else "windows" if ONLY_WINDOWS.match(stripped)
                                else None)
        elif re.match(r"#\s*el", stripped) and conditionals:
            flipped = {"windows": "not-windows", "not-windows": "windows"}
            conditionals[-1] = flipped.get(conditionals[-1]) \
                if re.match(r"#\s*else", stripped) else None
        elif re.match(r"#\s*endif", stripped) and conditionals:
            conditionals.pop()
        blank = not raw_lines[index].strip()
        is_code = stripped and index not in directives
        if blank or is_code:
            if current:
                groups.append((start, index, current))
            current = None
            start = index + 1
            continue
        match = NUMERIC_DEFINE.match(stripped)
        if match and "not-windows" not in conditionals:
            where = "%s:%d" % (path, index + 1)
            try:
                value, spelled = literal_value(match.group(2))
            except ValueError as error:
                fail(where, str(error))
            current = current or []
            current.append((match.group(1), spelled, value))
    if current:
        groups.append((start, len(code_lines), current))

    result = []
    for start, end, constants in groups:
        where = "%s:%d" % (path, start + 1)
        name = group_name([c[0] for c in constants], where)
        result.append((name, comment_text(raw_lines[start:end]), constants))
    return result


def read_errors(path):
    """The named codes of the error list: '<code> <name|-> <text>' per line
    (the list's generator checks the rest of its format)."""
    constants = []
    with open(path, encoding="utf-8") as stream:
        for number, line in enumerate(stream, 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            fields = line.split(None, 2)
            if len(fields) < 2:
                fail("%s:%d" % (path, number), "expected <code> <name>")
            code, name = fields[0], fields[1]
            if name == "-":
                continue
            value, spelled = literal_value(code)
            constants.append((name, spelled, value))
    if not constants:
        fail(path, "no named error codes")
    return (group_name([c[0] for c in constants], path),
            "Error codes of the library", constants)


def merge_groups(groups):
    """Groups of the same name are one enum; a constant defined twice must
    have one value."""
    merged = {}
    order = []
    seen = {}
    for name, comment, constants in groups:
        if name not in merged:
            merged[name] = (comment, [])
            order.append(name)
        for constant in constants:
            if constant[0] in seen:
                if seen[constant[0]] != constant[2]:
                    fail(name, "%s has two values" % constant[0])
                continue
            seen[constant[0]] = constant[2]
            merged[name][1].append(constant)
    return [(name, merged[name][0], merged[name][1]) for name in order]


# ---------------------------------------------------------------------------
# Exports and prototypes
# ---------------------------------------------------------------------------

def read_def(path):
    """The DLL's name and its exports [(name, ordinal)] from the module
    definition file: 'LIBRARY name', then 'Name @N' or 'Name = Other @N'."""
    dll = None
    exports = []
    with open(path, encoding="utf-8") as stream:
        for number, line in enumerate(stream, 1):
            line = line.split(";", 1)[0].strip()
            if not line or line == "EXPORTS":
                continue
            library = re.fullmatch(r"LIBRARY\s+(\S+)", line)
            if library:
                dll = library.group(1)
                continue
            export = re.fullmatch(r"(\w+)(?:\s*=\s*\w+)?\s+@(\d+)(\s+\w+)*",
                                  line)
            if not export:
                fail("%s:%d" % (path, number), "cannot read '%s'" % line)
            exports.append((export.group(1), int(export.group(2))))
    if dll is None:
        fail(path, "no LIBRARY line")
    return dll, exports


PROTOTYPE = re.compile(r"^(.*?)\b([A-Za-z_]\w*)\s*\((.*)\)\s*$", re.S)


class Function:
    def __init__(self, name, returns, params, where):
        self.name = name
        self.returns = returns  # Type
        self.params = params  # [(name, Type)]
        self.where = where

    def signature(self):
        return (self.returns.key(),
                tuple((p, t.key()) for p, t in self.params))


def read_prototypes(scope, path, text, wanted):
    """The prototypes of the functions named in wanted.

    A prototype is a declaration ending in ';' (a directive also ends one)
    of the form 'WORDS NAME(PARAMETERS)'. Of the words before the name,
    the first that is a known type starts the return type and the stars
    after it belong to it; any other word is a macro (the export and the
    calling-convention macros, whatever their spelling) and is ignored.
    Each parameter is 'TYPE NAME' or 'TYPE NAME[N]'; '(VOID)' is none."""
    code = declarations_text(blank_comments(text))
    found = {}
    position = 0
    for statement in code.split(";"):
        statement_start = position
        position += len(statement) + 1
        # 'extern "C" {' and the end of a record come before a statement.
        cut = max(statement.rfind("{"), statement.rfind("}"))
        body = statement[cut + 1:]
        match = PROTOTYPE.match(body.strip())
        if not match or match.group(2) not in wanted:
            continue
        name = match.group(2)
        indent = len(body) - len(body.lstrip())
        where = "%s:%d" % (path, line_of(code, statement_start + cut + 1 +
                                         indent))
        function = Function(name, read_return(scope, match.group(1), where),
                            read_params(scope, match.group(3), where), where)
        if name in found and found[name].signature() != function.signature():
            fail(where, "%s is declared differently at %s" %
                 (name, found[name].where))
        found.setdefault(name, function)
    return found


def is_type_word(scope, word):
    name = scope.canonical(word)
    return name in BASE_TYPES or name in scope.records or \
        name in scope.record_alias or name in scope.typedefs or \
        name in scope.function_pointers


def read_return(scope, text, where):
    words = tokens_of(text)
    for index, word in enumerate(words):
        if is_type_word(scope, word):
            type_tokens = [word]
            if index > 0 and words[index - 1] == "const":
                type_tokens.insert(0, "const")
            for follower in words[index + 1:]:
                if follower == "*":
                    type_tokens.append("*")
                elif follower != "const":
                    break
            return scope.resolve(type_tokens, where)
    fail(where, "no return type among '%s'" % text.strip())


def read_params(scope, text, where):
    text = text.strip()
    parts = [p.strip() for p in text.split(",")] if text else []
    if len(parts) == 1 and scope.canonical(parts[0]) in ("VOID", "void"):
        return []
    params = []
    for index, part in enumerate(parts):
        tokens = tokens_of(part)
        if len(tokens) == 1 or (tokens and tokens[-1] == "*"):
            # A parameter without a name.
            type_tokens, name, count = tokens, "arg%d" % (index + 1), None
        else:
            type_tokens, name, count = parse_declarator(part, where)
        resolved = scope.resolve(type_tokens, "%s, parameter %s" %
                                 (where, name))
        if count is not None:
            resolved = resolved.pointer(False)
        params.append((name, resolved))
    return params


def select_functions(exports):
    """The functions of module Functions: [(name, export, ordinal)]. An
    export with an A form and a W form appears once, without the suffix,
    bound to the A form; the W forms are left out."""
    names = {name for name, _ in exports}
    result = []
    for name, ordinal in exports:
        stem = name[:-1]
        if name.endswith("W") and stem + "A" in names:
            continue
        if name.endswith("A") and stem + "W" in names:
            result.append((stem, name, ordinal))
        else:
            result.append((name, name, ordinal))
    return result


# ---------------------------------------------------------------------------
# Writing the IDL
# ---------------------------------------------------------------------------

def idl_string(text):
    return text.replace("\\", "\\\\").replace('"', '\\"')


def declarator(name, typ):
    if typ.kind == "array":
        return "%s %s[%d]" % (typ.target.spelling(), name, typ.count)
    spelled = typ.spelling()
    return spelled + ("" if spelled.endswith("*") else " ") + name


def order_records(scope, roots):
    """The records reachable from roots, each after the records it
    contains (widl wants a type declared before its use)."""
    ordered = []
    state = {}

    def visit(name, where):
        if state.get(name) == "done":
            return
        if state.get(name) == "open":
            fail(where, "record %s contains itself" % name)
        state[name] = "open"
        record = read_record(scope, name)
        for _, typ in record.fields:
            for inner in typ.records():
                visit(inner, record.where)
        state[name] = "done"
        ordered.append(record)

    for name, where in roots:
        visit(name, where)
    return ordered


def check_names(names):
    """A type library keeps each name once, whatever its letter case:
    a parameter hClient beside a type HCLIENT would be shown as HCLIENT.
    Every name must therefore have one spelling."""
    spellings = {}
    for name, where in names:
        other = spellings.setdefault(name.lower(), (name, where))
        if other[0] != name:
            fail(where, "%s and %s (%s) differ only in letter case, which a "
                 "type library cannot keep apart" % (name, other[0], other[1]))


def write_idl(args, records, groups, functions, dll):
    names = [(LIBRARY_NAME, "library"), (MODULE_NAME, "module")]
    out = []
    out.append("/*")
    out.append(" * smtpclient.idl - the type library of smtpclient.dll.")
    out.append(" *")
    out.append(" * Generated by res/generate_typelib.py from smtpclient.h,")
    out.append(" * smtpwin.h, smtpclient.def and errors.txt; edit those, not")
    out.append(" * this file.")
    out.append(" */")
    out.append("")
    out.append("[")
    out.append("    uuid(%s)," % LIBRARY_UUID)
    out.append("    version(%s)," % args.version)
    out.append('    helpstring("%s")' % idl_string(args.description))
    out.append("]")
    out.append("library %s" % LIBRARY_NAME)
    out.append("{")
    for line in IDL_PRELUDE:
        out.append("    " + line)

    for record in records:
        names.append((record.name, record.where))
        out.append("")
        out.append("    typedef struct %s {" % record.name)
        for field, typ in record.fields:
            names.append((field, record.where))
            out.append("        %s;" % declarator(field, typ))
        out.append("    } %s;" % record.name)

    for name, comment, constants in groups:
        names.append((name, "enum %s" % name))
        out.append("")
        attributes = ' [helpstring("%s")]' % idl_string(comment) \
            if comment else ""
        out.append("    typedef%s enum %s {" % (attributes, name))
        for index, (constant, spelled, _) in enumerate(constants):
            names.append((constant, "enum %s" % name))
            comma = "," if index + 1 < len(constants) else ""
            out.append("        %s = %s%s" % (constant, spelled, comma))
        out.append("    } %s;" % name)

    out.append("")
    out.append('    [dllname("%s"), helpstring("Functions of %s, bound to '
               'the 8-bit (A) entry points")]' % (dll, dll))
    out.append("    module %s {" % MODULE_NAME)
    for name, function, ordinal in functions:
        names.append((name, function.where))
        params = []
        for param, typ in function.params:
            names.append((param, function.where))
            direction = "[in, out]" if typ.kind == "pointer" and \
                typ.direction == "inout" else "[in]"
            params.append("%s %s" % (direction, declarator(param, typ)))
        out.append("        [entry(%d)] %s __stdcall %s(%s);" %
                   (ordinal, function.returns.spelling(), name,
                    ", ".join(params) if params else "void"))
    out.append("    };")
    out.append("};")

    check_names(names)
    return "\n".join(out) + "\n"


def read_file(path):
    with open(path, encoding="utf-8") as stream:
        return stream.read()


def included_headers(path, seen=None):
    """The headers that path includes by '#include "NAME"' and that exist
    in its folder (the generated ones do not), with theirs, each once, in
    the order they are included."""
    seen = seen if seen is not None else {os.path.abspath(path)}
    found = []
    folder = os.path.dirname(path)
    for name in re.findall(r'^\s*#\s*include\s+"([^"]+)"', read_file(path),
                           re.M):
        candidate = os.path.join(folder, name)
        if not os.path.isfile(candidate) or \
                os.path.abspath(candidate) in seen:
            continue
        seen.add(os.path.abspath(candidate))
        found.append(candidate)
        found.extend(included_headers(candidate, seen))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--header", required=True)
    parser.add_argument("--windows-header", action="append", default=[])
    parser.add_argument("--def", dest="deffile", required=True)
    parser.add_argument("--errors", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--description", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    try:
        if not re.fullmatch(r"\d+\.\d+", args.version):
            fail("--version", "expected MAJOR.MINOR, not %s" % args.version)
        header = read_file(args.header)
        scope = Scope()
        windows_headers = []
        for path in included_headers(args.header) + args.windows_header:
            if os.path.abspath(path) not in map(os.path.abspath,
                                                windows_headers):
                windows_headers.append(path)
        for path in windows_headers:
            read_types(scope, path, read_file(path), windows=True)
        library_records = read_types(scope, args.header, header,
                                     windows=False)

        dll, exports = read_def(args.deffile)
        prototypes = read_prototypes(scope, args.header, header,
                                     {name for name, _ in exports})
        missing = [name for name, _ in exports if name not in prototypes]
        if missing:
            fail(args.header, "no prototype for the export(s) %s of %s" %
                 (", ".join(missing), args.deffile))
        functions = [(name, prototypes[export], ordinal)
                     for name, export, ordinal in select_functions(exports)]

        # Every record of the library's header, and the records that those
        # and the functions refer to.
        roots = [(name, args.header) for name in library_records]
        for _, function, _ in functions:
            for typ in [function.returns] + [t for _, t in function.params]:
                roots.extend((r, function.where) for r in typ.records())
        records = order_records(scope, roots)

        groups = merge_groups(read_constant_groups(args.header, header) +
                              [read_errors(args.errors)])
        idl = write_idl(args, records, groups, functions, dll)
    except GeneratorError as error:
        sys.stderr.write("generate_typelib: %s\n" % error)
        return 1

    with open(args.output, "w", encoding="utf-8", newline="\n") as stream:
        stream.write(idl)
    return 0


if __name__ == "__main__":
    sys.exit(main())
