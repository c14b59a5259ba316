// Builders of Python values from CLR data and the string view of a str,
// shared by the converters and the callbacks handed to the CLR side.
#ifndef RUZUVUD_BRIDGE_BUILDERS_H
#define RUZUVUD_BRIDGE_BUILDERS_H

#include <string>

#include "ruzuvud/pycompat.h"
#include "ruzuvud/clr_abi.h"

// UTF-16 text handed back by the CLR side through the UTF-16 builder.
typedef std::u16string RzvU16String;

// Fills a PyStringArg view of the str's own storage.  1, or 0 with
// TypeError set.
int fn_conv_py_string_to_clr_string_value(PyObject* str, PyStringArg* out);

// Decodes count UTF-16 code units, little-endian, strictly.
PyObject* fn_conv_clr_string_to_py_string_value(const char* data, long count);
// The str builder handed to the CLR side.
PyObject* fn_conv_clr_string_to_py_string(const char16_t* data, int count);
// The same decoding; a failure goes to the unraisable hook and null is
// returned with no exception pending.
PyObject* fn_conv_clr_string_to_py_unraisable(const char16_t* data, int count);
// New bytearray holding a copy of the bytes.
PyObject* fn_conv_clr_bytes_to_py_bytes(const void* data, int length);
// New heap UTF-16 string object (an RzvU16String); the receiver deletes it.
void* fn_create_u16_buffer(const char16_t* src, int count);

#endif  // RUZUVUD_BRIDGE_BUILDERS_H
