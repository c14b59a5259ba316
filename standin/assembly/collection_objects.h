// The stand-in's CLR collections (standin/collections.h): their runtime
// types and interfaces, their elements, and the conversions between their
// elements and Python values, which go only through the callbacks and
// builders the module handed over.
#ifndef STANDIN_ASSEMBLY_COLLECTION_OBJECTS_H
#define STANDIN_ASSEMBLY_COLLECTION_OBJECTS_H

#include <cstdint>
#include <memory>
#include <string>

#include "assembly.h"
#include "standin/collections.h"

namespace standin::assembly::collections {

using namespace standin::collections;

// Interfaces, as bits.
enum Iface : unsigned {
    i_disposable = 1u << 0,
    i_enumerator = 1u << 1,
    i_enumerable = 1u << 2,
    i_collection = 1u << 3,
    i_list = 1u << 4,
    i_array = 1u << 5,
    i_arraylist = 1u << 6,
    i_colbase = 1u << 7,
    i_rocolbase = 1u << 8,
};

unsigned interfaces_of(const TypeInfo& type);
inline bool implements(const Object& obj, Iface i) {
    return (interfaces_of(*obj.type) & i) != 0;
}
// The CLR type of an interface or class kind (for btp_TypeOf).
const TypeInfo& interface_type(Iface i);

// A new collection object of the kind.
ObjectRef new_collection(Kind kind, ObjectList items, const TypeInfo* element = nullptr);

// The object behind a handle, which must implement `i` (else
// System.InvalidCastException).
ObjectRef require(rzv_handle handle, Iface i);
// Its elements and state (a collection object).
ObjectList& items(Object& obj);
CollectionState& state(Object& obj);
void changed(Object& obj);

// The object of a handle record (kind 0: reference object or null, kind 1:
// a boxed value, copied); other kinds: System.NotSupportedException.
ObjectRef object_of_record(const VariantArg* record);
// A CLR value from a variant record (VariantKind): None, CLR objects and
// values, str, bool, int (Int32 when it fits, else Int64, else UInt64) and
// float, read through the read callbacks; other kinds:
// System.NotSupportedException.
ObjectRef value_of_record(const VariantArg* record);
// The value as stored into a collection: arrays convert it to their element
// type or throw System.InvalidCastException.
ObjectRef stored_value(const Object& collection, ObjectRef value);
// The default element of an array.
ObjectRef default_value(const TypeInfo* element);

// A new Python reference to the element, built through the write callbacks
// and builders (other CLR objects through write callback 1); a Python
// failure is thrown as the CLR exception of its text.
rzv_pyobj to_python(const ObjectRef& value);

// CLR equality and ordering of elements.
bool elements_equal(const ObjectRef& a, const ObjectRef& b);
// -1, 0, 1; System.InvalidOperationException for elements without an order.
int compare_elements(const ObjectRef& a, const ObjectRef& b);

// Elements read from Python objects: a list through the Python-list table,
// a sequence through the Python-sequence table, any iterable through the
// untyped-collection and iterator tables.
ObjectList read_py_list(rzv_pyobj list);
ObjectList read_py_sequence(rzv_pyobj seq);
ObjectList read_py_iterable(rzv_pyobj obj);

// A new enumerator over an enumerable object (over what it enumerates,
// enumerated()); null when a view gives no collection.
ObjectRef new_enumerator(const ObjectRef& source);
// The next element of an enumerator: false past its end, or
// System.InvalidOperationException once its collection has changed.  With
// a reader, the element is handed to it instead (`element` may be null):
// it runs with the enumerator's handle held, so it must only read
// the element (peek_object).
using ElementReader = void (*)(const ObjectRef& element, void* out);
bool next_element(rzv_handle enumerator, ObjectRef* element, ElementReader read = nullptr,
                  void* out = nullptr);

// The element type of a typed collection (an array "<T>[]", a typed list
// "List`1[<T>]", or an enumerator over one of them); empty for an untyped
// one, whose elements may be of any type.
std::string typed_element(const Object& obj);

// The elements of any enumerable stand-in object (a copy).
ObjectList enumerate(const ObjectRef& obj);

// Enumerable objects of described types that are no collections themselves
// (the XMP packages and package collections, xmp_packages.cpp): a view gives
// the collection object that such an object enumerates, or null when the
// object gives no enumerator.  An object whose type (or a base of it) has a
// view implements IEnumerable.
typedef ObjectRef (*EnumerableView)(const ObjectRef& obj);
void set_enumerable_view(const std::string& type_name, EnumerableView view);
EnumerableView enumerable_view(const TypeInfo& type);
// The collection an enumerable object enumerates: the object itself, or
// what its type's view gives.
ObjectRef enumerated(const ObjectRef& obj);

}  // namespace standin::assembly::collections

#endif  // STANDIN_ASSEMBLY_COLLECTION_OBJECTS_H
