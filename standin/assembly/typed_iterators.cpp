// The stand-in assembly's side of the typed enumerator and enumerable
// classes (standin/typed_iterators.h): the assembly's enumerator objects
// over its collection objects.
#include "standin/typed_iterators.h"

#include <string>

#include "collection_objects.h"

namespace standin::typed {

namespace col = standin::assembly::collections;

bool enumerator_next(rzv_handle enumerator, ObjectRef* element) {
    return col::next_element(enumerator, element);
}

bool enumerator_next_read(rzv_handle enumerator, void (*read)(const ObjectRef& element, void* out),
                          void* out) {
    return col::next_element(enumerator, nullptr, read, out);
}

int32_t enumerator_of(rzv_handle enumerable, PyObjectOutArg* out) {
    if (out == nullptr) {
        throw ClrException("System.ArgumentNullException", "the out pointer is null");
    }
    out->handle = nullptr;
    out->type_id = 0;
    if (ObjectRef e = col::new_enumerator(col::require(enumerable, col::i_enumerable))) {
        out->handle = new_handle(e);
        out->type_id = e->type->id;
    }
    return 0;
}

int32_t enumeration_type_of(const ArrayDesc& a, bool enumerator, void** out) {
    const std::string name = std::string(enumerator ? "System.Collections.Generic.IEnumerator`1["
                                                    : "System.Collections.Generic.IEnumerable`1[") +
                             a.element + "]";
    *out = type_handle(define_type(name, false));
    return 1;
}

namespace {

col::Iface kind_of(bool enumerator) {
    return enumerator ? col::i_enumerator : col::i_enumerable;
}

// An enumerator or enumerable of the element type: a typed source must
// hold that element type; an untyped one may hold any.
bool enumerates(const ArrayDesc& a, const Object& obj, bool enumerator) {
    if (!col::implements(obj, kind_of(enumerator))) {
        return false;
    }
    const std::string element = col::typed_element(obj);
    return element.empty() || element == a.element;
}

}  // namespace

int32_t enumeration_cast(const ArrayDesc& a, const VariantArg* source, void** out, bool enumerator,
                         bool throws) {
    *out = nullptr;
    ObjectRef obj = col::object_of_record(source);
    if (!obj) {
        return 1;
    }
    if (!enumerates(a, *obj, enumerator)) {
        if (throws) {
            col::require(source->value, kind_of(enumerator));
            throw ClrException("System.InvalidCastException",
                               "Unable to cast object of type '" + obj->type->name +
                                   "': its elements are not of type '" + a.element + "'.");
        }
        return 0;
    }
    *out = new_handle(obj);
    return 1;
}

int32_t enumeration_assignable(const ArrayDesc& a, const VariantArg* source, bool enumerator) {
    ObjectRef obj = col::object_of_record(source);
    return obj && enumerates(a, *obj, enumerator) ? 1 : 0;
}

}  // namespace standin::typed
