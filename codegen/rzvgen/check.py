"""Every validation of a loaded description, in one place.  Resolves the
references as it goes (types, bases, interfaces, children); raises ApiErrors
listing every problem, each naming the file, the line and the type."""

from . import derive, naming
from .errors import Collector
from .model import Ctor, Overload
from .shapes import (ARRAY_ELEMENT_CATEGORIES, BUILTINS, ENUM_WIDTHS, INTEROP_BY_WRAPPER,
                     INTEROP_KINDS, NULLABLE_PARAM, NULLABLE_RESULT, RESERVED, SLOT_KINDS,
                     SLOT_METHODS, Builtin, Interop, typed_iterable_slot)

_MEMBER_RANK = {"ctor": 0, "call": 1, "prop": 2, "static": 3}
_RANK_TEXT = {0: "constructors", 1: "methods", 2: "instance properties", 3: "static members"}


def _rank(member):
    if isinstance(member, Ctor):
        return 0
    if isinstance(member, Overload):
        return 1
    return 3 if member.static else 2


def _member_text(member, t):
    if isinstance(member, Ctor):
        return "ctor_%03d_%s" % (member.nnn, t.name)
    if isinstance(member, Overload):
        return "call_%03d_%s" % (member.nnn, member.clr_name)
    return ("getsa_%s" if member.static else "get_%s") % member.clr_name


class _Checker(object):
    def __init__(self, api):
        self.api = api
        self.errors = Collector()
        self.by_simple = {}
        self.by_full = {}
        self.arrays_by_element = {}     # (element block, nested) -> ArrayDecl
        self.typed_iterable_slots = []  # (type, TypedIterable, where) of `iterable_<ID>`

    def err(self, where, block, message):
        self.errors.add(where, block.label(), message)

    # ---- modules -------------------------------------------------------------

    def modules(self):
        by_namespace = {}
        for m in self.api.modules:
            if m.namespace in by_namespace:
                self.err(m.where, m, "described twice (also %s)" % by_namespace[m.namespace].where)
                continue
            by_namespace[m.namespace] = m
            expected = derive.file_stem(derive.module_python_name(m.namespace)[len("quarel."):])
            if not m.namespace.startswith("Quarel.Ruzuvud") or \
                    not all(naming.is_clr_identifier(c) for c in m.namespace.split(".")):
                self.err(m.where, m, "not a namespace of the package")
            elif m.file_stem != expected:
                self.err(m.where, m, "the file of this module must be named %s.api" % expected)
        for m in self.api.modules:
            for name, where in m.children_texts:
                child = None
                for candidate in self.api.modules:
                    parent, _, last = candidate.namespace.rpartition(".")
                    if parent == m.namespace and naming.module_component(last) == name:
                        child = candidate
                if child is None:
                    self.err(where, m, "unknown child module '%s'" % name)
                elif child.parent is not None:
                    self.err(where, m, "child module '%s' listed twice" % name)
                else:
                    child.parent = m
                    m.children.append(child)
        roots = [m for m in self.api.modules if m.parent is None]
        for m in roots:
            if m.namespace != derive.ROOT_NAMESPACE:
                self.err(m.where, m, "no parent module lists it in its children")
        self.api.root = by_namespace.get(derive.ROOT_NAMESPACE)

    # ---- names and identifiers -------------------------------------------------

    def identifiers(self):
        seen = {}
        for m in self.api.modules:
            blocks = [(m.module_id, m)] + [(b.type_id, b)
                                           for b in m.types + m.enums + m.nested_enums]
            names = {}
            for ident, block in blocks:
                if ident in seen:
                    self.err(block.where, block, "duplicate identifier %s (also %s in %s)"
                             % (ident, seen[ident].label(), seen[ident].where))
                else:
                    seen[ident] = block
                if block is m:
                    continue
                if not naming.is_clr_identifier(block.name):
                    self.err(block.where, block, "'%s' is not a CLR identifier" % block.name)
                # a nested enumeration is named through its type: "Owner.Name"
                name = block.lookup_name if block.kind == "enum" else block.name
                if name in names:
                    self.err(block.where, block, "a second type of this name in %s"
                             % m.namespace)
                names[name] = block
                if block.clr_id is None and block.clr_class_written is None:
                    self.err(block.where, block, "no 'clr' line (the wrapper class identifier)")
                full = "%s.%s" % (m.namespace, name)
                self.by_full[full] = block
                self.by_simple.setdefault(name, []).append(block)

    def nested_enums(self):
        """An enumeration nested in a type: the type is one of the same
        module, and the block stands right after the type's block (after its
        other nested enumerations)."""
        for m in self.api.modules:
            for e in m.nested_enums:
                owner = next((t for t in m.types if t.name == e.owner_text), None)
                if owner is None:
                    self.err(e.where, e, "nested in '%s', which is no type of %s"
                             % (e.owner_text, m.namespace))
                    continue
                e.owner = owner
                owner.nested_enums.append(e)
                at = m.blocks.index(e) - 1
                while at >= 0 and m.blocks[at].kind == "enum" and \
                        m.blocks[at].owner_text == e.owner_text:
                    at -= 1
                if at < 0 or m.blocks[at] is not owner:
                    self.err(e.where, e, "a nested enumeration stands right after the block of "
                             "its type %s (%s)" % (owner.name, owner.where))

    def lookup(self, text, module):
        """A described type or enumeration by name, or None."""
        if text in self.by_full:
            return self.by_full[text]
        candidates = self.by_simple.get(text, [])
        same_module = [c for c in candidates if c.module is module]
        if same_module:
            return same_module[0]
        if len(candidates) == 1:
            return candidates[0]
        return None

    def resolve(self, ref, t, context):
        text = ref.element if ref.is_array else ref.text
        nested = ref.is_array and text.endswith("[]") and text not in BUILTINS
        if nested:
            text = text[:-2]
        if text.endswith("?"):
            if ref.is_array:
                self.err(ref.where, t, "arrays of nullable values are not supported yet ('%s' "
                         "in %s)" % (ref.text, context))
                return False
            text = text[:-1]
            ref.nullable = True
        if text in RESERVED:
            self.err(ref.where, t, "'%s' is not supported yet (in %s)" % (text, context))
            return False
        if ref.is_array and ref.text in BUILTINS:  # Byte[] itself
            ref.element = None
            ref.target = BUILTINS[ref.text]
            return True
        target = BUILTINS.get(text) or self.lookup(text, t.module)
        if target is None:
            ambiguous = len(self.by_simple.get(text, [])) > 1
            self.err(ref.where, t, "%s type '%s' in %s" % ("ambiguous" if ambiguous else "unknown",
                                                           text, context))
            return False
        ref.target = target
        if getattr(ref, "nullable", False) and not self.nullable_ok(ref, t, context):
            return False
        if ref.is_array:
            decl = self.arrays_by_element.get((id(target), nested))
            if decl is None:
                self.err(ref.where, t, "no typed-array identifier is known for '%s' (in %s)"
                         % (ref.text, context))
                return False
            ref.array_decl = decl
            ref.array_id = decl.array_id
            if decl.inner is not None:
                ref.inner_array_id = decl.inner.array_id
        return True

    # ---- typed arrays ----------------------------------------------------------------

    def _generic_order(self, by_id):
        """The generic module's types in their order: every typed array with a
        type once, a typed iterator for each of them (and for any element type
        with readers), the typed iterables and list markers of the arrays'
        marker sets."""
        api = self.api
        api.generic_types = []
        seen = set()
        order = api.generic_order
        if not order:
            # none described: the arrays, their typed interfaces, their iterators
            typed = [a for a in api.arrays if a.has_type and a.target is not None]
            order = ([("Array_" + a.array_id, a.where) for a in typed] +
                     [(a.extra.lstrip("_").replace("Wrapper", ""), a.where)
                      for a in typed if a.extra is not None] +
                     [("List_" + a.array_id, a.where) for a in api.arrays
                      if a.list_form is not None] +
                     [("IList_" + a.array_id, a.where) for a in api.arrays
                      if a.ilist and a.extra != "_IListWrapper_" + a.array_id] +
                     [("Iter_" + a.array_id, a.where) for a in typed])
        for word, where in order:
            kind, _, array_id = word.partition("_")
            a = by_id.get(array_id)
            if kind not in ("Array", "Iter", "Iterable", "List", "IList") or a is None:
                self.err(where, _File(where), "%s in the module order is no kind and declared "
                         "identifier" % word)
                continue
            if word in seen:
                self.err(where, _File(where), "%s is listed twice in the module order" % word)
                continue
            seen.add(word)
            if kind == "Array" and not a.has_type:
                self.err(where, _File(where), "%s: the typed array has no type" % word)
            elif kind == "Iter":
                if not (a.has_type or a.form in ("readers", "element")):
                    self.err(where, _File(where), "%s: a typed iterator needs an element type "
                             "with a result converter" % word)
                a.iterator = True
            elif kind == "Iterable" and a.extra != "_IterableWrapper_%s" % array_id:
                self.err(where, _File(where), "%s: only the typed interface of an array's "
                         "marker sets" % word)
            elif kind == "List" and a.list_form is None:
                self.err(where, _File(where), "%s: no `list` line declares it" % word)
            elif kind == "IList" and not a.ilist:
                self.err(where, _File(where), "%s: no `ilist` line declares it" % word)
            elif kind == "Iterable":
                a.own_iterable = True
            api.generic_types.append((kind, array_id))
        for a in api.arrays:
            if a.has_type and "Array_" + a.array_id not in seen:
                self.err(a.where, a, "missing in the module order")
            if a.has_type and not a.iterator:
                self.err(a.where, a, "a typed array iterates through the typed iterator of its "
                         "element type: Iter_%s is missing in the module order" % a.array_id)
            if a.extra is not None and a.extra.lstrip("_").replace("Wrapper", "") not in seen:
                self.err(a.where, a, "its typed interface is missing in the module order")
            for kind, declared in (("List", a.list_form is not None), ("IList", a.ilist)):
                if declared and "%s_%s" % (kind, a.array_id) not in seen:
                    self.err(a.where, a, "its typed %s is missing in the module order" % kind)
                if declared and not a.iterator:
                    self.err(a.where, a, "a typed %s iterates through the typed iterator of "
                             "its element type: Iter_%s is missing in the module order"
                             % (kind, a.array_id))

    def arrays(self):
        """The typed arrays of api/*.arrays: each element resolved once, the
        identifiers unique and matching their element types, the reader
        order complete, and the counts the description states."""
        api = self.api
        by_id = {}
        by_text = {}
        for a in api.arrays:
            if a.array_id in by_id:
                self.err(a.where, a, "declared twice (also %s)" % by_id[a.array_id].where)
                continue
            by_id[a.array_id] = a
            text = a.element_text
            nested = text.endswith("[]") and text not in BUILTINS
            if nested:
                a.inner = by_text.get(text[:-2])
                if a.inner is None or a.inner.inner is not None or not a.inner.has_converter:
                    self.err(a.where, a, "the rows of '%s' need a typed array with a converter "
                             "declared before it" % text)
                    continue
                a.target = a.inner.target
            else:
                a.target = BUILTINS.get(text) or self.lookup(text, None)
                if a.target is None:
                    self.err(a.where, a, "unknown element type '%s'" % text)
                    continue
                if isinstance(a.target, Builtin):
                    if a.target.category not in ARRAY_ELEMENT_CATEGORIES:
                        self.err(a.where, a, "no typed array of '%s'" % text)
                        continue
                elif a.target.clr_id != a.array_id:
                    self.err(a.where, a, "the identifier of an array of %s is its wrapper "
                             "class identifier %s" % (text, a.target.clr_id))
                if getattr(a.target, "kind", None) == "enum":
                    needed = ["to-clr"] + (["to-py"] if a.has_type else [])
                    for word in needed:
                        if word not in a.target.force_converters:
                            self.err(a.where, a, "the elements need the '%s' converter of "
                                     "enumeration %s" % (word, text))
            by_text[text] = a
            if a.extra is not None and a.extra not in ("_IterableWrapper_" + a.array_id,
                                                       "_IListWrapper_" + a.array_id):
                self.err(a.where, a, "the typed interface of its marker sets is "
                         "_IterableWrapper_%s or _IListWrapper_%s" % (a.array_id, a.array_id))
            if a.extra is not None and not a.has_type:
                self.err(a.where, a, "only a typed array with a type has marker sets")
            key = (id(a.target), nested)
            if a.target is not None and key in self.arrays_by_element:
                self.err(a.where, a, "a second typed array of '%s'" % text)
            self.arrays_by_element[key] = a
        # the reader table
        listed = []
        iters = []
        for word, where in api.reader_order:
            if word == "iter":
                iters.append((len(listed), where))
                continue
            a = by_id.get(word)
            if a is None or not a.has_readers:
                self.err(where, _File(where), "%s in the reader order has no element readers"
                         % word)
            elif word in listed:
                self.err(where, _File(where), "%s is listed twice in the reader order" % word)
            listed.append(word)
        for a in api.arrays:
            if a.has_readers and a.array_id not in listed and a.array_id in by_id:
                self.err(a.where, a, "missing in the reader order")
        if len(iters) > 1:
            self.err(iters[1][1], _File(iters[1][1]), "a second iterator reader")
        if iters and iters[0][0] >= len(listed):
            self.err(iters[0][1], _File(iters[0][1]), "the iterator reader needs an element "
                     "type after it")
        for word, array_id, form, where in api.list_decls:
            a = by_id.get(array_id)
            if a is None:
                self.err(where, _File(where), "%s %s: no declared element identifier"
                         % (word, array_id))
            elif (word == "list" and a.list_form is not None) or (word == "ilist" and a.ilist):
                self.err(where, _File(where), "%s %s is declared twice" % (word, array_id))
            elif word == "list":
                a.list_form = form
            else:
                a.ilist = True
        for a in api.arrays:
            if a.extra == "_IListWrapper_" + a.array_id and not a.ilist:
                self.err(a.where, a, "its marker sets name _IListWrapper_%s, which no `ilist` "
                         "line declares" % a.array_id)
        api.reader_ids = listed
        api.iter_position = iters[0][0] if iters else None
        self._generic_order(by_id)
        if api.array_counts is not None:
            stated, where = api.array_counts
            actual = {
                "arrays": sum(1 for a in api.arrays if a.form != "element"),
                "elements": sum(1 for a in api.arrays if a.form == "element"),
                "full": sum(1 for a in api.arrays if a.has_type),
                "param": sum(1 for a in api.arrays if a.form == "param"),
                "readers-only": sum(1 for a in api.arrays if a.form == "readers"),
                "converters": sum(1 for a in api.arrays if a.has_converter),
                "readers": len(listed),
                "positions": 2 * len(listed) + len(iters),
                "iterator": api.iter_position if iters else -1,
                "iterators": sum(1 for a in api.arrays if a.iterator),
                "iterables": sum(1 for a in api.arrays if a.own_iterable),
                "generic": len(api.generic_types),
                "lists": sum(1 for a in api.arrays if a.list_form is not None),
                "list-converters": sum(1 for a in api.arrays if a.list_form == "full"),
                "ilists": sum(1 for a in api.arrays if a.ilist),
            }
            for name, value in sorted(stated.items()):
                if name not in actual:
                    self.err(where, _File(where), "unknown count '%s'" % name)
                elif actual[name] != value:
                    self.err(where, _File(where), "%s: the description has %d, not %d"
                             % (name, actual[name], value))

    def nullable_ok(self, ref, t, context):
        """A nullable type must be of a value type: a plain value, a date,
        time, decimal, GUID or character, an enumeration or a struct."""
        target = ref.target
        if isinstance(target, Builtin):
            ok = target.category in NULLABLE_PARAM
        else:
            ok = target.kind in ("enum", "struct")
        if not ok:
            self.err(ref.where, t, "'%s' in %s: only value types can be nullable"
                     % (ref.text, context))
        return ok

    # ---- types ---------------------------------------------------------------

    def type_heads(self, t):
        if t.base_text is not None:
            if t.kind != "class":
                self.err(t.where, t, "only classes have a base")
            base = self.lookup(t.base_text, t.module)
            if base is None or base.kind != "class":
                self.err(t.where, t, "unknown base class '%s'" % t.base_text)
            else:
                t.base = base
        for name, where in t.interface_texts:
            target = INTEROP_BY_WRAPPER.get(name) or self.lookup(name, t.module)
            if target is None or (target.kind not in ("interface",) and
                                  name not in INTEROP_BY_WRAPPER):
                self.err(where, t, "unknown interface '%s'" % name)
            elif target in t.interfaces:
                self.err(where, t, "interface '%s' listed twice" % name)
            else:
                t.interfaces.append(target)
        if t.items_text is not None:
            name, where = t.items_text
            target = self.lookup(name, t.module)
            if target is None or target.kind != "interface":
                self.err(where, t, "items of '%s': the elements are a wrapped interface" % name)
            elif not any(p.clr_name == "Length" and not p.static for p in t.properties):
                self.err(where, t, "items of '%s': the element count is the property Length, "
                         "which the type does not describe" % name)
            else:
                t.items = target
        for name, where in t.slots:
            if name not in SLOT_KINDS and typed_iterable_slot(name) is None:
                self.err(where, t, "unknown slot '%s'" % name)
        written = t.slots
        t.slots = [name for name, _ in t.slots
                   if name in SLOT_KINDS or typed_iterable_slot(name) is not None]
        iterables = [(name, where) for name, where in written if name == "iterable" or
                     typed_iterable_slot(name) is not None]
        if len(iterables) > 1:
            self.err(iterables[1][1], t, "only one iteration slot can be written ('%s')"
                     % iterables[1][0])
        self.typed_iterable_slots += [(t, typed_iterable_slot(name), where)
                                      for name, where in written
                                      if typed_iterable_slot(name) is not None]
        if t.validity_texts is not None:
            t.validity_refs = []
            for name, where in t.validity_texts:
                target = INTEROP_KINDS.get(name) or self.lookup(name, t.module)
                if target is None or target.kind == "enum":
                    self.err(where, t, "unknown referenced type '%s'" % name)
                else:
                    t.validity_refs.append(target)
        if t.castfrom and t.kind not in ("class", "struct"):
            self.err(t.where, t, "only classes and structs bind btp_CastFrom")
        if t.static_get_type and t.kind != "static class":
            self.err(t.where, t, "only a static class is given get_type by its own line")

    def typed_iterables(self):
        """A slot `iterable_<ID>` needs the typed iterator of that element
        identifier (its `Iter_<ID>` in the generic module's order)."""
        for t, slot, where in self.typed_iterable_slots:
            if not any(a.iterator and a.array_id == slot.array_id for a in self.api.arrays):
                self.err(where, t, "slot '%s': the generic module has no typed iterator "
                         "_IterWrapper_%s" % (slot.kind, slot.array_id))

    def cycles(self):
        for t in self.api.all_types():
            seen = set()
            base = t
            while base is not None:
                if id(base) in seen:
                    self.err(t.where, t, "its base classes form a cycle")
                    t.base = None
                    break
                seen.add(id(base))
                base = base.base

    def members(self, t):
        # order of the member kinds
        last_rank = 0
        for member in t.member_order:
            rank = _rank(member)
            if rank < last_rank:
                self.err(member.where, t, "%s out of binding order: %s come after %s"
                         % (_member_text(member, t), _RANK_TEXT[rank], _RANK_TEXT[last_rank]))
            last_rank = max(last_rank, rank)
        # kinds of members the type can have
        if t.kind in ("interface", "static class") and t.ctors:
            self.err(t.ctors[0].where, t, "an %s has no constructors" % t.kind)
        if t.kind == "static class":
            for member in t.overloads + t.properties:
                if not member.static:
                    self.err(member.where, t, "a static class has no instance members")
        if t.kind == "struct" and t.ctors and t.ctors[-1].params:
            self.err(t.ctors[-1].where, t, "the last constructor of a struct is the one "
                     "without parameters")
        self.numbers(t)
        self.names(t)
        self.signatures(t)

    def numbers(self, t):
        expected = 0
        for c in t.ctors:
            ok = c.nnn == expected or (t.partial and c.nnn > expected)
            if not ok:
                self.err(c.where, t, "ctor_%03d_%s out of binding order: expected ctor_%03d_%s"
                         % (c.nnn, t.name, expected, t.name))
            expected = max(expected, c.nnn) + 1
        done = set()
        previous = None
        expected = 0
        for o in t.overloads:
            if o.clr_name != previous:
                if o.clr_name in done:
                    self.err(o.where, t, "call_%03d_%s out of binding order: the overloads of "
                             "%s must be written together" % (o.nnn, o.clr_name, o.clr_name))
                done.add(o.clr_name)
                previous = o.clr_name
                expected = 0
            ok = o.nnn == expected or (t.partial and o.nnn > expected)
            if not ok:
                self.err(o.where, t, "call_%03d_%s out of binding order: expected call_%03d_%s"
                         % (o.nnn, o.clr_name, expected, o.clr_name))
            expected = max(expected, o.nnn) + 1
            if o.export and o.static:
                self.err(o.where, t, "static overloads are not exported (%s)"
                         % _member_text(o, t))
            if o.nogil and (o.static or o.params or o.result is not None or o.export or
                            sum(x.clr_name == o.clr_name for x in t.overloads) > 1):
                self.err(o.where, t, "nogil is for an instance method without parameters, "
                         "result, export or other overloads (%s)" % _member_text(o, t))

    def python_exception(self, member, t, upper):
        derived = naming.type_member_name(member.clr_name, upper)
        if member.python == derived:
            self.err(member.where, t, "python=%s repeats the derived name of %s"
                     % (member.python, member.clr_name))
        elif not (member.python.isidentifier() and not member.python.startswith("_")):
            self.err(member.where, t, "python=%s is not a Python name" % member.python)

    def names(self, t):
        py_names = {}

        def claim(py, member, what):
            other = py_names.setdefault(py, what)
            if other != what:
                self.err(member.where, t, "%s and %s both become '%s'" % (other, what, py))

        slot = "list" if "list" in t.slots else "collection" if "collection" in t.slots else None
        for name, _, _ in SLOT_METHODS.get(slot, []):
            py_names[name] = "method %s of the %s slots" % (name, slot)
        if slot:
            py_names["length"] = "property length of the %s slots" % slot
        clr_methods = {}
        for o in t.overloads:
            if not naming.is_clr_identifier(o.clr_name):
                self.err(o.where, t, "'%s' is not a CLR identifier" % o.clr_name)
                continue
            first = clr_methods.setdefault(o.clr_name, o)
            if o.python:
                self.python_exception(o, t, False)
            if first is not o and o.python != first.python:
                self.err(o.where, t, "the overloads of %s have different Python names"
                         % o.clr_name)
            py = o.python or naming.type_member_name(o.clr_name)
            claim(py, o, "method %s" % o.clr_name)
            seen = set()
            for p in o.params:
                self.param_name(p, t, seen, _member_text(o, t))
        for c in t.ctors:
            seen = set()
            for p in c.params:
                self.param_name(p, t, seen, _member_text(c, t))
        props = set()
        for p in t.properties + t.statics:
            if not naming.is_clr_identifier(p.clr_name):
                self.err(p.where, t, "'%s' is not a CLR identifier" % p.clr_name)
                continue
            if (p.static, p.clr_name) in props:
                self.err(p.where, t, "property %s described twice" % p.clr_name)
            props.add((p.static, p.clr_name))
            if p.python:
                self.python_exception(p, t, p.field)
            py = derive.python_name(p)
            claim(py, p, "property %s" % p.clr_name)
            if p.static and p.settable:
                claim("set_" + py, p, "setter of %s" % p.clr_name)

    def param_name(self, p, t, seen, context):
        if not naming.is_clr_identifier(p.clr_name):
            self.err(p.where, t, "parameter '%s' of %s is not a CLR identifier"
                     % (p.clr_name, context))
            return
        py = naming.snake_name(p.clr_name)
        if py in seen:
            self.err(p.where, t, "two parameters of %s are named '%s'" % (context, py))
        seen.add(py)

    def signatures(self, t):
        for c in t.ctors:
            for p in c.params:
                self.param_type(p, t, _member_text(c, t))
                if p.byref:
                    self.err(p.where, t, "by-reference parameters of constructors are not "
                             "supported yet (%s)" % _member_text(c, t))
        for o in t.overloads:
            for p in o.params:
                self.param_type(p, t, _member_text(o, t))
            if o.result is not None:
                self.result_type(o.result, t, _member_text(o, t))
        for p in t.properties + t.statics:
            if self.result_type(p.type, t, _member_text(p, t)) and p.settable:
                self.param_type_ok(p.type, None, t, _member_text(p, t))

    def param_type(self, p, t, context):
        if self.resolve(p.type, t, context):
            self.param_type_ok(p.type, p.byref, t, context)
            if p.writable and getattr(p.type.target, "category", None) != "bytes":
                self.err(p.where, t, "'writable %s' in %s: only Byte[] parameters are writable "
                         "buffers" % (p.type.text, context))

    def param_type_ok(self, ref, byref, t, context):
        target = ref.target
        if getattr(target, "category", None) == "typed_iterable" and \
                target.array_id != derive.iter_reader_id(self.api):
            self.err(ref.where, t, "'%s' in %s: typed enumerables are only results"
                     % (ref.text, context))
        if getattr(target, "category", None) == "typed_ilist":
            self.err(ref.where, t, "'%s' in %s: typed ILists are only results"
                     % (ref.text, context))
        if getattr(target, "category", None) == "typed_list" and not any(
                a.list_form == "full" and a.array_id == target.array_id for a in self.api.arrays):
            self.err(ref.where, t, "'%s' in %s: the typed list _ListWrapper_%s has no "
                     "argument converter" % (ref.text, context, target.array_id))
        if ref.is_array and not ref.array_decl.has_converter:
            self.err(ref.where, t, "'%s' in %s: arrays of this element type are only results"
                     % (ref.text, context))
        if byref:
            plain = (isinstance(target, Builtin) and target.category in ("bool", "int", "float")) \
                or getattr(target, "kind", None) in ("enum", "struct")
            if not plain or ref.is_array or getattr(ref, "nullable", False):
                self.err(ref.where, t, "'%s %s' in %s: by-reference parameters of this type are "
                         "not supported yet" % (byref, ref.text, context))

    def result_type(self, ref, t, context):
        if not self.resolve(ref, t, context):
            return False
        target = ref.target
        if ref.is_array and not ref.array_decl.has_type:
            self.err(ref.where, t, "'%s' in %s: arrays of this element type are only parameters"
                     % (ref.text, context))
            return False
        if getattr(target, "category", None) == "typed_iterable" and not any(
                a.own_iterable and a.array_id == target.array_id for a in self.api.arrays):
            self.err(ref.where, t, "'%s' in %s: the generic module has no typed enumerable "
                     "_IterableWrapper_%s" % (ref.text, context, target.array_id))
            return False
        category = getattr(target, "category", None)
        if category in ("typed_list", "typed_ilist") and not any(
                a.array_id == target.array_id and
                (a.list_form is not None if category == "typed_list" else a.ilist)
                for a in self.api.arrays):
            self.err(ref.where, t, "'%s' in %s: the generic module has no typed %s of %s"
                     % (ref.text, context, "list" if category == "typed_list" else "IList",
                        target.array_id))
            return False
        if getattr(ref, "nullable", False) and isinstance(target, Builtin) and \
                target.category not in NULLABLE_RESULT:
            self.err(ref.where, t, "results of type '%s' are not supported yet (in %s)"
                     % (ref.text, context))
            return False
        return True

    def inheritance(self, t):
        for clr_name, own in derive.overloads_by_name(t):
            instance = [o for o in own if not o.static]
            if not instance:
                continue
            for o in derive.inherited_candidates(t, clr_name, instance):
                if not o.export:
                    self.err(instance[0].where, t, "the group %s inherits %s of %s, which %s "
                             "does not export" % (clr_name, _member_text(o, o.owner), o.owner.name,
                                                  o.owner.name))

        if t.kind == "interface":
            # the tables repeat a parent interface's properties read-only:
            # their setters are not exported.  A property that the interface
            # or a nearer parent hides by name is not repeated.
            taken = set(derive.python_name(m) for m in t.overloads)
            taken |= set(derive.python_name(p) for p in t.properties)
            for parent in derive.parent_interfaces(t):
                names = set(derive.python_name(m) for m in parent.overloads)
                for p in parent.properties:
                    py = derive.python_name(p)
                    names.add(py)
                    if p.settable and py not in taken:
                        self.err(t.where, t, "repeating the writable property %s of %s is not "
                                 "supported yet" % (p.clr_name, parent.name))
                taken |= names

    # ---- enumerations ------------------------------------------------------------

    def enum(self, e):
        width = ENUM_WIDTHS.get(e.underlying)
        if width is None:
            self.err(e.where, e, "unknown underlying type '%s'" % e.underlying)
        names = {}
        for member in e.members:
            if not (naming.is_clr_identifier(member.clr_name) or naming.is_upper_snake(member.clr_name)):
                self.err(member.where, e, "'%s' is neither a CLR identifier nor an upper-case "
                         "snake name" % member.clr_name)
                continue
            py = naming.member_name(member.clr_name)
            if py in names:
                self.err(member.where, e, "members %s and %s both become %s"
                         % (names[py], member.clr_name, py))
            names[py] = member.clr_name
            if width is not None and not width.in_range(member.value):
                self.err(member.where, e, "value %d of %s is out of the %s range"
                         % (member.value, member.clr_name, e.underlying))
        if not e.members:
            self.err(e.where, e, "an enumeration needs members")

    def enum_converters(self, t):
        """An enumeration has exactly the converters its block declares
        (`converters to-clr to-py`); a member that needs one it lacks is an
        error, so that no generated code names a converter that is absent."""
        def need(ref, to_clr, context):
            if ref is None or ref.is_array:
                return
            target = getattr(ref, "target", None)
            if target is None or getattr(target, "kind", None) != "enum":
                return
            word = "to-clr" if to_clr else "to-py"
            if word not in target.force_converters:
                self.err(ref.where, t, "%s needs the %s converter of enumeration %s, which "
                         "its block does not declare ('converters %s')"
                         % (context, "Python-to-CLR" if to_clr else "CLR-to-Python",
                            target.lookup_name, word))

        for member in t.ctors + t.overloads:
            context = _member_text(member, t)
            for p in member.params:
                need(p.type, True, context)
                if p.byref:
                    need(p.type, False, context)
            if isinstance(member, Overload):
                need(member.result, False, context)
        for p in t.properties + t.statics:
            context = _member_text(p, t)
            need(p.type, False, context)
            if p.settable:
                need(p.type, True, ("setsa_%s" if p.static else "set_%s") % p.clr_name)

    def code_point_order(self):
        """The tables of the root module, and of each module whose block says
        `order code-point`, are in the ascending order of the names by code
        point (upper case before lower case): the types, and apart from them
        the enumerations (nested ones are in no module table)."""
        for m in self.api.modules:
            if m is not self.api.root and m.order != "code-point":
                continue
            which = "the root module" if m is self.api.root else "its module block"
            for blocks in (m.types, m.enums):
                for previous, block in zip(blocks, blocks[1:]):
                    if block.name < previous.name:
                        self.err(block.where, block, "out of order in %s: %s lists its types and "
                                 "enumerations by name (%s comes before %s)"
                                 % (m.namespace, which, block.name, previous.name))

    def run(self):
        self.modules()
        self.identifiers()
        self.nested_enums()
        self.code_point_order()
        types = list(self.api.all_types())
        for t in types:
            self.type_heads(t)
        self.cycles()
        self.arrays()
        self.typed_iterables()
        for t in types:
            self.members(t)
        for t in types:
            self.inheritance(t)
        for t in types:
            self.enum_converters(t)
        for e in self.api.all_enums():
            self.enum(e)
        for m in self.api.modules:
            self.readying(m)
        self.errors.raise_if_any()

    def readying(self, m):
        """The `readying` line: the foreign interfaces of the module's interface
        sets, each once, in the order in which the construction readies them."""
        if not m.readying_texts:
            return
        mentioned = []
        for t in m.types:
            for i in t.interfaces:
                if (isinstance(i, Interop) or i.module is not m) and i not in mentioned:
                    mentioned.append(i)
        order = []
        for name, where in m.readying_texts:
            target = INTEROP_BY_WRAPPER.get(name) or self.lookup(name, m)
            if target is None or target not in mentioned:
                self.err(where, m, "'%s' is no foreign interface of the module's interface sets" % name)
            elif target in order:
                self.err(where, m, "'%s' listed twice in readying" % name)
            else:
                order.append(target)
        missing = [i for i in mentioned if i not in order]
        if missing:
            self.err(m.readying_texts[0][1], m, "readying misses %s"
                     % ", ".join(i.wrapper if isinstance(i, Interop) else i.name for i in missing))
        m.readying = order


class _File(object):
    def __init__(self, where):
        self.where = where

    def label(self):
        return "file %s" % self.where.path


def check(api):
    _Checker(api).run()
    return api
