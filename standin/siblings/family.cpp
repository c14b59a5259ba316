#include "family.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <structmember.h>

namespace family {

namespace {

const char k_default_version[] = "24.5.1.0";
const char k_default_threshold[] = "22.6.0.0";

std::string env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v != nullptr ? std::string(v) : std::string();
}

// "a.b.c.d" -> four numbers; false when malformed.
bool parse_version(const std::string& text, int32_t out[4]) {
    const char* p = text.c_str();
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(p, &end, 10);
        if (end == p || errno != 0 || v < INT32_MIN || v > INT32_MAX) {
            return false;
        }
        out[i] = static_cast<int32_t>(v);
        if (i < 3) {
            if (*end != '.') {
                return false;
            }
            p = end + 1;
        } else if (*end != '\0') {
            return false;
        }
    }
    return true;
}

// ---- the version type ----------------------------------------------------

PyTypeObject g_version_type;
std::string g_version_type_name;

void version_dealloc(PyObject* self) {
    Py_XDECREF(reinterpret_cast<VersionObject*>(self)->view);
    Py_TYPE(self)->tp_free(self);
}

PyObject* version_repr(PyObject* self) {
    return PyUnicode_FromFormat("<%s: %U>", Py_TYPE(self)->tp_name,
                                reinterpret_cast<VersionObject*>(self)->view);
}

PyObject* version_str(PyObject* self) {
    return new_ref(reinterpret_cast<VersionObject*>(self)->view);
}

Py_hash_t version_hash(PyObject* self) {
    const VersionObject* v = reinterpret_cast<VersionObject*>(self);
    const int32_t numbers[4] = {v->major, v->minor, v->patch, v->sub};
    uint32_t h = 2166136261u;
    for (int32_t n : numbers) {
        const uint32_t u = static_cast<uint32_t>(n);
        for (int b = 0; b < 4; ++b) {
            h ^= (u >> (8 * b)) & 0xFF;
            h *= 16777619u;
        }
    }
    Py_hash_t r = static_cast<int32_t>(h);
    return r == -1 ? -2 : r;
}

PyObject* version_richcompare(PyObject* a, PyObject* b, int op) {
    if (Py_TYPE(a) != &g_version_type || Py_TYPE(b) != &g_version_type) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const VersionObject* x = reinterpret_cast<VersionObject*>(a);
    const VersionObject* y = reinterpret_cast<VersionObject*>(b);
    const int32_t lx[4] = {x->major, x->minor, x->patch, x->sub};
    const int32_t ly[4] = {y->major, y->minor, y->patch, y->sub};
    int c = 0;
    for (int i = 0; i < 4 && c == 0; ++i) {
        c = lx[i] < ly[i] ? -1 : (lx[i] > ly[i] ? 1 : 0);
    }
    bool r = false;
    switch (op) {
    case Py_LT: r = c < 0; break;
    case Py_LE: r = c <= 0; break;
    case Py_EQ: r = c == 0; break;
    case Py_NE: r = c != 0; break;
    case Py_GT: r = c > 0; break;
    case Py_GE: r = c >= 0; break;
    default: Py_RETURN_NOTIMPLEMENTED;
    }
    return new_ref(r ? Py_True : Py_False);
}

PyMemberDef g_version_members[] = {
    {const_cast<char*>("major"), T_INT, offsetof(VersionObject, major), READONLY, nullptr},
    {const_cast<char*>("minor"), T_INT, offsetof(VersionObject, minor), READONLY, nullptr},
    {const_cast<char*>("patch"), T_INT, offsetof(VersionObject, patch), READONLY, nullptr},
    {const_cast<char*>("sub"), T_INT, offsetof(VersionObject, sub), READONLY, nullptr},
    {const_cast<char*>("view"), T_OBJECT, offsetof(VersionObject, view), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

int ready_version_type(const char* module_name) {
    if (g_version_type.tp_flags & Py_TPFLAGS_READY) {
        return 0;
    }
    g_version_type_name = std::string(module_name) + "._ModuleVersionType";
    init_type(&g_version_type, g_version_type_name.c_str(), sizeof(VersionObject));
    g_version_type.tp_dealloc = version_dealloc;
    g_version_type.tp_repr = version_repr;
    g_version_type.tp_str = version_str;
    g_version_type.tp_hash = version_hash;
    g_version_type.tp_richcompare = version_richcompare;
    g_version_type.tp_members = g_version_members;
    return PyType_Ready(&g_version_type);
}

PyObject* new_version(const std::string& text, const char* variable) {
    int32_t n[4];
    if (!parse_version(text, n)) {
        PyErr_Format(PyExc_ImportError, "invalid version '%s' in %s", text.c_str(), variable);
        return nullptr;
    }
    PyObject* view = PyUnicode_FromString(text.c_str());
    if (view == nullptr) {
        return nullptr;
    }
    VersionObject* v = PyObject_New(VersionObject, &g_version_type);
    if (v == nullptr) {
        Py_DECREF(view);
        return nullptr;
    }
    v->major = n[0];
    v->minor = n[1];
    v->patch = n[2];
    v->sub = n[3];
    v->view = view;
    return reinterpret_cast<PyObject*>(v);
}

}  // namespace

Options::Options(const char* upper_name) : upper(upper_name) {
    fail = env("QUAREL_STANDIN_" + upper + "_FAIL") == "1";
    const std::string list = env("QUAREL_STANDIN_" + upper + "_OMIT");
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string item = list.substr(start, end - start);
        const std::size_t b = item.find_first_not_of(" \t");
        const std::size_t e = item.find_last_not_of(" \t");
        if (b != std::string::npos) {
            omit.push_back(item.substr(b, e - b + 1));
        }
        start = end + 1;
    }
}

bool Options::omitted(const char* attribute) const {
    for (const std::string& o : omit) {
        if (o == attribute) {
            return true;
        }
    }
    return false;
}

void init_type(PyTypeObject* t, const char* name, Py_ssize_t basicsize) {
    struct Head {
        PyVarObject head;
        int end;
    };
    static const Head proto = {PyVarObject_HEAD_INIT(nullptr, 0) 0};
    std::memset(static_cast<void*>(t), 0, sizeof *t);
    t->ob_base = proto.head;
    t->tp_name = name;
    t->tp_basicsize = basicsize;
    t->tp_flags = Py_TPFLAGS_DEFAULT;
}

bool check_fail(const Options& opt) {
    if (opt.fail) {
        PyErr_SetString(PyExc_ImportError, "stand-in failure");
        return true;
    }
    return false;
}

int add_object(PyObject* module, const Options& opt, const char* name, PyObject* obj) {
    if (obj == nullptr) {
        return -1;
    }
    if (opt.omitted(name)) {
        Py_DECREF(obj);
        return 0;
    }
    if (PyModule_AddObject(module, name, obj) < 0) {
        Py_DECREF(obj);
        return -1;
    }
    return 0;
}

int add_capsule(PyObject* module, const Options& opt, const char* capsule_name, void** api) {
    const char* last = std::strrchr(capsule_name, '.');
    const char* attribute = last != nullptr ? last + 1 : capsule_name;
    if (opt.omitted(attribute)) {
        return 0;
    }
    return add_object(module, opt, attribute, PyCapsule_New(api, capsule_name, nullptr));
}

int add_versions(PyObject* module, const char* module_name, const Options& opt) {
    if (ready_version_type(module_name) < 0) {
        return -1;
    }
    const std::string version_var = "QUAREL_STANDIN_" + opt.upper + "_VERSION";
    const std::string threshold_var = "QUAREL_STANDIN_" + opt.upper + "_THRESHOLD";
    std::string version = env(version_var);
    std::string threshold = env(threshold_var);
    if (version.empty()) {
        version = k_default_version;
    }
    if (threshold.empty()) {
        threshold = k_default_threshold;
    }
    if (add_object(module, opt, "_ModuleVersionType",
                   new_ref(reinterpret_cast<PyObject*>(&g_version_type))) < 0 ||
        add_object(module, opt, "VERSION", new_version(version, version_var.c_str())) < 0 ||
        add_object(module, opt, "_BACKWARD_COMPATIBILITY_THRESHOLD",
                   new_version(threshold, threshold_var.c_str())) < 0) {
        return -1;
    }
    return 0;
}

}  // namespace family
