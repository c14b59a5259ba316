/*
 * The native contract of the CLR interop classes
 * "Quarel.WrpGen.Interop.SiApi<Kind>" of the wrapper assembly: the class
 * names and the signatures of their static methods, as the module binds them
 * (ruzuvud/bridge/interop.h) and as the CLR side implements them.
 *
 * Conventions of every entry point:
 *   - a CLR failure is reported through the exception callback before the
 *     entry point returns; the caller tests for a pending Python exception;
 *   - integers are signed 32-bit unless named 64-bit;
 *   - a record is a VariantArg describing a value (borrowed for the call);
 *   - an object out-pointer receives a new reference to a Python object the
 *     CLR side built through the callback tables; a handle out-pointer
 *     receives a new CLR handle, owned by the caller;
 *   - list statuses: 0 success, 1 end of an enumeration or an empty list,
 *     2 index out of range, anything else failure.
 */
#ifndef RUZUVUD_INTEROP_ABI_H
#define RUZUVUD_INTEROP_ABI_H

#include "ruzuvud/clr_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RZV_SIAPI_DISPOSABLE_CLASS "Quarel.WrpGen.Interop.SiApiDisposable"
#define RZV_SIAPI_ENUMERATOR_CLASS "Quarel.WrpGen.Interop.SiApiEnumerator"
#define RZV_SIAPI_ENUMERABLE_CLASS "Quarel.WrpGen.Interop.SiApiEnumerable"
#define RZV_SIAPI_COLLECTION_CLASS "Quarel.WrpGen.Interop.SiApiCntCollection"
#define RZV_SIAPI_LIST_CLASS "Quarel.WrpGen.Interop.SiApiCntList"
#define RZV_SIAPI_ARRAY_CLASS "Quarel.WrpGen.Interop.SiApiArray"
#define RZV_SIAPI_ARRAYLIST_CLASS "Quarel.WrpGen.Interop.SiApiArrayList"
#define RZV_SIAPI_COLBASE_CLASS "Quarel.WrpGen.Interop.SiApiCollectionBase"
#define RZV_SIAPI_ROCOLBASE_CLASS "Quarel.WrpGen.Interop.SiApiReadOnlyCollectionBase"
#define RZV_SIAPI_STREAM_CLASS "Quarel.WrpGen.Interop.SiApiStream"

/* ---- common entry points ------------------------------------------------ */

/* "btp_IsAssignable": nonzero when the object is assignable to the kind.
 * Disposable, enumerator, enumerable, collection and list take a record;
 * array, array list, collection bases and stream a bare handle. */
typedef int32_t (*rzv_ip_is_assignable_rec_fn)(const VariantArg* record);
typedef int32_t (*rzv_ip_is_assignable_handle_fn)(rzv_handle handle);
/* "btp_TypeOf": the CLR Type of the kind into *out_type; 0 with a pending
 * exception is a failure. */
typedef int32_t (*rzv_ip_type_of_fn)(rzv_handle* out_type);
/* "btp_CastTo", "btp_CastAs": -1 failure, 0 no result, other values success
 * with the cast object's handle in *out. */
typedef int32_t (*rzv_ip_cast_fn)(const VariantArg* record, rzv_handle* out);
/* "btp_ReInterpretObj": the object as the kind into *out; 0 with a pending
 * exception is a failure. */
typedef int32_t (*rzv_ip_reinterpret_fn)(rzv_handle handle, rzv_handle* out);
/* "CreateInstanceFromPyList", "CreateInstanceFromPySequence",
 * "CreateInstanceFromPyIterable": a new CLR object built from the Python
 * object (bound only: the module never calls them). */
typedef rzv_handle (*rzv_ip_create_from_py_fn)(rzv_pyobj obj);

/* ---- enumerator and enumerable ----------------------------------------- */

/* "MoveNext": 0 element stored in *out, 1 end, other failure. */
typedef int32_t (*rzv_ip_move_next_fn)(rzv_handle handle, rzv_pyobj* out);
/* "GetEnumerator": the enumerator's handle and runtime type id into *out;
 * negative on failure. */
typedef int32_t (*rzv_ip_get_enumerator_fn)(rzv_handle handle, PyObjectOutArg* out);

/* ---- collections, lists, arrays, array lists ----------------------------- */

/* "SqLength": the length, negative with a pending exception on failure. */
typedef int32_t (*rzv_ip_length_fn)(rzv_handle handle);
/* "SqContains" (nonzero when contained), "CountOf" (count), "Remove"
 * (nonzero when removed), "Add", "SqInplaceConcat" (1 when appended). */
typedef int32_t (*rzv_ip_record_fn)(rzv_handle handle, const VariantArg* record);
/* "SqGetItem": 0 element in *out, 2 out of range, other failure. */
typedef int32_t (*rzv_ip_get_item_fn)(rzv_handle handle, int32_t index, rzv_pyobj* out);
/* "SqGetItemNoCheck": new reference to the element, or null. */
typedef rzv_pyobj (*rzv_ip_get_item_nocheck_fn)(rzv_handle handle, int32_t index);
/* "SqSetItem" (0 set, 2 out of range, other failure), "SqSetItemNoCheck" /
 * "SqSetItemNoChek", "Insert". */
typedef int32_t (*rzv_ip_set_item_fn)(rzv_handle handle, int32_t index, const VariantArg* record);
/* "RemoveAt" (0, 2 out of range, other failure), "SqInplaceRepeat" (count),
 * "Sort" (reverse flag), "EnsureCapacity" (count). */
typedef int32_t (*rzv_ip_int_fn)(rzv_handle handle, int32_t value);
/* "Clear", "Reverse". */
typedef int32_t (*rzv_ip_plain_fn)(rzv_handle handle);
/* "Pop": 0 element in *out, 1 empty list, 2 out of range, other failure. */
typedef int32_t (*rzv_ip_pop_fn)(rzv_handle handle, int32_t has_index, int32_t index,
                                 rzv_pyobj* out);
/* "MpSetItems": 1 when the CLR side assigned the slice from the collection
 * in the record; any other value: not done. */
typedef int32_t (*rzv_ip_set_items_fn)(rzv_handle handle, const VariantArg* record, int32_t start,
                                       int32_t count, int32_t step);
/* "MpRemoveItems": step always negative. */
typedef int32_t (*rzv_ip_remove_items_fn)(rzv_handle handle, int32_t start, int32_t count,
                                          int32_t step);
/* "IndexBy": index of the first match in [start, stop), negative when none. */
typedef int32_t (*rzv_ip_index_by_fn)(rzv_handle handle, int32_t has_start, int32_t start,
                                      int32_t has_stop, int32_t stop, const VariantArg* record);

#ifdef __cplusplus
}
#endif

#endif /* RUZUVUD_INTEROP_ABI_H */
