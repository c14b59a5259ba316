"""quarel.ruzuvud._wrpgen._generic: the typed arrays that the described
members use (their types, converters and element readers, as tables over
the runtime of include/ruzuvud/bridge/typed_arrays.h), the typed reader
table handed to the CLR, the module's init function, and the stand-in's CLR classes
"Quarel.WrpGen.Generic.SiApiArray_<ID>"."""
from .cpp import banner, c_string, join
from .shapes import Builtin, typed_iterable_slot

ASSEMBLY = "WrpInterop.Quarel.Ruzuvud"
CLR_CLASS = "Quarel.WrpGen.Generic.SiApiArray_%s"
CONTROL_CLASS = "Quarel.Standin.TypedArgument_%s"
ENUMERATOR_CLASS = "Quarel.WrpGen.Generic.SiApiEnumerator_%s"
ENUMERABLE_CLASS = "Quarel.WrpGen.Generic.SiApiEnumerable_%s"
LIST_CLASS = "Quarel.WrpGen.Generic.SiApiList_%s"
COLLECTION_CLASS = "Quarel.WrpGen.Generic.SiApiCntCollection_%s"
ILIST_CLASS = "Quarel.WrpGen.Generic.SiApiCntList_%s"
TABLE_COUNT = 117


def _array_refs(t):
    """Every array-typed parameter, result and property of a type."""
    for c in t.ctors:
        for p in c.params:
            if p.type.is_array:
                yield p.type
    for o in t.overloads:
        for p in o.params:
            if p.type.is_array:
                yield p.type
        if o.result is not None and o.result.is_array:
            yield o.result
    for p in t.properties + t.statics:
        if p.type.is_array:
            yield p.type


def _iterable_ids(t):
    """The typed enumerables the type's members return."""
    for o in t.overloads:
        target = o.result.target if o.result is not None else None
        if getattr(target, "category", None) == "typed_iterable":
            yield target.array_id


def _list_refs(t):
    """Every parameter, result and property typed as a typed list or IList."""
    refs = [p.type for c in t.ctors for p in c.params]
    for o in t.overloads:
        refs += [p.type for p in o.params]
        if o.result is not None:
            refs.append(o.result)
    refs += [p.type for p in t.properties + t.statics]
    return [r for r in refs
            if getattr(r.target, "category", None) in ("typed_list", "typed_ilist")]


def uses_arrays(t):
    return (any(True for _ in _array_refs(t)) or any(True for _ in _iterable_ids(t)) or
            bool(_list_refs(t)) or any(typed_iterable_slot(s) is not None for s in t.slots))


def collect_iterables(api):
    found = set()
    for t in api.all_types():
        found.update(_iterable_ids(t))
    return sorted(found)


def collect(api):
    """The typed arrays to generate: every declared element identifier, in
    the order of the description (the generic module's order)."""
    return [a.element for a in api.arrays]


def _traits(e):
    name = "gn_%s" % e.array_id
    lines = ["struct %s {" % name,
             "    using Elem = %s;" % e.elem,
             "    static constexpr const char* clr_class = %s;" % c_string(CLR_CLASS % e.array_id),
             "    static constexpr bool full = %s;" % ("true" if e.full else "false")]
    if e.full:
        lines.append("    static PyTypeObject* type();")
    if e.iterator:
        lines += ["    static constexpr const char* enumerator_class = %s;"
                  % c_string(ENUMERATOR_CLASS % e.array_id),
                  "    static constexpr const char* enumerable_class = %s;"
                  % c_string(ENUMERABLE_CLASS % e.array_id),
                  "    static constexpr bool own_iterable = %s;"
                  % ("true" if e.own_iterable else "false"),
                  "    static PyTypeObject* iter_type();"]
        if e.own_iterable:
            lines.append("    static PyTypeObject* iterable_type();")
    if e.decl.list_form is not None:
        lines += ["    static constexpr const char* list_class = %s;"
                  % c_string(LIST_CLASS % e.array_id),
                  "    static PyTypeObject* list_type();"]
    if e.decl.ilist:
        lines += ["    static constexpr const char* collection_class = %s;"
                  % c_string(COLLECTION_CLASS % e.array_id),
                  "    static constexpr const char* ilist_class = %s;"
                  % c_string(ILIST_CLASS % e.array_id),
                  "    static PyTypeObject* ilist_type();"]
    if e.has_converter or e.target != "T_BYTES":
        lines.append("    static int to_clr(PyObject* obj, Elem::Target* target) {")
        lines.append("        return %s(obj, target);" % e.to_clr)
        lines.append("    }")
    if (e.full or e.iterator) and e.to_py is not None:
        if e.elem == "rzv_gn::IfcElem":
            arg = "const PyObjectOutArg& record"
        elif e.elem.startswith("rzv_gn::EnumElem<"):
            arg = "%s value" % e.elem[len("rzv_gn::EnumElem<"):-1]
        else:
            arg = "void* handle"
        lines.append("    static PyObject* to_py(%s) {" % arg)
        lines.append("        return %s(%s);" % (e.to_py, arg.split()[-1]))
        lines.append("    }")
    lines.append("};")
    return name, lines


def emit_header(arrays, iterables, source, iter_id=None):
    lines = ["#ifndef RZVGEN_ARRAYS_H", "#define RZVGEN_ARRAYS_H", "",
             '#include "ruzuvud/bridge/generated.h"', ""]
    for e in arrays:
        if e.own_iterable:
            lines += ["// the typed enumerable of %s" % e.clr_element,
                      "extern PyTypeObject wrpPygn_tyds_%s_IterableWrapper;" % e.array_id,
                      "const PyHostState& wrpPygn_uafn_%s_iterable_get_aggregate_host_state();"
                      % e.array_id,
                      "PyObject* wrpPygn_conv_clr_to_py_iterable_%s(const PyCollectionArg& record);"
                      % e.array_id]
            if e.array_id == iter_id:
                lines.append("int wrpPygn_conv_py_to_clr_iterable_%s(PyObject* obj, VariantArg* out);"
                             % e.array_id)
            lines.append("")
    for e in arrays:
        if e.decl.list_form is not None:
            lines += ["// the typed list of %s" % e.clr_element,
                      "extern PyTypeObject wrpPygn_tyds_%s_ListWrapper;" % e.array_id,
                      "const PyHostState& wrpPygn_uafn_%s_list_get_aggregate_host_state();"
                      % e.array_id,
                      "bool wrpPygn_bltp_%s_list_is_not_valid(std::string& message);"
                      % e.array_id,
                      "PyObject* wrpPygn_conv_clr_to_py_list_%s(void* handle);" % e.array_id]
            if e.decl.list_form == "full":
                lines.append("int wrpPygn_conv_py_to_clr_list_%s(PyObject* obj, VariantArg* out);"
                             % e.array_id)
            lines.append("")
        if e.decl.ilist:
            lines += ["// the typed IList of %s" % e.clr_element,
                      "extern PyTypeObject wrpPygn_tyds_%s_IListWrapper;" % e.array_id,
                      "const PyHostState& wrpPygn_uafn_%s_ilist_get_aggregate_host_state();"
                      % e.array_id,
                      "bool wrpPygn_bltp_%s_ilist_is_not_valid(std::string& message);"
                      % e.array_id,
                      "bool wrpPygn_bltp_%s_icol_is_not_valid(std::string& message);"
                      % e.array_id,
                      "PyObject* wrpPygn_conv_clr_to_py_ilist_%s(const PyCollectionArg& record);"
                      % e.array_id, ""]
    for e in arrays:
        lines.append("// %s[]" % e.clr_element)
        if e.full:
            lines.append("extern PyTypeObject wrpPygn_tyds_%s_ArrayWrapper;" % e.array_id)
            lines.append("PyObject* wrpPygn_conv_clr_to_py_array_%s(void* handle);" % e.array_id)
        if e.has_host:
            lines.append("bool wrpPygn_bltp_%s_array_is_not_valid(std::string& message);"
                         % e.array_id)
        if e.iterator:
            lines += ["extern PyTypeObject wrpPygn_tyds_%s_IterWrapper;" % e.array_id,
                      "const PyHostState& wrpPygn_uafn_%s_iter_get_aggregate_host_state();"
                      % e.array_id,
                      "bool wrpPygn_bltp_%s_iter_is_not_valid(std::string& message);" % e.array_id,
                      "bool wrpPygn_bltp_%s_iterable_is_not_valid(std::string& message);"
                      % e.array_id,
                      "PyObject* wrpPygn_bltp_%s_iterable_iter(PyObject* self);" % e.array_id]
        if e.has_converter:
            lines.append("int wrpPygn_conv_py_to_clr_array_%s(PyObject* obj, VariantArg* out);"
                         % e.array_id)
        lines.append("")
    lines.append("#endif  // RZVGEN_ARRAYS_H")
    return join([banner(source, "the typed arrays"), lines])


def _element_headers(arrays, header_path):
    out = []
    for e in arrays:
        block = e.element
        if isinstance(block, Builtin) or block is None:
            continue
        path = header_path(block.module)
        if path not in out:
            out.append(path)
    return out


# Element types per translation unit of the generic module: the element
# code is the larger part of it, so it is compiled in parallel pieces.
ELEMENTS_PER_UNIT = 8


def emit_module(arrays, order, source, header_path, iter_id=None):
    """The generic module's units, (file name, text): the element code in
    pieces of ELEMENTS_PER_UNIT element types, then the unit of the reader
    table and the module.  `order`: the module's types, (kind, identifier)
    in the description's order."""
    includes = ['#include "ruzuvud/bridge/typed_lists.h"', '#include "rzvgen/arrays.h"']
    includes += ['#include "%s"' % h for h in _element_headers(arrays, header_path)]
    units = []
    for first in range(0, len(arrays), ELEMENTS_PER_UNIT):
        piece = arrays[first:first + ELEMENTS_PER_UNIT]
        units.append(("arrays_%d.cpp" % (first // ELEMENTS_PER_UNIT + 1),
                      join([banner(source, "typed collections of %d element types"
                                   % len(piece)),
                            includes + [""] + _element_code(piece, iter_id)])))
    units.append(("arrays.cpp", _module_unit(arrays, order, source, includes, iter_id)))
    return units


def _element_code(arrays, iter_id):
    lines = []
    for e in arrays:
        name, traits = _traits(e)
        lines += ["// %s[]" % e.clr_element, "namespace {", ""] + traits + ["", "}  // namespace", ""]
        if e.full:
            macro = "RZV_GN_DEFINE_ARRAY" if e.has_converter else "RZV_GN_DEFINE_RESULT_ARRAY"
            lines.append("%s(%s, %s)" % (macro, e.array_id, name))
            lines.append("PyTypeObject* %s::type() {" % name)
            lines.append("    return &wrpPygn_tyds_%s_ArrayWrapper;" % e.array_id)
            lines.append("}")
        elif e.has_host:
            lines.append("RZV_GN_DEFINE_PARAM_ARRAY(%s, %s)" % (e.array_id, name))
        if e.reader_position >= 0:
            if e.target == "T_BYTES":
                lines.append("RZV_GN_DEFINE_BYTES_READERS(%s)" % e.array_id)
            else:
                lines.append("RZV_GN_DEFINE_READERS(%s, %s)" % (e.array_id, name))
        if e.array_id == iter_id:
            lines.append("RZV_GN_DEFINE_ITER_READER(%s, %s)" % (e.array_id, name))
        if e.iterator:
            lines.append("RZV_GN_DEFINE_ITERATOR(%s, %s)" % (e.array_id, name))
        if e.own_iterable:
            lines.append("RZV_GN_DEFINE_OWN_ITERABLE(%s, %s)" % (e.array_id, name))
            if e.array_id == iter_id:
                lines.append("RZV_GN_DEFINE_ITERABLE_CONVERTER(%s, %s)" % (e.array_id, name))
        if e.decl.list_form is not None:
            lines.append("RZV_GN_DEFINE_LIST(%s, %s)" % (e.array_id, name))
            if e.decl.list_form == "full":
                lines.append("RZV_GN_DEFINE_LIST_CONVERTER(%s, %s)" % (e.array_id, name))
        if e.decl.ilist:
            lines.append("RZV_GN_DEFINE_ILIST(%s, %s)" % (e.array_id, name))
        lines.append("")
    return lines


def _module_unit(arrays, order, source, includes, iter_id):
    lines = includes + [""]
    by_position = sorted((e for e in arrays if e.reader_position >= 0),
                         key=lambda e: e.reader_position)
    iter_table = "k_no_reader"
    if iter_id is not None:
        iter_table = "m_pygn_pyiter_%s_callbacks" % iter_id
        lines.append("extern const rzv::CallbackEntry %s[1];" % iter_table)
    for e in by_position:
        lines += ["extern const rzv::CallbackEntry m_pygn_pylist_%s_callbacks[1];" % e.array_id,
                  "extern const rzv::CallbackEntry m_pygn_pyseq_%s_callbacks[1];" % e.array_id]
    lines.append("")

    # The typed reader table: list readers (the iterator reader before the
    # list reader of its element type), then sequence readers.
    entries = ["m_pygn_pylist_%s_callbacks" % e.array_id for e in by_position]
    iter_at = [e.array_id for e in by_position].index(iter_id) if iter_id else len(entries)
    entries.insert(iter_at, iter_table)
    entries += ["m_pygn_pyseq_%s_callbacks" % e.array_id for e in by_position]
    lines += ["static_assert(RZV_GENERIC_TABLE_COUNT == %d, \"the typed reader table\");"
              % len(entries), "",
              "extern const rzv::CallbackTable m_all_py_generic_callbacks[RZV_GENERIC_TABLE_COUNT];",
              "const rzv::CallbackTable m_all_py_generic_callbacks[RZV_GENERIC_TABLE_COUNT] = {"]
    lines += ["    %s,  // %d" % (entry, n) for n, entry in enumerate(entries)]
    lines += ["};", ""]

    extra = dict((e.array_id, e.extra) for e in arrays if e.extra is not None)
    own_iterables = set(e.array_id for e in arrays if e.own_iterable)

    def typed(array_id):
        if array_id in extra:
            return "&wrpPygn_tyds_%s_%s" % (array_id, extra[array_id].lstrip("_").rsplit("_", 1)[0])
        return "nullptr"

    kinds = {"Array": ("ArrayWrapper", "RZV_GN_ARRAY"), "Iter": ("IterWrapper", "RZV_GN_ITERATOR"),
             "Iterable": ("IterableWrapper", "RZV_GN_ENUMERABLE"),
             "List": ("ListWrapper", "RZV_GN_ARRAY"),
             "IList": ("IListWrapper", "RZV_GN_ENUMERABLE")}
    types = []
    declared = []
    for kind, array_id in order:
        wrapper, entry_kind = kinds[kind]
        if kind in ("List", "IList"):
            declared.append("extern PyTypeObject wrpPygn_tyds_%s_%s;" % (array_id, wrapper))
        if kind == "Array":
            with_typed = typed(array_id)
        elif kind == "List" and array_id in own_iterables:
            # a typed list names the typed enumerable of its element type
            with_typed = "&wrpPygn_tyds_%s_IterableWrapper" % array_id
        else:
            with_typed = "nullptr"
        types.append("{&wrpPygn_tyds_%s_%s, %s, %s}" % (array_id, wrapper, entry_kind, with_typed))
    lines += declared + ["", "namespace {", "",
              "PyModuleDef generic_module_def = {",
              '    PyModuleDef_HEAD_INIT, "quarel.ruzuvud._wrpgen._generic", nullptr, -1, nullptr,',
              "    nullptr, nullptr, nullptr, nullptr,",
              "};", ""]
    if types:
        lines += ["const RzvGnTypeEntry k_generic_types[] = {"]
        lines += ["    %s," % t for t in types]
        lines += ["};"]
    lines += ["", "}  // namespace", "",
              "PyObject* wrpPygn_mlit_FFFFFFFF_generic_wrappers() {",
              "    return rzv_gn_build_generic_module(&generic_module_def, %s, %d);"
              % ("k_generic_types" if types else "nullptr", len(types)),
              "}"]
    return join([banner(source, "the typed arrays and quarel.ruzuvud._wrpgen._generic"), lines])


# ---- the stand-in ------------------------------------------------------------------

_IN_OUT = {
    "T_HANDLE": ("void*", "void*"),
    "T_RECORD": ("const VariantArg*", "void*"),
    "T_IFC": ("const VariantArg*", "PyObjectOutArg"),
    "T_STRING": ("const PyStringArg*", "void*"),
    "T_BYTES": ("const PyBytesArg*", "void*"),
    "T_VARIANT": ("const VariantArg*", "void*"),
    "T_I8": ("signed char", "signed char"),
    "T_I16": ("short", "short"),
    "T_I32": ("int", "int"),
    "T_I64": ("long", "long"),
    "T_U8": ("unsigned char", "unsigned char"),
    "T_U16": ("unsigned short", "unsigned short"),
    "T_U32": ("unsigned int", "unsigned int"),
    "T_U64": ("unsigned long", "unsigned long"),
    "T_F32": ("float", "float"),
    "T_F64": ("double", "double"),
}


def desc_name(array_id):
    return "k_array_%s" % array_id


def desc_lines(element):
    """The stand-in's description of a typed array (its rows' array is
    described before it)."""
    lines = []
    inner = "nullptr"
    if element.inner is not None:
        inner = "&%s" % desc_name(element.inner.array_id)
    lines.append("const standin::typed::ArrayDesc %s = {%s, standin::typed::%s, %d, %s, %s};"
                 % (desc_name(element.array_id), c_string(element.clr_element), element.target,
                    element.reader_position, inner, c_string(CLR_CLASS % element.array_id)))
    return lines


def _standin_iterators(e, in_c, out_c):
    """The stand-in's enumerator and enumerable classes of an element type
    (each described by its own class name, whose scripts it answers)."""
    lines = _standin_desc(e, "k_enumerator_%s" % e.array_id, ENUMERATOR_CLASS)
    lines += _standin_desc(e, "k_enumerable_%s" % e.array_id, ENUMERABLE_CLASS)
    x = "Enumerators<%s, k_enumerator_%s, k_enumerable_%s, %s, %s>" % (
        desc_name(e.array_id), e.array_id, e.array_id, in_c, out_c)
    lines.append("const standin::ClassRegistration k_register_enumerator_%s{%s, %s, {" % (
        e.array_id, c_string(ASSEMBLY), c_string(ENUMERATOR_CLASS % e.array_id)))
    for fn, name, fail in [("move_next", "MoveNext", ", -1"), ("type_of", "btp_TypeOf", ""),
                           ("cast_to", "btp_CastTo", ", -1"), ("cast_as", "btp_CastAs", ", -1"),
                           ("is_enumerator", "btp_IsAssignable", "")]:
        lines.append("    method<&%s::%s%s>(%s)," % (x, fn, fail, c_string(name)))
    lines += ["}};", "const standin::ClassRegistration k_register_enumerable_%s{%s, %s, {" % (
        e.array_id, c_string(ASSEMBLY), c_string(ENUMERABLE_CLASS % e.array_id))]
    lines.append("    method<&%s::get_enumerator, -1>(%s)," % (x, c_string("GetEnumerator")))
    if e.own_iterable:
        for fn, name, fail in [("enumerable_type_of", "btp_TypeOf", ""),
                               ("enumerable_cast_to", "btp_CastTo", ", -1"),
                               ("enumerable_cast_as", "btp_CastAs", ", -1"),
                               ("is_enumerable", "btp_IsAssignable", "")]:
            lines.append("    method<&%s::%s%s>(%s)," % (x, fn, fail, c_string(name)))
    lines.append("}};")
    return lines


def _standin_desc(e, name, clr_class):
    return ["const standin::typed::ArrayDesc %s = {%s, standin::typed::%s, -1, nullptr, %s};"
            % (name, c_string(e.clr_element), e.target, c_string(clr_class % e.array_id))]


# The entry points of the list classes in binding order: (function, name,
# the answer after a CLR exception).
_COLLECTION_ENTRIES = [("sq_length", "SqLength", ", -1"), ("add", "Add", ""),
                       ("remove", "Remove", ""), ("clear", "Clear", "")]
_LIST_ENTRIES = [("sq_get_item", "SqGetItem", ", -1"), (None, "SqGetItemNoCheck", ""),
                 ("sq_set_item", "SqSetItem", ", -1"),
                 ("sq_set_item_nocheck", "SqSetItemNoChek", ""), ("insert", "Insert", ""),
                 ("remove_at", "RemoveAt", ", -1"), ("pop", "Pop", ", -1"),
                 ("sq_inplace_concat", "SqInplaceConcat", ""),
                 ("sq_inplace_repeat", "SqInplaceRepeat", ""),
                 ("mp_set_items", "MpSetItems", ""), ("mp_remove", "MpRemoveItems", ""),
                 ("reverse", "Reverse", ""), ("sort", "Sort", ""),
                 ("index_by", "IndexBy", ", -1"), ("count_of", "CountOf", "")]


def _standin_lists(e, in_c, out_c):
    """The stand-in's list classes of an element type."""
    nocheck = "sq_get_item_nocheck_ifc" if e.target == "T_IFC" else "sq_get_item_nocheck"
    lines = []

    def register(var, clr_class, x, entries):
        lines.append("const standin::ClassRegistration %s_%s{%s, %s, {" % (
            var, e.array_id, c_string(ASSEMBLY), c_string(clr_class % e.array_id)))
        for fn, name, fail in entries:
            lines.append("    method<&%s::%s%s>(%s)," % (x, fn or nocheck, fail, c_string(name)))
        lines.append("}};")

    if e.decl.list_form is not None:
        lines += _standin_desc(e, "k_list_%s" % e.array_id, LIST_CLASS)
        x = "ListEntries<k_list_%s, %s, %s>" % (e.array_id, in_c, out_c)
        register("k_register_list", LIST_CLASS, x,
                 _COLLECTION_ENTRIES + [("sq_contains", "SqContains", "")] + _LIST_ENTRIES +
                 [("ensure_capacity", "EnsureCapacity", ""), ("type_of", "btp_TypeOf", ""),
                  ("cast_to", "btp_CastTo", ", -1"), ("reinterpret", "btp_ReInterpretObj", ""),
                  ("cast_as", "btp_CastAs", ", -1"), ("is_assignable", "btp_IsAssignable", "")])
    if e.decl.ilist:
        lines += _standin_desc(e, "k_icol_%s" % e.array_id, COLLECTION_CLASS)
        lines += _standin_desc(e, "k_ilist_%s" % e.array_id, ILIST_CLASS)
        x = "ListEntries<k_icol_%s, %s, %s, true>" % (e.array_id, in_c, out_c)
        register("k_register_icol", COLLECTION_CLASS, x,
                 _COLLECTION_ENTRIES + [("sq_inplace_concat", "SqInplaceConcat", ""),
                                        ("sq_inplace_repeat", "SqInplaceRepeat", ""),
                                        ("sq_contains", "SqContains", ""),
                                        ("count_of", "CountOf", "")])
        x = "ListEntries<k_ilist_%s, %s, %s, true>" % (e.array_id, in_c, out_c)
        register("k_register_ilist", ILIST_CLASS, x,
                 _LIST_ENTRIES + [("type_of", "btp_TypeOf", ""), ("cast_to", "btp_CastTo", ", -1"),
                                  ("cast_as_record", "btp_CastAs", ", -1"),
                                  ("is_assignable_record", "btp_IsAssignable", "")])
    return lines


def emit_standin(arrays, source):
    """The stand-in's typed collection classes, (file name, text): in pieces
    of ELEMENTS_PER_UNIT element types, as the module's element code, so that
    they compile in parallel.  A piece describes again the row arrays of its
    nested arrays that another piece holds."""
    units = []
    for first in range(0, len(arrays), ELEMENTS_PER_UNIT):
        piece = arrays[first:first + ELEMENTS_PER_UNIT]
        units.append(("arrays_%d.cpp" % (first // ELEMENTS_PER_UNIT + 1),
                      _standin_unit(piece, source)))
    return units


def _standin_unit(arrays, source):
    lines = ['#include "standin/typed_iterators.h"', '#include "standin/typed_lists.h"', "",
             "namespace {", "",
             "using standin::method;", "using standin::typed::Entries;",
             "using standin::typed::Enumerators;", "using standin::typed::ListEntries;", ""]
    here = set(e.array_id for e in arrays)
    rows = []
    for e in arrays:
        inner = e.inner
        if inner is not None and inner.array_id not in here and inner not in rows:
            rows.append(inner)
    for e in rows:
        lines.append("// %s[]: the rows of a nested array below" % e.clr_element)
        lines += desc_lines(e)
    if rows:
        lines.append("")
    for e in arrays:
        lines.append("// %s[]" % e.clr_element)
        lines += desc_lines(e)
        in_c, out_c = _IN_OUT[e.target]
        if e.iterator:
            lines += _standin_iterators(e, in_c, out_c)
        lines += _standin_lists(e, in_c, out_c)
        x = "Entries<%s, %s, %s>" % (desc_name(e.array_id), in_c, out_c)
        if e.reader_position >= 0 or e.has_host:
            lines.append("const standin::ClassRegistration k_register_read_%s{%s, %s, {" % (
                e.array_id, c_string(ASSEMBLY), c_string(CONTROL_CLASS % e.array_id)))
            lines += ["    method<&%s::read_argument>(%s)," % (x, c_string("Read")), "}};"]
        if not e.has_host:
            lines.append("")
            continue
        reg = "const standin::ClassRegistration k_register_%s{%s, %s, {" % (
            e.array_id, c_string(ASSEMBLY), c_string(CLR_CLASS % e.array_id))
        lines.append(reg)
        if e.full:
            nocheck = "sq_get_item_nocheck_ifc" if e.target == "T_IFC" else "sq_get_item_nocheck"
            for fn, name, fail in [
                    ("sq_length", "SqLength", ", -1"), ("sq_contains", "SqContains", ""),
                    ("sq_get_item", "SqGetItem", ", -1"), (nocheck, "SqGetItemNoCheck", ""),
                    ("sq_set_item", "SqSetItem", ", -1"),
                    ("sq_set_item_nocheck", "SqSetItemNoChek", ", -1"),
                    ("mp_set_items", "MpSetItems", ""), ("reverse", "Reverse", ", -1"),
                    ("sort", "Sort", ", -1"), ("index_by", "IndexBy", ", -1"),
                    ("count_of", "CountOf", ""), ("type_of", "btp_TypeOf", ""),
                    ("cast_to", "btp_CastTo", ", -1"), ("reinterpret", "btp_ReInterpretObj", ""),
                    ("cast_as", "btp_CastAs", ", -1"),
                    ("is_assignable", "btp_IsAssignable", "")]:
                lines.append("    method<&%s::%s%s>(%s)," % (x, fn, fail, c_string(name)))
        else:
            lines.append("    method<&%s::is_assignable>(%s)," % (x, c_string("btp_IsAssignable")))
        lines += ["}};", ""]
    lines.append("}  // namespace")
    return join([banner(source, "the stand-in typed array classes of %d element types"
                        % len(arrays)), lines])
