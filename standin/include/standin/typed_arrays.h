// The stand-in's typed arrays: the CLR classes
// "Quarel.WrpGen.Generic.SiApiArray_<ID>" (generated per element type from
// the templates below, compiled into the stand-in assembly) and the reading
// of typed-array arguments that arrive as Python lists (kind 2) or other
// sequences (kind 3) through the module's typed element readers.
//
// A typed array is a stand-in array object "<element>[]" (base System.Array,
// the same objects as the untyped interop arrays) whose elements are
// stand-in objects: numbers and strings boxed, class and struct elements the
// objects themselves.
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
};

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
// One element as an entry point takes it (`value` points to it, as a
// reader's target does).
STANDIN_API ObjectRef element_in(const ArrayDesc& a, const void* value);
// One element handed back: a new handle (null for null), a new str, or
// the number.
STANDIN_API void* element_handle_out(const ObjectRef& v);
STANDIN_API rzv_pyobj element_string_out(const ObjectRef& v);
STANDIN_API rzv_pyobj element_bytes_out(const ObjectRef& v);
STANDIN_API void element_ifc_out(const ObjectRef& v, PyObjectOutArg* out);
STANDIN_API int64_t element_int(const ObjectRef& v);
STANDIN_API uint64_t element_uint(const ObjectRef& v);
STANDIN_API double element_float(const ObjectRef& v);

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
    static bool in_range(rzv_handle a, int32_t i) {
        return i >= 0 && static_cast<std::size_t>(i) < elements_of(a).size();
    }

    static int32_t sq_length(rzv_handle a) { return static_cast<int32_t>(elements_of(a).size()); }
    static int32_t sq_contains(rzv_handle a, In v) {
        const ObjectRef x = in(v);
        for (const ObjectRef& e : elements_of(a)) {
            if (equal(e, x)) {
                return 1;
            }
        }
        return 0;
    }
    static int32_t sq_get_item(rzv_handle a, int32_t i, Out* out) {
        if (!in_range(a, i)) {
            return 2;
        }
        write(elements_of(a)[static_cast<std::size_t>(i)], out);
        return 0;
    }
    static Out sq_get_item_nocheck(rzv_handle a, int32_t i) {
        return value_out<Out>(elements_of(a).at(static_cast<std::size_t>(i)));
    }
    static void sq_get_item_nocheck_ifc(rzv_handle a, int32_t i, Out* out) {
        write(elements_of(a).at(static_cast<std::size_t>(i)), out);
    }
    static int32_t sq_set_item(rzv_handle a, int32_t i, In v) {
        if (!in_range(a, i)) {
            return 2;
        }
        store(a, static_cast<std::size_t>(i), in(v));
        return 0;
    }
    static int32_t sq_set_item_nocheck(rzv_handle a, int32_t i, In v) {
        store(a, static_cast<std::size_t>(i), in(v));
        return 0;
    }
    // Extended slices are assigned element by element by the module.
    static int32_t mp_set_items(rzv_handle, const void*, int32_t, int32_t, int32_t) { return 0; }
    static int32_t reverse(rzv_handle a) {
        ObjectList& e = elements_of(a);
        std::reverse(e.begin(), e.end());
        return 0;
    }
    static int32_t sort(rzv_handle a, int32_t descending) {
        ObjectList& e = elements_of(a);
        std::stable_sort(e.begin(), e.end(), [descending](const ObjectRef& x, const ObjectRef& y) {
            return descending ? compare(y, x) < 0 : compare(x, y) < 0;
        });
        return 0;
    }
    static int32_t index_by(rzv_handle a, int32_t has_start, int32_t start, int32_t has_stop,
                            int32_t stop, In v) {
        const ObjectRef x = in(v);
        const ObjectList& e = elements_of(a);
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
    static int32_t count_of(rzv_handle a, In v) {
        const ObjectRef x = in(v);
        int32_t n = 0;
        for (const ObjectRef& e : elements_of(a)) {
            n += equal(e, x) ? 1 : 0;
        }
        return n;
    }
    static int32_t type_of(void** out) {
        *out = array_type_handle(A);
        return 1;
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
        return cast_handle(source != nullptr ? source->value : nullptr, out);
    }
    static int32_t reinterpret(rzv_handle h, void** out) {
        const int32_t rc = cast_handle(h, out);
        if (rc == 0) {
            throw ClrException("System.InvalidCastException", "the object is no array of this element type");
        }
        return rc;
    }
    static int32_t is_assignable(rzv_handle h) {
        return h != nullptr && is_array_of(A, object_of(h)) ? 1 : 0;
    }
};

}  // namespace standin::typed

#endif  // STANDIN_TYPED_ARRAYS_H
