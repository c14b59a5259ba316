// The shared object-protocol slots of the wrappers of CLR objects.
#include "ruzuvud/bridge/object.h"

#include <cstring>

#include "ruzuvud/bridge/errors.h"
#include "ruzuvud/bridge/markers.h"
#include "ruzuvud/exchange_host.h"
#include "ruzuvud/modules.h"

namespace {

inline PyClrObject* as_clr(PyObject* self) {
    return reinterpret_cast<PyClrObject*>(self);
}

// The memory of wrappers freed lately, kept for the next ones: a wrapper of
// a static type of the plain layout, which the collector does not track and
// the interpreter's object allocator allocated and would free.  A result
// made and dropped at once so costs neither allocation nor free.
constexpr int kept_memory_count = 8;
void* g_kept_memory[kept_memory_count];
int g_kept_count = 0;

bool plain_wrapper_type(PyTypeObject* type) {
    return type->tp_basicsize == static_cast<Py_ssize_t>(sizeof(PyClrObject)) &&
           type->tp_itemsize == 0 && !PyType_IS_GC(type) &&
           !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE);
}

template <bool Struct>
void dealloc(PyObject* self) {
    PyClrObject* obj = as_clr(self);
    if (obj->handle != nullptr) {
        void* handle = obj->handle;
        obj->handle = nullptr;
        if (Struct) {
            ExchangeHost::get_instance().free_struct(handle);
        } else {
            ExchangeHost::get_instance().free_instance(handle);
        }
    }
    PyTypeObject* type = Py_TYPE(self);
    if (g_kept_count < kept_memory_count && type->tp_free == PyObject_Free &&
        plain_wrapper_type(type)) {
        g_kept_memory[g_kept_count++] = self;
        return;
    }
    type->tp_free(self);
}

Py_hash_t hash_of(int32_t code) {
    if (PyErr_Occurred()) {
        return -1;
    }
    return code == -1 ? -2 : static_cast<Py_hash_t>(code);
}

PyObject* repr_of(PyObject* self, bool is_struct) {
    rzv::FetchedError saved;
    const bool had_error = PyErr_Occurred() != nullptr;
    if (had_error) {
        saved.fetch();
    }
    const ObjectHost& host = ObjectHost::get_instance();
    rzv_pyobj text = nullptr;
    int32_t status = is_struct ? host.to_string_of_stc(as_clr(self)->handle, &text)
                               : host.to_string_of_obj(as_clr(self)->handle, &text);
    PyObject* result = nullptr;
    if (status == 1 && text != nullptr) {
        result = static_cast<PyObject*>(text);
    } else {
        // A text made despite another status is not the answer; drop it.
        Py_XDECREF(static_cast<PyObject*>(text));
        if (!PyErr_Occurred()) {
            result = PyUnicode_FromFormat("<%s object at %p>", Py_TYPE(self)->tp_name, self);
        }
    }
    if (had_error) {
        if (PyErr_Occurred()) {
            fn_write_unraisable_format_callback();
        }
        saved.restore();
    }
    return result;
}

PyObject* richcompare(PyObject* self, PyObject* other, int op, bool is_struct) {
    if (op != Py_EQ && op != Py_NE) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    if (other == self) {
        return Py_NewRef(op == Py_EQ ? Py_True : Py_False);
    }
    VariantArg record{HK_REFOBJ, 0, nullptr};
    if (other != Py_None) {
        int kind = 0;
        if (!fn_is_instance_has_host_markattr(other, &kind)) {
            Py_RETURN_NOTIMPLEMENTED;
        }
        record.kind = kind;
        record.value = as_clr(other)->handle;
    }
    const ObjectHost& host = ObjectHost::get_instance();
    bool equal = is_struct ? host.equals_of_stc(as_clr(self)->handle, &record)
                           : host.equals_of_obj(as_clr(self)->handle, &record);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return Py_NewRef((equal == (op == Py_EQ)) ? Py_True : Py_False);
}

PyObject* get_type_of(PyObject* self, bool is_struct) {
    const ObjectHost& host = ObjectHost::get_instance();
    rzv_handle type = nullptr;
    int32_t rc = is_struct ? host.get_stc_type(as_clr(self)->handle, &type)
                           : host.get_obj_type(as_clr(self)->handle, &type);
    if (rc == 0 && PyErr_Occurred()) {
        return nullptr;
    }
    return wrpPyl_convcaps_clr_to_py_C08ECFAB_Type(type);
}

}  // namespace

void wrapClrObject_tp_dealloc(PyObject* self) {
    dealloc<false>(self);
}

void wrapClrStruct_tp_dealloc(PyObject* self) {
    dealloc<true>(self);
}

Py_hash_t wrapClrObject_hash(PyObject* self) {
    return hash_of(ObjectHost::get_instance().get_hash_code_of_obj(as_clr(self)->handle));
}

Py_hash_t wrapClrStruct_hash(PyObject* self) {
    return hash_of(ObjectHost::get_instance().get_hash_code_of_stc(as_clr(self)->handle));
}

PyObject* wrapClrObject_str(PyObject* self) {
    return repr_of(self, false);
}

PyObject* wrapClrStruct_str(PyObject* self) {
    return repr_of(self, true);
}

PyObject* wrapClrObject_tp_richcompare(PyObject* self, PyObject* other, int op) {
    return richcompare(self, other, op, false);
}

PyObject* wrapClrStruct_tp_richcompare(PyObject* self, PyObject* other, int op) {
    return richcompare(self, other, op, true);
}

PyObject* wrapClrObject_get_type(PyObject* self, PyObject*) {
    return get_type_of(self, false);
}

PyObject* wrapClrStruct_get_type(PyObject* self, PyObject*) {
    return get_type_of(self, true);
}

int wrapClrObject_tp_init_fault(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError, "type has no available constructor");
    return -1;
}

PyObject* fn_clr_wrapper_alloc(PyTypeObject* type) {
    void* memory = nullptr;
    if (g_kept_count > 0 && plain_wrapper_type(type)) {
        memory = g_kept_memory[--g_kept_count];
    } else {
        memory = PyObject_Malloc(static_cast<size_t>(type->tp_basicsize));
        if (memory == nullptr) {
            return PyErr_NoMemory();
        }
    }
    std::memset(memory, 0, static_cast<size_t>(type->tp_basicsize));
    return PyObject_Init(static_cast<PyObject*>(memory), type);
}

PyObject* fn_py_clr_type_generic_new(void* handle, PyTypeObject* type) {
    PyObject* obj = type->tp_new(type, nullptr, nullptr);
    if (obj == nullptr) {
        if (handle != nullptr) {
            ExchangeHost::get_instance().free_instance(handle);
        }
        return nullptr;
    }
    as_clr(obj)->handle = handle;
    return obj;
}

bool fn_is_this_module_clr_instance(PyObject* obj, int* kind) {
    destructor d = Py_TYPE(obj)->tp_dealloc;
    if (d == &wrapClrObject_tp_dealloc) {
        *kind = 0;
        return true;
    }
    if (d == &wrapClrStruct_tp_dealloc) {
        *kind = 1;
        return true;
    }
    return false;
}
