#include "std_types.h"

#include <cstring>
#include <vector>

#include "ruzuvud/init_errors.h"
#include "ruzuvud/interned_ids.h"

namespace {

// The slot keeps its class once the import succeeded.
PyObject* imported(PyObject*& slot, const char* module, PyObject* name) {
    if (slot == nullptr) {
        slot = PyShImport_ImportType(module, name);
    }
    return slot;
}

#if PY_VERSION_HEX >= 0x03070000

constexpr char k_life_name[] = "quarel.ruzuvud.life";

// An interpreter's life record, owned by a capsule that the interpreter
// holds (see std_types.h).
struct Life {
    int64_t interpreter = -1;
    PyObject* capsule = nullptr;  // borrowed: the record lives as long as it
    PyObject* kept = nullptr;     // the dictionary of kept classes
    bool installed = false;       // the interpreter holds the capsule
};
std::vector<Life*> g_lives;
std::vector<int64_t> g_ended;
std::vector<void (*)(int64_t)> g_end_hooks;
bool g_making = false;  // a record is being made (its allocations may run code)

Life* life_of(int64_t interpreter) {
    for (Life* life : g_lives) {
        if (life->interpreter == interpreter) {
            return life;
        }
    }
    return nullptr;
}

bool has_ended(int64_t interpreter) {
    for (int64_t id : g_ended) {
        if (id == interpreter) {
            return true;
        }
    }
    return false;
}

// The capsule's destructor, run as the interpreter lets go of it: the
// record leaves the table first, then what it kept is released.
void life_released(PyObject* capsule) {
    auto* life = static_cast<Life*>(PyCapsule_GetPointer(capsule, k_life_name));
    if (life == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < g_lives.size(); ++i) {
        if (g_lives[i] == life) {
            g_lives.erase(g_lives.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    const int64_t interpreter = life->interpreter;
    const bool installed = life->installed;
    PyObject* kept = life->kept;
    delete life;
    if (installed) {
        g_ended.push_back(interpreter);  // for good
    }
    // a record that was never held (the hand-over failed) may still have
    // served code run while it was being handed over
    for (std::size_t i = 0; i < g_end_hooks.size(); ++i) {
        g_end_hooks[i](interpreter);
    }
    Py_XDECREF(kept);
}

// A new record, not yet held: its capsule (a new reference) or null.
PyObject* new_life(int64_t interpreter, Life*& life) {
    PyObject* kept = PyDict_New();
    life = kept != nullptr ? new Life : nullptr;
    PyObject* capsule = life != nullptr ? PyCapsule_New(life, k_life_name, &life_released)
                                        : nullptr;
    if (capsule == nullptr) {
        delete life;
        life = nullptr;
        Py_XDECREF(kept);
        return nullptr;
    }
    life->interpreter = interpreter;
    life->capsule = capsule;
    life->kept = kept;
    return capsule;
}

#if PY_VERSION_HEX >= 0x03080000

// The interpreter holds its record in its own dictionary, which it clears as
// it is cleared.  1 when held, 0 when not (no exception).
int hold_life(PyObject* capsule) {
    static PyObject* key = nullptr;
    if (key == nullptr && (key = PyUnicode_InternFromString("quarel.ruzuvud:life")) == nullptr) {
        return 0;
    }
#if PY_VERSION_HEX >= 0x03090000
    PyObject* dict = PyInterpreterState_GetDict(PyInterpreterState_Get());
#else
    PyObject* dict = PyInterpreterState_GetDict(PyThreadState_Get()->interp);
#endif
    return dict != nullptr && PyDict_SetItem(dict, key, capsule) == 0 ? 1 : 0;
}

#else  // 3.7: the atexit module holds its record through an exit function

PyObject* life_exit_function(PyObject*, PyObject*) {
    Py_RETURN_NONE;  // the record goes when atexit drops this function
}
PyMethodDef g_life_exit = {"_quarel_ruzuvud_life", &life_exit_function, METH_NOARGS, nullptr};

int hold_life(PyObject* capsule) {
    // atexit's own `register`, bound here: nothing of the module's dictionary
    // is called
    PyObject* atexit = PyImport_ImportModule("atexit");
    PyModuleDef* def = atexit != nullptr && PyModule_Check(atexit) ? PyModule_GetDef(atexit)
                                                                   : nullptr;
    PyMethodDef* reg = nullptr;
    if (def != nullptr && def->m_name != nullptr && std::strcmp(def->m_name, "atexit") == 0) {
        for (PyMethodDef* m = def->m_methods; m != nullptr && m->ml_name != nullptr; ++m) {
            if (std::strcmp(m->ml_name, "register") == 0) {
                reg = m;
            }
        }
    }
    PyObject* fn = reg != nullptr ? PyCFunction_NewEx(&g_life_exit, capsule, nullptr) : nullptr;
    PyObject* registering = fn != nullptr ? PyCFunction_NewEx(reg, atexit, nullptr) : nullptr;
    PyObject* done = registering != nullptr
                         ? PyObject_CallFunctionObjArgs(registering, fn, nullptr)
                         : nullptr;
    Py_XDECREF(done);
    Py_XDECREF(registering);
    Py_XDECREF(fn);
    Py_XDECREF(atexit);
    return done != nullptr ? 1 : 0;
}

#endif

// The calling interpreter's record, made unless it ended or `make` is false;
// null (no exception) when there is none.
Life* current_life(bool make) {
    const int64_t interpreter = rzv_interpreter_id();
    Life* life = life_of(interpreter);
    if (life != nullptr || !make || g_making || has_ended(interpreter)) {
        return life;
    }
    g_making = true;
    Life* made = nullptr;
    PyObject* capsule = new_life(interpreter, made);
    if (capsule != nullptr) {
        // the record counts as held while it is handed over, so that code
        // run meanwhile makes none of its own
        made->installed = true;
        g_lives.push_back(made);
        if (!hold_life(capsule)) {
            made->installed = false;  // the release below is no end
        }
        Py_DECREF(capsule);  // the interpreter holds it, or it goes now
    }
    g_making = false;
    PyErr_Clear();
    return life_of(interpreter);
}

#endif

// The dictionary that keeps the calling interpreter's classes (borrowed),
// made unless `make` is false; null (no exception) when the interpreter
// keeps none.
PyObject* kept_dict(bool make) {
#if PY_VERSION_HEX >= 0x03070000
    Life* life = current_life(make);
    return life != nullptr ? life->kept : nullptr;
#else
    // one kept in the sys module
    static const char name[] = "_quarel_ruzuvud_classes";
    PyObject* dict = PySys_GetObject(name);
    if (dict != nullptr && PyDict_Check(dict)) {
        return dict;
    }
    if (!make) {
        return nullptr;
    }
    dict = PyDict_New();
    const int rc = dict != nullptr ? PySys_SetObject(name, dict) : -1;
    Py_XDECREF(dict);  // the sys module keeps it
    PyErr_Clear();
    return rc < 0 ? nullptr : PySys_GetObject(name);
#endif
}

}  // namespace

int64_t rzv_interpreter_id() {
#if PY_VERSION_HEX >= 0x03090000
    return PyInterpreterState_GetID(PyInterpreterState_Get());
#elif PY_VERSION_HEX >= 0x03070000
    return PyInterpreterState_GetID(PyThreadState_Get()->interp);
#else
    return 0;  // no numbers before 3.7; nothing is kept by number there
#endif
}

PyObject* rzv_interpreter_life() {
#if PY_VERSION_HEX >= 0x03070000
    Life* life = life_of(rzv_interpreter_id());
    return life != nullptr ? Py_NewRef(life->capsule) : nullptr;
#else
    return nullptr;
#endif
}

void rzv_at_interpreter_end(void (*hook)(int64_t interpreter)) {
#if PY_VERSION_HEX >= 0x03070000
    for (void (*known)(int64_t) : g_end_hooks) {
        if (known == hook) {
            return;
        }
    }
    g_end_hooks.push_back(hook);
#else
    (void)hook;
#endif
}

PyObject* rzv_interpreter_class(RzvInterpreterClass& cls) {
    if (cls.key_str == nullptr) {
        cls.key_str = PyUnicode_InternFromString(cls.key);
        if (cls.key_str == nullptr) {
            return nullptr;
        }
    }
    PyObject* dict = kept_dict(true);
    if (dict != nullptr) {
        PyObject* found = PyDict_GetItemWithError(dict, cls.key_str);
        if (found != nullptr || PyErr_Occurred()) {
            return Py_XNewRef(found);
        }
    }
    PyObject* type = PyShImport_ImportType(cls.module, *cls.name);
    if (type == nullptr) {
        return nullptr;
    }
    // the import ran Python code, which may have kept the class meanwhile or
    // ended the interpreter
    dict = kept_dict(false);
    if (dict == nullptr) {
        return type;  // not kept
    }
    PyObject* kept = PyDict_SetDefault(dict, cls.key_str, type);
    Py_XINCREF(kept);
    Py_DECREF(type);
    return kept;
}

void rzv_interpreter_classes_forget() {
#if PY_VERSION_HEX >= 0x03070000
    g_lives.clear();  // an earlier runtime's, never released
    g_ended.clear();
    g_making = false;
#endif
}

PyObject* rzv_std_decimal_type() {
    static PyObject* slot = nullptr;
    return imported(slot, "decimal", PyWrpIdTypeName_Decimal);
}

PyObject* rzv_std_decimal_tuple_type() {
    static PyObject* slot = nullptr;
    return imported(slot, "decimal", PyWrpIdTypeName_DecimalTuple);
}

PyObject* rzv_std_uuid_type() {
    static RzvInterpreterClass cls{"quarel.ruzuvud:uuid.UUID", "uuid", &PyWrpIdTypeName_Uuid,
                                   nullptr};
    return rzv_interpreter_class(cls);
}

PyObject* rzv_std_timezone_type() {
    static PyObject* slot = nullptr;
    return imported(slot, "datetime", PyWrpIdTypeName_TimeZone);
}

PyObject* rzv_std_timezone_utc() {
    static PyObject* slot = nullptr;
    if (slot == nullptr) {
        PyObject* tz = rzv_std_timezone_type();
        if (tz != nullptr) {
            slot = PyObject_GetAttr(tz, PyWrpIdDateTime_Utc);
        }
    }
    return slot;
}

namespace {

int is_instance(PyObject* obj, PyObject* type) {
    if (PyType_Check(type)) {
        return PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type)) ? 1 : 0;
    }
    return PyObject_IsInstance(obj, type);
}

}  // namespace

int rzv_std_is_instance(PyObject* obj, PyObject* (*cls)()) {
    PyObject* type = cls();
    return type != nullptr ? is_instance(obj, type) : -1;
}

int rzv_std_is_uuid(PyObject* obj) {
    PyObject* type = rzv_std_uuid_type();
    if (type == nullptr) {
        return -1;
    }
    const int rc = is_instance(obj, type);
    Py_DECREF(type);
    return rc;
}
