// The stand-in assembly's side of the typed array classes
// "Quarel.WrpGen.Generic.SiApiArray_<ID>" (standin/typed_arrays.h): their
// objects are the assembly's array collections.
#include "standin/typed_arrays.h"

#include "collection_objects.h"

namespace standin::typed {

namespace col = standin::assembly::collections;

ObjectList& elements_of(rzv_handle array) {
    ObjectRef obj = col::require(array, col::i_array);
    return col::items(*obj);
}

void store(rzv_handle array, std::size_t index, ObjectRef value) {
    ObjectRef obj = col::require(array, col::i_array);
    ObjectList& items = col::items(*obj);
    if (index >= items.size()) {
        throw ClrException("System.IndexOutOfRangeException",
                           "Index was outside the bounds of the array.");
    }
    items[index] = col::stored_value(*obj, std::move(value));
    col::changed(*obj);
}

bool equal(const ObjectRef& a, const ObjectRef& b) {
    return col::elements_equal(a, b);
}

int compare(const ObjectRef& a, const ObjectRef& b) {
    return col::compare_elements(a, b);
}

bool is_array_of(const ArrayDesc& a, const ObjectRef& obj) {
    return obj && obj->type->name == std::string(a.element) + "[]";
}

void* array_type_handle(const ArrayDesc& a) {
    return type_handle(define_type(std::string(a.element) + "[]", false, "System.Array"));
}

}  // namespace standin::typed
