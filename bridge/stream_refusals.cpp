// Refusals of the stream converter's file-object tests, known without running
// them.
//
// The stream converter asks whether an argument is an instance of the io
// classes RawIOBase and BufferedIOBase and of quarel.baselib's BytesAsStream
// (rzv_stream_file_classes classes: the converter's table is checked against
// that number where it is defined, and it hands the reading all of them,
// as an array of that size).  Against the two ABCs that runs
// ABCMeta.__instancecheck__, a Python function, which costs more than the
// rest of a call; the overload groups ask here first
// (wrpPye_stream_refusal_known, "the question") and pass a stream candidate
// over when the answer is certainly "refused".  After the converter's tests
// refused an argument, wrpPye_stream_note_refusal ("the reading") reads how
// each class answers.
//
// The contract:
//   - "known" is exactly what the tests would answer at that moment: true
//     only when every class tested would refuse the argument, through a path
//     of the interpreter's that runs no Python code; false tells nothing, and
//     the converter then runs the tests themselves.
//   - The question runs no Python code, by construction: every dictionary
//     that one of its look-ups reads holds only exact str keys (so that a
//     look-up compares nothing but text), it allocates nothing that could
//     start a collection, and it releases nothing.
//   - The reading runs no Python code of its own either.  It reads under the
//     same rule, with everything it reads held first; what it then allocates
//     (a binding, once per interpreter; the abc module's reading of the ABC
//     data, once per interpreter) may run a finalizer, so it reads nothing
//     through a borrowed pointer after an allocation, and checks afterwards
//     that what it read still stands.  A reading that starts inside another
//     (from such a finalizer, or another thread of the interpreter while a
//     finalizer runs) does nothing.  References it replaces are released
//     last, after the readings are whole again.
//   - The readings are the interpreter's: kept per interpreter, made only
//     while the interpreter's life record lives (std_types.h), and released
//     with it (release_interpreter, run as the record goes).  A reading
//     holds the record, so the interpreter's end cannot release the readings
//     under it.  The converter holds the classes it tests for the whole
//     call.
//
// What the question checks.  The argument's type T must be a static type
// (not a heap type: Python code cannot change its bases, nor its dictionary
// but through the collector's lists of referents), whose MRO's dictionaries
// were seen to hold only exact str keys at the versions they still have
// (remembered per interpreter for a few types), whose metaclass is `type`
// itself (which hashes and compares by address), and whose instances tell
// their class without running code (the generic attribute lookup, and
// object's own __class__ as T's).  Then, for each
// class tested:
//   - a plain type (its metaclass is `type` itself) refuses while T is no
//     subtype of it;
//   - an ABC refuses from its negative cache, as the abc module's C test
//     `_abc_instancecheck` answers, when (all compared by identity with what
//     is held)
//       * the class's metaclass, the metaclass's MRO and the class's MRO are
//         those read, and every dictionary of their types is still at the
//         version at which it was seen to hold only exact str keys;
//       * the metaclass looks attributes up as `type` does, and finds the
//         __instancecheck__ held (its code still the code held, its globals,
//         seen to be an exact dict of exact str keys, at the version read,
//         where `_abc_instancecheck` was the C function of the `_abc`
//         module's own method table), no `_abc_impl`, and the class finds
//         the ABC data held, of the abc module's data type;
//       * the data's negative cache was read at the current cache token (the
//         `_abc` module's own get_cache_token, bound once per interpreter);
//       * the positive cache holds no entry of T's hash, and the negative
//         cache exactly one, a plain weak reference to T: the set look-ups
//         of the C test then compare nothing but T with itself.
// Anything else is not known, as everything is before 3.7, where the abc
// module is Python code throughout.  Tracing and profiling functions run
// inside the Python frame of the test, so while one is set nothing is known.
//
// The interpreter's internals read, for whoever ports this to a new
// interpreter (each must still hold there, or the reading must refuse):
//   - type objects: ob_type, tp_flags (Py_TPFLAGS_HEAPTYPE), tp_getattro,
//     tp_mro (an exact tuple), tp_dict (from 3.12 a static type's comes from
//     PyType_GetDict: the interpreter keeps it), tp_descr_get and
//     tp_basicsize of the ABC data's type, and PyType_Type.tp_hash.  Plain
//     fields: reading them runs nothing.  Held MRO tuples keep their types,
//     and so those types' dictionaries, alive.
//   - _PyType_Lookup: on a miss it compares the name with the keys of the
//     same hash in each dictionary of the MRO.  It is called only on MROs
//     whose every dictionary holds only exact str keys at the version
//     checked: then it compares only str with str.  It allocates nothing.
//   - ma_version_tag of a dictionary (every change gives it a new number,
//     never given to another dictionary of the process): dictionaries of
//     held types, or of static types, which live as long as the
//     interpreter.
//   - functions (func_code, func_globals, func_closure) and code objects
//     (argument counts, co_flags, co_nlocals, co_names, the bytecode; from
//     3.11 the bytecode comes from PyCode_GetCode, whose bytes object is no
//     container and starts no collection), C functions (m_ml, m_self) and
//     modules (their PyModuleDef): fields, read on held objects.
//   - the abc module's data (`_abc._abc_data`): mirrored by AbcData below,
//     checked once per interpreter against `_abc._get_dump`; read only on
//     held data objects.
//   - set objects (mask, table, each entry's hash and key): the caches of
//     held data objects, read by a scan of the table (no hashing, no
//     comparing).  An entry's key is held by the set; a weak reference's
//     referent is read as a pointer, never used.
//   - weak references (PyWeakref_CheckRefExact, PyWeakref_GET_OBJECT).
//   - the thread state's c_tracefunc and c_profilefunc.
//   - get_cache_token, called through a binding of the `_abc` module's own
//     method table: C code that returns an int (no container, no
//     collection), released at once (an int runs nothing on its way out).
#include <cstring>
#include <string>
#include <vector>

#include "ruzuvud/bridge/streams.h"
#include "ruzuvud/pycompat.h"
#include "std_types.h"

#if PY_VERSION_HEX >= 0x03070000

namespace {

constexpr std::size_t k_classes = rzv_stream_file_classes;

// The abc module's data of one ABC (`_abc._abc_data`), as the C module
// lays it out; checked against `_abc._get_dump` before it is trusted.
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

// A type's dictionary as it was seen to hold only exact str keys.
struct Watched {
    PyTypeObject* type = nullptr;  // held through an MRO tuple, or static
    PyObject* dict = nullptr;      // the type's own
    uint64_t version = 0;
};
constexpr int k_watched = 12;

// How one class tested answers; every pointer held unless said otherwise.
struct ClassTest {
    PyObject* cls = nullptr;
    bool trusted = false;
    bool plain = false;                // a plain type
    PyObject* meta = nullptr;          // the class's metaclass
    PyObject* meta_mro = nullptr;      // its MRO
    PyObject* cls_mro = nullptr;       // the class's MRO
    PyObject* check = nullptr;         // the metaclass's __instancecheck__
    PyObject* code = nullptr;          // its code
    PyObject* globals = nullptr;       // its globals
    uint64_t globals_version = 0;
    PyObject* impl = nullptr;          // the class's `_abc_impl`
    PyObject* module = nullptr;        // the `_abc` module of its test
    Watched watched[k_watched];        // the types of both MROs
    int watched_count = 0;
};

// A static type of arguments, its MRO's dictionaries seen to hold only
// exact str keys (static types are never freed, nor their MRO changed).
constexpr int k_argument_mro = 6;
struct ArgumentType {
    PyTypeObject* type = nullptr;
    Watched watched[k_argument_mro];
    int watched_count = 0;
};
constexpr int k_argument_types = 8;

// Everything read in one interpreter.
struct State {
    ArgumentType arguments[k_argument_types];
    unsigned next_argument = 0;
    int64_t interpreter = -1;
    bool reading = false;              // a reading is under way
    ClassTest tests[k_classes];
    PyObject* abc_module = nullptr;    // the `_abc` module bound here
    PyObject* token = nullptr;         // its get_cache_token
    PyObject* dump = nullptr;          // its _get_dump
    PyObject* data_type = nullptr;     // its data type, once checked
};
std::vector<State*> g_states;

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

State* state_of(int64_t interpreter) {
    for (State* s : g_states) {
        if (s->interpreter == interpreter) {
            return s;
        }
    }
    return nullptr;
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

// The type's own dictionary (borrowed: the type or, for the interpreter's
// static types from 3.12, the interpreter keeps it), or null.
PyObject* type_dict(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030C0000
    if ((type->tp_flags & Py_TPFLAGS_HEAPTYPE) == 0) {
        PyObject* dict = PyType_GetDict(type);
        Py_XDECREF(dict);  // still the interpreter's
        return dict;
    }
#endif
    return type->tp_dict;
}

// Does the exact dict `dict` hold only exact str keys?
bool str_keys_only(PyObject* dict) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) {
            return false;
        }
    }
    return true;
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
    Py_XDECREF(bytes);  // bytes run nothing on their way out
    PyErr_Clear();
    return same;
}

// The value of `_abc_instancecheck` in `globals` (an exact dict), read only
// when every key is an exact str (the look-up then compares text only), or
// null.
PyObject* abc_test_of(PyObject* globals) {
    return str_keys_only(globals) ? PyDict_GetItemWithError(globals, g_abc_test_name) : nullptr;
}

// The method of `def` named `name`, or null.
PyMethodDef* method_named(PyModuleDef* def, const char* name) {
    for (PyMethodDef* m = def != nullptr ? def->m_methods : nullptr;
         m != nullptr && m->ml_name != nullptr; ++m) {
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

// The references of `t`, handed to `out` to be released later; `t` is left
// empty.
void hand_over(ClassTest& t, std::vector<PyObject*>& out) {
    for (PyObject* o : {t.cls, t.meta, t.meta_mro, t.cls_mro, t.check, t.code, t.globals, t.impl,
                        t.module}) {
        if (o != nullptr) {
            out.push_back(o);
        }
    }
    t = ClassTest{};
}

void release(std::vector<PyObject*>& refs) {
    // one at a time from a list of our own: code run by a release may make
    // and release readings of its own
    std::vector<PyObject*> taken;
    taken.swap(refs);
    for (PyObject* o : taken) {
        Py_DECREF(o);
    }
}

// Adds the dictionaries of `type`'s MRO to `watched`, each seen to hold
// only exact str keys; false when one does not, there are more than `room`,
// or the MRO is not a tuple of types.  Runs nothing, allocates nothing.
bool watch_mro(PyTypeObject* type, Watched* watched, int room, int& count) {
    PyObject* mro = type->tp_mro;
    if (mro == nullptr || !PyTuple_CheckExact(mro)) {
        return false;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyObject* entry = PyTuple_GET_ITEM(mro, i);
        if (!PyType_Check(entry)) {
            return false;
        }
        auto* base = reinterpret_cast<PyTypeObject*>(entry);
        PyObject* dict = type_dict(base);
        if (dict == nullptr || !PyDict_CheckExact(dict) || count == room || !str_keys_only(dict)) {
            return false;
        }
        watched[count++] = Watched{base, dict, dict_version(dict)};
    }
    return true;
}

// Is every watched dictionary still the type's, at the version read?  (A
// static type keeps its dictionary for the life of the interpreter.)
bool unchanged(const Watched* watched, int count) {
    for (int i = 0; i < count; ++i) {
        const Watched& w = watched[i];
        if (dict_version(w.dict) != w.version ||
            ((w.type->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0 && w.type->tp_dict != w.dict)) {
            return false;
        }
    }
    return true;
}

// Does the class's test stand as it was read, the interpreter's bindings
// being those of its `_abc` module?  Runs nothing, allocates nothing: the
// look-ups read only dictionaries of exact str keys, checked first.
bool still_current(const State& s, const ClassTest& t) {
    if (t.plain) {
        return PyType_CheckExact(t.cls);
    }
    auto* cls = reinterpret_cast<PyTypeObject*>(t.cls);
    auto* meta = reinterpret_cast<PyTypeObject*>(t.meta);
    if (Py_TYPE(t.cls) != meta || meta->tp_getattro != PyType_Type.tp_getattro ||
        meta->tp_mro != t.meta_mro || cls->tp_mro != t.cls_mro ||
        dict_version(t.globals) != t.globals_version || PyFunction_GET_CODE(t.check) != t.code ||
        t.module != s.abc_module || Py_TYPE(t.impl) != reinterpret_cast<PyTypeObject*>(s.data_type)) {
        return false;
    }
    return unchanged(t.watched, t.watched_count) &&
           _PyType_Lookup(meta, g_instancecheck_name) == t.check &&
           _PyType_Lookup(meta, g_impl_name) == nullptr &&
           _PyType_Lookup(cls, g_impl_name) == t.impl;
}

// Reads what an ABC's test would find into `t`, taking a reference to each
// object read; false when the test is not the abc module's own, or would
// read a dictionary that may run code.  Runs nothing, allocates nothing.
bool take_abc(PyObject* cls, ClassTest& t) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    PyTypeObject* meta = Py_TYPE(cls);
    if (meta->tp_getattro != PyType_Type.tp_getattro ||
        !watch_mro(meta, t.watched, k_watched, t.watched_count) ||
        !watch_mro(type, t.watched, k_watched, t.watched_count)) {
        return false;
    }
    PyObject* check = _PyType_Lookup(meta, g_instancecheck_name);
    if (check == nullptr || !PyFunction_Check(check) || PyFunction_GET_CLOSURE(check) != nullptr ||
        !is_reference_code(PyFunction_GET_CODE(check))) {
        return false;
    }
    PyObject* globals = PyFunction_GET_GLOBALS(check);
    PyObject* module = PyDict_CheckExact(globals) ? abc_module_of(abc_test_of(globals)) : nullptr;
    PyObject* impl = _PyType_Lookup(type, g_impl_name);
    if (module == nullptr || _PyType_Lookup(meta, g_impl_name) != nullptr || impl == nullptr ||
        Py_TYPE(impl)->tp_descr_get != nullptr ||
        Py_TYPE(impl)->tp_basicsize != static_cast<Py_ssize_t>(sizeof(AbcData))) {
        return false;
    }
    t.meta = Py_NewRef(reinterpret_cast<PyObject*>(meta));
    t.meta_mro = Py_NewRef(meta->tp_mro);
    t.cls_mro = Py_NewRef(type->tp_mro);
    t.check = Py_NewRef(check);
    t.code = Py_NewRef(PyFunction_GET_CODE(check));
    t.globals = Py_NewRef(globals);
    t.globals_version = dict_version(globals);
    t.impl = Py_NewRef(impl);
    t.module = Py_NewRef(module);
    return true;
}

// Is the set's layout as it reads: null, or an exact set of `size` entries?
bool set_matches(PyObject* set, PyObject* copy) {
    const Py_ssize_t size = PyAnySet_Check(copy) ? PySet_GET_SIZE(copy) : -1;
    if (set == nullptr) {
        return size == 0;
    }
    return Py_TYPE(set) == &PySet_Type && PySet_GET_SIZE(set) == size;
}

// The module's function `name`, bound to it here (a new reference), or null.
// Allocates.
PyObject* bound_function(PyObject* module, const char* name) {
    PyMethodDef* m = method_named(PyModule_GetDef(module), name);
    return m != nullptr ? PyCFunction_NewEx(m, module, nullptr) : nullptr;
}

// Binds the interpreter's functions to the `_abc` module of `t`, and takes
// the data type from `t`'s data once the C module's own reading of it agrees
// with the mirror.  Allocates, and so may run a finalizer: everything `t`
// names is held, and nothing is read through a borrowed pointer after an
// allocation.  What it replaces goes to `dropped`.
void bind(State& s, const ClassTest& t, std::vector<PyObject*>& dropped) {
    if (s.abc_module != t.module) {
        PyObject* token = bound_function(t.module, "get_cache_token");
        PyObject* dump = token != nullptr ? bound_function(t.module, "_get_dump") : nullptr;
        if (dump == nullptr) {
            Py_XDECREF(token);  // a C function, just made: runs nothing
            PyErr_Clear();
            return;
        }
        for (PyObject* o : {s.abc_module, s.token, s.dump, s.data_type}) {
            if (o != nullptr) {
                dropped.push_back(o);
            }
        }
        s.abc_module = Py_NewRef(t.module);
        s.token = token;
        s.dump = dump;
        s.data_type = nullptr;
    }
    if (Py_TYPE(t.impl) == reinterpret_cast<PyTypeObject*>(s.data_type)) {
        return;
    }
    PyObject* dump = PyObject_CallFunctionObjArgs(s.dump, t.cls, nullptr);
    if (dump == nullptr) {
        PyErr_Clear();
        return;
    }
    dropped.push_back(dump);
    // the C module read the class's data as its own (it checks the type):
    // the mirror must read the same caches and version
    const auto* data = reinterpret_cast<const AbcData*>(t.impl);
    if (s.abc_module == t.module && PyTuple_CheckExact(dump) && PyTuple_GET_SIZE(dump) == 4 &&
        PyLong_CheckExact(PyTuple_GET_ITEM(dump, 3))) {
        const unsigned long long version = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(dump, 3));
        if (!PyErr_Occurred() && version == data->negative_cache_version &&
            set_matches(data->cache, PyTuple_GET_ITEM(dump, 1)) &&
            set_matches(data->negative_cache, PyTuple_GET_ITEM(dump, 2))) {
            if (s.data_type != nullptr) {
                dropped.push_back(s.data_type);
            }
            s.data_type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(t.impl)));
        }
    }
    PyErr_Clear();
}

// Reads how `cls` answers into `t` (empty).  See bind() for what may run.
void read_class(State& s, PyObject* cls, ClassTest& t, std::vector<PyObject*>& dropped) {
    t.cls = Py_NewRef(cls);
    if (PyType_CheckExact(cls)) {
        t.plain = true;
        t.trusted = true;
        return;
    }
    if (!PyType_Check(cls) || !take_abc(cls, t)) {
        return;
    }
    bind(s, t, dropped);
    // whatever ran meanwhile, the test is trusted only as it stands now
    t.trusted = still_current(s, t);
}

bool tracing() {
    const PyThreadState* ts = PyThreadState_Get();
    return ts->c_tracefunc != nullptr || ts->c_profilefunc != nullptr;
}

// Do `type`'s look-ups read only dictionaries of exact str keys?  Its
// MRO's dictionaries are read once per version, and remembered per
// interpreter.  Runs nothing, allocates nothing.
bool plain_dictionaries(State& s, PyTypeObject* type) {
    ArgumentType* slot = nullptr;
    for (ArgumentType& a : s.arguments) {
        if (a.type == type) {
            if (unchanged(a.watched, a.watched_count)) {
                return true;
            }
            slot = &a;  // read again in its place
        }
    }
    ArgumentType seen;
    seen.type = type;
    if (!watch_mro(type, seen.watched, k_argument_mro, seen.watched_count)) {
        return false;
    }
    if (slot == nullptr) {
        slot = &s.arguments[s.next_argument++ % k_argument_types];
    }
    *slot = seen;
    return true;
}

// Is `type` a static type whose look-ups run no code, whose instances tell
// their class without running code, and which hashes and compares as
// `type` does?
bool static_and_plain(State& s, PyTypeObject* type) {
    if ((type->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0 || Py_TYPE(type) != &PyType_Type ||
        type->tp_getattro != PyObject_GenericGetAttr || !plain_dictionaries(s, type)) {
        return false;
    }
    // object's dictionary is the last of the MRO just checked
    PyObject* own = _PyType_Lookup(&PyBaseObject_Type, g_class_name);
    return own != nullptr && _PyType_Lookup(type, g_class_name) == own;
}

// Counts the entries of the exact set `set` (or null) of the hash `hash`,
// and tells whether one of them is a plain weak reference to `type`.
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

// The cache token as the `_abc` module bound in `s` counts it.
bool cache_token(const State& s, unsigned long long* token) {
    PyObject* value = PyObject_CallObject(s.token, nullptr);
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

// As an interpreter's life record goes, in that interpreter: its readings
// leave the table, then are released.
void release_interpreter(int64_t interpreter) {
    for (std::size_t i = 0; i < g_states.size(); ++i) {
        State* s = g_states[i];
        if (s->interpreter != interpreter) {
            continue;
        }
        g_states.erase(g_states.begin() + static_cast<std::ptrdiff_t>(i));
        std::vector<PyObject*> refs;
        for (ClassTest& t : s->tests) {
            hand_over(t, refs);
        }
        for (PyObject* o : {s->abc_module, s->token, s->dump, s->data_type}) {
            if (o != nullptr) {
                refs.push_back(o);
            }
        }
        delete s;
        release(refs);
        return;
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

void wrpPye_stream_note_refusal(PyObject* const (&classes)[rzv_stream_file_classes]) {
    if (!g_reference.ready) {
        return;
    }
    // held for the whole reading: the interpreter's end cannot release the
    // readings under it
    PyObject* life = rzv_interpreter_life();
    if (life == nullptr) {
        return;  // the interpreter keeps nothing (ended, or never kept a class)
    }
    const int64_t interpreter = rzv_interpreter_id();
    State* s = state_of(interpreter);
    if (s == nullptr) {
        s = new State;
        s->interpreter = interpreter;
        g_states.push_back(s);
    }
    if (s->reading) {
        Py_DECREF(life);  // still held by the interpreter: runs nothing
        return;
    }
    s->reading = true;
    std::vector<PyObject*> dropped;
    for (std::size_t i = 0; i < k_classes; ++i) {
        ClassTest& t = s->tests[i];
        if (t.cls == classes[i] && t.trusted && still_current(*s, t)) {
            continue;
        }
        ClassTest read;
        read_class(*s, classes[i], read, dropped);
        hand_over(t, dropped);
        t = read;
    }
    s->reading = false;
    // last: an object released here may run code of its own
    release(dropped);
    Py_DECREF(life);
}

std::size_t wrpPye_stream_refusal_interpreters() {
    return g_states.size();
}

void wrpPye_stream_forget_refusals() {
    // a new start of the module: the references belong to a runtime gone
    g_states.clear();
    g_reference = ReferenceCode{};
    for (PyObject** name : {&g_instancecheck_name, &g_abc_test_name, &g_impl_name, &g_class_name}) {
        *name = nullptr;
    }
}

bool wrpPye_stream_refusal_known(PyObject* obj) {
    if (g_states.empty()) {
        return false;
    }
    State* s = state_of(rzv_interpreter_id());
    PyTypeObject* type = Py_TYPE(obj);
    if (s == nullptr || tracing() || !static_and_plain(*s, type)) {
        return false;
    }
    bool abc = false;
    for (const ClassTest& t : s->tests) {
        if (!t.trusted || !still_current(*s, t)) {
            return false;
        }
        abc = abc || !t.plain;
    }
    unsigned long long token = 0;
    if (abc && !cache_token(*s, &token)) {
        return false;
    }
    // `type` hashes as `type` does, by address
    const Py_hash_t hash = PyType_Type.tp_hash(reinterpret_cast<PyObject*>(type));
    for (const ClassTest& t : s->tests) {
        if (t.plain) {
            if (PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(t.cls))) {
                return false;
            }
            continue;
        }
        const auto* data = reinterpret_cast<const AbcData*>(t.impl);
        if (data->negative_cache_version != token || !negative_cache_refuses(data, type, hash)) {
            return false;
        }
    }
    return true;
}

#else  // before 3.7: the abc module's test is Python code, never certain

void wrpPye_stream_refusals_start() {}
void wrpPye_stream_note_refusal(PyObject* const (&)[rzv_stream_file_classes]) {}
void wrpPye_stream_forget_refusals() {}
std::size_t wrpPye_stream_refusal_interpreters() {
    return 0;
}
bool wrpPye_stream_refusal_known(PyObject*) {
    return false;
}

#endif
