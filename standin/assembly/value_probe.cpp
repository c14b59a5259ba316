// "Quarel.Standin.ValueProbe": a test class that plays the CLR side of the
// value, collection and iterator callbacks (standin/value_probe.h).  Like
// any CLR code of the stand-in it touches Python only through the tables
// and builders the module handed over; a Python error raised in a callback
// is collected with the catch-and-clear callback (or thrown on as a CLR
// exception), never left pending.
#include <algorithm>
#include <cstring>

#include "assembly.h"
#include "standin/value_callbacks.h"
#include "standin/value_probe.h"

namespace standin::probe {
namespace {

// ---- the callbacks, as the CLR side declares them ---------------------------

typedef int32_t (*ReadWordsFn)(rzv_pyobj, uint32_t*);
typedef void (*ReadGuidFn)(rzv_pyobj, uint8_t*);

typedef int32_t (*Len32Fn)(rzv_pyobj);
typedef int64_t (*Len64Fn)(rzv_pyobj);
typedef int32_t (*ObjIndexFn)(rzv_pyobj, int32_t);
typedef rzv_pyobj (*ObjFn)(rzv_pyobj);
typedef rzv_pyobj* (*FastList32Fn)(int32_t, rzv_pyobj*);
typedef rzv_pyobj* (*FastList64Fn)(int64_t, rzv_pyobj*);
typedef int32_t (*UnicodeBytesFn)(rzv_pyobj, rzv_pyobj*, int32_t*, const void**);

typedef int32_t (*GetItemFn)(rzv_pyobj, int32_t, VariantArg*);
typedef int32_t (*SetItemFn)(rzv_pyobj, int32_t, rzv_pyobj);
typedef int32_t (*ObjObjFn)(rzv_pyobj, rzv_pyobj);
typedef void (*SetFastItemFn)(rzv_pyobj*, int32_t, rzv_pyobj);

typedef int32_t (*IterNextFn)(rzv_pyobj, rzv_pyobj*, VariantArg*);

template <typename Fn>
Fn cb(int table, int index) {
    return static_callback<Fn>(table, index);
}

// One owned Python reference, released through the object table.
class Owned {
public:
    explicit Owned(rzv_pyobj obj = nullptr) : m_obj(obj) {}
    ~Owned() { py_decref(m_obj); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    rzv_pyobj get() const { return m_obj; }
    rzv_pyobj release() {
        rzv_pyobj o = m_obj;
        m_obj = nullptr;
        return o;
    }

private:
    rzv_pyobj m_obj;
};

// After a failed callback: the error's text, or a CLR exception.
void failed(std::optional<std::u16string>& error, int32_t flags) {
    if (flags & k_rethrow) {
        rethrow_python_error();
    }
    error = catch_python_error();
}

bool is_object_kind(int32_t kind) {
    return kind != VK_CLR_OBJECT && kind != VK_CLR_VALUE;
}

int32_t read_as(rzv_pyobj obj, int32_t kind, int32_t flags, Seen& s);

// The lists and tuples being read on this thread, outermost first: a
// collection that holds itself (at any depth) is refused, as is one nested
// deeper than the CLR side follows, rather than read without end.
constexpr std::size_t k_max_depth = 256;
thread_local std::vector<rzv_pyobj> t_reading;

class Reading {
public:
    explicit Reading(rzv_pyobj collection) {
        for (rzv_pyobj outer : t_reading) {
            if (outer == collection) {
                throw ClrException("System.InvalidOperationException",
                                   "The collection contains itself.");
            }
        }
        if (t_reading.size() >= k_max_depth) {
            throw ClrException("System.InvalidOperationException",
                               "The collections are nested too deeply.");
        }
        t_reading.push_back(collection);
    }
    ~Reading() { t_reading.pop_back(); }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
};

// An element handed over as a VariantArg.
void describe(const VariantArg& v, int32_t flags, Seen& s) {
    s.kind = v.kind;
    if (v.kind == VK_NONE) {
        s.status = 1;
        return;
    }
    if (!is_object_kind(v.kind)) {
        s.handle = v.value;
        ObjectRef obj = find_object(v.value);
        s.type_name = obj ? obj->type->name : std::string();
        s.status = 1;
        return;
    }
    read_as(v.value, v.kind, flags, s);
}

int32_t read_string(rzv_pyobj obj, Seen& s) {
    PyStringArg view{-1, 0, nullptr};
    const int32_t status = cb<ReadStringFn>(RZV_TBL_READ, 0)(obj, &view);
    if (status != 1) {
        return status;
    }
    s.str_length = view.length;
    s.str_kind = view.kind;
    s.units += utf16_of(view);
    return status;
}

int32_t read_bytes(rzv_pyobj obj, Seen& s) {
    const int32_t size = cb<BufferSizeFn>(RZV_TBL_BUFFER, 0)();
    std::vector<unsigned char> record(static_cast<std::size_t>(size > 0 ? size : 0));
    cb<BufferCreateFn>(RZV_TBL_BUFFER, 1)(record.data());
    PyBytesArg info{0, -1, nullptr};
    const int32_t status = cb<BufferReadFn>(RZV_TBL_BUFFER, 2)(obj, record.data(), &info);
    if (status == 1 && info.length > 0) {
        const uint8_t* p = static_cast<const uint8_t*>(info.data);
        s.bytes.assign(p, p + info.length);
    }
    if (info.acquired) {
        cb<BufferReleaseFn>(RZV_TBL_BUFFER, 3)(record.data());
    }
    return status;
}

// A reference of our own to a list element that the list callback lends:
// reading it may run Python code (a nested list's instance tests, a
// decimal's as_tuple, a finalizer) that takes it out of the list.
rzv_pyobj held_element(const VariantArg& v) {
    if (!is_object_kind(v.kind)) {
        return nullptr;
    }
    py_incref(v.value);
    return v.value;
}

// A list through the untyped collection and Python list callbacks.
int32_t read_list(rzv_pyobj list, int32_t flags, Seen& s) {
    const Reading reading(list);
    const int32_t n = cb<Len32Fn>(RZV_TBL_UCOL, 0)(list);
    if (n < 0) {
        return n;
    }
    auto get = cb<GetItemFn>(RZV_TBL_OLIST, 0);
    for (int32_t i = 0; i < n; ++i) {
        Seen item;
        VariantArg v{-1, 0, nullptr};
        const int32_t st = get(list, i, &v);
        if (st != 0) {
            item.status = st;
            failed(item.error, flags);
        } else {
            Owned element(held_element(v));
            describe(v, flags, item);
        }
        s.items.push_back(std::move(item));
    }
    return n;
}

// Any sequence through the sequence callbacks; what an element comes with
// (its reference, or a handle given over) is ours to give back.
int32_t read_sequence(rzv_pyobj seq, int32_t flags, Seen& s) {
    const Reading reading(seq);
    const int32_t n = cb<Len32Fn>(RZV_TBL_UCOL, 4)(seq);
    if (n < 0) {
        return n;
    }
    auto get = cb<GetItemFn>(RZV_TBL_OSEQ, 0);
    for (int32_t i = 0; i < n; ++i) {
        Seen item;
        VariantArg v{-1, 0, nullptr};
        const int32_t st = get(seq, i, &v);
        if (st != 0) {
            item.status = st;
            failed(item.error, flags);
        } else {
            const SequenceElement element(v);
            describe(v, flags, item);
        }
        s.items.push_back(std::move(item));
    }
    return n;
}

int32_t read_as(rzv_pyobj obj, int32_t kind, int32_t flags, Seen& s) {
    s.kind = kind;
    int32_t status = 0;
    bool failure = false;
    switch (kind) {
    case VK_NONE:
        status = 1;
        break;
    case VK_STR:
        status = read_string(obj, s);
        failure = status != 1;
        break;
    case VK_BYTES:
        status = read_bytes(obj, s);
        failure = status != 1;
        break;
    case VK_BOOL:
        // No status: an error shows only as a pending exception.
        s.truth = cb<ReadBoolFn>(RZV_TBL_READ, 1)(obj) != 0;
        s.error = catch_python_error();
        if (s.error && (flags & k_rethrow)) {
            throw ClrException("System.Exception", utf8(*s.error));
        }
        status = s.error ? 0 : 1;
        break;
    case VK_INT:
        status = cb<ReadLongFn>(RZV_TBL_READ, 2)(obj, &s.words[0]);
        failure = status == 0;
        break;
    case VK_FLOAT:
        status = cb<ReadDoubleFn>(RZV_TBL_READ, 3)(obj, &s.number);
        failure = status == 0;
        break;
    case VK_DECIMAL:
    case VK_DECIMAL_TUPLE:
        status = cb<ReadWordsFn>(RZV_TBL_READ, kind == VK_DECIMAL ? 4 : 5)(obj, s.decimal);
        failure = status == 0;
        break;
    case VK_DATETIME:
    case VK_DATE:
    case VK_TIME:
    case VK_TIMEDELTA:
        status = cb<ReadLongFn>(RZV_TBL_READ, 6 + (kind - VK_DATETIME))(obj, s.words);
        failure = status == 0;
        break;
    case VK_UUID:
        cb<ReadGuidFn>(RZV_TBL_READ, 10)(obj, s.guid);
        s.error = catch_python_error();
        if (s.error && (flags & k_rethrow)) {
            throw ClrException("System.Exception", utf8(*s.error));
        }
        status = s.error ? 0 : 1;
        break;
    case VK_LIST:
        status = read_list(obj, flags, s);
        failure = status < 0;
        break;
    case VK_TUPLE:
        status = read_sequence(obj, flags, s);
        failure = status < 0;
        break;
    default:
        throw ClrException("System.ArgumentException",
                           "kind " + std::to_string(kind) + " is not read from a Python object");
    }
    s.status = status;
    if (failure) {
        failed(s.error, flags);
    }
    return status;
}

// ---- the CLR methods ----------------------------------------------------------

int32_t read_as_method(rzv_pyobj obj, int32_t kind, int32_t flags, Seen* out) {
    return read_as(obj, kind, flags, *out);
}

int32_t read_iterable(rzv_pyobj obj, int32_t flags, Seen* out) {
    Owned it(cb<ObjFn>(RZV_TBL_UCOL, 6)(obj));
    if (it.get() == nullptr) {
        out->status = -1;
        failed(out->error, flags);
        return out->status;
    }
    auto next = cb<IterNextFn>(RZV_TBL_ITER, 0);
    for (;;) {
        rzv_pyobj raw = nullptr;
        VariantArg v{-1, 0, nullptr};
        const int32_t st = next(it.get(), &raw, &v);
        out->status = st;
        if (st == 1) {
            break;
        }
        if (st != 0) {
            failed(out->error, flags);
            break;
        }
        Owned element(raw);
        Seen item;
        describe(v, flags, item);
        out->items.push_back(std::move(item));
    }
    return out->status;
}

bool op_failed(int32_t op, int64_t status) {
    switch (op) {
    case OP_INDEX_OF:
    case OP_SEQ_INDEX_OF:
        return status == -2;
    case OP_ITER_NEXT:
        return status == 2;
    case OP_GET_UNICODE_BYTES:
        return status == 0;
    default:
        return status < 0;
    }
}

// A copy of `source` (a Python list) in a list made by the fast-list
// callbacks: object elements are shared, wrappers and missing elements
// become None.  The elements are taken first: the list callback runs Python
// code (instance tests, finalizers) that could grow the new list and move
// the item array the fast-list callback handed out.
int64_t fast_list(int32_t op, int64_t count, rzv_pyobj source, OpResult& out) {
    std::vector<rzv_pyobj> values;
    struct Release {
        std::vector<rzv_pyobj>& values;
        ~Release() {
            for (rzv_pyobj value : values) {
                py_decref(value);
            }
        }
    } release{values};
    const int32_t n = source != nullptr ? cb<Len32Fn>(RZV_TBL_UCOL, 0)(source) : 0;
    if (n < 0) {
        return -1;  // the length's error stays pending
    }
    values.reserve(static_cast<std::size_t>(std::min<int64_t>(count, n)));
    auto get = cb<GetItemFn>(RZV_TBL_OLIST, 0);
    for (int64_t i = 0; i < count && i < n; ++i) {
        VariantArg v{-1, 0, nullptr};
        if (get(source, static_cast<int32_t>(i), &v) != 0) {
            return -1;  // as the read's error, which stays pending
        }
        values.push_back(is_object_kind(v.kind) ? held_element(v) : py_none());
    }
    rzv_pyobj list = nullptr;
    rzv_pyobj* items = op == OP_CREATE_FAST_LIST
                           ? cb<FastList32Fn>(RZV_TBL_UCOL, 8)(static_cast<int32_t>(count), &list)
                           : cb<FastList64Fn>(RZV_TBL_UCOL, 9)(count, &list);
    if (items == nullptr || list == nullptr) {
        py_decref(list);
        return -1;
    }
    auto set = cb<SetFastItemFn>(RZV_TBL_OLIST, 7);
    for (int64_t i = 0; i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        set(items, static_cast<int32_t>(i), at < values.size() ? values[at] : py_none());  // takes it
    }
    values.clear();
    out.object = list;
    return 0;
}

int64_t collection_op(int32_t op, rzv_pyobj target, int64_t index, rzv_pyobj value, int32_t flags,
                      OpResult* out) {
    const int32_t i32 = static_cast<int32_t>(index);
    int64_t status = 0;
    VariantArg v{-1, 0, nullptr};
    switch (op) {
    case OP_LIST_LENGTH:
        status = cb<Len32Fn>(RZV_TBL_UCOL, 0)(target);
        break;
    case OP_LIST_LONGLENGTH:
        status = cb<Len64Fn>(RZV_TBL_UCOL, 1)(target);
        break;
    case OP_REMOVE_AT:
        status = cb<ObjIndexFn>(RZV_TBL_UCOL, 2)(target, i32);
        break;
    case OP_CLEAR:
        status = cb<Len32Fn>(RZV_TBL_UCOL, 3)(target);
        break;
    case OP_SEQUENCE_LENGTH:
        status = cb<Len32Fn>(RZV_TBL_UCOL, 4)(target);
        break;
    case OP_SEQUENCE_LONGLENGTH:
        status = cb<Len64Fn>(RZV_TBL_UCOL, 5)(target);
        break;
    case OP_GET_ENUMERATOR:
        out->object = cb<ObjFn>(RZV_TBL_UCOL, 6)(target);
        status = out->object != nullptr ? 0 : -1;
        break;
    case OP_OBJECT_LENGTH:
        status = cb<Len32Fn>(RZV_TBL_UCOL, 7)(target);
        break;
    case OP_CREATE_FAST_LIST:
    case OP_CREATE_FAST_LONGLIST:
        status = fast_list(op, index, value, *out);
        break;
    case OP_GET_UNICODE_BYTES: {
        rzv_pyobj bytes = nullptr;
        const void* data = nullptr;
        int32_t count = -1;
        status = cb<UnicodeBytesFn>(RZV_TBL_UCOL, 10)(target, &bytes, &count, &data);
        if (status == 1) {
            Owned held(bytes);
            out->count = count;
            const char16_t* units = static_cast<const char16_t*>(data);
            out->units.assign(units, units + count);
        }
        break;
    }
    case OP_GET_ITEM:
        status = cb<GetItemFn>(RZV_TBL_OLIST, 0)(target, i32, &v);
        if (status == 0) {
            Owned element(held_element(v));
            out->has_item = true;
            describe(v, flags, out->item);
        }
        break;
    case OP_SET_ITEM:
        py_incref(value);  // the callback takes a reference of its own
        status = cb<SetItemFn>(RZV_TBL_OLIST, 1)(target, i32, value);
        break;
    case OP_ADD:
        py_incref(value);
        status = cb<ObjObjFn>(RZV_TBL_OLIST, 2)(target, value);
        break;
    case OP_INSERT:
        py_incref(value);
        status = cb<SetItemFn>(RZV_TBL_OLIST, 3)(target, i32, value);
        break;
    case OP_REMOVE:
        status = cb<ObjObjFn>(RZV_TBL_OLIST, 4)(target, value);
        break;
    case OP_CONTAINS:
        status = cb<ObjObjFn>(RZV_TBL_OLIST, 5)(target, value);
        break;
    case OP_INDEX_OF:
        status = cb<ObjObjFn>(RZV_TBL_OLIST, 6)(target, value);
        break;
    case OP_SEQ_GET_ITEM:
        status = cb<GetItemFn>(RZV_TBL_OSEQ, 0)(target, i32, &v);
        if (status == 0) {
            const SequenceElement element(v);
            out->has_item = true;
            describe(v, flags, out->item);
        }
        break;
    case OP_SEQ_CONTAINS:
        status = cb<ObjObjFn>(RZV_TBL_OSEQ, 1)(target, value);
        break;
    case OP_SEQ_INDEX_OF:
        status = cb<ObjObjFn>(RZV_TBL_OSEQ, 2)(target, value);
        break;
    case OP_ITER_NEXT: {
        rzv_pyobj raw = nullptr;
        status = cb<IterNextFn>(RZV_TBL_ITER, 0)(target, &raw, &v);
        if (status == 0) {
            Owned element(raw);
            out->has_item = true;
            describe(v, flags, out->item);
        }
        break;
    }
    default:
        throw ClrException("System.ArgumentException", "unknown operation " + std::to_string(op));
    }
    out->status = status;
    if (op_failed(op, status)) {
        failed(out->error, flags);
    }
    return status;
}

rzv_pyobj write(int32_t writer, const WriteArgs* a) {
    switch (writer) {
    case W_TPO:
        return cb<rzv_pyobj (*)(rzv_handle, int64_t)>(RZV_TBL_WRITE, 0)(a->handle, a->type_id);
    case W_BOOL:
        return cb<rzv_pyobj (*)(uint8_t)>(RZV_TBL_WRITE, 1)(static_cast<uint8_t>(a->u64));
    case W_LONG:
        return cb<rzv_pyobj (*)(int32_t)>(RZV_TBL_WRITE, 2)(static_cast<int32_t>(a->i64[0]));
    case W_ULONG:
        return cb<rzv_pyobj (*)(uint32_t)>(RZV_TBL_WRITE, 3)(static_cast<uint32_t>(a->u64));
    case W_LONGLONG:
        return cb<rzv_pyobj (*)(int64_t)>(RZV_TBL_WRITE, 4)(a->i64[0]);
    case W_ULONGLONG:
        return cb<rzv_pyobj (*)(uint64_t)>(RZV_TBL_WRITE, 5)(a->u64);
    case W_DOUBLE:
        return cb<rzv_pyobj (*)(double)>(RZV_TBL_WRITE, 6)(a->number);
    case W_DECIMAL:
        return cb<rzv_pyobj (*)(const uint32_t*)>(RZV_TBL_WRITE, 7)(a->words);
    case W_DATE_TIME:
    case W_DATE_TIME_OFFSET:
        return cb<rzv_pyobj (*)(const int64_t*)>(RZV_TBL_WRITE, writer)(a->i64);
    case W_DATETIMEDELTA:
        return cb<rzv_pyobj (*)(int64_t)>(RZV_TBL_WRITE, 10)(a->i64[0]);
    case W_TIMEZONE:
        return cb<rzv_pyobj (*)(const char16_t*, int32_t, int64_t)>(RZV_TBL_WRITE, 11)(
            a->text.c_str(), a->length, a->i64[0]);
    case W_GUID:
        return cb<rzv_pyobj (*)(const void*)>(RZV_TBL_WRITE, 12)(a->bytes);
    case W_CHAR:
        return cb<rzv_pyobj (*)(uint16_t)>(RZV_TBL_WRITE, 13)(static_cast<uint16_t>(a->u64));
    default:
        throw ClrException("System.ArgumentException", "unknown writer " + std::to_string(writer));
    }
}

int32_t try_write_tpo(rzv_handle handle, int64_t type_id, rzv_pyobj* out) {
    return cb<int32_t (*)(rzv_handle, int64_t, rzv_pyobj*)>(RZV_TBL_TPO, 0)(handle, type_id, out);
}

rzv_pyobj build(int32_t builder, const void* data, int32_t count) {
    const Callbacks& c = callbacks();
    switch (builder) {
    case B_STR:
        return build_text(c.str_builder, static_cast<const char16_t*>(data), count);
    case B_UNRAISABLE_STR:
        return build_text(c.unraisable_str_builder, static_cast<const char16_t*>(data), count);
    case B_BYTES:
        return c.bytes_builder(data, count);
    default:
        throw ClrException("System.ArgumentException", "unknown builder " + std::to_string(builder));
    }
}

const ClassRegistration k_value_probe{
    assembly::k_name,
    k_class,
    {
        method<&read_as_method>("ReadAs"),
        method<&read_iterable>("ReadIterable"),
        method<&collection_op>("CollectionOp"),
        method<&write>("Write"),
        method<&try_write_tpo, -1>("TryWriteTpo"),
        method<&build>("Build"),
    }};

}  // namespace
}  // namespace standin::probe
