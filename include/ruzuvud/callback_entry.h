// The entries of the tables handed to the CLR side, and the tables.
//
// The CLR side calls what the module hands it from any thread, with or
// without the interpreter lock, and with objects that only a list or
// another object may hold.  So every function handed over goes as
// rzv::locked_entry<&f>() (ruzuvud/bridge/callback_lock.h), which takes the
// lock and holds the objects, and a CallbackEntry has no other maker: a raw
// function pointer (or any void*) in a table, or handed over as a single
// callback, does not compile.  An entry is that one function pointer and a
// table is an array of entries, so what the CLR side reads is the array of
// function pointers of ruzuvud/clr_abi.h, called as directly as before.
#ifndef RUZUVUD_CALLBACK_ENTRY_H
#define RUZUVUD_CALLBACK_ENTRY_H

#include <cstddef>
#include <type_traits>

#include "ruzuvud/clr_abi.h"

namespace rzv {

class CallbackEntry;

template <auto F>
CallbackEntry locked_entry();

class CallbackEntry {
public:
    // The function pointer the CLR side calls.
    void* function() const { return m_function; }

private:
    explicit CallbackEntry(void* function) : m_function(function) {}

    template <auto F>
    friend CallbackEntry locked_entry();

    void* m_function;
};

static_assert(sizeof(CallbackEntry) == sizeof(void*) && alignof(CallbackEntry) == alignof(void*),
              "an entry is the function pointer the CLR side calls");
static_assert(std::is_standard_layout<CallbackEntry>::value &&
                  std::is_trivially_copyable<CallbackEntry>::value,
              "a table of entries is read as an array of function pointers");

// A table handed to the CLR side: an array of entries, whatever its length
// (the length is the table's arity, fixed by its declaration).  A pointer of
// any other kind is no table.
class CallbackTable {
public:
    template <std::size_t N>
    CallbackTable(const CallbackEntry (&entries)[N])  // NOLINT: converts on purpose
        : m_entries(reinterpret_cast<rzv_callback_table>(entries)) {}

    // The table as the CLR side reads it.
    rzv_callback_table entries() const { return m_entries; }

private:
    rzv_callback_table m_entries;
};

static_assert(sizeof(CallbackTable) == sizeof(rzv_callback_table) &&
                  alignof(CallbackTable) == alignof(rzv_callback_table),
              "a table is the pointer the CLR side reads");
static_assert(std::is_standard_layout<CallbackTable>::value &&
                  std::is_trivially_copyable<CallbackTable>::value,
              "a list of tables is read as an array of table pointers");

// A list of tables as the CLR side reads it.
inline const rzv_callback_table* callback_tables(const CallbackTable* tables) {
    return reinterpret_cast<const rzv_callback_table*>(tables);
}

}  // namespace rzv

#endif  // RUZUVUD_CALLBACK_ENTRY_H
