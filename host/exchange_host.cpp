#include "ruzuvud/exchange_host.h"

#include "ruzuvud/host/host_environment.h"
#include "ruzuvud/host/missing_method.h"

ExchangeHost& ExchangeHost::get_instance() {
    static ExchangeHost instance;
    return instance;
}

bool ExchangeHost::set_method_ptr(const char* method, void** slot) {
    int rc = HostEnvironment::instance().try_create_delegate(m_assembly_name, RZV_EXCHANGE_HOST_CLASS,
                                                             method, slot);
    if (rc != 0) {
        m_error_msg = missing_method_error_message(m_assembly_name, RZV_EXCHANGE_HOST_CLASS, method, rc);
        return false;
    }
    return true;
}

bool ExchangeHost::initialize(const char* assembly_name) {
    m_assembly_name = assembly_name;
    m_error_msg.clear();
    // Binding order; it differs from the slot order in the fifth and sixth names.
    struct Binding {
        const char* method;
        void** slot;
    };
    const Binding bindings[] = {
        {"GetTypeName", reinterpret_cast<void**>(&m_get_type_name)},
        {"SetExceptionCallback", reinterpret_cast<void**>(&m_set_exception_callback)},
        {"SetCatchAndClearErrorCallback", reinterpret_cast<void**>(&m_set_catch_and_clear)},
        {"SetU16StrBuilderCallback", reinterpret_cast<void**>(&m_set_u16_builder)},
        {"SetPyUnraisableStrBuilderCallback", reinterpret_cast<void**>(&m_set_unraisable_builder)},
        {"SetPyStrBuilderCallback", reinterpret_cast<void**>(&m_set_str_builder)},
        {"SetPyBytesBuilderCallback", reinterpret_cast<void**>(&m_set_bytes_builder)},
        {"SetPyObjApiCallbacks", reinterpret_cast<void**>(&m_set_obj_api)},
        {"SetPyStaticCallbacks", reinterpret_cast<void**>(&m_set_static)},
        {"SetPyGenericCallbacks", reinterpret_cast<void**>(&m_set_generic)},
        {"FreePendingArgs", reinterpret_cast<void**>(&m_free_pending_args)},
        {"FreeInstance", reinterpret_cast<void**>(&m_free_instance)},
        {"FreeInstance", reinterpret_cast<void**>(&m_free_struct)},
        {"InitServices", reinterpret_cast<void**>(&m_init_services)},
        {"BoxStcTarget", reinterpret_cast<void**>(&m_box_stc_target)},
    };
    for (const Binding& b : bindings) {
        if (!set_method_ptr(b.method, b.slot)) {
            return false;
        }
    }
    return true;
}
