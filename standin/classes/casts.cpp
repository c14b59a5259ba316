// The generic CLR side of the generated wrapper classes (standin/generated.h):
// the cast entry points of the described class tree (scripted answers,
// element entries, entry scripts of hand-written classes) and the
// enumeration entries with their call log.
#include "internal.h"
#include "standin/masking.h"

namespace standin::gen {

// ---- casts -----------------------------------------------------------------------------

bool scripted_cast(const TypeDesc& t, const char* entry, void** out, int32_t* status) {
    return scripted_cast(t.clr_class, entry, out, status);
}

bool take_entry_script(const char* clr_class, const char* entry, EntryScript* out) {
    std::pair<std::string, std::string> exception;
    if (!take_script_of(clr_class, entry, &out->result, &out->outs, &exception, &out->has_status,
                        &out->status)) {
        return false;
    }
    out->exception_type = std::move(exception.first);
    out->exception_message = std::move(exception.second);
    return true;
}

void report_script_exception(const EntryScript& script) {
    if (!script.exception_type.empty()) {
        static const detail::SiteSlot no_site{nullptr};
        detail::report_exception(no_site, script.exception_type, script.exception_message);
    }
}

ObjectRef boxed_copy(const ObjectRef& obj) {
    return copy_object(obj);
}

bool scripted_cast(const char* clr_class, const char* entry, void** out, int32_t* status) {
    Value result;
    std::vector<Value> outs;
    std::pair<std::string, std::string> exception;
    bool has_status = false;
    int32_t scripted_status = 0;
    if (!take_script_of(clr_class, entry, &result, &outs, &exception, &has_status,
                        &scripted_status)) {
        return false;
    }
    if (has_status) {
        *status = scripted_status;
    } else if (result.kind == Value::OBJECT) {
        *status = 1;
    } else {
        *status = static_cast<int32_t>(result.kind == Value::BOOL ? (result.b ? 1 : 0)
                                       : result.kind == Value::UINT ? static_cast<int64_t>(result.u)
                                                                    : result.i);
    }
    if (out != nullptr && result.kind == Value::OBJECT) {
        *out = new_handle(copy_object(result.obj));
    }
    if (!exception.first.empty()) {
        static const detail::SiteSlot no_site{nullptr};
        detail::report_exception(no_site, exception.first, exception.second);
    }
    return true;
}

namespace {
std::atomic<int32_t> g_scripted_layers{0};
}  // namespace

void set_scripted_layers(int32_t count) {
    g_scripted_layers = count;
}

int32_t scripted_layers() {
    return g_scripted_layers.load();
}

int32_t item_entry(const TypeDesc& t, const char* entry, int32_t index, PyObjectOutArg* out) {
    void* handle = nullptr;
    int32_t status = 0;
    if (scripted_cast(t, entry, &handle, &status)) {
        out->handle = handle;
        out->type_id = handle != nullptr ? object_of(handle)->type->id : 0;
        return status;
    }
    if (index < 0 || index >= g_scripted_layers.load()) {
        return 2;
    }
    const TypeInfo& layer = type_named("Quarel.Ruzuvud.Masking.Result.IMaskingLayer");
    ObjectRef obj = new_object(layer);
    store_property(obj, "ObjectNumber", Value::of_int(index + 1));
    out->handle = new_handle(obj);
    out->type_id = layer.id;
    return 0;
}

int32_t cast_type_of(const TypeDesc& t, void** out) {
    *out = type_handle(type_of(t));
    return 1;
}

namespace {

int32_t cast_object(const TypeDesc& t, const ObjectRef& obj, void** out) {
    if (!obj) {
        *out = nullptr;
        return 1;
    }
    if (!assignable(*obj->type, t)) {
        return 0;
    }
    *out = new_handle(copy_object(obj));
    return 1;
}

}  // namespace

int32_t cast_to(const TypeDesc& t, const VariantArg* source, void** out) {
    return cast_object(t, object_of_record(source), out);
}

int32_t cast_from(const TypeDesc& t, void* self, void* type, void** out) {
    (void)t;
    ObjectRef obj = object_of(self);
    const TypeInfo* described = described_type(*object_of(type));
    if (described == nullptr) {
        throw ClrException("System.ArgumentException", "the argument is not a System.Type");
    }
    if (!derives_from(*obj->type, *described)) {
        return 0;
    }
    *out = new_handle(copy_object(obj));
    return 1;
}

int32_t cast_reinterpret(const TypeDesc& t, void* handle, void** out) {
    ObjectRef obj = handle != nullptr ? object_of(handle) : ObjectRef();
    if (cast_object(t, obj, out) == 0) {
        throw ClrException("System.InvalidCastException",
                           "'" + obj->type->name + "' cannot be reinterpreted as '" + t.clr_name + "'");
    }
    return 1;
}

int32_t cast_as_handle(const TypeDesc& t, void* handle, void** out) {
    return cast_object(t, handle != nullptr ? object_of(handle) : ObjectRef(), out);
}

int32_t assignable_handle(const TypeDesc& t, void* handle) {
    return handle != nullptr && assignable(*object_of(handle)->type, t) ? 1 : 0;
}

int32_t assignable_record(const TypeDesc& t, const VariantArg* source) {
    ObjectRef obj = object_of_record(source);
    return obj && assignable(*obj->type, t) ? 1 : 0;
}

// ---- enumerations ----------------------------------------------------------------------

int32_t enum_type_of(const TypeDesc& t, void** out) {
    *out = type_handle(type_of(t));
    return 1;
}

int32_t enum_value_of(const TypeDesc& t, const ObjectRef& obj, uint64_t* bits) {
    (void)t;
    if (!obj) {
        return 0;
    }
    if (const int64_t* v = std::get_if<int64_t>(&obj->value)) {
        *bits = static_cast<uint64_t>(*v);
        return 1;
    }
    if (const uint64_t* v = std::get_if<uint64_t>(&obj->value)) {
        *bits = *v;
        return 1;
    }
    return 0;
}

ObjectRef enum_source(const VariantArg* source) {
    return object_of_record(source);
}

void enum_log(const TypeDesc& t, const char* entry, const Value* arg, const Value& result) {
    if (!logging_on()) {
        return;
    }
    try {
        CallRecord record;
        record.clr_class = t.clr_class;
        record.entry = entry;
        if (arg != nullptr) {
            record.args.push_back(logged(*arg));
        }
        record.result = logged(result);
        log_call(std::move(record));
    } catch (...) {
        // the log is for the tests: a call never fails for its record
    }
}

Value enum_logged_handle(void* handle) {
    if (handle == nullptr) {
        return Value();
    }
    try {
        return Value::of_object(object_of(handle));
    } catch (...) {
        return Value();  // not a handle of a live object: the entry reports it
    }
}

Value enum_logged_record(const VariantArg* source) {
    Value v;
    if (source == nullptr) {
        return v;
    }
    if (source->kind == HK_PYOBJECT || source->kind == HK_PYSEQUENCE) {
        v.kind = Value::PYTHON;
        v.py = source->value;
        v.py_kind = source->kind;
    } else if ((source->kind == HK_REFOBJ || source->kind == HK_VALUE) && source->value != nullptr) {
        v = enum_logged_handle(source->value);
    }
    return v;
}

int32_t enum_box(const TypeDesc& t, uint64_t bits, bool is_signed, void** out) {
    Payload value;
    if (is_signed) {
        value = static_cast<int64_t>(bits);
    } else {
        value = bits;
    }
    *out = new_handle(new_object(type_of(t), value));
    return 1;
}

bool enum_script(const TypeDesc& t, const char* entry, int32_t* status, uint64_t* bits,
                 void** handle) {
    if (g_script_count.load(std::memory_order_acquire) == 0) {
        return false;
    }
    Script script{};
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.scripts.find(std::make_pair(std::string(t.clr_class), std::string(entry)));
        if (it == s.scripts.end()) {
            return false;
        }
        script.result = copy_value(it->second.result);
        script.outs = it->second.outs;
        script.exception_type = it->second.exception_type;
        script.exception_message = it->second.exception_message;
        script.has_status = it->second.has_status;
        script.status = it->second.status;
        if (it->second.count > 0 && --it->second.count == 0) {
            s.scripts.erase(it);
            g_script_count.fetch_sub(1, std::memory_order_release);
        }
    }
    const Value& r = script.result;
    *status = script.has_status
                  ? script.status
                  : static_cast<int32_t>(r.kind == Value::UINT ? static_cast<int64_t>(r.u)
                                         : r.kind == Value::BOOL ? (r.b ? 1 : 0) : r.i);
    if (!script.outs.empty()) {
        const Value& out = script.outs.front();
        if (bits != nullptr && out.kind == Value::INT) {
            *bits = static_cast<uint64_t>(out.i);
        } else if (bits != nullptr && out.kind == Value::UINT) {
            *bits = out.u;
        } else if (handle != nullptr && out.kind == Value::OBJECT && out.obj) {
            *handle = new_handle(out.obj);
        }
    }
    if (!script.exception_type.empty()) {
        static const detail::SiteSlot no_site{nullptr};
        detail::report_exception(no_site, script.exception_type, script.exception_message);
    }
    return true;
}

int32_t enum_is_assignable(const TypeDesc& t, void* handle) {
    return handle != nullptr && object_of(handle)->type == &type_of(t) ? 1 : 0;
}

}  // namespace standin::gen
