// `_ShlBufferView` and the buffer table's record functions.
#include <cstring>

#include "ruzuvud/bridge/streams.h"
#include "ruzuvud/bridge/convert.h"

namespace {

// A view of no bytes exports this (a null start keeps meaning "the
// callback is over").
char k_empty_block[1];

// The block of the last view that nobody kept beyond its callback, kept
// for the next view (callbacks come in long runs of the same size).  The
// interpreter lock guards it; blocks come from the raw allocator, which
// every interpreter shares.
struct SpareBlock {
    void* data = nullptr;
    Py_ssize_t capacity = 0;
};
SpareBlock g_spare;
constexpr Py_ssize_t k_spare_limit = Py_ssize_t{8} << 20;

// A block of at least `length` (> 0) bytes, its size in `capacity`; null
// when none can be allocated.
void* take_block(Py_ssize_t length, Py_ssize_t& capacity) {
    if (g_spare.data != nullptr && g_spare.capacity >= length) {
        void* block = g_spare.data;
        capacity = g_spare.capacity;
        g_spare = SpareBlock();
        return block;
    }
    capacity = length;
    return PyMem_RawMalloc(static_cast<size_t>(length));
}

void give_back(void* block, Py_ssize_t capacity) {
    if (capacity > k_spare_limit || (g_spare.data != nullptr && g_spare.capacity >= capacity)) {
        PyMem_RawFree(block);
        return;
    }
    PyMem_RawFree(g_spare.data);
    g_spare.data = block;
    g_spare.capacity = capacity;
}

void buffer_view_dealloc(PyObject* self) {
    PyShlBufferView* v = reinterpret_cast<PyShlBufferView*>(self);
    PyMem_RawFree(v->storage);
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
    PyObject* obj = wrpPye_tyds_ShlBufferView.tp_alloc(&wrpPye_tyds_ShlBufferView, 0);
    if (obj == nullptr) {
        return nullptr;
    }
    PyShlBufferView* v = reinterpret_cast<PyShlBufferView*>(obj);
    if (length > 0) {
        v->storage = take_block(length, v->capacity);
        if (v->storage == nullptr) {
            Py_DECREF(obj);
            return PyErr_NoMemory();
        }
        if (readonly != 0) {
            std::memcpy(v->storage, data, static_cast<size_t>(length));
        } else {
            std::memset(v->storage, 0, static_cast<size_t>(length));
        }
    }
    v->data = v->storage != nullptr ? v->storage : static_cast<void*>(k_empty_block);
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
    if (Py_REFCNT(view) == 1 && v->storage != nullptr) {
        // Nobody kept the view, so no export of its memory is left.
        give_back(v->storage, v->capacity);
        v->storage = nullptr;
    }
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
