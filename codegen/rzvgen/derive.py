"""Everything computed from the checked model, once: Python names, overload
groups and their candidates, binding orders, entry-point shapes, converter
choice, validity references, module tables, the modules whose headers each
type's unit includes and the iterator reader's element.  Raises nothing:
every condition it relies on was checked before."""
from . import naming
from .model import EntryPoint, Method
from .shapes import (ENUM_WIDTHS, array_element, INTEROP_BY_WRAPPER, INTEROP_KINDS, SLOT_KINDS,
                     Builtin, Interop, param_shape, result_shape, typed_iterable_slot)

CAST_ENTRIES = {
    "class": ["btp_TypeOf", "btp_CastTo", "btp_CastFrom", "btp_ReInterpretObj", "btp_CastAs",
              "btp_IsAssignable"],
    "struct": ["btp_TypeOf", "btp_CastTo", "btp_CastFrom", "btp_ReInterpretObj", "btp_CastAs",
               "btp_IsAssignable"],
    "interface": ["btp_TypeOf", "btp_CastTo", "btp_CastAs", "btp_IsAssignable"],
    "static class": ["btp_TypeOf"],
}
ROOT_NAMESPACE = "Quarel.Ruzuvud"


# ---- pure helpers (the checker uses them too) -----------------------------

def ancestors(t):
    """The wrapped base classes of t, nearest first."""
    out = []
    base = t.base
    while base is not None and base not in out:
        out.append(base)
        base = base.base
    return out


def iter_reader_id(api):
    """The element identifier whose Python-iterator reader the reader table
    holds: the one typed enumerable parameters take.  None when there is none
    (or the reader order has not been read yet)."""
    pos = getattr(api, "iter_position", None)
    ids = getattr(api, "reader_ids", None)
    return ids[pos] if pos is not None and ids else None


def _type_key(ref):
    target = ref.target
    if isinstance(target, Builtin):
        key = target.name
    else:
        key = id(target)
    return (key, ref.is_array)


def signature(overload):
    """The parameter types; out and ref count alike (the CLR does not tell
    overloads apart by them)."""
    return tuple((p.byref is not None, _type_key(p.type)) for p in overload.params)


def inherited_candidates(t, clr_name, own):
    """The ancestors' instance overloads of `clr_name` that no nearer
    overload hides, nearest ancestor first, each in its own order."""
    seen = set(signature(o) for o in own)
    out = []
    for ancestor in ancestors(t):
        for o in ancestor.overloads:
            if o.clr_name != clr_name or o.static:
                continue
            sig = signature(o)
            if sig in seen:
                continue
            seen.add(sig)
            out.append(o)
    return out


def overloads_by_name(t):
    """(CLR name, [overloads]) in order of first appearance."""
    order = []
    groups = {}
    for o in t.overloads:
        if o.clr_name not in groups:
            groups[o.clr_name] = []
            order.append(o.clr_name)
        groups[o.clr_name].append(o)
    return [(name, groups[name]) for name in order]


def python_name(member):
    if member.python:
        return member.python
    if getattr(member, "field", False):
        return naming.type_member_name(member.clr_name, True)
    return naming.type_member_name(member.clr_name)


def clr_wrapper_class(block):
    if block.clr_class_written:
        return block.clr_class_written
    levels = block.module.namespace.split(".")
    prefix = "".join("WrpNs_%s." % level for level in levels)
    return "%sWrpCs_%s_%s" % (prefix, block.name[:8], block.clr_id)


# Description files that are not named after their module's path (the
# module's own name stays in its `module` line).
FILE_STEMS = {
    "ruzuvud.fileformats.cmx.objectmodel.specs": "ruzuvud.fileformats.cmx.objectmodel.pathpoints",
}


def file_stem(python_name):
    """The description file's name (without `.api`) of a module, given its
    Python name without the leading `quarel.`."""
    return FILE_STEMS.get(python_name, python_name)


def module_python_name(namespace):
    return ".".join(naming.module_component(c) for c in namespace.split("."))


def module_directory(namespace):
    """The module's folder below generated/: the path below quarel.ruzuvud,
    "ruzuvud" for the root."""
    parts = [naming.module_component(c) for c in namespace.split(".")][2:]
    return "/".join(parts) if parts else "ruzuvud"


# ---- derivation --------------------------------------------------------------

class _Numbering(object):
    """NNN of generated functions that share a prefix and a Python name."""

    def __init__(self):
        self.counts = {}

    def next(self, prefix, name):
        n = self.counts.get((prefix, name), 0)
        self.counts[(prefix, name)] = n + 1
        return "%03d" % n


def _derive_module(m):
    m.py_name = module_python_name(m.namespace)
    m.short_name = m.py_name.split(".")[-1]
    m.directory = module_directory(m.namespace)
    m.key = m.directory.replace("/", "_")
    m.init_fn = "wrpPy_mlit_%s_%s" % (m.module_id, m.short_name)
    m.def_name = "wrpPy_mlds_%s_%s" % (m.module_id, m.short_name)
    m.methods_name = "wrpPy_mlmd_%s_%s" % (m.module_id, m.short_name)
    m.is_package = bool(m.children)
    m.is_root = m.parent is None


def _derive_names(block):
    block.clr_full_name = "%s.%s" % (block.module.namespace, block.name)
    block.py_full_name = "%s.%s" % (block.module.py_name, block.name)
    block.clr_class = clr_wrapper_class(block)
    block.prefix = "%s_%s" % (block.type_id, block.name)
    if block.kind == "enum":
        block.qualname = block.name
        if block.owner is not None:
            # reached through its type; the CLR spells a nested type Owner+Name
            block.clr_full_name = "%s+%s" % (block.owner.clr_full_name, block.name)
            block.py_full_name = "%s.%s" % (block.owner.py_full_name, block.name)
            block.qualname = "%s.%s" % (block.owner.name, block.name)


def _derive_methods(t):
    numbering = _Numbering()
    t.methods = []
    t.mixed = []
    t.exported_attempts = []
    exported_counts = {}
    for clr_name, overloads in overloads_by_name(t):
        py = python_name(overloads[0])
        for o in overloads:
            o.py_name = py
            o.entry = "call_%03d_%s" % (o.nnn, clr_name)
            if o.export:
                n = exported_counts.get(py, 0)
                exported_counts[py] = n + 1
                o.export_index = "%03d" % n
                o.attempt_fn = "wrpPy_htgn_%s_%s_%s" % (t.prefix, o.export_index, py)
                t.exported_attempts.append(o)
        statics = [o for o in overloads if o.static]
        instances = [o for o in overloads if not o.static]
        parts = []
        for static, own in ((True, statics), (False, instances)):
            if not own:
                continue
            method = Method(py, static)
            method.own = own
            method.candidates = list(own)
            if not static:
                method.candidates += inherited_candidates(t, clr_name, own)
            method.is_group = len(method.candidates) > 1 or any(o.export for o in own)
            parts.append(method)
        mixed = len(parts) == 2
        for method in parts:
            method.mixed = mixed
            prefix = "wrpPy_mgfn" if method.is_group else "wrpPy_mtfn"
            method.fn_name = "%s_%s_%s_%s" % (prefix, t.prefix, numbering.next(prefix, py), py)
            # groups and mixed parts always take positional and keyword arguments
            takes_args = method.is_group or mixed or bool(method.own[0].params)
            flags = "METH_VARARGS | METH_KEYWORDS" if takes_args else "METH_NOARGS"
            if method.static:
                flags += " | METH_STATIC"
            method.table_flags = flags
        if mixed:
            static_part = parts[0]
            instance_part = parts[1]
            t.mixed.append((instance_part, static_part))
        else:
            t.methods.append(parts[0])
    t.attempt_numbering = numbering


def _derive_properties(t):
    numbering = t.attempt_numbering
    for p in t.properties:
        p.py_name = python_name(p)
        p.getter_entry = "get_%s" % p.clr_name
        p.setter_entry = "set_%s" % p.clr_name if p.settable else None
        n = numbering.next("wrpPy_pafn", p.py_name)
        p.getter_fn = "wrpPy_pafn_%s_%s_get_%s" % (t.prefix, n, p.py_name)
        p.setter_fn = "wrpPy_pafn_%s_%s_set_%s" % (t.prefix, n, p.py_name) if p.settable else None
    for p in t.statics:
        p.py_name = python_name(p)
        p.getter_entry = "getsa_%s" % p.clr_name
        p.setter_entry = "setsa_%s" % p.clr_name if p.settable else None
        n = numbering.next("wrpPy_spvg", p.py_name)
        p.getter_fn = "wrpPy_spvg_%s_%s_get_%s" % (t.prefix, n, p.py_name)
        p.setter_fn = "wrpPy_spvg_%s_%s_set_%s" % (t.prefix, n, p.py_name) if p.settable else None
        p.def_name = "wrpPy_sgsf_%s_%s_%s" % (t.prefix, n, p.py_name)
        p.setter_def = "set_%s" % p.py_name


def _derive_entry_points(t):
    eps = []
    for c in t.ctors:
        c.entry = "ctor_%03d_%s" % (c.nnn, t.name)
        eps.append(EntryPoint(c.entry, "ctor", c))
    for o in t.overloads:
        eps.append(EntryPoint(o.entry, "call", o))
    for p in t.properties:
        eps.append(EntryPoint(p.getter_entry, "get", p))
        if p.settable:
            eps.append(EntryPoint(p.setter_entry, "set", p))
    for p in t.statics:
        eps.append(EntryPoint(p.getter_entry, "getsa", p))
        if p.settable:
            eps.append(EntryPoint(p.setter_entry, "setsa", p))
    if t.items is not None:
        eps.append(EntryPoint("btp_SqGetItem", "btp"))
        eps.append(EntryPoint("btp_SqGetItemNoCheck", "btp"))
    for name in CAST_ENTRIES[t.kind]:
        if name == "btp_CastFrom" and not t.castfrom:
            continue
        eps.append(EntryPoint(name, "btp"))
    t.entry_points = eps


def _derive_shapes(t):
    for c in t.ctors:
        for p in c.params:
            p.py_name = naming.snake_name(p.clr_name)
            p.shape = param_shape(p.type, p.byref)
    for o in t.overloads:
        for p in o.params:
            p.py_name = naming.snake_name(p.clr_name)
            p.shape = param_shape(p.type, p.byref, p.writable)
        o.result_shape = result_shape(o.result)
    for p in t.properties + t.statics:
        p.shape = result_shape(p.type)
        if p.settable:
            p.param_shape = param_shape(p.type, None)


def parent_interfaces(t):
    """The wrapped interfaces that interface t extends, grandparents
    included: nearest first, each parent's own parents after the parents."""
    out = []
    queue = [i for i in t.interfaces if getattr(i, "kind", None) == "interface"]
    while queue:
        i = queue.pop(0)
        if i is t or i in out:
            continue
        out.append(i)
        queue += [j for j in i.interfaces if getattr(j, "kind", None) == "interface"]
    return out


def _derive_repeated(types):
    """An interface wrapper has no base type, so its tables repeat the
    methods and property getters of its parent interfaces after its own;
    a name it has itself hides the parent's.  The parents' functions behind
    those entries are exported under their wrpPy_htfn_ / wrpPy_phfn_ names."""
    for t in types:
        t.repeated_methods = []
        t.repeated_properties = []
        t.repeated_from = []
        t.exports_members = False
    for t in types:
        if t.kind != "interface":
            continue
        taken = set(m.py_name for m in t.methods) | set(p.py_name for p in t.properties)
        omitted = set(t.omits)
        for parent in parent_interfaces(t):
            used = False
            for m in parent.methods:
                if m.py_name not in taken and not (omitted & set(o.clr_name for o in m.own)):
                    taken.add(m.py_name)
                    t.repeated_methods.append(m)
                    used = True
            for p in parent.properties:
                if p.clr_name in omitted:
                    continue
                if p.py_name not in taken:
                    taken.add(p.py_name)
                    t.repeated_properties.append(p)
                    used = True
            if used:
                t.repeated_from.append(parent)
                parent.exports_members = True
    for t in types:
        if not t.exports_members:
            continue
        numbering = _Numbering()
        for m in t.methods:
            m.fn_name = "wrpPy_htfn_%s_%s_%s" % (t.prefix, numbering.next("wrpPy_htfn", m.py_name),
                                                m.py_name)
        for p in t.properties:
            p.getter_fn = "wrpPy_phfn_%s_%s_get_%s" % (
                t.prefix, numbering.next("wrpPy_phfn", p.py_name), p.py_name)


def _derive_referenced(t):
    t.ancestors = ancestors(t)
    if t.validity_refs is not None:
        t.referenced = list(t.validity_refs)
        return
    if t.kind == "interface":
        # the repeated members call the parents' binding classes
        t.referenced = list(t.repeated_from)
        return
    refs = []
    if t.base is not None:
        refs.append(t.base)
    for slot in t.slots:
        typed = typed_iterable_slot(slot)
        if typed is not None:
            refs.append(typed)
            continue
        for kind in SLOT_KINDS[slot]:
            interop = INTEROP_KINDS[kind]
            if interop not in refs:
                refs.append(interop)
    called = []
    for method in t.methods + [part for pair in t.mixed for part in pair]:
        for o in method.candidates:
            if o.owner is not t and o.owner not in called:
                called.append(o.owner)
    for ancestor in t.ancestors:
        if ancestor in called and ancestor not in refs:
            refs.append(ancestor)
    t.referenced = refs


def _mark_converters(api):
    def uses(ref, to_clr):
        if ref is None:
            return
        target = ref.target
        if ref.is_array:
            return  # the typed arrays mark their element types (below)
        if isinstance(target, (Builtin, Interop)) or getattr(target, "kind", None) == "enum":
            return  # an enumeration's converters are those its block declares
        if to_clr:
            target.has_to_clr = True
        else:
            target.has_to_py = True

    for t in api.all_types():
        for c in t.ctors:
            for p in c.params:
                uses(p.type, True)
                if p.byref:
                    uses(p.type, False)
        for o in t.overloads:
            for p in o.params:
                uses(p.type, True)
                if p.byref:
                    uses(p.type, False)
            uses(o.result, False)
        for p in t.properties + t.statics:
            uses(p.type, False)
            if p.settable:
                uses(p.type, True)
    # a typed array converts its elements to the CLR (its readers and its
    # stores and searches), and back when it has a type or a typed iterator
    for a in api.arrays:
        if a.inner is not None or isinstance(a.target, (Builtin, Interop)):
            continue
        a.target.has_to_clr = True
        if a.has_type or a.iterator:
            a.target.has_to_py = True
    for block in list(api.all_types()) + list(api.all_enums()):
        if "to-clr" in block.force_converters:
            block.has_to_clr = True
        if "to-py" in block.force_converters:
            block.has_to_py = True


def _derive_unit_modules(t):
    """The modules whose headers the type's translation unit needs: its own,
    then those of the types it names, in the order first met."""
    out = [t.module]

    def add(block):
        if block is None or isinstance(block, (Builtin, Interop)):
            return
        if block.module not in out:
            out.append(block.module)

    add(t.base)
    for i in t.interfaces:
        add(i)
    for r in t.referenced:
        add(r)
    for c in t.ctors:
        for p in c.params:
            add(p.type.target)
    for o in t.overloads:
        for p in o.params:
            add(p.type.target)
        if o.result is not None:
            add(o.result.target)
    for method in t.methods + [part for pair in t.mixed for part in pair]:
        for o in method.candidates:
            add(o.owner)
    for p in t.properties + t.statics:
        add(p.type.target)
    t.unit_modules = out


def _derive_arrays(api):
    """The typed arrays' elements, their module order and reader positions."""
    for n, a in enumerate(api.arrays):
        a.element = array_element(a)
        a.element.module_order = n
    for n, array_id in enumerate(getattr(api, "reader_ids", [])):
        for a in api.arrays:
            if a.array_id == array_id:
                a.element.reader_position = n


def _derive_foreign_interfaces(m):
    out = []
    for t in m.types:
        for i in t.interfaces:
            foreign = isinstance(i, Interop) or i.module is not m
            if foreign and i not in out:
                out.append(i)
    m.foreign_interfaces = m.readying if m.readying else out


def derive(api):
    for m in api.modules:
        _derive_module(m)
    types = list(api.all_types())
    for block in types + list(api.all_enums()):
        _derive_names(block)
    for e in api.all_enums():
        e.width = ENUM_WIDTHS[e.underlying]
        for member in e.members:
            member.py_name = naming.member_name(member.clr_name)
    types = list(api.all_types())
    for t in types:
        _derive_methods(t)
        _derive_properties(t)
        _derive_entry_points(t)
        _derive_shapes(t)
    _derive_repeated(types)
    for t in types:
        _derive_referenced(t)
        _derive_unit_modules(t)
    _mark_converters(api)
    _derive_arrays(api)
    for m in api.modules:
        _derive_foreign_interfaces(m)
    api.interop_by_wrapper = INTEROP_BY_WRAPPER
    return api
