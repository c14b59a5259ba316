// Typed-array arguments and elements of the stand-in runtime
// (standin/typed_arrays.h): Python lists and sequences read through the
// module's typed element readers, the boxing of one element, and the bytes
// of a bytes-like object (read_buffer, standin/value_callbacks.h).
#include "standin/typed_arrays.h"
#include "standin/value_callbacks.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "standin/collections.h"
#include "standin/generated.h"
#include "state.h"

namespace standin {

bool read_buffer(rzv_pyobj obj, std::vector<uint8_t>* out) {
    const int32_t size = static_callback<BufferSizeFn>(RZV_TBL_BUFFER, 0)();
    std::vector<unsigned char> view(static_cast<std::size_t>(size > 0 ? size : 0));
    static_callback<BufferCreateFn>(RZV_TBL_BUFFER, 1)(view.data());
    PyBytesArg info{0, -1, nullptr};
    const int32_t status = static_callback<BufferReadFn>(RZV_TBL_BUFFER, 2)(obj, view.data(), &info);
    out->clear();
    if (status == 1 && info.length > 0) {
        const uint8_t* p = static_cast<const uint8_t*>(info.data);
        out->assign(p, p + info.length);
    }
    if (info.acquired) {
        static_callback<BufferReleaseFn>(RZV_TBL_BUFFER, 3)(view.data());
    }
    return status == 1;
}

}  // namespace standin

namespace standin::typed {

namespace {

// The reader tables: list readers at 0..58 (the iterator reader of Point
// takes position 38), sequence readers at 59..116.
constexpr int k_iter_position = 38;
constexpr int k_sequence_base = 59;

typedef int32_t (*LengthFn)(rzv_pyobj);

void* reader(int position, bool sequence) {
    const Callbacks& cb = callbacks();
    if (!cb.generic_tables_set || position < 0) {
        throw ClrException("System.InvalidOperationException", "no typed element reader");
    }
    const int index = sequence ? k_sequence_base + position
                               : (position < k_iter_position ? position : position + 1);
    rzv_callback_table table = cb.generic_tables[index];
    if (table == nullptr || table[0] == nullptr) {
        throw ClrException("System.InvalidOperationException", "no typed element reader");
    }
    return table[0];
}

ObjectRef boxed(const ArrayDesc& a, Payload value) {
    return new_object(type_named(a.element), std::move(value));
}

// Room for one reader target of any kind.
union TargetStore {
    void* handle;
    VariantArg record;
    PyStringArg string;
    int8_t i8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    float f32;
    double f64;
};

TargetStore empty_target(const ArrayDesc& a) {
    TargetStore t;
    t.u64 = 0;
    if (a.target == T_RECORD || a.target == T_IFC || a.target == T_VARIANT) {
        t.record = VariantArg{0, 0, nullptr};
    } else if (a.target == T_STRING) {
        t.string = PyStringArg{-1, 0, nullptr};
    }
    return t;
}

// A reader failure inside a nested read: the Python exception stays pending.
struct PythonPending {};

// The bytes of a bytes-like object, through the buffer callbacks.
Bytes read_bytes(rzv_pyobj obj) {
    Bytes out;
    if (!read_buffer(obj, &out)) {
        throw PythonPending{};
    }
    return out;
}

// An Object element: the variant record of the variant conversion.  CLR
// objects and values are the objects themselves (as for Object
// parameters); str, bytes, bool, int (Int32 when it fits, else Int64, else
// UInt64) and float are read now and boxed.  A failed read leaves its Python
// exception pending.
ObjectRef variant_element(const VariantArg& r) {
    rzv_pyobj obj = r.value;
    switch (r.kind) {
    case VK_NONE:
        return ObjectRef();
    case VK_CLR_OBJECT:
    case VK_CLR_VALUE:
        return obj != nullptr ? object_of(obj) : ObjectRef();
    case VK_STR: {
        PyStringArg view{-1, 0, nullptr};
        if (static_callback<ReadStringFn>(RZV_TBL_READ, 0)(obj, &view) != 1) {
            throw PythonPending{};
        }
        return new_object(type_named("System.String"), utf16_of(view));
    }
    case VK_BYTES:
        return new_object(define_type("System.Byte[]", false, "System.Array"), read_bytes(obj));
    case VK_BOOL: {
        const bool truth = static_callback<ReadBoolFn>(RZV_TBL_READ, 1)(obj) != 0;
        return new_object(type_named("System.Boolean"), truth);
    }
    case VK_INT: {
        int64_t v = 0;
        switch (static_callback<ReadLongFn>(RZV_TBL_READ, 2)(obj, &v)) {
        case 1: return new_object(type_named("System.Int32"), v);
        case 2: return new_object(type_named("System.Int64"), v);
        case 3: return new_object(type_named("System.UInt64"), static_cast<uint64_t>(v));
        default: throw PythonPending{};
        }
    }
    case VK_FLOAT: {
        double d = 0;
        if (static_callback<ReadDoubleFn>(RZV_TBL_READ, 3)(obj, &d) != 1) {
            throw PythonPending{};
        }
        return new_object(type_named("System.Double"), d);
    }
    default:
        break;
    }
    throw ClrException("System.NotSupportedException",
                       "Object elements of variant kind " + std::to_string(r.kind) + " are not supported");
}

ObjectRef element_from(const ArrayDesc& a, const void* value);

// The buffer view that the byte-array readers fill: its room comes from the
// module's buffer callbacks; a view still held (after a failed read too) is
// released here.
class ReaderView {
public:
    ReaderView()
        : m_room(static_cast<std::size_t>(
              std::max(0, static_callback<BufferSizeFn>(RZV_TBL_BUFFER, 0)()))) {
        static_callback<BufferCreateFn>(RZV_TBL_BUFFER, 1)(m_room.data());
    }
    ~ReaderView() { release(); }
    ReaderView(const ReaderView&) = delete;
    ReaderView& operator=(const ReaderView&) = delete;
    void* view() { return m_room.data(); }
    PyBytesArg* info() { return &m_info; }
    void release() {
        if (m_info.acquired) {
            static_callback<BufferReleaseFn>(RZV_TBL_BUFFER, 3)(m_room.data());
        }
        m_info = PyBytesArg{0, -1, nullptr};
    }

private:
    std::vector<unsigned char> m_room;
    PyBytesArg m_info{0, -1, nullptr};
};

// A Python list or sequence of byte arrays (None for a null element), read
// through the byte-array readers: the bytes are copied, then the view and
// the sequence item released.
bool read_bytes_items(const ArrayDesc& a, void* fn, bool sequence, rzv_pyobj obj, int32_t n,
                      ObjectRef* out, ObjectList* items) {
    typedef int32_t (*ListRead)(rzv_pyobj, int32_t, void*, PyBytesArg*);
    typedef int32_t (*SeqRead)(rzv_pyobj, int32_t, rzv_pyobj*, void*, PyBytesArg*);
    const Callbacks& cb = callbacks();
    ReaderView view;
    for (int32_t i = 0; i < n; ++i) {
        rzv_pyobj item = nullptr;
        const int32_t rc = sequence ? reinterpret_cast<SeqRead>(fn)(obj, i, &item, view.view(),
                                                                    view.info())
                                    : reinterpret_cast<ListRead>(fn)(obj, i, view.view(),
                                                                     view.info());
        ObjectRef element;
        if (rc == 0) {
            element = element_from(a, view.info());
        }
        view.release();
        if (item != nullptr) {
            cb.xdec_ref(item);
        }
        if (rc != 0) {
            return false;
        }
        items->push_back(std::move(element));
    }
    *out = new_array(a, *items);
    return true;
}

// ---- the reading in the CLR (managed mode) ----
//
// With the C# side's readers attached, the loop over the elements runs
// there: it calls the same reader with the same arguments in the same order.
// Number elements are read into a row of targets, k_row_targets at a time,
// and boxed here after each row (their conversion runs no Python code, and
// each sequence item is released by the C# side right after its read, as
// below): what is held grows with the elements read, as in the loops here,
// and never with the length a sequence claims before its elements.  The other
// elements borrow from what the read holds, so the C# side hands each one
// back at once (take_element) to be converted before it is released.

struct ManagedTake {
    const ArrayDesc* a;
    ObjectList* items;
    TargetStore* target;
    ReaderView* view;     // byte-array readers
    std::exception_ptr failure;  // a CLR exception of the conversion
};

bool is_number(const ArrayDesc& a) { return a.target >= T_I8 && a.target <= T_F64; }

constexpr int32_t k_row_targets = 256;

void release_item(void* item) {
    if (item != nullptr) {
        callbacks().xdec_ref(static_cast<rzv_pyobj>(item));
    }
}

// Called from C#: nothing may unwind into it.
int32_t take_element(void* context, int32_t, int32_t status, void* item) {
    ManagedTake& t = *static_cast<ManagedTake*>(context);
    try {
        if (t.view != nullptr) {
            ObjectRef element;
            if (status == 0) {
                element = element_from(*t.a, t.view->info());
            }
            t.view->release();
            release_item(item);
            if (status != 0) {
                return 1;
            }
            t.items->push_back(std::move(element));
            return 0;
        }
        if (status != 0) {
            return 1;
        }
        ObjectRef element;
        try {
            element = element_from(*t.a, t.target);
        } catch (const PythonPending&) {
            release_item(item);
            return 1;
        } catch (...) {
            release_item(item);
            throw;
        }
        release_item(item);
        t.items->push_back(std::move(element));
        *t.target = empty_target(*t.a);
        return 0;
    } catch (...) {
        t.failure = std::current_exception();
        return 1;
    }
}

// The argument read by the C# side: as the loops here read it.
bool read_in_clr(const standin_managed_reader_hooks* hooks, const ArrayDesc& a, void* fn,
                 bool sequence, rzv_pyobj obj, int32_t n, ObjectRef* out, ObjectList* items) {
    standin_managed_read read{};
    read.reader = fn;
    read.object = obj;
    read.sequence = sequence ? 1 : 0;
    read.bytes = a.target == T_BYTES ? 1 : 0;
    read.target_size = static_cast<int32_t>(sizeof(TargetStore));
    read.release_item = &release_item;
    const auto read_failed = [] {
        throw ClrException("System.InvalidOperationException",
                           "the CLR side failed to read the typed elements");
    };
    if (is_number(a)) {
        std::vector<TargetStore> row;
        for (int32_t first = 0; first < n;) {
            const int32_t count = std::min(n - first, k_row_targets);
            row.assign(static_cast<std::size_t>(count), empty_target(a));
            read.first = first;
            read.count = count;
            read.target = row.data();
            const int32_t done = hooks->read_elements(&read);
            if (done < 0) {
                read_failed();
            }
            for (int32_t k = 0; k < done && k < count; ++k) {
                items->push_back(element_from(a, &row[static_cast<std::size_t>(k)]));
            }
            if (done < count) {
                return false;
            }
            first += count;
        }
        *out = new_array(a, *items);
        return true;
    }
    TargetStore one = empty_target(a);
    std::unique_ptr<ReaderView> view;
    ManagedTake take{&a, items, &one, nullptr, nullptr};
    if (a.target == T_BYTES) {
        view = std::make_unique<ReaderView>();
        take.view = view.get();
        read.target = view->view();
        read.info = view->info();
    } else {
        read.target = &one;
    }
    read.take = &take_element;
    read.context = &take;
    read.count = n;
    const int32_t done = hooks->read_elements(&read);
    if (take.failure) {
        std::rethrow_exception(take.failure);
    }
    if (done < 0) {
        read_failed();
    }
    if (done < n) {
        return false;
    }
    *out = new_array(a, *items);
    return true;
}
}  // namespace

ObjectRef new_array(const ArrayDesc& a, ObjectList items) {
    const TypeInfo& type = define_type(std::string(a.element) + "[]", false, "System.Array");
    ObjectRef obj = new_object(type, std::move(items));
    auto st = std::make_shared<collections::CollectionState>();
    st->element = &type_named(a.element);
    obj->state = st;
    return obj;
}

ObjectRef new_list(const ArrayDesc& a, ObjectList items) {
    const TypeInfo& type =
        define_type("System.Collections.Generic.List`1[" + std::string(a.element) + "]", false,
                    "Quarel.Standin.ObjectList");
    ObjectRef obj = new_object(type, std::move(items));
    obj->state = std::make_shared<collections::CollectionState>();
    return obj;
}

ObjectRef element_in(const ArrayDesc& a, const void* value) {
    try {
        return element_from(a, value);
    } catch (const PythonPending&) {
        rethrow_python_error();
    }
}

namespace {

ObjectRef element_from(const ArrayDesc& a, const void* value) {
    switch (a.target) {
    case T_HANDLE: {
        void* h = *static_cast<void* const*>(value);
        return h != nullptr ? object_of(h) : ObjectRef();
    }
    case T_VARIANT: {
        const VariantArg* r = static_cast<const VariantArg*>(value);
        return r != nullptr ? variant_element(*r) : ObjectRef();
    }
    case T_RECORD:
    case T_IFC: {
        const VariantArg* r = static_cast<const VariantArg*>(value);
        if (r == nullptr) {
            return ObjectRef();
        }
        if (a.inner != nullptr && (r->kind == HK_PYOBJECT || r->kind == HK_PYSEQUENCE)) {
            // A list reader lends the element: held while it is read, since
            // its reads run Python code that could take it out of the list.
            const PyRef held(r->value);
            ObjectRef inner;
            ObjectList items;
            if (!read_array_arg(r, *a.inner, &inner, &items)) {
                throw PythonPending{};
            }
            return inner;
        }
        if (r->kind == HK_REFOBJ || r->kind == HK_VALUE) {
            // a boxed value is kept as a copy of it
            return r->value != nullptr ? gen::boxed_copy(object_of(r->value)) : ObjectRef();
        }
        throw ClrException("System.NotSupportedException", "element record of kind " +
                                                               std::to_string(r->kind));
    }
    case T_STRING: {
        const PyStringArg* s = static_cast<const PyStringArg*>(value);
        if (s == nullptr || s->length < 0) {
            return ObjectRef();
        }
        return boxed(a, utf16_of(*s));
    }
    case T_BYTES: {
        const PyBytesArg* b = static_cast<const PyBytesArg*>(value);
        if (b == nullptr || b->length < 0) {
            return ObjectRef();
        }
        const uint8_t* data = static_cast<const uint8_t*>(b->data);
        return boxed(a, Bytes(data, data + b->length));
    }
    case T_I8: return boxed(a, int64_t{*static_cast<const int8_t*>(value)});
    case T_I16: return boxed(a, int64_t{*static_cast<const int16_t*>(value)});
    case T_I32: return boxed(a, int64_t{*static_cast<const int32_t*>(value)});
    case T_I64: return boxed(a, int64_t{*static_cast<const int64_t*>(value)});
    case T_U8: return boxed(a, uint64_t{*static_cast<const uint8_t*>(value)});
    case T_U16: return boxed(a, uint64_t{*static_cast<const uint16_t*>(value)});
    case T_U32: return boxed(a, uint64_t{*static_cast<const uint32_t*>(value)});
    case T_U64: return boxed(a, uint64_t{*static_cast<const uint64_t*>(value)});
    case T_F32: return boxed(a, double{*static_cast<const float*>(value)});
    case T_F64: return boxed(a, *static_cast<const double*>(value));
    default:
        break;
    }
    throw ClrException("System.NotSupportedException", "unknown element kind");
}

}  // namespace

bool read_array_arg(const VariantArg* record, const ArrayDesc& a, ObjectRef* out,
                    ObjectList* items) {
    if (record == nullptr || record->kind == HK_REFOBJ || record->kind == HK_VALUE) {
        *out = record != nullptr && record->value != nullptr ? object_of(record->value) : ObjectRef();
        return true;
    }
    const bool sequence = record->kind == HK_PYSEQUENCE;
    rzv_pyobj obj = record->value;
    const int32_t n = static_callback<LengthFn>(RZV_TBL_UCOL, sequence ? 4 : 0)(obj);
    if (n < 0) {
        return false;
    }
    void* fn = reader(a.position, sequence);
    if (const standin_managed_reader_hooks* hooks = rt::managed_readers()) {
        return read_in_clr(hooks, a, fn, sequence, obj, n, out, items);
    }
    if (a.target == T_BYTES) {
        return read_bytes_items(a, fn, sequence, obj, n, out, items);
    }
    const Callbacks& cb = callbacks();
    for (int32_t i = 0; i < n; ++i) {
        TargetStore target = empty_target(a);
        rzv_pyobj item = nullptr;
        const int32_t rc =
            sequence ? reinterpret_cast<int32_t (*)(rzv_pyobj, int32_t, rzv_pyobj*, void*)>(fn)(
                           obj, i, &item, &target)
                     : reinterpret_cast<int32_t (*)(rzv_pyobj, int32_t, void*)>(fn)(obj, i, &target);
        if (rc != 0) {
            return false;
        }
        ObjectRef element;
        try {
            element = element_from(a, &target);
        } catch (const PythonPending&) {
            if (item != nullptr) {
                cb.xdec_ref(item);
            }
            return false;
        } catch (...) {
            if (item != nullptr) {
                cb.xdec_ref(item);
            }
            throw;
        }
        // The converted value borrowed from the item; it is now copied.
        if (item != nullptr) {
            cb.xdec_ref(item);
        }
        items->push_back(std::move(element));
    }
    *out = new_array(a, *items);
    return true;
}

void* element_handle_out(const ObjectRef& v) {
    return v ? new_handle(gen::boxed_copy(v)) : nullptr;
}

rzv_pyobj element_string_out(const ObjectRef& v) {
    if (!v) {
        return py_none();
    }
    if (const auto* s = std::get_if<std::u16string>(&v->value)) {
        return make_py_str(std::u16string_view(*s));
    }
    throw ClrException("System.InvalidCastException", "the element is no string");
}

rzv_pyobj element_bytes_out(const ObjectRef& v) {
    if (!v) {
        return py_none();
    }
    if (const auto* b = std::get_if<Bytes>(&v->value)) {
        return make_py_bytes(b->data(), static_cast<int>(b->size()));
    }
    throw ClrException("System.InvalidCastException", "the element is no byte array");
}

void element_ifc_out(const ObjectRef& v, PyObjectOutArg* out) {
    out->handle = v ? new_handle(gen::boxed_copy(v)) : nullptr;
    out->type_id = v ? v->type->id : 0;
}

namespace {

// A scripted value as an element of the array.
ObjectRef scripted_element(const ArrayDesc& a, const gen::Value& v) {
    switch (v.kind) {
    case gen::Value::BOOL: return boxed(a, int64_t{v.b ? 1 : 0});
    case gen::Value::INT: return boxed(a, v.i);
    case gen::Value::UINT: return boxed(a, v.u);
    case gen::Value::FLOAT: return boxed(a, v.d);
    case gen::Value::STRING: return boxed(a, v.s);
    case gen::Value::BYTES: return boxed(a, v.bytes);
    case gen::Value::OBJECT: return v.obj;
    default: return ObjectRef();
    }
}

int32_t scripted_number(const gen::EntryScript& s) {
    if (s.has_status) {
        return s.status;
    }
    switch (s.result.kind) {
    case gen::Value::BOOL: return s.result.b ? 1 : 0;
    case gen::Value::INT: return static_cast<int32_t>(s.result.i);
    case gen::Value::UINT: return static_cast<int32_t>(s.result.u);
    default: return 0;
    }
}

}  // namespace

bool scripted(const ArrayDesc& a, const char* entry, Scripted* out) {
    if (a.clr_class == nullptr || !any_script()) {
        return false;
    }
    gen::EntryScript s;
    if (!gen::take_entry_script(a.clr_class, entry, &s)) {
        return false;
    }
    out->has_status = s.has_status;
    out->status = s.status;
    out->number = scripted_number(s);
    out->element = scripted_element(a, s.result);
    if (s.result.kind == gen::Value::OBJECT) {
        out->made = s.result.obj;
    }
    if (a.target == T_STRING || a.target == T_BYTES) {
        if (s.result.kind == gen::Value::PYTHON) {
            py_incref(s.result.py);
            out->object = s.result.py;
        } else if (s.result.kind != gen::Value::NONE) {
            out->object = a.target == T_STRING ? element_string_out(out->element)
                                               : element_bytes_out(out->element);
        }
    }
    gen::report_script_exception(s);
    return true;
}

bool scripted_cast(const ArrayDesc& a, const char* entry, void** out, int32_t* status) {
    return a.clr_class != nullptr && gen::scripted_cast(a.clr_class, entry, out, status);
}

}  // namespace standin::typed
