// The stand-in's CDR image keeps the stream it is constructed from, as the
// CLR image does: a CDR image reads its source lazily, so the stream (a
// Python file object included) stays referenced by the CLR object for its
// whole life, and cache_data reads it from its current position to its end.
// No CDR data is decoded; the bytes read are kept as the image's cache, and
// is_cached then answers True.
#include <limits>
#include <string>

#include "ruzuvud/clr_abi.h"
#include "ruzuvud/stream_abi.h"
#include "standin/generated.h"

#include "image_road.h"

namespace {

using standin::Bytes;
using standin::ObjectRef;
using standin::gen::Call;
using standin::gen::Value;

constexpr const char k_image_class[] =
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Cdr.WrpCs_CdrImage_FD764704";
constexpr const char k_stream[] = "(cdr stream)";
constexpr const char k_cache[] = "(cdr cache)";

// CdrImage(stream, loadOptions): the object keeps its stream.
void construct(Call& call) {
    ObjectRef image = standin::new_object(standin::type_named("Quarel.Ruzuvud.FileFormats.Cdr.CdrImage"));
    const Value& stream = call.args().at(0);
    if (stream.kind == Value::NONE) {
        standin::road::null_argument("stream");
    }
    standin::gen::store_property(image, k_stream, stream);
    call.set_result(Value::of_object(image));
}

// cache_data(): reads the kept stream (a Python file object) to its end.
void cache_data(Call& call) {
    const ObjectRef& image = call.self();
    Value stream;
    if (!standin::gen::stored_property(*image, k_stream, &stream)) {
        return;  // an image made some other way has nothing to read
    }
    Value cache;
    cache.kind = Value::BYTES;
    if (stream.kind == Value::PYTHON && stream.py_kind == HK_PYOBJECT) {
        // the whole stream, as large as it is
        cache.bytes = standin::road::read_python(stream.py, std::numeric_limits<std::size_t>::max());
    }
    standin::gen::store_property(image, k_cache, cache);
    standin::gen::store_property(image, "IsCached", Value::of_bool(true));
}

struct Install {
    Install() {
        standin::gen::set_override(k_image_class, "ctor_000_CdrImage", construct);
        standin::gen::set_override(k_image_class, "call_000_CacheData", cache_data);
    }
} const k_install;

}  // namespace
