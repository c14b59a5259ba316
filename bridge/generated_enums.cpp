// The runtime of generated wrapper code: the enumerations, their creation as
// IntEnum or IntFlag classes and their conversions in both directions.
#include "ruzuvud/bridge/generated.h"

#include "ruzuvud/interned_ids.h"
#include "ruzuvud/seams.h"
#include "generated_internal.h"

using namespace rzv_gen_internal;

// ---- enumerations ------------------------------------------------------------------------

namespace {

bool signed_width(RzvGenEnumWidth width) {
    return width == RZV_GEN_I32 || width == RZV_GEN_I16;
}

// From 3.11 on, the enum module reads a negative value given to a flag class
// as a complement within the class's own bits: IntFlag(-32768) of a class
// whose highest flag is bit 14 is 0, the sign bit lost.  There a flag class
// of a signed width gets the value's unsigned reading, which the converter
// to the CLR cuts back to the same bits.
constexpr bool k_flags_fold_negatives = rzv::int_flag_drops_sign_bit;

bool sign_bit_set(RzvGenEnumWidth width, unsigned long long bits) {
    switch (width) {
    case RZV_GEN_I32:
        return (bits & 0x80000000ull) != 0;
    case RZV_GEN_I16:
        return (bits & 0x8000ull) != 0;
    default:
        return false;
    }
}

// The Python int of a value of the width; `as_unsigned` reads a signed
// width's bits as unsigned.
PyObject* make_int(RzvGenEnumWidth width, unsigned long long bits, bool as_unsigned) {
    switch (width) {
    case RZV_GEN_I32:
        if (as_unsigned) {
            return PyLong_FromUnsignedLong(static_cast<uint32_t>(bits));
        }
        return PyLong_FromLong(static_cast<int32_t>(static_cast<uint32_t>(bits)));
    case RZV_GEN_I16:
        if (as_unsigned) {
            return PyLong_FromUnsignedLong(static_cast<uint16_t>(bits));
        }
        return PyLong_FromLong(static_cast<int16_t>(static_cast<uint16_t>(bits)));
    case RZV_GEN_U8:
        return PyLong_FromUnsignedLong(static_cast<uint8_t>(bits));
    case RZV_GEN_U16:
        return PyLong_FromUnsignedLong(static_cast<uint16_t>(bits));
    case RZV_GEN_U32:
        return PyLong_FromUnsignedLong(static_cast<uint32_t>(bits));
    case RZV_GEN_U64:
        break;
    }
    return PyLong_FromUnsignedLongLong(bits);
}

void store_value(RzvGenEnumWidth width, unsigned long long bits, void* out) {
    switch (width) {
    case RZV_GEN_I32:
        *static_cast<int32_t*>(out) = static_cast<int32_t>(static_cast<uint32_t>(bits));
        break;
    case RZV_GEN_I16:
        *static_cast<int16_t*>(out) = static_cast<int16_t>(static_cast<uint16_t>(bits));
        break;
    case RZV_GEN_U8:
        *static_cast<uint8_t*>(out) = static_cast<uint8_t>(bits);
        break;
    case RZV_GEN_U16:
        *static_cast<uint16_t*>(out) = static_cast<uint16_t>(bits);
        break;
    case RZV_GEN_U32:
        *static_cast<uint32_t*>(out) = static_cast<uint32_t>(bits);
        break;
    case RZV_GEN_U64:
        *static_cast<uint64_t*>(out) = bits;
        break;
    }
}

}  // namespace

bool rzv_gen_enum_value(PyObject* member, RzvGenEnumWidth width, unsigned long long* bits) {
    if (signed_width(width)) {
        const long v = PyLong_AsLong(member);
        if (v == -1 && PyErr_Occurred()) {
            return false;
        }
        *bits = static_cast<unsigned long long>(v);
    } else if (width == RZV_GEN_U64) {
        const unsigned long long v = PyLong_AsUnsignedLongLong(member);
        if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            return false;
        }
        *bits = v;
    } else {
        const unsigned long v = PyLong_AsUnsignedLong(member);
        if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
            return false;
        }
        *bits = v;
    }
    return true;
}

int rzv_gen_enum_to_clr(PyObject* obj, PyObject* type, const char* name, RzvGenEnumWidth width,
                        void* out) {
    if (type == nullptr || !PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type))) {
        return refuse(obj, name);
    }
    unsigned long long bits = 0;
    if (!rzv_gen_enum_value(obj, width, &bits)) {
        return 0;
    }
    store_value(width, bits, out);
    return 1;
}

PyObject* rzv_gen_enum_to_py(PyObject* type, RzvGenEnumWidth width, unsigned long long bits) {
    bool as_unsigned = false;
    if (k_flags_fold_negatives && sign_bit_set(width, bits)) {
        // rare: only a value with the sign bit asks what the class is
        PyObject* flag = PyShImport_ImportType("enum", PyWrpIdTypeName_IntFlag);
        if (flag == nullptr) {
            return nullptr;
        }
        const int is_flag = PyObject_IsSubclass(type, flag);
        Py_DECREF(flag);
        if (is_flag < 0) {
            return nullptr;
        }
        as_unsigned = is_flag == 1;
    }
    PyObject* value = make_int(width, bits, as_unsigned);
    if (value == nullptr) {
        return nullptr;
    }
    PyObject* member = PyObject_CallFunctionObjArgs(type, value, nullptr);
    Py_DECREF(value);
    return member;
}

PyObject* rzv_gen_enum_cast_result(int32_t status, PyObject* type, RzvGenEnumWidth width,
                                   unsigned long long bits) {
    if (PyErr_Occurred()) {
        return nullptr;
    }
    if (status == 0) {
        return rzv_gen_cast_none();
    }
    return cast_with(status, rzv_gen_enum_to_py(type, width, bits));
}

PyObject* rzv_gen_enum_reinterpret_result(int32_t rc, PyObject* obj, PyObject* type,
                                          const char* full_name, RzvGenEnumWidth width,
                                          unsigned long long bits) {
    if (PyErr_Occurred()) {
        return nullptr;
    }
    if (rc == 0) {
        // The CLR side could not read the object as this enumeration and said
        // nothing more: its out value means nothing.
        PyErr_Format(PyExc_TypeError, "cannot convert from  '%.100s' to '%.100s'",
                     Py_TYPE(obj)->tp_name, full_name);
        return nullptr;
    }
    return rzv_gen_enum_to_py(type, width, bits);
}

PyObject* rzv_gen_enum_boxed_result(int32_t rc, void* handle) {
    (void)rc;
    if (PyErr_Occurred()) {
        release_handle(handle, false);
        return nullptr;
    }
    return wrpPyl_convcaps_clr_to_py_738AFABA_Enum(handle);
}

namespace {

// The base of a flag enumeration: IntFlag, except in a 3.5 build, whose enum
// module has none.  The test build takes the 3.5 road on any interpreter when
// RZV_TEST_ENUM_NO_INTFLAG is set, so that road can be tested.
bool flags_as_int_flag() {
    return rzv::has_int_flag && !RZV_TEST_SWITCH("RZV_TEST_ENUM_NO_INTFLAG");
}

// The functional form cannot tell from a C caller where the class lives: it
// guesses from the Python frame that happens to run (the import machinery)
// or marks the class unpicklable.  Set __module__ and __qualname__ to the
// module that holds the class and undo that marking, so that members pickle
// by reference.
bool place_enum_class(PyObject* cls, const RzvGenEnumInfo& info) {
    PyObject* dict = reinterpret_cast<PyTypeObject*>(cls)->tp_dict;
    PyObject* reduce = nullptr;
    if (PyDict_GetItemStringRef(dict, "__reduce_ex__", &reduce) < 0) {
        return false;
    }
    bool breaking = false;
    if (reduce != nullptr && PyFunction_Check(reduce)) {
        PyObject* fn_name = PyObject_GetAttrString(reduce, "__name__");
        breaking = fn_name != nullptr && PyUnicode_Check(fn_name) &&
                   PyUnicode_CompareWithASCIIString(fn_name, "_break_on_call_reduce") == 0;
        Py_XDECREF(fn_name);
        PyErr_Clear();
    }
    Py_XDECREF(reduce);
    if (breaking && PyObject_DelAttrString(cls, "__reduce_ex__") < 0) {
        return false;
    }
    PyObject* module = PyUnicode_FromString(info.module);
    if (module == nullptr) {
        return false;
    }
    const int set_module = PyObject_SetAttrString(cls, "__module__", module);
    Py_DECREF(module);
    if (set_module < 0) {
        return false;
    }
    PyObject* qualname = PyUnicode_FromString(info.qualname);
    if (qualname == nullptr) {
        return false;
    }
    const int set_qualname = PyObject_SetAttrString(cls, "__qualname__", qualname);
    Py_DECREF(qualname);
    return set_qualname == 0;
}

}  // namespace

PyObject* rzv_gen_enum_create(const RzvGenEnumInfo& info) {
    const bool int_flag = info.flags && flags_as_int_flag();
    PyObject* base_name = int_flag ? PyWrpIdTypeName_IntFlag : PyWrpIdTypeName_IntEnum;
    // the members' values as the converter to Python makes them
    const bool unsigned_values = k_flags_fold_negatives && int_flag;
    PyObject* base = PyShImport_ImportType("enum", base_name);
    if (base == nullptr) {
        return nullptr;
    }
    PyObject* members = PyTuple_New(info.member_count);
    if (members == nullptr) {
        Py_DECREF(base);
        return nullptr;
    }
    for (int i = 0; i < info.member_count; ++i) {
        PyObject* pair = Py_BuildValue("(NN)", PyUnicode_FromString(info.members[i].name),
                                       make_int(info.width, info.members[i].bits, unsigned_values));
        if (pair == nullptr) {
            Py_DECREF(members);
            Py_DECREF(base);
            return nullptr;
        }
        PyTuple_SET_ITEM(members, i, pair);
    }
    PyObject* class_name = PyUnicode_FromString(info.name);
    PyObject* created =
        class_name != nullptr ? PyObject_CallFunctionObjArgs(base, class_name, members, nullptr)
                              : nullptr;
    Py_XDECREF(class_name);
    Py_DECREF(members);
    Py_DECREF(base);
    if (created == nullptr) {
        return nullptr;
    }
    if (!PyType_Check(created)) {
        PyErr_Format(PyExc_TypeError, "the enum module made no class for '%s'", info.name);
        Py_DECREF(created);
        return nullptr;
    }
    if (rzv_named_seam("enum.place", info.name) || !place_enum_class(created, info)) {
        Py_DECREF(created);
        return nullptr;
    }
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(created);
    if (rzv_named_seam("enum.castable", info.name) ||
        !fn_set_castable_type_markattr(type, Py_Ellipsis)) {
        PyShlErr_TypeInitializationInternalError(RZV_ERR_CASTABLE_MARKER, type->tp_name);
        Py_DECREF(created);
        return nullptr;
    }
    for (PyMethodDef* def = info.methods; def->ml_name != nullptr; ++def) {
        PyObject* descriptor = (def->ml_flags & METH_STATIC)
                                   ? PyShDescr_NewStaticMethod(type, def)
                                   : PyShDescr_NewInstanceMethod(type, def);
        if (descriptor == nullptr) {
            Py_DECREF(created);
            return nullptr;
        }
        if (rzv_named_seam("enum.method", def->ml_name) ||
            rzv_named_seam("enum.method", info.name, def->ml_name) ||
            PyDict_SetItemString(type->tp_dict, def->ml_name, descriptor) < 0) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_STATIC_MEMBER, type->tp_name,
                                                     def->ml_name);
            Py_DECREF(descriptor);
            Py_DECREF(created);
            return nullptr;
        }
        Py_DECREF(descriptor);
    }
    PyType_Modified(type);
    PyObject* earlier = *info.type_pointer;
    *info.type_pointer = Py_NewRef(created);
    Py_XDECREF(earlier);
    return created;
}
