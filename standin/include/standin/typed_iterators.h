// The stand-in's typed enumerators and enumerables: the CLR classes
// "Quarel.WrpGen.Generic.SiApiEnumerator_<ID>" and
// "Quarel.WrpGen.Generic.SiApiEnumerable_<ID>" (generated per element type
// from the templates below, compiled into the stand-in assembly).
//
// An enumerator is the assembly's enumerator object over a collection
// (arrays, lists, enumerables); "MoveNext" hands each element over as the
// typed array of the element type hands it over ("SqGetItem").
#ifndef STANDIN_TYPED_ITERATORS_H
#define STANDIN_TYPED_ITERATORS_H

#include "standin/typed_arrays.h"

namespace standin::typed {

// The stand-in assembly's side (typed_iterators.cpp there).
// The next element of an enumerator; false past its end.
bool enumerator_next(rzv_handle enumerator, ObjectRef* element);
// A new enumerator of an enumerable object, with its runtime type id.
int32_t enumerator_of(rzv_handle enumerable, PyObjectOutArg* out);
// The CLR type "IEnumerator`1[<element>]" or "IEnumerable`1[<element>]".
int32_t enumeration_type_of(const ArrayDesc& a, bool enumerator, void** out);
// The casts to an enumerator or enumerable of the element type: a null
// object casts to null; another object gives 0 (CastAs) or
// System.InvalidCastException (CastTo) unless it enumerates elements of
// that type (an untyped collection: of any type).
int32_t enumeration_cast(const ArrayDesc& a, const VariantArg* source, void** out,
                         bool enumerator, bool throws);
int32_t enumeration_assignable(const ArrayDesc& a, const VariantArg* source, bool enumerator);

template <const ArrayDesc& A, typename In, typename Out>
struct Enumerators {
    static int32_t move_next(rzv_handle e, Out* out) {
        ObjectRef element;
        if (!enumerator_next(e, &element)) {
            return 1;
        }
        Entries<A, In, Out>::write(element, out);
        return 0;
    }
    static int32_t type_of(void** out) { return enumeration_type_of(A, true, out); }
    static int32_t cast_to(const VariantArg* v, void** out) {
        return enumeration_cast(A, v, out, true, true);
    }
    static int32_t cast_as(const VariantArg* v, void** out) {
        return enumeration_cast(A, v, out, true, false);
    }
    static int32_t is_enumerator(const VariantArg* v) { return enumeration_assignable(A, v, true); }

    static int32_t get_enumerator(rzv_handle h, PyObjectOutArg* out) {
        return enumerator_of(h, out);
    }
    static int32_t enumerable_type_of(void** out) { return enumeration_type_of(A, false, out); }
    static int32_t enumerable_cast_to(const VariantArg* v, void** out) {
        return enumeration_cast(A, v, out, false, true);
    }
    static int32_t enumerable_cast_as(const VariantArg* v, void** out) {
        return enumeration_cast(A, v, out, false, false);
    }
    static int32_t is_enumerable(const VariantArg* v) { return enumeration_assignable(A, v, false); }
};

}  // namespace standin::typed

#endif  // STANDIN_TYPED_ITERATORS_H
