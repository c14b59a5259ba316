#include "ruzuvud/init_errors.h"

#include "ruzuvud/bridge/errors.h"
#include "ruzuvud/interned_ids.h"
#include "ruzuvud/module_version.h"
#include "ruzuvud/pycompat.h"
#include "ruzuvud/host/pal.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The attribute `name` of `object`, a new reference; null, with nothing
// pending, where it cannot be read.
PyObject* attribute_or_null(PyObject* object, const char* name) {
    PyObject* attr = PyObject_GetAttrString(object, name);
    if (attr == nullptr) {
        PyErr_Clear();
    }
    return attr;
}

// functools.partial, a new reference; null when its module is not
// imported, as no handler can be one then.
PyTypeObject* partial_type() {
    PyObject* functools = nullptr;
    if (PyDict_GetItemStringRef(PyImport_GetModuleDict(), "_functools", &functools) <= 0 ||
        !PyModule_Check(functools)) {
        PyErr_Clear();
        Py_XDECREF(functools);
        return nullptr;
    }
    PyObject* partial = nullptr;
    if (PyDict_GetItemStringRef(PyModule_GetDict(functools), "partial", &partial) <= 0 ||
        !PyType_Check(partial)) {
        PyErr_Clear();
        Py_XDECREF(partial);
        partial = nullptr;
    }
    Py_DECREF(functools);
    return reinterpret_cast<PyTypeObject*>(partial);
}

// The callable that a functools.partial calls, a new reference, read through
// partial's own descriptor, so that a subclass's attribute of the name runs
// nothing; null where it cannot be read.
PyObject* partial_function(PyObject* partial, PyTypeObject* type) {
    PyObject* descriptor = nullptr;
    if (PyDict_GetItemStringRef(type->tp_dict, "func", &descriptor) <= 0 ||
        Py_TYPE(descriptor)->tp_descr_get == nullptr) {
        PyErr_Clear();
        Py_XDECREF(descriptor);
        return nullptr;
    }
    PyObject* function = Py_TYPE(descriptor)->tp_descr_get(
        descriptor, partial, reinterpret_cast<PyObject*>(Py_TYPE(partial)));
    Py_DECREF(descriptor);
    if (function == nullptr) {
        PyErr_Clear();
    }
    return function;
}

// The __call__ of the class of `object`, a new reference, when the class
// defines it as a Python function; null otherwise.  Read from the class as
// the type's own lookup reads it, and only where the class's metaclass
// keeps that lookup, so that no Python code runs.
PyObject* class_call(PyObject* object) {
    PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(object));
    if (Py_TYPE(cls)->tp_getattro != PyType_Type.tp_getattro) {
        return nullptr;
    }
    PyObject* call = attribute_or_null(cls, "__call__");
    if (call != nullptr && !PyFunction_Check(call)) {
        Py_DECREF(call);
        call = nullptr;
    }
    return call;
}

// The code object that calling the signal handler `handler` runs first, a
// new reference: a Python function's, a method's function's, the function's
// of a functools.partial and the __call__'s of an object whose class
// defines one, each of them through the others; null for a handler that
// runs no Python code of its own (a builtin, SIG_DFL).
PyObject* handler_code(PyObject* handler, PyTypeObject* partial) {
    PyObject* callable = Py_NewRef(handler);
    // a partial of a method of an object with a __call__ is three steps;
    // a loop of them (a partial whose func was set to itself) ends here
    for (int step = 0; step < 8 && callable != nullptr; ++step) {
        if (PyFunction_Check(callable)) {
            PyObject* code = Py_NewRef(PyFunction_GET_CODE(callable));
            Py_DECREF(callable);
            return code;
        }
        PyObject* next = nullptr;
        if (PyMethod_Check(callable)) {
            next = Py_NewRef(PyMethod_GET_FUNCTION(callable));
        } else if (partial != nullptr && PyObject_TypeCheck(callable, partial)) {
            next = partial_function(callable, partial);
        } else if (!PyType_Check(callable)) {
            next = class_call(callable);
        }
        Py_DECREF(callable);
        callable = next;
    }
    Py_XDECREF(callable);
    return nullptr;
}

// The code objects that the handlers the signal module holds run, new
// references (handler_code).  None when the module is not imported: no
// Python handler was ever set then.  Its own calls run no Python code;
// their failures (a number that is no signal) are cleared.
std::vector<PyObject*> handler_codes() {
    std::vector<PyObject*> codes;
    PyObject* signal_module = nullptr;
    if (PyDict_GetItemStringRef(PyImport_GetModuleDict(), "_signal", &signal_module) <= 0) {
        PyErr_Clear();
        return codes;
    }
    PyTypeObject* partial = partial_type();
    PyObject* count = PyObject_GetAttrString(signal_module, "NSIG");
    const long nsig = count != nullptr ? PyLong_AsLong(count) : -1;
    Py_XDECREF(count);
    PyErr_Clear();
    for (long s = 1; s < nsig; ++s) {
        PyObject* handler = PyObject_CallMethod(signal_module, "getsignal", "l", s);
        if (handler == nullptr) {
            PyErr_Clear();
            continue;
        }
        PyObject* code = handler_code(handler, partial);
        if (code != nullptr) {
            codes.push_back(code);
        }
        Py_DECREF(handler);
    }
    Py_XDECREF(reinterpret_cast<PyObject*>(partial));
    Py_DECREF(signal_module);
    return codes;
}

// Does the traceback of the exception `value` pass through a frame that
// runs one of `codes`?  Reads only tracebacks and frames, which run no
// Python code; a frame not read counts as none of them.
bool traceback_runs(PyObject* value, const std::vector<PyObject*>& codes) {
    bool found = false;
    PyObject* tb = PyException_GetTraceback(value);
    while (tb != nullptr && tb != Py_None && !found) {
        PyObject* frame = attribute_or_null(tb, "tb_frame");
        PyObject* code = frame != nullptr ? attribute_or_null(frame, "f_code") : nullptr;
        for (PyObject* handler_code : codes) {
            found = found || (code != nullptr && code == handler_code);
        }
        Py_XDECREF(code);
        Py_XDECREF(frame);
        PyObject* next = attribute_or_null(tb, "tb_next");
        Py_DECREF(tb);
        tb = next;
    }
    Py_XDECREF(tb);
    return found;
}

// The exception being handled where the import runs (the import made in
// an `except` block), a new reference; null when there is none.
PyObject* handled_exception() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_GetExcInfo(&type, &value, &traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    if (value == Py_None) {
        Py_DECREF(value);
        value = nullptr;
    }
    return value;
}

// The exception below `value` in its chain (its cause and its context, and
// theirs) that a signal's handler raised, one of `codes` in its traceback,
// or a KeyboardInterrupt, which the interpreter's own SIGINT handler raises
// without a frame: a new reference, the one nearest `value`; null when
// there is none.  Python code that caught it raised `value` in its place
// (enum's TypeError when a member's value cannot be made).  The chain of
// the exception that was being handled when the import began is older than
// the import and is not searched.  Runs no Python code.
PyObject* handler_exception_below(PyObject* value, const std::vector<PyObject*>& codes) {
    PyObject* handled = handled_exception();
    std::vector<PyObject*> seen{Py_NewRef(value)};
    PyObject* found = nullptr;
    // breadth first, so that the nearest is found first; `seen` holds each
    // exception met once, which ends a chain that loops
    for (std::size_t at = 0; at < seen.size() && found == nullptr; ++at) {
        PyObject* links[2] = {PyException_GetCause(seen[at]), PyException_GetContext(seen[at])};
        for (PyObject* link : links) {
            bool met = link == nullptr || link == handled || !PyExceptionInstance_Check(link);
            for (PyObject* other : seen) {
                met = met || link == other;
            }
            if (met) {
                Py_XDECREF(link);
                continue;
            }
            seen.push_back(link);
            if (found == nullptr &&
                (PyErr_GivenExceptionMatches(link, PyExc_KeyboardInterrupt) ||
                 traceback_runs(link, codes))) {
                found = Py_NewRef(link);
            }
        }
    }
    for (PyObject* exception : seen) {
        Py_DECREF(exception);
    }
    Py_XDECREF(handled);
    return found;
}

}  // namespace

bool PyShErr_PendingEndsAsItself() {
    if (PyErr_Occurred() == nullptr) {
        return false;
    }
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
        return true;
    }
    rzv::FetchedError pending;
    pending.fetch();
    std::vector<PyObject*> codes = handler_codes();
    bool ends_as_itself = pending.value != nullptr && traceback_runs(pending.value, codes);
    PyObject* below = pending.value != nullptr && !ends_as_itself
                          ? handler_exception_below(pending.value, codes) : nullptr;
    for (PyObject* code : codes) {
        Py_DECREF(code);
    }
    if (below != nullptr) {
        // the handler's exception ends the import, as it would have had no
        // Python code caught it
        pending.clear();
        pending.type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(below)));
        pending.value = below;
        pending.traceback = PyException_GetTraceback(below);
        ends_as_itself = true;
    }
    pending.restore();
    return ends_as_itself;
}

void PyShlErr_ModulePyInitError(const char* module_name, int code) {
    if (PyShErr_PendingEndsAsItself()) {
        return;
    }
    PyShlErr_ChainFormat(PyExc_ImportError,
                                "One or more errors occurred while loading the module '%s' (%i)",
                                module_name, code);
}

void PyShlErr_ModuleInitializationInternalError(int code, const char* name) {
    if (PyShErr_PendingEndsAsItself()) {
        return;
    }
    PyShlErr_ChainFormat(PyExc_ImportError, "Module initialization internal error (%i) <%s>",
                                code, name);
}

void PyShlErr_ModuleInitializationInternalError(int code, const char* name, const char* name2) {
    if (PyShErr_PendingEndsAsItself()) {
        return;
    }
    PyShlErr_ChainFormat(PyExc_ImportError,
                                "Module initialization internal error (%i) <%s,%s>", code, name,
                                name2);
}

void PyShlErr_TypeInitializationInternalError(int code, const char* name) {
    if (PyShErr_PendingEndsAsItself()) {
        return;
    }
    PyShlErr_ChainFormat(PyExc_ImportError, "Type initialization internal error (%i) <%s>",
                                code, name);
}

void PyShlErr_TypeInitializationInternalError(int code, const char* name, const char* name2) {
    if (PyShErr_PendingEndsAsItself()) {
        return;
    }
    PyShlErr_ChainFormat(PyExc_ImportError,
                                "Type initialization internal error (%i) <%s,%s>", code, name,
                                name2);
}

void PyShlErr_DependencyImportError(const char* module_name) {
    if (PyShErr_PendingEndsAsItself()) {
        return;
    }
    PyShlErr_ChainFormat(
        PyExc_ImportError,
        "Unable to import module dependencies. Cannot import the %s module. The module not "
        "found or errors occurred while initializing it.",
        module_name);
}

void PyShlErr_UnableToImportModule(const char* module_name) {
    if (PyShErr_PendingEndsAsItself()) {
        return;
    }
    PyShlErr_ChainFormat(
        PyExc_ImportError,
        "Unable to import the specified module %s. The module not found or errors occurred "
        "while initializing it.",
        module_name);
}

void PyShlErr_UnableToImportType(PyObject* attribute_name, const char* module_name) {
    if (PyShErr_PendingEndsAsItself()) {
        return;
    }
    PyShlErr_ChainFormat(
        PyExc_ImportError,
        "Unable to import the specified type %U from the module %s. The type not found or "
        "errors occurred while initializing it.",
        attribute_name, module_name);
}

void PyShlErr_CapsuleImportError(const char* capsule_name) {
    if (PyShErr_PendingEndsAsItself()) {
        return;
    }
    PyShlErr_ChainFormat(PyExc_ImportError, "can't import capsule '%s'", capsule_name);
}

namespace {

// Reads a version attribute of a sibling: a new reference to an object of
// the family's version layout; null with no exception pending when the
// attribute is missing or of another kind, null with the exception of the
// read when it failed otherwise (a module __getattr__ of the program's).
PyObject* read_version_attr(PyObject* module, PyObject* name) {
    PyObject* attr = PyObject_GetAttr(module, name);
    if (attr == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
        }
        return nullptr;
    }
    if (!PyShVersionAttr_Check(attr)) {
        Py_DECREF(attr);
        return nullptr;
    }
    return attr;
}

// The file of the extension module `name` as the import would find it, in
// the file system's encoding, in `file`; empty when it is not found or is
// no extension module; `*found`, whether a finder found it.  The look runs
// the finders the import runs (and imports importlib.util, which may run
// them for the standard modules it needs): false with the exception of the
// look when it fails (a finder's, a signal handler's), which ends the
// import.
bool extension_file(const char* name, std::string& file, bool* found) {
    file.clear();
    PyObject* util = PyImport_ImportModule("importlib.util");
    PyObject* spec = util != nullptr ? PyObject_CallMethod(util, "find_spec", "s", name) : nullptr;
    *found = spec != nullptr && spec != Py_None;
    PyObject* origin = spec != nullptr && spec != Py_None ? PyObject_GetAttrString(spec, "origin")
                                                          : nullptr;
    PyObject* encoded = origin != nullptr && PyUnicode_Check(origin)
                            ? PyUnicode_EncodeFSDefault(origin) : nullptr;
    if (encoded != nullptr) {
        file.assign(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
    }
    Py_XDECREF(encoded);
    Py_XDECREF(origin);
    Py_XDECREF(spec);
    Py_XDECREF(util);
    if (PyErr_Occurred() != nullptr) {
        file.clear();
        return false;
    }
    const std::size_t at = file.rfind(".so");
    if (at == std::string::npos || at + 3 != file.size()) {
        file.clear();
    }
    return true;
}

// The interpreter hands a sibling's file to the dynamic loader, which maps
// it and the libraries it links (quarel.mirrorlib links the stand-in
// runtime) and faults with SIGBUS on one cut short.  A sibling not imported
// yet has them looked at first, as the host looks at the runtime's files:
// a damaged one fails with RuntimeError "Runtime file not loadable
// (<fault>): '<path>'".  A sibling imported `later`, at its first use,
// which no finder finds fails as the interpreter's import of it would.
// False with that error set, or with the exception of the look at
// sys.modules or of the finders.
bool sibling_files_whole(const char* sibling_name, bool later) {
    PyObject* loaded = nullptr;
    if (PyDict_GetItemStringRef(PyImport_GetModuleDict(), sibling_name, &loaded) < 0) {
        return false;
    }
    if (loaded != nullptr) {
        Py_DECREF(loaded);
        return true;
    }
    std::string file;
    bool found = false;
    if (!extension_file(sibling_name, file, &found)) {
        return false;
    }
    if (!found) {
        if (!later) {
            return true;  // the import says so itself
        }
        PyErr_Format(rzv::module_not_found_type(), "No module named '%s'", sibling_name);
        return false;
    }
    if (file.empty()) {
        return true;
    }
    std::string damaged;
    const std::string fault = pal::linked_file_fault(file, damaged);
    if (fault.empty()) {
        return true;
    }
    PyErr_Format(PyExc_RuntimeError, "Runtime file not loadable (%s): '%s'", fault.c_str(),
                 damaged.c_str());
    return false;
}

// The interpreter's import sets a module of a package as an attribute of
// the package once the module is made, and a later import finds it in
// sys.modules and sets nothing.  An exception between the two (a signal
// handler's, raised right after an extension module's init) leaves the
// module in sys.modules without the attribute, where the capsule imports,
// which walk the attributes of the capsule's dotted name, do not find it:
// the attribute is set here as the import would have, unless the package
// has one of that name already.  False with the exception of the setting.
bool set_on_package(const char* sibling_name, PyObject* module) {
    const char* dot = std::strrchr(sibling_name, '.');
    if (dot == nullptr) {
        return true;
    }
    const std::string package_name(sibling_name, static_cast<std::size_t>(dot - sibling_name));
    PyObject* package = nullptr;
    if (PyDict_GetItemStringRef(PyImport_GetModuleDict(), package_name.c_str(), &package) < 0) {
        return false;
    }
    if (package == nullptr || !PyModule_Check(package)) {
        Py_XDECREF(package);
        return true;
    }
    PyObject* present = nullptr;
    int result = PyDict_GetItemStringRef(PyModule_GetDict(package), dot + 1, &present);
    Py_XDECREF(present);
    if (result == 0) {
        result = PyObject_SetAttrString(package, dot + 1, module);
    }
    Py_DECREF(package);
    return result >= 0;
}

}  // namespace

PyObject* PyShImport_ImportRefModule(const char* importer_name, const char* sibling_name,
                                     const RzvVersionNumbers& ref) {
    PyObject* module = sibling_files_whole(sibling_name, false) ? PyImport_ImportModule(sibling_name)
                                                         : nullptr;
    if (module == nullptr) {
        PyShlErr_DependencyImportError(sibling_name);
        return nullptr;
    }
    if (!set_on_package(sibling_name, module)) {
        PyShlErr_DependencyImportError(sibling_name);
        Py_DECREF(module);
        return nullptr;
    }
    PyObject* version = read_version_attr(module, PyWrpIdOwn_Version);
    if (version == nullptr && PyErr_Occurred() != nullptr) {
        PyShlErr_DependencyImportError(sibling_name);
        Py_DECREF(module);
        return nullptr;
    }
    if (version == nullptr) {
        PyErr_Format(PyExc_ImportError,
                     "Unable to import module dependencies. Cannot import the %s module. The %s "
                     "module found does not have 'VERSION' attribute to check version "
                     "compatibility.",
                     sibling_name, sibling_name);
        Py_DECREF(module);
        return nullptr;
    }
    if (PyShVersionAttr_Compare(ref, version) > 0) {
        PyErr_Format(PyExc_ImportError,
                     "Unable to import module dependencies. Cannot import the %s module. The %s "
                     "module found has a version ('%U') that is lower than the referenced "
                     "version of that module ('%i.%i.%i.%i').",
                     sibling_name, sibling_name, PyShVersionAttr_GetView(version), ref.major,
                     ref.minor, ref.patch, ref.sub);
        Py_DECREF(version);
        Py_DECREF(module);
        return nullptr;
    }
    PyObject* threshold = read_version_attr(module, PyWrpIdOwn_BackwardCompatibilityThreshold);
    if (threshold == nullptr && PyErr_Occurred() != nullptr) {
        PyShlErr_DependencyImportError(sibling_name);
        Py_DECREF(version);
        Py_DECREF(module);
        return nullptr;
    }
    if (threshold == nullptr) {
        PyErr_Format(PyExc_ImportError,
                     "Unable to import module dependencies. Cannot import the %s module. The %s "
                     "module found does not have 'BACKWARD_COMPATIBILITY_THRESHOLD' attribute to "
                     "check version compatibility.",
                     sibling_name, sibling_name);
        Py_DECREF(version);
        Py_DECREF(module);
        return nullptr;
    }
    if (PyShVersionAttr_Compare(ref, threshold) < 0) {
        PyErr_Format(PyExc_ImportError,
                     "Unable to import module dependencies. Cannot import the %s module. The "
                     "installed version of the module ('%U') is not compatible with the "
                     "referenced vesion of the module ('%i.%i.%i.%i'). The installed version of "
                     "the module is not compatible with the module versions < '%U'. Update "
                     "dendend module '%s' to a latest version.",
                     sibling_name, PyShVersionAttr_GetView(version), ref.major, ref.minor,
                     ref.patch, ref.sub, PyShVersionAttr_GetView(threshold), importer_name);
        Py_DECREF(threshold);
        Py_DECREF(version);
        Py_DECREF(module);
        return nullptr;
    }
    Py_DECREF(threshold);
    Py_DECREF(version);
    return module;
}

bool PyShImport_CheckLaterModule(const char* sibling_name) {
    if (sibling_files_whole(sibling_name, true)) {
        return true;
    }
    PyShlErr_DependencyImportError(sibling_name);
    return false;
}

int PyShModule_AddType(PyObject* module, PyTypeObject* type, const char* name) {
    if (PyType_Ready(type) < 0) {
        PyShlErr_TypeInitializationInternalError(RZV_ERR_READY_TYPE, type->tp_name);
        return -1;
    }
    Py_INCREF(type);
    if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
        Py_DECREF(type);
        PyShlErr_TypeInitializationInternalError(RZV_ERR_ADD_TYPE, PyModule_GetName(module),
                                                 type->tp_name);
        return -1;
    }
    return 0;
}
