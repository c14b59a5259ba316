"""The CLR side in C# for the real runtime: for each type it is written for,
the CLR type itself (its full name, struct or class) and its wrapper class
with the exact class name and every entry point that the module binds, as a
static method with the native signature.  Each method is one call into the
hand-written runtime of standin/coreclr/assembly/ inside the handler that reports an
exception to Python; the behaviour is the generic one (Values.cs).

A type is written only when every one of its entry points has a form here;
CSHARP_TYPES names the types the real runtime's assembly has so far."""
from .shapes import entry_signature

# The types written in C# so far.
CSHARP_TYPES = (
    "quarel.ruzuvud.magicwand.ColorYUV",
)

_SCALARS = {
    "int": "int", "int32_t": "int", "uint32_t": "uint", "int64_t": "long", "uint64_t": "ulong",
    "int16_t": "short", "uint16_t": "ushort", "int8_t": "sbyte", "uint8_t": "byte",
    "double": "double", "float": "float", "bool": "byte", "void": "void",
}

# The getters of the generic behaviour, by C# result type.
_GETTERS = {"double": "Double", "float": "Single", "int": "Int32", "long": "Int64",
            "byte": "Bool"}


class Unsupported(Exception):
    pass


def cs_type(ctype):
    """The C# type of a native parameter or result type."""
    ctype = ctype.strip()
    if ctype.endswith("*"):
        return "IntPtr"
    if ctype in _SCALARS:
        return _SCALARS[ctype]
    raise Unsupported(ctype)


def _default(cs):
    return {"void": None, "IntPtr": "IntPtr.Zero"}.get(cs, "0")


def _namespace_and_name(full):
    space, _, name = full.rpartition(".")
    return space, name


def _body(t, ep, cs_result, cs_args, type_expr, names):
    """The statement inside the handler; `names`: the constants the class
    needs (name -> C# initialiser), filled here."""
    kind = ep.kind
    m = ep.member
    args = ["a%d" % i for i in range(len(cs_args))]
    if kind == "ctor":
        keys = []
        properties = dict((p.py_name, p.clr_name) for p in t.properties)
        for p, cs in zip(m.params, cs_args):
            # a record's value is not kept: what it holds is the CLR side's
            keys.append(properties.get(p.py_name) if cs != "IntPtr" else None)
        const = "K_" + ep.name
        names[const] = "new string[] {%s}" % ", ".join(
            '"%s"' % k if k else "null" for k in keys)
        return "return Values.Made(new %s(), %s);" % (
            type_expr, ", ".join([const] + args))
    if kind == "get":
        getter = _GETTERS.get(cs_result)
        if getter is None or cs_args != ["IntPtr"]:
            raise Unsupported(ep.name)
        return 'return Values.%s(a0, "%s");' % (getter, m.clr_name)
    if kind == "set":
        if len(cs_args) != 2 or cs_args[1] == "IntPtr":
            raise Unsupported(ep.name)
        return 'Values.Set(a0, "%s", a1);' % m.clr_name
    if kind == "btp":
        reference = t.kind == "class"
        call = {
            "btp_TypeOf": "TypeOf(T, a0)",
            "btp_CastTo": "CastRecord(T, a0, a1)",
            "btp_ReInterpretObj": "Reinterpret(T, a0, a1)",
            "btp_CastAs": "CastHandle(T, a0, a1)" if reference else "CastRecord(T, a0, a1)",
            "btp_IsAssignable": "AssignableHandle(T, a0)" if reference else "AssignableRecord(T, a0)",
        }.get(ep.name)
        if call is None:
            raise Unsupported(ep.name)
        return "return Casts.%s;" % call
    raise Unsupported(ep.name)


def _method(t, ep, type_expr, names):
    result_c, args_c = entry_signature(t, ep)
    cs_result = cs_type(result_c)
    cs_args = [cs_type(a) for a in args_c]
    body = _body(t, ep, cs_result, cs_args, type_expr, names)
    params = ", ".join("%s a%d" % (cs, i) for i, cs in enumerate(cs_args))
    default = _default(cs_result)
    failed = "            Errors.Report(e);"
    if default is not None:
        failed += "\n            return %s;" % default
    return ["    public static %s %s(%s) {" % (cs_result, ep.name, params),
            "        try {",
            "            " + body,
            "        } catch (Exception e) {",
            failed,
            "        }",
            "    }"]


def _clr_type(t):
    space, name = _namespace_and_name(t.clr_full_name)
    if t.kind == "struct":
        lines = ["public struct %s : IGenObject {" % name,
                 "    Bag m_bag;",
                 "    public Bag Values { get { return m_bag ?? (m_bag = new Bag()); } }",
                 "    public object Copied() {",
                 "        %s copy = this;" % name,
                 "        copy.m_bag = m_bag == null ? null : m_bag.Clone();",
                 "        return copy;",
                 "    }",
                 "    public override string ToString() { return Bag.Text(GetType().FullName, m_bag); }",
                 "    public override bool Equals(object other) {",
                 "        return other is %s && Bag.Same(m_bag, ((%s)other).m_bag);" % (name, name),
                 "    }",
                 "    public override int GetHashCode() { return Bag.Hash(m_bag); }",
                 "}"]
    elif t.kind == "class" and t.base is None:
        lines = ["public class %s : IGenObject {" % name,
                 "    Bag m_bag;",
                 "    public Bag Values { get { return m_bag ?? (m_bag = new Bag()); } }",
                 "    public object Copied() { return this; }",
                 "}"]
    else:
        raise Unsupported(t.kind)
    return ["namespace %s {" % space, ""] + lines + ["", "}"]


def emit_type(t, source):
    """The C# of one type, or None when some entry point has no form here."""
    type_expr = "global::" + t.clr_full_name
    names = {}
    try:
        methods = []
        for ep in t.entry_points:
            methods += _method(t, ep, type_expr, names) + [""]
        clr_type = _clr_type(t)
    except Unsupported:
        return None
    space, name = _namespace_and_name(t.clr_class)
    head = ["// Generated by codegen/generate.py from %s: the CLR side of %s." % (source,
                                                                                 t.py_full_name),
            "// Do not edit; change the description and rebuild.",
            "using System;",
            "using Quarel.WrpGen.Generated;",
            "using Quarel.WrpGen.Interop;", ""]
    wrapper = ["namespace %s {" % space, "",
               "public static class %s {" % name,
               "    static readonly Type T = typeof(%s);" % type_expr]
    for const in sorted(names):
        wrapper.append("    static readonly string[] %s = %s;" % (const, names[const]))
    wrapper.append("")
    wrapper += methods[:-1]
    wrapper += ["}", "", "}"]
    return "\n".join(head + clr_type + [""] + wrapper) + "\n"


def emit(api):
    """(path, text) of every type of CSHARP_TYPES that has a form here."""
    out = []
    wanted = set(CSHARP_TYPES)
    for m in api.modules:
        source = "api/%s.api" % m.file_stem
        for t in m.types:
            if t.py_full_name not in wanted:
                continue
            text = emit_type(t, source)
            if text is not None:
                out.append(("clr/%s/types_%s.cs" % (m.directory, t.prefix), text))
    return out
