"""The enumerations of one module (its own, then those nested in its types),
in one translation unit: per enumeration
the host binding class of its seven entry points, the validity record, the
type pointer, the converters, the eight methods and the creator."""
from .cpp import banner, c_string, join
from .emit_types import emit_host_class, emit_validity, host, invalidate_fn
from .model import EntryPoint

_WIDTH_CONST = {"Int32": "RZV_GEN_I32", "Int16": "RZV_GEN_I16", "Byte": "RZV_GEN_U8",
                "UInt16": "RZV_GEN_U16", "UInt32": "RZV_GEN_U32", "UInt64": "RZV_GEN_U64"}

ENUM_ENTRIES = ["btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj", "btp_AsUniEnum", "btp_CastAs",
                "btp_IsAssignable", "btp_GetType"]

METHODS = [
    ("_type_of", "type_of", "METH_NOARGS | METH_STATIC"),
    ("_cast_to", "cast_to", "METH_O | METH_STATIC"),
    ("_cast_from", "cast_from", "METH_O"),
    ("_reinterpret_obj", "reinterpret_obj", "METH_O | METH_STATIC"),
    ("_as_uni_enum", "as_uni_enum", "METH_NOARGS"),
    ("_cast_as", "cast_as", "METH_O | METH_STATIC"),
    ("_is_assignable", "is_assignable", "METH_O | METH_STATIC"),
    ("get_type", "get_type", "METH_NOARGS"),
]


def enum_signature(e, ep):
    v = e.width.ctype
    return {
        "btp_TypeOf": ("int32_t", ["void**"]),
        "btp_CastTo": ("int32_t", ["const VariantArg*", v + "*"]),
        "btp_ReInterpretObj": ("int32_t", ["void*", v + "*"]),
        "btp_AsUniEnum": ("int32_t", [v, "void**"]),
        "btp_CastAs": ("int32_t", ["void*", v + "*"]),
        "btp_IsAssignable": ("int32_t", ["void*"]),
        "btp_GetType": ("int32_t", [v, "void**"]),
    }[ep.name]


def _bits(value, width):
    """The member value's two's-complement bits as a C literal."""
    return "%dull" % (value & ((1 << 64) - 1))


def emit_enum(e):
    v = e.width.ctype
    w = _WIDTH_CONST[e.underlying]
    tptr = "wrpPy_tyds_%s" % e.prefix
    h = host(e)
    inv = ["    if (%s()) {" % invalidate_fn(e), "        return nullptr;", "    }"]
    prefix = "wrpPy_blts_%s_000_" % e.prefix
    entry_points = [EntryPoint(name, "btp") for name in ENUM_ENTRIES]
    parts = [emit_host_class(e, entry_points, lambda ep: enum_signature(e, ep)),
             emit_validity(e, [], False),
             ["PyObject* %s = nullptr;" % tptr]]
    if e.has_to_clr:
        parts.append(["int wrpPy_conv_py_to_clr_%s(PyObject* obj, %s* out) {" % (e.prefix, v),
                      "    return rzv_gen_enum_to_clr(obj, %s, %s, %s, out);" % (tptr, c_string(e.name), w),
                      "}"])
    if e.has_to_py:
        parts.append(["PyObject* wrpPy_conv_clr_to_py_%s(%s value) {" % (e.prefix, v),
                      "    return rzv_gen_enum_to_py(%s, %s, static_cast<unsigned long long>(value));"
                      % (tptr, w), "}"])
    bits = "static_cast<unsigned long long>(out)"
    methods = [
        ["PyObject* %stype_of(PyObject*, PyObject*) {" % prefix] + inv +
        ["    void* handle = nullptr;", "    const int32_t rc = %s->btp_TypeOf(&handle);" % h,
         "    return rzv_gen_type_of_result(rc, handle);", "}"],
        ["PyObject* %scast_to(PyObject*, PyObject* obj) {" % prefix] + inv +
        ["    VariantArg source = {0, 0, nullptr};",
         "    const int rc = rzv_gen_cast_arg_general(obj, &source, false);",
         "    if (rc <= 0) {", "        return rc < 0 ? nullptr : rzv_gen_cast_none();", "    }",
         "    %s out = 0;" % v, "    const int32_t status = %s->btp_CastTo(&source, &out);" % h,
         "    return rzv_gen_enum_cast_result(status, %s, %s, %s);" % (tptr, w, bits), "}"],
        ["PyObject* %sreinterpret_obj(PyObject*, PyObject* obj) {" % prefix] + inv +
        ["    void* source = nullptr;", "    if (!rzv_gen_reinterpret_arg(obj, &source)) {",
         "        return nullptr;", "    }", "    %s out = 0;" % v,
         "    const int32_t rc = %s->btp_ReInterpretObj(source, &out);" % h,
         "    return rzv_gen_enum_reinterpret_result(rc, obj, %s, %s, %s, %s);"
         % (tptr, c_string(e.py_full_name), w, bits), "}"],
        ["PyObject* %sas_uni_enum(PyObject* self, PyObject*) {" % prefix] + inv +
        ["    unsigned long long bits = 0;", "    if (!rzv_gen_enum_value(self, %s, &bits)) {" % w,
         "        return nullptr;", "    }", "    void* handle = nullptr;",
         "    const int32_t rc = %s->btp_AsUniEnum(static_cast<%s>(bits), &handle);" % (h, v),
         "    return rzv_gen_enum_boxed_result(rc, handle);", "}"],
        ["PyObject* %scast_as(PyObject*, PyObject* obj) {" % prefix] + inv +
        ["    void* source = nullptr;", "    const int rc = rzv_gen_cast_arg_reference(obj, &source);",
         "    if (rc <= 0) {", "        return rc < 0 ? nullptr : rzv_gen_cast_none();", "    }",
         "    %s out = 0;" % v, "    const int32_t status = %s->btp_CastAs(source, &out);" % h,
         "    return rzv_gen_enum_cast_result(status, %s, %s, %s);" % (tptr, w, bits), "}"],
        ["PyObject* %sis_assignable(PyObject*, PyObject* obj) {" % prefix] + inv +
        ["    void* source = nullptr;", "    const int rc = rzv_gen_cast_arg_reference(obj, &source);",
         "    if (rc <= 0) {", "        return rc < 0 ? nullptr : Py_NewRef(Py_False);", "    }",
         "    return rzv_gen_assignable_result(%s->btp_IsAssignable(source));" % h, "}"],
        ["PyObject* %sget_type(PyObject* self, PyObject*) {" % prefix] + inv +
        ["    unsigned long long bits = 0;", "    if (!rzv_gen_enum_value(self, %s, &bits)) {" % w,
         "        return nullptr;", "    }", "    void* handle = nullptr;",
         "    const int32_t rc = %s->btp_GetType(static_cast<%s>(bits), &handle);" % (h, v),
         "    return rzv_gen_type_of_result(rc, handle);", "}"],
    ]
    anon = ["namespace {", ""]
    for m in methods:
        anon += m + [""]
    rows = []
    for attr, fn, flags in METHODS:
        name = "rzv_gen_cast_from_none" if fn == "cast_from" else prefix + fn
        rows.append("    {%s, %s, %s, nullptr}," % (c_string(attr), name, flags))
    anon += ["PyMethodDef wrpPy_amml_%s[] = {" % e.prefix] + rows + \
            ["    {nullptr, nullptr, 0, nullptr},", "};", ""]
    members = ["    {%s, %s}," % (c_string(m.py_name), _bits(m.value, e.width)) for m in e.members]
    anon += ["const RzvGenEnumMember members_%s[] = {" % e.prefix] + members + ["};", "",
                                                                               "}  // namespace"]
    parts.append(anon)
    parts.append(["PyObject* wrpPy_eypi_%s() {" % e.prefix,
                  "    static const RzvGenEnumInfo info = {%s, %s, %s, %s," %
                  (c_string(e.name), c_string(e.py_full_name), c_string(e.module.py_name),
                   c_string(e.qualname)),
                  "                                        %s, %s, members_%s, %d, wrpPy_amml_%s, &%s};"
                  % ("true" if e.flags else "false", w, e.prefix, len(e.members), e.prefix, tptr),
                  "    return rzv_gen_enum_create(info);", "}"])
    return ["// ---- %s" % e.py_full_name] + join(parts).rstrip("\n").split("\n")


def emit_enums(module, source, headers):
    parts = [banner(source, "the enumerations of %s" % module.py_name),
             ["#include %s" % c_string(hd) for hd in headers]]
    for e in module.enums + module.nested_enums:
        parts.append(emit_enum(e))
    return join(parts)
