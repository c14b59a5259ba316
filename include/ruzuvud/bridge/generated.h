// The runtime of generated wrapper code: what every generated type,
// enumeration and module shares, written once.
//
// Generated code (codegen/, into the build tree's generated/) is tables and
// thin functions over these helpers: host binding classes bind through
// rzv_gen_set_method_ptr; overload groups run their attempts through
// rzv_gen_run_group; the cast helpers, the converters of wrapped types, the
// enumerations and module construction each have their helper here.
//
// Conventions of the helpers, as of the C API: functions returning
// PyObject* give a new reference or null with an exception set; int
// converters give 1, or 0 with an exception set.
#ifndef RUZUVUD_BRIDGE_GENERATED_H
#define RUZUVUD_BRIDGE_GENERATED_H

#include <cstdint>
#include <string>

#include "ruzuvud/pycompat.h"
#include "ruzuvud/clr_abi.h"
#include "ruzuvud/exchange_host.h"
#include "ruzuvud/host/host_environment.h"
#include "ruzuvud/init_errors.h"
#include "ruzuvud/modules.h"
#include "ruzuvud/bridge/descriptors.h"
#include "ruzuvud/bridge/delegate.h"
#include "ruzuvud/bridge/fork_hold.h"
#include "ruzuvud/bridge/interop.h"
#include "ruzuvud/bridge/markers.h"
#include "ruzuvud/bridge/object.h"
#include "ruzuvud/bridge/records.h"
#include "ruzuvud/bridge/streams.h"

#include "ruzuvud/bridge/convert.h"
#include "ruzuvud/bridge/generated_calls.h"

// A method table entry of a function taking positional and keyword arguments
// (as a tuple and dictionary, or as RZV_GEN_ARGS).
#define RZV_GEN_KWFN(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f))

// ---- host binding classes ----------------------------------------------------

// Binds one entry point of `clr_class` into `slot` through the started host.
// True when bound; otherwise `failed` is set, `message` is the missing-method
// text and false is returned.
bool rzv_gen_set_method_ptr(HostEnvironment& environment, const char* assembly,
                            const char* clr_class, const char* name, void** slot, bool& failed,
                            std::string& message);

// ---- validity ----------------------------------------------------------------
// Records are made by fn_make_interop_host_state and checked by
// fn_check_host_state (ruzuvud/bridge/interop.h), as the interop kinds do.

// The exported validity queries are fn_query_host_state and fn_query_binding
// (ruzuvud/bridge/interop.h).

// ---- instances ---------------------------------------------------------------

// True when `self` holds a CLR object.  An instance made by T.__new__(T)
// without __init__ holds none: TypeError, false.
bool rzv_gen_has_handle(PyObject* self);

// tp_new after the validity check: the interpreter's generic allocation,
// handle null.
PyObject* rzv_gen_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// The end of a constructor call: with a Python exception pending the new
// handle (if any) is released and the instance keeps what it had (-1);
// otherwise an earlier handle is released and the new one stored (0).
int rzv_gen_store_new_handle(PyObject* self, void* handle, bool value_type);

// A property deletion (a setter called without a value): TypeError, -1.
int rzv_gen_refuse_delete();

// The shared slots, refusing an instance without a CLR object before the
// CLR is asked: repr gives "<%s object at %p>", == compares identity and
// hash is the pointer hash.  Class family and struct family.
PyObject* rzv_gen_object_repr(PyObject* self);
PyObject* rzv_gen_struct_repr(PyObject* self);
Py_hash_t rzv_gen_object_hash(PyObject* self);
Py_hash_t rzv_gen_struct_hash(PyObject* self);
PyObject* rzv_gen_object_richcompare(PyObject* self, PyObject* other, int op);
PyObject* rzv_gen_struct_richcompare(PyObject* self, PyObject* other, int op);
PyObject* rzv_gen_object_get_type(PyObject* self, PyObject* ignored);
PyObject* rzv_gen_struct_get_type(PyObject* self, PyObject* ignored);
PyObject* rzv_gen_disposable_exit(PyObject* self, PyObject* args);

// Kinds of wrapped type objects.
enum RzvGenTypeKind { RZV_GEN_CLASS_FAMILY = 0, RZV_GEN_STRUCT_FAMILY = 1 };
// Starts a wrapped type object: zero slots, default flags, the PyClrObject
// size, the shared slots of the family and generic allocation.
void rzv_gen_init_type(PyTypeObject* type, const char* name, RzvGenTypeKind family);

// ---- parameters ------------------------------------------------------------------

// A Byte[] parameter that the CLR writes into: fn_conv_py_bytes_to_clr_bytes
// with its refusals, then a read-only buffer is refused with TypeError
// "argument must be read-write bytes-like object, not '%s'".
int rzv_gen_conv_py_to_clr_writable_bytes(PyObject* obj, PyBytesArgBuilder* builder);
// Element access of a type with its own "btp_SqGetItem"/"btp_SqGetItemNoCheck"
// (status 0: the element in the record, 2: out of range, else failure) and a
// 32-bit length read; elements of an interface type.
typedef int32_t (*rzv_gen_item_fn)(void* handle, int32_t index, PyObjectOutArg* out);
typedef int32_t (*rzv_gen_length_fn)(void* handle);
typedef PyObject* (*rzv_gen_item_convert_fn)(const PyObjectOutArg& out);
struct RzvGenItems {
    rzv_gen_item_fn get;
    rzv_gen_item_fn get_nocheck;
    rzv_gen_length_fn length;
    rzv_gen_item_convert_fn convert;
};
// The sequence item slot: the index as given (no length added).
PyObject* rzv_gen_items_sq_item(PyObject* self, Py_ssize_t index, const RzvGenItems& items);
// The mapping subscript slot: an index (negative ones count from the end) or
// a slice, which makes a list.
PyObject* rzv_gen_items_mp_subscript(PyObject* self, PyObject* key, const RzvGenItems& items);

// The FileMode converter of the I/O sibling module, as an "O&" converter.
int rzv_gen_conv_py_to_clr_filemode(PyObject* obj, int32_t* value);

// ---- waits ---------------------------------------------------------------------

// The call of a `nogil` method (a task's wait_on_done()): `call` makes the
// one CLR call, given the handle of `self`, with the interpreter lock
// released.  A waiter makes it (a thread of the module's own, started once
// and kept on a stack of its own), for every thread, while that thread
// waits for its end: a thread other than the main one for its end alone,
// and the main thread, at every moment of the program (its exit functions
// and its finalizing too), as Lock.acquire() does: a signal cuts the wait
// short and its handler runs; one that raises (Ctrl-C: KeyboardInterrupt)
// ends the call with its exception and leaves the CLR call running, the
// waiter holding `self` until it ends, and one that raises nothing lets the
// wait go on.  The outcome
// (None, or the CLR exception, kept by the waiter as its texts and raised on
// the waiting thread) is the call's answer as soon as the CLR call ends; when
// the caller has left, the waiter drops it and lets go of `self` as the CLR
// call ends, or, once the program has begun to end, leaves `self` to the
// main thread's next wait or to the exit.  A later call on `self` waits for
// the end of such a call first.
PyObject* rzv_gen_unlocked_call(PyObject* self, void (*call)(void* handle));

// ---- results -------------------------------------------------------------------

// After a void call: None, or null when the CLR raised.
PyObject* rzv_gen_void_result();
// A ready object from the CLR (String, Byte[], Object): null without an
// exception is None; a result beside a pending exception is released.
PyObject* rzv_gen_object_result(PyObject* result);
// A CLR handle result converted by `to_py` (which takes it over); with an
// exception pending the handle is released and null returned.
PyObject* rzv_gen_handle_result(void* handle, PyObject* (*to_py)(void*));
// An interface result in its output record.
PyObject* rzv_gen_interface_result(const PyObjectOutArg& record,
                                   PyObject* (*to_py)(const PyObjectOutArg&));
// A stream (or looked-up) result in its output record.
PyObject* rzv_gen_stream_result(const PyCollectionArg& record);
// Releases the CLR handle of an output record left by a failed call.
void rzv_gen_release_record(const PyObjectOutArg& record);
void rzv_gen_release_record(const PyCollectionArg& record);

// ---- overload groups -------------------------------------------------------------

// One overload attempt: a reading that fails (rzv_gen_parse) fills the
// call's held-value slot and returns null (or -1); a candidate that takes
// the call leaves the slot null and its outcome is final.
typedef PyObject* (*rzv_gen_attempt)(PyObject* self, RzvGenCall& call);
typedef int (*rzv_gen_ctor_attempt)(PyObject* self, RzvGenCall& call);

// Attempts of one group, at most this many.
constexpr int rzv_gen_max_candidates = 64;

// Tries the attempts in order; the first that takes the call decides.  When
// none does: TypeError whose single argument is the list of str() of every
// held value, in candidate order.
PyObject* rzv_gen_run_group(PyObject* self, RzvGenCall& call, const rzv_gen_attempt* attempts,
                            int count);
// The same, given each attempt's table entry (that of its reading): a
// candidate whose reading of the call's positional arguments alone is
// certain to refuse it without running any code is passed over as its
// reading would pass it over, without calling its attempt, and the attempt
// of one that is called is told what the group found (RzvGenCall::found).
PyObject* rzv_gen_run_group(PyObject* self, RzvGenCall& call, const rzv_gen_attempt* attempts,
                            const RzvGenCandidate* candidates, int count);
int rzv_gen_run_ctor_group(PyObject* self, PyObject* args, PyObject* kwargs,
                           const rzv_gen_ctor_attempt* attempts, int count);

// ---- cast helpers -------------------------------------------------------------------

// The argument of a cast: 1 with the record filled, 0 when the object is no
// CLR wrapper (the cast answers (0, None) or False), -1 with TypeError for a
// wrapper of this module that holds no CLR object.
//   general: None (unless not_null) or any object whose type carries the host
//            marker, kind 0 reference / 1 value;
//   reference: only objects whose host marker is None.
int rzv_gen_cast_arg_general(PyObject* obj, VariantArg* record, bool not_null);
int rzv_gen_cast_arg_reference(PyObject* obj, void** handle);

PyObject* rzv_gen_cast_none();
// The CLR's answer of btp_CastTo/btp_CastAs: -1 with an exception (or any
// exception pending) is a failure, the handle released; 0 is (0, None);
// otherwise (status, a wrapper of `type` around the handle).
PyObject* rzv_gen_cast_result(int32_t status, void* handle, PyTypeObject* type);
// btp_TypeOf / btp_GetType: the Type wrapper of the reflection sibling; a
// pending exception, or RuntimeError "the CLR call failed without an
// exception (status 0)" when the CLR side answered 0 and raised nothing.
PyObject* rzv_gen_type_of_result(int32_t rc, void* type_handle);
// btp_IsAssignable of a cast helper: True/False, null when the CLR raised.
PyObject* rzv_gen_assignable_result(int32_t rc);
// _reinterpret_obj: the handle of a .Net Object argument (1), or TypeError
// "_reinterpret_obj() expects a .Net Object argument, got a %.100s object" (0).
int rzv_gen_reinterpret_arg(PyObject* obj, void** handle);
// btp_ReInterpretObj: a wrapper of `type` (None for a null handle); a 0 status
// is the "cannot convert from" TypeError, whether or not the CLR raised.
PyObject* rzv_gen_reinterpret_result(int32_t rc, PyObject* obj, void* handle,
                                     PyTypeObject* type);
// _reinterpret_obj of interfaces and static classes: TypeError
// "cannot convert from  '%.100s' to '%.100s'".
PyObject* rzv_gen_reinterpret_refused(PyObject* obj, PyTypeObject* type);
// _cast_from of a type that binds btp_CastFrom: the argument (a Type wrapper
// of the reflection sibling, else TypeError) and the answer.
int rzv_gen_cast_from_arg(PyObject* obj, void** type_handle);
PyObject* rzv_gen_cast_from_result(int32_t status, void* handle);
// _cast_from of every other type: (0, None).
PyObject* rzv_gen_cast_from_none(PyObject* self, PyObject* obj);

// ---- converters of wrapped types -------------------------------------------------------

// The validity check of a type: true (with its TypeError raised) when it
// cannot be used.
typedef bool (*rzv_gen_invalidate_fn)();

int rzv_gen_class_to_clr(PyObject* obj, void** out, PyTypeObject* type, const char* name,
                         rzv_gen_invalidate_fn invalidate, int32_t (*is_assignable)(void*));
int rzv_gen_struct_to_clr(PyObject* obj, VariantArg* out, PyTypeObject* type, const char* name,
                          rzv_gen_invalidate_fn invalidate,
                          int32_t (*is_assignable)(const VariantArg*));
int rzv_gen_interface_to_clr(PyObject* obj, VariantArg* out, PyTypeObject* type,
                             const char* name, rzv_gen_invalidate_fn invalidate,
                             int32_t (*is_assignable)(const VariantArg*));
// A class or struct handle as a new wrapper of exactly `type` (None for
// null); the wrapper takes the handle over, which is released on failure.
PyObject* rzv_gen_handle_to_py(void* handle, PyTypeObject* type);

// ---- enumerations ------------------------------------------------------------------------

enum RzvGenEnumWidth {
    RZV_GEN_I32 = 0,
    RZV_GEN_I16 = 1,
    RZV_GEN_U8 = 2,
    RZV_GEN_U16 = 3,
    RZV_GEN_U32 = 4,
    RZV_GEN_U64 = 5,
};

struct RzvGenEnumMember {
    const char* name;
    unsigned long long bits;  // the value's two's-complement bits
};

struct RzvGenEnumInfo {
    const char* name;                 // the class name, the CLR simple name
    const char* full_name;            // "quarel.ruzuvud.FileFormat", for the reports
    const char* module;               // __module__: the module it lives in
    const char* qualname;             // __qualname__: "FileFormat", "Owner.Kind" when nested
    bool flags;                       // enum.IntFlag (enum.IntEnum in 3.5)
    RzvGenEnumWidth width;
    const RzvGenEnumMember* members;
    int member_count;
    PyMethodDef* methods;             // the eight definitions, in installation order
    PyObject** type_pointer;          // wrpPy_tyds_<ID>_<T>
};

// The creator: the enum module's functional form, the class's __module__ and
// __qualname__ (so that members pickle by reference), the castable marker,
// the eight descriptors.  Only on success does *type_pointer get a reference
// of its own (an earlier one is released); a new reference is returned.
PyObject* rzv_gen_enum_create(const RzvGenEnumInfo& info);
// Python -> CLR: only members of `type` or of a subtype; the value read with
// the width's function and stored at `out` (a V of the width).
int rzv_gen_enum_to_clr(PyObject* obj, PyObject* type, const char* name, RzvGenEnumWidth width,
                        void* out);
// CLR -> Python: the member (or flag combination) for the value.
PyObject* rzv_gen_enum_to_py(PyObject* type, RzvGenEnumWidth width, unsigned long long bits);
// Reads a member's value for _as_uni_enum and get_type; false with the
// interpreter's error.
bool rzv_gen_enum_value(PyObject* member, RzvGenEnumWidth width, unsigned long long* bits);
// The cast answers of btp_CastTo/btp_CastAs and btp_ReInterpretObj.
PyObject* rzv_gen_enum_cast_result(int32_t status, PyObject* type, RzvGenEnumWidth width,
                                   unsigned long long bits);
// A 0 from btp_ReInterpretObj with no exception pending is a refusal:
// TypeError naming obj's type and the enumeration's full name.
PyObject* rzv_gen_enum_reinterpret_result(int32_t rc, PyObject* obj, PyObject* type,
                                          const char* full_name, RzvGenEnumWidth width,
                                          unsigned long long bits);
// btp_AsUniEnum: the Enum wrapper of the reflection sibling.
PyObject* rzv_gen_enum_boxed_result(int32_t rc, void* handle);

// ---- static members ----------------------------------------------------------------------

struct RzvGenStaticMember {
    const char* name;
    PyGetSetDef* field;          // static property or field
    PyMethodDef* static_part;    // mixed method: the static definition
    PyMethodDef* instance_part;  // mixed method: the instance definition
};

// The installer of a type's static members: each descriptor stored in the
// type's dictionary, in order; ImportError -1020 naming the type and member.
int rzv_gen_install_statics(PyTypeObject* type, const RzvGenStaticMember* members, int count);

// ---- module construction ----------------------------------------------------------------

// Interface wrapper types of one marker set, at most this many.
constexpr int rzv_gen_max_interfaces = 16;

struct RzvGenEnumEntry {
    PyObject* (*create)();              // wrpPy_eypi_<ID>_<T>
    const char* name;                   // the Python name (simple name when nested)
};

struct RzvGenTypeEntry {
    PyTypeObject* type;
    const char* name;                   // the Python name (the CLR simple name)
    const char16_t* clr_name;           // the registry key "Quarel.Ruzuvud.Image"
    bool value_type;                    // struct: host marker Ellipsis
    PyTypeObject* const* interfaces;    // the marker sets, or null
    int interface_count;
    int (*install_statics)();           // wrpPy_eypi_<ID>_<T>, or null
    const RzvGenEnumEntry* nested;      // enumerations declared inside the type, or null
    int nested_count;
};

struct RzvGenChildEntry {
    PyObject* (*init)();                // wrpPy_mlit_<ID>_<name>
    const char* name;                   // attribute name in the parent
};

struct RzvGenModuleInfo {
    PyModuleDef* definition;
    bool root;                          // adds the descriptor types first
    bool package;                       // __path__ = [], __package__ = own name
    const char* package_name;           // the value of __package__
    const RzvGenChildEntry* children;
    int child_count;
    PyTypeObject* const* foreign;       // interface types of other modules, readied first
    int foreign_count;
    const RzvGenTypeEntry* types;
    int type_count;
    const RzvGenEnumEntry* enums;
    int enum_count;
};

// Builds the module in the fixed order: create, (root) descriptor types,
// children, ready the types, create the enumerations, register/mark/add each
// type and install its static members, then __package__ and __path__.
// Start-up enters the finished tree in sys.modules (ruzuvud/module_table.h).
PyObject* rzv_gen_build_module(const RzvGenModuleInfo& info);

#endif  // RUZUVUD_BRIDGE_GENERATED_H
