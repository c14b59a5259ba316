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
        {"GetTypeName", m_get_type_name.slot()},
        {"SetExceptionCallback", m_set_exception_callback.slot()},
        {"SetCatchAndClearErrorCallback", m_set_catch_and_clear.slot()},
        {"SetU16StrBuilderCallback", m_set_u16_builder.slot()},
        {"SetPyUnraisableStrBuilderCallback", m_set_unraisable_builder.slot()},
        {"SetPyStrBuilderCallback", m_set_str_builder.slot()},
        {"SetPyBytesBuilderCallback", m_set_bytes_builder.slot()},
        {"SetPyObjApiCallbacks", m_set_obj_api.slot()},
        {"SetPyStaticCallbacks", m_set_static.slot()},
        {"SetPyGenericCallbacks", m_set_generic.slot()},
        {"FreePendingArgs", m_free_pending_args.slot()},
        {"FreeInstance", m_free_instance.slot()},
        {"FreeInstance", m_free_struct.slot()},
        {"InitServices", m_init_services.slot()},
        {"BoxStcTarget", m_box_stc_target.slot()},
    };
    for (const Binding& b : bindings) {
        if (!set_method_ptr(b.method, b.slot)) {
            return false;
        }
    }
    return true;
}
