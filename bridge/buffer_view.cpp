// `_ShlBufferView` and the buffer table's record functions.
#include <cstring>

#include "ruzuvud/bridge/streams.h"
#include "ruzuvud/bridge/convert.h"

namespace {

// A view of no bytes exports this (a null start keeps meaning "the
// callback is over").
char k_empty_block[1];

void buffer_view_dealloc(PyObject* self) {
    PyShlBufferView* v = reinterpret_cast<PyShlBufferView*>(self);
    PyMem_Free(v->storage);
    Py_TYPE(self)->tp_free(self);
}

PyTypeObject make_buffer_view_type() {
    static PyBufferProcs buffer_procs = {wrpPye_blpt_shl_buffer_getbuffer, nullptr};
    PyTypeObject t;
    rzv::init_type_object(&t, "quarel.ruzuvud._wrpgen._interop._ShlBufferView",
                          sizeof(PyShlBufferView));
    t.tp_as_buffer = &buffer_procs;
    t.tp_dealloc = buffer_view_dealloc;
    return t;
}

}  // namespace

PyTypeObject wrpPye_tyds_ShlBufferView = make_buffer_view_type();

int wrpPye_blpt_shl_buffer_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    PyShlBufferView* v = reinterpret_cast<PyShlBufferView*>(self);
    if (v->data == nullptr) {
        view->obj = nullptr;
        PyErr_SetString(PyExc_BufferError,
                        "the memory of this buffer view belongs to a finished CLR call");
        return -1;
    }
    return PyBuffer_FillInfo(view, self, v->data, static_cast<Py_ssize_t>(v->length),
                             v->readonly != 0 ? 1 : 0, flags);
}

PyObject* fn_create_shlbuffer_view(const void* data, Py_ssize_t length, int readonly) {
    void* storage = nullptr;
    if (length > 0) {
        storage = readonly != 0 ? PyMem_Malloc(static_cast<size_t>(length))
                                : PyMem_Calloc(static_cast<size_t>(length), 1);
        if (storage == nullptr) {
            PyErr_NoMemory();
            return nullptr;
        }
        if (readonly != 0) {
            std::memcpy(storage, data, static_cast<size_t>(length));
        }
    }
    PyObject* obj = wrpPye_tyds_ShlBufferView.tp_alloc(&wrpPye_tyds_ShlBufferView, 0);
    if (obj == nullptr) {
        PyMem_Free(storage);
        return nullptr;
    }
    PyShlBufferView* v = reinterpret_cast<PyShlBufferView*>(obj);
    v->storage = storage;
    v->data = storage != nullptr ? storage : static_cast<void*>(k_empty_block);
    v->length = length;
    v->readonly = readonly;
    return obj;
}

void fn_copy_from_shlbuffer_view(PyObject* view, void* dest, Py_ssize_t count) {
    PyShlBufferView* v = reinterpret_cast<PyShlBufferView*>(view);
    if (count > v->length) {
        count = static_cast<Py_ssize_t>(v->length);
    }
    if (count > 0 && v->storage != nullptr) {
        std::memcpy(dest, v->storage, static_cast<size_t>(count));
    }
}

void fn_invalidate_shlbuffer_view(PyObject* view) {
    PyShlBufferView* v = reinterpret_cast<PyShlBufferView*>(view);
    v->data = nullptr;
    Py_DECREF(view);
}

static_assert(sizeof(Py_buffer) == 80, "the CLR side expects an 80-byte buffer-view record");

int32_t fn_get_sizeof_py_byffer() {
    return static_cast<int32_t>(sizeof(Py_buffer));
}

int32_t fn_create_py_byffer(void* record) {
    std::memset(record, 0, sizeof(Py_buffer));
    return 0;
}

void fn_release_py_buffer(Py_buffer* view) {
    PyBuffer_Release(view);
}

int32_t fn_read_py_buffer_view(PyObject* obj, Py_buffer* view, PyBytesArg* info) {
    return fn_read_py_buffer(obj, view, info);
}
