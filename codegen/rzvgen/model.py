"""The one model in the middle of the pipeline.

The loader fills the fields marked "written"; the checker resolves the
references ("resolved"); the derivation fills the rest ("derived").  The
emitters only read.
"""


class Where(object):
    """A place in a description file, for error messages."""
    __slots__ = ("path", "line")

    def __init__(self, path, line):
        self.path = path
        self.line = line

    def __str__(self):
        return "%s:%d" % (self.path, self.line)


class TypeRef(object):
    """A type as written in a member line."""

    def __init__(self, text, where):
        self.text = text            # written: "Image", "Int32", "String[]", ...
        self.where = where
        self.element = None         # written: the element text of an array, else None
        self.target = None          # resolved: a Builtin, WrappedType or Enumeration
        self.array_id = None        # resolved: the typed-array identifier of T[]

    @property
    def is_array(self):
        return self.element is not None


class Param(object):
    def __init__(self, clr_name, type_ref, byref, where):
        self.clr_name = clr_name    # written
        self.type = type_ref        # written
        self.byref = byref          # written: None, "out" or "ref"
        self.writable = False       # written: a Byte[] the CLR writes into
        self.where = where
        self.py_name = None         # derived
        self.shape = None           # derived: shapes.ParamShape


class Ctor(object):
    def __init__(self, nnn, params, where):
        self.nnn = nnn              # written
        self.params = params
        self.where = where
        self.entry = None           # derived: "ctor_000_T"


class Overload(object):
    """One CLR overload: one call_NNN_<Method> entry point."""

    def __init__(self, nnn, clr_name, static, params, result, export, python, where):
        self.nnn = nnn
        self.clr_name = clr_name
        self.static = static
        self.params = params
        self.result = result        # TypeRef or None (void)
        self.export = export
        self.python = python        # written exception, or None
        self.where = where
        self.owner = None           # resolved: the WrappedType
        self.entry = None           # derived: "call_000_Save"
        self.py_name = None         # derived
        self.result_shape = None    # derived: shapes.ResultShape
        self.export_index = None    # derived: NNN of wrpPy_htgn_ when exported
        self.attempt_fn = None      # derived: the exported attempt's function name
        self.nogil = False          # runs with the interpreter lock released

    @property
    def signature(self):
        """The parameter types, for hiding inherited overloads."""
        return tuple((p.byref, p.type.text) for p in self.params)


class Method(object):
    """One Python name of a type: a method, an overload group or one part of
    a mixed method."""

    def __init__(self, py_name, static):
        self.py_name = py_name
        self.static = static
        self.own = []               # Overloads of this type
        self.candidates = []        # own then inherited Overloads, in order
        self.is_group = False
        self.fn_name = None         # wrpPy_mtfn_/wrpPy_mgfn_ function
        self.mixed = False          # part of a mixed method
        self.table_flags = None     # "METH_VARARGS | METH_KEYWORDS", ...


class Property(object):
    def __init__(self, clr_name, type_ref, settable, static, field, python, where):
        self.clr_name = clr_name
        self.type = type_ref
        self.settable = settable
        self.static = static
        self.field = field
        self.python = python
        self.where = where
        self.py_name = None         # derived
        self.getter_entry = None    # derived: get_X / getsa_X
        self.setter_entry = None    # derived: set_X / setsa_X or None
        self.shape = None           # derived: shapes.ResultShape (getter)
        self.param_shape = None     # derived: shapes.ParamShape (setter)
        self.getter_fn = None       # derived
        self.setter_fn = None       # derived


class EntryPoint(object):
    """One slot of a host binding class, in binding order."""

    def __init__(self, name, kind, member=None):
        self.name = name
        self.kind = kind            # "ctor", "call", "get", "set", "getsa", "setsa", "btp"
        self.member = member        # Ctor, Overload or Property


class WrappedType(object):
    """A class, struct, interface or static class."""

    KINDS = ("class", "struct", "interface", "static class")

    def __init__(self, kind, name, type_id, base_text, module, where):
        self.kind = kind
        self.name = name
        self.type_id = type_id
        self.base_text = base_text
        self.module = module
        self.where = where
        self.clr_id = None          # written: 8 hex digits
        self.clr_class_written = None   # written: explicit wrapper class name
        self.interface_texts = []
        self.slots = []
        self.validity_texts = None  # written override, or None
        self.castfrom = False
        self.force_converters = set()
        self.partial = False
        self.static_get_type = False    # a static class that still lists get_type
        self.omits = []             # written: CLR names of parent members not repeated
        self.items_text = None      # written: (element interface name, where)
        self.items = None           # resolved: the element interface
        self.nested_enums = []      # resolved: the enumerations declared inside it, in order
        self.ctors = []
        self.overloads = []         # every call_ line, in order
        self.properties = []        # instance properties, in order
        self.statics = []           # static properties and fields, in order
        self.member_order = []      # every member line, in order (for checks)
        # resolved
        self.base = None
        self.interfaces = []        # WrappedType or Interop
        self.validity_refs = None   # WrappedType or Interop, when written
        # derived
        self.clr_full_name = None   # "Quarel.Ruzuvud.Image"
        self.py_full_name = None    # "quarel.ruzuvud.Image"
        self.clr_class = None       # the CLR wrapper class name
        self.methods = []           # Method, table order (mixed parts excluded)
        self.mixed = []             # (instance Method, static Method)
        self.entry_points = []      # EntryPoint, binding order
        self.referenced = []        # the validity record's references
        self.unit_modules = []      # the modules whose headers its unit includes
        self.exported_attempts = [] # Overloads with export
        self.has_to_clr = False
        self.has_to_py = False
        self.ancestors = []         # nearest first

    @property
    def has_get_type(self):
        """Whether the method table holds the instance method get_type."""
        return self.kind != "static class" or self.static_get_type

    @property
    def constructible(self):
        return bool(self.ctors)

    def label(self):
        return "type %s" % self.name


class EnumMember(object):
    def __init__(self, clr_name, value, where):
        self.clr_name = clr_name
        self.value = value
        self.where = where
        self.py_name = None         # derived


class Enumeration(object):
    UNDERLYING = ("Int32", "Int16", "Byte", "UInt16", "UInt32", "UInt64")

    def __init__(self, name, type_id, underlying, flags, module, where):
        self.name = name
        self.type_id = type_id
        self.underlying = underlying
        self.flags = flags
        self.module = module
        self.where = where
        self.clr_id = None
        self.clr_class_written = None
        self.members = []
        self.force_converters = set()
        self.owner_text = None      # written: the enclosing type of a nested enumeration
        self.owner = None           # resolved: that WrappedType, or None
        # derived
        self.clr_full_name = None   # "Quarel.Ruzuvud.X.Owner+Name" when nested
        self.py_full_name = None    # "quarel.ruzuvud.x.Owner.Name" when nested
        self.qualname = None        # __qualname__: "Name", "Owner.Name" when nested
        self.clr_class = None
        self.has_to_clr = False
        self.has_to_py = False
        self.width = None           # shapes.EnumWidth

    kind = "enum"

    @property
    def lookup_name(self):
        """The name member lines use: "Name", or "Owner.Name" when nested."""
        return self.name if self.owner_text is None else "%s.%s" % (self.owner_text, self.name)

    def label(self):
        return "enum %s" % self.lookup_name


class Module(object):
    def __init__(self, namespace, module_id, path, where):
        self.namespace = namespace      # written: "Quarel.Ruzuvud.ImageOptions"
        self.module_id = module_id
        self.path = path                # the description file
        self.where = where
        self.children_texts = []
        self.readying_texts = []        # written: the readying order of foreign interfaces
        self.order = None               # written: "code-point" when the checker verifies it
        self.types = []                 # WrappedType, file order
        self.enums = []                 # Enumeration, file order (the module's table)
        self.nested_enums = []          # Enumeration nested in a type, file order
        self.blocks = []                # every type and enumeration block, file order
        # resolved
        self.children = []
        self.parent = None
        # derived
        self.py_name = None             # "quarel.ruzuvud.imageoptions"
        self.short_name = None          # "imageoptions"
        self.key = None                 # "imageoptions", "fileformats_png", "ruzuvud"
        self.directory = None           # "imageoptions", "fileformats/png", "ruzuvud"
        self.init_fn = None             # "wrpPy_mlit_2BE2C667_imageoptions"
        self.is_package = False
        self.readying = None            # checked: the written readying order, if any
        self.foreign_interfaces = []    # readied first

    def label(self):
        return "module %s" % self.namespace


class ArrayDecl(object):
    """One typed array element identifier of api/generic.arrays."""

    FORMS = ("full", "result", "param", "readers", "element")

    def __init__(self, array_id, element_text, form, extra, where):
        self.array_id = array_id        # written
        self.element_text = element_text    # written: "Image", "Int32[]", "Byte[]", ...
        self.form = form                # written: one of FORMS
        self.extra = extra              # written: the typed interface wrapper of its marker sets
        self.where = where
        self.target = None              # resolved: a Builtin, WrappedType or Enumeration
        self.inner = None               # resolved: nested arrays, the ArrayDecl of a row
        self.element = None             # derived: shapes.ArrayElement
        self.iterator = False           # checked: has a typed iterator (the module order)
        self.own_iterable = False       # checked: has a typed iterable type (the module order)
        self.list_form = None           # written (`list` line): "full" or "result"
        self.ilist = False              # written (`ilist` line): has a typed IList

    @property
    def has_type(self):
        return self.form in ("full", "result")

    @property
    def has_converter(self):
        return self.form in ("full", "param")

    @property
    def has_readers(self):
        return self.form in ("full", "param", "readers")

    def label(self):
        return "array %s" % self.array_id


class Api(object):
    """Everything described, with lookup tables."""

    def __init__(self):
        self.modules = []
        self.root = None
        self.arrays = []                # ArrayDecl, in the generic module's order
        self.reader_order = []          # (array id or "iter", Where), the typed reader table
        self.generic_order = []         # ("<Kind>_<ID>", Where), the generic module's types
        self.list_decls = []            # ("list" or "ilist", ID, form, Where)
        self.array_counts = None        # ({name: count}, Where) as the description states them
        self.arrays_path = None

    def all_types(self):
        for m in self.modules:
            for t in m.types:
                yield t

    def all_enums(self):
        """The module enumerations of each module, then its nested ones."""
        for m in self.modules:
            for e in m.enums + m.nested_enums:
                yield e
