/*
 * Binds the managed helper methods to function-pointer slots when get_instance() first runs. The
 * constructor fetches the assembly name, then set_method_ptr requests a delegate for each table
 * row. The first failure stores a message, sets m_not_valid and leaves the later slots unbound.
 */
#include "ruzuvud/exchange_host.h"

#include "ruzuvud/host/host_environment.h"
#include "ruzuvud/host/missing_method.h"

ObjectHost& ObjectHost::get_instance() {
    // Constructed once, even with concurrent first callers; a failed binding is therefore not
    // retried by later calls.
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
    // Must come before the loop, since set_method_ptr uses the name for both the lookup and the
    // error text.
    m_assembly_name = ExchangeHost::get_instance().get_assembly_name();
    struct Binding {
        const char* method;
        void** slot;
    };
    const Binding bindings[] = {
        {"ToStringOfObj", m_to_string_of_obj.slot()},
        {"ToStringOfStc", m_to_string_of_stc.slot()},
        {"GetHashOfObj", m_get_hash_of_obj.slot()},
        {"GetHashOfStc", m_get_hash_of_stc.slot()},
        {"IsEqualsOfObj", m_equals_of_obj.slot()},
        {"IsEqualsOfStc", m_equals_of_stc.slot()},
        {"IsTypeOf", m_is_type_of.slot()},
        {"GetTypeName", m_get_type_name.slot()},
        {"GetObjType", m_get_obj_type.slot()},
        {"GetStcType", m_get_stc_type.slot()},
        {"Dispose", m_dispose.slot()},
    };
    for (const Binding& b : bindings) {
        if (!set_method_ptr(b.method, b.slot)) {
            return;
        }
    }
}
