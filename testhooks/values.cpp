// quarel.ruzuvud._wrpgen._testhooks: the test build's hidden module through
// which tests call the value converters the way generated code does, and
// see what they stored.
//
//   convert(name, obj)              the target a converter stored, as Python
//                                   values; the converter's exception else
//   convert_nullable(inner, obj)    (has_value, inner target or None)
//   convert_byref(inner, obj)       (list is obj, inner target or None)
//   push_outvalue(list, value)      fn_push_parbyref_outvalue's result
//   check_args(given, name, min, max)
//   has_length(obj), has_iter(obj), has_layout(obj)
//   wrap(converter, kind, value, type_id, declared)   a result converter
//   null_result()                   an entry point's null result
//   register(name, type)            the type registry's name table
//   enum_to_clr(type, width, obj)   the value an enumeration converter of that
//                                   width (0 Int32 ... 5 UInt64) stored
//   enum_to_py(type, width, bits)   the CLR-to-Python enumeration converter
//   build_nested_module()           see modules.cpp
//   TestObject, TestStruct, TestIfc, TestWide, TestForeign, TestInvalid:
//   wrapper types for the result converters (see make_types)
#include <cstring>
#include <string>

#include "ruzuvud/bridge/convert.h"
#include "ruzuvud/bridge/generated.h"
#include "ruzuvud/bridge/markers.h"
#include "ruzuvud/bridge/object.h"
#include "ruzuvud/exchange_host.h"
#include "ruzuvud/types_map.h"
#include "testhooks.h"

namespace {

// ---- the converters, by name ---------------------------------------------------

union Target {
    // All members share one storage, so only the member that the converter wrote may be read back.
    // An int8 converter that stores -1 changes one byte, and reading i32 would mix in the three
    // bytes next to it.
    bool b;
    signed char i8;
    unsigned char u8;
    short i16;
    unsigned short u16;
    int i32;
    unsigned int u32;
    long i64;
    unsigned long u64;
    float f;
    double d;
    PyStringArg str;
    Py_ssize_t size;
    int64_t ticks;
    uint32_t words[4];
    uint8_t guid[16];
    VariantArg variant;
    void* handle;
};

// A converter returns 1 on success, and convert() takes any other number as failure. The second
// argument is the address of a Target.
typedef int (*Converter)(PyObject*, void*);
// A reader gets the source object too, because string_view compares the stored pointer with the
// object's own buffer.
typedef PyObject* (*Reader)(PyObject* obj, const Target& t);

PyObject* words_tuple(const uint32_t* w) {
    // "k" reads an unsigned long from the variable arguments, so each word is widened first. This
    // also keeps high words positive: 0x80000000 reads as 2147483648.
    return Py_BuildValue("(kkkk)", static_cast<unsigned long>(w[0]), static_cast<unsigned long>(w[1]),
                         static_cast<unsigned long>(w[2]), static_cast<unsigned long>(w[3]));
}

// Gives (length, kind, text or None, own storage). The text is rebuilt from the stored pointer, so
// obj must still be alive here: the data may lie inside it.
PyObject* string_view(PyObject* obj, const Target& t) {
    const PyStringArg& s = t.str;
    // text always holds a reference of its own, None included, because "N" below hands that
    // reference to the tuple without adding one.
    PyObject* text = Py_None;
    Py_INCREF(text);
    // A negative length or null data reads as None. A length of 0 with data present gives an empty
    // str, so a null string and an empty one stay distinct.
    if (s.length >= 0 && s.data != nullptr) {
        Py_DECREF(text);
        text = PyUnicode_FromKindAndData(s.kind, s.data, s.length);
        if (text == nullptr) {
            return nullptr;
        }
    }
    // PyUnicode_DATA may only be applied to a str, so the type test has to stand first. True means
    // that the converter stored a pointer into the object and made no copy.
    const bool own_storage = PyUnicode_Check(obj) && s.data == PyUnicode_DATA(obj);
    return Py_BuildValue("(iiNO)", s.length, s.kind, text, own_storage ? Py_True : Py_False);
}

PyObject* variant_view(PyObject*, const Target& t) {
    const VariantArg& v = t.variant;
    // Only these two kinds hold a CLR handle, which is shown as a number. For every other kind
    // value is read as a Python object pointer, and "O" adds a reference for the tuple.
    if (v.kind == VK_CLR_OBJECT || v.kind == VK_CLR_VALUE) {
        return Py_BuildValue("(iK)", v.kind, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v.value)));
    }
    return Py_BuildValue("(iO)", v.kind, static_cast<PyObject*>(v.value));
}

// The converter and the reader of an entry must agree on the union member. Nothing checks this,
// and a mismatch would show wrong values instead of failing.
struct ConverterEntry {
    const char* name;
    Converter convert;
    Reader read;
};

template <typename T>
Converter as_converter(int (*f)(PyObject*, T*)) {
    // T is deduced from the function, so the table's rows need no casts of their own. All members
    // of Target begin at its address, so the same pointer suits each converter whatever its T is.
    return reinterpret_cast<Converter>(f);
}

// The readers show what was stored and not what was passed in. After "float" has stored 0.1, the
// read widens t.f and gives about 0.10000000149. "char" is shown as the number of its 16-bit unit.
// "bytes" and the handle conversions are absent, as convert() handles them before it searches this
// table.
const ConverterEntry k_converters[] = {
    {"bool", as_converter(&fn_conv_py_bool_to_clr_bool),
     [](PyObject*, const Target& t) { return PyBool_FromLong(t.b); }},
    {"int8", as_converter(&fn_conv_py_long_to_clr_int8),
     [](PyObject*, const Target& t) { return PyLong_FromLong(t.i8); }},
    {"uint8", as_converter(&fn_conv_py_ulong_to_clr_uint8),
     [](PyObject*, const Target& t) { return PyLong_FromLong(t.u8); }},
    {"int16", as_converter(&fn_conv_py_long_to_clr_int16),
     [](PyObject*, const Target& t) { return PyLong_FromLong(t.i16); }},
    {"uint16", as_converter(&fn_conv_py_ulong_to_clr_uint16),
     [](PyObject*, const Target& t) { return PyLong_FromLong(t.u16); }},
    {"int32", as_converter(&fn_conv_py_long_to_clr_int32),
     [](PyObject*, const Target& t) { return PyLong_FromLong(t.i32); }},
    {"uint32", as_converter(&fn_conv_py_ulong_to_clr_uint32),
     [](PyObject*, const Target& t) { return PyLong_FromUnsignedLong(t.u32); }},
    {"int64", as_converter(&fn_conv_py_long_to_clr_int64),
     [](PyObject*, const Target& t) { return PyLong_FromLong(t.i64); }},
    {"uint64", as_converter(&fn_conv_py_ulong_to_clr_uint64),
     [](PyObject*, const Target& t) { return PyLong_FromUnsignedLong(t.u64); }},
    {"float", as_converter(&fn_conv_py_float_to_clr_float),
     [](PyObject*, const Target& t) { return PyFloat_FromDouble(t.f); }},
    {"double", as_converter(&fn_conv_py_float_to_clr_double),
     [](PyObject*, const Target& t) { return PyFloat_FromDouble(t.d); }},
    {"string", as_converter(&fn_conv_py_string_to_clr_string), &string_view},
    {"char", as_converter(&fn_conv_py_string_to_clr_char),
     [](PyObject*, const Target& t) { return PyLong_FromLong(t.u16); }},
    {"ssize_t", as_converter(&fn_conv_py_obj_to_ssize_t),
     [](PyObject*, const Target& t) { return PyLong_FromSsize_t(t.size); }},
    {"optional_ssize_t", as_converter(&fn_conv_py_optional_to_ssize_t),
     [](PyObject*, const Target& t) { return PyLong_FromSsize_t(t.size); }},
    {"datetime", as_converter(&fn_conv_py_datetime_to_clr_datetime),
     [](PyObject*, const Target& t) { return PyLong_FromLongLong(t.ticks); }},
    {"timespan", as_converter(&fn_conv_py_datetimedelta_to_clr_timespan),
     [](PyObject*, const Target& t) { return PyLong_FromLongLong(t.ticks); }},
    {"decimal", as_converter(&fn_conv_py_decimal_to_clr_decimal),
     [](PyObject*, const Target& t) { return words_tuple(t.words); }},
    {"decimal_tuple", as_converter(&fn_conv_py_decimal_tuple_to_clr_decimal),
     [](PyObject*, const Target& t) { return words_tuple(t.words); }},
    {"guid", as_converter(&fn_conv_py_uuid_to_clr_guid),
     [](PyObject*, const Target& t) {
         // The 16 bytes are given in the order in which they were stored. The explicit size
         // matters because a GUID may contain zero bytes.
         return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(t.guid), 16);
     }},
    {"variant", as_converter(&fn_conv_py_variant_to_clr_variant), &variant_view},
};

// Returns a pointer into the static table, so nobody has to free it. Null means that a ValueError
// is set.
const ConverterEntry* find_converter(const char* name) {
    for (const ConverterEntry& e : k_converters) {
        if (std::strcmp(e.name, name) == 0) {
            return &e;
        }
    }
    PyErr_Format(PyExc_ValueError, "unknown converter '%s'", name);
    return nullptr;
}

// The target as the caller of a converter prepares it: zeros, the null
// string for String, and for the sizes a value no conversion gives by
// chance.
void init_target(Target& t, const ConverterEntry* e) {
    // Clearing comes first and covers the whole union, so bytes that a narrower converter does not
    // write are zero. The special start values are laid over it afterwards.
    std::memset(&t, 0, sizeof t);
    // The entry is recognized by its reader. If the string converter leaves the target alone,
    // string_view gives (-1, 0, None, False).
    if (e->read == &string_view) {
        t.str.length = -1;
    } else if (e->convert == as_converter(&fn_conv_py_optional_to_ssize_t) ||
               e->convert == as_converter(&fn_conv_py_obj_to_ssize_t)) {
        // A size of -7 in the result means that the converter succeeded without storing anything.
        t.size = -7;
    }
}

PyObject* bytes_view(PyObject* obj) {
    // The builder has to stay in scope until the content is copied, since info and the data it
    // points to are reached through it.
    PyBytesArgBuilder builder;
    if (!fn_conv_py_bytes_to_clr_bytes(obj, &builder)) {
        return nullptr;
    }
    const PyBytesArg* info = builder.get_info();
    PyObject* content = Py_None;
    Py_INCREF(content);
    // A negative length stands for a null array and gives None, while length 0 gives an empty
    // bytes object. As in string_view, content owns a reference on either path for "N" to hand
    // over.
    if (info->length >= 0) {
        Py_DECREF(content);
        content = PyBytes_FromStringAndSize(static_cast<const char*>(info->data), info->length);
        if (content == nullptr) {
            return nullptr;
        }
    }
    return Py_BuildValue("(iiN)", info->acquired, info->length, content);
}

// The outcome is returned as a bool beside the stored values and not turned into a failure of the
// hook, so a test can also look at what a refused conversion left behind.
PyObject* handle_result(const char* name, PyObject* obj) {
    if (std::strcmp(name, "refobj_handle") == 0) {
        // A start value other than null tells "stored null", which reads as 0, from "stored
        // nothing", which reads as 1. The record below starts with kind -1 and value 1 for the
        // same reason.
        void* h = reinterpret_cast<void*>(0x1);
        const bool ok = fn_conv_py_obj_to_clr_refobj_not_null_handle(obj, &h);
        return Py_BuildValue("(OK)", ok ? Py_True : Py_False,
                             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
    }
    VariantArg v{-1, 0, reinterpret_cast<void*>(0x1)};
    // convert() lets only "gen_handle" and "gen_not_null_handle" get this far, so the second
    // branch can stand for the latter without a test of its own.
    const bool ok = std::strcmp(name, "gen_handle") == 0
                        ? fn_conv_py_obj_to_clr_gen_handle(obj, &v)
                        : fn_conv_py_obj_to_clr_gen_not_null_handle(obj, &v);
    return Py_BuildValue("(OiK)", ok ? Py_True : Py_False, v.kind,
                         static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v.value)));
}

PyObject* convert(PyObject*, PyObject* args) {
    const char* name = nullptr;
    PyObject* obj = nullptr;
    if (!PyArg_ParseTuple(args, "sO:convert", &name, &obj)) {
        return nullptr;
    }
    // These names are not in k_converters, so they have to be handled before find_converter, which
    // would refuse them with a ValueError.
    if (std::strcmp(name, "bytes") == 0) {
        return bytes_view(obj);
    }
    if (std::strcmp(name, "refobj_handle") == 0 || std::strcmp(name, "gen_handle") == 0 ||
        std::strcmp(name, "gen_not_null_handle") == 0) {
        return handle_result(name, obj);
    }
    const ConverterEntry* e = find_converter(name);
    if (e == nullptr) {
        return nullptr;
    }
    Target t;
    init_target(t, e);
    const int rc = e->convert(obj, &t);
    if (rc != 1) {
        // A failure without an exception breaks the converter protocol. It becomes an
        // AssertionError with the converter's name and return value, where the interpreter would
        // otherwise raise a general SystemError.
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_AssertionError, "converter '%s' returned %d without an exception",
                         name, rc);
        }
        return nullptr;
    }
    if (PyErr_Occurred()) {
        return nullptr;  // succeeded with an exception pending: the test sees it
    }
    // obj is borrowed from the argument tuple and so still alive, which the string reader depends
    // on.
    return e->read(obj, t);
}

PyObject* convert_nullable(PyObject*, PyObject* args) {
    const char* name = nullptr;
    PyObject* obj = nullptr;
    if (!PyArg_ParseTuple(args, "sO:convert_nullable", &name, &obj)) {
        return nullptr;
    }
    const ConverterEntry* e = find_converter(name);
    if (e == nullptr) {
        return nullptr;
    }
    Target t;
    init_target(t, e);
    // The record ties together the flag, the inner converter and the address of t. The nullable
    // converter therefore writes the inner value straight into t, and only has_value is read from
    // the record.
    PyNullableArg arg{0, reinterpret_cast<rzv_converter>(e->convert), &t};
    if (!fn_conv_py_nullable_to_clr_nullable(obj, &arg)) {
        return nullptr;
    }
    // Without a value t still holds just its start values, so it is not read and None is given.
    if (!arg.has_value) {
        return Py_BuildValue("(iO)", 0, Py_None);
    }
    // If the reader returns null, Py_BuildValue fails on the "N" and leaves the reader's exception
    // in place.
    return Py_BuildValue("(iN)", arg.has_value, e->read(obj, t));
}

PyObject* convert_byref(PyObject*, PyObject* args) {
    const char* name = nullptr;
    PyObject* obj = nullptr;
    if (!PyArg_ParseTuple(args, "sO:convert_byref", &name, &obj)) {
        return nullptr;
    }
    const ConverterEntry* e = find_converter(name);
    if (e == nullptr) {
        return nullptr;
    }
    // A pattern that no conversion stores tells whether one took place.
    Target t;
    // init_target is not used here, since its zeros could equal a converted value such as 0.
    // Filling every byte lets memcmp compare the whole union: an int32 of 0 clears four bytes of
    // 0xA5 and so counts as a conversion.
    std::memset(&t, 0xA5, sizeof t);
    Target untouched;
    std::memset(&untouched, 0xA5, sizeof untouched);
    PyParamByRef ref{nullptr, reinterpret_cast<rzv_converter>(e->convert), &t};
    if (!fn_conv_py_parbyref_to_clr_parbyref(obj, &ref)) {
        return nullptr;
    }
    PyObject* value = nullptr;
    if (std::memcmp(&t, &untouched, sizeof t) == 0) {
        // A new reference is needed because "N" below takes one from this branch just as it does
        // from the reader's result.
        value = Py_NewRef(Py_None);
    } else {
        // held: the conversion ran Python code, and so may the read
        PyObject* first = PyList_GetItemRef(obj, 0);
        if (first == nullptr) {
            return nullptr;
        }
        // The reader gets the list's first item and not the list, because string_view has to
        // compare the stored pointer with the buffer of the str that was converted.
        value = e->read(first, t);
        Py_DECREF(first);
        if (value == nullptr) {
            return nullptr;
        }
    }
    return Py_BuildValue("(ON)", ref.list == obj ? Py_True : Py_False, value);
}

PyObject* push_outvalue(PyObject*, PyObject* args) {
    PyObject* list = nullptr;
    PyObject* value = nullptr;
    if (!PyArg_ParseTuple(args, "OO:push_outvalue", &list, &value)) {
        return nullptr;
    }
    Py_INCREF(value);  // the new reference that the generated caller holds
    // On success the reference now belongs to the callee. Only a failure leaves it here to be
    // released.
    if (fn_push_parbyref_outvalue(list, value) < 0) {
        Py_DECREF(value);
        return nullptr;
    }
    return PyLong_FromLong(0);
}

PyObject* check_args(PyObject*, PyObject* args) {
    Py_ssize_t given = 0;
    const char* name = nullptr;
    Py_ssize_t min = 0;
    Py_ssize_t max = 0;
    // "z" accepts None for the name and passes it on as null, so a test can also check the count
    // without a function name.
    if (!PyArg_ParseTuple(args, "nznn:check_args", &given, &name, &min, &max)) {
        return nullptr;
    }
    // True means out of range with the exception already set, hence the null. A count within the
    // range gives False.
    if (fn_check_args_count_out_of_range(given, name, min, max)) {
        return nullptr;
    }
    Py_RETURN_FALSE;
}

PyObject* has_length(PyObject*, PyObject* obj) {
    return PyBool_FromLong(PyShlObject_HasLength(obj));
}

PyObject* has_iter(PyObject*, PyObject* obj) {
    return PyBool_FromLong(PyShlObject_HasIter(obj));
}

PyObject* has_layout(PyObject*, PyObject* obj) {
    return PyBool_FromLong(fn_has_clr_object_layout(obj));
}

// Writes to out only on success. PyLong_AsUnsignedLongLong raises for negative numbers and for
// objects that are not integers.
bool handle_of(PyObject* obj, void** out) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(obj);
    // A handle with all bits set looks like the error return, so the pending exception decides.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        return false;
    }
    *out = reinterpret_cast<void*>(static_cast<uintptr_t>(v));
    return true;
}

// wrap(converter, kind, value, type_id, declared): value is a handle (int),
// or for kind 2 the Python object handed back.
PyObject* wrap(PyObject*, PyObject* args) {
    const char* name = nullptr;
    int kind = 0;
    PyObject* value = nullptr;
    long long type_id = 0;
    PyObject* declared = nullptr;
    if (!PyArg_ParseTuple(args, "siOLO!:wrap", &name, &kind, &value, &type_id, &PyType_Type,
                          &declared)) {
        return nullptr;
    }
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(declared);
    void* handle = nullptr;
    // For this kind the object's own address takes the handle's place, with the reference still
    // borrowed from the arguments. For every other kind value has to be an integer.
    if (kind == HK_PYOBJECT) {
        handle = value;
    } else if (!handle_of(value, &handle)) {
        return nullptr;
    }
    PyCollectionArg collection{kind, 0, handle, type_id};
    // The converters take different shares of the arguments. This one gets only the handle, so
    // kind and type_id have no effect on it; "ifcimpl" below gets the handle and type_id, and the
    // rest get the whole record.
    if (std::strcmp(name, "clsobj") == 0) {
        return fn_conv_clr_clsobj_to_py_clsobj(handle, type);
    }
    if (std::strcmp(name, "btpobj") == 0) {
        return fn_conv_clr_btpobj_to_py_btpobj(collection, type);
    }
    if (std::strcmp(name, "absobj") == 0) {
        return fn_conv_clr_absobj_to_py_absobj(collection, type);
    }
    if (std::strcmp(name, "ifcimpl") == 0) {
        return fn_conv_clr_ifcimpl_to_py_ifcimpl(PyObjectOutArg{handle, type_id}, type);
    }
    if (std::strcmp(name, "ifcimpl_wps") == 0) {
        return fn_conv_clr_ifcimpl_to_py_ifcimpl_wps(collection, type);
    }
    // Reached only after the arguments were parsed and the handle converted, so a bad handle is
    // reported before an unknown name.
    PyErr_Format(PyExc_ValueError, "unknown result converter '%s'", name);
    return nullptr;
}

PyObject* null_result(PyObject*, PyObject*) {
    return fn_conv_clr_pyobj_to_py_result(nullptr);
}

PyObject* register_type(PyObject*, PyObject* args) {
    const char* name = nullptr;
    PyObject* type = nullptr;
    if (!PyArg_ParseTuple(args, "sO!:register", &name, &PyType_Type, &type)) {
        return nullptr;
    }
    std::u16string key;
    // Each byte of the UTF-8 name becomes one 16-bit unit, which for an ASCII name is one unit per
    // character. The cast to unsigned char prevents sign extension where char is signed: byte 0xC3
    // becomes 0x00C3 and not 0xFFC3.
    for (const char* p = name; *p != '\0'; ++p) {
        key.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    }
    PyWrpTypesMap::get_instance().add(key, reinterpret_cast<PyTypeObject*>(type));
    Py_RETURN_NONE;
}

// ---- wrapper types ------------------------------------------------------------

// TestObject and TestIfc: class wrappers; TestStruct: a struct wrapper;
// TestWide: a class wrapper with a field behind the handle; TestForeign:
// another module's object of the wider layout that carries the marker;
// TestInvalid: a class wrapper whose tp_new fails (an invalid type).
PyTypeObject g_object_type;
PyTypeObject g_struct_type;
PyTypeObject g_ifc_type;
PyTypeObject g_wide_type;
PyTypeObject g_foreign_type;
PyTypeObject g_invalid_type;

// The base has to be the first member, so that a pointer to the object is also a valid PyClrObject
// pointer. The extra field makes tp_basicsize larger than that of a plain wrapper.
struct WideObject {
    PyClrObject base;
    void* extra;
};

PyObject* test_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* obj = type->tp_alloc(type, 0);
    if (obj != nullptr) {
        // An object made from Python stands for no CLR object, so its handle is null.
        reinterpret_cast<PyClrObject*>(obj)->handle = nullptr;
    }
    return obj;
}

PyObject* invalid_new(PyTypeObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError, "TestInvalid is not initialized");
    return nullptr;
}

// Only the memory is freed and the handle is not touched, unlike the other types here, which use
// the bridge's own dealloc functions.
void foreign_dealloc(PyObject* self) {
    Py_TYPE(self)->tp_free(self);
}

bool make_type(PyObject* module, PyTypeObject* t, const char* name, Py_ssize_t size,
               destructor dealloc, newfunc tp_new, bool value_type) {
    // A later import attempt finds the type readied by an earlier one, still
    // referenced from that attempt's objects: it is used as it is.
    if (!(t->tp_flags & Py_TPFLAGS_READY)) {
        // The slots must be filled before PyType_Ready, which inherits from the base type whatever
        // is still null at that point.
        rzv::init_type_object(t, name, size);
        t->tp_dealloc = dealloc;
        t->tp_new = tp_new;
        t->tp_alloc = PyType_GenericAlloc;
        // PyObject_Del is the counterpart of PyType_GenericAlloc for types without garbage
        // collection, and no GC flag is set here.
        t->tp_free = PyObject_Del;
        if (PyType_Ready(t) < 0) {
            return false;
        }
        // The marker comes after PyType_Ready, when the type has its dictionary. value_type
        // chooses between the struct marker and the class marker, and has to fit the dealloc
        // function passed in.
        if (!(value_type ? fn_set_stc_type_host_markattr(t) : fn_set_obj_type_host_markattr(t))) {
            return false;
        }
    }
    // The name must contain a dot, or strrchr would give null.
    // "quarel.ruzuvud._wrpgen._testhooks.TestIfc" is added to the module as "TestIfc".
    const char* short_name = std::strrchr(name, '.') + 1;
    // This reference is meant for the module, which takes it over only if the call below succeeds.
    Py_INCREF(t);
    if (PyModule_AddObject(module, short_name, reinterpret_cast<PyObject*>(t)) < 0) {
        Py_DECREF(t);
        return false;
    }
    return true;
}

bool make_types(PyObject* m) {
    const Py_ssize_t size = sizeof(PyClrObject);
    // The && chain stops at the first type that fails and leaves its exception set. The call that
    // links TestIfc to TestObject stands last because both types have to be ready by then; its 1
    // is the number of interface types that follow.
    return make_type(m, &g_object_type, "quarel.ruzuvud._wrpgen._testhooks.TestObject", size,
                     wrapClrObject_tp_dealloc, test_new, false) &&
           make_type(m, &g_struct_type, "quarel.ruzuvud._wrpgen._testhooks.TestStruct", size,
                     wrapClrStruct_tp_dealloc, test_new, true) &&
           make_type(m, &g_ifc_type, "quarel.ruzuvud._wrpgen._testhooks.TestIfc", size,
                     wrapClrObject_tp_dealloc, test_new, false) &&
           make_type(m, &g_wide_type, "quarel.ruzuvud._wrpgen._testhooks.TestWide",
                     sizeof(WideObject), wrapClrObject_tp_dealloc, test_new, false) &&
           make_type(m, &g_foreign_type, "quarel.ruzuvud._wrpgen._testhooks.TestForeign",
                     sizeof(WideObject), foreign_dealloc, test_new, false) &&
           make_type(m, &g_invalid_type, "quarel.ruzuvud._wrpgen._testhooks.TestInvalid", size,
                     wrapClrObject_tp_dealloc, invalid_new, false) &&
           fn_set_implicit_ifcs_markattr(&g_object_type, 1, &g_ifc_type);
}

}  // namespace

namespace {

// The enumeration converters of generated code at any width, for the widths
// that no described enumeration has yet.
PyObject* enum_to_clr(PyObject*, PyObject* args) {
    PyObject* type = nullptr;
    int width = 0;
    PyObject* obj = nullptr;
    if (!PyArg_ParseTuple(args, "OiO:enum_to_clr", &type, &width, &obj)) {
        return nullptr;
    }
    // The converter writes only as many bytes as the width asks for. Reading u64 afterwards shows
    // those bytes together with the ones left alone: a uint8 of 5 gives 0xAAAAAAAAAAAAAA05 on a
    // little-endian machine.
    union {
        int32_t i32;
        int16_t i16;
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
    } out;
    out.u64 = 0xAAAAAAAAAAAAAAAAull;  // what the converter leaves alone shows
    const RzvGenEnumWidth w = static_cast<RzvGenEnumWidth>(width);
    if (rzv_gen_enum_to_clr(obj, type, "TestEnum", w, &out) == 0) {
        return nullptr;
    }
    // Each case gives the value at its own width and then all 64 bits. The 8-bit and 16-bit
    // members are promoted to int in the variable arguments, so "i" fits them as well as int32.
    switch (w) {
    case RZV_GEN_I32:
        return Py_BuildValue("(iK)", out.i32, static_cast<unsigned long long>(out.u64));
    case RZV_GEN_I16:
        return Py_BuildValue("(iK)", out.i16, static_cast<unsigned long long>(out.u64));
    case RZV_GEN_U8:
        return Py_BuildValue("(iK)", out.u8, static_cast<unsigned long long>(out.u64));
    case RZV_GEN_U16:
        return Py_BuildValue("(iK)", out.u16, static_cast<unsigned long long>(out.u64));
    // A uint32 can exceed the range of int, so it is widened and read with "k". 4294967295 would
    // come out as -1 with "i".
    case RZV_GEN_U32:
        return Py_BuildValue("(kK)", static_cast<unsigned long>(out.u32),
                             static_cast<unsigned long long>(out.u64));
    // Leaves the switch for the return below, where both items are the same number because the
    // value fills the union.
    case RZV_GEN_U64:
        break;
    }
    return Py_BuildValue("(KK)", static_cast<unsigned long long>(out.u64),
                         static_cast<unsigned long long>(out.u64));
}

PyObject* enum_to_py(PyObject*, PyObject* args) {
    PyObject* type = nullptr;
    int width = 0;
    unsigned long long bits = 0;
    // "K" takes the bits without an overflow check, so a test may pass -1 for all ones, or set
    // bits above the chosen width to see how the converter treats them.
    if (!PyArg_ParseTuple(args, "OiK:enum_to_py", &type, &width, &bits)) {
        return nullptr;
    }
    return rzv_gen_enum_to_py(type, static_cast<RzvGenEnumWidth>(width), bits);
}

// The Python name "register" maps to register_type because register is a reserved word in C++. The
// null row ends the table for the module's creation.
PyMethodDef g_methods[] = {
    {"build_nested_module", wrpPye_testhooks_build_nested_module, METH_NOARGS, nullptr},
    {"enum_to_clr", enum_to_clr, METH_VARARGS, nullptr},
    {"enum_to_py", enum_to_py, METH_VARARGS, nullptr},
    {"convert", convert, METH_VARARGS, nullptr},
    {"convert_nullable", convert_nullable, METH_VARARGS, nullptr},
    {"convert_byref", convert_byref, METH_VARARGS, nullptr},
    {"push_outvalue", push_outvalue, METH_VARARGS, nullptr},
    {"check_args", check_args, METH_VARARGS, nullptr},
    {"has_length", has_length, METH_O, nullptr},
    {"has_iter", has_iter, METH_O, nullptr},
    {"has_layout", has_layout, METH_O, nullptr},
    {"wrap", wrap, METH_VARARGS, nullptr},
    {"null_result", null_result, METH_NOARGS, nullptr},
    {"register", register_type, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The size of -1 says that the module keeps its state in globals, here the static types, and so
// does not support being set up separately for each sub-interpreter.
PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "quarel.ruzuvud._wrpgen._testhooks", nullptr, -1, g_methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

int wrpPye_add_testhooks_values(PyObject* wrpgen) {
    PyObject* m = PyModule_Create(&g_module);
    if (m == nullptr) {
        return -1;
    }
    // The types are added before the module is attached, so a failure here leaves wrpgen without a
    // half-filled "_testhooks".
    if (!make_types(m)) {
        Py_DECREF(m);
        return -1;
    }
    // On success wrpgen takes over the only reference held here. On failure it has to be released,
    // which also frees the module.
    if (PyModule_AddObject(wrpgen, "_testhooks", m) < 0) {
        Py_DECREF(m);
        return -1;
    }
    return 0;
}
