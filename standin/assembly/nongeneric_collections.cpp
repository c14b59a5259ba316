// The stand-in behaviour of the library's untyped collections,
// Quarel.Ruzuvud.NonGenericList and Quarel.Ruzuvud.NonGenericDictionary, and
// the metafile object list Quarel.Ruzuvud.FileFormats.Emf.MetaObjectList:
// all are collection objects (standin/collections.h), so the interop
// collection and list classes serve their sequence behaviour.
//   - a list's constructor takes the elements of its IList argument (a
//     Python list or sequence read through the callbacks, another CLR
//     collection, or none); the metafile list's constructor without
//     arguments makes an empty list;
//   - the dictionary's elements are its keys; its values are kept beside
//     them in the same order.  Add refuses a key already there, Remove of a
//     missing key does nothing, Keys and Values are new collections.
#include <memory>
#include <string>

#include "collection_objects.h"
#include "standin/generated.h"

namespace standin::assembly::collections {
namespace {

constexpr const char k_list_class[] = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_NonGener_F836DD40";
constexpr const char k_dict_class[] = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_NonGener_6A8D81B0";
constexpr const char k_meta_list_class[] =
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Emf.WrpCs_MetaObje_6E0C7756";
constexpr const char k_list_type[] = "Quarel.Ruzuvud.NonGenericList";
constexpr const char k_meta_list_type[] = "Quarel.Ruzuvud.FileFormats.Emf.MetaObjectList";

// The state of a dictionary: the collection state and the values.
struct DictState : CollectionState {
    ObjectList values;
};

struct DictDeleter {
    void operator()(CollectionState* p) const { delete static_cast<DictState*>(p); }
};

// The CLR value of a decoded argument.
ObjectRef value_of(const gen::Value& v) {
    if (v.kind == gen::Value::OBJECT) {
        return v.obj;
    }
    if (v.kind == gen::Value::PYTHON) {
        VariantArg record{};
        record.kind = v.py_kind;
        record.value = v.py;
        return value_of_record(&record);
    }
    return ObjectRef();
}

DictState& dict_of(Object& obj) {
    if (std::holds_alternative<std::monostate>(obj.value)) {
        obj.value = ObjectList();
    }
    if (!obj.state || std::get_deleter<DictDeleter>(obj.state) == nullptr) {
        // a state made by the collection functions before any key was added
        const uint64_t version = obj.state ? static_cast<CollectionState*>(obj.state.get())->version : 0;
        std::shared_ptr<CollectionState> st(new DictState(), DictDeleter());
        st->version = version;
        static_cast<DictState*>(st.get())->values.resize(items(obj).size());
        obj.state = st;
    }
    return *static_cast<DictState*>(static_cast<CollectionState*>(obj.state.get()));
}

long find_key(Object& obj, const ObjectRef& key) {
    ObjectList& keys = items(obj);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (elements_equal(keys[i], key)) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// A new list object of the named type with the elements of the call's
// first argument, if it has one.
void make_list(gen::Call& call, const char* type_name) {
    ObjectList elements;
    if (!call.args().empty()) {
        const gen::Value& source = call.args().at(0);
        if (source.kind == gen::Value::PYTHON) {
            elements = source.py_kind == 2 ? read_py_list(source.py) : read_py_sequence(source.py);
        } else if (source.kind == gen::Value::OBJECT) {
            elements = enumerate(source.obj);
        }
    }
    ObjectRef obj = new_object(type_named(type_name), std::move(elements));
    obj->state = std::make_shared<CollectionState>();
    call.set_result(gen::Value::of_object(obj));
}

void list_ctor(gen::Call& call) { make_list(call, k_list_type); }

void meta_list_ctor(gen::Call& call) { make_list(call, k_meta_list_type); }

void dict_add(gen::Call& call) {
    Object& self = *call.self();
    ObjectRef key = value_of(call.args().at(0));
    if (!key) {
        throw ClrException("System.ArgumentNullException", "Key cannot be null.");
    }
    DictState& st = dict_of(self);
    if (find_key(self, key) >= 0) {
        throw ClrException("System.ArgumentException",
                           "An item with the same key has already been added.");
    }
    items(self).push_back(key);
    st.values.push_back(value_of(call.args().at(1)));
    changed(self);
    call.set_result(gen::Value());
}

void dict_remove(gen::Call& call) {
    Object& self = *call.self();
    DictState& st = dict_of(self);
    const long at = find_key(self, value_of(call.args().at(0)));
    if (at >= 0) {
        items(self).erase(items(self).begin() + at);
        st.values.erase(st.values.begin() + at);
        changed(self);
    }
    call.set_result(gen::Value());
}

void dict_clear(gen::Call& call) {
    Object& self = *call.self();
    DictState& st = dict_of(self);
    items(self).clear();
    st.values.clear();
    changed(self);
    call.set_result(gen::Value());
}

void dict_keys(gen::Call& call) {
    Object& self = *call.self();
    dict_of(self);
    call.set_result(gen::Value::of_object(new_collection(k_collection, items(self))));
}

void dict_values(gen::Call& call) {
    Object& self = *call.self();
    call.set_result(gen::Value::of_object(new_collection(k_collection, dict_of(self).values)));
}

struct Install {
    Install() {
        gen::set_override(k_list_class, "ctor_000_NonGenericList", list_ctor);
        gen::set_override(k_meta_list_class, "ctor_000_MetaObjectList", meta_list_ctor);
        gen::set_override(k_meta_list_class, "ctor_001_MetaObjectList", meta_list_ctor);
        gen::set_override(k_dict_class, "call_000_Add", dict_add);
        gen::set_override(k_dict_class, "call_000_Remove", dict_remove);
        gen::set_override(k_dict_class, "call_000_Clear", dict_clear);
        gen::set_override(k_dict_class, "get_Keys", dict_keys);
        gen::set_override(k_dict_class, "get_Values", dict_values);
    }
} const k_install;

}  // namespace
}  // namespace standin::assembly::collections
