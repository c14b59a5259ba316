"""The C# forwarders of the real runtime's wrapper assembly, written from the
method list of the built stand-in (the build's dump: one line a method,
"<assembly> TAB <class> TAB <method> TAB <signature>").

Every class of the list gets a static C# class of the same full name, and
every method a static method of the same name and native signature that
calls the native entry through a delegate bound once per class (Core.Entry:
a delegate of an emitted method that calls the entry's address), raises the
exception the entry left as a CLR exception, and reports what it catches:

    public static int M(IntPtr a0, double a1) {
        int r = 0;
        try { r = s_M(a0, a1); if (*Core.Pending != 0) Core.Raise(); }
        catch (Exception e) { Errors.Report(e); }
        return r;
    }

The module's exception callback and str builder, handed over through two
methods of the exchange host (KEPT), are also kept by the C# side before
they are forwarded: with them it reports to Python a native side that
cannot start (no native/ beside the assembly), which could not report it.

One delegate type serves every method of a signature.  Standard library
only: the build runs it with whichever interpreter it has."""
import re

# A signature letter -> its C# type (a native bool is one byte: C# byte).
CS_TYPES = {
    "v": "void", "p": "IntPtr", "b": "byte", "c": "sbyte", "h": "short", "H": "ushort",
    "i": "int", "I": "uint", "l": "long", "L": "ulong", "f": "float", "d": "double",
}

# The classes of one output file at most (a namespace with more is split).
CLASSES_PER_FILE = 300

NAMESPACE = "Quarel.WrpGen.Interop"
# What the forwarders use, under names no registered class can have (a class
# of the forwarders' own namespace would hide an alias of the file).
ALIASES = (
    ("__Core", "global::%s.Core" % NAMESPACE),
    ("__Errors", "global::%s.Errors" % NAMESPACE),
    ("__Fn", "global::%s.Signatures" % NAMESPACE),
    ("__Ptr", "global::System.IntPtr"),
    ("__Exception", "global::System.Exception"),
)

# (class, method) -> the Errors method that keeps the method's one argument.
KEPT = {
    ("%s.ExchangeHost" % NAMESPACE, "SetExceptionCallback"): "KeepExceptionCallback",
    ("%s.ExchangeHost" % NAMESPACE, "SetPyStrBuilderCallback"): "KeepStrBuilder",
}

_IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
_KEYWORDS = frozenset("""
abstract as base bool break byte case catch char checked class const continue decimal
default delegate do double else enum event explicit extern false finally fixed float for
foreach goto if implicit in int interface internal is lock long namespace new null object
operator out override params private protected public readonly ref return sbyte sealed
short sizeof stackalloc static string struct switch this throw true try typeof uint ulong
unchecked unsafe ushort using virtual void volatile while
""".split())


class DumpError(Exception):
    """A dump the forwarders cannot be written from; one line a fault."""

    def __init__(self, errors):
        Exception.__init__(self, "\n".join(errors))
        self.errors = errors


class Method(object):
    def __init__(self, name, signature):
        self.name = name
        self.signature = signature


class Class(object):
    def __init__(self, assembly, full_name):
        self.assembly = assembly
        self.full_name = full_name
        self.namespace, _, self.name = full_name.rpartition(".")
        self.methods = []


def _ident(name):
    return "@" + name if name in _KEYWORDS else name


def parse(text, source="the method list"):
    """The classes of a dump, in its order; DumpError names every bad line."""
    errors = []
    classes = {}
    order = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        where = "%s:%d" % (source, number)
        fields = line.split("\t")
        if len(fields) != 4:
            errors.append("%s: expected 4 tab-separated fields (assembly, class, method, "
                          "signature), found %d" % (where, len(fields)))
            continue
        assembly, full_name, name, signature = fields
        parts = full_name.split(".")
        if (not all(_IDENT.match(p) for p in parts) or any(p in _KEYWORDS for p in parts)
                or parts[-1].startswith("__")):
            errors.append("%s: the class name %r is no C# name" % (where, full_name))
            continue
        if not _IDENT.match(name) or name.startswith("s_"):
            errors.append("%s: the method name %r of %s is no C# method name"
                          % (where, name, full_name))
            continue
        bad = sorted(set(ch for ch in signature if ch not in CS_TYPES))
        if not signature or bad:
            errors.append("%s: %s.%s has the signature %r: %s" % (
                where, full_name, name, signature,
                "unknown letters %s" % ", ".join(repr(ch) for ch in bad) if bad else "empty"))
            continue
        if "v" in signature[1:]:
            errors.append("%s: %s.%s has the signature %r: a parameter cannot be void"
                          % (where, full_name, name, signature))
            continue
        key = (assembly, full_name)
        cls = classes.get(key)
        if cls is None:
            for (other, named) in classes:
                if named == full_name:
                    errors.append("%s: the class %s is in two assemblies (%s, %s)"
                                  % (where, full_name, other, assembly))
                    break
            cls = classes[key] = Class(assembly, full_name)
            order.append(cls)
        if any(m.name == name for m in cls.methods):
            errors.append("%s: %s.%s is listed twice" % (where, full_name, name))
            continue
        cls.methods.append(Method(name, signature))
    if errors:
        raise DumpError(errors)
    return order


def delegate_name(signature):
    """The delegate type of a signature: "Fn_" + the result's letter, "_",
    the parameters' letters (letters of both cases differ)."""
    return "Fn_%s_%s" % (signature[0], signature[1:])


def _cs(letter, qualified):
    cs = CS_TYPES[letter]
    return "__Ptr" if qualified and letter == "p" else cs


def _params(signature, qualified=True):
    return ["%s a%d" % (_cs(ch, qualified), i) for i, ch in enumerate(signature[1:])]


def _delegates(signatures):
    lines = ["// Generated from the stand-in's method list: one delegate type a native",
             "// signature.  Do not edit.",
             "using System;",
             "",
             "namespace %s {" % NAMESPACE,
             "",
             "public static class Signatures {"]
    for sig in sorted(signatures):
        lines.append("    public delegate %s %s(%s);" % (_cs(sig[0], False), delegate_name(sig),
                                                      ", ".join(_params(sig, False))))
    lines += ["}", "", "}"]
    return "\n".join(lines) + "\n"


def _method(cls, m):
    result = _cs(m.signature[0], True)
    args = ", ".join("a%d" % i for i in range(len(m.signature) - 1))
    call = "s_%s(%s);" % (m.name, args)
    raise_ = "if (*__Core.Pending != 0) __Core.Raise();"
    lines = ["    public static %s %s(%s) {" % (result, _ident(m.name), ", ".join(_params(m.signature)))]
    keeper = KEPT.get((cls.full_name, m.name))
    if keeper is not None and m.signature == "vp":
        lines.append("        __Errors.%s(a0);" % keeper)
    if result == "void":
        lines.append("        try { %s %s }" % (call, raise_))
    else:
        zero = "__Ptr.Zero" if m.signature[0] == "p" else "0"
        lines.append("        %s r = %s;" % (result, zero))
        lines.append("        try { r = %s %s }" % (call, raise_))
    lines.append("        catch (__Exception e) { __Errors.Report(e); }")
    if result != "void":
        lines.append("        return r;")
    lines.append("    }")
    return lines


def _class(cls):
    lines = ["public static unsafe class %s {" % cls.name,
             "    static readonly __Ptr[] s_entries = __Core.Bind(\"%s\", \"%s\"," % (
                 cls.assembly, cls.full_name)]
    names = ", ".join('"%s"' % m.name for m in cls.methods)
    lines.append("        new string[] {%s});" % names)
    for i, m in enumerate(cls.methods):
        fn = "__Fn." + delegate_name(m.signature)
        lines.append("    static readonly %s s_%s = (%s)__Core.Entry(s_entries[%d], typeof(%s));"
                     % (fn, m.name, fn, i, fn))
    for m in cls.methods:
        lines.append("")
        lines += _method(cls, m)
    lines.append("}")
    return lines


def _file_stem(namespace):
    return re.sub(r"[^A-Za-z0-9_.]", "_", namespace) or "global"


def emit(classes):
    """(file name, text) of the forwarders: Delegates.cs and one file a
    namespace (or a part of one, CLASSES_PER_FILE classes each)."""
    by_namespace = {}
    signatures = set()
    for cls in classes:
        by_namespace.setdefault(cls.namespace, []).append(cls)
        signatures.update(m.signature for m in cls.methods)
    out = [("Delegates.cs", _delegates(signatures))]
    for namespace in sorted(by_namespace):
        members = sorted(by_namespace[namespace], key=lambda c: c.name)
        parts = [members[i:i + CLASSES_PER_FILE] for i in range(0, len(members), CLASSES_PER_FILE)]
        for n, part in enumerate(parts):
            lines = ["// Generated from the stand-in's method list: the forwarders of %d "
                     "classes" % len(part),
                     "// of %s.  Do not edit." % (namespace or "the global namespace")]
            lines += ["using %s = %s;" % alias for alias in ALIASES] + [""]
            if namespace:
                lines += ["namespace %s {" % namespace, ""]
            for cls in part:
                lines += _class(cls) + [""]
            if namespace:
                lines.append("}")
            stem = _file_stem(namespace)
            name = "%s.cs" % stem if len(parts) == 1 else "%s.%d.cs" % (stem, n + 1)
            out.append((name, "\n".join(lines) + "\n"))
    return out
