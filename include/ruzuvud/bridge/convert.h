// The value converters between Python objects and the CLR, used by the
// generated wrappers (as "O&" converters of the argument parser and on their
// result paths) and by the callbacks through which the CLR side reads and
// builds Python values.
//
// Python-to-CLR converters have the converter shape: (object, pointer to the
// target) -> 1 with the target written, or 0 with a Python exception set.
// They never take a reference to the object.  CLR-to-Python converters
// return a new reference, or null with an exception set.
#ifndef RUZUVUD_BRIDGE_CONVERT_H
#define RUZUVUD_BRIDGE_CONVERT_H

#include <cstdint>

#include "ruzuvud/pycompat.h"
#include "ruzuvud/clr_abi.h"
#include "ruzuvud/bridge/builders.h"
#include "ruzuvud/bridge/records.h"

// ---- plain values ------------------------------------------------------------

// Integer acceptance: 1 for int and every int subclass except bool (so that
// members of integer enumerations pass as their value), 0 for bool and
// non-ints, -1 with an exception set on failure.
int PyShLong_Check(PyObject* obj);

// The plain converters' refusals of an argument of the type named
// `type_name`: 0 with TypeError "can't build bool from '%s'", "integer
// argument expected, got '%s'", "numeric argument expected, got '%s'",
// "can't build String from '%s'" and, for a class, struct or enumeration
// named `name`, "can't build %s value from '%s'".  The converters and an
// overload group's refusal of a candidate it passed over share them.
int rzv_refuse_bool(const char* type_name);
int rzv_refuse_integer(const char* type_name);
int rzv_refuse_numeric(const char* type_name);
int rzv_refuse_string(const char* type_name);
int rzv_refuse_value(const char* name, const char* type_name);

// Boolean: exactly bool.  TypeError "can't build bool from '%s'".
int fn_conv_py_bool_to_clr_bool(PyObject* obj, bool* target);

// Integers: TypeError "integer argument expected, got '%s'" for non-ints
// (bool included); OverflowError "value '%li' is out of the INT8 range" and
// its siblings for the narrow types; the interpreter's errors of the 64-bit
// reads pass through.
int fn_conv_py_long_to_clr_int8(PyObject* obj, signed char* target);
int fn_conv_py_ulong_to_clr_uint8(PyObject* obj, unsigned char* target);
int fn_conv_py_long_to_clr_int16(PyObject* obj, short* target);
int fn_conv_py_ulong_to_clr_uint16(PyObject* obj, unsigned short* target);
int fn_conv_py_long_to_clr_int32(PyObject* obj, int* target);
int fn_conv_py_ulong_to_clr_uint32(PyObject* obj, unsigned int* target);
int fn_conv_py_long_to_clr_int64(PyObject* obj, long* target);
int fn_conv_py_ulong_to_clr_uint64(PyObject* obj, unsigned long* target);

// Floating point: a float (or subclass), else an int read as signed, then
// unsigned 64-bit, rounded to nearest.  TypeError "numeric argument expected,
// got '%s'".  Single precision has no range check (infinities).
int fn_conv_py_float_to_clr_double(PyObject* obj, double* target);
int fn_conv_py_float_to_clr_float(PyObject* obj, float* target);

// String: None gives length -1 (kind and data as the caller initialised
// them); a str (or subclass) a view of its own storage
// (fn_conv_py_string_to_clr_string_value, builders.h).  TypeError "can't
// build String from '%s'".
int fn_conv_py_string_to_clr_string(PyObject* obj, PyStringArg* target);

// Char: a str of exactly one UTF-16 code unit.  TypeError "can't build Char
// from '%s'", "unicode object is not ready", "cannot convert unicode object
// to byte string", "string must contain one UTF-16 code unit"; the encoder's
// error for a lone surrogate.
int fn_conv_py_string_to_clr_char(PyObject* obj, unsigned short* target);

// Byte arrays: None gives length -1; an exporter of a contiguous buffer a
// view of its memory (held by the builder until its destruction).  TypeError
// "can't build byte[] from '%s'"; BufferError "can't get internal buffer",
// "buffer is not contiguous", "buffer is too long".
int fn_conv_py_bytes_to_clr_bytes(PyObject* obj, PyBytesArgBuilder* builder);
int fn_conv_py_bytes_to_clr_bytes_value(PyObject* obj, Py_buffer* view, PyBytesArg* info);
// Acquires a simple view; `acquired` is set as soon as the view is held
// (its owner releases it also when this fails afterwards).
int fn_read_py_buffer(PyObject* obj, Py_buffer* view, PyBytesArg* info);

// Sizes: an object with an index slot, overflow raising OverflowError;
// TypeError "argument should be integer or None, not '%.200s'".
int fn_conv_py_obj_to_ssize_t(PyObject* obj, Py_ssize_t* target);
// Element 0 of the positional tuple: None leaves the target unchanged.
int fn_conv_py_optional_to_ssize_t(PyObject* args, Py_ssize_t* target);
// True, with TypeError "%.150s%s takes %s %d argument%s (%zd given)", when
// `given` lies outside min..max.
bool fn_check_args_count_out_of_range(Py_ssize_t given, const char* name, Py_ssize_t min,
                                      Py_ssize_t max);

// One UTF-16 code unit to a one-character str (a lone surrogate fails with
// the decoder's error).
PyObject* fn_conv_clr_char_to_py_string(unsigned short unit);

// ---- dates, times, decimals, GUIDs ---------------------------------------------

// DateTime: a datetime (aware: kind Utc and the UTC ticks), a date
// (midnight) or a time (on 0001-01-01; aware: kind Utc, the UTC time of day)
// or an instance of a subclass.  Ticks with the kind in bits 62-63.
// TypeError "can't build DateTime from '%s'"; OverflowError "value too large
// or too small for .Net DateTime".
int fn_conv_py_datetime_to_clr_datetime(PyObject* obj, int64_t* ticks);
// TimeSpan: a timedelta (or subclass).  TypeError "can't build TimeSpan from
// '%s'"; OverflowError "value too large or too small for .Net TimeSpan".
int fn_conv_py_datetimedelta_to_clr_timespan(PyObject* obj, int64_t* ticks);
int fn_conv_py_datetimedelta_to_clr_timespan_value(PyObject* obj, int64_t* ticks);
// decimal: a decimal.DecimalTuple directly, a decimal.Decimal through its
// as_tuple().  Four words: low, middle, high, flags (scale in bits 16-23,
// sign in bit 31).  TypeError "can't build Decimal from '%s'"; the
// OverflowErrors of special values and of values beyond the CLR decimal.
int fn_conv_py_decimal_to_clr_decimal(PyObject* obj, uint32_t words[4]);
int fn_conv_py_decimal_tuple_to_clr_decimal(PyObject* obj, uint32_t words[4]);
// Guid: a uuid.UUID gives the 16 bytes of its "bytes_le".  TypeError "can't
// build Guid from '%s'".
int fn_conv_py_uuid_to_clr_guid(PyObject* obj, uint8_t bytes[16]);
int fn_conv_py_uuid_to_clr_guid_value(PyObject* obj, uint8_t bytes[16]);

// DateTime result: ticks-and-kind word and offset word (read for kinds 2
// and 3).  Naive for kind 0, datetime.timezone.utc for kind 1, a fixed
// offset timezone otherwise.
PyObject* fn_conv_clr_datetime_to_py_datetime(const int64_t words[2]);
// DateTimeOffset result: clock ticks (kind bits ignored) and offset ticks.
PyObject* fn_conv_clr_datetimeoffset_to_py_datetime(const int64_t words[2]);
PyObject* fn_conv_clr_timespan_to_py_datetimedelta(int64_t ticks);
// decimal.Decimal((sign, digits, -scale)); the words are not modified.
PyObject* fn_conv_clr_decimal_to_py_decimal(const uint32_t words[4]);
// uuid.UUID(bytes_le=...) of the 16 bytes.
PyObject* fn_conv_clr_guid_to_py_uuid(const void* bytes16);

// ---- Object parameters, CLR handles, CLR-object results ------------------------

// Classifies any Python value into a VariantArg (enum VariantKind); `value`
// is the object itself (borrowed) or, for CLR wrappers, their handle.
// TypeError "unknown variant type".
int fn_conv_py_variant_to_clr_variant(PyObject* obj, VariantArg* out);

// Handle converters: raise nothing; false leaves the target unwritten.
// A reference-type wrapper (host marker None): its handle.
bool fn_conv_py_obj_to_clr_refobj_not_null_handle(PyObject* obj, void** out);
// Any CLR wrapper: kind 0 (reference type) or 1 (value type) and its handle.
bool fn_conv_py_obj_to_clr_gen_not_null_handle(PyObject* obj, VariantArg* out);
// As above; None gives kind 0 and a null handle.
bool fn_conv_py_obj_to_clr_gen_handle(PyObject* obj, VariantArg* out);

// Result wrapping.  Each takes ownership of the CLR handle it is given, also
// on failure; a null handle (or value) gives None.
// A wrapper of exactly the declared type.
PyObject* fn_conv_clr_clsobj_to_py_clsobj(void* handle, PyTypeObject* declared);
// Kind 1: the registered runtime type (weak lookup), else the declared one.
PyObject* fn_conv_clr_btpobj_to_py_btpobj(const PyCollectionArg& result, PyTypeObject* declared);
// Kind 2: the Python object itself; else the runtime type or the declared.
PyObject* fn_conv_clr_absobj_to_py_absobj(const PyCollectionArg& result, PyTypeObject* declared);
// The runtime type when it lists the interface in "_implicit_interfaces",
// else the interface's own wrapper type.
PyObject* fn_conv_clr_ifcimpl_to_py_ifcimpl(const PyObjectOutArg& result, PyTypeObject* interface_type);
// As above, kind 2 giving the Python object itself; a boxed value shown as
// the interface is re-boxed for use as a call target (the handle received
// is released once the new one is in hand).
PyObject* fn_conv_clr_ifcimpl_to_py_ifcimpl_wps(const PyCollectionArg& result,
                                                PyTypeObject* interface_type);
// The result of an entry point that builds its Python result itself
// (String, Byte[] and Object results): the object; None when the CLR handed
// back nothing and no exception is pending; null when one is.
PyObject* fn_conv_clr_pyobj_to_py_result(PyObject* result);

// Write callback 1: a wrapper of the type registered for the object's
// runtime type; an unregistered type releases the handle and raises
// TypeError "unknown wrapper type".  The null handle gives None.
PyObject* fn_write_py_tpo(void* handle, int64_t type_id);
// Type-object callback: 1 and the wrapper in *out (None for the null
// handle); 0 (handle released, no exception) for an unregistered runtime
// type; -1 with an exception set (the handle released).
int32_t fn_try_write_py_tpo(void* handle, int64_t type_id, PyObject** out);

// Nullable parameters: None leaves has_value as initialised (0); anything
// else goes to the record's converter and sets has_value.
int fn_conv_py_nullable_to_clr_nullable(PyObject* obj, PyNullableArg* arg);
// A new reference to None (nullable results without a value).
PyObject* fn_py_return_none();

// By-reference parameters: exactly a list; [] and [None] carry no input
// value, else element 0 goes to the record's converter.  TypeError
// "argument should be empty list or list contains default value, not
// '%.200s'".
int fn_conv_py_parbyref_to_clr_parbyref(PyObject* obj, PyParamByRef* ref);
// Stores an output value: element 0 of a non-empty list is replaced (the
// list takes the reference), an empty list gets it appended (the caller's
// reference is dropped).  0, or -1 with the reference still the caller's.
int fn_push_parbyref_outvalue(PyObject* list, PyObject* value);

// The type has a sequence length slot, or else a mapping length slot.
bool PyShlObject_HasLength(PyObject* obj);
// The type has an iteration slot, or the object passes the sequence check.
bool PyShlObject_HasIter(PyObject* obj);

// ---- the read callbacks (the CLR side reading a classified Python value) -------

extern "C" {
int32_t fn_read_py_string(PyObject* obj, PyStringArg* out);
uint8_t fn_read_py_bool(PyObject* obj);
// 1 fits Int32, 2 fits Int64, 3 fits only UInt64, 0 failure (TypeError
// "can't build integer value from '%s'").
int32_t fn_read_py_vers_long(PyObject* obj, int64_t* out);
int32_t fn_read_py_double(PyObject* obj, double* out);
int32_t fn_read_py_decimal(PyObject* obj, uint32_t words[4]);
int32_t fn_read_py_decimal_tuple(PyObject* obj, uint32_t words[4]);
// 1 DateTime (clock ticks, kind 0), 2 DateTimeOffset (clock and offset
// ticks), 0 failure.
int32_t fn_read_py_vers_datetime(PyObject* obj, int64_t out[2]);
int32_t fn_read_py_vers_date(PyObject* obj, int64_t out[1]);
// 1 time of day on 0001-01-01, 2 the same and the offset, 0 failure.
int32_t fn_read_py_vers_time(PyObject* obj, int64_t out[2]);
int32_t fn_read_py_datetimedelta(PyObject* obj, int64_t* out);
// Copies "bytes_le"; on failure the bytes are zero and the exception stays
// pending.
void fn_read_py_guid(PyObject* obj, uint8_t bytes[16]);

// ---- the write callbacks (the CLR side building a Python result) ---------------

PyObject* fn_write_py_bool(uint8_t value);
PyObject* fn_write_py_long(int32_t value);
PyObject* fn_write_py_ulong(uint32_t value);
PyObject* fn_write_py_longlong(int64_t value);
PyObject* fn_write_py_ulonglong(uint64_t value);
PyObject* fn_write_py_double(double value);
PyObject* fn_write_py_decimal(const uint32_t words[4]);
PyObject* fn_write_py_date_time(const int64_t words[2]);
PyObject* fn_write_py_date_time_offset(const int64_t words[2]);
PyObject* fn_write_py_datetimedelta(int64_t ticks);
// datetime.timezone of the offset, named when length is not -1.
PyObject* fn_write_py_timezone(const char16_t* name, int32_t length, int64_t offset_ticks);
PyObject* fn_write_py_guid(const void* bytes16);
PyObject* fn_write_py_char(uint16_t unit);

// ---- the iterator, untyped collection, Python list and sequence callbacks ------

// 0 an element (a new reference in *out_obj, classified in *out), 1 the
// iterator is exhausted, 2 failure (exception pending).
int32_t fn_clbk_iter_next(PyObject* iterator, PyObject** out_obj, VariantArg* out);

int32_t fn_clbk_ucol_list_length(PyObject* list);
int64_t fn_clbk_ucol_list_longlength(PyObject* list);
int32_t fn_clbk_ucol_remove_at(PyObject* obj, int32_t index);
int32_t fn_clbk_ucol_clear(PyObject* obj);
int32_t fn_clbk_ucol_sequence_length(PyObject* obj);
int64_t fn_clbk_ucol_sequence_longlength(PyObject* obj);
PyObject* fn_clbk_ucol_get_enumerator(PyObject* obj);
int32_t fn_clbk_ucol_object_length(PyObject* obj);
// The item array of a new list of `count` empty slots (the list in *out);
// null, with *out null, when it cannot be made.  An empty list gives a
// non-null pointer to no slots.
PyObject** fn_clbk_ucol_create_fast_list(int32_t count, PyObject** out);
PyObject** fn_clbk_ucol_create_fast_longlist(int64_t count, PyObject** out);
// The UTF-16 encoding of a str: the bytes object (new reference) in
// *out_bytes, the number of code units in *out_count and the first code unit
// (after the byte order mark) in *out_data.  1, or 0 with an exception set.
int32_t fn_clbk_ucol_get_unicode_bytes(PyObject* obj, PyObject** out_bytes, int32_t* out_count,
                                       const void** out_data);

// Element `index` of a Python list (borrowed: the list keeps it) converted
// by `convert` (the converter shape) into `target`: 0 converted, -2 out of
// range (IndexError), -1 failed, with the exception pending.  The reader
// holds the element while it converts; when the conversion's Python code
// took the element out of the list, what it handed over is not good after
// the reading (the element itself, its handle, a view of its text), and the
// reading fails with RuntimeError.  The element readers of Python lists
// read through it, but for the byte-array reader, whose buffer view holds
// what it exports.
int32_t fn_read_list_item(PyObject* list, int32_t index, int (*convert)(PyObject*, void*),
                          void* target);

int32_t fn_clbk_olist_get_item(PyObject* list, int32_t index, VariantArg* out);
int32_t fn_clbk_olist_set_item(PyObject* list, int32_t index, PyObject* value);
int32_t fn_clbk_olist_add(PyObject* list, PyObject* value);
int32_t fn_clbk_olist_insert(PyObject* list, int32_t index, PyObject* value);
int32_t fn_clbk_olist_remove(PyObject* list, PyObject* value);
int32_t fn_clbk_olist_contains(PyObject* list, PyObject* value);
int32_t fn_clbk_olist_index_of(PyObject* list, PyObject* value);
void fn_clbk_olist_set_fast_item(PyObject** items, int32_t index, PyObject* value);

// Object kinds: the variant carries the element's reference, which the CLR
// side releases.  Wrapper kinds (1, 2): the reference is dropped when
// something else still holds the element.  A wrapper made for the read
// (nothing else holds it) gives its handle to the CLR side, which frees it
// once done (RZV_VARIANT_HANDLE_GIVEN in the record's second word); one
// whose type has a finalizer is kept alive with its handle instead.
int32_t fn_clbk_oseq_get_item(PyObject* seq, int32_t index, VariantArg* out);
int32_t fn_clbk_oseq_contains(PyObject* seq, PyObject* value);
int32_t fn_clbk_oseq_index_of(PyObject* seq, PyObject* value);
}

#endif  // RUZUVUD_BRIDGE_CONVERT_H
