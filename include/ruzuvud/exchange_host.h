// Bindings of the CLR service classes "Quarel.WrpGen.Interop.ExchangeHost"
// and "Quarel.WrpGen.Interop.ObjectHost".
#ifndef RUZUVUD_EXCHANGE_HOST_H
#define RUZUVUD_EXCHANGE_HOST_H

#include <string>

#include "ruzuvud/bridge/delegate.h"
#include "ruzuvud/callback_entry.h"
#include "ruzuvud/clr_abi.h"

class ExchangeHost {
public:
    static ExchangeHost& get_instance();

    // Binds the fifteen service methods of the given assembly.  False, with
    // the message in error_msg(), at the first method that cannot be bound.
    bool initialize(const char* assembly_name);
    const char* get_assembly_name() const { return m_assembly_name; }
    const std::string& error_msg() const { return m_error_msg; }

    // New UTF-16 string object (RzvU16String*) with the runtime type's full
    // name; the caller deletes it.
    void* get_type_name(rzv_handle handle) const { return m_get_type_name(handle); }
    // What the module hands over is made by rzv::locked_entry only.
    void set_exception_callback(rzv::CallbackEntry cb) const {
        m_set_exception_callback(cb.function());
    }
    void set_catch_and_clear_error_callback(rzv::CallbackEntry cb) const {
        m_set_catch_and_clear(cb.function());
    }
    void set_u16_bytes_builder_callback(rzv::CallbackEntry cb) const {
        m_set_u16_builder(cb.function());
    }
    void set_py_str_builder_callback(rzv::CallbackEntry cb) const {
        m_set_str_builder(cb.function());
    }
    void set_py_unraisable_str_builder(rzv::CallbackEntry cb) const {
        m_set_unraisable_builder(cb.function());
    }
    void set_py_bytes_builder_callback(rzv::CallbackEntry cb) const {
        m_set_bytes_builder(cb.function());
    }
    void set_py_obj_api_callbacks(rzv::CallbackTable t) const { m_set_obj_api(t.entries()); }
    void set_py_static_callbacks(const rzv::CallbackTable* t) const {
        m_set_static(rzv::callback_tables(t));
    }
    void set_py_generic_callbacks(const rzv::CallbackTable* t) const {
        m_set_generic(rzv::callback_tables(t));
    }
    void free_pending_args(void* args, int32_t count) const { m_free_pending_args(args, count); }
    void free_instance(rzv_handle handle) const { m_free_instance(handle); }
    void free_struct(rzv_handle handle) const { m_free_struct(handle); }
    void init_services() const { m_init_services(); }
    rzv_handle box_stc_target(rzv_handle handle) const { return m_box_stc_target(handle); }

private:
    ExchangeHost() = default;
    bool set_method_ptr(const char* method, void** slot);

    rzv::Delegate<rzv_eh_get_type_name> m_get_type_name;
    rzv::Delegate<rzv_eh_set_callback> m_set_exception_callback;
    rzv::Delegate<rzv_eh_set_callback> m_set_catch_and_clear;
    rzv::Delegate<rzv_eh_set_callback> m_set_u16_builder;
    rzv::Delegate<rzv_eh_set_callback> m_set_str_builder;
    rzv::Delegate<rzv_eh_set_callback> m_set_unraisable_builder;
    rzv::Delegate<rzv_eh_set_callback> m_set_bytes_builder;
    rzv::Delegate<rzv_eh_set_table> m_set_obj_api;
    rzv::Delegate<rzv_eh_set_tables> m_set_static;
    rzv::Delegate<rzv_eh_set_tables> m_set_generic;
    rzv::Delegate<rzv_eh_free_pending_args> m_free_pending_args;
    rzv::Delegate<rzv_eh_free_instance> m_free_instance;
    rzv::Delegate<rzv_eh_free_instance> m_free_struct;
    rzv::Delegate<rzv_eh_init_services> m_init_services;
    rzv::Delegate<rzv_eh_box_stc_target> m_box_stc_target;
    const char* m_assembly_name = nullptr;
    std::string m_error_msg;
};

class ObjectHost {
public:
    // Created, and bound, on first use; the outcome holds for the process.
    static ObjectHost& get_instance();

    int32_t to_string_of_obj(rzv_handle h, rzv_pyobj* out) const {
        return m_to_string_of_obj(h, out);
    }
    int32_t to_string_of_stc(rzv_handle h, rzv_pyobj* out) const {
        return m_to_string_of_stc(h, out);
    }
    int32_t get_hash_code_of_obj(rzv_handle h) const { return m_get_hash_of_obj(h); }
    int32_t get_hash_code_of_stc(rzv_handle h) const { return m_get_hash_of_stc(h); }
    bool equals_of_obj(rzv_handle h, const VariantArg* a) const { return m_equals_of_obj(h, a); }
    bool equals_of_stc(rzv_handle h, const VariantArg* a) const { return m_equals_of_stc(h, a); }
    bool is_type_of(rzv_handle h, const VariantArg* a) const { return m_is_type_of(h, a); }
    int32_t get_type_name(const VariantArg* a, void** out) const { return m_get_type_name(a, out); }
    int32_t get_obj_type(rzv_handle h, rzv_handle* out) const { return m_get_obj_type(h, out); }
    int32_t get_stc_type(rzv_handle h, rzv_handle* out) const { return m_get_stc_type(h, out); }
    void dispose(rzv_handle h) const { m_dispose(h); }

    bool is_not_valid() const { return m_not_valid; }
    const std::string& error_msg() const { return m_error_msg; }

private:
    ObjectHost();
    bool set_method_ptr(const char* method, void** slot);

    rzv::Delegate<rzv_oh_to_string> m_to_string_of_obj;
    rzv::Delegate<rzv_oh_to_string> m_to_string_of_stc;
    rzv::Delegate<rzv_oh_get_hash> m_get_hash_of_obj;
    rzv::Delegate<rzv_oh_get_hash> m_get_hash_of_stc;
    rzv::Delegate<rzv_oh_equals> m_equals_of_obj;
    rzv::Delegate<rzv_oh_equals> m_equals_of_stc;
    rzv::Delegate<rzv_oh_is_type_of> m_is_type_of;
    rzv::Delegate<rzv_oh_get_type_name> m_get_type_name;
    rzv::Delegate<rzv_oh_get_type> m_get_obj_type;
    rzv::Delegate<rzv_oh_get_type> m_get_stc_type;
    rzv::Delegate<rzv_oh_dispose> m_dispose;
    const char* m_assembly_name = nullptr;
    bool m_not_valid = false;
    std::string m_error_msg;
};

// Start-up step 4: starts the CLR host, binds the exchange host, hands every
// callback and table to the CLR side, initialises its services and binds the
// object host.  0, or -1 with an exception set (never throws).
int initialize_clr_host(const char* assembly_name, bool debug, const char* family_key);

#endif  // RUZUVUD_EXCHANGE_HOST_H
