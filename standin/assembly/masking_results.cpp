// The stand-in's masking results: enumerating one walks the layers its
// element entry points give (quarel_standin_gen.script_layers(n): n layers,
// numbered 1 ... n), through the typed enumerable of layers.
#include "collection_objects.h"
#include "standin/generated.h"
#include "standin/masking.h"

namespace standin::assembly::collections {
namespace {

constexpr const char k_result_type[] = "Quarel.Ruzuvud.Masking.Result.MaskingResult";

ObjectRef result_layers(const ObjectRef&) {
    const TypeInfo& layer = type_named("Quarel.Ruzuvud.Masking.Result.IMaskingLayer");
    ObjectList layers;
    const int32_t n = gen::scripted_layers();
    for (int32_t i = 0; i < n; ++i) {
        ObjectRef obj = new_object(layer);
        gen::store_property(obj, "ObjectNumber", gen::Value::of_int(i + 1));
        layers.push_back(obj);
    }
    return new_collection(k_collection, std::move(layers));
}

struct Install {
    Install() { set_enumerable_view(k_result_type, result_layers); }
} const k_install;

}  // namespace
}  // namespace standin::assembly::collections
