// The value probe: a test class of the stand-in wrapper assembly
// ("Quarel.Standin.ValueProbe") that plays the CLR side of the value,
// collection and iterator callbacks.  It reads Python values only through
// the read, buffer, list, sequence, iterator and collection callbacks and
// builds them only through the write callbacks and builders, and reports
// what it saw in plain records; the test-control module calls it through
// delegates like any CLR method and turns the records into Python values.
#ifndef STANDIN_VALUE_PROBE_H
#define STANDIN_VALUE_PROBE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ruzuvud/clr_abi.h"

namespace standin::probe {

constexpr const char k_class[] = "Quarel.Standin.ValueProbe";

// What the CLR side saw of one Python value of a variant kind.
struct Seen {
    int32_t kind = -1;     // enum VariantKind
    int32_t status = 0;    // what the read (or fetch) callback returned
    // The Python error's text, collected with the catch-and-clear callback
    // after a failed callback; nothing when no error was pending.
    std::optional<std::u16string> error;
    int64_t words[2] = {0, 0};  // integers (kind 6), ticks (10 to 13)
    double number = 0;          // kind 7
    bool truth = false;         // kind 5
    uint32_t decimal[4] = {0, 0, 0, 0};
    uint8_t guid[16] = {};
    int32_t str_length = 0;     // kind 3: the PyStringArg as received
    int32_t str_kind = 0;
    std::u16string units;       // kind 3: the text as UTF-16 code units
    std::vector<uint8_t> bytes; // kind 4
    rzv_handle handle = nullptr;    // kinds 1 and 2
    std::string type_name;          // of the CLR object behind the handle
    std::vector<Seen> items;        // kinds 15 and 16
};

// Flags of the reading methods.
constexpr int32_t k_rethrow = 1;  // a failed callback becomes a CLR exception

// Operations of CollectionOp: the callback of that table entry.
enum Op : int32_t {
    OP_LIST_LENGTH = 0,
    OP_LIST_LONGLENGTH,
    OP_REMOVE_AT,
    OP_CLEAR,
    OP_SEQUENCE_LENGTH,
    OP_SEQUENCE_LONGLENGTH,
    OP_GET_ENUMERATOR,
    OP_OBJECT_LENGTH,
    OP_CREATE_FAST_LIST,      // index: the count; value: a list to copy
    OP_CREATE_FAST_LONGLIST,  // the same through the 64-bit entry
    OP_GET_UNICODE_BYTES,
    OP_GET_ITEM,
    OP_SET_ITEM,
    OP_ADD,
    OP_INSERT,
    OP_REMOVE,
    OP_CONTAINS,
    OP_INDEX_OF,
    OP_SEQ_GET_ITEM,
    OP_SEQ_CONTAINS,
    OP_SEQ_INDEX_OF,
    OP_ITER_NEXT,
    OP_COUNT
};

struct OpResult {
    int64_t status = 0;
    std::optional<std::u16string> error;
    Seen item;                    // OP_GET_ITEM, OP_SEQ_GET_ITEM, OP_ITER_NEXT
    bool has_item = false;
    rzv_pyobj object = nullptr;   // a new reference: the iterator or the list made
    std::u16string units;         // OP_GET_UNICODE_BYTES: the units read
    int32_t count = 0;            // OP_GET_UNICODE_BYTES: the count received
};

// Entries of the write table, 0-based.
enum Writer : int32_t {
    W_TPO = 0,
    W_BOOL,
    W_LONG,
    W_ULONG,
    W_LONGLONG,
    W_ULONGLONG,
    W_DOUBLE,
    W_DECIMAL,
    W_DATE_TIME,
    W_DATE_TIME_OFFSET,
    W_DATETIMEDELTA,
    W_TIMEZONE,
    W_GUID,
    W_CHAR,
    W_COUNT
};

struct WriteArgs {
    int64_t i64[2] = {0, 0};
    uint64_t u64 = 0;
    double number = 0;
    uint32_t words[4] = {0, 0, 0, 0};
    uint8_t bytes[16] = {};
    std::u16string text;
    int32_t length = -1;      // W_TIMEZONE: -1 unnamed, else the name's length
    rzv_handle handle = nullptr;
    int64_t type_id = 0;
};

// The builders handed over one by one.
enum Builder : int32_t { B_STR = 0, B_UNRAISABLE_STR, B_BYTES };

// The static methods of the class (the CLR side's signatures).
// ReadAs reads `obj` as a value of `kind` (3 to 16) through the callbacks
// that kind calls for; the result is the read's status.
typedef int32_t (*ReadAsFn)(rzv_pyobj obj, int32_t kind, int32_t flags, Seen* out);
typedef int64_t (*CollectionOpFn)(int32_t op, rzv_pyobj target, int64_t index, rzv_pyobj value,
                                  int32_t flags, OpResult* out);
// ReadIterable walks obj through the enumerator and iterator callbacks.
typedef int32_t (*ReadIterableFn)(rzv_pyobj obj, int32_t flags, Seen* out);
typedef rzv_pyobj (*WriteFn)(int32_t writer, const WriteArgs* args);
typedef int32_t (*TryWriteTpoFn)(rzv_handle handle, int64_t type_id, rzv_pyobj* out);
// Builds through a builder: UTF-16 units (count of units) for the two str
// builders, bytes (count of bytes) for the bytes builder.
typedef rzv_pyobj (*BuildFn)(int32_t builder, const void* data, int32_t count);

}  // namespace standin::probe

#endif  // STANDIN_VALUE_PROBE_H
