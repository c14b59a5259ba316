// The test build's probes on `_StreamWrapper`: the stream converter and the
// Stream result conversion, which only generated members call otherwise, and
// the converter's file-object tests alone, which the bench times.
//   _rzv_probe_convert(obj) -> (kind, handle as int or None | the object)
//   _rzv_probe_result(kind, value, type_id) -> the converted result; value is
//       a handle (int, taken over) for kind 0, the Python object for kind 2
//   _rzv_probe_group(stream, hook) -> "A" or "C": an overload group read as
//       generated groups are, of three candidates:
//         A (stream: Stream, count: int)
//         B (value: anything, hook: called, then refused)
//         C (stream: Stream, hook: anything)
//       B runs the hook's code between the two stream candidates, which no
//       group of the wrapped API does.
//   _rzv_probe_file_tests(obj, count) -> the converter's file-object tests
//       run on obj count times, as a call runs them once; the last answer
//       (True or False).  bench/stream_candidates.py times them through it.
// All are static methods, put in the type's dictionary once it is ready.
#include <cstdint>

#include "ruzuvud/bridge/generated.h"
#include "ruzuvud/bridge/streams.h"
#include "testhooks.h"

namespace {

int take_any(PyObject*, void*) {
    return 1;
}

int call_then_refuse(PyObject* obj, void*) {
    PyObject* result = PyObject_CallObject(obj, nullptr);
    if (result == nullptr) {
        return 0;
    }
    Py_DECREF(result);
    PyErr_SetString(PyExc_TypeError, "the hook ran");
    return 0;
}

PyObject* group_a(PyObject*, RzvGenCall& call) {
    VariantArg stream = {0, 0, nullptr};
    int count = 0;
    static const char* const kwlist[] = {"stream", "count", nullptr};
    static constexpr RzvGenParam params[] = {
        {rzv_gen_convert<wrpPye_conv_py_to_clr_stream>, RZV_GEN_P_STREAM},
        {rzv_gen_convert<fn_conv_py_long_to_clr_int32>, RZV_GEN_P_INT}};
    if (!rzv_gen_parse(call, {kwlist, params, 2}, {&stream, &count})) {
        return nullptr;
    }
    return PyUnicode_FromString("A");
}

PyObject* group_b(PyObject*, RzvGenCall& call) {
    static const char* const kwlist[] = {"value", "hook", nullptr};
    static constexpr RzvGenParam params[] = {{&take_any}, {&call_then_refuse}};
    if (!rzv_gen_parse(call, {kwlist, params, 2}, {nullptr, nullptr})) {
        return nullptr;
    }
    return PyUnicode_FromString("B");
}

PyObject* group_c(PyObject*, RzvGenCall& call) {
    VariantArg stream = {0, 0, nullptr};
    static const char* const kwlist[] = {"stream", "hook", nullptr};
    static constexpr RzvGenParam params[] = {
        {rzv_gen_convert<wrpPye_conv_py_to_clr_stream>, RZV_GEN_P_STREAM}, {&take_any}};
    if (!rzv_gen_parse(call, {kwlist, params, 2}, {&stream, nullptr})) {
        return nullptr;
    }
    return PyUnicode_FromString("C");
}

PyObject* probe_group(PyObject*, RZV_GEN_ARGS) {
    RZV_GEN_CALL(call);
    static const rzv_gen_attempt attempts[] = {&group_a, &group_b, &group_c};
    return rzv_gen_run_group(nullptr, call, attempts, 3);
}

PyObject* probe_convert(PyObject*, PyObject* obj) {
    VariantArg arg{-1, 0, nullptr};
    if (!wrpPye_conv_py_to_clr_stream(obj, &arg)) {
        return nullptr;
    }
    if (arg.kind == HK_PYOBJECT) {
        return Py_BuildValue("(iO)", arg.kind, static_cast<PyObject*>(arg.value));
    }
    if (arg.value == nullptr) {
        return Py_BuildValue("(iO)", arg.kind, Py_None);
    }
    return Py_BuildValue("(iK)", arg.kind,
                         static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(arg.value)));
}

PyObject* probe_result(PyObject*, PyObject* args) {
    int kind;
    PyObject* value;
    long long type_id;
    if (!PyArg_ParseTuple(args, "iOL", &kind, &value, &type_id)) {
        return nullptr;
    }
    PyCollectionArg result{kind, 0, nullptr, type_id};
    if (kind == HK_PYOBJECT) {
        result.value = value;
    } else if (value != Py_None) {
        const unsigned long long h = PyLong_AsUnsignedLongLong(value);
        if (PyErr_Occurred()) {
            return nullptr;
        }
        result.value = reinterpret_cast<void*>(static_cast<uintptr_t>(h));
    }
    return wrpPye_conv_clr_to_py_stream(result);
}

PyObject* probe_file_tests(PyObject*, PyObject* args) {
    PyObject* obj;
    Py_ssize_t count;
    if (!PyArg_ParseTuple(args, "On", &obj, &count)) {
        return nullptr;
    }
    if (count < 1) {
        PyErr_SetString(PyExc_ValueError, "the tests run at least once");
        return nullptr;
    }
    int rc = 0;
    for (Py_ssize_t i = 0; i < count && rc >= 0; ++i) {
        rc = wrpPye_stream_is_file_object(obj);
    }
    if (rc < 0) {
        return nullptr;
    }
    return PyBool_FromLong(rc);
}

PyMethodDef probes[] = {
    {"_rzv_probe_convert", &probe_convert, METH_O | METH_STATIC, nullptr},
    {"_rzv_probe_result", &probe_result, METH_VARARGS | METH_STATIC, nullptr},
    {"_rzv_probe_group", RZV_GEN_KWFN(probe_group), RZV_GEN_METH_ARGS | METH_STATIC, nullptr},
    {"_rzv_probe_file_tests", &probe_file_tests, METH_VARARGS | METH_STATIC, nullptr},
};

}  // namespace

int wrpPye_add_testhooks_stream_probes() {
    PyTypeObject* type = &wrpPye_tyds_StreamWrapper;
    for (PyMethodDef& def : probes) {
        // As the type's own table would make it: a function bound to the
        // type, wrapped as a static method.
        PyObject* function = PyCFunction_NewEx(&def, reinterpret_cast<PyObject*>(type), nullptr);
        if (function == nullptr) {
            return -1;
        }
        PyObject* method = PyStaticMethod_New(function);
        Py_DECREF(function);
        if (method == nullptr) {
            return -1;
        }
        const int rc = PyDict_SetItemString(type->tp_dict, def.ml_name, method);
        Py_DECREF(method);
        if (rc < 0) {
            return -1;
        }
    }
    PyType_Modified(type);
    return 0;
}
