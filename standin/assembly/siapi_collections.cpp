// The CLR interop classes behind the module's untyped interop wrappers:
// "Quarel.WrpGen.Interop.SiApiDisposable", "SiApiEnumerator",
// "SiApiEnumerable", "SiApiCntCollection", "SiApiCntList", "SiApiArray",
// "SiApiArrayList", "SiApiCollectionBase", "SiApiReadOnlyCollectionBase",
// over the stand-in's collection objects (collection_objects.h), and the
// test class "Quarel.Standin.CollectionControl" (standin/collections.h).
//
// The list operations follow Python's list where the calling contract
// leaves the rule to the CLR side: Insert clamps its index (a negative one
// counts from the end), Pop takes the last element without an index and
// counts a negative index from the end, IndexBy adjusts start and stop as
// list.index does.  Enumerators fail once their collection has changed.
#include <algorithm>
#include <string>

#include "collection_objects.h"
#include "ruzuvud/interop_abi.h"

namespace standin::assembly::collections {

namespace {

struct EnumeratorState {
    ObjectRef source;
    std::size_t index = 0;
    uint64_t version = 0;
};

// The type of the enumerators made here, which implement the enumerator
// interface by what they are.
const TypeInfo& enumerator_type() {
    static const TypeInfo& type = type_named("Quarel.Standin.Enumerator");
    return type;
}

}  // namespace

ObjectRef new_enumerator(const ObjectRef& enumerable) {
    ObjectRef source = enumerated(enumerable);
    if (!source) {
        return ObjectRef();
    }
    ObjectRef e = new_object(enumerator_type());
    auto st = std::make_shared<EnumeratorState>();
    st->source = source;
    st->version = state(*source).version;
    e->state = st;
    return e;
}

std::string typed_element(const Object& obj) {
    if (obj.type->name == "Quarel.Standin.Enumerator") {
        auto* st = static_cast<const EnumeratorState*>(obj.state.get());
        return st != nullptr && st->source ? typed_element(*st->source) : std::string();
    }
    const std::string& name = obj.type->name;
    static const std::string list = "System.Collections.Generic.List`1[";
    if (name.compare(0, list.size(), list) == 0 && name.back() == ']') {
        return name.substr(list.size(), name.size() - list.size() - 1);
    }
    if (implements(obj, i_array) && name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0) {
        return name.substr(0, name.size() - 2);
    }
    return std::string();
}

namespace {

// One step of an enumerator made by new_enumerator over a list of elements
// whose collection has not changed, taken with the enumerator's handle held
// (which keeps the enumerator without a reference of its own).
struct Step {
    const TypeInfo* type;
    ObjectRef* element;
    ElementReader read;
    void* out;
    enum { OTHER, END, NEXT } outcome;
};

void step(const Object& e, void* context) {
    Step& s = *static_cast<Step*>(context);
    auto* st = static_cast<EnumeratorState*>(e.state.get());
    if (e.type != s.type || st == nullptr || !st->source) {
        return;  // OTHER: the general way tells
    }
    const Object& source = *st->source;
    const auto* changes = static_cast<const CollectionState*>(source.state.get());
    const auto* list = std::get_if<ObjectList>(&source.value);
    if (changes == nullptr || changes->version != st->version || list == nullptr) {
        return;
    }
    if (st->index >= list->size()) {
        s.outcome = Step::END;
        return;
    }
    // Each element is an object of its own on the heap (the CLR keeps the
    // values of an array side by side): ask for the object a few steps
    // ahead, so that a walk over a large array does not wait on memory at
    // every step.
    constexpr std::size_t ahead = 32;
    if (st->index + ahead < list->size()) {
        __builtin_prefetch((*list)[st->index + ahead].get());
    }
    if (s.read != nullptr) {
        s.read((*list)[st->index], s.out);
    } else {
        *s.element = (*list)[st->index];
    }
    ++st->index;
    s.outcome = Step::NEXT;
}

}  // namespace

bool next_element(rzv_handle enumerator, ObjectRef* element, ElementReader read, void* out) {
    static const TypeInfo* const type = &enumerator_type();
    Step s{type, element, read, out, Step::OTHER};
    if (peek_object(enumerator, &step, &s) && s.outcome != Step::OTHER) {
        return s.outcome == Step::NEXT;
    }
    // an enumerator made by new_enumerator was checked when it was made;
    // any other object must implement the interface
    ObjectRef e = object_of(enumerator);
    if (e->type != type) {
        e = require(enumerator, i_enumerator);
    }
    auto* st = static_cast<EnumeratorState*>(e->state.get());
    if (st == nullptr || !st->source) {
        return false;
    }
    if (state(*st->source).version != st->version) {
        throw ClrException("System.InvalidOperationException",
                           "Collection was modified; enumeration operation may not execute.");
    }
    const ObjectList& list = items(*st->source);
    if (st->index >= list.size()) {
        return false;
    }
    if (read != nullptr) {
        const ObjectRef item = list[st->index++];
        read(item, out);
    } else {
        *element = list[st->index++];
    }
    return true;
}

namespace {

[[noreturn]] void out_of_range(const char* what) {
    throw ClrException("System.ArgumentOutOfRangeException",
                       std::string("Index was out of range. Must be non-negative and less than the "
                                   "size of the collection. (Parameter '") +
                           what + "')");
}

void check_out(const void* out) {
    if (out == nullptr) {
        throw ClrException("System.ArgumentNullException", "the out pointer is null");
    }
}

bool in_range(int32_t i, const ObjectList& list) {
    return i >= 0 && static_cast<std::size_t>(i) < list.size();
}

// ---- common entry points (I: the kind's interface) -------------------------------

template <unsigned I>
int32_t is_assignable_rec(const VariantArg* record) {
    ObjectRef obj = object_of_record(record);
    return obj && implements(*obj, static_cast<Iface>(I)) ? 1 : 0;
}

template <unsigned I>
int32_t is_assignable_handle(rzv_handle handle) {
    ObjectRef obj = find_object(handle);
    return obj && implements(*obj, static_cast<Iface>(I)) ? 1 : 0;
}

template <unsigned I>
int32_t type_of(rzv_handle* out) {
    check_out(out);
    *out = type_handle(interface_type(static_cast<Iface>(I)));
    return 1;
}

// CastTo throws for an object of another kind; CastAs answers 0.
template <unsigned I, bool Throws>
int32_t cast(const VariantArg* record, rzv_handle* out) {
    check_out(out);
    *out = nullptr;
    ObjectRef obj = object_of_record(record);
    if (!obj) {
        return 1;  // null casts to null
    }
    if (!implements(*obj, static_cast<Iface>(I))) {
        if (Throws) {
            require(record->value, static_cast<Iface>(I));
        }
        return 0;
    }
    *out = new_handle(obj);
    return 1;
}

template <unsigned I>
int32_t reinterpret(rzv_handle handle, rzv_handle* out) {
    check_out(out);
    *out = new_handle(require(handle, static_cast<Iface>(I)));
    return 1;
}

template <unsigned I, Kind K>
rzv_handle create_from_py_list(rzv_pyobj list) {
    return new_handle(new_collection(K, read_py_list(list)));
}

template <unsigned I, Kind K>
rzv_handle create_from_py_sequence(rzv_pyobj seq) {
    return new_handle(new_collection(K, read_py_sequence(seq)));
}

template <unsigned I, Kind K>
rzv_handle create_from_py_iterable(rzv_pyobj obj) {
    return new_handle(new_collection(K, read_py_iterable(obj)));
}

// ---- enumerators ---------------------------------------------------------------------

int32_t move_next(rzv_handle handle, rzv_pyobj* out) {
    check_out(out);
    *out = nullptr;
    ObjectRef element;
    if (!next_element(handle, &element)) {
        return 1;
    }
    *out = to_python(element);
    return 0;
}

int32_t get_enumerator(rzv_handle handle, PyObjectOutArg* out) {
    check_out(out);
    out->handle = nullptr;
    out->type_id = 0;
    if (ObjectRef e = new_enumerator(require(handle, i_enumerable))) {
        out->handle = new_handle(e);
        out->type_id = e->type->id;
    }
    return 0;
}

// ---- collections and lists (I: the kind the class requires) --------------------------

template <unsigned I>
ObjectRef target(rzv_handle h) {
    return require(h, static_cast<Iface>(I));
}

template <unsigned I>
int32_t sq_length(rzv_handle h) {
    return static_cast<int32_t>(items(*target<I>(h)).size());
}

template <unsigned I>
int32_t sq_contains(rzv_handle h, const VariantArg* record) {
    ObjectRef obj = target<I>(h);
    ObjectRef v = value_of_record(record);
    const ObjectList& list = items(*obj);
    return std::any_of(list.begin(), list.end(), [&](const ObjectRef& e) { return elements_equal(e, v); })
               ? 1
               : 0;
}

template <unsigned I>
int32_t count_of(rzv_handle h, const VariantArg* record) {
    ObjectRef obj = target<I>(h);
    ObjectRef v = value_of_record(record);
    const ObjectList& list = items(*obj);
    return static_cast<int32_t>(
        std::count_if(list.begin(), list.end(), [&](const ObjectRef& e) { return elements_equal(e, v); }));
}

template <unsigned I>
int32_t sq_get_item(rzv_handle h, int32_t i, rzv_pyobj* out) {
    check_out(out);
    *out = nullptr;
    ObjectRef obj = target<I>(h);
    const ObjectList& list = items(*obj);
    if (!in_range(i, list)) {
        return 2;
    }
    *out = to_python(list[static_cast<std::size_t>(i)]);
    return 0;
}

template <unsigned I>
rzv_pyobj sq_get_item_nocheck(rzv_handle h, int32_t i) {
    ObjectRef obj = target<I>(h);
    const ObjectList& list = items(*obj);
    if (!in_range(i, list)) {
        out_of_range("index");
    }
    return to_python(list[static_cast<std::size_t>(i)]);
}

template <unsigned I>
int32_t sq_set_item(rzv_handle h, int32_t i, const VariantArg* record) {
    ObjectRef obj = target<I>(h);
    ObjectRef v = stored_value(*obj, value_of_record(record));
    ObjectList& list = items(*obj);
    if (!in_range(i, list)) {
        return 2;
    }
    list[static_cast<std::size_t>(i)] = v;
    changed(*obj);
    return 0;
}

template <unsigned I>
int32_t sq_set_item_nocheck(rzv_handle h, int32_t i, const VariantArg* record) {
    ObjectRef obj = target<I>(h);
    ObjectRef v = stored_value(*obj, value_of_record(record));
    ObjectList& list = items(*obj);
    if (!in_range(i, list)) {
        out_of_range("index");
    }
    list[static_cast<std::size_t>(i)] = v;
    changed(*obj);
    return 0;
}

template <unsigned I>
int32_t add(rzv_handle h, const VariantArg* record) {
    ObjectRef obj = target<I>(h);
    ObjectRef v = value_of_record(record);
    ObjectList& list = items(*obj);
    list.push_back(v);
    changed(*obj);
    return static_cast<int32_t>(list.size() - 1);
}

template <unsigned I>
int32_t insert(rzv_handle h, int32_t i, const VariantArg* record) {
    ObjectRef obj = target<I>(h);
    ObjectRef v = value_of_record(record);
    ObjectList& list = items(*obj);
    const int64_t n = static_cast<int64_t>(list.size());
    int64_t at = i < 0 ? i + n : i;
    at = std::clamp<int64_t>(at, 0, n);
    list.insert(list.begin() + at, v);
    changed(*obj);
    return 0;
}

template <unsigned I>
int32_t remove(rzv_handle h, const VariantArg* record) {
    ObjectRef obj = target<I>(h);
    ObjectRef v = value_of_record(record);
    ObjectList& list = items(*obj);
    auto it = std::find_if(list.begin(), list.end(), [&](const ObjectRef& e) { return elements_equal(e, v); });
    if (it == list.end()) {
        return 0;
    }
    list.erase(it);
    changed(*obj);
    return 1;
}

template <unsigned I>
int32_t remove_at(rzv_handle h, int32_t i) {
    ObjectRef obj = target<I>(h);
    ObjectList& list = items(*obj);
    if (!in_range(i, list)) {
        return 2;
    }
    list.erase(list.begin() + i);
    changed(*obj);
    return 0;
}

template <unsigned I>
int32_t pop(rzv_handle h, int32_t has_index, int32_t i, rzv_pyobj* out) {
    check_out(out);
    *out = nullptr;
    ObjectRef obj = target<I>(h);
    ObjectList& list = items(*obj);
    if (list.empty()) {
        return 1;
    }
    const int64_t n = static_cast<int64_t>(list.size());
    int64_t at = has_index ? (i < 0 ? i + n : i) : n - 1;
    if (at < 0 || at >= n) {
        return 2;
    }
    *out = to_python(list[static_cast<std::size_t>(at)]);
    list.erase(list.begin() + at);
    changed(*obj);
    return 0;
}

template <unsigned I>
int32_t clear(rzv_handle h) {
    ObjectRef obj = target<I>(h);
    items(*obj).clear();
    changed(*obj);
    return 0;
}

// The elements of the CLR collection in a record, or nothing.
bool collection_elements(const VariantArg* record, ObjectList* out) {
    ObjectRef other = object_of_record(record);
    if (!other || !implements(*other, i_enumerable)) {
        return false;
    }
    *out = enumerate(other);
    return true;
}

template <unsigned I>
int32_t sq_inplace_concat(rzv_handle h, const VariantArg* record) {
    ObjectRef obj = target<I>(h);
    ObjectList more;
    if (!collection_elements(record, &more)) {
        return 0;
    }
    ObjectList& list = items(*obj);
    list.insert(list.end(), more.begin(), more.end());
    changed(*obj);
    return 1;
}

template <unsigned I>
int32_t sq_inplace_repeat(rzv_handle h, int32_t n) {
    ObjectRef obj = target<I>(h);
    ObjectList& list = items(*obj);
    if (n <= 0) {
        list.clear();
    } else {
        const ObjectList one = list;
        for (int32_t k = 1; k < n; ++k) {
            list.insert(list.end(), one.begin(), one.end());
        }
    }
    changed(*obj);
    return 0;
}

template <unsigned I>
int32_t mp_set_items(rzv_handle h, const VariantArg* record, int32_t start, int32_t count,
                     int32_t step) {
    ObjectRef obj = target<I>(h);
    ObjectList values;
    if (!collection_elements(record, &values) || values.size() != static_cast<std::size_t>(count)) {
        return 0;
    }
    ObjectList& list = items(*obj);
    for (int32_t k = 0; k < count; ++k) {
        const int64_t at = static_cast<int64_t>(start) + static_cast<int64_t>(k) * step;
        if (at < 0 || at >= static_cast<int64_t>(list.size())) {
            out_of_range("start");
        }
    }
    for (int32_t k = 0; k < count; ++k) {
        list[static_cast<std::size_t>(start + k * step)] = stored_value(*obj, values[static_cast<std::size_t>(k)]);
    }
    changed(*obj);
    return 1;
}

// Contiguous: with step -1, `start` is the lowest index of the range (the
// array list's rule); otherwise the elements start + k·step.
template <unsigned I, bool Contiguous>
int32_t mp_remove_items(rzv_handle h, int32_t start, int32_t count, int32_t step) {
    ObjectRef obj = target<I>(h);
    ObjectList& list = items(*obj);
    if (count <= 0) {
        return 0;
    }
    if (step >= 0) {
        throw ClrException("System.ArgumentException", "the step must be negative");
    }
    const int64_t n = static_cast<int64_t>(list.size());
    if (Contiguous && step == -1) {
        if (start < 0 || static_cast<int64_t>(start) + count > n) {
            out_of_range("start");
        }
        list.erase(list.begin() + start, list.begin() + start + count);
    } else {
        for (int32_t k = 0; k < count; ++k) {
            const int64_t at = static_cast<int64_t>(start) + static_cast<int64_t>(k) * step;
            if (at < 0 || at >= n) {
                out_of_range("start");
            }
        }
        for (int32_t k = 0; k < count; ++k) {  // descending indexes
            list.erase(list.begin() + (start + k * step));
        }
    }
    changed(*obj);
    return 0;
}

template <unsigned I>
int32_t reverse(rzv_handle h) {
    ObjectRef obj = target<I>(h);
    ObjectList& list = items(*obj);
    std::reverse(list.begin(), list.end());
    changed(*obj);
    return 0;
}

template <unsigned I>
int32_t sort(rzv_handle h, int32_t descending) {
    ObjectRef obj = target<I>(h);
    ObjectList sorted = items(*obj);
    if (descending) {
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const ObjectRef& a, const ObjectRef& b) { return compare_elements(b, a) < 0; });
    } else {
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const ObjectRef& a, const ObjectRef& b) { return compare_elements(a, b) < 0; });
    }
    items(*obj) = std::move(sorted);
    changed(*obj);
    return 0;
}

template <unsigned I>
int32_t index_by(rzv_handle h, int32_t has_start, int32_t start, int32_t has_stop, int32_t stop,
                 const VariantArg* record) {
    ObjectRef obj = target<I>(h);
    ObjectRef v = value_of_record(record);
    const ObjectList& list = items(*obj);
    const int64_t n = static_cast<int64_t>(list.size());
    auto adjust = [n](int64_t x) { return x < 0 ? std::max<int64_t>(x + n, 0) : std::min(x, n); };
    const int64_t from = has_start ? adjust(start) : 0;
    const int64_t to = has_stop ? adjust(stop) : n;
    for (int64_t k = from; k < to; ++k) {
        if (elements_equal(list[static_cast<std::size_t>(k)], v)) {
            return static_cast<int32_t>(k);
        }
    }
    return -1;
}

template <unsigned I>
int32_t ensure_capacity(rzv_handle h, int32_t n) {
    ObjectRef obj = target<I>(h);
    if (n < 0) {
        out_of_range("count");
    }
    CollectionState& st = state(*obj);
    st.capacity = std::max<int64_t>(st.capacity, static_cast<int64_t>(items(*obj).size()) + n);
    items(*obj).reserve(static_cast<std::size_t>(st.capacity));
    return 0;
}

// ---- the classes ---------------------------------------------------------------------

#define COMMON_METHODS(I)                                                                   \
    method<&type_of<I>>("btp_TypeOf"), method<&cast<I, true>, -1>("btp_CastTo"),           \
        method<&cast<I, false>, -1>("btp_CastAs")

const ClassRegistration reg_disposable{
    k_name,
    RZV_SIAPI_DISPOSABLE_CLASS,
    {method<&is_assignable_rec<i_disposable>>("btp_IsAssignable"), COMMON_METHODS(i_disposable)}};

const ClassRegistration reg_enumerator{
    k_name,
    RZV_SIAPI_ENUMERATOR_CLASS,
    {method<&move_next, -1>("MoveNext"), method<&is_assignable_rec<i_enumerator>>("btp_IsAssignable"),
     COMMON_METHODS(i_enumerator)}};

const ClassRegistration reg_enumerable{
    k_name,
    RZV_SIAPI_ENUMERABLE_CLASS,
    {method<&get_enumerator, -1>("GetEnumerator"),
     method<&create_from_py_iterable<i_enumerable, k_enumerable>>("CreateInstanceFromPyIterable"),
     method<&is_assignable_rec<i_enumerable>>("btp_IsAssignable"), COMMON_METHODS(i_enumerable)}};

const ClassRegistration reg_collection{
    k_name,
    RZV_SIAPI_COLLECTION_CLASS,
    {method<&sq_length<i_collection>, -1>("SqLength"),
     method<&sq_contains<i_collection>>("SqContains"), method<&count_of<i_collection>>("CountOf"),
     method<&create_from_py_list<i_collection, k_collection>>("CreateInstanceFromPyList"),
     method<&create_from_py_iterable<i_collection, k_collection>>("CreateInstanceFromPyIterable"),
     method<&is_assignable_rec<i_collection>>("btp_IsAssignable"), COMMON_METHODS(i_collection)}};

const ClassRegistration reg_list{
    k_name,
    RZV_SIAPI_LIST_CLASS,
    {
        method<&sq_get_item<i_list>, -1>("SqGetItem"),
        method<&sq_get_item_nocheck<i_list>>("SqGetItemNoCheck"),
        method<&sq_set_item<i_list>, -1>("SqSetItem"),
        method<&sq_set_item_nocheck<i_list>, -1>("SqSetItemNoCheck"),
        method<&add<i_list>, -1>("Add"),
        method<&insert<i_list>, -1>("Insert"),
        method<&remove<i_list>>("Remove"),
        method<&remove_at<i_list>, -1>("RemoveAt"),
        method<&pop<i_list>, -1>("Pop"),
        method<&clear<i_list>, -1>("Clear"),
        method<&sq_inplace_concat<i_list>>("SqInplaceConcat"),
        method<&sq_inplace_repeat<i_list>, -1>("SqInplaceRepeat"),
        method<&mp_set_items<i_list>>("MpSetItems"),
        method<&mp_remove_items<i_list, false>, -1>("MpRemoveItems"),
        method<&reverse<i_list>, -1>("Reverse"),
        method<&sort<i_list>, -1>("Sort"),
        method<&index_by<i_list>, -1>("IndexBy"),
        method<&sq_contains<i_list>>("SqContains"),
        method<&count_of<i_list>>("CountOf"),
        method<&create_from_py_list<i_list, k_list>>("CreateInstanceFromPyList"),
        method<&create_from_py_sequence<i_list, k_list>>("CreateInstanceFromPySequence"),
        method<&is_assignable_rec<i_list>>("btp_IsAssignable"),
        COMMON_METHODS(i_list),
    }};

const ClassRegistration reg_array{
    k_name,
    RZV_SIAPI_ARRAY_CLASS,
    {
        method<&sq_length<i_array>, -1>("SqLength"),
        method<&sq_contains<i_array>>("SqContains"),
        method<&sq_get_item<i_array>, -1>("SqGetItem"),
        method<&sq_get_item_nocheck<i_array>>("SqGetItemNoCheck"),
        method<&sq_set_item<i_array>, -1>("SqSetItem"),
        method<&sq_set_item_nocheck<i_array>, -1>("SqSetItemNoChek"),
        method<&mp_set_items<i_array>>("MpSetItems"),
        method<&reverse<i_array>, -1>("Reverse"),
        method<&sort<i_array>, -1>("Sort"),
        method<&index_by<i_array>, -1>("IndexBy"),
        method<&count_of<i_array>>("CountOf"),
        method<&create_from_py_list<i_array, k_array>>("CreateInstanceFromPyList"),
        method<&create_from_py_sequence<i_array, k_array>>("CreateInstanceFromPySequence"),
        method<&is_assignable_handle<i_array>>("btp_IsAssignable"),
        method<&reinterpret<i_array>>("btp_ReInterpretObj"),
        COMMON_METHODS(i_array),
    }};

const ClassRegistration reg_arraylist{
    k_name,
    RZV_SIAPI_ARRAYLIST_CLASS,
    {
        method<&sq_length<i_arraylist>, -1>("SqLength"),
        method<&add<i_arraylist>, -1>("Add"),
        method<&remove<i_arraylist>>("Remove"),
        method<&clear<i_arraylist>, -1>("Clear"),
        method<&sq_contains<i_arraylist>>("SqContains"),
        method<&sq_get_item<i_arraylist>, -1>("SqGetItem"),
        method<&sq_get_item_nocheck<i_arraylist>>("SqGetItemNoCheck"),
        method<&sq_set_item<i_arraylist>, -1>("SqSetItem"),
        method<&sq_set_item_nocheck<i_arraylist>, -1>("SqSetItemNoChek"),
        method<&insert<i_arraylist>, -1>("Insert"),
        method<&remove_at<i_arraylist>, -1>("RemoveAt"),
        method<&pop<i_arraylist>, -1>("Pop"),
        method<&sq_inplace_concat<i_arraylist>>("SqInplaceConcat"),
        method<&sq_inplace_repeat<i_arraylist>, -1>("SqInplaceRepeat"),
        method<&mp_set_items<i_arraylist>>("MpSetItems"),
        method<&mp_remove_items<i_arraylist, true>, -1>("MpRemoveItems"),
        method<&reverse<i_arraylist>, -1>("Reverse"),
        method<&sort<i_arraylist>, -1>("Sort"),
        method<&index_by<i_arraylist>, -1>("IndexBy"),
        method<&count_of<i_arraylist>>("CountOf"),
        method<&ensure_capacity<i_arraylist>, -1>("EnsureCapacity"),
        method<&create_from_py_list<i_arraylist, k_arraylist>>("CreateInstanceFromPyList"),
        method<&create_from_py_sequence<i_arraylist, k_arraylist>>("CreateInstanceFromPySequence"),
        method<&is_assignable_handle<i_arraylist>>("btp_IsAssignable"),
        method<&reinterpret<i_arraylist>>("btp_ReInterpretObj"),
        COMMON_METHODS(i_arraylist),
    }};

const ClassRegistration reg_colbase{
    k_name,
    RZV_SIAPI_COLBASE_CLASS,
    {
        method<&create_from_py_list<i_colbase, k_colbase>>("CreateInstanceFromPyList"),
        method<&create_from_py_sequence<i_colbase, k_colbase>>("CreateInstanceFromPySequence"),
        method<&is_assignable_handle<i_colbase>>("btp_IsAssignable"),
        method<&reinterpret<i_colbase>>("btp_ReInterpretObj"),
        COMMON_METHODS(i_colbase),
    }};

const ClassRegistration reg_rocolbase{
    k_name,
    RZV_SIAPI_ROCOLBASE_CLASS,
    {
        method<&create_from_py_list<i_rocolbase, k_rocolbase>>("CreateInstanceFromPyList"),
        method<&create_from_py_sequence<i_rocolbase, k_rocolbase>>("CreateInstanceFromPySequence"),
        method<&is_assignable_handle<i_rocolbase>>("btp_IsAssignable"),
        method<&reinterpret<i_rocolbase>>("btp_ReInterpretObj"),
        COMMON_METHODS(i_rocolbase),
    }};

// ---- the test class ------------------------------------------------------------------

rzv_handle control_new(int32_t kind, const VariantArg* contents, const char* element_type,
                       int32_t length) {
    ObjectList elements;
    if (contents != nullptr && contents->kind == HK_PYOBJECT) {
        elements = read_py_list(contents->value);
    }
    const TypeInfo* element = element_type != nullptr ? &type_named(element_type) : nullptr;
    if (kind == k_array && (contents == nullptr || contents->kind != HK_PYOBJECT)) {
        for (int32_t k = 0; k < length; ++k) {
            elements.push_back(default_value(element));
        }
    }
    if (kind == k_enumerator) {
        return new_handle(new_enumerator(new_collection(k_enumerable, std::move(elements))));
    }
    return new_handle(new_collection(static_cast<Kind>(kind), std::move(elements), element));
}

typedef rzv_pyobj (*WriterFn)(rzv_handle);

rzv_pyobj control_wrap(rzv_handle handle, int32_t writer) {
    if (writer != k_write_ilist && writer != k_write_arrlist && writer != k_write_array) {
        throw ClrException("System.ArgumentException", "no such writer");
    }
    return static_callback<WriterFn>(RZV_TBL_OLIST, writer)(handle);
}

const ClassRegistration reg_control{
    k_name,
    k_control_class,
    {method<&control_new>("New"), method<&control_wrap>("Wrap")}};

}  // namespace
}  // namespace standin::assembly::collections
