// Stand-in CLR collections: the private contract between the stand-in
// wrapper assembly (which implements the collection objects, the interop
// classes "Quarel.WrpGen.Interop.SiApi{Disposable,Enumerator,Enumerable,
// CntCollection,CntList,Array,ArrayList,CollectionBase,
// ReadOnlyCollectionBase}" and the test class below) and the test-control
// module (which reaches them through delegates).
//
// Runtime types of the stand-in objects, and the interfaces they implement:
//   Quarel.Standin.Disposable                 IDisposable
//   Quarel.Standin.Enumerator                 IEnumerator, IDisposable
//   Quarel.Standin.Enumerable                 IEnumerable
//   Quarel.Standin.Collection                 ICollection, IEnumerable
//   Quarel.Standin.ObjectList                 IList, ICollection, IEnumerable
//   System.<Element>[] (base System.Array)    Array, IList, ICollection, IEnumerable
//   System.Collections.ArrayList              ArrayList, IList, ICollection, IEnumerable
//   Quarel.Standin.ItemCollection (base System.Collections.CollectionBase)
//                                             CollectionBase, IList, ICollection, IEnumerable
//   Quarel.Standin.ReadOnlyItemCollection (base System.Collections.ReadOnlyCollectionBase)
//                                             ReadOnlyCollectionBase, ICollection, IEnumerable
// Elements are stand-in CLR values: null, System.Boolean, System.Int32,
// System.Int64, System.UInt64, System.Double, System.String, or any other
// CLR object (held by reference).
//
// Test class "Quarel.Standin.CollectionControl" of the wrapper assembly:
//   "New"      (kind, contents record, element type name or null, length)
//              a new object of the kind: its elements read from the Python
//              list of the kind-2 record (through the Python-list and read
//              callbacks; a null record: no elements) or, for an array
//              without contents, `length` default elements -> new handle
//   "Wrap"     (handle, writer) the object handed to Python through entry
//              9 (IList), 10 (ArrayList) or 11 (Array) of the Python-list
//              table, as a CLR result arrives; the handle is consumed ->
//              new reference, or null with the exception pending
#ifndef STANDIN_COLLECTIONS_H
#define STANDIN_COLLECTIONS_H

#include <cstdint>

#include "ruzuvud/clr_abi.h"

namespace standin::collections {

constexpr const char k_control_class[] = "Quarel.Standin.CollectionControl";

enum Kind : int32_t {
    k_disposable = 0,
    k_enumerator = 1,
    k_enumerable = 2,
    k_collection = 3,
    k_list = 4,
    k_array = 5,
    k_arraylist = 6,
    k_colbase = 7,
    k_rocolbase = 8,
};

enum Writer : int32_t {
    k_write_ilist = 8,    // index in the Python-list table
    k_write_arrlist = 9,
    k_write_array = 10,
};

// The state of a collection object besides its elements (its payload is
// the standin::ObjectList of elements), in Object::state.
struct CollectionState {
    uint64_t version = 0;            // bumped by every change
    const void* element = nullptr;   // arrays: the element's standin::TypeInfo
    int64_t capacity = 0;            // array lists: what EnsureCapacity reserved
};

typedef rzv_handle (*NewFn)(int32_t kind, const VariantArg* contents, const char* element_type,
                            int32_t length);
typedef rzv_pyobj (*WrapFn)(rzv_handle handle, int32_t writer);

}  // namespace standin::collections

#endif  // STANDIN_COLLECTIONS_H
