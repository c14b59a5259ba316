#include "ruzuvud/exchange_host.h"

#include "ruzuvud/host/host_environment.h"
#include "ruzuvud/host/missing_method.h"

ObjectHost& ObjectHost::get_instance() {
    static ObjectHost instance;
    return instance;
}

bool ObjectHost::set_method_ptr(const char* method, void** slot) {
    int rc = HostEnvironment::instance().try_create_delegate(m_assembly_name, RZV_OBJECT_HOST_CLASS,
                                                             method, slot);
    if (rc != 0) {
        m_error_msg = missing_method_error_message(m_assembly_name, RZV_OBJECT_HOST_CLASS, method, rc);
        m_not_valid = true;
        return false;
    }
    return true;
}

ObjectHost::ObjectHost() {
    m_assembly_name = ExchangeHost::get_instance().get_assembly_name();
    struct Binding {
        const char* method;
        void** slot;
    };
    const Binding bindings[] = {
        {"ToStringOfObj", reinterpret_cast<void**>(&m_to_string_of_obj)},
        {"ToStringOfStc", reinterpret_cast<void**>(&m_to_string_of_stc)},
        {"GetHashOfObj", reinterpret_cast<void**>(&m_get_hash_of_obj)},
        {"GetHashOfStc", reinterpret_cast<void**>(&m_get_hash_of_stc)},
        {"IsEqualsOfObj", reinterpret_cast<void**>(&m_equals_of_obj)},
        {"IsEqualsOfStc", reinterpret_cast<void**>(&m_equals_of_stc)},
        {"IsTypeOf", reinterpret_cast<void**>(&m_is_type_of)},
        {"GetTypeName", reinterpret_cast<void**>(&m_get_type_name)},
        {"GetObjType", reinterpret_cast<void**>(&m_get_obj_type)},
        {"GetStcType", reinterpret_cast<void**>(&m_get_stc_type)},
        {"Dispose", reinterpret_cast<void**>(&m_dispose)},
    };
    for (const Binding& b : bindings) {
        if (!set_method_ptr(b.method, b.slot)) {
            return;
        }
    }
}
