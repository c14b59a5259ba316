"""Reads api/*.api into the model.  Only the syntax is checked here; every
other validation is the checker's."""
import os
import re

from .errors import Collector
from .model import (Api, ArrayDecl, Ctor, EnumMember, Enumeration, Module, Overload, Param, Property,
                    TypeRef, Where, WrappedType)

_ID = r"[0-9A-F]{8}"
_NAME = r"[A-Za-z_][A-Za-z0-9_]*"
_DOTTED = r"[A-Za-z_][A-Za-z0-9_.]*"
_TYPE = r"[A-Za-z_][A-Za-z0-9_.]*(?:<[A-Za-z_][A-Za-z0-9_.]*>)?(?:\[\]){0,2}\??"

_MODULE = re.compile(r"^module\s+(%s)\s+(%s)$" % (_DOTTED, _ID))
_TYPE_HEAD = re.compile(r"^(class|struct|interface|static\s+class)\s+(%s)\s+(%s)(?:\s*:\s*(%s))?$"
                        % (_NAME, _ID, _DOTTED))
# `enum <Name>` or, nested in a type of the module, `enum <Owner>.<Name>`
_ENUM_HEAD = re.compile(r"^enum\s+(?:(%s)\.)?(%s)\s+(%s)\s*:\s*(%s)(\s+flags)?$"
                        % (_NAME, _NAME, _ID, _NAME))
_CTOR = re.compile(r"^ctor_([0-9]{3})_(%s)\s*\((.*)\)$" % _NAME)
_CALL = re.compile(r"^(static\s+)?call_([0-9]{3})_(%s)\s*\(([^)]*)\)\s*(?:->\s*(%s))?((?:\s+\S+)*)$"
                   % (_NAME, _TYPE))
_PROP = re.compile(r"^(static\s+)?(prop|field)\s+(%s)\s*:\s*(%s)((?:\s+\S+)*)$" % (_NAME, _TYPE))
_PARAM = re.compile(r"^(%s)\s*:\s*(?:(out|ref|writable)\s+)?(%s)$" % (_NAME, _TYPE))
_ENUM_MEMBER = re.compile(r"^(%s)\s*=\s*(-?(?:0x[0-9A-Fa-f]+|[0-9]+))$" % _NAME)
_CLR = re.compile(r"^clr\s+(?:(%s)|\"([^\"]+)\")$" % _ID)


def _strip_comment(line):
    pos = line.find("#")
    return line if pos < 0 else line[:pos]


def _type_ref(text, where):
    ref = TypeRef(text, where)
    if text.endswith("[]"):
        ref.element = text[:-2]
    return ref


def _params(text, where, errors, subject):
    text = text.strip()
    if not text:
        return []
    out = []
    for item in text.split(","):
        m = _PARAM.match(item.strip())
        if not m:
            errors.add(where, subject, "cannot read the parameter %r" % item.strip())
            continue
        modifier = m.group(2)
        param = Param(m.group(1), _type_ref(m.group(3), where),
                      modifier if modifier in ("out", "ref") else None, where)
        param.writable = modifier == "writable"
        out.append(param)
    return out


def _flags(text, allowed, where, errors, subject):
    """Trailing words of a member line: bare flags and key=value pairs."""
    words = {}
    for word in text.split():
        key, _, value = word.partition("=")
        if key not in allowed or (allowed[key] and not value) or (not allowed[key] and value):
            errors.add(where, subject, "unknown or malformed flag %r" % word)
            continue
        words[key] = value if value else True
    return words


class _FileReader(object):
    def __init__(self, path, display, errors):
        self.path = path
        self.display = display
        self.errors = errors
        self.module = None
        self.block = None  # Module, WrappedType or Enumeration

    def where(self, number):
        return Where(self.display, number)

    def read(self):
        with open(self.path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        for number, raw in enumerate(lines, 1):
            line = _strip_comment(raw).rstrip()
            if not line.strip():
                continue
            if line[0] in " \t":
                self.body(line.strip(), self.where(number))
            else:
                self.head(line, self.where(number))
        if self.module is None:
            self.errors.add(self.where(1), "file %s" % self.display, "no module block")
        return self.module

    def head(self, line, where):
        m = _MODULE.match(line)
        if m:
            if self.module is not None:
                self.errors.add(where, self.module.label(), "a second module block")
                self.block = None
                return
            self.module = Module(m.group(1), m.group(2), self.display, where)
            self.block = self.module
            return
        if self.module is None:
            self.errors.add(where, "file %s" % self.display, "the first block must be the module")
            self.block = None
            return
        m = _TYPE_HEAD.match(line)
        if m:
            kind = " ".join(m.group(1).split())
            t = WrappedType(kind, m.group(2), m.group(3), m.group(4), self.module, where)
            self.module.types.append(t)
            self.module.blocks.append(t)
            self.block = t
            return
        m = _ENUM_HEAD.match(line)
        if m:
            e = Enumeration(m.group(2), m.group(3), m.group(4), bool(m.group(5)), self.module, where)
            e.owner_text = m.group(1)
            (self.module.enums if e.owner_text is None else self.module.nested_enums).append(e)
            self.module.blocks.append(e)
            self.block = e
            return
        self.errors.add(where, self.module.label(), "cannot read the block head %r" % line)
        self.block = None

    def body(self, line, where):
        block = self.block
        if block is None:
            return  # its head was already reported
        if isinstance(block, Module):
            self.module_line(block, line, where)
        elif isinstance(block, Enumeration):
            self.enum_line(block, line, where)
        else:
            self.type_line(block, line, where)

    def module_line(self, module, line, where):
        word, _, rest = line.partition(" ")
        if word == "children":
            module.children_texts.extend((name, where) for name in rest.split())
        elif word == "readying":
            module.readying_texts.extend((name, where) for name in rest.split())
        elif word == "order" and rest.strip() == "code-point":
            module.order = "code-point"
        else:
            self.errors.add(where, module.label(), "unknown module line %r" % line)

    def clr_line(self, block, line, where):
        m = _CLR.match(line)
        if not m:
            self.errors.add(where, block.label(), "cannot read %r" % line)
        elif m.group(1):
            block.clr_id = m.group(1)
        else:
            block.clr_class_written = m.group(2)

    def converters_line(self, block, words, where):
        for w in words:
            if w not in ("to-clr", "to-py"):
                self.errors.add(where, block.label(), "unknown converter %r" % w)
            block.force_converters.add(w)

    def enum_line(self, e, line, where):
        word, _, rest = line.partition(" ")
        if word == "clr":
            self.clr_line(e, line, where)
            return
        if word == "converters":
            self.converters_line(e, rest.split(), where)
            return
        m = _ENUM_MEMBER.match(line)
        if not m:
            self.errors.add(where, e.label(), "cannot read the member %r" % line)
            return
        e.members.append(EnumMember(m.group(1), int(m.group(2), 0), where))

    def type_line(self, t, line, where):
        word, _, rest = line.partition(" ")
        rest = rest.strip()
        if word == "clr":
            self.clr_line(t, line, where)
        elif word == "interfaces":
            t.interface_texts.extend((name, where) for name in rest.split())
        elif word == "slots":
            t.slots.extend((name, where) for name in rest.split())
        elif word == "validity":
            t.validity_texts = [(name, where) for name in rest.split()]
        elif word == "castfrom" and not rest:
            t.castfrom = True
        elif word == "partial" and not rest:
            t.partial = True
        elif word == "get_type" and not rest:
            t.static_get_type = True
        elif word == "omits" and rest:
            t.omits.extend(rest.split())
        elif word == "items" and len(rest.split()) == 1:
            t.items_text = (rest, where)
        elif word == "converters":
            self.converters_line(t, rest.split(), where)
        else:
            self.member_line(t, line, where)

    def member_line(self, t, line, where):
        subject = t.label()
        m = _CTOR.match(line)
        if m:
            if m.group(2) != t.name:
                self.errors.add(where, subject, "constructor %r is not named after the type"
                                % ("ctor_%s_%s" % (m.group(1), m.group(2))))
            c = Ctor(int(m.group(1)), _params(m.group(3), where, self.errors, subject), where)
            t.ctors.append(c)
            t.member_order.append(c)
            return
        m = _CALL.match(line)
        if m:
            flags = _flags(m.group(6), {"export": False, "python": True, "nogil": False}, where,
                           self.errors, subject)
            result = _type_ref(m.group(5), where) if m.group(5) else None
            o = Overload(int(m.group(2)), m.group(3), bool(m.group(1)),
                         _params(m.group(4), where, self.errors, subject), result,
                         bool(flags.get("export")), flags.get("python"), where)
            o.nogil = bool(flags.get("nogil"))
            o.owner = t
            t.overloads.append(o)
            t.member_order.append(o)
            return
        m = _PROP.match(line)
        if m:
            static = bool(m.group(1))
            field = m.group(2) == "field"
            flags = _flags(m.group(5), {"set": False, "python": True}, where, self.errors, subject)
            if field and not static:
                self.errors.add(where, subject, "a field must be static: %r" % line)
            p = Property(m.group(3), _type_ref(m.group(4), where), bool(flags.get("set")), static,
                         field, flags.get("python"), where)
            if static:
                t.statics.append(p)
            else:
                t.properties.append(p)
            t.member_order.append(p)
            return
        self.errors.add(where, subject, "cannot read the line %r" % line)


_ARRAY = re.compile(r"^array\s+(%s)\s+(%s)\s+(\w+)(?:\s+(_\w+))?$" % (_ID, _TYPE))
_ELEMENT = re.compile(r"^element\s+(%s)\s+(%s)$" % (_ID, _TYPE))
_COUNT = re.compile(r"^(\w[\w-]*)=([0-9]+)$")


def _read_arrays(path, display, api, errors):
    """The typed arrays: `array` lines, the `readers` order and the stated
    `counts`."""
    api.arrays_path = display
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    subject = "file %s" % display
    for number, raw in enumerate(lines, 1):
        line = _strip_comment(raw).strip()
        if not line:
            continue
        where = Where(display, number)
        word, _, rest = line.partition(" ")
        if word == "element":
            # an element type of typed collections without a typed array
            m = _ELEMENT.match(line)
            if not m:
                errors.add(where, subject, "cannot read the element line %r" % line)
                continue
            api.arrays.append(ArrayDecl(m.group(1), m.group(2), "element", None, where))
        elif word == "array":
            m = _ARRAY.match(line)
            if not m or m.group(3) not in ArrayDecl.FORMS or m.group(3) == "element":
                errors.add(where, subject, "cannot read the array line %r" % line)
                continue
            api.arrays.append(ArrayDecl(m.group(1), m.group(2), m.group(3), m.group(4), where))
        elif word in ("list", "ilist"):
            # a typed list (`list <ID> full|result`) or IList (`ilist <ID>`)
            parts = rest.split()
            if (word == "list" and (len(parts) != 2 or parts[1] not in ("full", "result"))) or \
                    (word == "ilist" and len(parts) != 1):
                errors.add(where, subject, "cannot read the %s line %r" % (word, line))
                continue
            api.list_decls.append((word, parts[0], parts[1] if word == "list" else "result",
                                   where))
        elif word == "readers":
            api.reader_order.extend((w, where) for w in rest.split())
        elif word == "order":
            api.generic_order.extend((w, where) for w in rest.split())
        elif word == "counts":
            counts = {}
            for w in rest.split():
                m = _COUNT.match(w)
                if not m:
                    errors.add(where, subject, "cannot read the count %r" % w)
                    continue
                counts[m.group(1)] = int(m.group(2))
            api.array_counts = (counts, where)
        else:
            errors.add(where, subject, "cannot read the line %r" % line)


def load(api_dir, display_root=None):
    """Reads every *.api file of `api_dir` (sorted by name).  Raises
    ApiErrors for syntax errors."""
    errors = Collector()
    api = Api()
    names = sorted(n for n in os.listdir(api_dir) if n.endswith(".api"))
    for name in names:
        path = os.path.join(api_dir, name)
        display = os.path.join(display_root, name) if display_root else path
        module = _FileReader(path, display, errors).read()
        if module is not None:
            module.file_stem = name[:-len(".api")]
            api.modules.append(module)
    for name in sorted(n for n in os.listdir(api_dir) if n.endswith(".arrays")):
        path = os.path.join(api_dir, name)
        display = os.path.join(display_root, name) if display_root else path
        _read_arrays(path, display, api, errors)
    errors.raise_if_any()
    return api
