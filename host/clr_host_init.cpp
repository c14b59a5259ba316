// Start-up step 4: bring the CLR host up and hand the callbacks over.
#include <exception>
#include <new>

#include "ruzuvud/bridge/builders.h"
#include "ruzuvud/bridge/callback_lock.h"
#include "ruzuvud/bridge/callbacks.h"
#include "ruzuvud/bridge/errors.h"
#include "ruzuvud/exchange_host.h"
#include "ruzuvud/host/host_environment.h"

namespace {

using rzv::locked_entry;

// The host, started, looks at the assembly's file before the runtime loads
// it.  The host reports its own failures as C++ exceptions; none of them may
// reach the interpreter.  Each becomes a RuntimeError with the exception's
// text (MemoryError for an allocation failure).
bool start_host(const char* assembly_name, bool debug, const char* family_key) {
    try {
        HostEnvironment::instance(debug, family_key, nullptr, nullptr).check_assembly(assembly_name);
        return true;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown CLR host failure");
    }
    return false;
}

}  // namespace

int initialize_clr_host(const char* assembly_name, bool debug, const char* family_key) {
    if (!start_host(assembly_name, debug, family_key)) {
        return -1;
    }
    ExchangeHost& exchange = ExchangeHost::get_instance();
    if (!exchange.initialize(assembly_name)) {
        PyErr_SetString(PyExc_TypeError, exchange.error_msg().c_str());
        return -1;
    }
    // CLR threads calling back must find the interpreter lock made.
    rzv::init_threads();
    // Every function handed over takes the interpreter lock when its thread
    // lacks it (a CLR thread, or a thread waiting with the lock released).
    exchange.set_exception_callback(locked_entry<&on_clr_exception>());
    exchange.set_catch_and_clear_error_callback(locked_entry<&fn_catch_and_clear_py_error>());
    exchange.set_u16_bytes_builder_callback(locked_entry<&fn_create_u16_buffer>());
    exchange.set_py_str_builder_callback(locked_entry<&fn_conv_clr_string_to_py_string>());
    exchange.set_py_unraisable_str_builder(locked_entry<&fn_conv_clr_string_to_py_unraisable>());
    exchange.set_py_obj_api_callbacks(m_py_obj_api_callbacks);
    exchange.set_py_static_callbacks(get_all_py_wrapper_callbacks());
    exchange.set_py_generic_callbacks(get_all_pygn_generic_callbacks());
    exchange.set_py_bytes_builder_callback(locked_entry<&fn_conv_clr_bytes_to_py_bytes>());
    exchange.init_services();
    if (PyErr_Occurred()) {
        return -1;
    }
    ObjectHost& object = ObjectHost::get_instance();
    if (object.is_not_valid()) {
        PyErr_SetString(PyExc_TypeError, object.error_msg().c_str());
        return -1;
    }
    return 0;
}
