/*
 * The native contract between the extension module and the CLR side.
 *
 * Everything in this header crosses the boundary by value or by pointer:
 * record layouts, callback signatures and the signatures of the CLR service
 * methods that the module binds as delegates.  The CLR side never links
 * against the interpreter, so Python objects appear here as opaque pointers
 * (`rzv_pyobj`).  The header is plain C so that both sides can include it.
 */
#ifndef RUZUVUD_CLR_ABI_H
#define RUZUVUD_CLR_ABI_H

#include <stdint.h>
#ifdef __cplusplus
#include <cstddef>
#else
#include <stddef.h>
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* rzv_handle;   /* opaque CLR object handle; null = no object */
typedef void* rzv_pyobj;    /* a PyObject* seen from the CLR side */

/* ---- argument and result records ------------------------------------- */

/* Tagged argument for parameters whose CLR type is not fixed. */
typedef struct VariantArg {
    int32_t kind;
    int32_t _align;         /* 0, or RZV_VARIANT_HANDLE_GIVEN */
    void* value;            /* borrowed Python object or CLR handle */
} VariantArg;

/* In the second word of a record of kind 1 or 2 that the Python-sequence
   reader answers: the element was a wrapper made for that read, which
   nothing else held.  The reader took its handle and released it; the
   handle is the CLR side's, to free once it is done with it.  With 0 the
   handle belongs to a Python object that something else keeps. */
#define RZV_VARIANT_HANDLE_GIVEN 1

enum VariantKind {
    VK_NONE = 0,
    VK_CLR_OBJECT = 1,
    VK_CLR_VALUE = 2,
    VK_STR = 3,
    VK_BYTES = 4,
    VK_BOOL = 5,
    VK_INT = 6,
    VK_FLOAT = 7,
    VK_DECIMAL = 8,
    VK_DECIMAL_TUPLE = 9,
    VK_DATETIME = 10,
    VK_DATE = 11,
    VK_TIME = 12,
    VK_TIMEDELTA = 13,
    VK_UUID = 14,
    VK_LIST = 15,
    VK_TUPLE = 16
};

/* Handle-only records: 0 reference object (or null), 1 boxed value;
 * collection and stream parameters also use 2 (Python list or file object
 * driven through callbacks) and 3 (another Python sequence). */
enum HandleKind {
    HK_REFOBJ = 0,
    HK_VALUE = 1,
    HK_PYOBJECT = 2,
    HK_PYSEQUENCE = 3
};

/* Borrowed view of a Python str. length -1 is the null string. */
typedef struct PyStringArg {
    int32_t length;         /* code points */
    int32_t kind;           /* bytes per code point: 1, 2 or 4 */
    const void* data;
} PyStringArg;

/* View of a byte array argument. length -1 is the null array. */
typedef struct PyBytesArg {
    int32_t acquired;
    int32_t length;
    void* data;
} PyBytesArg;

/* Output record of an interface-typed result. */
typedef struct PyObjectOutArg {
    rzv_handle handle;
    int64_t type_id;
} PyObjectOutArg;

/* Output record of a collection-, stream- or abstract-typed result.
 * kind 0 reference object, 1 boxed value, 2 Python object handed back. */
typedef struct PyCollectionArg {
    int32_t kind;
    int32_t _align;
    void* value;
    int64_t type_id;
} PyCollectionArg;

/* ---- single callbacks handed to the CLR at start-up ------------------ */

/* Raises RuntimeError "Proxy error(first): second"; consumes both (null
 * allowed). */
typedef void (*rzv_exception_cb)(rzv_pyobj first, rzv_pyobj second);
/* 0: the pending Python error was turned into text (new reference in
 * *out_text, view in *out_view); -1: nothing pending or no text. */
typedef int (*rzv_catch_and_clear_cb)(rzv_pyobj* out_text, PyStringArg* out_view);
/* New heap UTF-16 string object (opaque to the CLR side). */
typedef void* (*rzv_u16_builder_cb)(const char16_t* src, int count);
/* New str from UTF-16 code units, or null with an exception set. */
typedef rzv_pyobj (*rzv_str_builder_cb)(const char16_t* data, int count);
/* New bytearray holding a copy of the bytes, or null. */
typedef rzv_pyobj (*rzv_bytes_builder_cb)(const void* data, int length);

/* Object table: get None, xincref, xdecref. */
typedef rzv_pyobj (*rzv_get_none_fn)(void);
typedef void (*rzv_xref_fn)(rzv_pyobj);
#define RZV_OBJ_API_COUNT 3

/* Static tables, in this order, with these arities. */
#define RZV_STATIC_TABLE_COUNT 9
#define RZV_READ_TABLE_SIZE 11
#define RZV_WRITE_TABLE_SIZE 14
#define RZV_BUFFER_TABLE_SIZE 4
#define RZV_TPO_TABLE_SIZE 1
#define RZV_ITER_TABLE_SIZE 1
#define RZV_UCOL_TABLE_SIZE 11
#define RZV_OLIST_TABLE_SIZE 11
#define RZV_OSEQ_TABLE_SIZE 3
#define RZV_RAWIO_TABLE_SIZE 13
#define RZV_GENERIC_TABLE_COUNT 117

enum StaticTableIndex {
    RZV_TBL_READ = 0,
    RZV_TBL_WRITE = 1,
    RZV_TBL_BUFFER = 2,
    RZV_TBL_TPO = 3,
    RZV_TBL_ITER = 4,
    RZV_TBL_UCOL = 5,
    RZV_TBL_OLIST = 6,
    RZV_TBL_OSEQ = 7,
    RZV_TBL_RAWIO = 8
};

/* A callback table is an array of function pointers; each entry has the
 * signature its position fixes.  The module builds its tables of
 * rzv::CallbackEntry (ruzuvud/callback_entry.h), one such pointer each. */
typedef void* const* rzv_callback_table;

/* ---- the CLR service classes ------------------------------------------ */

#define RZV_EXCHANGE_HOST_CLASS "Quarel.WrpGen.Interop.ExchangeHost"
#define RZV_OBJECT_HOST_CLASS "Quarel.WrpGen.Interop.ObjectHost"

/* Quarel.WrpGen.Interop.ExchangeHost */
typedef void* (*rzv_eh_get_type_name)(rzv_handle handle);          /* u16 object */
typedef void (*rzv_eh_set_callback)(void* callback);                /* slots 2-7 */
typedef void (*rzv_eh_set_table)(rzv_callback_table table);         /* slot 8 */
typedef void (*rzv_eh_set_tables)(const rzv_callback_table* tables); /* slots 9, 10 */
typedef void (*rzv_eh_free_pending_args)(void* args, int32_t count);
typedef void (*rzv_eh_free_instance)(rzv_handle handle);            /* slots 12, 13 */
typedef void (*rzv_eh_init_services)(void);
typedef rzv_handle (*rzv_eh_box_stc_target)(rzv_handle handle);

/* Quarel.WrpGen.Interop.ObjectHost */
typedef int32_t (*rzv_oh_to_string)(rzv_handle handle, rzv_pyobj* out_str);
typedef int32_t (*rzv_oh_get_hash)(rzv_handle handle);
typedef bool (*rzv_oh_equals)(rzv_handle handle, const VariantArg* other);
typedef bool (*rzv_oh_is_type_of)(rzv_handle handle, const VariantArg* type);
typedef int32_t (*rzv_oh_get_type_name)(const VariantArg* arg, void** out_u16);
typedef int32_t (*rzv_oh_get_type)(rzv_handle handle, rzv_handle* out_type);
typedef void (*rzv_oh_dispose)(rzv_handle handle);

/* ---- the CoreCLR wrapper library -------------------------------------- */

typedef int (*coreclr_wrap_load_fn)(const char* libcoreclr_path);
typedef int (*coreclr_wrap_initialize_fn)(const char* exe_path, const char* app_domain_name,
                                          int property_count, const char** property_keys,
                                          const char** property_values);
typedef int (*coreclr_wrap_create_delegate_fn)(const char* assembly, const char* type_name,
                                               const char* method_name, void** delegate);
typedef int (*coreclr_wrap_shutdown_fn)(void);
typedef int (*coreclr_wrap_is_domain_initialized_fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* RUZUVUD_CLR_ABI_H */
