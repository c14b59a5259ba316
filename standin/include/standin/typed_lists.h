// The stand-in's typed lists and ILists: the CLR classes
// "Quarel.WrpGen.Generic.SiApiList_<ID>" (26 entry points),
// "Quarel.WrpGen.Generic.SiApiCntCollection_<ID>" (8) and
// "Quarel.WrpGen.Generic.SiApiCntList_<ID>" (19), generated per element type
// from the templates below and compiled into the stand-in assembly.
//
// A typed list is a stand-in list object "System.Collections.Generic.List`1[<element>]"
// (quarel_standin.clr_collection("list", element_type=...)); any stand-in
// list or array serves as its handle.  Elements cross as the typed array of
// the element type hands them over (standin/typed_arrays.h).  The choices
// the CLR side makes: an index out of range is a CLR exception in the
// NoCheck entry points ("SqGetItemNoCheck", "SqSetItemNoChek"); "Insert"
// and "Pop" count a negative index from the end ("Insert" clamps it to the
// list); "Pop" without an index takes the last element; a repeat count of 0
// or less clears; equality is the element's Equals; "SqInplaceConcat" and
// "MpSetItems" answer 1 for a source of the same list type and 0 for any
// other.
//
// Every entry point answers a script of quarel_standin_gen.script first
// (class: the entry point's own class), as the typed arrays do.
#ifndef STANDIN_TYPED_LISTS_H
#define STANDIN_TYPED_LISTS_H

#include "standin/typed_arrays.h"

namespace standin::typed {

// The stand-in assembly's side (typed_lists.cpp there).
// The elements of a list handle (any stand-in list or array).
ObjectList& list_items(rzv_handle list);
// After a change: the list's enumerators see it.
void list_changed(rzv_handle list);
// Whether `obj` is a list of the element type (an IList also takes an
// array of it).
bool is_list_of(const ArrayDesc& a, const ObjectRef& obj, bool ilist);
// The CLR type "List`1[<element>]" or "IList`1[<element>]".
void* list_type_handle(const ArrayDesc& a, bool ilist);
// What "EnsureCapacity" reserved: the list's capacity.
void reserve(rzv_handle list, int32_t count);

// `A` names the class whose scripts the entry points answer; `IList` the
// IList form of the casts (a record in, arrays of the element type
// accepted) and of "MpRemoveItems" (the start is always the highest index;
// for a list, step -1 starts at the lowest).
template <const ArrayDesc& A, typename In, typename Out, bool IList = false>
struct ListEntries {
    using X = Entries<A, In, Out>;

    static int32_t number_of(const char* entry, bool* answered) {
        Scripted s;
        *answered = scripted(A, entry, &s);
        X::release(s);
        return s.number;
    }
    static std::size_t position(rzv_handle h, int32_t i) {
        if (i < 0 || static_cast<std::size_t>(i) >= list_items(h).size()) {
            throw ClrException("System.ArgumentOutOfRangeException",
                               "Index was out of range. Must be non-negative and less than the "
                               "size of the collection.");
        }
        return static_cast<std::size_t>(i);
    }
    static ObjectList source_items(const VariantArg* source) {
        if (source == nullptr || source->kind != HK_REFOBJ || source->value == nullptr) {
            return {};
        }
        return list_items(source->value);
    }
    static bool same_type(const VariantArg* source) {
        return source != nullptr && source->kind == HK_REFOBJ && source->value != nullptr &&
               is_list_of(A, object_of(source->value), false);
    }

    static int32_t sq_length(rzv_handle h) { return X::sq_length_of(h, list_items(h)); }
    static int32_t add(rzv_handle h, In v) {
        bool s = false;
        const int32_t n = number_of("Add", &s);
        if (s) {
            return n;
        }
        list_items(h).push_back(X::in(v));
        list_changed(h);
        return 0;
    }
    static int32_t remove(rzv_handle h, In v) {
        bool s = false;
        const int32_t n = number_of("Remove", &s);
        if (s) {
            return n;
        }
        const ObjectRef x = X::in(v);
        ObjectList& e = list_items(h);
        for (auto it = e.begin(); it != e.end(); ++it) {
            if (equal(*it, x)) {
                e.erase(it);
                list_changed(h);
                return 1;
            }
        }
        return 0;
    }
    static int32_t clear(rzv_handle h) {
        bool s = false;
        const int32_t n = number_of("Clear", &s);
        if (s) {
            return n;
        }
        list_items(h).clear();
        list_changed(h);
        return 0;
    }
    static int32_t sq_contains(rzv_handle h, In v) { return X::contains_in(h, list_items(h), v); }
    static int32_t sq_get_item(rzv_handle h, int32_t i, Out* out) {
        return X::get_item_in(list_items(h), i, out);
    }
    static Out sq_get_item_nocheck(rzv_handle h, int32_t i) {
        Scripted s;
        if (scripted(A, "SqGetItemNoCheck", &s)) {
            Out out{};
            X::put(s, &out);
            return out;
        }
        return X::template value_out<Out>(list_items(h)[position(h, i)]);
    }
    static void sq_get_item_nocheck_ifc(rzv_handle h, int32_t i, Out* out) {
        Scripted s;
        if (scripted(A, "SqGetItemNoCheck", &s)) {
            X::put(s, out);
            return;
        }
        X::write(list_items(h)[position(h, i)], out);
    }
    static int32_t sq_set_item(rzv_handle h, int32_t i, In v) {
        bool s = false;
        const int32_t n = number_of("SqSetItem", &s);
        if (s) {
            return n;
        }
        ObjectList& e = list_items(h);
        if (i < 0 || static_cast<std::size_t>(i) >= e.size()) {
            return 2;
        }
        e[static_cast<std::size_t>(i)] = X::in(v);
        list_changed(h);
        return 0;
    }
    static int32_t sq_set_item_nocheck(rzv_handle h, int32_t i, In v) {
        bool s = false;
        const int32_t n = number_of("SqSetItemNoChek", &s);
        if (s) {
            return n;
        }
        list_items(h)[position(h, i)] = X::in(v);
        list_changed(h);
        return 0;
    }
    static int32_t insert(rzv_handle h, int32_t i, In v) {
        bool s = false;
        const int32_t n = number_of("Insert", &s);
        if (s) {
            return n;
        }
        ObjectList& e = list_items(h);
        const int64_t size = static_cast<int64_t>(e.size());
        int64_t at = i < 0 ? i + size : i;
        at = std::clamp<int64_t>(at, 0, size);
        e.insert(e.begin() + at, X::in(v));
        list_changed(h);
        return 0;
    }
    static int32_t remove_at(rzv_handle h, int32_t i) {
        bool s = false;
        const int32_t n = number_of("RemoveAt", &s);
        if (s) {
            return n;
        }
        ObjectList& e = list_items(h);
        if (i < 0 || static_cast<std::size_t>(i) >= e.size()) {
            return 2;
        }
        e.erase(e.begin() + i);
        list_changed(h);
        return 0;
    }
    static int32_t pop(rzv_handle h, int32_t has_index, int32_t i, Out* out) {
        Scripted s;
        if (scripted(A, "Pop", &s)) {
            const int32_t status = s.has_status ? s.status : 0;
            if (status == 0) {
                X::put(s, out);
            }
            X::release(s);
            return status;
        }
        ObjectList& e = list_items(h);
        if (e.empty()) {
            return 1;
        }
        const int64_t size = static_cast<int64_t>(e.size());
        int64_t at = has_index ? (i < 0 ? i + size : i) : size - 1;
        if (at < 0 || at >= size) {
            return 2;
        }
        X::write(e[static_cast<std::size_t>(at)], out);
        e.erase(e.begin() + at);
        list_changed(h);
        return 0;
    }
    static int32_t sq_inplace_concat(rzv_handle h, const VariantArg* source) {
        bool s = false;
        const int32_t n = number_of("SqInplaceConcat", &s);
        if (s) {
            return n;
        }
        if (!same_type(source)) {
            return 0;
        }
        const ObjectList values = source_items(source);
        ObjectList& e = list_items(h);
        e.insert(e.end(), values.begin(), values.end());
        list_changed(h);
        return 1;
    }
    static int32_t sq_inplace_repeat(rzv_handle h, int32_t count) {
        bool s = false;
        const int32_t n = number_of("SqInplaceRepeat", &s);
        if (s) {
            return n;
        }
        ObjectList& e = list_items(h);
        if (count <= 0) {
            e.clear();
        } else {
            const ObjectList once = e;
            for (int32_t k = 1; k < count; ++k) {
                e.insert(e.end(), once.begin(), once.end());
            }
        }
        list_changed(h);
        return 0;
    }
    static int32_t mp_set_items(rzv_handle h, const VariantArg* source, int32_t start,
                                int32_t count, int32_t step) {
        bool s = false;
        const int32_t n = number_of("MpSetItems", &s);
        if (s) {
            return n;
        }
        if (!same_type(source)) {
            return 0;
        }
        const ObjectList values = source_items(source);
        ObjectList& e = list_items(h);
        const int64_t size = static_cast<int64_t>(e.size());
        const int64_t last = static_cast<int64_t>(start) + (static_cast<int64_t>(count) - 1) * step;
        if (count < 0 || static_cast<int64_t>(values.size()) != count ||
            (count > 0 && (start < 0 || start >= size || last < 0 || last >= size))) {
            return 0;
        }
        for (int32_t k = 0; k < count; ++k) {
            e[static_cast<std::size_t>(start + static_cast<int64_t>(k) * step)] =
                values[static_cast<std::size_t>(k)];
        }
        list_changed(h);
        return 1;
    }
    // Removes `count` elements: from `start` down by `step` (negative), or,
    // for a list with step -1, the run of `count` from `start` up.
    static int32_t mp_remove(rzv_handle h, int32_t start, int32_t count, int32_t step) {
        bool s = false;
        const int32_t n = number_of("MpRemoveItems", &s);
        if (s) {
            return n;
        }
        ObjectList& e = list_items(h);
        int64_t at = start;
        int64_t by = step;
        if (!IList && step == -1) {
            at = static_cast<int64_t>(start) + count - 1;
        }
        if (by >= 0) {
            throw ClrException("System.ArgumentException", "the step must be negative");
        }
        for (int32_t k = 0; k < count; ++k, at += by) {
            if (at < 0 || at >= static_cast<int64_t>(e.size())) {
                throw ClrException("System.ArgumentOutOfRangeException",
                                   "Index was out of range.");
            }
            e.erase(e.begin() + at);
        }
        list_changed(h);
        return 0;
    }
    static int32_t reverse(rzv_handle h) {
        const int32_t rc = X::reverse_in(list_items(h));
        list_changed(h);
        return rc;
    }
    static int32_t sort(rzv_handle h, int32_t descending) {
        const int32_t rc = X::sort_in(list_items(h), descending);
        list_changed(h);
        return rc;
    }
    static int32_t index_by(rzv_handle h, int32_t has_start, int32_t start, int32_t has_stop,
                            int32_t stop, In v) {
        return X::index_in(list_items(h), has_start, start, has_stop, stop, v);
    }
    static int32_t count_of(rzv_handle h, In v) { return X::count_in(list_items(h), v); }
    static int32_t ensure_capacity(rzv_handle h, int32_t count) {
        bool s = false;
        const int32_t n = number_of("EnsureCapacity", &s);
        if (s) {
            return n;
        }
        reserve(h, count);
        return 0;
    }

    // ---- the type entry points ----------------------------------------------------

    static int32_t type_of(void** out) {
        int32_t status = 0;
        if (scripted_cast(A, "btp_TypeOf", out, &status)) {
            return status;
        }
        *out = list_type_handle(A, IList);
        return 1;
    }
    static int32_t cast_handle(rzv_handle h, void** out) {
        ObjectRef obj = h != nullptr ? object_of(h) : ObjectRef();
        if (obj && !is_list_of(A, obj, IList)) {
            return 0;
        }
        *out = obj ? new_handle(obj) : nullptr;
        return 1;
    }
    static int32_t cast_to(const VariantArg* source, void** out) {
        int32_t status = 0;
        if (scripted_cast(A, "btp_CastTo", out, &status)) {
            return status;
        }
        return cast_handle(source != nullptr ? source->value : nullptr, out);
    }
    static int32_t cast_as(rzv_handle h, void** out) {
        int32_t status = 0;
        return scripted_cast(A, "btp_CastAs", out, &status) ? status : cast_handle(h, out);
    }
    static int32_t cast_as_record(const VariantArg* source, void** out) {
        return cast_as(source != nullptr ? source->value : nullptr, out);
    }
    static int32_t reinterpret(rzv_handle h, void** out) {
        int32_t status = 0;
        if (scripted_cast(A, "btp_ReInterpretObj", out, &status)) {
            return status;
        }
        const int32_t rc = cast_handle(h, out);
        if (rc == 0) {
            throw ClrException("System.InvalidCastException",
                               "the object is no list of this element type");
        }
        return rc;
    }
    static int32_t is_assignable(rzv_handle h) {
        int32_t status = 0;
        if (scripted_cast(A, "btp_IsAssignable", nullptr, &status)) {
            return status != 0 ? 1 : 0;
        }
        return h != nullptr && is_list_of(A, object_of(h), IList) ? 1 : 0;
    }
    static int32_t is_assignable_record(const VariantArg* source) {
        return is_assignable(source != nullptr ? source->value : nullptr);
    }
};

}  // namespace standin::typed

#endif  // STANDIN_TYPED_LISTS_H
