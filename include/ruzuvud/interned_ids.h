// Interned identifier strings: filled at the start of every start-up call,
// never released, read everywhere a fixed attribute or type name is needed.
#ifndef RUZUVUD_INTERNED_IDS_H
#define RUZUVUD_INTERNED_IDS_H

#include "ruzuvud/pycompat.h"

// Keeps one table that pairs the name of a global string object with its text, and expands it into
// the declarations other code compiles against. The list takes a macro X and applies it to each
// pair, so another expansion of the same list covers the same names in the same order. The
// declarations give no storage and no value: a global can be used only after fn_intern_identifiers
// has returned true. Two entries share the text "datetime", one for the type and one for the
// module; interning makes equal texts one object, so both globals then point to the same string.
#define RZV_INTERNED_IDS(X) \
    X(PyWrpIdStr_Empty, "") \
    X(PyWrpIdRawIo_Write, "write") \
    X(PyWrpIdRawIo_ReadInto, "readinto") \
    X(PyWrpIdRawIo_Seek, "seek") \
    X(PyWrpIdRawIo_Flush, "flush") \
    X(PyWrpIdRawIo_Close, "close") \
    X(PyWrpIdRawIo_Closed, "closed") \
    X(PyWrpIdRawIo_Readable, "readable") \
    X(PyWrpIdRawIo_Writable, "writable") \
    X(PyWrpIdRawIo_Seekable, "seekable") \
    X(PyWrpIdRawIo_Tell, "tell") \
    X(PyWrpIdRawIo_Truncate, "truncate") \
    X(PyWrpIdMarkattr_QuarelClrHost, "_quarel_clr_host") \
    X(PyWrpIdMarkattr_QuarelClrCastableObj, "_quarel_clr_castable_obj") \
    X(PyWrpIdMarkattr_AdditionalInterfaces, "_additional_interfaces") \
    X(PyWrpIdMarkattr_ImplicitInterfaces, "_implicit_interfaces") \
    X(PyWrpIdTypeName_EnumType, "EnumType") \
    X(PyWrpIdTypeName_IntEnum, "IntEnum") \
    X(PyWrpIdTypeName_IntFlag, "IntFlag") \
    X(PyWrpIdTypeName_Uuid, "UUID") \
    X(PyWrpIdTypeName_Decimal, "Decimal") \
    X(PyWrpIdTypeName_DecimalTuple, "DecimalTuple") \
    X(PyWrpIdTypeName_RawIOBase, "RawIOBase") \
    X(PyWrpIdTypeName_BufferedIOBase, "BufferedIOBase") \
    X(PyWrpIdTypeName_BytesAsStream, "BytesAsStream") \
    X(PyWrpIdTypeName_DateTime, "datetime") \
    X(PyWrpIdTypeName_TimeZone, "timezone") \
    X(PyWrpIdUuid_BytesLe, "bytes_le") \
    X(PyWrpIdDecimal_Exponent, "exponent") \
    X(PyWrpIdDecimal_Sign, "sign") \
    X(PyWrpIdDecimal_Digits, "digits") \
    X(PyWrpIdDecimal_AsTuple, "as_tuple") \
    X(PyWrpIdDateTime_Tzinfo, "tzinfo") \
    X(PyWrpIdDateTime_UtcOffset, "utcoffset") \
    X(PyWrpIdDateTime_Utc, "utc") \
    X(PyWrpIdList_Extend, "extend") \
    X(PyWrpIdList_Pop, "pop") \
    X(PyWrpIdList_Clear, "clear") \
    X(PyWrpIdList_Remove, "remove") \
    X(PyWrpIdList_Index, "index") \
    X(PyWrpIdTraceBack_FormatException, "format_exception") \
    X(PyWrpIdTraceBack_FormatExceptionOnly, "format_exception_only") \
    X(PyWrpIdTraceBack_FormatExceptionWarning, "FormatCallbackException") \
    X(PyWrpIdTraceBack_Unknown, "<unknown>") \
    X(PyWrpIdType_Qualname, "__qualname__") \
    X(PyWrpIdOwn_Version, "VERSION") \
    X(PyWrpIdOwn_BackwardCompatibilityThreshold, "_BACKWARD_COMPATIBILITY_THRESHOLD") \
    X(PyWrpIdOsPath_DirName, "dirname") \
    X(PyWrpIdOsPath_Join, "join") \
    X(PyWrpIdModule_Io, "io") \
    X(PyWrpIdModule_Uuid, "uuid") \
    X(PyWrpIdModule_Baselib, "quarel.baselib") \
    X(PyWrpIdModule_Decimal, "decimal") \
    X(PyWrpIdModule_DateTime, "datetime") \
    X(PyWrpIdDateTime_Capi, "datetime_CAPI") \
    X(PyWrpIdImport_Import, "__import__") \
    X(PyWrpIdImport_Builtins, "__builtins__") \
    X(PyWrpIdModule_Builtins, "builtins")

// Uses only the name of a pair and drops the text: X(PyWrpIdList_Pop, "pop") becomes extern
// PyObject* PyWrpIdList_Pop; and a wrong text therefore still compiles.
#define RZV_DECLARE_ID(name, text) extern PyObject* name;
// No semicolon follows because each expansion brings its own. The helper macro is undefined
// afterwards, while the list stays defined for further expansions.
RZV_INTERNED_IDS(RZV_DECLARE_ID)
#undef RZV_DECLARE_ID

// Fills every global above, in the order of the list; a later call
// overwrites the earlier values.  Returns false when interning failed
// (an exception is then pending).
bool fn_intern_identifiers();

#endif  // RUZUVUD_INTERNED_IDS_H
