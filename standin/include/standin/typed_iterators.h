// The stand-in's typed enumerators and enumerables: the CLR classes
// "Quarel.WrpGen.Generic.SiApiEnumerator_<ID>" and
// "Quarel.WrpGen.Generic.SiApiEnumerable_<ID>" (generated per element type
// from the templates below, compiled into the stand-in assembly).
//
// An enumerator is the assembly's enumerator object over a collection
// (arrays, lists, enumerables); "MoveNext" hands each element over as the
// typed array of the element type hands it over ("SqGetItem").
//
// Every entry point answers a script of quarel_standin_gen.script first
// (class: the entry point's own class), as the typed arrays do: "MoveNext"
// returns the script's status (0 unless scripted) and, for status 0, hands
// the scripted value over as the element; "GetEnumerator" returns the
// status, else the value as a number, and hands out a scripted new_object
// (or wrapper's object) as the enumerator; the cast entry points answer as those of the
// generated classes.  A scripted exception is reported after the answer is
// made, and the enumerator is left where it was.
#ifndef STANDIN_TYPED_ITERATORS_H
#define STANDIN_TYPED_ITERATORS_H

#include "standin/typed_arrays.h"

namespace standin::typed {

// The stand-in assembly's side (typed_iterators.cpp there).
// The next element of an enumerator; false past its end.
bool enumerator_next(rzv_handle enumerator, ObjectRef* element);
// The same, the element handed to `read`, which only reads it (a number):
// it runs with the enumerator's handle held, without a reference to the
// element (peek_object).
bool enumerator_next_read(rzv_handle enumerator, void (*read)(const ObjectRef& element, void* out),
                          void* out);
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

// `A` is the element type's array, `E` and `B` name the enumerator's and
// the enumerable's classes.
template <const ArrayDesc& A, const ArrayDesc& E, const ArrayDesc& B, typename In, typename Out>
struct Enumerators {
    using X = Entries<E, In, Out>;

    static int32_t move_next(rzv_handle e, Out* out) {
        if (any_script()) {
            Scripted s;
            if (scripted(E, "MoveNext", &s)) {
                const int32_t status = s.has_status ? s.status : 0;
                if (status == 0) {
                    X::put(s, out);
                }
                X::release(s);
                return status;
            }
        }
        if constexpr (std::is_arithmetic_v<Out>) {
            return enumerator_next_read(e, &read_number, out) ? 0 : 1;
        } else {
            ObjectRef element;
            if (!enumerator_next(e, &element)) {
                return 1;
            }
            Entries<A, In, Out>::write(element, out);
            return 0;
        }
    }
    static void read_number(const ObjectRef& element, void* out) {
        Entries<A, In, Out>::write(element, static_cast<Out*>(out));
    }
    static int32_t type_of(void** out) {
        int32_t status = 0;
        return scripted_cast(E, "btp_TypeOf", out, &status) ? status
                                                            : enumeration_type_of(A, true, out);
    }
    static int32_t cast_to(const VariantArg* v, void** out) {
        int32_t status = 0;
        return scripted_cast(E, "btp_CastTo", out, &status) ? status
                                                            : enumeration_cast(A, v, out, true, true);
    }
    static int32_t cast_as(const VariantArg* v, void** out) {
        int32_t status = 0;
        return scripted_cast(E, "btp_CastAs", out, &status)
                   ? status
                   : enumeration_cast(A, v, out, true, false);
    }
    static int32_t is_enumerator(const VariantArg* v) {
        int32_t status = 0;
        if (scripted_cast(E, "btp_IsAssignable", nullptr, &status)) {
            return status != 0 ? 1 : 0;
        }
        return enumeration_assignable(A, v, true);
    }

    static int32_t get_enumerator(rzv_handle h, PyObjectOutArg* out) {
        Scripted s;
        if (scripted(B, "GetEnumerator", &s)) {
            if (out != nullptr) {
                out->handle = s.made ? new_handle(s.made) : nullptr;
                out->type_id = s.made ? s.made->type->id : 0;
            }
            X::release(s);
            return s.number;
        }
        return enumerator_of(h, out);
    }
    static int32_t enumerable_type_of(void** out) {
        int32_t status = 0;
        return scripted_cast(B, "btp_TypeOf", out, &status) ? status
                                                            : enumeration_type_of(A, false, out);
    }
    static int32_t enumerable_cast_to(const VariantArg* v, void** out) {
        int32_t status = 0;
        return scripted_cast(B, "btp_CastTo", out, &status)
                   ? status
                   : enumeration_cast(A, v, out, false, true);
    }
    static int32_t enumerable_cast_as(const VariantArg* v, void** out) {
        int32_t status = 0;
        return scripted_cast(B, "btp_CastAs", out, &status)
                   ? status
                   : enumeration_cast(A, v, out, false, false);
    }
    static int32_t is_enumerable(const VariantArg* v) {
        int32_t status = 0;
        if (scripted_cast(B, "btp_IsAssignable", nullptr, &status)) {
            return status != 0 ? 1 : 0;
        }
        return enumeration_assignable(A, v, false);
    }
};

}  // namespace standin::typed

#endif  // STANDIN_TYPED_ITERATORS_H
