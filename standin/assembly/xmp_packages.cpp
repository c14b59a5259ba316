// The stand-in behaviour of the XMP packages (Quarel.Ruzuvud.Xmp.XmpPackage
// and the schema packages derived from it) and of
// Quarel.Ruzuvud.Xmp.XmpPackageBaseCollection.
//
// A package keeps the values that AddValue and SetPropValue store, under
// their keys in the order the keys came:
//   - ContainsKey, GetPropValue (null for a missing key), Remove (true when
//     the key was there) and Clear read and change them; a null key is
//     refused with System.ArgumentNullException;
//   - AddValue refuses a key already there, SetPropValue replaces its value;
//   - the package enumerates its keys (the untyped enumerable's
//     "GetEnumerator"); an enumerator fails once a key was added or removed.
// The schema packages' own AddValue behave as XmpPackage's.
//
// A package collection keeps the packages that Add gives it (null ones
// too), in order: Remove takes out the first that is the same object, Clear
// all of them; Count and GetPackages (a new typed array) read them, and the
// collection enumerates them (the typed enumerable of packages).
//
// Both keep their entries beside their generated properties: the property
// store of the object (Object::state, standin/classes/values.cpp) holds
// them as one more property, the collection object of the keys or packages
// (collection_objects.h) that their enumerators walk.  A package's values
// are kept in a holder object's property store, one property per key, so
// that they are kept (and read back) as property values are.
//
// A script of ("GetEnumerator") on XmpPackage's wrapper class, or on the
// collection's, answers the next enumerations of packages, or of
// collections: with the script's exception, or else with no enumerator (a
// null handle).
#include <memory>
#include <string>

#include "collection_objects.h"
#include "standin/generated.h"

namespace standin::assembly::collections {
namespace {

constexpr const char k_package_type[] = "Quarel.Ruzuvud.Xmp.XmpPackage";
constexpr const char k_collection_type[] = "Quarel.Ruzuvud.Xmp.XmpPackageBaseCollection";
constexpr const char k_package_class[] = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Xmp.WrpCs_XmpPacka_4893859B";
constexpr const char k_collection_class[] =
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Xmp.WrpCs_XmpPacka_33A3D343";

// The schema packages with an AddValue of their own.
constexpr const char* const k_own_add_value[] = {
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Xmp.WrpNs_Schemas.WrpNs_DublinCore.WrpCs_DublinCo_F70CF59F",
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Xmp.WrpNs_Schemas.WrpNs_Pdf.WrpCs_PdfPacka_FF84E095",
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Xmp.WrpNs_Schemas.WrpNs_Photoshop.WrpCs_Photosho_DF2512F5",
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Xmp.WrpNs_Schemas.WrpNs_XmpBaseSchema.WrpCs_XmpBasic_D18187BF",
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Xmp.WrpNs_Schemas.WrpNs_XmpDm.WrpCs_XmpDynam_F7D61E31",
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Xmp.WrpNs_Schemas.WrpNs_XmpMm.WrpCs_XmpMedia_30E37933",
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Xmp.WrpNs_Schemas.WrpNs_XmpRm.WrpCs_XmpRight_D0DE3818",
};

// The property of the object's store that holds its entries (no CLR
// property name has angle brackets).
constexpr const char k_entries[] = "<entries>";

// The state of an entries collection: the collection state and, for a
// package, the holder of its values.
struct EntriesState : CollectionState {
    ObjectRef values;
};

struct EntriesDeleter {
    void operator()(CollectionState* p) const { delete static_cast<EntriesState*>(p); }
};

// The entries collection of a package or package collection, made on first
// use.
ObjectRef entries_of(const ObjectRef& obj, bool with_values) {
    gen::Value held;
    if (gen::stored_property(*obj, k_entries, &held) && held.kind == gen::Value::OBJECT &&
        held.obj) {
        return held.obj;
    }
    ObjectRef entries = new_collection(k_collection, ObjectList());
    std::shared_ptr<CollectionState> st(new EntriesState(), EntriesDeleter());
    if (with_values) {
        static_cast<EntriesState*>(st.get())->values =
            new_object(define_type("Quarel.Standin.XmpPackageValues"));
    }
    entries->state = st;
    gen::store_property(obj, k_entries, gen::Value::of_object(entries));
    return entries;
}

EntriesState& entries_state(Object& entries) {
    return *static_cast<EntriesState*>(static_cast<CollectionState*>(entries.state.get()));
}

// ---- packages ---------------------------------------------------------------------------

// The key argument; a null key is refused.
std::u16string key_of(const gen::Call& call) {
    const gen::Value& key = call.args().at(0);
    if (key.kind != gen::Value::STRING) {
        throw ClrException("System.ArgumentNullException",
                           "Value cannot be null. (Parameter 'key')");
    }
    return key.s;
}

// The name of a key's value in the holder's store: its UTF-16 code units as
// they are, so that every key (lone surrogates too) has its own.
std::string value_name(const std::u16string& key) {
    return std::string(reinterpret_cast<const char*>(key.data()), key.size() * sizeof(char16_t));
}

long find_key(Object& entries, const std::u16string& key) {
    const ObjectList& keys = items(entries);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto* s = std::get_if<std::u16string>(&keys[i]->value);
        if (s != nullptr && *s == key) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// Stores the value of a key, adding the key when it is new.
void put(const ObjectRef& self, const std::u16string& key, const gen::Value& value, bool add_only) {
    ObjectRef entries = entries_of(self, true);
    if (find_key(*entries, key) < 0) {
        items(*entries).push_back(new_object(type_named("System.String"), key));
        changed(*entries);
    } else if (add_only) {
        throw ClrException("System.ArgumentException",
                           "An item with the same key has already been added. Key: " + utf8(key));
    }
    gen::store_property(entries_state(*entries).values, value_name(key), value);
}

void contains_key(gen::Call& call) {
    const std::u16string key = key_of(call);
    call.set_result(gen::Value::of_bool(find_key(*entries_of(call.self(), true), key) >= 0));
}

void get_prop_value(gen::Call& call) {
    const std::u16string key = key_of(call);
    ObjectRef entries = entries_of(call.self(), true);
    gen::Value value;
    if (find_key(*entries, key) >= 0) {
        gen::stored_property(*entries_state(*entries).values, value_name(key), &value);
    }
    call.set_result(std::move(value));
}

void set_prop_value(gen::Call& call) {
    put(call.self(), key_of(call), call.args().at(1), false);
    call.set_result(gen::Value());
}

void add_value(gen::Call& call) {
    put(call.self(), key_of(call), call.args().at(1), true);
    call.set_result(gen::Value());
}

void remove_key(gen::Call& call) {
    const std::u16string key = key_of(call);
    ObjectRef entries = entries_of(call.self(), true);
    const long at = find_key(*entries, key);
    if (at >= 0) {
        items(*entries).erase(items(*entries).begin() + at);
        // the value goes now, not when the key comes again
        gen::store_property(entries_state(*entries).values, value_name(key), gen::Value());
        changed(*entries);
    }
    call.set_result(gen::Value::of_bool(at >= 0));
}

void clear_keys(gen::Call& call) {
    ObjectRef entries = entries_of(call.self(), true);
    items(*entries).clear();
    entries_state(*entries).values = new_object(define_type("Quarel.Standin.XmpPackageValues"));
    changed(*entries);
    call.set_result(gen::Value());
}

// ---- package collections -------------------------------------------------------------

void add_package(gen::Call& call) {
    const gen::Value& package = call.args().at(0);
    ObjectRef entries = entries_of(call.self(), false);
    items(*entries).push_back(package.kind == gen::Value::OBJECT ? package.obj : ObjectRef());
    changed(*entries);
    call.set_result(gen::Value());
}

void remove_package(gen::Call& call) {
    const gen::Value& package = call.args().at(0);
    const ObjectRef target = package.kind == gen::Value::OBJECT ? package.obj : ObjectRef();
    ObjectRef entries = entries_of(call.self(), false);
    ObjectList& packages = items(*entries);
    for (auto it = packages.begin(); it != packages.end(); ++it) {
        if (*it == target) {
            packages.erase(it);
            changed(*entries);
            break;
        }
    }
    call.set_result(gen::Value());
}

void clear_packages(gen::Call& call) {
    ObjectRef entries = entries_of(call.self(), false);
    items(*entries).clear();
    changed(*entries);
    call.set_result(gen::Value());
}

void package_count(gen::Call& call) {
    const ObjectList& packages = items(*entries_of(call.self(), false));
    call.set_result(gen::Value::of_int(static_cast<int64_t>(packages.size())));
}

void get_packages(gen::Call& call) {
    const typed::ArrayDesc packages{k_package_type, 0, -1, nullptr, nullptr};
    ObjectRef entries = entries_of(call.self(), false);
    call.set_result(gen::Value::of_object(typed::new_array(packages, items(*entries))));
}

// ---- enumeration ---------------------------------------------------------------------

// The collection an enumerator walks, unless a script of the class's
// "GetEnumerator" answers first.
ObjectRef enumerated_entries(const ObjectRef& obj, const char* clr_class, bool with_values) {
    gen::EntryScript script;
    if (gen::take_entry_script(clr_class, "GetEnumerator", &script)) {
        if (!script.exception_type.empty()) {
            throw ClrException(script.exception_type, script.exception_message);
        }
        return ObjectRef();
    }
    return entries_of(obj, with_values);
}

ObjectRef package_keys(const ObjectRef& obj) {
    return enumerated_entries(obj, k_package_class, true);
}

ObjectRef collection_packages(const ObjectRef& obj) {
    return enumerated_entries(obj, k_collection_class, false);
}

struct Install {
    Install() {
        set_enumerable_view(k_package_type, package_keys);
        set_enumerable_view(k_collection_type, collection_packages);
        gen::set_override(k_package_class, "call_000_ContainsKey", contains_key);
        gen::set_override(k_package_class, "call_000_GetPropValue", get_prop_value);
        gen::set_override(k_package_class, "call_000_SetPropValue", set_prop_value);
        gen::set_override(k_package_class, "call_000_AddValue", add_value);
        gen::set_override(k_package_class, "call_000_Remove", remove_key);
        gen::set_override(k_package_class, "call_000_Clear", clear_keys);
        for (const char* own : k_own_add_value) {
            gen::set_override(own, "call_000_AddValue", add_value);
        }
        gen::set_override(k_collection_class, "call_000_Add", add_package);
        gen::set_override(k_collection_class, "call_000_Remove", remove_package);
        gen::set_override(k_collection_class, "call_000_Clear", clear_packages);
        gen::set_override(k_collection_class, "get_Count", package_count);
        gen::set_override(k_collection_class, "call_000_GetPackages", get_packages);
        gen::declare_script_entry(k_package_class, "GetEnumerator");
        gen::declare_script_entry(k_collection_class, "GetEnumerator");
    }
} const k_install;

}  // namespace
}  // namespace standin::assembly::collections
