// The callbacks through which the CLR side walks Python iterators, untyped
// collections, Python lists and other Python sequences.  An object handed in
// as a value to store is a new reference that the callback consumes in every
// case; the objects handed in to compare with are borrowed.
#include <cstdint>

#include "ruzuvud/bridge/convert.h"
#include "ruzuvud/bridge/records.h"
#include "ruzuvud/interned_ids.h"

namespace {

// Status of a failed operation: -2 for an IndexError, -1 otherwise; the
// exception stays pending.
int32_t index_error_or_failure() {
    return PyErr_ExceptionMatches(PyExc_IndexError) ? -2 : -1;
}

int32_t int32_length(Py_ssize_t size) {
    if (size < 0) {
        return -1;
    }
    if (size > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "the value of 'length' (%zi) is out of the INT32 range",
                     size);
        return -1;
    }
    return static_cast<int32_t>(size);
}

// A failing fetch of element i: IndexError "item is null" when nothing is
// pending.
void item_is_null() {
    if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_IndexError, "item is null");
    }
}

int32_t int32_index_or_failure(Py_ssize_t index) {
    if (index > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "the index (%zi) is out of the INT32 range", index);
        return -2;
    }
    return static_cast<int32_t>(index);
}

// The item array handed out for a list without slots.
PyObject* k_no_slots[1];

PyObject** fast_list(Py_ssize_t count, PyObject** out) {
    PyObject* list = PyList_New(count);
    *out = list;
    if (list == nullptr) {
        return nullptr;
    }
    PyObject** items = reinterpret_cast<PyListObject*>(list)->ob_item;
    return items != nullptr ? items : k_no_slots;
}

}  // namespace

// ---- iterator ------------------------------------------------------------------

int32_t fn_clbk_iter_next(PyObject* iterator, PyObject** out_obj, VariantArg* out) {
    if (!PyIter_Check(iterator)) {
        PyErr_Format(PyExc_TypeError, "No iterator in '%s'", Py_TYPE(iterator)->tp_name);
        return 2;
    }
    PyObject* item = PyIter_Next(iterator);
    if (item == nullptr) {
        return PyErr_Occurred() ? 2 : 1;
    }
    if (!fn_conv_py_variant_to_clr_variant(item, out)) {
        Py_DECREF(item);
        return 2;
    }
    *out_obj = item;
    return 0;
}

// ---- untyped collections ----------------------------------------------------------

int32_t fn_clbk_ucol_list_length(PyObject* list) {
    return int32_length(PyList_Size(list));
}

int64_t fn_clbk_ucol_list_longlength(PyObject* list) {
    return PyList_Size(list);
}

int32_t fn_clbk_ucol_remove_at(PyObject* obj, int32_t index) {
    PyObject* i = PyLong_FromLong(index);
    if (i == nullptr) {
        return -1;
    }
    PyObject* removed = PyObject_CallMethodObjArgs(obj, PyWrpIdList_Pop, i, nullptr);
    Py_DECREF(i);
    if (removed == nullptr) {
        return index_error_or_failure();
    }
    Py_DECREF(removed);
    return 0;
}

int32_t fn_clbk_ucol_clear(PyObject* obj) {
    PyObject* r = PyObject_CallMethodObjArgs(obj, PyWrpIdList_Clear, nullptr);
    if (r == nullptr) {
        return -1;
    }
    Py_DECREF(r);
    return 0;
}

int32_t fn_clbk_ucol_sequence_length(PyObject* obj) {
    return int32_length(PySequence_Size(obj));
}

int64_t fn_clbk_ucol_sequence_longlength(PyObject* obj) {
    return PySequence_Size(obj);
}

PyObject* fn_clbk_ucol_get_enumerator(PyObject* obj) {
    PyObject* it = PyObject_GetIter(obj);
    if (it == nullptr) {
        return nullptr;
    }
    if (!PyIter_Check(it)) {
        Py_DECREF(it);
        PyErr_Format(PyExc_TypeError, "No iterator in '%s'", Py_TYPE(obj)->tp_name);
        return nullptr;
    }
    return it;
}

int32_t fn_clbk_ucol_object_length(PyObject* obj) {
    return int32_length(PyObject_Size(obj));
}

PyObject** fn_clbk_ucol_create_fast_list(int32_t count, PyObject** out) {
    return fast_list(count, out);
}

PyObject** fn_clbk_ucol_create_fast_longlist(int64_t count, PyObject** out) {
    if (count > PY_SSIZE_T_MAX) {
        PyErr_NoMemory();
        *out = nullptr;
        return nullptr;
    }
    return fast_list(static_cast<Py_ssize_t>(count), out);
}

int32_t fn_clbk_ucol_get_unicode_bytes(PyObject* obj, PyObject** out_bytes, int32_t* out_count,
                                       const void** out_data) {
    if (!PyUnicode_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "can't build Char from '%s'", Py_TYPE(obj)->tp_name);
        return 0;
    }
    if (rzv::unicode_ready(obj) < 0) {
        PyErr_SetString(PyExc_TypeError, "unicode object is not ready");
        return 0;
    }
    PyObject* encoded = PyUnicode_AsUTF16String(obj);
    if (encoded == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_TypeError, "cannot convert unicode object to byte string");
        }
        return 0;
    }
    const Py_ssize_t size = PyBytes_GET_SIZE(encoded);
    if ((size - 2) / 2 > INT32_MAX) {
        Py_DECREF(encoded);
        PyErr_Format(PyExc_OverflowError, "the value of 'length' (%zi) is out of the INT32 range",
                     (size - 2) / 2);
        return 0;
    }
    *out_bytes = encoded;
    *out_count = static_cast<int32_t>((size - 2) / 2);
    // The first code unit, just behind the byte order mark.
    *out_data = PyBytes_AS_STRING(encoded) + 2;
    return 1;
}

// ---- Python lists -------------------------------------------------------------------

int32_t fn_clbk_olist_get_item(PyObject* list, int32_t index, VariantArg* out) {
    return fn_read_list_item(list, index, [](PyObject* item, void* record) {
        return fn_conv_py_variant_to_clr_variant(item, static_cast<VariantArg*>(record));
    }, out);
}

int32_t fn_clbk_olist_set_item(PyObject* list, int32_t index, PyObject* value) {
    // Takes the reference whether it succeeds or not.
    if (PyList_SetItem(list, index, value) < 0) {
        return index_error_or_failure();
    }
    return 0;
}

int32_t fn_clbk_olist_add(PyObject* list, PyObject* value) {
    const int rc = PyList_Append(list, value);
    Py_XDECREF(value);
    if (rc < 0) {
        return -1;
    }
    const Py_ssize_t size = PyList_GET_SIZE(list);
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

int32_t fn_clbk_olist_insert(PyObject* list, int32_t index, PyObject* value) {
    const int rc = PyList_Insert(list, index, value);
    Py_XDECREF(value);
    if (rc < 0) {
        return index_error_or_failure();
    }
    return 0;
}

int32_t fn_clbk_olist_remove(PyObject* list, PyObject* value) {
    PyObject* r = PyObject_CallMethodObjArgs(list, PyWrpIdList_Remove, value, nullptr);
    if (r == nullptr) {
        return -1;
    }
    Py_DECREF(r);
    return 0;
}

int32_t fn_clbk_olist_contains(PyObject* list, PyObject* value) {
    PyObject* r = PyObject_CallMethodObjArgs(list, PyWrpIdList_Index, value, nullptr);
    if (r != nullptr) {
        Py_DECREF(r);
        return 1;
    }
    if (PyErr_ExceptionMatches(PyExc_ValueError)) {
        PyErr_Clear();
        return 0;
    }
    return -1;
}

int32_t fn_clbk_olist_index_of(PyObject* list, PyObject* value) {
    PyObject* r = PyObject_CallMethodObjArgs(list, PyWrpIdList_Index, value, nullptr);
    if (r == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_ValueError)) {
            PyErr_Clear();
            return -1;
        }
        return -2;
    }
    Py_ssize_t index = 0;
    const int ok = fn_conv_py_obj_to_ssize_t(r, &index);
    Py_DECREF(r);
    if (!ok) {
        return -2;
    }
    if (index < 0) {
        PyErr_Format(PyExc_OverflowError, "the index (%zi) is out of the INT32 range", index);
        return -2;
    }
    return int32_index_or_failure(index);
}

void fn_clbk_olist_set_fast_item(PyObject** items, int32_t index, PyObject* value) {
    items[index] = value;
}

// ---- Python sequences --------------------------------------------------------------

int32_t fn_clbk_oseq_get_item(PyObject* seq, int32_t index, VariantArg* out) {
    PyObject* item = PySequence_GetItem(seq, index);
    if (item == nullptr) {
        return index_error_or_failure();
    }
    if (!fn_conv_py_variant_to_clr_variant(item, out)) {
        Py_DECREF(item);
        return -1;
    }
    out->_align = 0;
    if (out->kind != VK_CLR_OBJECT && out->kind != VK_CLR_VALUE) {
        // The variant carries the element, and its reference with it: the
        // CLR side releases it once done.
        return 0;
    }
    // The variant carries the handle only, of a wrapper that native code
    // made (the classification takes no other): it has the handle slot.
    if (Py_REFCNT(item) > 1) {
        // Whatever else holds the element keeps the handle alive.
        Py_DECREF(item);
        return 0;
    }
    const PyTypeObject* type = Py_TYPE(item);
    if (type->tp_finalize == nullptr && type->tp_del == nullptr) {
        // A wrapper made for this read that nothing else can reach: the CLR
        // side takes its handle over and frees it once done, and the
        // wrapper goes without releasing it (a wrapper's null handle is no
        // object).  No finalizer of the wrapper could see it gone.
        reinterpret_cast<PyClrObject*>(item)->handle = nullptr;
        out->_align = RZV_VARIANT_HANDLE_GIVEN;
        Py_DECREF(item);
    }
    // One with a finalizer that would see its handle keeps it alive.
    return 0;
}

int32_t fn_clbk_oseq_contains(PyObject* seq, PyObject* value) {
    for (Py_ssize_t i = 0;; ++i) {
        const Py_ssize_t size = PySequence_Size(seq);
        if (size < 0) {
            return -1;
        }
        if (i >= size) {
            return 0;
        }
        PyObject* item = PySequence_GetItem(seq, i);
        if (item == nullptr) {
            item_is_null();
            return -1;
        }
        const int eq = PyObject_RichCompareBool(item, value, Py_EQ);
        Py_DECREF(item);
        if (eq < 0) {
            return -1;
        }
        if (eq > 0) {
            return 1;
        }
    }
}

int32_t fn_clbk_oseq_index_of(PyObject* seq, PyObject* value) {
    const Py_ssize_t size = PySequence_Size(seq);
    if (size < 0) {
        return -2;
    }
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* item = PySequence_GetItem(seq, i);
        if (item == nullptr) {
            item_is_null();
            return -2;
        }
        const int eq = PyObject_RichCompareBool(item, value, Py_EQ);
        Py_DECREF(item);
        if (eq < 0) {
            return -2;
        }
        if (eq > 0) {
            return int32_index_or_failure(i);
        }
    }
    return -1;
}
