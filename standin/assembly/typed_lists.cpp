// The stand-in assembly's side of the typed list and IList classes
// (standin/typed_lists.h): their objects are the assembly's list and array
// collections.
#include "standin/typed_lists.h"

#include <string>

#include "collection_objects.h"

namespace standin::typed {

namespace col = standin::assembly::collections;

ObjectList& list_items(rzv_handle list) {
    ObjectRef obj = col::require(list, col::i_list);
    return col::items(*obj);
}

void list_changed(rzv_handle list) {
    ObjectRef obj = col::require(list, col::i_list);
    col::changed(*obj);
}

bool is_list_of(const ArrayDesc& a, const ObjectRef& obj, bool ilist) {
    if (!obj) {
        return false;
    }
    const std::string& name = obj->type->name;
    return name == std::string("System.Collections.Generic.List`1[") + a.element + "]" ||
           (ilist && is_array_of(a, obj));
}

void* list_type_handle(const ArrayDesc& a, bool ilist) {
    const std::string name = std::string(ilist ? "System.Collections.Generic.IList`1["
                                               : "System.Collections.Generic.List`1[") +
                             a.element + "]";
    return type_handle(define_type(name, false));
}

void reserve(rzv_handle list, int32_t count) {
    ObjectRef obj = col::require(list, col::i_list);
    col::CollectionState& st = col::state(*obj);
    const int64_t wanted = static_cast<int64_t>(col::items(*obj).size()) + count;
    if (wanted > st.capacity) {
        st.capacity = wanted;
    }
}

}  // namespace standin::typed
