// Refusals of the stream converter's file-object tests, known without running
// them.
//
// The stream converter asks whether an argument is an instance of the io
// classes RawIOBase and BufferedIOBase and of quarel.baselib's BytesAsStream.
// Against the two ABCs that runs ABCMeta.__instancecheck__, a Python
// function, which costs more than the rest of a call; the overload groups
// ask here first (wrpPye_stream_refusal_known) and pass a stream candidate
// over when the answer is certainly "refused".
//
// The contract:
//   - "known" is exactly what the tests would answer at that moment: true
//     only when every class tested would refuse the argument, reached by a
//     path through the interpreter that runs no Python code; false tells
//     nothing, and the converter then runs the tests themselves.
//   - Neither the question nor the reading behind it runs Python code: no
//     import, no attribute lookup that could reach a descriptor of the
//     user's, no hashing or comparing of any object but the argument's type
//     (whose metaclass is `type`), no release of a reference whose object
//     could run code on its way out (replaced references are dropped last).
//   - Everything read again later is held: the classes, their metaclass's
//     __instancecheck__ and its code and globals, the ABC's data object, the
//     C functions of the abc module.  An object held is
//     never freed, so a later identity comparison cannot be fooled by a new
//     object at the same address, and nothing depends on version tags of
//     types, which a type can be given again.  An interpreter's readings
//     are released as it ends (rzv_at_interpreter_end).
//
// What the question checks; each condition is what one step of the real
// test reads, so that all of them holding is that test refusing.  The
// argument's type T must let its instances tell their class without running
// code (the generic attribute lookup, and object's own __class__), and T's
// metaclass must be `type`, whose hash and comparison run no code.  Then, for each class tested:
//   - a plain type (its metaclass is `type` itself) refuses while T is no
//     subtype of it;
//   - an ABC refuses from its negative cache, as the abc module's C test
//     `_abc_instancecheck` answers, when (all compared by identity with
//     what is held)
//       * the class's metaclass looks attributes up as `type` does;
//       * the metaclass's __instancecheck__ is the function held, whose code
//         is still the code held, whose globals have not changed since they
//         were read (their dictionary version), and the class's `_abc_impl`
//         is the data object held (and the metaclass has none);
//       * the data's negative cache was read at the current cache token;
//       * the positive cache holds no entry of T's hash, and the negative
//         cache exactly one, a plain weak reference to T: the set look-ups
//         of the C test then compare nothing but T with itself.
// The reading (wrpPye_stream_note_refusal, after the tests refused an
// argument) trusts a metaclass's __instancecheck__ only when its code is
// that of the abc module's own, `return _abc_instancecheck(cls, instance)`
// (compared with the same source compiled at the module's start), and the
// `_abc_instancecheck` of its globals is the C function of the `_abc`
// module's own method table.  Anything else is not trusted, as everything
// is before 3.7, where the abc module is Python code throughout.
//
// Tracing and profiling functions run inside the Python frame of the test,
// so while one is set nothing is known.
#include <cstring>
#include <string>

#include "ruzuvud/bridge/streams.h"
#include "ruzuvud/pycompat.h"
#include "std_types.h"

#if PY_VERSION_HEX >= 0x03070000

namespace {

constexpr std::size_t k_classes = 3;

// The abc module's data of one ABC (`_abc._abc_data`), as the C module
// lays it out; checked against `_abc._get_dump` before it is read.
struct AbcData {
    PyObject_HEAD
    PyObject* registry;
    PyObject* cache;
    PyObject* negative_cache;
    unsigned long long negative_cache_version;
};

// The reference code of the abc module's __instancecheck__, compiled once
// per process.
struct ReferenceCode {
    bool ready = false;
    std::string bytes;
    int flags = 0;
    int nlocals = 0;
};
ReferenceCode g_reference;

// How one class tested answers; every pointer held.
struct ClassTest {
    PyObject* cls = nullptr;
    bool trusted = false;
    bool plain = false;          // a plain type
    PyObject* check = nullptr;   // the metaclass's __instancecheck__
    PyObject* code = nullptr;    // its code
    PyObject* globals = nullptr; // its globals
    uint64_t globals_version = 0;
    PyObject* impl = nullptr;    // the class's `_abc_impl` (its type checked when read)
    PyObject* token = nullptr;   // the `_abc` module's get_cache_token, bound here
    PyObject* module = nullptr;  // that module
};

struct Memory {
    long long interpreter = -1;  // -1: an empty slot
    bool complete = false;       // every class trusted
    ClassTest tests[k_classes];
};
Memory g_memories[4];
unsigned g_next_memory = 0;

PyObject* g_instancecheck_name = nullptr;
PyObject* g_abc_test_name = nullptr;
PyObject* g_impl_name = nullptr;
PyObject* g_class_name = nullptr;

bool names_ready() {
    struct Name {
        PyObject** slot;
        const char* text;
    };
    static const Name names[] = {{&g_instancecheck_name, "__instancecheck__"},
                                 {&g_abc_test_name, "_abc_instancecheck"},
                                 {&g_impl_name, "_abc_impl"},
                                 {&g_class_name, "__class__"}};
    for (const Name& n : names) {
        if (*n.slot == nullptr) {
            *n.slot = PyUnicode_InternFromString(n.text);
            if (*n.slot == nullptr) {
                PyErr_Clear();
                return false;
            }
        }
    }
    return true;
}

// The calling interpreter, as a number no later interpreter reuses.
long long interpreter_key() {
#if PY_VERSION_HEX >= 0x03090000
    return static_cast<long long>(PyInterpreterState_GetID(PyInterpreterState_Get()));
#else
    return static_cast<long long>(PyInterpreterState_GetID(PyThreadState_Get()->interp));
#endif
}

uint64_t dict_version(PyObject* dict) {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

// The code's bytecode as the compiler wrote it (a new reference), or null.
PyObject* code_bytes(PyObject* code) {
#if PY_VERSION_HEX >= 0x030B0000
    return PyCode_GetCode(reinterpret_cast<PyCodeObject*>(code));
#else
    return Py_NewRef(reinterpret_cast<PyCodeObject*>(code)->co_code);
#endif
}

// Is `code` the abc module's own __instancecheck__: the same bytecode,
// flags and locals as the reference, the one global name
// `_abc_instancecheck`, two positional parameters and no others?
bool is_reference_code(PyObject* code) {
    if (!g_reference.ready || !PyCode_Check(code)) {
        return false;
    }
    auto* co = reinterpret_cast<PyCodeObject*>(code);
    if (co->co_argcount != 2 || co->co_kwonlyargcount != 0 ||
#if PY_VERSION_HEX >= 0x03080000
        co->co_posonlyargcount != 0 ||
#endif
        co->co_flags != g_reference.flags || co->co_nlocals != g_reference.nlocals ||
        !PyTuple_CheckExact(co->co_names) || PyTuple_GET_SIZE(co->co_names) != 1 ||
        PyTuple_GET_ITEM(co->co_names, 0) != g_abc_test_name) {
        return false;
    }
    PyObject* bytes = code_bytes(code);
    const bool same = bytes != nullptr && PyBytes_CheckExact(bytes) &&
                      static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)) ==
                          g_reference.bytes.size() &&
                      std::memcmp(PyBytes_AS_STRING(bytes), g_reference.bytes.data(),
                                  g_reference.bytes.size()) == 0;
    Py_XDECREF(bytes);
    PyErr_Clear();
    return same;
}

// The value of `_abc_instancecheck` in `globals`, read only when every key
// is a str (so the look-up compares nothing but text), or null.
PyObject* abc_test_of(PyObject* globals) {
    if (!PyDict_CheckExact(globals)) {
        return nullptr;
    }
    PyObject* found = nullptr;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(globals, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) {
            return nullptr;
        }
        if (key == g_abc_test_name) {
            found = value;
        }
    }
    return found;
}

// The method of `def` named `name`, or null.
PyMethodDef* method_named(PyModuleDef* def, const char* name) {
    for (PyMethodDef* m = def->m_methods; m != nullptr && m->ml_name != nullptr; ++m) {
        if (std::strcmp(m->ml_name, name) == 0) {
            return m;
        }
    }
    return nullptr;
}

// If `fn` is `_abc_instancecheck` of an `_abc` module's own method table,
// that module (borrowed), else null.
PyObject* abc_module_of(PyObject* fn) {
    if (fn == nullptr || Py_TYPE(fn) != &PyCFunction_Type) {
        return nullptr;
    }
    PyObject* module = PyCFunction_GET_SELF(fn);
    PyModuleDef* def = module != nullptr && PyModule_CheckExact(module)
                           ? PyModule_GetDef(module)
                           : nullptr;
    if (def == nullptr || def->m_name == nullptr || std::strcmp(def->m_name, "_abc") != 0) {
        PyErr_Clear();
        return nullptr;
    }
    PyMethodDef* own = method_named(def, "_abc_instancecheck");
    return own != nullptr && reinterpret_cast<PyCFunctionObject*>(fn)->m_ml == own ? module
                                                                                     : nullptr;
}

// The module's function `name`, bound to it here (a new reference), or null.
PyObject* bound_function(PyObject* module, const char* name) {
    PyMethodDef* m = method_named(PyModule_GetDef(module), name);
    PyObject* fn = m != nullptr ? PyCFunction_NewEx(m, module, nullptr) : nullptr;
    if (fn == nullptr) {
        PyErr_Clear();
    }
    return fn;
}

void drop(ClassTest& t) {
    PyObject* held[] = {t.cls, t.check, t.code, t.globals, t.impl, t.token, t.module};
    t = ClassTest{};
    for (PyObject* o : held) {
        Py_XDECREF(o);
    }
}

// Does the class's test stand as it was read: its metaclass (whichever it
// is now) finds the same function, whose code and globals are unchanged, and
// the class the same data?  Runs no code.
bool still_current(const ClassTest& t) {
    PyObject* cls = t.cls;
    if (t.plain) {
        return PyType_CheckExact(cls);
    }
    PyTypeObject* meta = Py_TYPE(cls);
    return meta->tp_getattro == PyType_Type.tp_getattro &&
           _PyType_Lookup(meta, g_instancecheck_name) == t.check &&
           PyFunction_GET_CODE(t.check) == t.code && dict_version(t.globals) == t.globals_version &&
           _PyType_Lookup(meta, g_impl_name) == nullptr &&
           _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls), g_impl_name) == t.impl;
}

// Is the set's layout as it reads: null, or an exact set of `size` entries?
bool set_matches(PyObject* set, PyObject* copy) {
    const Py_ssize_t size = PyAnySet_Check(copy) ? PySet_GET_SIZE(copy) : -1;
    if (set == nullptr) {
        return size == 0;
    }
    return Py_TYPE(set) == &PySet_Type && PySet_GET_SIZE(set) == size;
}

// Reads how `cls` answers into `t`, which it replaces (references dropped
// are handed to `dropped`).  Runs no code.
void read_class(PyObject* cls, ClassTest& t, ClassTest& dropped) {
    dropped = t;
    t = ClassTest{};
    t.cls = Py_NewRef(cls);
    if (PyType_CheckExact(cls)) {
        t.plain = true;
        t.trusted = true;
        return;
    }
    if (!PyType_Check(cls)) {
        return;
    }
    PyTypeObject* meta = Py_TYPE(cls);
    PyObject* check = _PyType_Lookup(meta, g_instancecheck_name);
    if (meta->tp_getattro != PyType_Type.tp_getattro || check == nullptr ||
        !PyFunction_Check(check) || PyFunction_GET_CLOSURE(check) != nullptr ||
        !is_reference_code(PyFunction_GET_CODE(check))) {
        return;
    }
    PyObject* globals = PyFunction_GET_GLOBALS(check);
    PyObject* module = abc_module_of(abc_test_of(globals));
    PyObject* impl = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls), g_impl_name);
    if (module == nullptr || _PyType_Lookup(meta, g_impl_name) != nullptr || impl == nullptr ||
        Py_TYPE(impl)->tp_descr_get != nullptr ||
        Py_TYPE(impl)->tp_basicsize != static_cast<Py_ssize_t>(sizeof(AbcData))) {
        return;
    }
    t.check = Py_NewRef(check);
    t.code = Py_NewRef(PyFunction_GET_CODE(check));
    t.globals = Py_NewRef(globals);
    t.globals_version = dict_version(globals);
    t.impl = Py_NewRef(impl);
    t.module = Py_NewRef(module);
    t.token = bound_function(module, "get_cache_token");
    // the C module's own reading of the data checks its type and gives
    // copies of the caches and their version, against which the layout is
    // checked
    PyObject* get_dump = bound_function(module, "_get_dump");
    PyObject* dump = get_dump != nullptr ? PyObject_CallFunctionObjArgs(get_dump, cls, nullptr)
                                         : nullptr;
    if (t.token != nullptr && dump != nullptr && PyTuple_CheckExact(dump) &&
        PyTuple_GET_SIZE(dump) == 4) {
        const auto* data = reinterpret_cast<const AbcData*>(impl);
        const unsigned long long version = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(dump, 3));
        t.trusted = !PyErr_Occurred() && version == data->negative_cache_version &&
                    set_matches(data->cache, PyTuple_GET_ITEM(dump, 1)) &&
                    set_matches(data->negative_cache, PyTuple_GET_ITEM(dump, 2));
    }
    Py_XDECREF(dump);
    Py_XDECREF(get_dump);
    PyErr_Clear();
}

Memory* memory_of(long long interpreter) {
    for (Memory& m : g_memories) {
        if (m.interpreter == interpreter) {
            return &m;
        }
    }
    return nullptr;
}

bool tracing() {
    const PyThreadState* ts = PyThreadState_Get();
    return ts->c_tracefunc != nullptr || ts->c_profilefunc != nullptr;
}

// Do instances of `type` tell their class without running code, and does
// the type hash and compare as `type` does?
bool tells_its_class(PyTypeObject* type) {
    if (Py_TYPE(type) != &PyType_Type || type->tp_getattro != PyObject_GenericGetAttr) {
        return false;
    }
    PyObject* own = _PyType_Lookup(&PyBaseObject_Type, g_class_name);
    return own != nullptr && _PyType_Lookup(type, g_class_name) == own;
}

// Does the exact set `set` (or null) hold a plain weak reference to `type`
// among its entries of the hash `hash`, and how many entries has it of that
// hash?
Py_ssize_t entries_of_hash(PyObject* set, PyTypeObject* type, Py_hash_t hash, bool* holds) {
    *holds = false;
    if (set == nullptr) {
        return 0;
    }
    const auto* so = reinterpret_cast<const PySetObject*>(set);
    Py_ssize_t count = 0;
    for (Py_ssize_t i = 0; i <= so->mask; ++i) {
        const setentry& e = so->table[i];
        if (e.hash != hash || e.key == nullptr) {
            continue;
        }
        ++count;
        if (PyWeakref_CheckRefExact(e.key) &&
            PyWeakref_GET_OBJECT(e.key) == reinterpret_cast<PyObject*>(type)) {
            *holds = true;
        }
    }
    return count;
}

// The answer of the C test's caches: does `data` refuse `type` from its
// negative cache, comparing nothing but `type` with itself?
bool negative_cache_refuses(const AbcData* data, PyTypeObject* type, Py_hash_t hash) {
    bool holds = false;
    if (data->cache != nullptr && PySet_GET_SIZE(data->cache) != 0 &&
        entries_of_hash(data->cache, type, hash, &holds) != 0) {
        return false;
    }
    return entries_of_hash(data->negative_cache, type, hash, &holds) == 1 && holds;
}

// The cache token as the `_abc` module of `fn` counts it.
bool cache_token(PyObject* fn, unsigned long long* token) {
    PyObject* value = PyObject_CallObject(fn, nullptr);
    bool ok = value != nullptr && PyLong_CheckExact(value);
    if (ok) {
        *token = PyLong_AsUnsignedLongLong(value);
        ok = !PyErr_Occurred();
    }
    Py_XDECREF(value);
    if (!ok) {
        PyErr_Clear();
    }
    return ok;
}

// The cache token of one `_abc` module, asked once per question.
struct TokenOf {
    PyObject* module = nullptr;
    unsigned long long token = 0;
};

bool class_refuses(const ClassTest& t, PyTypeObject* type, Py_hash_t hash, TokenOf& token) {
    if (!still_current(t)) {
        return false;
    }
    if (t.plain) {
        return !PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(t.cls));
    }
    if (token.module != t.module) {
        if (!cache_token(t.token, &token.token)) {
            return false;
        }
        token.module = t.module;
    }
    const auto* data = reinterpret_cast<const AbcData*>(t.impl);
    return data->negative_cache_version == token.token && negative_cache_refuses(data, type, hash);
}

// As an interpreter ends, in that interpreter: its readings are released.
void release_interpreter() {
    Memory* m = memory_of(interpreter_key());
    if (m == nullptr) {
        return;
    }
    ClassTest dropped[k_classes];
    for (std::size_t i = 0; i < k_classes; ++i) {
        dropped[i] = m->tests[i];
    }
    *m = Memory{};
    for (ClassTest& t : dropped) {
        drop(t);
    }
}

}  // namespace

void wrpPye_stream_refusals_start() {
    rzv_at_interpreter_end(&release_interpreter);
    if (g_reference.ready || !names_ready()) {
        return;
    }
    static const char source[] =
        "def __instancecheck__(cls, instance):\n"
        "    return _abc_instancecheck(cls, instance)\n";
    PyObject* module = Py_CompileString(source, "<abc>", Py_file_input);
    PyObject* code = nullptr;
    if (module != nullptr && PyCode_Check(module)) {
        PyObject* consts = reinterpret_cast<PyCodeObject*>(module)->co_consts;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(consts) && code == nullptr; ++i) {
            if (PyCode_Check(PyTuple_GET_ITEM(consts, i))) {
                code = PyTuple_GET_ITEM(consts, i);
            }
        }
    }
    PyObject* bytes = code != nullptr ? code_bytes(code) : nullptr;
    if (bytes != nullptr && PyBytes_Check(bytes)) {
        auto* co = reinterpret_cast<PyCodeObject*>(code);
        g_reference.bytes.assign(PyBytes_AS_STRING(bytes),
                                 static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
        g_reference.flags = co->co_flags;
        g_reference.nlocals = co->co_nlocals;
        g_reference.ready = true;
    }
    Py_XDECREF(bytes);
    Py_XDECREF(module);
    PyErr_Clear();
}

void wrpPye_stream_note_refusal(PyObject* const* classes, std::size_t count) {
    if (count != k_classes || !g_reference.ready) {
        return;
    }
    const long long interpreter = interpreter_key();
    Memory* m = memory_of(interpreter);
    if (m == nullptr) {
        m = memory_of(-1);  // an empty slot, else one in turn
        if (m == nullptr) {
            m = &g_memories[g_next_memory++ % (sizeof(g_memories) / sizeof(g_memories[0]))];
            // another interpreter's, still running (an ending one releases
            // its own): its references are not released here
            *m = Memory{};
        }
        m->interpreter = interpreter;
    }
    ClassTest dropped[k_classes];
    bool complete = true;
    for (std::size_t i = 0; i < k_classes; ++i) {
        ClassTest& t = m->tests[i];
        if (t.cls != classes[i] || !t.trusted || !still_current(t)) {
            read_class(classes[i], t, dropped[i]);
        }
        complete = complete && t.trusted;
    }
    m->complete = complete;
    // last: an object released here may run code of its own
    for (ClassTest& t : dropped) {
        drop(t);
    }
}

std::size_t wrpPye_stream_refusal_interpreters() {
    std::size_t count = 0;
    for (const Memory& m : g_memories) {
        count += m.interpreter != -1 ? 1 : 0;
    }
    return count;
}

void wrpPye_stream_forget_refusals() {
    // a new start of the module: the references belong to a runtime gone
    for (Memory& m : g_memories) {
        m = Memory{};
    }
    g_next_memory = 0;
    g_reference = ReferenceCode{};
    for (PyObject** name : {&g_instancecheck_name, &g_abc_test_name, &g_impl_name, &g_class_name}) {
        *name = nullptr;
    }
}

bool wrpPye_stream_refusal_known(PyObject* obj) {
    const Memory* m = memory_of(interpreter_key());
    PyTypeObject* type = Py_TYPE(obj);
    if (m == nullptr || !m->complete || tracing() || !tells_its_class(type)) {
        return false;
    }
    // `type` hashes as `type` does, by address
    const Py_hash_t hash = PyType_Type.tp_hash(reinterpret_cast<PyObject*>(type));
    TokenOf token;
    for (const ClassTest& t : m->tests) {
        if (!class_refuses(t, type, hash, token)) {
            return false;
        }
    }
    return true;
}

#else  // before 3.7: the abc module's test is Python code, never certain

void wrpPye_stream_refusals_start() {}
void wrpPye_stream_note_refusal(PyObject* const*, std::size_t) {}
void wrpPye_stream_forget_refusals() {}
std::size_t wrpPye_stream_refusal_interpreters() {
    return 0;
}
bool wrpPye_stream_refusal_known(PyObject*) {
    return false;
}

#endif
