"""One translation unit per wrapped class, struct, interface or static class:
host binding class, validity record, construction, methods and overload
groups, properties, static members, cast helpers, converters and the type
object."""
from .cpp import banner, c_string, join
from .shapes import SLOT_METHODS, Builtin, entry_signature, typed_iterable_slot

_KW = "PyObject* self, PyObject* args, PyObject* kwargs"
# A method that takes its arguments as the interpreter's vector (a tuple in
# the 3.6 build), read by rzv_gen_parse.
_FAST = "PyObject* self, RZV_GEN_ARGS"
_ATTEMPT = "PyObject* self, RzvGenCall& call"


def _attempt_params(static):
    return "PyObject*, RzvGenCall& call" if static else _ATTEMPT


def fast_flags(method):
    """The calling flags of a method table entry: the vector convention,
    except for the parts of a mixed method (their descriptor passes a
    tuple)."""
    if method.mixed:
        return method.table_flags
    return method.table_flags.replace("METH_VARARGS | METH_KEYWORDS", "RZV_GEN_METH_ARGS")


def host_class(t):
    return "PyHost_cs_%s" % t.prefix


def host(t):
    return "%s::get_instance()" % host_class(t)


def type_object(t):
    return "wrpPy_tyds_%s" % t.prefix


def invalidate_fn(t):
    return "wrpPy_uafn_%s_invalidate" % t.prefix


def state_fn(t):
    return "wrpPy_uafn_%s_get_aggregate_host_state" % t.prefix


def query_fn(block):
    return "wrpPy_bltp_%s_is_not_valid" % block.prefix


def struct_family(t):
    return t.kind == "struct"


# ---- host binding class and validity record ---------------------------------------

def emit_host_class(block, entry_points, signature_of):
    """A host binding class: assembly name, flag, message, one slot per entry
    point in binding order, forwarding members."""
    cls = "PyHost_cs_%s" % block.prefix
    forwards = []
    slots = []
    for ep in entry_points:
        result, params = signature_of(ep)
        names = ["a%d" % i for i in range(len(params))]
        decl = ", ".join("%s %s" % (p, n) for p, n in zip(params, names))
        call = "m_%s(%s)" % (ep.name, ", ".join(names))
        body = call if result == "void" else "return " + call
        forwards.append("    %s %s(%s) const { %s; }" % (result, ep.name, decl, body))
        slots.append("    rzv::Delegate<%s (*)(%s)> m_%s;" % (result, ", ".join(params), ep.name))
    entries = ["        rzv_entry(%s, &m_%s)," % (c_string(ep.name), ep.name) for ep in entry_points]
    lines = [
        "// Host binding class: the delegates of %s." % c_string(block.clr_class),
        "class %s {" % cls,
        "public:",
        "    static const %s* get_instance() {" % cls,
        "        static const %s m_instance;" % cls,
        "        return &m_instance;",
        "    }",
        "    bool is_not_valid() const { return binding_failed; }",
        "    const std::string& error_msg() const { return error_message; }",
    ] + forwards + [
        "    %s(const %s&) = delete;" % (cls, cls),
        "    %s& operator=(const %s&) = delete;" % (cls, cls),
        "",
        "private:",
        "    %s();" % cls,
        "    bool set_method_ptr(HostEnvironment& environment, const char* name, void** slot);",
        "",
        "    const char* assembly_name;",
        "    bool binding_failed = false;",
        "    std::string error_message;",
    ] + slots + [
        "};",
        "",
        "%s::%s() : assembly_name(ExchangeHost::get_instance().get_assembly_name()) {" % (cls, cls),
        "    HostEnvironment& environment = HostEnvironment::instance();",
        "    const RzvEntryPoint entries[] = {",
    ] + entries + [
        "    };",
        "    for (const RzvEntryPoint& e : entries) {",
        "        if (!set_method_ptr(environment, e.name, e.slot)) {",
        "            return;",
        "        }",
        "    }",
        "}",
        "",
        "bool %s::set_method_ptr(HostEnvironment& environment, const char* name, void** slot) {" % cls,
        "    return rzv_gen_set_method_ptr(environment, assembly_name, %s, name, slot," % c_string(block.clr_class),
        "                                  binding_failed, error_message);",
        "}",
    ]
    return lines


def emit_validity(block, referenced_queries, has_record):
    lines = [
        "const PyHostState& %s() {" % state_fn(block),
        "    static const PyHostState host_state = fn_make_interop_host_state(",
        "        *%s, {%s});" % (host(block), ", ".join(referenced_queries)),
        "    return host_state;",
        "}",
        "",
        "bool %s() {" % invalidate_fn(block),
        "    return !fn_check_host_state(%s());" % state_fn(block),
        "}",
        "",
        "bool %s(std::string& message) {" % query_fn(block),
    ]
    if has_record:
        lines.append("    return fn_query_host_state(%s(), message);" % state_fn(block))
    else:
        lines.append("    const %s* binding = %s;" % (host_class(block), host(block)))
        lines.append("    return fn_query_binding(binding->is_not_valid(), binding->error_msg(), message);")
    lines.append("}")
    return lines


# ---- calls -------------------------------------------------------------------------

def _locals(params):
    lines = []
    for i, p in enumerate(params):
        lines += ["    " + line for line in p.shape.local.format(v="a%d" % i).split("\n")]
    return lines


_PROBES = {"bool": "RZV_GEN_P_BOOL", "int": "RZV_GEN_P_INT", "float": "RZV_GEN_P_FLOAT",
           "string": "RZV_GEN_P_STRING", "stream": "RZV_GEN_P_STREAM"}


def _probe(p):
    """What rzv_gen_probe may tell of the parameter's converter without
    running it: (probe, type object expression, the type's name in the
    converter's refusal or None)."""
    ref = p.type
    if p.byref or p.writable or ref.is_array or getattr(ref, "nullable", False):
        return "RZV_GEN_OPAQUE", "nullptr", None
    target = ref.target
    if isinstance(target, Builtin):
        # only the module's own converters are told; another one (the I/O
        # sibling's FileMode converter runs an instance test) is run
        own = (target.converter or "").startswith(("fn_conv_py_", "wrpPye_conv_py_"))
        return (_PROBES.get(target.category, "RZV_GEN_OPAQUE") if own else "RZV_GEN_OPAQUE",
                "nullptr", None)
    kind = getattr(target, "kind", None)
    if kind == "class":
        return "RZV_GEN_P_CLASS", "&" + type_object(target), target.name
    if kind == "struct":
        return "RZV_GEN_P_STRUCT", "&" + type_object(target), target.name
    if kind == "enum":
        return "RZV_GEN_P_ENUM", "&wrpPy_tyds_%s" % target.prefix, target.name
    return "RZV_GEN_OPAQUE", "nullptr", None


def _param_row(p):
    """A parameter's row of the reading's table; an opaque converter's probe
    and a plain converter's type and name are left to their zero defaults."""
    probe, type_expr, name = _probe(p)
    fields = ["rzv_gen_convert<%s>" % p.shape.converter]
    if probe != "RZV_GEN_OPAQUE":
        fields.append(probe)
        if type_expr != "nullptr":
            fields += [type_expr, c_string(name)]
    return "{%s}" % ", ".join(fields)


def _parse(params, on_fail):
    """The reading of the call's arguments over `params` (rzv_gen_parse),
    with `on_fail` lines."""
    kw = ", ".join([c_string(p.py_name) for p in params] + ["nullptr"])
    lines = ["    static const char* const kwlist[] = {%s};" % kw]
    if params:
        rows = ", ".join(_param_row(p) for p in params)
        targets = ", ".join(p.shape.target.format(v="a%d" % i) for i, p in enumerate(params))
        lines += ["    static constexpr RzvGenParam params[] = {%s};" % rows,
                  "    if (!rzv_gen_parse(call, {kwlist, params, %d}, {%s})) {"
                  % (len(params), targets)]
    else:
        lines.append("    if (!rzv_gen_parse(call, {kwlist, nullptr, 0}, {})) {")
    return lines + ["        " + line for line in on_fail] + ["    }"]


def _candidate(params, suffix):
    """The tables of a reading over `params` (those _parse declares), named
    with `suffix`: (lines declaring them, the group table's RzvGenCandidate
    initializer)."""
    kw = ", ".join([c_string(p.py_name) for p in params] + ["nullptr"])
    lines = ["    static const char* const kwlist_%s[] = {%s};" % (suffix, kw)]
    if not params:
        return lines, "rzv_gen_candidate(kwlist_%s)" % suffix
    rows = ", ".join(_param_row(p) for p in params)
    lines.append("    static constexpr RzvGenParam params_%s[] = {%s};" % (suffix, rows))
    return lines, "rzv_gen_candidate(kwlist_%s, params_%s)" % (suffix, suffix)


def _call_args(params, self_expr):
    out = [self_expr] if self_expr else []
    for i, p in enumerate(params):
        out.extend(e.format(v="a%d" % i) for e in p.shape.pass_expr)
    return out


def emit_unlocked_call(call_host, entry):
    """Lines that call the void entry point `entry` with the instance's
    handle alone and the interpreter lock released (on the main thread
    through a waiter thread, while the caller waits for its end: a signal's
    handler that raises ends the wait)."""
    return ["    return rzv_gen_unlocked_call(self, [](void* handle) {",
            "        %s->%s(handle);" % (call_host, entry),
            "    });"]


def emit_call(call_host, entry, params, shape, self_expr):
    """Lines that call `entry` with the converted parameters and return the
    converted result (or null)."""
    args = _call_args(params, self_expr)
    byrefs = [(i, p) for i, p in enumerate(params) if p.byref]
    lines = []
    if shape.record:
        if shape.record_decl:
            lines.append("    " + shape.record_decl)
        else:
            init = "{nullptr, 0}" if shape.record == "PyObjectOutArg" else "{0, 0, nullptr, 0}"
            lines.append("    %s result = %s;" % (shape.record, init))
        args.append(shape.record_arg)
    call = "%s->%s(%s)" % (call_host, entry, ", ".join(args))
    c = shape.category
    if not byrefs:
        if c == "void":
            return lines + ["    %s;" % call, "    return rzv_gen_void_result();"]
        if c == "record":
            return lines + ["    %s;" % call,
                            "    if (PyErr_Occurred()) {", "        return nullptr;", "    }",
                            "    return %s(result);" % shape.convert]
        if c == "collection":
            return lines + ["    %s;" % call,
                            "    if (PyErr_Occurred()) {",
                            "        rzv_gen_release_record(result);",
                            "        return nullptr;", "    }",
                            "    return %s(result, &%s);" % (shape.convert, shape.type_object)]
        if c == "nullable":
            return lines + _nullable_result(shape, call)
        if c == "nullable_record":
            return lines + ["    %s;" % call,
                            "    if (PyErr_Occurred()) {", "        return nullptr;", "    }",
                            "    if (has_value == 0) {", "        return fn_py_return_none();",
                            "    }",
                            "    return %s(result);" % shape.convert]
        if c in ("bool", "int", "float", "enum", "char", "timespan"):
            return lines + ["    const %s result = %s;" % (shape.native, call),
                            "    if (PyErr_Occurred()) {", "        return nullptr;", "    }",
                            "    return %s(result);" % shape.convert]
        if c == "object":
            return lines + ["    return rzv_gen_object_result(%s);" % call]
        if c == "handle":
            return lines + ["    void* const result = %s;" % call,
                            "    return rzv_gen_handle_result(result, %s);" % shape.convert]
        if c == "ifc":
            return lines + ["    %s;" % call,
                            "    return rzv_gen_interface_result(result, %s);" % shape.convert]
        if c == "stream":
            return lines + ["    %s;" % call, "    return rzv_gen_stream_result(result);"]
        if c == "iterable":
            return lines + ["    %s;" % call, "    return %s(result);" % shape.convert]
        raise ValueError(c)
    # By-reference parameters: the result and the outputs go through a holder.
    n_out = len(byrefs)
    has_result = c != "void"
    slots = n_out + (1 if has_result else 0)
    release = []
    if c in ("bool", "int", "float", "enum", "char", "timespan"):
        lines.append("    const %s result = %s;" % (shape.native, call))
    elif c == "nullable":
        lines.append("    %s const result = %s;" % (shape.native, call))
        if shape.inner.category == "handle":
            release = ["        rzv_gen_release_record(PyObjectOutArg{result, 0});"]
    elif c == "handle":
        lines.append("    void* const result = %s;" % call)
        release = ["        rzv_gen_release_record(PyObjectOutArg{result, 0});"]
    elif c == "object":
        lines.append("    PyObject* const result = %s;" % call)
        release = ["        Py_XDECREF(result);"]
    else:
        lines.append("    %s;" % call)
        if c in ("ifc", "stream", "collection"):
            release = ["        rzv_gen_release_record(result);"]
    lines += ["    if (PyErr_Occurred()) {"] + release + ["        return nullptr;", "    }"]
    lines.append("    PyTrPyObjStack<%d> values;" % slots)
    if has_result:
        k = n_out
        if c in ("bool", "int", "float", "enum", "char", "timespan", "record"):
            conv = "%s(result)" % shape.convert
        elif c == "collection":
            conv = "%s(result, &%s)" % (shape.convert, shape.type_object)
        elif c == "nullable_record":
            conv = "has_value != 0 ? %s(result) : fn_py_return_none()" % shape.convert
        elif c == "nullable":
            conv = "has_value != 0 ? %s(result) : (%sfn_py_return_none())" % (
                shape.convert, "rzv_gen_release_record(PyObjectOutArg{result, 0}), "
                if shape.inner.category == "handle" else "")
        elif c == "object":
            conv = "result != nullptr ? result : Py_NewRef(Py_None)"
        elif c == "handle":
            conv = "%s(result)" % shape.convert
        elif c == "ifc":
            conv = "%s(result)" % shape.convert
        else:
            conv = "wrpPye_conv_clr_to_py_stream(result)"
        lines += ["    values[%d] = %s;" % (k, conv),
                  "    if (values[%d] == nullptr) {" % k, "        return nullptr;", "    }"]
    # Every out value is converted before any list is written, so that a value
    # that cannot be converted leaves all of the caller's lists as they were.
    for slot, (i, p) in enumerate(byrefs):
        if p.shape.pinned:
            # the converter owns the out handle from here on
            lines.append("    ++a%d_pin;" % i)
        lines += ["    values[%d] = %s(a%d_out);" % (slot, p.shape.out_maker, i),
                  "    if (values[%d] == nullptr) {" % slot, "        return nullptr;", "    }"]
    for slot, (i, p) in enumerate(byrefs):
        lines += ["    if (fn_push_parbyref_outvalue(a%d_ref.list, values[%d]) < 0) {" % (i, slot),
                  "        return nullptr;", "    }", "    ++values;"]
    if has_result:
        lines += ["    ++values;", "    return values[%d];" % n_out]
    else:
        lines += ["    Py_RETURN_NONE;"]
    return lines


def _nullable_result(shape, call):
    """A nullable result: the value, and the flag the entry point set."""
    handle = shape.inner.category == "handle"
    release = ["        rzv_gen_release_record(PyObjectOutArg{result, 0});"] if handle else []
    return (["    %s const result = %s;" % (shape.native, call),
             "    if (PyErr_Occurred()) {"] + release + ["        return nullptr;", "    }",
             "    if (has_value == 0) {"] + release +
            ["        return fn_py_return_none();", "    }",
             "    return %s(result);" % shape.convert])


# C signatures of the slot functions taken from the interop wrappers:
# (result, parameters after self, failure value).
_SLOT_SIGNATURES = {
    "len": ("Py_ssize_t", [], "-1"),
    "binary": ("PyObject*", ["PyObject*"], "nullptr"),
    "ssize": ("PyObject*", ["Py_ssize_t"], "nullptr"),
    "ssize_obj": ("int", ["Py_ssize_t", "PyObject*"], "-1"),
    "objobj": ("int", ["PyObject*"], "-1"),
    "objobjarg": ("int", ["PyObject*", "PyObject*"], "-1"),
    "unary": ("PyObject*", [], "nullptr"),
    "kwargs": ("PyObject*", ["PyObject*", "PyObject*"], "nullptr"),
    "getter": ("PyObject*", ["void*"], "nullptr"),
}


def collection_slot(t):
    """"list", "collection" or None: which sequence behaviour the type takes."""
    if "list" in t.slots:
        return "list"
    if "collection" in t.slots:
        return "collection"
    return None


def has_property_table(t):
    return bool(t.properties or t.repeated_properties or collection_slot(t))


def exported_member_declarations(t):
    """The declarations of the methods and property getters that an
    interface exports for the tables of the interfaces that extend it."""
    if not t.exports_members:
        return []
    out = []
    for m in t.methods:
        if "METH_NOARGS" in m.table_flags:
            out.append("PyObject* %s(PyObject* self, PyObject*);" % m.fn_name)
        else:
            out.append("PyObject* %s(%s);" % (m.fn_name, _KW if m.mixed else _FAST))
    for p in t.properties:
        out.append("PyObject* %s(PyObject* self, void*);" % p.getter_fn)
    return out


# ---- the type ----------------------------------------------------------------------

class _TypeEmitter(object):
    def __init__(self, t, unit_of=None):
        self.t = t
        self.out = []
        self.guards = set()
        self.local_attempts = {}  # Overload -> local attempt function name
        # Methods whose code goes into a further translation unit of the type:
        # method -> unit number (1, 2, ...); the others stay in the first.
        self.unit_of = unit_of or {}
        self.units = {}          # unit number -> (local blocks, public blocks)

    def local_sink(self, method):
        k = self.unit_of.get(method)
        return self.out if k is None else self.units.setdefault(k, ([], []))[0]

    def public_sink(self, method):
        k = self.unit_of.get(method)
        return self.public if k is None else self.units.setdefault(k, ([], []))[1]

    def host(self, owner=None):
        return host(owner or self.t)

    def self_expr(self, overload):
        return None if overload.static else "fn_clr_handle_of(self)"

    # attempts and methods

    def attempt_body(self, o):
        owner = o.owner
        lines = _locals(o.params)
        lines += _parse(o.params, ["return nullptr;"])
        lines += emit_call(host(owner), o.entry, o.params, o.result_shape, self.self_expr(o))
        return lines

    def emit_attempts(self):
        t = self.t
        for method in self.all_methods():
            if not method.is_group:
                continue
            for o in method.own:
                if o.export:
                    continue
                name = "attempt_%s_%s_%03d" % (t.prefix, method.py_name, o.nnn)
                self.local_attempts[o] = name
                self.local_sink(method).append(["PyObject* %s(%s) {" % (name, _attempt_params(o.static))] +
                                self.attempt_body(o) + ["}"])
        for o in t.exported_attempts:
            self.exported.append(["PyObject* %s(%s) {" % (o.attempt_fn, _ATTEMPT)] +
                                 self.attempt_body(o) + ["}"])

    def all_methods(self):
        out = list(self.t.methods)
        for instance_part, static_part in self.t.mixed:
            out += [static_part, instance_part]
        return out

    def method_prologue(self, method):
        if method.static:
            return ["    if (%s()) {" % invalidate_fn(self.t), "        return nullptr;", "    }"]
        return ["    if (!rzv_gen_has_handle(self)) {", "        return nullptr;", "    }"]

    def emit_methods(self):
        for method in self.all_methods():
            kw = "METH_NOARGS" not in method.table_flags
            params = (_KW if method.mixed else _FAST) if kw else "PyObject* self, PyObject*"
            if method.static:
                params = params.replace("PyObject* self", "PyObject*", 1)
            head = "PyObject* %s(%s) {" % (method.fn_name, params)
            body = self.method_prologue(method)
            if kw:
                body.append("    RzvGenHeldCall call(args, kwargs);" if method.mixed
                            else "    RZV_GEN_CALL(call);")
            if method.is_group:
                names = [self.local_attempts.get(o) or o.attempt_fn for o in method.candidates]
                self_arg = "nullptr" if method.static else "self"
                body.append("    static const rzv_gen_attempt attempts[] = {%s};" % ", ".join(names))
                if all(o in self.local_attempts for o in method.candidates):
                    # the candidates' readings, so that the group passes
                    # over those certain to refuse the call without their
                    # attempts
                    candidates = []
                    for k, o in enumerate(method.candidates):
                        lines, init = _candidate(o.params, "%03d" % k)
                        body += lines
                        candidates.append(init)
                    body += ["    static constexpr RzvGenCandidate candidates[] = {%s};"
                             % ", ".join(candidates),
                             "    return rzv_gen_run_group(%s, call, attempts, candidates, %d);"
                             % (self_arg, len(names))]
                else:
                    body.append("    return rzv_gen_run_group(%s, call, attempts, %d);"
                                % (self_arg, len(names)))
            elif method.own[0].nogil:
                body += emit_unlocked_call(self.host(), method.own[0].entry)
            else:
                o = method.own[0]
                body += _locals(o.params)
                if kw:
                    body += _parse(o.params, ["return nullptr;"])
                body += emit_call(self.host(), o.entry, o.params, o.result_shape,
                                  self.self_expr(o))
            self.public_sink(method).append([head] + body + ["}"])
            if method in self.unit_of:
                # the method table of the first unit names it
                self.declarations.append(head[:-2] + ";")

    # construction

    def ctor_attempt(self, c, name, hold):
        t = self.t
        lines = ["int %s(%s) {" % (name, _ATTEMPT if hold else _KW)]
        if not hold:
            lines.append("    RzvGenHeldCall call(args, kwargs);")
        lines += _locals(c.params)
        lines += _parse(c.params, ["return -1;"])
        args = _call_args(c.params, None)
        lines += ["    void* const handle = %s->%s(%s);" % (self.host(), c.entry, ", ".join(args)),
                  "    return rzv_gen_store_new_handle(self, handle, %s);"
                  % ("true" if struct_family(t) else "false"),
                  "}"]
        return lines

    def emit_construction(self):
        t = self.t
        self.public.append([
            "PyObject* wrpPy_tpsb_%s_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {"
            % t.prefix,
            "    if (%s()) {" % invalidate_fn(t), "        return nullptr;", "    }",
            "    return rzv_gen_tp_new(type, args, kwargs);", "}"])
        if not t.ctors:
            return
        init = "wrpPy_tpsb_%s_tp_init" % t.prefix
        if len(t.ctors) == 1:
            lines = self.ctor_attempt(t.ctors[0], init, False)
            self.public.append(lines)
            return
        names = []
        for c in t.ctors:
            name = "wrpPy_ctfn_%s_%03d_ctor" % (t.prefix, c.nnn)
            names.append(name)
            self.out.append(self.ctor_attempt(c, name, True))
        self.public.append([
            "int %s(%s) {" % (init, _KW),
            "    static const rzv_gen_ctor_attempt attempts[] = {%s};" % ", ".join(names),
            "    return rzv_gen_run_ctor_group(self, args, kwargs, attempts, %d);" % len(names),
            "}"])

    # properties

    def emit_setter_body(self, p, entry, self_expr, fail):
        shape = p.param_shape
        lines = ["    " + line for line in shape.local.format(v="a0").split("\n")]
        lines += ["    if (!%s(value, %s)) {" % (shape.converter, shape.target.format(v="a0")),
                 "        return %s;" % fail, "    }"]
        args = ([self_expr] if self_expr else []) + [e.format(v="a0") for e in shape.pass_expr]
        lines.append("    %s->%s(%s);" % (self.host(), entry, ", ".join(args)))
        return lines

    def emit_properties(self):
        t = self.t
        for p in t.properties:
            self.public.append(
                ["PyObject* %s(PyObject* self, void*) {" % p.getter_fn,
                 "    if (!rzv_gen_has_handle(self)) {", "        return nullptr;", "    }"] +
                emit_call(self.host(), p.getter_entry, [], p.shape, "fn_clr_handle_of(self)") +
                ["}"])
            if p.settable:
                self.public.append(
                    ["int %s(PyObject* self, PyObject* value, void*) {" % p.setter_fn,
                     "    if (value == nullptr) {", "        return rzv_gen_refuse_delete();", "    }",
                     "    if (!rzv_gen_has_handle(self)) {", "        return -1;", "    }"] +
                    self.emit_setter_body(p, p.setter_entry, "fn_clr_handle_of(self)", "-1") +
                    ["    return PyErr_Occurred() ? -1 : 0;", "}"])
        for p in t.statics:
            self.public.append(
                ["PyObject* %s(PyObject*, void*) {" % p.getter_fn,
                 "    if (%s()) {" % invalidate_fn(t), "        return nullptr;", "    }"] +
                emit_call(self.host(), p.getter_entry, [], p.shape, None) + ["}"])
            self.public.append(["PyGetSetDef %s = {const_cast<char*>(%s), %s, nullptr, nullptr, nullptr};"
                                % (p.def_name, c_string(p.py_name), p.getter_fn)])
            if p.settable:
                self.public.append(
                    ["PyObject* %s(PyObject*, PyObject* value) {" % p.setter_fn,
                     "    if (%s()) {" % invalidate_fn(t), "        return nullptr;", "    }"] +
                    self.emit_setter_body(p, p.setter_entry, None, "nullptr") +
                    ["    return rzv_gen_void_result();", "}"])

    # cast helpers

    def emit_casts(self):
        t = self.t
        prefix = "wrpPy_blts_%s_000_" % t.prefix
        inv = ["    if (%s()) {" % invalidate_fn(t), "        return nullptr;", "    }"]
        tobj = "&" + type_object(t)
        fns = []
        fns.append(["PyObject* %stype_of(PyObject*, PyObject*) {" % prefix] + inv +
                   ["    void* handle = nullptr;",
                    "    const int32_t rc = %s->btp_TypeOf(&handle);" % self.host(),
                    "    return rzv_gen_type_of_result(rc, handle);", "}"])
        if t.kind == "static class":
            for name in ("cast_to", "cast_as"):
                fns.append(["PyObject* %s%s(PyObject*, PyObject*) {" % (prefix, name),
                            "    return rzv_gen_cast_none();", "}"])
            fns.append(["PyObject* %sis_assignable(PyObject*, PyObject*) {" % prefix,
                        "    Py_RETURN_FALSE;", "}"])
        else:
            reference = t.kind == "class"
            for name, entry in (("cast_to", "btp_CastTo"), ("cast_as", "btp_CastAs")):
                if name == "cast_as" and reference:
                    arg = ["    void* source = nullptr;",
                           "    const int rc = rzv_gen_cast_arg_reference(obj, &source);"]
                    pass_arg = "source"
                else:
                    arg = ["    VariantArg source = {0, 0, nullptr};",
                           "    const int rc = rzv_gen_cast_arg_general(obj, &source, %s);"
                           % ("false" if name == "cast_to" else "true")]
                    pass_arg = "&source"
                fns.append(["PyObject* %s%s(PyObject*, PyObject* obj) {" % (prefix, name)] + inv + arg +
                           ["    if (rc <= 0) {", "        return rc < 0 ? nullptr : rzv_gen_cast_none();",
                            "    }", "    void* handle = nullptr;",
                            "    const int32_t status = %s->%s(%s, &handle);" % (self.host(), entry, pass_arg),
                            "    return rzv_gen_cast_result(status, handle, %s);" % tobj, "}"])
            if reference:
                arg = ["    void* source = nullptr;",
                       "    const int rc = rzv_gen_cast_arg_reference(obj, &source);"]
                pass_arg = "source"
            else:
                arg = ["    VariantArg source = {0, 0, nullptr};",
                       "    const int rc = rzv_gen_cast_arg_general(obj, &source, true);"]
                pass_arg = "&source"
            fns.append(["PyObject* %sis_assignable(PyObject*, PyObject* obj) {" % prefix] + inv + arg +
                       ["    if (rc <= 0) {", "        return rc < 0 ? nullptr : Py_NewRef(Py_False);", "    }",
                        "    return rzv_gen_assignable_result(%s->btp_IsAssignable(%s));"
                        % (self.host(), pass_arg), "}"])
        if t.kind in ("class", "struct"):
            fns.append(["PyObject* %sreinterpret_obj(PyObject*, PyObject* obj) {" % prefix] + inv +
                       ["    void* source = nullptr;",
                        "    if (!rzv_gen_reinterpret_arg(obj, &source)) {", "        return nullptr;", "    }",
                        "    void* handle = nullptr;",
                        "    const int32_t rc = %s->btp_ReInterpretObj(source, &handle);" % self.host(),
                        "    return rzv_gen_reinterpret_result(rc, obj, handle, %s);" % tobj, "}"])
        else:
            fns.append(["PyObject* %sreinterpret_obj(PyObject*, PyObject* obj) {" % prefix,
                        "    return rzv_gen_reinterpret_refused(obj, %s);" % tobj, "}"])
        if t.castfrom:
            fns.append(["PyObject* %scast_from(PyObject* self, PyObject* obj) {" % prefix,
                        "    if (!rzv_gen_has_handle(self)) {", "        return nullptr;", "    }",
                        "    void* type_handle = nullptr;",
                        "    if (!rzv_gen_cast_from_arg(obj, &type_handle)) {", "        return nullptr;", "    }",
                        "    void* handle = nullptr;",
                        "    const int32_t status = %s->btp_CastFrom(fn_clr_handle_of(self), type_handle, &handle);"
                        % self.host(),
                        "    return rzv_gen_cast_from_result(status, handle);", "}"])
        self.out.extend(fns)

    def cast_table(self):
        t = self.t
        prefix = "wrpPy_blts_%s_000_" % t.prefix
        cast_from = prefix + "cast_from" if t.castfrom else "rzv_gen_cast_from_none"
        return [
            '    {"_type_of", %stype_of, METH_NOARGS | METH_STATIC, nullptr},' % prefix,
            '    {"_cast_to", %scast_to, METH_O | METH_STATIC, nullptr},' % prefix,
            '    {"_cast_from", %s, METH_O, nullptr},' % cast_from,
            '    {"_reinterpret_obj", %sreinterpret_obj, METH_O | METH_STATIC, nullptr},' % prefix,
            '    {"_cast_as", %scast_as, METH_O | METH_STATIC, nullptr},' % prefix,
            '    {"_is_assignable", %sis_assignable, METH_O | METH_STATIC, nullptr},' % prefix,
        ]

    # converters

    def emit_converters(self):
        t = self.t
        tobj = "&" + type_object(t)
        name = c_string(t.name)
        if t.has_to_clr:
            if t.kind == "class":
                self.out.append(["int32_t is_assignable_%s(void* handle) {" % t.prefix,
                                 "    return %s->btp_IsAssignable(handle);" % self.host(), "}"])
                self.public.append([
                    "int wrpPy_conv_py_to_clr_%s(PyObject* obj, void** out) {" % t.prefix,
                    "    return rzv_gen_class_to_clr(obj, out, %s, %s, %s, is_assignable_%s);"
                    % (tobj, name, invalidate_fn(t), t.prefix), "}"])
            else:
                helper = "rzv_gen_struct_to_clr" if t.kind == "struct" else "rzv_gen_interface_to_clr"
                self.out.append(["int32_t is_assignable_%s(const VariantArg* record) {" % t.prefix,
                                 "    return %s->btp_IsAssignable(record);" % self.host(), "}"])
                self.public.append([
                    "int wrpPy_conv_py_to_clr_%s(PyObject* obj, VariantArg* out) {" % t.prefix,
                    "    return %s(obj, out, %s, %s, %s, is_assignable_%s);"
                    % (helper, tobj, name, invalidate_fn(t), t.prefix), "}"])
        if t.has_to_py:
            if t.kind == "interface":
                self.public.append([
                    "PyObject* wrpPy_conv_clr_to_py_%s(const PyObjectOutArg& result) {" % t.prefix,
                    "    return fn_conv_clr_ifcimpl_to_py_ifcimpl(result, %s);" % tobj, "}"])
            else:
                self.public.append([
                    "PyObject* wrpPy_conv_clr_to_py_%s(void* handle) {" % t.prefix,
                    "    return rzv_gen_handle_to_py(handle, %s);" % tobj, "}"])

    # tables and the type object

    def emit_tables(self):
        t = self.t
        fam = "struct" if struct_family(t) else "object"
        rows = []
        if "disposable" in t.slots:
            rows.append('    {"__enter__", wrpPye_bltp_idisposable_enter, METH_NOARGS, nullptr},')
            rows.append('    {"__exit__", rzv_gen_disposable_exit, METH_VARARGS, nullptr},')
        slot = collection_slot(t)
        for name, fn, flags in SLOT_METHODS.get(slot, []):
            if "METH_KEYWORDS" in flags:
                fn = "RZV_GEN_KWFN(%s)" % self.guard(fn, "kwargs")
            else:
                fn = self.guard(fn, "binary")
            rows.append("    {%s, %s, %s, nullptr}," % (c_string(name), fn, flags))
        # own methods, then the parent interfaces' (their exported functions)
        for m in t.methods + t.repeated_methods:
            fn = m.fn_name if "METH_NOARGS" in m.table_flags else "RZV_GEN_KWFN(%s)" % m.fn_name
            rows.append("    {%s, %s, %s, nullptr}," % (c_string(m.py_name), fn, fast_flags(m)))
        if t.has_get_type:
            rows.append('    {"get_type", rzv_gen_%s_get_type, METH_NOARGS, nullptr},' % fam)
        for p in t.statics:
            if p.settable:
                rows.append("    {%s, %s, METH_O | METH_STATIC, nullptr}," % (c_string(p.setter_def),
                                                                            p.setter_fn))
        rows += self.cast_table()
        rows.append("    {nullptr, nullptr, 0, nullptr},")
        self.public.append(["PyMethodDef wrpPy_tymd_%s[] = {" % t.prefix] + rows + ["};"])
        if has_property_table(t):
            rows = []
            if slot:
                rows.append('    {const_cast<char*>("length"), %s, nullptr, nullptr, nullptr},'
                            % self.guard("wrpPye_bltp_icol_length", "getter"))
            for p in t.properties:
                rows.append("    {const_cast<char*>(%s), %s, %s, nullptr, nullptr}," %
                            (c_string(p.py_name), p.getter_fn, p.setter_fn or "nullptr"))
            # the parent interfaces' getters (their properties are read-only)
            for p in t.repeated_properties:
                rows.append("    {const_cast<char*>(%s), %s, nullptr, nullptr, nullptr}," %
                            (c_string(p.py_name), p.getter_fn))
            rows.append("    {nullptr, nullptr, nullptr, nullptr, nullptr},")
            self.public.append(["PyGetSetDef wrpPy_typd_%s[] = {" % t.prefix] + rows + ["};"])
        for instance_part, static_part in t.mixed:
            for nnn, part in (("000", instance_part), ("001", static_part)):
                self.public.append(["PyMethodDef wrpPy_mxml_%s_%s_%s = {%s, RZV_GEN_KWFN(%s), %s, nullptr};"
                                    % (t.prefix, nnn, part.py_name, c_string(part.py_name),
                                       part.fn_name, part.table_flags)])

    def guard(self, fn, kind):
        """A forward to the interop wrapper's `fn` that first refuses an
        instance without a CLR object (made by T.__new__(T)), as the type's
        own members do, so that no null handle reaches the CLR."""
        name = "guarded_%s_%s" % (self.t.prefix, fn)
        if name in self.guards:
            return name
        self.guards.add(name)
        result, params, fail = _SLOT_SIGNATURES[kind]
        names = ["a%d" % i for i in range(len(params))]
        decl = "".join(", %s %s" % (p, n) for p, n in zip(params, names))
        self.out.append(["%s %s(PyObject* self%s) {" % (result, name, decl),
                         "    if (!rzv_gen_has_handle(self)) {", "        return %s;" % fail, "    }",
                         "    return %s(%s);" % (fn, ", ".join(["self"] + names)), "}"])
        return name

    def emit_item_tables(self):
        """The item and subscript slots of a type with its own element access
        (`items`): thunks over the host binding and a shared table."""
        t = self.t
        length = [p for p in t.properties if p.clr_name == "Length"][0]
        h = "%s::get_instance()" % host_class(t)
        lines = ["namespace {", ""]
        for name, entry in (("get", "btp_SqGetItem"), ("get_nocheck", "btp_SqGetItemNoCheck")):
            lines += ["int32_t wrpPy_tyit_%s_%s(void* h, int32_t i, PyObjectOutArg* out) {"
                      % (t.prefix, name),
                      "    return %s->%s(h, i, out);" % (h, entry), "}", ""]
        lines += ["int32_t wrpPy_tyit_%s_length(void* h) {" % t.prefix,
                  "    return %s->%s(h);" % (h, length.getter_entry), "}", "",
                  "const RzvGenItems wrpPy_tyit_%s = {wrpPy_tyit_%s_get, wrpPy_tyit_%s_get_nocheck, "
                  "wrpPy_tyit_%s_length, wrpPy_conv_clr_to_py_%s_%s};"
                  % (t.prefix, t.prefix, t.prefix, t.prefix, t.items.type_id, t.items.name), "",
                  "PyObject* wrpPy_tyit_%s_sq_item(PyObject* self, Py_ssize_t i) {" % t.prefix,
                  "    return rzv_gen_items_sq_item(self, i, wrpPy_tyit_%s);" % t.prefix, "}", "",
                  "PyObject* wrpPy_tyit_%s_mp_subscript(PyObject* self, PyObject* key) {" % t.prefix,
                  "    return rzv_gen_items_mp_subscript(self, key, wrpPy_tyit_%s);" % t.prefix,
                  "}", "", "}  // namespace", "",
                  "PySequenceMethods wrpPy_tysd_%s = [] {" % t.prefix,
                  "    PySequenceMethods m{};",
                  "    m.sq_item = wrpPy_tyit_%s_sq_item;" % t.prefix,
                  "    return m;", "}();", "",
                  "PyMappingMethods wrpPy_tygd_%s = [] {" % t.prefix,
                  "    PyMappingMethods m{};",
                  "    m.mp_subscript = wrpPy_tyit_%s_mp_subscript;" % t.prefix,
                  "    return m;", "}();"]
        self.out.append(lines)

    def emit_slot_tables(self):
        """The sequence (and for lists the mapping) slots of the interop
        collection or list wrappers."""
        t = self.t
        if t.items is not None:
            self.emit_item_tables()
            return
        slot = collection_slot(t)
        if slot is None:
            return
        fam = "ilist" if slot == "list" else "icol"
        g = self.guard
        seq = ["PySequenceMethods wrpPy_tysd_%s = [] {" % t.prefix,
               "    PySequenceMethods m{};",
               "    m.sq_length = %s;" % g("wrpPye_bltp_icol_sq_length", "len"),
               "    m.sq_concat = %s;" % g("wrpPye_bltp_%s_sq_concat" % fam, "binary"),
               "    m.sq_repeat = %s;" % g("wrpPye_bltp_%s_sq_repeat" % fam, "ssize")]
        if slot == "list":
            seq += ["    m.sq_item = %s;" % g("wrpPye_bltp_ilist_sq_item", "ssize"),
                    "    m.sq_ass_item = %s;" % g("wrpPye_bltp_ilist_sq_ssitem", "ssize_obj")]
        seq.append("    m.sq_contains = %s;" % g("wrpPye_bltp_%s_sq_contains" % fam, "objobj"))
        if slot == "list":
            seq += ["    m.sq_inplace_concat = %s;"
                    % g("wrpPye_bltp_ilist_sq_inplace_concat", "binary"),
                    "    m.sq_inplace_repeat = %s;"
                    % g("wrpPye_bltp_ilist_sq_inplace_repeat", "ssize")]
        seq += ["    return m;", "}();"]
        self.out.append(seq)
        if slot == "list":
            self.out.append(["PyMappingMethods wrpPy_tygd_%s = [] {" % t.prefix,
                             "    PyMappingMethods m{};",
                             "    m.mp_length = %s;" % g("wrpPye_bltp_icol_sq_length", "len"),
                             "    m.mp_subscript = %s;" % g("wrpPye_bltp_ilist_mp_subscript",
                                                           "binary"),
                             "    m.mp_ass_subscript = %s;"
                             % g("wrpPye_bltp_ilist_mp_ssubscript", "objobjarg"),
                             "    return m;", "}();"])

    def emit_type_object(self):
        t = self.t
        family = "RZV_GEN_STRUCT_FAMILY" if struct_family(t) else "RZV_GEN_CLASS_FAMILY"
        lines = ["PyTypeObject %s = [] {" % type_object(t),
                 "    PyTypeObject t;",
                 "    rzv_gen_init_type(&t, %s, %s);" % (c_string(t.py_full_name), family),
                 "    t.tp_new = wrpPy_tpsb_%s_tp_new;" % t.prefix,
                 "    t.tp_init = %s;" % ("wrpPy_tpsb_%s_tp_init" % t.prefix if t.ctors
                                           else "wrapClrObject_tp_init_fault"),
                 "    t.tp_methods = wrpPy_tymd_%s;" % t.prefix]
        if has_property_table(t):
            lines.append("    t.tp_getset = wrpPy_typd_%s;" % t.prefix)
        if collection_slot(t) or t.items is not None:
            lines.append("    t.tp_as_sequence = &wrpPy_tysd_%s;" % t.prefix)
            if collection_slot(t) == "list" or t.items is not None:
                lines.append("    t.tp_as_mapping = &wrpPy_tygd_%s;" % t.prefix)
        if t.base is not None:
            lines.append("    t.tp_base = &%s;" % type_object(t.base))
        if "iterable" in t.slots:
            lines.append("    t.tp_iter = %s;" % self.guard("wrpPye_bltp_iterable_iter", "unary"))
        for slot in t.slots:
            typed = typed_iterable_slot(slot)
            if typed is not None:
                lines.append("    t.tp_iter = %s;" % self.guard(typed.iter_fn, "unary"))
        lines += ["    return t;", "}();"]
        self.public.append(lines)

    def emit_installer(self):
        t = self.t
        if not t.statics and not t.mixed:
            return
        rows = ["        {%s, &%s, nullptr, nullptr}," % (c_string(p.py_name), p.def_name)
                for p in t.statics]
        for instance_part, static_part in t.mixed:
            rows.append("        {%s, nullptr, &wrpPy_mxml_%s_001_%s, &wrpPy_mxml_%s_000_%s},"
                        % (c_string(instance_part.py_name), t.prefix, static_part.py_name,
                           t.prefix, instance_part.py_name))
        self.public.append(["int wrpPy_eypi_%s() {" % t.prefix,
                            "    static const RzvGenStaticMember members[] = {"] + rows +
                           ["    };",
                            "    return rzv_gen_install_statics(&%s, members, %d);"
                            % (type_object(t), len(rows)), "}"])

    def parts(self):
        """The blocks of the type's code, in an order that compiles."""
        t = self.t
        self.public = []
        self.exported = []
        self.declarations = []
        host_lines = emit_host_class(t, t.entry_points, lambda ep: entry_signature(t, ep))
        self.host_class = host_lines[:host_lines.index("};") + 1]
        queries = [query_fn(r) if hasattr(r, "prefix") else r.validity_query for r in t.referenced]
        # the exported query of an interface reports its own binding only, even
        # when its record also covers the parents whose members it repeats
        has_record = bool(t.referenced) and t.kind != "interface"
        validity = emit_validity(t, queries, has_record)
        self.emit_attempts()
        self.emit_converters()
        self.emit_casts()
        self.emit_construction()
        self.emit_methods()
        self.emit_properties()
        if self.declarations:
            self.public.append(["// Defined with the type's further translation units."] +
                               self.declarations)
        self.emit_tables()
        self.emit_slot_tables()
        self.emit_type_object()
        self.emit_installer()
        anon = ["namespace {", ""]
        for block in self.out:
            anon += block + [""]
        anon.append("}  // namespace")
        parts = [["// ==== %s" % t.py_full_name], host_lines, validity]
        parts += self.exported
        parts.append(anon)
        parts += self.public
        return parts


def unit_text(emitter, k, count, source, headers):
    """Further translation unit k of a type split by emit_type_units: the
    host binding class again (its members are inline; its constructor is
    defined in the first unit) and a share of the methods."""
    t = emitter.t
    local, public = emitter.units.get(k, ([], []))
    parts = [banner(source, "%s, methods, unit %d of %d" % (t.py_full_name, k + 1, count)),
             ["#include %s" % c_string(h) for h in headers],
             ["// ==== %s (unit %d of %d)" % (t.py_full_name, k + 1, count)],
             emitter.host_class,
             ["bool %s();" % invalidate_fn(t)]]
    anon = ["namespace {", ""]
    for block in local:
        anon += block + [""]
    anon.append("}  // namespace")
    parts.append(anon)
    parts += public
    return join(parts)


def emit_type_units(t, source, headers, count):
    """One large type over `count` translation units, so that its code
    compiles in parallel: the methods are shared out in table order over the
    further units by their numbers of entry points; everything else stays in
    the first unit.
    Returns the texts, the first unit's first."""
    methods = list(t.methods)
    total = sum(len(m.candidates) for m in methods)
    unit_of = {}
    done = 0
    for m in methods:
        # the first unit holds the binding, construction, properties, casts
        # and tables, the further ones the methods
        unit_of[m] = 1 + (done * (count - 1)) // max(total, 1)
        done += len(m.candidates)
    emitter = _TypeEmitter(t, unit_of)
    first = join([banner(source, "%s, unit 1 of %d" % (t.py_full_name, count)),
                  ["#include %s" % c_string(h) for h in headers]] + emitter.parts())
    return [first] + [unit_text(emitter, k, count, source, headers) for k in range(1, count)]


def emit_types(types, source, headers):
    """One translation unit holding the given types of one module."""
    what = types[0].py_full_name if len(types) == 1 else "%s and %d more types" % (
        types[0].py_full_name, len(types) - 1)
    parts = [banner(source, what), ["#include %s" % c_string(h) for h in headers]]
    for t in types:
        parts += _TypeEmitter(t).parts()
    return join(parts)
