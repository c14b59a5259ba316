// The stand-in's CLR collections: types, elements and conversions.
#include "collection_objects.h"
#include "standin/value_callbacks.h"

#include "standin/generated.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

namespace standin::assembly::collections {
namespace {

// The callbacks used here, by table and position.
typedef int32_t (*LengthFn)(rzv_pyobj);
// Returns the iterator as a reference the caller owns, or null with a Python exception pending;
// read_py_iterable relies on both.
typedef rzv_pyobj (*GetEnumeratorFn)(rzv_pyobj);
// Fills the record for one index; 0 means success, and the readers below treat every other result
// as a pending Python exception.
typedef int32_t (*GetItemFn)(rzv_pyobj, int32_t, VariantArg*);
// Three outcomes: 0 with an element and its record, 1 at the end, and anything else a failure with
// a Python exception pending.
typedef int32_t (*IterNextFn)(rzv_pyobj, rzv_pyobj*, VariantArg*);

// One pointer per CLR type this code tests for. Types are compared by address below (value->type
// == x.int32), so each pointer must be the registry's own entry and not a copy.
struct Types {
    const TypeInfo* boolean;
    const TypeInfo* int32;
    const TypeInfo* int64;
    const TypeInfo* uint64;
    const TypeInfo* dbl;
    const TypeInfo* string;
    const TypeInfo* bytes;
    const TypeInfo* disposable;
    const TypeInfo* enumerator;
    const TypeInfo* enumerable;
    const TypeInfo* collection;
    const TypeInfo* object_list;
    const TypeInfo* array;
    const TypeInfo* arraylist;
    const TypeInfo* colbase;
    const TypeInfo* rocolbase;
    const TypeInfo* item_collection;
    const TypeInfo* ro_item_collection;
    const TypeInfo* stream;
    const TypeInfo* i_disposable;
    const TypeInfo* i_enumerator;
    const TypeInfo* i_enumerable;
    const TypeInfo* i_collection;
    const TypeInfo* i_list;
};

// Filled once, on the first call, and constant afterwards. The function-local static makes
// concurrent first calls wait for the one that fills it, and later calls need no lock.
const Types& types() {
    static const Types t = [] {
        Types x{};
        x.boolean = &type_named("System.Boolean");
        x.int32 = &type_named("System.Int32");
        x.int64 = &type_named("System.Int64");
        x.uint64 = &type_named("System.UInt64");
        x.dbl = &type_named("System.Double");
        x.string = &type_named("System.String");
        x.bytes = &define_type("System.Byte[]", false, "System.Array");
        x.disposable = &define_type("Quarel.Standin.Disposable");
        x.enumerator = &define_type("Quarel.Standin.Enumerator");
        x.enumerable = &define_type("Quarel.Standin.Enumerable");
        x.collection = &define_type("Quarel.Standin.Collection");
        x.object_list = &define_type("Quarel.Standin.ObjectList");
        x.array = &define_type("System.Array");
        x.arraylist = &define_type("System.Collections.ArrayList");
        x.colbase = &define_type("System.Collections.CollectionBase");
        x.rocolbase = &define_type("System.Collections.ReadOnlyCollectionBase");
        x.item_collection =
            &define_type("Quarel.Standin.ItemCollection", false, "System.Collections.CollectionBase");
        x.ro_item_collection = &define_type("Quarel.Standin.ReadOnlyItemCollection", false,
                                            "System.Collections.ReadOnlyCollectionBase");
        x.stream = &type_named("System.IO.Stream");
        x.i_disposable = &define_type("System.IDisposable");
        x.i_enumerator = &define_type("System.Collections.IEnumerator");
        x.i_enumerable = &define_type("System.Collections.IEnumerable");
        x.i_collection = &define_type("System.Collections.ICollection");
        x.i_list = &define_type("System.Collections.IList");
        return x;
    }();
    return t;
}

[[noreturn]] void not_supported(const std::string& what) {
    throw ClrException("System.NotSupportedException", what);
}

[[noreturn]] void invalid_cast() {
    throw ClrException("System.InvalidCastException", "Specified cast is not valid.");
}

// Copies a Python str into a CLR string through the first callback of the read table. Any result
// but 1 means a Python exception is pending, which is rethrown here, so the view is used only when
// it was filled.
std::u16string read_string(rzv_pyobj obj) {
    PyStringArg view{-1, 0, nullptr};
    if (static_callback<ReadStringFn>(RZV_TBL_READ, 0)(obj, &view) != 1) {
        rethrow_python_error();
    }
    return utf16_of(view);
}

// Returns a copy of the value held under exactly the type T, without converting; any other content
// raises InvalidCastException. T therefore has to match how the type is stored: Int32 and Int64
// both keep an int64_t, UInt64 a uint64_t, Double a double.
template <typename T>
T payload(const Object& obj) {
    if (const T* v = std::get_if<T>(&obj.value)) {
        return *v;
    }
    invalid_cast();
}

// True for just these three types; a Byte or an Int16 is not an integer here and takes the general
// path in stored_value.
bool is_integer(const TypeInfo* t) {
    const Types& x = types();
    return t == x.int32 || t == x.int64 || t == x.uint64;
}

// A numeric element's value.
bool integer_value(const Object& obj, long double* out) {
    // Despite the name, doubles are accepted too, so that compare_elements can order mixed
    // numbers. Where long double has a 64-bit mantissa, as on x86-64 Linux, it holds every int64_t
    // and uint64_t exactly, which double would not.
    const Types& x = types();
    if (obj.type == x.uint64) {
        *out = static_cast<long double>(payload<uint64_t>(obj));
        return true;
    }
    if (obj.type == x.int32 || obj.type == x.int64) {
        *out = static_cast<long double>(payload<int64_t>(obj));
        return true;
    }
    if (obj.type == x.dbl) {
        *out = static_cast<long double>(payload<double>(obj));
        return true;
    }
    return false;
}

// The enumerable views by type name, registered while the assembly loads.
struct Views {
    // Guards by_type; both functions that touch the map take it first.
    std::mutex mutex;
    std::map<std::string, EnumerableView, std::less<>> by_type;
};

// Created on first use, because static registrations in other source files may run before the
// statics of this one are initialised.
Views& views() {
    static Views* v = new Views();  // never destroyed: used by static registrations
    return *v;
}

}  // namespace

// Registering a name again replaces its earlier view.
void set_enumerable_view(const std::string& type_name, EnumerableView view) {
    Views& v = views();
    std::lock_guard<std::mutex> lock(v.mutex);
    v.by_type[type_name] = view;
}

// Searches from the type itself up through its bases, so the nearest registered type wins and
// descendants inherit a view. Returns null when none of them has one. Only the lookup runs under
// the lock; the view is called by the caller after it is released.
EnumerableView enumerable_view(const TypeInfo& type) {
    Views& v = views();
    std::lock_guard<std::mutex> lock(v.mutex);
    if (v.by_type.empty()) {
        return nullptr;
    }
    for (const TypeInfo* t = &type; t != nullptr; t = t->base) {
        auto it = v.by_type.find(t->name);
        if (it != v.by_type.end()) {
            return it->second;
        }
    }
    return nullptr;
}

// The object whose elements stand for obj: what its view returns, or obj itself without a view. A
// view's result can be null, which enumerate checks for.
ObjectRef enumerated(const ObjectRef& obj) {
    if (EnumerableView view = enumerable_view(*obj->type)) {
        return view(obj);
    }
    return obj;
}

// Builds the set of interface flags from the type's ancestry, the first match deciding. A class
// flag such as i_array comes together with the interfaces of that class: "System.Int32[]" derives
// from System.Array and so gives i_array, i_list, i_collection and i_enumerable. 0 means none of
// them.
unsigned interfaces_of(const TypeInfo& type) {
    const Types& x = types();
    const unsigned list = i_list | i_collection | i_enumerable;
    if (derives_from(type, *x.array)) {
        return i_array | list;
    }
    if (derives_from(type, *x.arraylist)) {
        return i_arraylist | list;
    }
    if (derives_from(type, *x.colbase)) {
        return i_colbase | list;
    }
    if (derives_from(type, *x.rocolbase)) {
        // A read-only collection can be counted and enumerated but has no i_list, unlike the
        // CollectionBase family above.
        return i_rocolbase | i_collection | i_enumerable;
    }
    if (derives_from(type, *x.object_list)) {
        return list;
    }
    if (derives_from(type, *x.collection)) {
        return i_collection | i_enumerable;
    }
    if (derives_from(type, *x.enumerable)) {
        return i_enumerable;
    }
    if (derives_from(type, *x.enumerator)) {
        return i_enumerator | i_disposable;
    }
    if (derives_from(type, *x.disposable) || derives_from(type, *x.stream)) {
        return i_disposable;
    }
    // described types of the wrapper assembly that enumerate a collection
    // of their own (the XMP packages), or are collections (NonGenericList,
    // NonGenericDictionary and their descendants)
    if (enumerable_view(type) != nullptr) {
        // Tested before the described interfaces, so a type with a registered view reports only
        // i_enumerable, whatever else its description lists.
        return i_enumerable;
    }
    if (gen::described_implements(type, "System.Collections.IList")) {
        return list;
    }
    if (gen::described_implements(type, "System.Collections.ICollection")) {
        return i_collection | i_enumerable;
    }
    return 0;
}

// Expects a single flag, not a combined set: a value without a case of its own, i_rocolbase
// included, ends in the default and gives ReadOnlyCollectionBase.
const TypeInfo& interface_type(Iface i) {
    const Types& x = types();
    switch (i) {
        case i_disposable:
            return *x.i_disposable;
        case i_enumerator:
            return *x.i_enumerator;
        case i_enumerable:
            return *x.i_enumerable;
        case i_collection:
            return *x.i_collection;
        case i_list:
            return *x.i_list;
        case i_array:
            return *x.array;
        case i_arraylist:
            return *x.arraylist;
        case i_colbase:
            return *x.colbase;
        default:
            return *x.rocolbase;
    }
}

// Makes a collection of the given kind in three steps: choose or define its type, attach the
// state, then convert the elements of an array. The element type may be null; it matters only for
// lists and arrays.
ObjectRef new_collection(Kind kind, ObjectList elements, const TypeInfo* element) {
    const Types& x = types();
    const TypeInfo* type = nullptr;
    switch (kind) {
        case k_disposable:
            // A disposable holds nothing, so the elements passed are ignored and no collection
            // state is attached.
            return new_object(*x.disposable);
        case k_enumerable:
            type = x.enumerable;
            break;
        case k_collection:
            type = x.collection;
            break;
        case k_list:
            // with an element type: a typed list "List`1[<element>]"
            type = element == nullptr ? x.object_list
                                      : &define_type("System.Collections.Generic.List`1[" +
                                                         element->name + "]",
                                                     false, "Quarel.Standin.ObjectList");
            break;
        case k_array: {
            // An array always has an element type; without one given it becomes an Object array,
            // whose elements stored_value passes through unchanged.
            if (element == nullptr) {
                element = &type_named("System.Object");
            }
            // The element type's name makes the array's name: System.Int32 gives "System.Int32[]".
            // Deriving it from System.Array is what lets interfaces_of recognise it.
            type = &define_type(element->name + "[]", false, "System.Array");
            break;
        }
        case k_arraylist:
            type = x.arraylist;
            break;
        case k_colbase:
            type = x.item_collection;
            break;
        case k_rocolbase:
            type = x.ro_item_collection;
            break;
        default:
            throw ClrException("System.ArgumentException", "no collection of kind " + std::to_string(kind));
    }
    ObjectRef obj = new_object(*type, std::move(elements));
    auto st = std::make_shared<CollectionState>();
    // Only arrays record their element type, so stored_value converts nothing for a typed list
    // even though its type name carries the element's name.
    st->element = kind == k_array ? element : nullptr;
    // Must come before the loop below: stored_value finds the element type through this state and
    // would return every value unconverted without it.
    obj->state = st;
    if (kind == k_array) {
        for (ObjectRef& v : items(*obj)) {
            // Replaces each element by its converted form: in a Double array an Int32 3 becomes
            // 3.0. A value that does not fit, such as null in an Int32 array, throws and no
            // collection is returned.
            v = stored_value(*obj, v);
        }
    }
    return obj;
}

// Resolves a handle and insists on one capability, raising the cast error with both type names
// otherwise. Pass a single flag, since interface_type names the target in the message.
ObjectRef require(rzv_handle handle, Iface i) {
    ObjectRef obj = object_of(handle);
    if (!implements(*obj, i)) {
        throw ClrException("System.InvalidCastException",
                           "Unable to cast object of type '" + obj->type->name + "' to type '" +
                               interface_type(i).name + "'.");
    }
    return obj;
}

// Returns the elements by reference, so changes made through it reach the object itself; it does
// not count them, which is the job of changed(). The reference is good only while the object lives
// and keeps this list as its value.
ObjectList& items(Object& obj) {
    if (auto* list = std::get_if<ObjectList>(&obj.value)) {
        return *list;
    }
    // All three conditions are needed: an object that already has a value or a state of another
    // kind must not be overwritten, and a type that is no collection must not gain elements.
    if (std::holds_alternative<std::monostate>(obj.value) && !obj.state &&
        (interfaces_of(*obj.type) & i_collection) != 0) {
        // a described collection made without elements starts empty
        obj.value = ObjectList();
        obj.state = std::make_shared<CollectionState>();
        return std::get<ObjectList>(obj.value);
    }
    throw ClrException("System.InvalidOperationException",
                       "'" + obj.type->name + "' holds no elements");
}

// Creates the state on first use. The cast is unchecked, so the object's state has to be a
// CollectionState or still unset.
CollectionState& state(Object& obj) {
    if (!obj.state) {
        obj.state = std::make_shared<CollectionState>();
    }
    return *static_cast<CollectionState*>(obj.state.get());
}

// Counts one modification of the collection, making the state first if there is none.
void changed(Object& obj) {
    ++state(obj).version;
}

// A null record and a null value differ: the first is an error, the second a CLR null. The kind is
// checked before the value, so an unsupported kind throws even when it carries null.
ObjectRef object_of_record(const VariantArg* record) {
    if (record == nullptr) {
        throw ClrException("System.ArgumentNullException", "the argument record is null");
    }
    if (record->kind != HK_REFOBJ && record->kind != HK_VALUE) {
        not_supported("argument records of kind " + std::to_string(record->kind) +
                      " are not supported here");
    }
    if (record->value == nullptr) {
        return ObjectRef();
    }
    ObjectRef obj = object_of(record->value);
    if (record->kind == HK_VALUE) {
        // A value type is passed by value, so the receiver gets its own box and cannot alter the
        // caller's.
        return gen::boxed_copy(obj);
    }
    return obj;
}

// Turns one argument record into a CLR object. The kind decides what record->value is: a CLR
// handle for the two CLR kinds, a Python object for the str, bytes, bool, int and float kinds,
// which are read through callbacks.
ObjectRef value_of_record(const VariantArg* record) {
    if (record == nullptr) {
        throw ClrException("System.ArgumentNullException", "the argument record is null");
    }
    const Types& x = types();
    rzv_pyobj obj = record->value;
    switch (record->kind) {
        case VK_NONE:
            return ObjectRef();
        case VK_CLR_OBJECT:
            return record->value == nullptr ? ObjectRef() : object_of(record->value);
        case VK_CLR_VALUE: {
            return gen::boxed_copy(object_of(record->value));
        }
        case VK_STR:
            return new_object(*x.string, read_string(obj));
        case VK_BYTES: {
            // a byte array, as an Object element reads it
            static const typed::ArrayDesc objects{"System.Object", typed::T_VARIANT, -1, nullptr,
                                                  nullptr};
            return typed::element_in(objects, record);
        }
        case VK_BOOL:
            return new_object(*x.boolean, static_callback<ReadBoolFn>(RZV_TBL_READ, 1)(obj) != 0);
        case VK_INT: {
            int64_t v = 0;
            // The result code chooses the CLR type, and v carries the bits in each case. With code
            // 3 they are those of an unsigned number: v = -1 becomes 18446744073709551615 through
            // the cast. Any other code means a Python exception is pending.
            switch (static_callback<ReadLongFn>(RZV_TBL_READ, 2)(obj, &v)) {
                case 1:
                    return new_object(*x.int32, v);
                case 2:
                    return new_object(*x.int64, v);
                case 3:
                    return new_object(*x.uint64, static_cast<uint64_t>(v));
                default:
                    rethrow_python_error();
            }
        }
        case VK_FLOAT: {
            double d = 0;
            if (static_callback<ReadDoubleFn>(RZV_TBL_READ, 3)(obj, &d) != 1) {
                rethrow_python_error();
            }
            return new_object(*x.dbl, d);
        }
        default:
            not_supported("collection elements of variant kind " + std::to_string(record->kind) +
                          " are not supported");
    }
}

// The value an unset element of this type has. The payload type chosen must be the one the other
// functions read for that type, since payload() does not convert. A null element type, like any
// reference type, gives null.
ObjectRef default_value(const TypeInfo* element) {
    const Types& x = types();
    if (element == x.int32 || element == x.int64) {
        return new_object(*element, int64_t{0});
    }
    if (element == x.uint64) {
        return new_object(*element, uint64_t{0});
    }
    if (element == x.dbl) {
        return new_object(*element, 0.0);
    }
    if (element == x.boolean) {
        return new_object(*element, false);
    }
    if (element != nullptr && element->value_type) {
        // the other numbers and the enumerations are 0, structs a default value
        const std::string& name = element->name;
        if (name == "System.Single") {
            // Single has no payload type of its own and is kept as a double.
            return new_object(*element, 0.0);
        }
        if (name == "System.Byte" || name == "System.UInt16" || name == "System.UInt32") {
            return new_object(*element, uint64_t{0});
        }
        if (name.rfind("System.", 0) == 0 || derives_from(*element, type_named("System.Enum"))) {
            return new_object(*element, int64_t{0});
        }
        return new_object(*element);
    }
    return ObjectRef();
}

// Converts a value to the element type the collection records, or returns it as it is when none is
// recorded or it is System.Object. The tests run from exact match to conversion, and what is left
// over throws InvalidCastException.
ObjectRef stored_value(const Object& collection, ObjectRef value) {
    const CollectionState* st = static_cast<const CollectionState*>(collection.state.get());
    const TypeInfo* element = st != nullptr ? static_cast<const TypeInfo*>(st->element) : nullptr;
    if (element == nullptr || element->name == "System.Object") {
        return value;
    }
    const Types& x = types();
    if (!value) {
        if (element->value_type) {
            throw ClrException("System.InvalidCastException",
                               "Null object cannot be converted to a value type.");
        }
        return value;
    }
    // A value that is already assignable is returned as the same reference; nothing is copied.
    if (value->type == element || derives_from(*value->type, *element)) {
        return value;
    }
    long double v = 0;
    // Large integers round as they do in any double: Int64 9007199254740993 is stored as
    // 9007199254740992.
    if (element == x.dbl && is_integer(value->type) && integer_value(*value, &v)) {
        return new_object(*x.dbl, static_cast<double>(v));
    }
    // Int32 always widens to Int64; Int64 narrows only within range: 2147483647 is accepted for an
    // Int32 element, 2147483648 reaches the cast error. Both types share the int64_t payload, so
    // only the type of the box changes.
    if ((element == x.int64 && value->type == x.int32) ||
        (element == x.int32 && value->type == x.int64 && payload<int64_t>(*value) >= INT32_MIN &&
         payload<int64_t>(*value) <= INT32_MAX)) {
        return new_object(*element, payload<int64_t>(*value));
    }
    // Only non-negative values convert: 5 is accepted, -1 ends in the cast error. The opposite
    // direction has no case, so a UInt64 never enters an Int32 or Int64 array, however small it
    // is.
    if (element == x.uint64 && (value->type == x.int32 || value->type == x.int64) &&
        payload<int64_t>(*value) >= 0) {
        return new_object(*element, static_cast<uint64_t>(payload<int64_t>(*value)));
    }
    // The typed arrays of the other numbers and of enumerations: the value
    // boxed as the element type, in the payload it came with.
    const bool known = element == x.dbl || element == x.int32 || element == x.int64 ||
                       element == x.uint64 || element == x.boolean || element == x.string;
    // The types with a fixed payload are kept out. Relabelling a Double as Int32, for instance,
    // would leave a double where payload<int64_t> is expected, and every later read would throw.
    if (!known && (is_integer(value->type) || value->type == x.dbl)) {
        return new_object(*element, value->value);
    }
    invalid_cast();
}

// Builds the Python object for a CLR value, choosing the write callback by exact type. Never
// returns null: a callback that fails has left a Python exception, which is rethrown at the end.
rzv_pyobj to_python(const ObjectRef& value) {
    const Types& x = types();
    rzv_pyobj out = nullptr;
    if (!value) {
        out = py_none();
    } else if (value->type == x.boolean) {
        out = static_callback<WriteBoolFn>(RZV_TBL_WRITE, 1)(payload<bool>(*value) ? 1 : 0);
    } else if (value->type == x.int32) {
        out = static_callback<WriteInt32Fn>(RZV_TBL_WRITE, 2)(static_cast<int32_t>(payload<int64_t>(*value)));
    } else if (value->type == x.int64) {
        out = static_callback<WriteInt64Fn>(RZV_TBL_WRITE, 4)(payload<int64_t>(*value));
    } else if (value->type == x.uint64) {
        out = static_callback<WriteUInt64Fn>(RZV_TBL_WRITE, 5)(payload<uint64_t>(*value));
    } else if (value->type == x.dbl) {
        out = static_callback<WriteDoubleFn>(RZV_TBL_WRITE, 6)(payload<double>(*value));
    } else if (value->type == x.string) {
        out = make_py_str(std::u16string_view(payload<std::u16string>(*value)));
    } else if (value->type == x.bytes && std::holds_alternative<Bytes>(value->value)) {
        // a byte array (not a typed array of bytes), built as the
        // byte-array results are
        const Bytes& bytes = std::get<Bytes>(value->value);
        out = make_py_bytes(bytes.data(), static_cast<int>(bytes.size()));
    } else {
        // Everything without a Python counterpart crosses as a new handle with its type id. A
        // "System.Byte[]" whose value is a list of elements rather than Bytes also comes here.
        out = static_callback<WriteTpoFn>(RZV_TBL_WRITE, 0)(new_handle(value), value->type->id);
    }
    if (out == nullptr) {
        rethrow_python_error();
    }
    return out;
}

// Null equals only null, and clr_equals is reached only when both sides are set.
bool elements_equal(const ObjectRef& a, const ObjectRef& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return clr_equals(*a, b.get());
}

// The order of two elements as -1, 0 or 1. Null sorts before everything else and equals another
// null.
int compare_elements(const ObjectRef& a, const ObjectRef& b) {
    if (!a || !b) {
        return !a && !b ? 0 : (!a ? -1 : 1);
    }
    const Types& x = types();
    long double u = 0, v = 0;
    // Numbers of different types compare by value: Int32 2 against Double 2.5 gives -1.
    // Subtracting instead could overflow or lose the fraction, hence the two comparisons.
    if (integer_value(*a, &u) && integer_value(*b, &v)) {
        return u < v ? -1 : (v < u ? 1 : 0);
    }
    if (a->type == x.string && b->type == x.string) {
        const std::u16string& s = payload<std::u16string>(*a);
        const std::u16string& t = payload<std::u16string>(*b);
        // An ordinal comparison of UTF-16 units, without culture rules: "Z" (0x5A) comes before
        // "a" (0x61).
        return s < t ? -1 : (t < s ? 1 : 0);
    }
    if (a->type == x.boolean && b->type == x.boolean) {
        return static_cast<int>(payload<bool>(*a)) - static_cast<int>(payload<bool>(*b));
    }
    // Reached for mixed kinds, such as a string and a number, and for types with no order here, so
    // sorting such a collection fails instead of giving an arbitrary order.
    throw ClrException("System.InvalidOperationException", "Failed to compare two elements in the array.");
}

// Copies a Python list into CLR elements. The length is read once, so items appended during the
// loop are not picked up. Unlike read_py_sequence, it gives nothing back for the records it gets.
ObjectList read_py_list(rzv_pyobj list) {
    const int32_t n = static_callback<LengthFn>(RZV_TBL_UCOL, 0)(list);
    if (n < 0) {
        rethrow_python_error();
    }
    const auto get = static_callback<GetItemFn>(RZV_TBL_OLIST, 0);
    ObjectList out;
    out.reserve(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        VariantArg record{0, 0, nullptr};
        if (get(list, i, &record) != 0) {
            rethrow_python_error();
        }
        out.push_back(value_of_record(&record));
    }
    return out;
}

// As read_py_list, but through the sequence callbacks, whose records carry something to be given
// back after reading.
ObjectList read_py_sequence(rzv_pyobj seq) {
    const int32_t n = static_callback<LengthFn>(RZV_TBL_UCOL, 4)(seq);
    if (n < 0) {
        rethrow_python_error();
    }
    const auto get = static_callback<GetItemFn>(RZV_TBL_OSEQ, 0);
    ObjectList out;
    out.reserve(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        VariantArg record{0, 0, nullptr};
        if (get(seq, i, &record) != 0) {
            rethrow_python_error();
        }
        // The element's reference, or a handle given over, is ours to give
        // back once the element is read.
        const SequenceElement element(record);
        // If this throws, the guard declared above still gives the element back while the stack
        // unwinds.
        out.push_back(value_of_record(&record));
    }
    return out;
}

// Drains a Python iterable of unknown length. References are the delicate part: the iterator is
// held by the PyRef for the whole loop, and each element is given back exactly once, on the normal
// path or in the catch block.
ObjectList read_py_iterable(rzv_pyobj obj) {
    rzv_pyobj it = static_callback<GetEnumeratorFn>(RZV_TBL_UCOL, 6)(obj);
    if (it == nullptr) {
        rethrow_python_error();
    }
    PyRef iterator(it);
    py_decref(it);  // PyRef holds its own reference
    const auto next = static_callback<IterNextFn>(RZV_TBL_ITER, 0);
    ObjectList out;
    for (;;) {
        rzv_pyobj element = nullptr;
        VariantArg record{0, 0, nullptr};
        const int32_t rc = next(iterator.get(), &element, &record);
        if (rc == 1) {
            // At the end, as on failure, no element was handed over, so there is nothing to
            // release.
            break;
        }
        if (rc != 0) {
            rethrow_python_error();
        }
        try {
            out.push_back(value_of_record(&record));
        } catch (...) {
            py_decref(element);
            throw;
        }
        // Released only now because the record may still refer to the element while
        // value_of_record reads it.
        py_decref(element);
    }
    return out;
}

// Returns a copy of the list, so later additions or removals in the collection do not disturb the
// caller, though the elements themselves are shared. The object must not be null; its interface is
// checked first, then its view, if it has one, supplies the source.
ObjectList enumerate(const ObjectRef& obj) {
    if (!implements(*obj, i_enumerable)) {
        throw ClrException("System.InvalidCastException",
                           "'" + obj->type->name + "' is not enumerable");
    }
    ObjectRef source = enumerated(obj);
    if (!source) {
        throw ClrException("System.NullReferenceException",
                           "Object reference not set to an instance of an object.");
    }
    // Still throws InvalidOperationException when the source turns out to hold no element list.
    return items(*source);
}

}  // namespace standin::assembly::collections
