// "Quarel.WrpGen.Interop.ExchangeHost": the service class through which the
// module hands its callbacks over, learns runtime type names and releases
// CLR handles.  Everything handed over is kept in standin::callbacks() for
// every stand-in class to use; each Set* and InitServices call is counted
// (standin::service_calls()).
#include "assembly.h"

namespace standin::assembly {
namespace {

void* get_type_name(rzv_handle handle) {
    ObjectRef obj = object_of(handle);
    return make_u16(obj->type->name16);
}

template <typename Fn>
void store(const char* method, Fn& slot, void* callback) {
    count_service_call(method);
    slot = reinterpret_cast<Fn>(callback);
}

void set_exception_callback(void* cb) {
    store("SetExceptionCallback", callbacks().exception, cb);
}

void set_catch_and_clear_error_callback(void* cb) {
    store("SetCatchAndClearErrorCallback", callbacks().catch_and_clear, cb);
}

void set_u16_str_builder_callback(void* cb) {
    store("SetU16StrBuilderCallback", callbacks().u16_builder, cb);
}

void set_py_str_builder_callback(void* cb) {
    store("SetPyStrBuilderCallback", callbacks().str_builder, cb);
}

void set_py_unraisable_str_builder_callback(void* cb) {
    store("SetPyUnraisableStrBuilderCallback", callbacks().unraisable_str_builder, cb);
}

void set_py_bytes_builder_callback(void* cb) {
    store("SetPyBytesBuilderCallback", callbacks().bytes_builder, cb);
}

[[noreturn]] void null_argument(const char* name) {
    throw ClrException("System.ArgumentNullException", std::string("'") + name + "' is null");
}

void set_py_obj_api_callbacks(rzv_callback_table table) {
    count_service_call("SetPyObjApiCallbacks");
    if (table == nullptr) {
        null_argument("callbacks");
    }
    Callbacks& cb = callbacks();
    cb.get_none = reinterpret_cast<rzv_get_none_fn>(table[0]);
    cb.xinc_ref = reinterpret_cast<rzv_xref_fn>(table[1]);
    cb.xdec_ref = reinterpret_cast<rzv_xref_fn>(table[2]);
    cb.obj_api_set = true;
}

void set_py_static_callbacks(const rzv_callback_table* tables) {
    count_service_call("SetPyStaticCallbacks");
    if (tables == nullptr) {
        null_argument("tables");
    }
    Callbacks& cb = callbacks();
    for (int i = 0; i < RZV_STATIC_TABLE_COUNT; ++i) {
        cb.static_tables[i] = tables[i];
    }
    cb.static_tables_set = true;
}

void set_py_generic_callbacks(const rzv_callback_table* tables) {
    count_service_call("SetPyGenericCallbacks");
    if (tables == nullptr) {
        null_argument("tables");
    }
    Callbacks& cb = callbacks();
    for (int i = 0; i < RZV_GENERIC_TABLE_COUNT; ++i) {
        cb.generic_tables[i] = tables[i];
    }
    cb.generic_tables_set = true;
}

// No argument record of the module is ever left pending on the CLR side.
void free_pending_args(void* /*args*/, int32_t /*count*/) {
    count_service_call("FreePendingArgs");
}

void free_instance(rzv_handle handle) {
    free_handle(handle);
}

// The CLR side needs everything before it can serve calls.
void init_services() {
    count_service_call("InitServices");
    const Callbacks& cb = callbacks();
    const char* missing = nullptr;
    if (cb.exception == nullptr) {
        missing = "the exception callback";
    } else if (cb.catch_and_clear == nullptr) {
        missing = "the catch-and-clear callback";
    } else if (cb.u16_builder == nullptr) {
        missing = "the UTF-16 builder";
    } else if (cb.str_builder == nullptr) {
        missing = "the str builder";
    } else if (cb.unraisable_str_builder == nullptr) {
        missing = "the unraisable-str builder";
    } else if (cb.bytes_builder == nullptr) {
        missing = "the bytes builder";
    } else if (!cb.obj_api_set) {
        missing = "the Python object table";
    } else if (!cb.static_tables_set) {
        missing = "the static callback tables";
    } else if (!cb.generic_tables_set) {
        missing = "the typed callback tables";
    }
    if (missing != nullptr) {
        throw ClrException("System.InvalidOperationException",
                           std::string(missing) + " was not handed over before InitServices");
    }
}

// A new handle to a copy of the boxed value.
rzv_handle box_stc_target(rzv_handle handle) {
    ObjectRef obj = object_of(handle);
    if (!obj->type->value_type) {
        throw ClrException("System.ArgumentException",
                           "'" + obj->type->name + "' is not a value type");
    }
    ObjectRef copy = new_object(*obj->type, obj->value);
    copy->state = obj->state;
    return new_handle(std::move(copy));
}

const ClassRegistration k_exchange_host{
    k_name,
    RZV_EXCHANGE_HOST_CLASS,
    {
        method<&get_type_name>("GetTypeName"),
        method<&set_exception_callback>("SetExceptionCallback"),
        method<&set_catch_and_clear_error_callback>("SetCatchAndClearErrorCallback"),
        method<&set_u16_str_builder_callback>("SetU16StrBuilderCallback"),
        method<&set_py_str_builder_callback>("SetPyStrBuilderCallback"),
        method<&set_py_unraisable_str_builder_callback>("SetPyUnraisableStrBuilderCallback"),
        method<&set_py_bytes_builder_callback>("SetPyBytesBuilderCallback"),
        method<&set_py_obj_api_callbacks>("SetPyObjApiCallbacks"),
        method<&set_py_static_callbacks>("SetPyStaticCallbacks"),
        method<&set_py_generic_callbacks>("SetPyGenericCallbacks"),
        method<&free_pending_args>("FreePendingArgs"),
        method<&free_instance>("FreeInstance"),
        method<&init_services>("InitServices"),
        method<&box_stc_target>("BoxStcTarget"),
    }};

}  // namespace
}  // namespace standin::assembly
