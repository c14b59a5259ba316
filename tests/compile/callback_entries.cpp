// A callback table as the module builds one, and the ways round
// rzv::locked_entry that must not compile.  Compiled, not run, by the ctest
// entries "compile:callback-entries:<case>" (tests/CMakeLists.txt): with no
// case defined it compiles, and each case fails to, naming the entry or the
// table type.
#include "ruzuvud/bridge/callback_lock.h"
#include "ruzuvud/exchange_host.h"

namespace {

int32_t read_item(PyObject* /*list*/, int32_t index) {
    return index;
}

void on_failure(PyObject* /*first*/, PyObject* /*second*/) {}

#if defined(CASE_RAW_POINTER)
const rzv::CallbackEntry table[2] = {rzv::locked_entry<&read_item>(),
                                     reinterpret_cast<void*>(&read_item)};
#elif defined(CASE_EXPLICIT)
const rzv::CallbackEntry table[2] = {rzv::locked_entry<&read_item>(),
                                     rzv::CallbackEntry(reinterpret_cast<void*>(&read_item))};
#elif defined(CASE_FUNCTION)
const rzv::CallbackEntry table[2] = {rzv::locked_entry<&read_item>(), &read_item};
#elif defined(CASE_NULL)
const rzv::CallbackEntry table[2] = {rzv::locked_entry<&read_item>(), nullptr};
#elif defined(CASE_SHORT)
const rzv::CallbackEntry table[2] = {rzv::locked_entry<&read_item>()};
#elif defined(CASE_RAW_TABLE)
void* const table[2] = {reinterpret_cast<void*>(&read_item), reinterpret_cast<void*>(&read_item)};
#else
const rzv::CallbackEntry table[2] = {rzv::locked_entry<&read_item>(),
                                     rzv::locked_entry<&read_item>()};
#endif

const rzv::CallbackTable tables[1] = {table};

}  // namespace

void hand_over(const ExchangeHost& exchange) {
#if defined(CASE_RAW_SINGLE)
    exchange.set_exception_callback(reinterpret_cast<void*>(&on_failure));
#else
    exchange.set_exception_callback(rzv::locked_entry<&on_failure>());
#endif
    exchange.set_py_obj_api_callbacks(table);
    exchange.set_py_static_callbacks(tables);
}
