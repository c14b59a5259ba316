// The runtime of generated wrapper code (ruzuvud/bridge/generated.h).
#include "ruzuvud/bridge/generated.h"

#include <climits>
#include <cstdlib>
#include <new>
#include <utility>

#include "ruzuvud/bridge/convert.h"
#include "ruzuvud/bridge/slice.h"
#include "ruzuvud/host/missing_method.h"
#include "ruzuvud/interned_ids.h"
#include "ruzuvud/modules.h"
#include "ruzuvud/seams.h"
#include "ruzuvud/types_map.h"

namespace {
// Accepts null, so callers can pass on whatever the CLR side wrote without testing it first. The
// flag must match how the handle was made: a struct handle goes back through free_struct, any
// other through free_instance.
void release_handle(void* handle, bool value_type) {
    if (handle == nullptr) {
        return;
    }
    if (value_type) {
        ExchangeHost::get_instance().free_struct(handle);
    } else {
        ExchangeHost::get_instance().free_instance(handle);
    }
}

// The null result lets a function that returns an object end with this call. Callers with another
// return type, such as rzv_gen_has_handle, drop the result and use only the pending TypeError.
PyObject* no_clr_object(PyObject* obj) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object holds no CLR object", Py_TYPE(obj)->tp_name);
    return nullptr;
}

// A wrapper of this module whose handle is null.
bool is_empty_wrapper(PyObject* obj) {
    // The kind is needed only as an out argument and is not looked at. The module test stands
    // first, so the handle is read only from an object already known to be one of this module's
    // wrappers.
    int kind = 0;
    return fn_is_this_module_clr_instance(obj, &kind) && fn_clr_handle_of(obj) == nullptr;
}

// Makes no call into the CLR, so a wrapper with no handle can still be printed, for instance in a
// traceback or a debugger.
PyObject* fallback_repr(PyObject* self) {
    return PyUnicode_FromFormat("<%s object at %p>", Py_TYPE(self)->tp_name, self);
}

// Comparison for wrappers with no CLR object to ask. Ordering operators get NotImplemented, so
// Python tries the other operand and raises TypeError if that one declines too.
PyObject* identity_compare(PyObject* self, PyObject* other, int op) {
    if (op != Py_EQ && op != Py_NE) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const bool same = self == other;
    // The outer comparison flips the answer for !=. Two different objects with != give same =
    // false and (op == Py_EQ) = false, which are equal, so the result is True; with == they give
    // false against true, so False.
    return Py_NewRef((same == (op == Py_EQ)) ? Py_True : Py_False);
}

}  // namespace

// ---- host binding classes ----------------------------------------------------

bool rzv_gen_set_method_ptr(HostEnvironment& environment, const char* assembly,
                            const char* clr_class, const char* name, void** slot, bool& failed,
                            std::string& message) {
    // On success the delegate is in *slot, and message and failed keep their values. The flag is
    // only ever raised here, so a caller can bind many methods in a row and test it once; message
    // then holds the text of the latest failure.
    const int code = environment.try_create_delegate(assembly, clr_class, name, slot);
    if (code == 0) {
        return true;
    }
    message = missing_method_error_message(assembly, clr_class, name, code);
    failed = true;
    return false;
}

// ---- instances ---------------------------------------------------------------

bool rzv_gen_has_handle(PyObject* self) {
    // The guard in front of calls that need a CLR object. When it returns false a TypeError is
    // already pending, so the caller only has to return its own failure value.
    if (fn_clr_handle_of(self) != nullptr) {
        return true;
    }
    no_clr_object(self);
    return false;
}

// PyType_GenericNew ignores both argument objects and takes zero-filled memory from tp_alloc. The
// wrapper therefore starts with a null handle, which is the state the fallbacks below are for,
// until rzv_gen_store_new_handle puts one in.
PyObject* rzv_gen_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return PyType_GenericNew(type, args, kwargs);
}

// Takes over the handle in both outcomes. With an exception pending from the constructor call, it
// is released and the wrapper keeps what it held before; otherwise the wrapper owns it. The 0 and
// -1 follow the convention of tp_init.
int rzv_gen_store_new_handle(PyObject* self, void* handle, bool value_type) {
    if (PyErr_Occurred()) {
        release_handle(handle, value_type);
        return -1;
    }
    PyClrObject* o = reinterpret_cast<PyClrObject*>(self);
    // Calling __init__ again on a live object arrives here with a handle already in place. The new
    // one is stored before the old one is released, so the wrapper does not point at a freed
    // handle in between.
    void* earlier = o->handle;
    o->handle = handle;
    release_handle(earlier, value_type);
    return 0;
}

// Python calls a property setter with a null value for "del obj.x". The -1 is the failure value
// such a setter must return along with the exception.
int rzv_gen_refuse_delete() {
    PyErr_SetString(PyExc_TypeError, "can't delete a property of a CLR object");
    return -1;
}

// The CLR side makes the text only when there is an object to ask; an empty wrapper gets the plain
// type name and address.
PyObject* rzv_gen_object_repr(PyObject* self) {
    return fn_clr_handle_of(self) != nullptr ? wrapClrObject_str(self) : fallback_repr(self);
}

PyObject* rzv_gen_struct_repr(PyObject* self) {
    return fn_clr_handle_of(self) != nullptr ? wrapClrStruct_str(self) : fallback_repr(self);
}

// Without a handle the hash comes from the wrapper's own address. That agrees with
// identity_compare, where an empty wrapper equals nothing but itself, so equal objects still have
// equal hashes.
Py_hash_t rzv_gen_object_hash(PyObject* self) {
    return fn_clr_handle_of(self) != nullptr ? wrapClrObject_hash(self) : _Py_HashPointer(self);
}

Py_hash_t rzv_gen_struct_hash(PyObject* self) {
    return fn_clr_handle_of(self) != nullptr ? wrapClrStruct_hash(self) : _Py_HashPointer(self);
}

// Either side may be empty, so both are tested before the CLR comparison runs. An `other` that is
// no wrapper at all does not count as empty and is left to wrapClrObject_tp_richcompare.
PyObject* rzv_gen_object_richcompare(PyObject* self, PyObject* other, int op) {
    if (fn_clr_handle_of(self) == nullptr || is_empty_wrapper(other)) {
        return identity_compare(self, other, op);
    }
    return wrapClrObject_tp_richcompare(self, other, op);
}

// Follows the same rule as the object version and differs only in the comparison it hands over to,
// which has to match the struct family's handles.
PyObject* rzv_gen_struct_richcompare(PyObject* self, PyObject* other, int op) {
    if (fn_clr_handle_of(self) == nullptr || is_empty_wrapper(other)) {
        return identity_compare(self, other, op);
    }
    return wrapClrStruct_tp_richcompare(self, other, op);
}

// The handle test leaves a TypeError behind when it fails, so the null returned here has its
// exception.
PyObject* rzv_gen_object_get_type(PyObject* self, PyObject* ignored) {
    return rzv_gen_has_handle(self) ? wrapClrObject_get_type(self, ignored) : nullptr;
}

PyObject* rzv_gen_struct_get_type(PyObject* self, PyObject* ignored) {
    return rzv_gen_has_handle(self) ? wrapClrStruct_get_type(self, ignored) : nullptr;
}

// Leaving a "with" block on an empty wrapper raises TypeError instead of passing a null handle on
// to be disposed.
PyObject* rzv_gen_disposable_exit(PyObject* self, PyObject* args) {
    return rzv_gen_has_handle(self) ? wrpPye_bltp_idisposable_exit(self, args) : nullptr;
}

// Fills in the slots at run time and must run before PyType_Ready, which builds the type's
// dictionary and its inherited slots from what it finds. Both families share one instance layout,
// PyClrObject; they differ in how a handle is freed, printed, hashed and compared, so the four
// slots have to come from the same family.
void rzv_gen_init_type(PyTypeObject* type, const char* name, RzvGenTypeKind family) {
    rzv::init_type_object(type, name, sizeof(PyClrObject));
    if (family == RZV_GEN_STRUCT_FAMILY) {
        type->tp_dealloc = wrapClrStruct_tp_dealloc;
        type->tp_repr = rzv_gen_struct_repr;
        type->tp_hash = rzv_gen_struct_hash;
        type->tp_richcompare = rzv_gen_struct_richcompare;
    } else {
        type->tp_dealloc = wrapClrObject_tp_dealloc;
        type->tp_repr = rzv_gen_object_repr;
        type->tp_hash = rzv_gen_object_hash;
        type->tp_richcompare = rzv_gen_object_richcompare;
    }
    // This allocator zeroes the instance, and rzv_gen_tp_new relies on that for the null handle of
    // a new wrapper.
    type->tp_alloc = PyType_GenericAlloc;
}

// ---- parameters ------------------------------------------------------------------

int rzv_gen_conv_py_to_clr_writable_bytes(PyObject* obj, PyBytesArgBuilder* builder) {
    // The byte[] converter's refusals come first; of what it takes, only a
    // buffer the CLR may write into is kept.
    if (!fn_conv_py_bytes_to_clr_bytes(obj, builder)) {
        return 0;
    }
    // None brings no buffer, so its view is not examined. Python's bytes exports a read-only
    // buffer and is refused by this test, while bytearray exports a writable one. As for any "O&"
    // converter, 0 means an exception is set and 1 means success.
    if (obj != Py_None && builder->get_view()->readonly) {
        PyErr_Format(PyExc_TypeError, "argument must be read-write bytes-like object, not '%s'",
                     Py_TYPE(obj)->tp_name);
        return 0;
    }
    return 1;
}

// ---- element access ------------------------------------------------------------

namespace {

// One element by "btp_SqGetItem" (or the unchecked form): status 2 is
// IndexError, another failure the error the CLR side left pending or, when
// it left none, a SystemError of its own.
PyObject* item_at(void* handle, Py_ssize_t index, rzv_gen_item_fn get,
                  rzv_gen_item_convert_fn convert) {
    // The CLR index is 32 bits wide. Without this test the cast below would wrap: 4294967296 would
    // turn into 0 and quietly read the first element.
    if (index < INT32_MIN || index > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "the index (%zi) is out of the INT32 range", index);
        return nullptr;
    }
    PyObjectOutArg out = {nullptr, 0};
    const int32_t status = get(handle, static_cast<int32_t>(index), &out);
    // Status 0 alone is not proof of success, because the CLR side can leave a Python exception
    // pending as well. Only when both agree is the record handed to convert.
    if (status == 0 && !PyErr_Occurred()) {
        return convert(out);
    }
    // A failed call may still have written a handle. Nobody else will see it, so it is released
    // before the error is sorted out.
    if (out.handle != nullptr) {
        ExchangeHost::get_instance().free_instance(out.handle);
    }
    // A pending exception says more than the status does, so it is kept and the status is ignored.
    if (PyErr_Occurred()) {
        return nullptr;
    }
    // IndexError matters beyond the message: Python's iteration over a type that has only sq_item
    // ends when it sees this exception, whereas the SystemError below would escape from the loop.
    if (status == 2) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
    } else {
        PyErr_Format(PyExc_SystemError, "reading the element at %zi failed (status %d)", index,
                     static_cast<int>(status));
    }
    return nullptr;
}

}  // namespace

// The index goes on unchanged, with no adjustment for negative values here. PySequence_GetItem
// adds the length itself for types that have sq_length, so adding it again would shift the index
// twice.
PyObject* rzv_gen_items_sq_item(PyObject* self, Py_ssize_t index, const RzvGenItems& items) {
    if (!rzv_gen_has_handle(self)) {
        return nullptr;
    }
    return item_at(fn_clr_handle_of(self), index, items.get, items.convert);
}

PyObject* rzv_gen_items_mp_subscript(PyObject* self, PyObject* key, const RzvGenItems& items) {
    if (!rzv_gen_has_handle(self)) {
        return nullptr;
    }
    void* const handle = fn_clr_handle_of(self);
    // Read once, before the key is looked at, and used for both index and slice. A failed read
    // shows only as a pending exception, so that is tested before the number is used.
    const int32_t length = items.length(handle);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    if (PyIndex_Check(key)) {
        // With PyExc_IndexError given, an integer too large for Py_ssize_t raises that error
        // instead of being clipped. The value -1 is also an ordinary index, so only a pending
        // exception marks it as a failure.
        Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (index == -1 && PyErr_Occurred()) {
            return nullptr;
        }
        if (index < 0) {
            // With length 5, the key -2 becomes 3. The key -7 becomes -2 and stays negative; it is
            // passed on like that, and the bounds check is left to items.get.
            index += length;
        }
        return item_at(handle, index, items.get, items.convert);
    }
    if (PySlice_Check(key)) {
        Py_ssize_t start = 0;
        Py_ssize_t stop = 0;
        Py_ssize_t step = 0;
        if (rzv::slice_unpack(key, &start, &stop, &step) < 0) {
            return nullptr;
        }
        const Py_ssize_t count = rzv::slice_adjust(length, &start, &stop, step);
        // The new list has null slots until the loop fills them. A count of zero or less gives an
        // empty list, and the loop then does not run.
        PyObject* list = PyList_New(count > 0 ? count : 0);
        if (list == nullptr) {
            return nullptr;
        }
        // Each position is computed from the start, which works for both directions: start 4, step
        // -2 and count 3 read the elements 4, 2 and 0.
        for (Py_ssize_t i = 0; i < count; ++i) {
            // the unchecked read's status counts as the checked one's
            PyObject* element = item_at(handle, start + i * step, items.get_nocheck, items.convert);
            if (element == nullptr) {
                // Dropping a partly filled list is allowed: the elements stored so far are
                // released with it and the null slots are skipped. The exception set by item_at
                // stays pending.
                Py_DECREF(list);
                return nullptr;
            }
            // The macro takes over the reference to the element, so there is no release here.
            PyList_SET_ITEM(list, i, element);
        }
        return list;
    }
    PyErr_Format(PyExc_TypeError, "list indices must be integers or slices, not %.200s",
                 Py_TYPE(key)->tp_name);
    return nullptr;
}

int rzv_gen_conv_py_to_clr_filemode(PyObject* obj, int32_t* value) {
    // The converter is reached through a pointer that may still be null, and calling it then would
    // crash the process. The SystemError turns that into an ordinary Python failure.
    if (wrpPyl_convcaps_py_to_clr_54938D61_FileMode == nullptr) {
        PyErr_SetString(PyExc_SystemError, "the FileMode converter is not loaded");
        return 0;
    }
    return wrpPyl_convcaps_py_to_clr_54938D61_FileMode(obj, value);
}

// ---- results -------------------------------------------------------------------

PyObject* rzv_gen_void_result() {
    // A CLR call without a result can report failure only through the pending exception. Returning
    // None while one is set would make the interpreter raise a SystemError about the result.
    if (PyErr_Occurred()) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Takes over the reference to `result`. A null with no exception pending stands for a CLR null and
// becomes None; a null together with an exception is a failure.
PyObject* rzv_gen_object_result(PyObject* result) {
    if (PyErr_Occurred()) {
        Py_XDECREF(result);
        return nullptr;
    }
    if (result == nullptr) {
        Py_RETURN_NONE;
    }
    return result;
}

// The handle belongs to this function on entry. It is released if an exception is pending, since
// no wrapper will be made to own it; otherwise to_py gets it and deals with null as well.
PyObject* rzv_gen_handle_result(void* handle, PyObject* (*to_py)(void*)) {
    if (PyErr_Occurred()) {
        release_handle(handle, false);
        return nullptr;
    }
    return to_py(handle);
}

void rzv_gen_release_record(const PyObjectOutArg& record) {
    release_handle(record.handle, false);
}

void rzv_gen_release_record(const PyCollectionArg& record) {
    // Only these two kinds are treated as carrying a handle in `value`. For any other kind the
    // field is left alone, because releasing something that is not a handle would corrupt the CLR
    // side's bookkeeping.
    if (record.kind == HK_REFOBJ || record.kind == HK_VALUE) {
        release_handle(record.value, false);
    }
}

// Works as rzv_gen_handle_result does, but passes the whole record on, so that to_py can see more
// than the bare handle.
PyObject* rzv_gen_interface_result(const PyObjectOutArg& record,
                                   PyObject* (*to_py)(const PyObjectOutArg&)) {
    if (PyErr_Occurred()) {
        rzv_gen_release_record(record);
        return nullptr;
    }
    return to_py(record);
}

PyObject* rzv_gen_stream_result(const PyCollectionArg& record) {
    // The exception is tested before the conversion, so a record left by a failed call is not
    // turned into a Python object; what it may hold is released instead.
    if (PyErr_Occurred()) {
        rzv_gen_release_record(record);
        return nullptr;
    }
    return wrpPye_conv_clr_to_py_stream(record);
}

// ---- overload groups -------------------------------------------------------------

void rzv_gen_hold(PyObject** held) {
    // Moves the pending exception into *held, which leaves the error state clear for the next
    // overload to be tried. The slot is overwritten without being released, so it must not own a
    // reference on entry. It is filled in both branches, with None when there was no exception.
    rzv::FetchedError error;
    error.fetch();
    if (error.value != nullptr) {
        *held = error.value;
        // The reference now belongs to *held. Clearing the field stops FetchedError from treating
        // it as its own.
        error.value = nullptr;
    } else {
        *held = Py_NewRef(Py_None);
    }
}

// ---- cast helpers -------------------------------------------------------------------

int rzv_gen_cast_arg_general(PyObject* obj, VariantArg* record, bool not_null) {
    // There are three answers: 1 with the record filled, 0 when the object does not fit and this
    // function has set no exception, and -1 with a TypeError pending. Callers must tell 0 from -1,
    // because after 0 they still have to report or try something else. None counts as a null
    // reference unless not_null is set.
    if (obj == Py_None) {
        if (not_null) {
            return 0;
        }
        record->kind = HK_REFOBJ;
        record->value = nullptr;
        return 1;
    }
    int kind = 0;
    if (!fn_is_instance_has_host_markattr(obj, &kind)) {
        return 0;
    }
    // A wrapper of the right sort but without a handle is an error of its own, not a mismatch.
    // Answering 0 would let the caller go on and report the wrong reason.
    if (is_empty_wrapper(obj)) {
        no_clr_object(obj);
        return -1;
    }
    // The handle is borrowed from the wrapper, so the record is good only while obj is alive, and
    // its user must not release the handle.
    record->kind = kind;
    record->value = fn_clr_handle_of(obj);
    return 1;
}

// Uses the same three answers as rzv_gen_cast_arg_general, but for reference objects only. None
// has no branch here; rzv_gen_class_to_clr deals with it before it calls. The handle written out
// is borrowed from obj.
int rzv_gen_cast_arg_reference(PyObject* obj, void** handle) {
    if (!fn_is_refobj_has_host_markattr(obj)) {
        return 0;
    }
    if (is_empty_wrapper(obj)) {
        no_clr_object(obj);
        return -1;
    }
    *handle = fn_clr_handle_of(obj);
    return 1;
}

// Status 0 with no object is the answer "this cast does not apply". It is a normal result, not an
// exception.
PyObject* rzv_gen_cast_none() {
    return PyShCastOpResult_New(0, nullptr);
}

namespace {

// (status, obj) for a new reference `obj` (None or null: no object).
PyObject* cast_with(int32_t status, PyObject* obj) {
    // A null may mean that the conversion failed or just that there is no object. The pending
    // exception tells the two apart, and a failed conversion must not be wrapped up as a result.
    if (obj == nullptr) {
        return PyErr_Occurred() ? nullptr : PyShCastOpResult_New(status, nullptr);
    }
    PyObject* result = PyShCastOpResult_New(status, obj == Py_None ? nullptr : obj);
    // The caller's reference is given up here in every case that gets this far, including None and
    // a result that could not be created.
    Py_DECREF(obj);
    return result;
}

}  // namespace

// Owns the handle on entry. It is released when an exception is pending and when the status is 0,
// as no wrapper is built in either case; for any other status the wrapper is made and the status
// is passed along unchanged.
PyObject* rzv_gen_cast_result(int32_t status, void* handle, PyTypeObject* type) {
    if (PyErr_Occurred()) {
        release_handle(handle, false);
        return nullptr;
    }
    if (status == 0) {
        release_handle(handle, false);
        return rzv_gen_cast_none();
    }
    return cast_with(status, rzv_gen_handle_to_py(handle, type));
}

PyObject* rzv_gen_type_of_result(int32_t rc, void* type_handle) {
    // Tested before rc, so that an exception raised by the CLR side is kept and not replaced by
    // the general RuntimeError below.
    if (PyErr_Occurred()) {
        release_handle(type_handle, false);
        return nullptr;
    }
    if (rc == 0) {
        // a failure the CLR side did not explain is still a failure, not
        // the null Type (a handle written anyway is not ours to keep)
        release_handle(type_handle, false);
        PyErr_Format(PyExc_RuntimeError, "the CLR call failed without an exception (status %d)",
                     static_cast<int>(rc));
        return nullptr;
    }
    return wrpPyl_convcaps_clr_to_py_C08ECFAB_Type(type_handle);
}

// Here 0 is a proper answer, False, unlike in rzv_gen_type_of_result. A failure can therefore be
// seen only from the pending exception, which has to be tested first.
PyObject* rzv_gen_assignable_result(int32_t rc) {
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return PyBool_FromLong(rc != 0);
}

int rzv_gen_reinterpret_arg(PyObject* obj, void** handle) {
    if (wrpPyl_trancaps_py_to_clr_359C4ED8_Object(obj, handle)) {
        return 1;
    }
    // Setting this error replaces any that the converter left, so the caller sees a message that
    // names the function it called.
    PyErr_Format(PyExc_TypeError, "_reinterpret_obj() expects a .Net Object argument, got a %.100s object",
                 Py_TYPE(obj)->tp_name);
    return 0;
}

// Releases the handle on both failure roads and hands it to the new wrapper on success. `obj` is
// needed only for its type name in the refusal.
PyObject* rzv_gen_reinterpret_result(int32_t rc, PyObject* obj, void* handle, PyTypeObject* type) {
    if (PyErr_Occurred()) {
        release_handle(handle, false);
        return nullptr;
    }
    if (rc == 0) {
        // no reinterpretation exists: a failure, even when the CLR side said
        // nothing more (a handle written anyway is not ours to keep)
        release_handle(handle, false);
        return rzv_gen_reinterpret_refused(obj, type);
    }
    return rzv_gen_handle_to_py(handle, type);
}

// The result is null on every call, so that callers can return it directly. Only type names go
// into the message; the object's own repr is not run.
PyObject* rzv_gen_reinterpret_refused(PyObject* obj, PyTypeObject* type) {
    PyErr_Format(PyExc_TypeError, "cannot convert from  '%.100s' to '%.100s'",
                 Py_TYPE(obj)->tp_name, type->tp_name);
    return nullptr;
}

// The 1 and 0 have the meaning of an "O&" converter. Any earlier error from the Type converter is
// replaced by the message below.
int rzv_gen_cast_from_arg(PyObject* obj, void** type_handle) {
    if (wrpPyl_trancaps_py_to_clr_C08ECFAB_Type(obj, type_handle)) {
        return 1;
    }
    PyErr_Format(PyExc_TypeError, "_cast_from() expects a .Net Type argument, got a %.100s object",
                 Py_TYPE(obj)->tp_name);
    return 0;
}

// Takes the same steps as rzv_gen_cast_result, except that no wrapper type is passed in: the
// general Object converter turns the handle into a Python object.
PyObject* rzv_gen_cast_from_result(int32_t status, void* handle) {
    if (PyErr_Occurred()) {
        release_handle(handle, false);
        return nullptr;
    }
    if (status == 0) {
        release_handle(handle, false);
        return rzv_gen_cast_none();
    }
    return cast_with(status, wrpPyl_convcaps_clr_to_py_359C4ED8_Object(handle));
}

// The two unused parameters give it the signature of a PyCFunction, so a method table can point to
// it directly.
PyObject* rzv_gen_cast_from_none(PyObject*, PyObject*) {
    return rzv_gen_cast_none();
}

// ---- converters of wrapped types -------------------------------------------------------

namespace {

// Returns the 0 that the converters below use for failure, so they can end with this call.
int refuse(PyObject* obj, const char* name) {
    PyErr_Format(PyExc_TypeError, "can't build %s value from '%s'", name, Py_TYPE(obj)->tp_name);
    return 0;
}

}  // namespace

// Out of line, so that the test build's seam reaches the converters that
// generated code instantiates: there a yes can come with an exception
// (seam "assignable.yes"), as from a CLR side that failed after answering.
int fn_assignable_answer(int32_t answer) {
    // A "no" cancels any exception that came with it. The converters then go on to refuse(), whose
    // TypeError names the wanted type.
    if (answer == 0) {
        PyErr_Clear();
        return 0;
    }
    (void)RZV_SEAM("assignable.yes");
    // A "yes" with an exception pending counts as a failure. Going on would call into the CLR with
    // an error already set, and it would surface later in an unrelated place.
    return PyErr_Occurred() != nullptr ? -1 : 1;
}

// Tries the cheap answers first: None, then an instance of the wrapper type or a subclass, and
// only then a question to the CLR side. `*out` is written only on success, and the handle in it is
// borrowed from obj. Every return of 0 must leave an exception pending.
int rzv_gen_class_to_clr(PyObject* obj, void** out, PyTypeObject* type, const char* name,
                         rzv_gen_invalidate_fn invalidate, int32_t (*is_assignable)(void*)) {
    if (obj == Py_None) {
        *out = nullptr;
        return 1;
    }
    if (PyObject_TypeCheck(obj, type)) {
        if (!rzv_gen_has_handle(obj)) {
            return 0;
        }
        *out = fn_clr_handle_of(obj);
        return 1;
    }
    void* handle = nullptr;
    // A negative answer already has its TypeError, so it returns at once. A 0 skips the question
    // to the CLR and falls through to the refusal.
    const int rc = rzv_gen_cast_arg_reference(obj, &handle);
    if (rc < 0) {
        return 0;
    }
    if (rc > 0) {
        // Must come before is_assignable, which may be called only for a type that is still
        // usable. This code sets no exception of its own here, so a callback that returns true has
        // to leave one.
        if (invalidate()) {
            return 0;
        }
        const int answer = fn_assignable_answer(is_assignable(handle));
        if (answer < 0) {
            return 0;
        }
        if (answer > 0) {
            *out = handle;
            return 1;
        }
    }
    // Reached in two cases: the object is no CLR reference object, or the CLR side said that it is
    // not assignable.
    return refuse(obj, name);
}

// The slow path shared by the struct and interface converters: another
// CLR wrapper is accepted when the type is valid and the CLR side says it is
// assignable; anything else is refused.
static int assignable_to_clr(PyObject* obj, VariantArg* out, const char* name,
                             rzv_gen_invalidate_fn invalidate,
                             int32_t (*is_assignable)(const VariantArg*)) {
    // The work is done in a local record, so the caller's `out` keeps its value when the object is
    // refused. The `true` makes None a mismatch; a converter that wants to accept None has to do
    // so before calling.
    VariantArg record = {0, 0, nullptr};
    const int rc = rzv_gen_cast_arg_general(obj, &record, true);
    if (rc < 0) {
        return 0;
    }
    if (rc > 0) {
        if (invalidate()) {
            return 0;
        }
        const int answer = fn_assignable_answer(is_assignable(&record));
        if (answer < 0) {
            return 0;
        }
        if (answer > 0) {
            *out = record;
            return 1;
        }
    }
    return refuse(obj, name);
}

int rzv_gen_struct_to_clr(PyObject* obj, VariantArg* out, PyTypeObject* type, const char* name,
                          rzv_gen_invalidate_fn invalidate,
                          int32_t (*is_assignable)(const VariantArg*)) {
    // Only the exact type takes the short way. An instance of a subclass goes through the CLR
    // question like any other wrapper, and None ends in the refusal.
    if (Py_TYPE(obj) == type) {
        if (!rzv_gen_has_handle(obj)) {
            return 0;
        }
        out->kind = HK_VALUE;
        out->value = fn_clr_handle_of(obj);
        return 1;
    }
    return assignable_to_clr(obj, out, name, invalidate, is_assignable);
}

int rzv_gen_interface_to_clr(PyObject* obj, VariantArg* out, PyTypeObject* type,
                             const char* name, rzv_gen_invalidate_fn invalidate,
                             int32_t (*is_assignable)(const VariantArg*)) {
    // A null interface is passed as a null reference object. Without this branch None would be
    // refused by the shared slow path.
    if (obj == Py_None) {
        out->kind = HK_REFOBJ;
        out->value = nullptr;
        return 1;
    }
    int kind = 0;
    // The short way covers the interface's own wrapper type and wrappers of this module that are
    // marked as having the interface, so neither needs a CLR call. When the first half is true the
    // second does not run and `kind` stays 0.
    if (Py_TYPE(obj) == type ||
        (fn_is_this_module_clr_instance(obj, &kind) && fn_contains_additional_ifc_markattr(obj, type))) {
        if (!rzv_gen_has_handle(obj)) {
            return 0;
        }
        // Because `kind` is not filled in for an exact match, that case names HK_REFOBJ itself. A
        // wrapper of another type keeps the kind found for it, so a struct that has the interface
        // is not passed off as a reference object.
        out->kind = Py_TYPE(obj) == type ? HK_REFOBJ : kind;
        out->value = fn_clr_handle_of(obj);
        return 1;
    }
    return assignable_to_clr(obj, out, name, invalidate, is_assignable);
}

// A CLR null becomes None instead of a wrapper without a handle, so Python code can test for it
// with "is None".
PyObject* rzv_gen_handle_to_py(void* handle, PyTypeObject* type) {
    if (handle == nullptr) {
        Py_RETURN_NONE;
    }
    return fn_py_clr_type_generic_new(handle, type);
}

// ---- enumerations ------------------------------------------------------------------------

namespace {

bool signed_width(RzvGenEnumWidth width) {
    return width == RZV_GEN_I32 || width == RZV_GEN_I16;
}

// From 3.11 on, the enum module reads a negative value given to a flag class
// as a complement within the class's own bits: IntFlag(-32768) of a class
// whose highest flag is bit 14 is 0, the sign bit lost.  There a flag class
// of a signed width gets the value's unsigned reading, which the converter
// to the CLR cuts back to the same bits.
#if PY_VERSION_HEX >= 0x030B0000
constexpr bool k_flags_fold_negatives = true;
#else
constexpr bool k_flags_fold_negatives = false;
#endif

// Looks only at the sign bit of the given width, whatever stands above it. For RZV_GEN_I16 the
// value -32768 has bit 15 set and gives true, while 0x10000 gives false. Unsigned widths have no
// sign bit to ask about.
bool sign_bit_set(RzvGenEnumWidth width, unsigned long long bits) {
    switch (width) {
    case RZV_GEN_I32:
        return (bits & 0x80000000ull) != 0;
    case RZV_GEN_I16:
        return (bits & 0x8000ull) != 0;
    default:
        return false;
    }
}

// The Python int of a value of the width; `as_unsigned` reads a signed
// width's bits as unsigned.
PyObject* make_int(RzvGenEnumWidth width, unsigned long long bits, bool as_unsigned) {
    // The casts go through the unsigned type of the same width first, which cuts off sign-extended
    // upper bits. For RZV_GEN_I16, bits 0xFFFFFFFFFFFF8000 become 0x8000, which is read as -32768,
    // or as 32768 when as_unsigned is set.
    switch (width) {
    case RZV_GEN_I32:
        if (as_unsigned) {
            return PyLong_FromUnsignedLong(static_cast<uint32_t>(bits));
        }
        return PyLong_FromLong(static_cast<int32_t>(static_cast<uint32_t>(bits)));
    case RZV_GEN_I16:
        if (as_unsigned) {
            return PyLong_FromUnsignedLong(static_cast<uint16_t>(bits));
        }
        return PyLong_FromLong(static_cast<int16_t>(static_cast<uint16_t>(bits)));
    case RZV_GEN_U8:
        return PyLong_FromUnsignedLong(static_cast<uint8_t>(bits));
    case RZV_GEN_U16:
        return PyLong_FromUnsignedLong(static_cast<uint16_t>(bits));
    case RZV_GEN_U32:
        return PyLong_FromUnsignedLong(static_cast<uint32_t>(bits));
    case RZV_GEN_U64:
        // The widest case leaves the switch and uses the return below it, which also gives the
        // function a result for a width outside the list.
        break;
    }
    return PyLong_FromUnsignedLongLong(bits);
}

// `out` must point to an integer of exactly this width: a wider variable would keep old upper
// bytes, a narrower one would be overrun. Only the low bits are stored, so an RZV_GEN_I16 value
// that Python held as 32768 arrives as -32768.
void store_value(RzvGenEnumWidth width, unsigned long long bits, void* out) {
    switch (width) {
    case RZV_GEN_I32:
        *static_cast<int32_t*>(out) = static_cast<int32_t>(static_cast<uint32_t>(bits));
        break;
    case RZV_GEN_I16:
        *static_cast<int16_t*>(out) = static_cast<int16_t>(static_cast<uint16_t>(bits));
        break;
    case RZV_GEN_U8:
        *static_cast<uint8_t*>(out) = static_cast<uint8_t>(bits);
        break;
    case RZV_GEN_U16:
        *static_cast<uint16_t*>(out) = static_cast<uint16_t>(bits);
        break;
    case RZV_GEN_U32:
        *static_cast<uint32_t*>(out) = static_cast<uint32_t>(bits);
        break;
    case RZV_GEN_U64:
        *static_cast<uint64_t*>(out) = bits;
        break;
    }
}

}  // namespace

// Reads the member as a number and widens it to 64 bits; on failure *bits is not touched and the
// exception stays. A negative value is sign-extended: -2 becomes 0xFFFFFFFFFFFFFFFE, and
// store_value later keeps the low bits that give -2 again.
bool rzv_gen_enum_value(PyObject* member, RzvGenEnumWidth width, unsigned long long* bits) {
    if (signed_width(width)) {
        const long v = PyLong_AsLong(member);
        // The conversion returns -1 both for an error and for a member whose value is -1, so the
        // pending exception has to decide. The unsigned branches do the same with their largest
        // value.
        if (v == -1 && PyErr_Occurred()) {
            return false;
        }
        *bits = static_cast<unsigned long long>(v);
    } else if (width == RZV_GEN_U64) {
        // Has its own branch because unsigned long is only 32 bits wide on some platforms, such as
        // 64-bit Windows, and would not hold every value.
        const unsigned long long v = PyLong_AsUnsignedLongLong(member);
        if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            return false;
        }
        *bits = v;
    } else {
        const unsigned long v = PyLong_AsUnsignedLong(member);
        if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
            return false;
        }
        *bits = v;
    }
    return true;
}

int rzv_gen_enum_to_clr(PyObject* obj, PyObject* type, const char* name, RzvGenEnumWidth width,
                        void* out) {
    // A class that has not been created yet is null and matches nothing. Plain integers are
    // refused too, even when a member has that value: only instances of the enumeration class get
    // through.
    if (type == nullptr || !PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type))) {
        return refuse(obj, name);
    }
    unsigned long long bits = 0;
    if (!rzv_gen_enum_value(obj, width, &bits)) {
        return 0;
    }
    store_value(width, bits, out);
    return 1;
}

PyObject* rzv_gen_enum_to_py(PyObject* type, RzvGenEnumWidth width, unsigned long long bits) {
    bool as_unsigned = false;
    // When the constant is false the whole block drops out. Otherwise the import and the subclass
    // test run only for values with the sign bit set, so ordinary values cost nothing extra.
    if (k_flags_fold_negatives && sign_bit_set(width, bits)) {
        // rare: only a value with the sign bit asks what the class is
        PyObject* flag = PyShImport_ImportType("enum", PyWrpIdTypeName_IntFlag);
        if (flag == nullptr) {
            return nullptr;
        }
        const int is_flag = PyObject_IsSubclass(type, flag);
        Py_DECREF(flag);
        if (is_flag < 0) {
            return nullptr;
        }
        as_unsigned = is_flag == 1;
    }
    PyObject* value = make_int(width, bits, as_unsigned);
    if (value == nullptr) {
        return nullptr;
    }
    // Calling the class looks the member up by value. An IntEnum raises ValueError for a value
    // that no member has, and that null is passed on; an IntFlag can build a member for a
    // combination of flags.
    PyObject* member = PyObject_CallFunctionObjArgs(type, value, nullptr);
    Py_DECREF(value);
    return member;
}

PyObject* rzv_gen_enum_cast_result(int32_t status, PyObject* type, RzvGenEnumWidth width,
                                   unsigned long long bits) {
    // The exception and the status are both tested before `bits` is used, as a failed call may
    // have written nothing useful there.
    if (PyErr_Occurred()) {
        return nullptr;
    }
    if (status == 0) {
        return rzv_gen_cast_none();
    }
    // If the member cannot be made, cast_with receives null with the exception pending and returns
    // null, so no separate test is needed.
    return cast_with(status, rzv_gen_enum_to_py(type, width, bits));
}

PyObject* rzv_gen_enum_reinterpret_result(int32_t rc, PyObject* obj, PyObject* type,
                                          const char* full_name, RzvGenEnumWidth width,
                                          unsigned long long bits) {
    // An exception from the CLR side is kept as it is; only a silent failure gets the TypeError
    // below.
    if (PyErr_Occurred()) {
        return nullptr;
    }
    if (rc == 0) {
        // The CLR side could not read the object as this enumeration and said
        // nothing more: its out value means nothing.
        PyErr_Format(PyExc_TypeError, "cannot convert from  '%.100s' to '%.100s'",
                     Py_TYPE(obj)->tp_name, full_name);
        return nullptr;
    }
    return rzv_gen_enum_to_py(type, width, bits);
}

PyObject* rzv_gen_enum_boxed_result(int32_t rc, void* handle) {
    (void)rc;
    // The pending exception alone decides about failure here. The handle is released in that case
    // and otherwise passed to the converter.
    if (PyErr_Occurred()) {
        release_handle(handle, false);
        return nullptr;
    }
    return wrpPyl_convcaps_clr_to_py_738AFABA_Enum(handle);
}

namespace {

// The base of a flag enumeration: IntFlag, except in a 3.5 build, whose enum
// module has none.  The test build takes the 3.5 road on any interpreter when
// RZV_TEST_ENUM_NO_INTFLAG is set, so that road can be tested.
bool flags_as_int_flag() {
#if PY_VERSION_HEX < 0x03060000
    return false;
#else
    // When this answers false, rzv_gen_enum_create builds the class on IntEnum and keeps the
    // signed values.
    return !RZV_TEST_SWITCH("RZV_TEST_ENUM_NO_INTFLAG");
#endif
}

// The functional form cannot tell from a C caller where the class lives: it
// guesses from the Python frame that happens to run (the import machinery)
// or marks the class unpicklable.  Set __module__ and __qualname__ to the
// module that holds the class and undo that marking, so that members pickle
// by reference.
bool place_enum_class(PyObject* cls, const RzvGenEnumInfo& info) {
    // Looking in the class's own dictionary leaves out an inherited __reduce_ex__, which must
    // stay. The entry is borrowed, so it is not released, and it must not be used after the
    // deletion below.
    PyObject* dict = reinterpret_cast<PyTypeObject*>(cls)->tp_dict;
    PyObject* reduce = PyDict_GetItemString(dict, "__reduce_ex__");  // borrowed
    if (reduce != nullptr && PyFunction_Check(reduce)) {
        PyObject* fn_name = PyObject_GetAttrString(reduce, "__name__");
        const bool breaking = fn_name != nullptr && PyUnicode_Check(fn_name) &&
                              PyUnicode_CompareWithASCIIString(fn_name, "_break_on_call_reduce") == 0;
        Py_XDECREF(fn_name);
        // A function whose name cannot be read just counts as not being the marking; the error
        // from that attempt must not leak into the steps that follow.
        PyErr_Clear();
        // With the class's own entry gone, the inherited __reduce_ex__ is found again and pickling
        // works. Deleting it as an attribute also keeps the type's lookup cache correct.
        if (breaking && PyObject_DelAttrString(cls, "__reduce_ex__") < 0) {
            return false;
        }
    }
    PyObject* module = PyUnicode_FromString(info.module);
    if (module == nullptr) {
        return false;
    }
    const int set_module = PyObject_SetAttrString(cls, "__module__", module);
    Py_DECREF(module);
    if (set_module < 0) {
        return false;
    }
    // Pickle finds a class through its module and its qualified name. For a nested enumeration
    // that is a path such as "Outer.Inner", so the simple name given to the enum module would not
    // be enough.
    PyObject* qualname = PyUnicode_FromString(info.qualname);
    if (qualname == nullptr) {
        return false;
    }
    const int set_qualname = PyObject_SetAttrString(cls, "__qualname__", qualname);
    Py_DECREF(qualname);
    return set_qualname == 0;
}

}  // namespace

PyObject* rzv_gen_enum_create(const RzvGenEnumInfo& info) {
    // Both conditions must hold for an IntFlag base. Flags on an interpreter without IntFlag
    // become an IntEnum, and then the values stay signed, because the folding of negatives
    // concerns flag classes only.
    const bool int_flag = info.flags && flags_as_int_flag();
    PyObject* base_name = int_flag ? PyWrpIdTypeName_IntFlag : PyWrpIdTypeName_IntEnum;
    // the members' values as the converter to Python makes them
    const bool unsigned_values = k_flags_fold_negatives && int_flag;
    PyObject* base = PyShImport_ImportType("enum", base_name);
    if (base == nullptr) {
        return nullptr;
    }
    // Slots are null until the loop fills them, and releasing a partly filled tuple copes with
    // that on the failure road.
    PyObject* members = PyTuple_New(info.member_count);
    if (members == nullptr) {
        Py_DECREF(base);
        return nullptr;
    }
    for (int i = 0; i < info.member_count; ++i) {
        // "N" hands both new references to the tuple. If either of them is null, Py_BuildValue
        // fails with the exception already set and releases the other, so the two need no separate
        // tests.
        PyObject* pair = Py_BuildValue("(NN)", PyUnicode_FromString(info.members[i].name),
                                       make_int(info.width, info.members[i].bits, unsigned_values));
        if (pair == nullptr) {
            Py_DECREF(members);
            Py_DECREF(base);
            return nullptr;
        }
        PyTuple_SET_ITEM(members, i, pair);
    }
    PyObject* class_name = PyUnicode_FromString(info.name);
    // This is the functional form of the enum module, as in IntEnum("Color", (("Red", 0), ("Blue",
    // 1))). If the name could not be made, the call is skipped and its exception is the one
    // reported.
    PyObject* created =
        class_name != nullptr ? PyObject_CallFunctionObjArgs(base, class_name, members, nullptr)
                              : nullptr;
    Py_XDECREF(class_name);
    Py_DECREF(members);
    Py_DECREF(base);
    if (created == nullptr) {
        return nullptr;
    }
    // A call may return any object, and the code below casts this one to PyTypeObject and writes
    // to its dictionary, so it has to be a real class.
    if (!PyType_Check(created)) {
        PyErr_Format(PyExc_TypeError, "the enum module made no class for '%s'", info.name);
        Py_DECREF(created);
        return nullptr;
    }
    if (rzv_named_seam("enum.place", info.name) || !place_enum_class(created, info)) {
        Py_DECREF(created);
        return nullptr;
    }
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(created);
    // Enumerations are marked with Ellipsis, whereas add_type marks the wrapped types with None.
    // Code that reads the marker can tell the two apart, so the values must not be swapped.
    if (rzv_named_seam("enum.castable", info.name) ||
        !fn_set_castable_type_markattr(type, Py_Ellipsis)) {
        PyShlErr_TypeInitializationInternalError(RZV_ERR_CASTABLE_MARKER, type->tp_name);
        Py_DECREF(created);
        return nullptr;
    }
    // The table ends at the entry with a null ml_name, so even an enumeration without methods
    // needs a table with that one entry; a null pointer would be read here.
    for (PyMethodDef* def = info.methods; def->ml_name != nullptr; ++def) {
        PyObject* descriptor = (def->ml_flags & METH_STATIC)
                                   ? PyShDescr_NewStaticMethod(type, def)
                                   : PyShDescr_NewInstanceMethod(type, def);
        if (descriptor == nullptr) {
            Py_DECREF(created);
            return nullptr;
        }
        // The dictionary takes its own reference to the descriptor, so this function's reference
        // is released on failure and on success alike.
        if (rzv_named_seam("enum.method", def->ml_name) ||
            rzv_named_seam("enum.method", info.name, def->ml_name) ||
            PyDict_SetItemString(type->tp_dict, def->ml_name, descriptor) < 0) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_STATIC_MEMBER, type->tp_name,
                                                     def->ml_name);
            Py_DECREF(descriptor);
            Py_DECREF(created);
            return nullptr;
        }
        Py_DECREF(descriptor);
    }
    // The methods were written straight into tp_dict, which the interpreter's attribute cache does
    // not notice. Without this call an earlier failed lookup of one of the names could still be
    // answered from the cache.
    PyType_Modified(type);
    // The pointer gets a reference of its own, apart from the one returned to the caller. It is
    // switched before the old class is released, because that release can run Python code which
    // must not find a dead class behind the pointer.
    PyObject* earlier = *info.type_pointer;
    *info.type_pointer = Py_NewRef(created);
    Py_XDECREF(earlier);
    return created;
}

// ---- static members ----------------------------------------------------------------------

int rzv_gen_install_statics(PyTypeObject* type, const RzvGenStaticMember* members, int count) {
    for (int i = 0; i < count; ++i) {
        const RzvGenStaticMember& m = members[i];
        // An entry with a field becomes a static field; without one, its static and instance parts
        // are joined under one name. Which of the two it is depends only on the field being null.
        PyObject* descriptor =
            m.field != nullptr ? PyShDescr_NewStaticField(type, m.field)
                               : PyShDescr_NewMixedMethod(type, m.static_part, m.instance_part);
        // The descriptor may be null here, hence Py_XDECREF on the failure road. The work stops at
        // the first entry that fails, and -1 makes add_type, and with it the module, fail.
        if (descriptor == nullptr || rzv_named_seam("static", m.name) ||
            PyDict_SetItemString(type->tp_dict, m.name, descriptor) < 0) {
            Py_XDECREF(descriptor);
            PyShlErr_TypeInitializationInternalError(RZV_ERR_STATIC_MEMBER, type->tp_name, m.name);
            return -1;
        }
        Py_DECREF(descriptor);
    }
    // One call after the loop is enough to drop cached lookups for all the names written into the
    // dictionary.
    PyType_Modified(type);
    return 0;
}

// ---- module construction ----------------------------------------------------------------

namespace {


// The setters are C-style variadic functions: `count` must equal the number of PyTypeObject
// pointers after it, since nothing else tells them where the list ends.
typedef bool (*interface_setter)(PyTypeObject* type, int count, ...);

// Spreads an array over separate arguments, which a variadic function needs. With three indexes
// the call is setter(type, 3, interfaces[0], interfaces[1], interfaces[2]), so count and arguments
// cannot differ.
template <std::size_t... I>
bool call_setter(interface_setter setter, PyTypeObject* type, PyTypeObject* const* interfaces,
                 std::index_sequence<I...>) {
    return setter(type, static_cast<int>(sizeof...(I)), interfaces[I]...);
}

// Turns a run-time count into a compile-time one by testing each candidate in turn. For count 2
// the candidates 0 and 1 are false, 2 makes the call, and || stops there, so the setter runs at
// most once. `ok` is the setter's answer and `done` says that a candidate matched, so a failing
// setter is not mistaken for a count that is too large.
template <std::size_t... N>
bool set_interfaces(interface_setter setter, PyTypeObject* type, PyTypeObject* const* interfaces,
                    int count, std::index_sequence<N...>) {
    bool ok = false;
    bool done = ((count == static_cast<int>(N)
                      ? (ok = call_setter(setter, type, interfaces, std::make_index_sequence<N>()),
                         true)
                      : false) ||
                 ...);
    if (!done) {
        PyErr_SetString(PyExc_SystemError, "too many interface types in one set");
    }
    return ok;
}

// The sequence runs from 0, so one is added to include rzv_gen_max_interfaces itself. A type with
// more interfaces than that fails with SystemError and needs the constant raised.
bool set_interfaces(interface_setter setter, PyTypeObject* type, PyTypeObject* const* interfaces,
                    int count) {
    return set_interfaces(setter, type, interfaces, count,
                          std::make_index_sequence<rzv_gen_max_interfaces + 1>());
}

// "<module>.<name>" for the error reports.
std::string dotted(const char* module, const char* name) {
    return std::string(module) + "." + name;
}

// Drops the half-built module together with what was already added to it. The exception must be
// set before the call, and the module's name must not be used after it.
PyObject* fail_module(PyObject* module) {
    Py_DECREF(module);
    return nullptr;
}

// The enumerations declared inside a type that has just been added: each
// stored in the type's own dictionary under its simple name.
bool add_nested_enums(const RzvGenTypeEntry& entry) {
    PyTypeObject* type = entry.type;
    for (int i = 0; i < entry.nested_count; ++i) {
        const RzvGenEnumEntry& nested = entry.nested[i];
        // The wrapper's own tp_name is the prefix, so error reports show the full path of the
        // nested enumeration, while the dictionary key stays the simple name.
        const std::string full = dotted(type->tp_name, nested.name);
        PyObject* created = rzv_named_seam("nested", full.c_str()) ? nullptr : nested.create();
        if (created == nullptr) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_CREATE_ENUM, full.c_str());
            return false;
        }
        // Written straight into the dictionary because Python refuses to set attributes on a
        // static extension type. That needs a type which has been through PyType_Ready, as tp_dict
        // does not exist before.
        if (rzv_named_seam("nested.add", full.c_str()) ||
            PyDict_SetItemString(type->tp_dict, nested.name, created) < 0) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_ADD_TYPE, type->tp_name,
                                                     full.c_str());
            Py_DECREF(created);
            return false;
        }
        Py_DECREF(created);  // the dictionary keeps the type
    }
    // Skipped when nothing was added, since clearing the lookup cache would then be wasted work.
    if (entry.nested_count > 0) {
        PyType_Modified(type);
    }
    return true;
}

// Steps 6.1 to 6.6 of one type.
bool add_type(PyObject* module, const char* module_name, const RzvGenTypeEntry& entry) {
    PyTypeObject* type = entry.type;
    // A registry that cannot grow leaves MemoryError pending; nothing of the
    // C++ side escapes into the interpreter.
    if (!PyWrpTypesMap::get_instance().try_add(entry.clr_name, type)) {
        // Returns without a report of its own, unlike the steps below: the pending MemoryError
        // already says what happened.
        return false;
    }
    // The same list is stored under two marks, and each failure is reported with its own code.
    // rzv_gen_interface_to_clr depends on such marks to accept a wrapper without asking the CLR. A
    // type without interfaces gets neither mark.
    if (entry.interface_count > 0) {
        if (rzv_named_seam("interfaces", entry.name) ||
            !set_interfaces(fn_set_additional_ifcs_markattr, type, entry.interfaces,
                            entry.interface_count)) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_ADDITIONAL_IFCS, type->tp_name);
            return false;
        }
        if (rzv_named_seam("implicit", entry.name) ||
            !set_interfaces(fn_set_implicit_ifcs_markattr, type, entry.interfaces,
                            entry.interface_count)) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_IMPLICIT_IFCS, type->tp_name);
            return false;
        }
    }
    // The mark has to match the family chosen in rzv_gen_init_type, because it tells the
    // converters whether a wrapper holds a struct or a reference object.
    const bool marked = entry.value_type ? fn_set_stc_type_host_markattr(type)
                                         : fn_set_obj_type_host_markattr(type);
    if (rzv_named_seam("host", entry.name) || !marked) {
        PyShlErr_TypeInitializationInternalError(RZV_ERR_HOST_MARKER, type->tp_name);
        return false;
    }
    if (rzv_named_seam("castable", entry.name) || !fn_set_castable_type_markattr(type, Py_None)) {
        PyShlErr_TypeInitializationInternalError(RZV_ERR_CASTABLE_MARKER, type->tp_name);
        return false;
    }
    // PyModule_AddObject takes over a reference, but only when it succeeds. The type is therefore
    // given an extra one first, and the failure road takes it back.
    Py_INCREF(type);
    if (rzv_named_seam("add", entry.name) ||
        PyModule_AddObject(module, entry.name, reinterpret_cast<PyObject*>(type)) < 0) {
        Py_DECREF(type);
        PyShlErr_TypeInitializationInternalError(RZV_ERR_ADD_TYPE, module_name, type->tp_name);
        return false;
    }
    // Nested enumerations and static members come last, when the type is registered, marked and in
    // its module. A null install_statics means the type has none; otherwise 0 is success.
    if (!add_nested_enums(entry)) {
        return false;
    }
    return entry.install_statics == nullptr || entry.install_statics() == 0;
}

}  // namespace

// Builds one module and, through the children's init functions, the tree below it. Child modules
// come first, then PyType_Ready for the types, then enumerations, then the wrapped types, and the
// package attributes last. The first failure drops the module and returns null with an exception
// pending; success returns a new reference.
PyObject* rzv_gen_build_module(const RzvGenModuleInfo& info) {
    PyObject* module = ((info.root && RZV_SEAM("root.create")) ||
                        rzv_named_seam("create", info.definition->m_name))
                           ? nullptr
                           : PyModule_Create2(info.definition, 1013);
    if (module == nullptr) {
        PyShlErr_ModuleInitializationInternalError(RZV_ERR_CREATE_MODULE, info.definition->m_name);
        return nullptr;
    }
    // The text belongs to the module. Each error report that uses it therefore stands before the
    // call to fail_module.
    const char* name = PyModule_GetName(module);
    if (name == nullptr) {
        return fail_module(module);
    }
    // The two descriptor types are published once, in the root module, under private names.
    if (info.root && (PyShModule_AddType(module, &PyShFieldDescr_Type, "_FieldDescrType") < 0 ||
                      PyShModule_AddType(module, &PyShMixMethodDescr_Type, "_MixMethodDescrType") < 0)) {
        return fail_module(module);
    }
    for (int i = 0; i < info.child_count; ++i) {
        // init returns a new reference, which the module takes over when the child is added. If
        // adding fails, the reference is still held here and has to be released.
        PyObject* child = info.children[i].init();
        if (child == nullptr) {
            return fail_module(module);
        }
        if (rzv_named_seam("child", info.children[i].name) ||
            PyModule_AddObject(module, info.children[i].name, child) < 0) {
            // The child's name is borrowed from the child, so it is read and reported before the
            // child is released. It can be null, and "?" then keeps the report usable.
            const char* child_name = PyModule_GetName(child);
            PyShlErr_ModuleInitializationInternalError(RZV_ERR_ADD_CHILD_MODULE, name,
                                                       child_name != nullptr ? child_name : "?");
            Py_DECREF(child);
            return fail_module(module);
        }
    }
    // One loop runs over two arrays, the foreign types first. With 2 foreign and 3 own types, i =
    // 0 and 1 take foreign[0] and foreign[1], and i = 2 to 4 take types[0] to types[2].
    for (int i = 0; i < info.foreign_count + info.type_count; ++i) {
        PyTypeObject* type = i < info.foreign_count ? info.foreign[i]
                                                    : info.types[i - info.foreign_count].type;
        // All types are made ready before any is filled in, because add_type and what it calls
        // write to tp_dict, which PyType_Ready creates. A foreign type that is ready already does
        // no harm, as the call then returns at once.
        if (rzv_named_seam("ready", type->tp_name) || PyType_Ready(type) < 0) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_READY_TYPE, type->tp_name);
            return fail_module(module);
        }
    }
    // create() also sets the pointer that the converters read, with a reference of its own. The
    // reference returned here goes to the module, or is released if adding fails.
    for (int i = 0; i < info.enum_count; ++i) {
        const std::string full = dotted(name, info.enums[i].name);
        PyObject* created =
            rzv_named_seam("enum", info.enums[i].name) ? nullptr : info.enums[i].create();
        if (created == nullptr) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_CREATE_ENUM, full.c_str());
            return fail_module(module);
        }
        if (rzv_named_seam("enum.add", info.enums[i].name) ||
            PyModule_AddObject(module, info.enums[i].name, created) < 0) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_ADD_TYPE, name, full.c_str());
            Py_DECREF(created);
            return fail_module(module);
        }
    }
    // Only the module's own types are added. The foreign ones were just made ready and do not
    // become attributes of this module.
    for (int i = 0; i < info.type_count; ++i) {
        if (!add_type(module, name, info.types[i])) {
            return fail_module(module);
        }
    }
    // the test seam "package:<module>" stands for a str that cannot be made
    PyObject* package =
        rzv_named_seam("package", name) ? nullptr : PyUnicode_FromString(info.package_name);
    // A reference is taken over only when adding succeeds, so the failure road releases it;
    // Py_XDECREF covers the case where the string was never made.
    if (package == nullptr || (info.root && RZV_SEAM("root.package")) ||
        PyModule_AddObject(module, "__package__", package) < 0) {
        Py_XDECREF(package);
        PyShlErr_ModuleInitializationInternalError(RZV_ERR_PACKAGE_ATTRS, name);
        return fail_module(module);
    }
    // The import system treats a module as a package when it has __path__. The empty list gives it
    // no directories to search for submodules.
    if (info.package) {
        PyObject* path = rzv_named_seam("path", name) ? nullptr : PyList_New(0);
        if (path == nullptr || PyModule_AddObject(module, "__path__", path) < 0) {
            Py_XDECREF(path);
            PyShlErr_ModuleInitializationInternalError(RZV_ERR_PACKAGE_ATTRS, name);
            return fail_module(module);
        }
    }
    return module;
}
