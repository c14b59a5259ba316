// The stand-in's typed arrays: the CLR classes
// "Quarel.WrpGen.Generic.SiApiArray_<ID>" (generated per element type from
// the templates below, compiled into the stand-in assembly) and the reading
// of typed-array arguments that arrive as Python lists (kind 2) or other
// sequences (kind 3) through the module's typed element readers.
//
// A typed array is a stand-in array object "<element>[]" (base System.Array,
// the same objects as the untyped interop arrays) whose elements are
// stand-in objects: numbers and strings boxed, class and struct elements the
// objects themselves.  A struct element is handed out as a boxed copy, as
// the CLR boxes a value read from an array.
//
// Every entry point answers a script of quarel_standin_gen.script first
// (class "Quarel.WrpGen.Generic.SiApiArray_<ID>", the entry point's name):
// the counts, positions and statuses are the script's status, else its
// value as a number; "SqGetItem" writes the scripted value as the element
// (its status 0 unless scripted) and "SqGetItemNoCheck" returns it (string
// and byte-array elements: value None hands back the null object,
// py_object that object itself); the cast entry points answer as those of
// the generated classes.  A scripted exception is reported after the
// answer is made, and the array is left untouched.
#ifndef STANDIN_TYPED_ARRAYS_H
#define STANDIN_TYPED_ARRAYS_H

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "standin/clr.h"

namespace standin::typed {

// What one element is, as the readers fill it and the entry points take it.
enum Target {
    T_HANDLE,   // void*: a class object or null
    T_RECORD,   // VariantArg: kind 0/1 a CLR object (struct and nested elements)
    T_IFC,      // VariantArg in, PyObjectOutArg out
    T_STRING,   // PyStringArg in, a str out
    T_VARIANT,  // VariantArg of the variant conversion (Object elements)
    T_BYTES,    // PyBytesArg in, a bytearray out (Byte[] elements)
    T_I8, T_I16, T_I32, T_I64, T_U8, T_U16, T_U32, T_U64, T_F32, T_F64,
};

struct ArrayDesc {
    const char* element;       // CLR element type name: "System.Int32", "Quarel.Ruzuvud.Color"
    int target;                // Target
    int position;              // element number in the typed reader table, -1: no readers
    const ArrayDesc* inner;    // nested arrays: the element array
    const char* clr_class;     // "Quarel.WrpGen.Generic.SiApiArray_<ID>", null: none
};

// A scripted answer of an entry point.
struct Scripted {
    bool has_status = false;
    int32_t status = 0;
    int32_t number = 0;         // the status, else the value as a number
    ObjectRef element;          // the value as an element of the array
    ObjectRef made;             // a scripted object (new_object or a wrapper's), else null
    rzv_pyobj object = nullptr; // string and byte-array elements: a new reference, or null
};
// False while no entry point has a script: the one check on the paths that
// run per element (the typed enumerators' "MoveNext").
STANDIN_API bool any_script();
// True when (the array's class, entry) is scripted: its answer in *out, the
// scripted exception (if any) reported.
STANDIN_API bool scripted(const ArrayDesc& a, const char* entry, Scripted* out);
// The same for a cast entry point (standin::gen::scripted_cast).
STANDIN_API bool scripted_cast(const ArrayDesc& a, const char* entry, void** out, int32_t* status);

// The array object of a typed-array argument record: kind 0/1 the CLR
// array (null for none); kinds 2 and 3 the Python list or sequence read
// element by element through the typed readers into a new array object
// (each sequence item released after its conversion).  False when a reader
// failed: its Python exception is left pending and `items` holds what was
// read before.
STANDIN_API bool read_array_arg(const VariantArg* record, const ArrayDesc& a, ObjectRef* out,
                                ObjectList* items);
// A new array object of the element type.
STANDIN_API ObjectRef new_array(const ArrayDesc& a, ObjectList items);
// A new list object "System.Collections.Generic.List`1[<element>]".
STANDIN_API ObjectRef new_list(const ArrayDesc& a, ObjectList items);
// One element as an entry point takes it (`value` points to it, as a
// reader's target does).
STANDIN_API ObjectRef element_in(const ArrayDesc& a, const void* value);
// One element handed back: a new handle (null for null), a new str, or
// the number.
STANDIN_API void* element_handle_out(const ObjectRef& v);
STANDIN_API rzv_pyobj element_string_out(const ObjectRef& v);
STANDIN_API rzv_pyobj element_bytes_out(const ObjectRef& v);
STANDIN_API void element_ifc_out(const ObjectRef& v, PyObjectOutArg* out);
inline int64_t element_int(const ObjectRef& v) {
    if (!v) return 0;
    if (const auto* i = std::get_if<int64_t>(&v->value)) return *i;
    if (const auto* u = std::get_if<uint64_t>(&v->value)) return static_cast<int64_t>(*u);
    if (const auto* d = std::get_if<double>(&v->value)) return static_cast<int64_t>(*d);
    return 0;
}
inline uint64_t element_uint(const ObjectRef& v) {
    return static_cast<uint64_t>(element_int(v));
}
inline double element_float(const ObjectRef& v) {
    if (!v) return 0;
    if (const auto* d = std::get_if<double>(&v->value)) return *d;
    if (const auto* u = std::get_if<uint64_t>(&v->value)) return static_cast<double>(*u);
    return static_cast<double>(element_int(v));
}

// The stand-in assembly's side (typed_arrays.cpp there).
ObjectList& elements_of(rzv_handle array);
void store(rzv_handle array, std::size_t index, ObjectRef value);
bool equal(const ObjectRef& a, const ObjectRef& b);
int compare(const ObjectRef& a, const ObjectRef& b);
bool is_array_of(const ArrayDesc& a, const ObjectRef& obj);
void* array_type_handle(const ArrayDesc& a);

template <const ArrayDesc& A, typename In, typename Out>
struct Entries {
    static ObjectRef in(In v) {
        if constexpr (std::is_pointer_v<In>) {
            if constexpr (std::is_same_v<In, void*>) {
                return element_in(A, &v);
            } else {
                return element_in(A, v);
            }
        } else {
            return element_in(A, &v);
        }
    }
    template <typename O>
    static O value_out(const ObjectRef& v) {
        if constexpr (std::is_same_v<O, void*>) {
            if (A.target == T_STRING) {
                return element_string_out(v);
            }
            return A.target == T_BYTES ? element_bytes_out(v) : element_handle_out(v);
        } else if constexpr (std::is_floating_point_v<O>) {
            return static_cast<O>(element_float(v));
        } else if constexpr (std::is_signed_v<O>) {
            return static_cast<O>(element_int(v));
        } else {
            return static_cast<O>(element_uint(v));
        }
    }
    static void write(const ObjectRef& v, Out* out) {
        if constexpr (std::is_same_v<Out, PyObjectOutArg>) {
            element_ifc_out(v, out);
        } else {
            *out = value_out<Out>(v);
        }
    }
    // A scripted element written as an element read is.
    template <typename O>
    static void put(Scripted& s, O* out) {
        if constexpr (std::is_same_v<O, void*>) {
            if (A.target == T_STRING || A.target == T_BYTES) {
                *out = s.object;
                s.object = nullptr;
                return;
            }
        }
        write(s.element, out);
    }

    static int32_t sq_length(rzv_handle a) { return sq_length_of(a, elements_of(a)); }
    static int32_t sq_length_of(rzv_handle, const ObjectList& items) {
        Scripted s;
        if (scripted(A, "SqLength", &s)) {
            release(s);
            return s.number;
        }
        return static_cast<int32_t>(items.size());
    }
    static int32_t sq_contains(rzv_handle a, In v) { return contains_in(a, elements_of(a), v); }
    static int32_t contains_in(rzv_handle, const ObjectList& items, In v) {
        Scripted s;
        if (scripted(A, "SqContains", &s)) {
            release(s);
            return s.number;
        }
        const ObjectRef x = in(v);
        for (const ObjectRef& e : items) {
            if (equal(e, x)) {
                return 1;
            }
        }
        return 0;
    }
    static int32_t sq_get_item(rzv_handle a, int32_t i, Out* out) {
        return get_item_in(elements_of(a), i, out);
    }
    static int32_t get_item_in(const ObjectList& items, int32_t i, Out* out) {
        Scripted s;
        if (scripted(A, "SqGetItem", &s)) {
            const int32_t status = s.has_status ? s.status : 0;
            if (status == 0) {
                put(s, out);
            }
            release(s);
            return status;
        }
        if (i < 0 || static_cast<std::size_t>(i) >= items.size()) {
            return 2;
        }
        write(items[static_cast<std::size_t>(i)], out);
        return 0;
    }
    static Out sq_get_item_nocheck(rzv_handle a, int32_t i) {
        Scripted s;
        if (scripted(A, "SqGetItemNoCheck", &s)) {
            Out out{};
            put(s, &out);
            return out;
        }
        return value_out<Out>(elements_of(a).at(static_cast<std::size_t>(i)));
    }
    static void sq_get_item_nocheck_ifc(rzv_handle a, int32_t i, Out* out) {
        Scripted s;
        if (scripted(A, "SqGetItemNoCheck", &s)) {
            put(s, out);
            return;
        }
        write(elements_of(a).at(static_cast<std::size_t>(i)), out);
    }
    static void release(Scripted& s) {
        if (s.object != nullptr) {
            py_decref(s.object);
            s.object = nullptr;
        }
    }
    static int32_t sq_set_item(rzv_handle a, int32_t i, In v) {
        Scripted s;
        if (scripted(A, "SqSetItem", &s)) {
            return s.number;
        }
        if (i < 0 || static_cast<std::size_t>(i) >= elements_of(a).size()) {
            return 2;
        }
        store(a, static_cast<std::size_t>(i), in(v));
        return 0;
    }
    static int32_t sq_set_item_nocheck(rzv_handle a, int32_t i, In v) {
        Scripted s;
        if (scripted(A, "SqSetItemNoChek", &s)) {
            return s.number;
        }
        store(a, static_cast<std::size_t>(i), in(v));
        return 0;
    }
    // A slice assigned in one call from an array of the same element type
    // (read whole first, so that an array assigned to itself gives the
    // values it had); any other source is declined (0) and written by the
    // module element by element.
    static int32_t mp_set_items(rzv_handle a, const void* source, int32_t start, int32_t count,
                                int32_t step) {
        Scripted s;
        if (scripted(A, "MpSetItems", &s)) {
            return s.number;
        }
        const VariantArg* r = static_cast<const VariantArg*>(source);
        if (r == nullptr || r->kind != HK_REFOBJ || r->value == nullptr ||
            !is_array_of(A, object_of(r->value))) {
            return 0;
        }
        const ObjectList values = elements_of(r->value);
        const int64_t n = static_cast<int64_t>(elements_of(a).size());
        const int64_t last = static_cast<int64_t>(start) + (static_cast<int64_t>(count) - 1) * step;
        if (count < 0 || static_cast<int64_t>(values.size()) != count ||
            (count > 0 && (start < 0 || start >= n || last < 0 || last >= n))) {
            return 0;
        }
        for (int32_t k = 0; k < count; ++k) {
            store(a, static_cast<std::size_t>(start + static_cast<int64_t>(k) * step),
                  values[static_cast<std::size_t>(k)]);
        }
        return 1;
    }
    static int32_t reverse(rzv_handle a) { return reverse_in(elements_of(a)); }
    static int32_t reverse_in(ObjectList& e) {
        Scripted s;
        if (scripted(A, "Reverse", &s)) {
            release(s);
            return s.number;
        }
        std::reverse(e.begin(), e.end());
        return 0;
    }
    static int32_t sort(rzv_handle a, int32_t descending) {
        return sort_in(elements_of(a), descending);
    }
    static int32_t sort_in(ObjectList& e, int32_t descending) {
        Scripted s;
        if (scripted(A, "Sort", &s)) {
            release(s);
            return s.number;
        }
        std::stable_sort(e.begin(), e.end(), [descending](const ObjectRef& x, const ObjectRef& y) {
            return descending ? compare(y, x) < 0 : compare(x, y) < 0;
        });
        return 0;
    }
    static int32_t index_by(rzv_handle a, int32_t has_start, int32_t start, int32_t has_stop,
                            int32_t stop, In v) {
        return index_in(elements_of(a), has_start, start, has_stop, stop, v);
    }
    static int32_t index_in(const ObjectList& e, int32_t has_start, int32_t start,
                            int32_t has_stop, int32_t stop, In v) {
        Scripted s;
        if (scripted(A, "IndexBy", &s)) {
            release(s);
            return s.number;
        }
        const ObjectRef x = in(v);
        const int32_t n = static_cast<int32_t>(e.size());
        int32_t from = has_start ? start : 0;
        int32_t to = has_stop ? stop : n;
        if (from < 0) from = std::max(0, from + n);
        if (to < 0) to = std::max(0, to + n);
        to = std::min(to, n);
        for (int32_t i = from; i < to; ++i) {
            if (equal(e[static_cast<std::size_t>(i)], x)) {
                return i;
            }
        }
        return -1;
    }
    static int32_t count_of(rzv_handle a, In v) { return count_in(elements_of(a), v); }
    static int32_t count_in(const ObjectList& items, In v) {
        Scripted s;
        if (scripted(A, "CountOf", &s)) {
            release(s);
            return s.number;
        }
        const ObjectRef x = in(v);
        int32_t n = 0;
        for (const ObjectRef& e : items) {
            n += equal(e, x) ? 1 : 0;
        }
        return n;
    }
    static int32_t type_of(void** out) {
        int32_t status = 0;
        if (scripted_cast(A, "btp_TypeOf", out, &status)) {
            return status;
        }
        *out = array_type_handle(A);
        return 1;
    }
    static int32_t cast_as(rzv_handle h, void** out) {
        int32_t status = 0;
        return scripted_cast(A, "btp_CastAs", out, &status) ? status : cast_handle(h, out);
    }
    static int32_t cast_handle(rzv_handle h, void** out) {
        ObjectRef obj = h != nullptr ? object_of(h) : ObjectRef();
        if (obj && !is_array_of(A, obj)) {
            return 0;
        }
        *out = obj ? new_handle(obj) : nullptr;
        return 1;
    }
    static int32_t cast_to(const VariantArg* source, void** out) {
        int32_t status = 0;
        if (scripted_cast(A, "btp_CastTo", out, &status)) {
            return status;
        }
        return cast_handle(source != nullptr ? source->value : nullptr, out);
    }
    static int32_t reinterpret(rzv_handle h, void** out) {
        int32_t status = 0;
        if (scripted_cast(A, "btp_ReInterpretObj", out, &status)) {
            return status;
        }
        const int32_t rc = cast_handle(h, out);
        if (rc == 0) {
            throw ClrException("System.InvalidCastException", "the object is no array of this element type");
        }
        return rc;
    }
    // The test control's reading of a typed-array argument record (class
    // "Quarel.Standin.TypedArgument_<ID>", method "Read"): a new handle of
    // the array read (null for none), or null with the reader's Python
    // exception pending.
    static void* read_argument(const VariantArg* record) {
        ObjectRef out;
        ObjectList items;
        if (!read_array_arg(record, A, &out, &items)) {
            return nullptr;
        }
        return out ? new_handle(out) : nullptr;
    }
    static int32_t is_assignable(rzv_handle h) {
        int32_t status = 0;
        if (scripted_cast(A, "btp_IsAssignable", nullptr, &status)) {
            return status != 0 ? 1 : 0;
        }
        return h != nullptr && is_array_of(A, object_of(h)) ? 1 : 0;
    }
};

}  // namespace standin::typed

#endif  // STANDIN_TYPED_ARRAYS_H
