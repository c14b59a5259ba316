"""The stand-in's CLR side: for every described type, a CLR wrapper class of
the stand-in assembly with the exact class name and every entry point with
the native signature the module binds, registered in the stand-in runtime.
The behaviour is the generic one of standin/generated.h."""
from .cpp import banner, c_string, join
from .emit_enums import ENUM_ENTRIES
from .emit_generic import desc_lines, desc_name
from .shapes import Interop, entry_signature

ASSEMBLY = "WrpInterop.Quarel.Ruzuvud"

_KIND = {"class": "K_CLASS", "struct": "K_STRUCT", "interface": "K_INTERFACE",
         "static class": "K_STATIC", "enum": "K_ENUM"}
_UNSIGNED = ("Byte", "UInt16", "UInt32", "UInt64")


_RECORD_KINDS = {"datetime": "DATETIME", "timespan": "TIMESPAN", "decimal": "DECIMAL",
                 "guid": "GUID", "char": "CHAR"}


def _param_kind(standin):
    """(kind, inner) of a ParamShape's stand-in reading."""
    if standin.startswith("byref_"):
        kind, _ = _param_kind(standin[len("byref_"):])
        return "P_BYREF", kind
    if standin.startswith("nullable_"):
        kind, _ = _param_kind(standin[len("nullable_"):])
        return "P_NULLABLE", kind
    if standin in _RECORD_KINDS:
        return "P_" + _RECORD_KINDS[standin], "0"
    head, _, width = standin.partition(":")
    if head == "array":
        return "P_ARRAY", "0"
    if head == "bool":
        return "P_BOOL", "0"
    if head in ("int", "enum"):
        return ("P_UINT" if width in _UNSIGNED else "P_INT"), "0"
    if head == "float":
        return "P_FLOAT", "0"
    return {"string": "P_STRING", "bytes": "P_BYTES", "wbytes": "P_WBYTES", "variant": "P_RECORD",
            "object": "P_OBJECT", "handle": "P_HANDLE"}[head], "0"


def _result_kind(standin):
    if standin.startswith("nullable_"):
        return _result_kind(standin[len("nullable_"):]) + " | R_NULLABLE"
    if standin in _RECORD_KINDS:
        return "R_" + _RECORD_KINDS[standin]
    head, _, width = standin.partition(":")
    if head == "bool":
        return "R_BOOL"
    if head in ("int", "enum"):
        return "R_UINT" if width in _UNSIGNED else "R_INT"
    if head == "float":
        return "R_FLOAT"
    if head == "array":
        return "R_ARRAY"
    if head == "list":
        # a typed list result: a reference object handed out as it is (an
        # empty array of the element type when nothing is stored)
        return "R_ARRAY"
    return {"void": "R_VOID", "string": "R_STRING", "bytes": "R_BYTES", "object": "R_OBJECT",
            "class": "R_CLASS", "struct": "R_STRUCT", "interface": "R_INTERFACE",
            "stream": "R_STREAM", "collection": "R_COLLECTION"}[head]


def _native(ctype):
    """A module-side C type as the stand-in spells it."""
    return "rzv_pyobj" if ctype == "PyObject*" else ctype


def _clr_interface_name(i):
    return i.clr_name if isinstance(i, Interop) else i.clr_full_name


def _entry_kind(ep):
    if ep.kind == "ctor":
        return "E_CTOR"
    if ep.kind == "call":
        return "E_STATIC_CALL" if ep.member.static else "E_CALL"
    return {"get": "E_GET", "set": "E_SET", "getsa": "E_GETSA", "setsa": "E_SETSA"}[ep.kind]


def _enum_default(type_ref, standin):
    """The stand-in's default of an enumeration result: 0 when 0 is a value of
    the enumeration (a member, or any flags enumeration's empty value), else
    the first member's value."""
    if not standin.startswith("enum:") or type_ref.target.flags:
        return 0
    values = [m.value for m in type_ref.target.members]
    return 0 if not values or 0 in values else values[0]


_DESC_HEAD = "const standin::typed::ArrayDesc "


def _add_descs(lines, descs):
    """The typed-array descriptions a parameter needs, once, after the ones
    already there (inner arrays before the nested ones)."""
    at = 1
    for i, line in enumerate(lines):
        if line.startswith(_DESC_HEAD):
            at = i + 1
    for line in descs:
        if line not in lines:
            lines.insert(at, line)
            at += 1


def m_list(ref):
    return getattr(ref.target, "category", None) == "typed_list"


def _entry_desc(t, ep, lines, lists):
    """Emits the descriptions of one entry point; returns its registration.
    `lists`: the typed-array element of each typed list's identifier, whose
    readers read a Python list given for that list."""
    tag = "%s_%s" % (t.prefix, ep.name)
    m = ep.member
    default = 0
    py_names = None
    if ep.kind == "ctor":
        params = [(p.clr_name, p.shape.standin, p.type) for p in m.params]
        py_names = [p.py_name for p in m.params]
        result, result_type, member = "R_CLASS", None, t.name
    elif ep.kind == "call":
        params = [(p.clr_name, p.shape.standin, p.type) for p in m.params]
        result = _result_kind(m.result_shape.standin)
        result_type = m.result.target.clr_full_name if result.startswith("R_STRUCT") else None
        if result == "R_ARRAY":
            result_type = (m.result.target.list_element if m_list(m.result)
                           else m.result.array_decl.element.clr_element)
        member = m.clr_name
        if m.result is not None:
            default = _enum_default(m.result, m.result_shape.standin)
    elif ep.kind in ("get", "getsa"):
        params = []
        result = _result_kind(m.shape.standin)
        result_type = m.type.target.clr_full_name if result.startswith("R_STRUCT") else None
        if result == "R_ARRAY":
            result_type = (m.type.target.list_element if m_list(m.type)
                           else m.type.array_decl.element.clr_element)
        member = m.clr_name
        default = _enum_default(m.type, m.shape.standin)
    else:
        params = [("value", m.param_shape.standin, m.type)]
        result, result_type, member = "R_VOID", None, m.clr_name
    if params:
        rows = []
        for n, (name, standin, type_ref) in enumerate(params):
            kind, inner = _param_kind(standin)
            fields = [c_string(name), kind, inner]
            element = None
            if kind == "P_ARRAY":
                element = type_ref.array_decl.element
            elif m_list(type_ref):
                kind = fields[1] = "P_LIST"
                element = lists[type_ref.target.array_id]
            if element is not None:
                if element.inner is not None:
                    _add_descs(lines, desc_lines(element.inner))
                _add_descs(lines, desc_lines(element))
                fields.append("&" + desc_name(element.array_id))
            if py_names is not None:
                if element is None:
                    fields.append("nullptr")
                fields.append(c_string(py_names[n]))
            rows.append("    {%s}," % ", ".join(fields))
        lines += ["const ParamDesc k_params_%s[] = {" % tag] + rows + ["};"]
        param_ref = "k_params_%s, %d" % (tag, len(params))
    else:
        param_ref = "nullptr, 0"
    fields = [c_string(ep.name), _entry_kind(ep), c_string(member), result,
              c_string(result_type) if result_type else "nullptr", param_ref]
    if default:
        fields.append("INT64_C(%d)" % default)
    lines.append("EntryDesc k_entry_%s = {&k_type_%s, %s};" % (tag, t.prefix, ", ".join(fields)))
    result_c, args = entry_signature(t, ep)
    template = ", ".join(["k_entry_%s" % tag, _native(result_c)] + [_native(a) for a in args])
    return "        standin::method<&entry<%s>>(%s)," % (template, c_string(ep.name))


def _cast_registration(t, ep):
    if ep.name in ("btp_SqGetItem", "btp_SqGetItemNoCheck"):
        fn = "get_item" if ep.name == "btp_SqGetItem" else "get_item_nocheck"
        return "        standin::method<&ItemEntries<k_type_%s>::%s>(%s)," % (
            t.prefix, fn, c_string(ep.name))
    reference = t.kind == "class"
    fn = {
        "btp_TypeOf": "type_of",
        "btp_CastTo": "cast_to_record",
        "btp_CastFrom": "cast_from_type",
        "btp_ReInterpretObj": "reinterpret",
        "btp_CastAs": "cast_as_h" if reference else "cast_as_record",
        "btp_IsAssignable": "is_assignable_h" if reference else "is_assignable_record",
    }[ep.name]
    return "        standin::method<&CastEntries<k_type_%s>::%s>(%s)," % (t.prefix, fn, c_string(ep.name))


def _type_desc(block, lines):
    interfaces = [_clr_interface_name(i) for i in getattr(block, "interfaces", [])]
    own = getattr(block, "properties", [])
    properties = [p.clr_name for p in own]
    # the Python names, which constructor parameters are matched by too
    takes = any(c.params for c in getattr(block, "ctors", []))
    py_properties = [p.py_name for p in own] if takes else []
    refs = []
    for name, values in (("interfaces", interfaces), ("properties", properties),
                         ("py_properties", py_properties)):
        if values:
            lines.append("const char* const k_%s_%s[] = {%s, nullptr};"
                         % (name, block.prefix, ", ".join(c_string(v) for v in values)))
            refs.append("k_%s_%s" % (name, block.prefix))
        else:
            refs.append("nullptr")
    base = getattr(block, "base", None)
    fields = [c_string(block.clr_full_name), c_string(block.clr_class),
              c_string(base.clr_full_name) if base is not None else "nullptr",
              _KIND[block.kind], refs[0], refs[1]]
    if py_properties:
        fields.append(refs[2])
    lines.append("const TypeDesc k_type_%s = {%s};" % (block.prefix, ", ".join(fields)))


def _emit_type(t, lists):
    lines = ["// %s" % t.py_full_name]
    _type_desc(t, lines)
    registrations = []
    for ep in t.entry_points:
        if ep.kind == "btp":
            registrations.append(_cast_registration(t, ep))
        else:
            registrations.append(_entry_desc(t, ep, lines, lists))
    lines += ["const Registration k_register_%s(k_type_%s, {" % (t.prefix, t.prefix)]
    lines += registrations
    lines += ["});"]
    return lines


def _emit_enum(e):
    lines = ["// %s" % e.py_full_name]
    _type_desc(e, lines)
    v = e.width.ctype
    names = {"btp_TypeOf": "type_of", "btp_CastTo": "cast_to", "btp_ReInterpretObj": "reinterpret_obj",
             "btp_AsUniEnum": "as_uni_enum", "btp_CastAs": "cast_as",
             "btp_IsAssignable": "is_assignable", "btp_GetType": "get_type"}
    lines += ["const Registration k_register_%s(k_type_%s, {" % (e.prefix, e.prefix)]
    for name in ENUM_ENTRIES:
        lines.append("        standin::method<&EnumEntries<k_type_%s, %s>::%s>(%s),"
                     % (e.prefix, v, names[name], c_string(name)))
    lines += ["});"]
    return lines


_PROLOGUE = ["namespace {", "", "using namespace standin::gen;", "",
             "// Defines the CLR type, then registers its wrapper class.",
             "struct Registration {",
             "    Registration(const TypeDesc& type, std::initializer_list<standin::Method> methods) {",
             "        define(type);",
             "        standin::register_class(%s, type.clr_class, methods);" % c_string(ASSEMBLY),
             "    }",
             "};", ""]


def _unit(source, what, blocks):
    anon = list(_PROLOGUE)
    descs = []
    for block in blocks:
        descs += [line for line in block if line.startswith(_DESC_HEAD) and line not in descs]
    anon += descs + ([""] if descs else [])
    for block in blocks:
        anon += [line for line in block if not line.startswith(_DESC_HEAD)] + [""]
    anon.append("}  // namespace")
    return join([banner(source, what), ['#include "standin/generated.h"'], anon])


def _split_units(source, t, count, lists):
    """The stand-in class of one large type over `count` translation units:
    the first defines the CLR type and registers the first share of the entry
    points, each further one registers its share to the same class (a class
    registered again gains methods).  The type's description is the one
    object they share."""
    eps = list(t.entry_points)
    per = (len(eps) + count - 1) // count
    shares = [eps[i:i + per] for i in range(0, len(eps), per)]
    declaration = "extern const standin::gen::TypeDesc k_type_%s;" % t.prefix
    texts = []
    for k, share in enumerate(shares):
        lines = []
        definition = None
        if k == 0:
            _type_desc(t, lines)
            definition = lines.pop().replace("const TypeDesc", "const standin::gen::TypeDesc", 1)
        registrations = [_cast_registration(t, ep) if ep.kind == "btp"
                         else _entry_desc(t, ep, lines, lists) for ep in share]
        if k == 0:
            lines += ["const Registration k_register_%s(k_type_%s, {" % (t.prefix, t.prefix)]
            head = list(_PROLOGUE)
        else:
            lines += ["const standin::ClassRegistration k_register_%s_%d(%s, %s, {"
                      % (t.prefix, k + 1, c_string(ASSEMBLY), c_string(t.clr_class))]
            head = ["namespace {", "", "using namespace standin::gen;", ""]
        lines += registrations + ["});"]
        # the typed-array descriptions the parameters refer to come first
        descs = [line for line in lines if line.startswith(_DESC_HEAD)]
        lines = descs + ([""] if descs else []) + \
            [line for line in lines if not line.startswith(_DESC_HEAD)]
        anon = head + ["// %s (unit %d of %d)" % (t.py_full_name, k + 1, len(shares))] + lines
        anon += ["", "}  // namespace"]
        what = "the stand-in CLR wrapper class of %s, unit %d of %d" % (t.py_full_name, k + 1,
                                                                         len(shares))
        texts.append(join([banner(source, what), ['#include "standin/generated.h"'],
                           [declaration], anon, [definition] if definition else []]))
    return texts


def emit(api, units, split=None):
    """A translation unit per unit of types (units: module -> [[types]], the
    grouping of the module code) and one for a module's enumerations, so that
    the stand-in builds in parallel; a type that `split` gives a count of
    more than one is spread over that many units."""
    out = []
    split = split or {}
    lists = dict((a.array_id, a.element) for a in api.arrays if a.list_form is not None)
    for m in api.modules:
        source = "api/%s.api" % m.file_stem
        for types in units[m]:
            count = split.get(types[0], 1) if len(types) == 1 else 1
            if count > 1:
                for k, text in enumerate(_split_units(source, types[0], count, lists)):
                    out.append(("standin/%s/types_%s%s.cpp" % (m.directory, types[0].prefix,
                                                               "_%d" % (k + 1) if k else ""), text))
                continue
            out.append(("standin/%s/types_%s.cpp" % (m.directory, types[0].prefix),
                        _unit(source, "the stand-in CLR wrapper classes of %s%s"
                              % (types[0].py_full_name,
                                 "" if len(types) == 1 else " and %d more types" % (len(types) - 1)),
                              [_emit_type(t, lists) for t in types])))
        enums = m.enums + m.nested_enums
        if enums:
            out.append(("standin/%s/enums.cpp" % m.directory,
                        _unit(source, "the stand-in CLR wrapper classes of the enumerations of %s"
                              % m.py_name, [_emit_enum(e) for e in enums])))
    return out
