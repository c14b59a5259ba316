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

namespace {

// A number boxed as an element: its value, whatever payload it came in.
bool number_of(const Object& obj, long double* out) {
    if (const auto* i = std::get_if<int64_t>(&obj.value)) {
        *out = static_cast<long double>(*i);
    } else if (const auto* u = std::get_if<uint64_t>(&obj.value)) {
        *out = static_cast<long double>(*u);
    } else if (const auto* d = std::get_if<double>(&obj.value)) {
        *out = static_cast<long double>(*d);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Elements of one element type compare by value: numbers (of every width
// and enumeration) and byte arrays as the CLR compares them; the rest as
// the assembly's collections do.
bool equal(const ObjectRef& a, const ObjectRef& b) {
    if (a && b && a->type == b->type) {
        long double x = 0, y = 0;
        if (number_of(*a, &x) && number_of(*b, &y)) {
            return x == y;
        }
        if (std::holds_alternative<Bytes>(a->value) && std::holds_alternative<Bytes>(b->value)) {
            return a->value == b->value;
        }
    }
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
