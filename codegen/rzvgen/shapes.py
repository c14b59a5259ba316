"""Value forms at the boundary: what each written type passes to the CLR, which
converter makes it, and how a result of that type comes back.

A ParamShape says, for one parameter, how the generated function declares
the converter's target (`local`), which "O&" converter fills it, what the
entry point receives (`pass_expr`, `native`), and how the stand-in reads it
(`standin`).  A ResultShape says what the entry point returns (`native`,
or an output record passed last) and how the generated code turns it into a
Python object.  An entry point's C signature (`entry_signature`) follows from
these shapes.
"""
import re


class Builtin(object):
    """A CLR type that is not described in api/ (numbers, strings, ...)."""

    def __init__(self, name, category, ctype=None, converter=None, result_fn=None,
                 array_id=None):
        self.name = name
        self.category = category
        self.ctype = ctype
        self.converter = converter
        self.result_fn = result_fn
        self.array_id = array_id

    kind = "builtin"


class Interop(object):
    """An untyped interop wrapper kind (as a parameter type, an interface of a
    set or a referenced kind of a validity record)."""

    def __init__(self, kind, wrapper, clr_name, converter):
        self.kind = kind              # "idisposable", ...
        self.wrapper = wrapper        # "_IDisposableWrapper"
        self.clr_name = clr_name      # the CLR type the stand-in knows it by
        self.converter = converter

    @property
    def type_object(self):
        return "wrpPye_tyds_%s" % self.wrapper.lstrip("_")

    @property
    def validity_query(self):
        return "wrpPye_bltp_%s_is_not_valid" % self.kind

    name = property(lambda self: self.wrapper)


class TypedIterable(Interop):
    """The typed enumerable of an element identifier as a slot
    (`iterable_<ID>`): the type iterates through the typed enumerator of
    that element type, and its validity record consults the typed
    enumerable binding."""

    def __init__(self, array_id):
        Interop.__init__(self, "iterable_" + array_id, "_IterableWrapper_" + array_id, None, None)
        self.array_id = array_id

    @property
    def validity_query(self):
        return "wrpPygn_bltp_%s_iterable_is_not_valid" % self.array_id

    @property
    def iter_fn(self):
        return "wrpPygn_bltp_%s_iterable_iter" % self.array_id


_TYPED_ITERABLE_SLOT = re.compile(r"^iterable_([0-9A-F]{8})$")
_TYPED_ITERABLES = {}


def typed_iterable_slot(name):
    """The TypedIterable of a slot name `iterable_<ID>`, else None."""
    m = _TYPED_ITERABLE_SLOT.match(name)
    if m is None:
        return None
    return _TYPED_ITERABLES.setdefault(m.group(1), TypedIterable(m.group(1)))


_INTS = [
    # name, ctype, converter, result maker, stand-in reader
    ("SByte", "signed char", "fn_conv_py_long_to_clr_int8", "PyLong_FromLong"),
    ("Byte", "unsigned char", "fn_conv_py_ulong_to_clr_uint8", "PyLong_FromUnsignedLong"),
    ("Int16", "short", "fn_conv_py_long_to_clr_int16", "PyLong_FromLong"),
    ("UInt16", "unsigned short", "fn_conv_py_ulong_to_clr_uint16", "PyLong_FromUnsignedLong"),
    ("Int32", "int", "fn_conv_py_long_to_clr_int32", "PyLong_FromLong"),
    ("UInt32", "unsigned int", "fn_conv_py_ulong_to_clr_uint32", "PyLong_FromUnsignedLong"),
    ("Int64", "long", "fn_conv_py_long_to_clr_int64", "PyLong_FromLongLong"),
    ("UInt64", "unsigned long", "fn_conv_py_ulong_to_clr_uint64", "PyLong_FromUnsignedLongLong"),
]

BUILTINS = {}
for _name, _ctype, _conv, _make in _INTS:
    BUILTINS[_name] = Builtin(_name, "int", _ctype, _conv, _make)
BUILTINS["Boolean"] = Builtin("Boolean", "bool", "bool", "fn_conv_py_bool_to_clr_bool",
                              "PyBool_FromLong")
BUILTINS["Single"] = Builtin("Single", "float", "float", "fn_conv_py_float_to_clr_float",
                             "PyFloat_FromDouble")
BUILTINS["Double"] = Builtin("Double", "float", "double", "fn_conv_py_float_to_clr_double",
                             "PyFloat_FromDouble")
BUILTINS["String"] = Builtin("String", "string", converter="fn_conv_py_string_to_clr_string")
BUILTINS["Byte[]"] = Builtin("Byte[]", "bytes", converter="fn_conv_py_bytes_to_clr_bytes")
BUILTINS["Object"] = Builtin("Object", "object", converter="fn_conv_py_variant_to_clr_variant")
BUILTINS["Stream"] = Builtin("Stream", "stream", converter="wrpPye_conv_py_to_clr_stream")
# The I/O sibling's FileMode (parameters only): its members as a 32-bit value,
# through the converter that the sibling's capsule hands over.
BUILTINS["FileMode"] = Builtin("FileMode", "int", "int32_t", "rzv_gen_conv_py_to_clr_filemode")

# Dates, times, decimals, GUIDs and characters.  A DateTime crosses as its
# 64-bit ticks-and-kind word and comes back in a two-word record; a TimeSpan
# is a 64-bit tick count both ways; a Decimal is four 32-bit words and a Guid
# sixteen bytes (the layout of UUID.bytes_le), each passed by address and
# returned in a record of that layout; a Char is one UTF-16 code unit.
BUILTINS["DateTime"] = Builtin("DateTime", "datetime", "int64_t",
                               "fn_conv_py_datetime_to_clr_datetime",
                               "fn_conv_clr_datetime_to_py_datetime")
BUILTINS["TimeSpan"] = Builtin("TimeSpan", "timespan", "int64_t",
                               "fn_conv_py_datetimedelta_to_clr_timespan",
                               "fn_conv_clr_timespan_to_py_datetimedelta")
BUILTINS["Decimal"] = Builtin("Decimal", "decimal", "uint32_t",
                              "fn_conv_py_decimal_to_clr_decimal",
                              "fn_conv_clr_decimal_to_py_decimal")
BUILTINS["Guid"] = Builtin("Guid", "guid", "uint8_t", "fn_conv_py_uuid_to_clr_guid",
                           "fn_conv_clr_guid_to_py_uuid")
BUILTINS["Char"] = Builtin("Char", "char", "unsigned short", "fn_conv_py_string_to_clr_char",
                           "fn_conv_clr_char_to_py_string")

# The records of the record-valued types: (C element type, element count).
RECORDS = {"datetime": ("int64_t", 2), "decimal": ("uint32_t", 4), "guid": ("uint8_t", 16)}

# Types whose records are not supported yet: the checker refuses them.  No
# member takes or returns a DateTimeOffset (it has no parameter converter).
RESERVED = ("DateTimeOffset",)

# Value types that can be nullable (`T?`): the plain values, enumerations
# and structs.  As parameters the record-valued types may be nullable too;
# of their results only `DateTime?` is supported: the entry point gets the
# has-value flag, then the record.
NULLABLE_PARAM = ("bool", "int", "float", "char", "timespan", "datetime", "decimal", "guid")
NULLABLE_RESULT = ("bool", "int", "float", "char", "timespan", "datetime")
# Typed enumerables (results only): the CLR enumerable in the typed
# iterable wrapper `_IterableWrapper_<ID>` of its element type.
TYPED_ITERABLES = {"IEnumerable<Int32>": "A4A29720", "IEnumerable<Image>": "4B725488",
                   "IEnumerable<Point>": "D065E58A"}
for _name, _id in TYPED_ITERABLES.items():
    BUILTINS[_name] = Builtin(_name, "typed_iterable", array_id=_id)

# Typed lists and ILists *(the generic module's `list` and `ilist` lines)*:
# `List<T>` results come back as `_ListWrapper_<ID>` (a handle), parameters
# go through `wrpPygn_conv_py_to_clr_list_<ID>`; `IList<T>` results come
# back in their record as `_IListWrapper_<ID>` (results only).  T is written
# as its simple name or its full CLR name.
TYPED_LIST_ELEMENTS = [
    ("List", "A139325E", "Quarel.Ruzuvud.FileFormats.Core.VectorPaths.VectorPathRecord"),
    ("List", "0F784858", "Quarel.Ruzuvud.FileFormats.OpenDocument.OdObject"),
    ("List", "793CE1A2", "Quarel.Ruzuvud.FileFormats.Cdr.Types.CdrGradientStop"),
    ("List", "35D0AC00", "Quarel.Ruzuvud.Masking.Options.AssumedObjectData"),
    ("List", "2FBEBD52", "Quarel.Ruzuvud.FileFormats.Cdr.Objects.CdrObject"),
    ("List", "32726122", "Quarel.Ruzuvud.FileFormats.Tiff.PathResources.PathResource"),
    ("List", "A2718E40", "Int16"),
    ("List", "A4A29720", "Int32"),
    ("IList", "CBE911FC", "String"),
    ("IList", "C1B6F79A", "Quarel.Ruzuvud.FileFormats.Cmx.ObjectModel.ICmxDocElement"),
    ("IList", "2DD4EBDC", "Quarel.Ruzuvud.FileFormats.Cmx.ObjectModel.CmxPage"),
    ("IList", "156DD088", "Quarel.Ruzuvud.FileFormats.Cmx.ObjectModel.CmxLayer"),
]
TYPED_LISTS = {}
for _kind, _id, _element in TYPED_LIST_ELEMENTS:
    for _written in {_element, _element.rsplit(".", 1)[-1]}:
        _name = "%s<%s>" % (_kind, _written)
        TYPED_LISTS[_name] = _id
        BUILTINS[_name] = Builtin(_name, "typed_list" if _kind == "List" else "typed_ilist",
                                  array_id=_id)
        BUILTINS[_name].list_element = _element if "." in _element else "System." + _element

# The builtin categories that can be typed array elements (their
# identifiers are declared in api/generic.arrays).
ARRAY_ELEMENT_CATEGORIES = ("int", "float", "string", "bytes", "object")

INTEROP_KINDS = {}
for _kind, _wrapper, _clr, _param in [
        ("idisposable", "_IDisposableWrapper", "System.IDisposable", "IDisposable"),
        ("iter", "_IterWrapper", "System.Collections.IEnumerator", "IEnumerator"),
        ("iterable", "_IterableWrapper", "System.Collections.IEnumerable", "IEnumerable"),
        ("icollection", "_IColWrapper", "System.Collections.ICollection", "ICollection"),
        ("ilist", "_IListWrapper", "System.Collections.IList", "IList"),
        ("array", "_ArrayWrapper", "System.Array", "Array"),
        ("arrlist", "_ArrListWrapper", "System.Collections.ArrayList", "ArrayList"),
        ("colbase", "_ColBaseWrapper", "System.Collections.CollectionBase", "CollectionBase"),
        ("rocolbase", "_RoColBaseWrapper", "System.Collections.ReadOnlyCollectionBase",
         "ReadOnlyCollectionBase"),
        ("stream", "_StreamWrapper", "System.IO.Stream", None)]:
    INTEROP_KINDS[_kind] = Interop(_kind, _wrapper, _clr, "wrpPye_conv_py_to_clr_%s" % _kind)
    INTEROP_KINDS[_kind].param_name = _param
    if _param:
        BUILTINS[_param] = Builtin(_param, "interop", converter="wrpPye_conv_py_to_clr_%s" % _kind)
        BUILTINS[_param].interop = INTEROP_KINDS[_kind]

INTEROP_BY_WRAPPER = dict((k.wrapper, k) for k in INTEROP_KINDS.values())

# Slots taken from the interop wrappers, and the kinds they add to the
# validity record, in order.
SLOT_KINDS = {
    "disposable": ["idisposable"],
    "iterable": ["iterable"],
    "collection": ["icollection"],
    "list": ["ilist"],
}

# The members that the `collection` and `list` slots take from the interop
# collection and list wrappers: (Python name, function, flags), in the order
# of the method table.
SLOT_METHODS = {
    "list": [("append", "wrpPye_bltp_ilist_append", "METH_O"),
             ("insert", "wrpPye_bltp_ilist_insert", "METH_VARARGS"),
             ("extend", "wrpPye_bltp_ilist_extend", "METH_O"),
             ("remove", "wrpPye_bltp_ilist_remove", "METH_O"),
             ("pop", "wrpPye_bltp_ilist_pop", "METH_VARARGS"),
             ("clear", "wrpPye_bltp_ilist_clear", "METH_NOARGS"),
             ("index", "wrpPye_bltp_ilist_index_by", "METH_VARARGS"),
             ("count", "wrpPye_bltp_ilist_count", "METH_O"),
             ("contains", "wrpPye_bltp_ilist_contains", "METH_O"),
             ("sort", "wrpPye_bltp_ilist_sort", "METH_VARARGS | METH_KEYWORDS"),
             ("reverse", "wrpPye_bltp_ilist_reverse", "METH_NOARGS"),
             ("copy", "wrpPye_bltp_ilist_copy", "METH_NOARGS")],
    "collection": [("contains", "wrpPye_bltp_icol_contains", "METH_O"),
                   ("count", "wrpPye_bltp_icol_count", "METH_O"),
                   ("copy", "wrpPye_bltp_icol_copy", "METH_NOARGS")],
}

# Interop kinds of interface shape: their results may be Python objects
# handed back, CLR objects of a registered type that lists the kind as
# implicit, or else wrappers of the kind (a value boxed first).  The other
# kinds (arrays and collection bases) come back as a Python object handed
# back, the registered runtime type, or the kind's wrapper.
INTERFACE_SHAPED_KINDS = ("idisposable", "iter", "iterable", "icollection", "ilist")


class EnumWidth(object):
    def __init__(self, name, ctype, read, make, signed, bits):
        self.name = name
        self.ctype = ctype
        self.read = read      # interpreter read function
        self.make = make      # interpreter making function
        self.signed = signed
        self.bits = bits

    def in_range(self, value):
        if self.signed:
            return -(1 << (self.bits - 1)) <= value < (1 << (self.bits - 1))
        return 0 <= value < (1 << self.bits)


ENUM_WIDTHS = {
    "Int32": EnumWidth("Int32", "int32_t", "PyLong_AsLong", "PyLong_FromLong", True, 32),
    "Int16": EnumWidth("Int16", "int16_t", "PyLong_AsLong", "PyLong_FromLong", True, 16),
    "Byte": EnumWidth("Byte", "uint8_t", "PyLong_AsUnsignedLong", "PyLong_FromUnsignedLong",
                      False, 8),
    "UInt16": EnumWidth("UInt16", "uint16_t", "PyLong_AsUnsignedLong", "PyLong_FromUnsignedLong",
                        False, 16),
    "UInt32": EnumWidth("UInt32", "uint32_t", "PyLong_AsUnsignedLong", "PyLong_FromUnsignedLong",
                        False, 32),
    "UInt64": EnumWidth("UInt64", "uint64_t", "PyLong_AsUnsignedLongLong",
                        "PyLong_FromUnsignedLongLong", False, 64),
}


class ParamShape(object):
    """How one parameter (or a setter's value) crosses."""

    def __init__(self, category, native, local, converter, target, pass_expr, standin):
        self.category = category      # "bool", "int", "float", "string", "bytes", "variant",
                                      # "handle", "enum", "byref"
        self.native = native          # C type(s) the entry point receives, a list
        self.local = local            # declaration of the converter's target; {v} is the name
        self.converter = converter    # the "O&" converter
        self.target = target          # what the parser gets as the converter's target
        self.pass_expr = pass_expr    # what the entry point gets, a list; {v} is the name
        self.standin = standin        # the stand-in's reading of it (see standin/generated.h)
        self.out_maker = None         # byref: Python maker of the output value
        self.out_ctype = None
        self.pinned = False           # byref struct: the out handle is also held by {v}_pin


class ResultShape(object):
    """How a result (or a getter's value) comes back."""

    def __init__(self, category, native, record=None, convert=None, standin=None):
        self.category = category      # "void", "bool", "int", "float", "object", "handle",
                                      # "ifc", "stream", "enum", "char", "timespan", "record",
                                      # "collection", "nullable"
        self.native = native          # the C return type of the entry point
        self.record = record          # output record type passed last, or None
        self.convert = convert        # converter / maker of the Python value
        self.standin = standin        # the stand-in's result kind
        # The declaration of the output record and what the entry point gets
        # for it (when they are not the plain `record result` by address).
        self.record_decl = None
        self.record_arg = "&result"
        self.inner = None             # nullable: the shape of the value
        self.type_object = None       # collection: the declared wrapper type
        self.record_after = None      # nullable record: the record type, after the flag


def param_shape(type_ref, byref, writable=False):
    """The shape of a parameter of the resolved type `type_ref`."""
    target = type_ref.target
    if getattr(type_ref, "nullable", False) and not byref:
        # PyNullableArg around the value's converter; the entry point gets the
        # has-value flag, then the value as its own shape passes it.
        inner = param_shape(_not_null(type_ref), None)
        local = (inner.local + "\nPyNullableArg {v}_null = {{0, reinterpret_cast<rzv_converter>"
                 "(&%s), %s}};" % (inner.converter, inner.target))
        shape = ParamShape("nullable", ["int32_t"] + inner.native, local,
                           "fn_conv_py_nullable_to_clr_nullable", "&{v}_null",
                           ["{v}_null.has_value"] + inner.pass_expr, "nullable_" + inner.standin)
        shape.inner = inner
        return shape
    if writable:
        return ParamShape("bytes", ["const PyBytesArg*"], "PyBytesArgBuilder {v};",
                          "rzv_gen_conv_py_to_clr_writable_bytes", "&{v}", ["{v}.get_info()"],
                          "wbytes")
    if byref and getattr(target, "kind", None) == "struct":
        # A struct by reference: the in value as the struct passes, a pointer
        # to the out handle, and the slot of a one-handle holder that frees
        # the handle the CLR wrote when the call fails.
        inner = param_shape(type_ref, None)
        shape = ParamShape("byref", inner.native + ["void**", "void**"],
                           inner.local + "\nPyParamByRef {v}_ref = {{nullptr, reinterpret_cast<"
                           "rzv_converter>(&%s), &{v}}};\nvoid* {v}_out = nullptr;\n"
                           "PyTrPinHandleStack<1> {v}_pin;" % inner.converter,
                           "fn_conv_py_parbyref_to_clr_parbyref", "&{v}_ref",
                           inner.pass_expr + ["&{v}_out", "{v}_pin.get_buffer()"],
                           "byref_" + inner.standin)
        shape.out_ctype = "void*"
        shape.out_maker = result_shape(type_ref).convert
        shape.pinned = True
        shape.inner = inner
        return shape
    if byref:
        inner = param_shape(type_ref, None)
        shape = ParamShape("byref", [inner.native[0], inner.native[0] + "*"],
                           inner.local + "\nPyParamByRef {v}_ref = {{nullptr, reinterpret_cast<"
                           "rzv_converter>(&%s), &{v}}};\n%s {v}_out = 0;" % (inner.converter,
                                                                              inner.native[0]),
                           "fn_conv_py_parbyref_to_clr_parbyref", "&{v}_ref",
                           ["{v}", "&{v}_out"], "byref_" + inner.standin)
        shape.out_ctype = inner.native[0]
        shape.out_maker = result_shape(type_ref).convert
        shape.inner = inner
        return shape
    if type_ref.is_array:
        return ParamShape("variant", ["const VariantArg*"], "VariantArg {v} = {{0, 0, nullptr}};",
                          "wrpPygn_conv_py_to_clr_array_%s" % type_ref.array_id, "&{v}", ["&{v}"],
                          "array:" + type_ref.array_id)
    if isinstance(target, Builtin):
        c = target.category
        if c in ("bool", "int", "float"):
            init = "false" if c == "bool" else "0"
            return ParamShape(c, [target.ctype], "%s {v} = %s;" % (target.ctype, init),
                              target.converter, "&{v}", ["{v}"], c + ":" + target.name)
        if c == "string":
            return ParamShape(c, ["const PyStringArg*"], "PyStringArg {v} = {{-1, 0, nullptr}};",
                              target.converter, "&{v}", ["&{v}"], "string")
        if c == "bytes":
            return ParamShape(c, ["const PyBytesArg*"], "PyBytesArgBuilder {v};",
                              target.converter, "&{v}", ["{v}.get_info()"], "bytes")
        if c in ("datetime", "timespan", "char"):
            return ParamShape(c, [target.ctype], "%s {v} = 0;" % target.ctype, target.converter,
                              "&{v}", ["{v}"], c)
        if c in RECORDS:
            ctype, count = RECORDS[c]
            return ParamShape(c, ["const %s*" % ctype], "%s {v}[%d] = {{}};" % (ctype, count),
                              target.converter, "{v}", ["{v}"], c)
        if c == "typed_iterable":
            return ParamShape("variant", ["const VariantArg*"],
                              "VariantArg {v} = {{0, 0, nullptr}};",
                              "wrpPygn_conv_py_to_clr_iterable_%s" % target.array_id, "&{v}",
                              ["&{v}"], "variant")
        if c == "typed_list":
            return ParamShape("variant", ["const VariantArg*"],
                              "VariantArg {v} = {{0, 0, nullptr}};",
                              "wrpPygn_conv_py_to_clr_list_%s" % target.array_id, "&{v}",
                              ["&{v}"], "variant")
        # Object, Stream and the interop kinds
        return ParamShape("variant", ["const VariantArg*"], "VariantArg {v} = {{0, 0, nullptr}};",
                          target.converter, "&{v}", ["&{v}"],
                          "object" if c == "object" else "variant")
    if target.kind == "enum":
        ctype = target.width.ctype
        return ParamShape("enum", [ctype], "%s {v} = 0;" % ctype,
                          "wrpPy_conv_py_to_clr_%s_%s" % (target.type_id, target.name), "&{v}",
                          ["{v}"], "enum:" + target.underlying)
    converter = "wrpPy_conv_py_to_clr_%s_%s" % (target.type_id, target.name)
    if target.kind == "class":
        return ParamShape("handle", ["void*"], "void* {v} = nullptr;", converter, "&{v}", ["{v}"],
                          "handle")
    return ParamShape("variant", ["const VariantArg*"], "VariantArg {v} = {{0, 0, nullptr}};",
                      converter, "&{v}", ["&{v}"], "variant")


def result_shape(type_ref):
    if type_ref is None:
        return ResultShape("void", "void", standin="void")
    target = type_ref.target
    if getattr(type_ref, "nullable", False):
        inner = result_shape(_not_null(type_ref))
        if inner.category == "record":
            # A record-valued result (DateTime?): the entry point returns
            # nothing and fills the 32-bit has-value flag, then the record,
            # both passed by address and both zeroed before the call.
            shape = ResultShape("nullable_record", "void", record="int32_t",
                                convert=inner.convert, standin="nullable_" + inner.standin)
            shape.record_after = inner.record
            shape.record_decl = "int32_t has_value = 0;\n    %s" % inner.record_decl
            shape.record_arg = "&has_value, result"
            shape.inner = inner
            return shape
        # The entry point returns the value and reports in a 32-bit flag,
        # passed by address last, whether there is one.
        shape = ResultShape("nullable", inner.native, record="int32_t", convert=inner.convert,
                            standin="nullable_" + inner.standin)
        shape.record_decl = "int32_t has_value = 0;"
        shape.record_arg = "&has_value"
        shape.inner = inner
        return shape
    if type_ref.is_array:
        return ResultShape("handle", "void*",
                           convert="wrpPygn_conv_clr_to_py_array_%s" % type_ref.array_id,
                           standin="array:" + type_ref.array_id)
    if isinstance(target, Builtin):
        c = target.category
        if c in ("bool", "int", "float"):
            return ResultShape(c, target.ctype, convert=target.result_fn,
                               standin=c + ":" + target.name)
        if c in ("string", "bytes", "object"):
            return ResultShape("object", "PyObject*", standin=c)
        if c == "stream":
            return ResultShape("stream", "void", record="PyCollectionArg",
                               convert="wrpPye_conv_clr_to_py_stream", standin="stream")
        if c in ("timespan", "char"):
            return ResultShape(c, target.ctype, convert=target.result_fn, standin=c)
        if c in RECORDS:
            ctype, count = RECORDS[c]
            shape = ResultShape("record", "void", record=ctype, convert=target.result_fn,
                                standin=c)
            shape.record_decl = "%s result[%d] = {};" % (ctype, count)
            shape.record_arg = "result"
            return shape
        if c == "interop":
            kind = target.interop
            if kind.kind in INTERFACE_SHAPED_KINDS:
                convert = "fn_conv_clr_ifcimpl_to_py_ifcimpl_wps"
            elif kind.kind == "array":
                # An Array result is never a ready Python object: a CLR array
                # (kind 1 looked up by runtime type) or the declared wrapper.
                convert = "fn_conv_clr_btpobj_to_py_btpobj"
            else:
                convert = "fn_conv_clr_absobj_to_py_absobj"
            shape = ResultShape("collection", "void", record="PyCollectionArg",
                                convert=convert, standin="collection")
            shape.type_object = kind.type_object
            return shape
        if c == "typed_iterable":
            return ResultShape("iterable", "void", record="PyCollectionArg",
                               convert="wrpPygn_conv_clr_to_py_iterable_%s" % target.array_id,
                               standin="stream")
        if c == "typed_list":
            return ResultShape("handle", "void*",
                               convert="wrpPygn_conv_clr_to_py_list_%s" % target.array_id,
                               standin="list")
        if c == "typed_ilist":
            return ResultShape("iterable", "void", record="PyCollectionArg",
                               convert="wrpPygn_conv_clr_to_py_ilist_%s" % target.array_id,
                               standin="collection")
        raise ValueError("results of %s are not supported yet" % target.name)
    if target.kind == "enum":
        return ResultShape("enum", target.width.ctype,
                           convert="wrpPy_conv_clr_to_py_%s_%s" % (target.type_id, target.name),
                           standin="enum:" + target.underlying)
    converter = "wrpPy_conv_clr_to_py_%s_%s" % (target.type_id, target.name)
    if target.kind == "interface":
        return ResultShape("ifc", "void", record="PyObjectOutArg", convert=converter,
                           standin="interface")
    return ResultShape("handle", "void*", convert=converter,
                       standin="struct" if target.kind == "struct" else "class")


def _not_null(type_ref):
    """The value type of a nullable type reference."""
    import copy
    inner = copy.copy(type_ref)
    inner.nullable = False
    return inner
# ---- typed arrays -------------------------------------------------------------------

_VALUE_TARGETS = {"signed char": "T_I8", "short": "T_I16", "int": "T_I32", "long": "T_I64",
                  "unsigned char": "T_U8", "unsigned short": "T_U16", "unsigned int": "T_U32",
                  "unsigned long": "T_U64", "float": "T_F32", "double": "T_F64",
                  "int32_t": "T_I32", "int16_t": "T_I16", "uint8_t": "T_U8",
                  "uint16_t": "T_U16", "uint32_t": "T_U32", "uint64_t": "T_U64"}


class ArrayElement(object):
    """What the typed array of one element identifier is made of."""

    def __init__(self, decl, clr_element, elem, target, to_clr, to_py, inner):
        self.decl = decl
        self.array_id = decl.array_id
        self.clr_element = clr_element  # "System.Int32", "Quarel.Ruzuvud.Color", "System.Single[]"
        self.elem = elem                # the runtime's element kind (rzv_gn::...)
        self.target = target            # the stand-in's reading of one element
        self.to_clr = to_clr            # the element converter
        self.to_py = to_py              # the element result converter (arrays with a type)
        self.inner = inner              # nested arrays: the ArrayElement of the rows
        self.element = decl.target      # the element block (a Builtin or a described type)
        self.reader_position = -1       # element number in the typed reader table
        self.module_order = -1

    full = property(lambda self: self.decl.has_type)
    has_converter = property(lambda self: self.decl.has_converter)
    has_readers = property(lambda self: self.decl.has_readers)
    # a host binding class: every form but the readers-only and element ones
    has_host = property(lambda self: self.decl.form in ("full", "result", "param"))
    extra = property(lambda self: self.decl.extra)
    iterator = property(lambda self: self.decl.iterator)
    own_iterable = property(lambda self: self.decl.own_iterable)


def array_element(decl):
    """The typed array of a checked ArrayDecl (its rows' first)."""
    target = decl.target
    if decl.inner is not None:
        inner = decl.inner.element
        return ArrayElement(decl, inner.clr_element + "[]", "rzv_gn::RecordElem", "T_RECORD",
                            "wrpPygn_conv_py_to_clr_array_%s" % inner.array_id,
                            "wrpPygn_conv_clr_to_py_array_%s" % inner.array_id, inner)
    if isinstance(target, Builtin):
        c = target.category
        if c in ("int", "float"):
            return ArrayElement(decl, "System." + target.name,
                                "rzv_gn::ValueElem<%s>" % target.ctype,
                                _VALUE_TARGETS[target.ctype], target.converter, None, None)
        if c == "string":
            return ArrayElement(decl, "System.String", "rzv_gn::StringElem", "T_STRING",
                                target.converter, None, None)
        if c == "bytes":
            return ArrayElement(decl, "System.Byte[]", "rzv_gn::BytesElem", "T_BYTES",
                                target.converter, None, None)
        return ArrayElement(decl, "System.Object", "rzv_gn::VariantElem", "T_VARIANT",
                            target.converter, None, None)
    to_clr = "wrpPy_conv_py_to_clr_%s_%s" % (target.type_id, target.name)
    to_py = "wrpPy_conv_clr_to_py_%s_%s" % (target.type_id, target.name)
    if target.kind == "enum":
        ctype = ENUM_WIDTHS[target.underlying].ctype
        return ArrayElement(decl, target.clr_full_name, "rzv_gn::EnumElem<%s>" % ctype,
                            _VALUE_TARGETS[ctype], to_clr, to_py, None)
    if target.kind == "class":
        elem, reading = "rzv_gn::HandleElem", "T_HANDLE"
    elif target.kind == "interface":
        elem, reading = "rzv_gn::IfcElem", "T_IFC"
    else:
        elem, reading = "rzv_gn::RecordElem", "T_RECORD"
    return ArrayElement(decl, target.clr_full_name, elem, reading, to_clr, to_py, None)


# ---- entry-point signatures -------------------------------------------------------

def _native_params(params):
    out = []
    for p in params:
        out.extend(p.shape.native)
    return out


def entry_signature(t, ep):
    """(C result type, [C parameter types]) of one entry point."""
    kind = ep.kind
    m = ep.member
    if kind == "ctor":
        return "void*", _native_params(m.params)
    if kind == "call":
        args = [] if m.static else ["void*"]
        args += _native_params(m.params)
        shape = m.result_shape
        if shape.record:
            args.append(shape.record + "*")
        if shape.record_after:
            args.append(shape.record_after + "*")
        return shape.native, args
    if kind in ("get", "getsa"):
        args = [] if kind == "getsa" else ["void*"]
        if m.shape.record:
            args.append(m.shape.record + "*")
        if m.shape.record_after:
            args.append(m.shape.record_after + "*")
        return m.shape.native, args
    if kind in ("set", "setsa"):
        args = [] if kind == "setsa" else ["void*"]
        return "void", args + m.param_shape.native
    reference_first = t.kind == "class"
    name = ep.name
    if name == "btp_TypeOf":
        return "int32_t", ["void**"]
    if name == "btp_CastTo":
        return "int32_t", ["const VariantArg*", "void**"]
    if name == "btp_CastFrom":
        return "int32_t", ["void*", "void*", "void**"]
    if name == "btp_ReInterpretObj":
        return "int32_t", ["void*", "void**"]
    if name == "btp_CastAs":
        return "int32_t", ["void*" if reference_first else "const VariantArg*", "void**"]
    if name == "btp_IsAssignable":
        return "int32_t", ["void*" if reference_first else "const VariantArg*"]
    if name in ("btp_SqGetItem", "btp_SqGetItemNoCheck"):
        return "int32_t", ["void*", "int32_t", "PyObjectOutArg*"]
    raise ValueError(name)
