// The failures of Python code that the CLR side meets, both ways: the
// kept failure of a raw I/O callback (a record per thread state, found
// again when the CLR call comes back with the proxy error that carries its
// text), the proxy error a CLR exception raises, the catch-and-clear
// callback that turns a pending exception into text for the CLR side (the
// text itself is made in exception_text.cpp, given the text made last of a
// kept failure's chain), and the chaining of a new exception onto the
// pending one.
#include "ruzuvud/bridge/errors.h"

#include <cstdarg>
#include <cstdint>
#include <new>

#include "exception_text.h"
#include "ruzuvud/bridge/builders.h"
#include "ruzuvud/interned_ids.h"

// ---- the kept failure of a raw I/O callback -----------------------------------------------------

namespace {

// The failure of a raw I/O callback, kept per thread state: the exception
// and the text the CLR side collected of it through the catch-and-clear
// callback (null until then).  The CLR call that comes back with a proxy
// error carrying that text reports the exception itself.
//
// The record is native and the thread's own (a thread-local slot of the
// module, out of reach of Python code), and holds strong references.  Its
// clean-up is bound to the thread state it was made for: a guard, a capsule
// stored in that thread state's dict, empties and deletes it when the
// interpreter clears the dict with the thread.  Python code reaches that dict (gc.get_objects) and
// may drop or replace the guard; that only empties the record, and nothing
// is ever read back from the dict.
//
// A failure kept as a signal handler's (`as_itself`) comes out as itself
// whatever its type, as a handler's exception comes out of the
// interpreter's own calls; a callback's failure that is an Exception comes
// out as the cause of the proxy error.
//
// Beside it the record keeps the text last made of a kept failure's chain
// (`made`, held), with the head of that chain and a print of the chain as
// it was then (never read through: only compared).  A failure that comes
// up through nested CLR calls meets that chain again, below the proxy error
// of the call, at every level above.
struct KeptFailure {
    PyThreadState* owner;
    PyObject* exception;
    PyObject* text;
    bool guarded;   // a guard of it is alive
    bool orphaned;  // no thread's slot points to it: its guard deletes it
    const PyObject* made_head;
    std::uint64_t made_print;
    PyObject* made;
    bool as_itself;
};

// This thread's record, or null.
thread_local KeptFailure* t_failure = nullptr;

const char k_guard_key[] = "quarel.ruzuvud.callback_failure";

// The guard's destructor: the thread state's dict is cleared (the thread
// ends), or Python code dropped the guard, on any thread.  The record is
// deleted when the running thread's slot points to it or when no slot
// does; a record of another thread is left empty, for that thread to guard
// again when it next keeps a failure.  The references are released last,
// as that can run Python code.
void release_guard(PyObject* guard) {
    rzv::FetchedError pending;
    pending.fetch();
    auto* kept = static_cast<KeptFailure*>(PyCapsule_GetPointer(guard, k_guard_key));
    if (kept != nullptr) {
        kept->guarded = false;
        PyObject* exception = kept->exception;
        PyObject* text = kept->text;
        PyObject* made = kept->made;
        kept->exception = nullptr;
        kept->text = nullptr;
        kept->made_head = nullptr;
        kept->made = nullptr;
        kept->as_itself = false;
        if (t_failure == kept) {
            t_failure = nullptr;
            delete kept;
        } else if (kept->orphaned) {
            delete kept;
        }
        Py_XDECREF(exception);
        Py_XDECREF(text);
        Py_XDECREF(made);
    }
    PyErr_Clear();
    pending.restore();
}

// The record of the current thread state, or null.  Raises nothing.
KeptFailure* current_record() {
    KeptFailure* kept = t_failure;
    return kept != nullptr && kept->owner == PyThreadState_Get() ? kept : nullptr;
}

// The current thread state's record, guarded, made where there is none;
// null when that fails (an exception may be pending).
KeptFailure* guarded_record() {
    KeptFailure* kept = current_record();
    if (kept != nullptr && kept->guarded) {
        return kept;
    }
    PyObject* dict = PyThreadState_GetDict();  // borrowed
    if (dict == nullptr) {
        return nullptr;
    }
    if (kept == nullptr) {
        // the slot may point to the record of another thread state of this
        // thread (another interpreter's): its guard deletes it, empty
        KeptFailure* other = t_failure;
        kept = new (std::nothrow) KeptFailure{PyThreadState_Get(), nullptr, nullptr, false, false,
                                                 nullptr, 0, nullptr, false};
        if (kept == nullptr) {
            return nullptr;
        }
        t_failure = kept;
        if (other != nullptr) {
            if (other->guarded) {
                other->orphaned = true;
            } else {
                delete other;  // emptied when its guard went
            }
        }
    }
    PyObject* guard = PyCapsule_New(kept, k_guard_key, release_guard);
    if (guard == nullptr) {
        return nullptr;
    }
    kept->guarded = true;
    // Storing it can run Python code (the value it replaces is released,
    // and a key of the same hash is compared), which may drop the guard
    // again: the record is looked up afresh.
    const int rc = PyDict_SetItemString(dict, k_guard_key, guard);
    Py_DECREF(guard);
    if (rc != 0) {
        return nullptr;
    }
    kept = current_record();
    return kept != nullptr && kept->guarded ? kept : nullptr;
}

// Keeps (exception, text) for this thread state, a signal handler's
// failure where `as_itself`, or drops what is kept when `exception` is
// null.  Called with no exception pending; what fails here only loses the
// failure.
void keep_failure(PyObject* exception, PyObject* text, bool as_itself) {
    KeptFailure* kept = exception != nullptr ? guarded_record() : current_record();
    if (kept == nullptr) {
        PyErr_Clear();
        return;
    }
    PyObject* old_exception = kept->exception;
    PyObject* old_text = kept->text;
    kept->exception = Py_XNewRef(exception);
    kept->text = exception != nullptr ? Py_XNewRef(text) : nullptr;
    kept->as_itself = exception != nullptr && as_itself;
    Py_XDECREF(old_exception);
    Py_XDECREF(old_text);
}

// Keeps `text`, made of the chain of the kept failure `head` whose print is
// `print`, as the text made last.  Raises nothing.
void remember_text(const PyObject* head, std::uint64_t print, PyObject* text) {
    KeptFailure* kept = current_record();
    if (kept == nullptr || !kept->guarded || kept->exception != head) {
        return;
    }
    PyObject* old = kept->made;
    kept->made_head = head;
    kept->made_print = print;
    kept->made = Py_NewRef(text);
    Py_XDECREF(old);  // a str: runs no Python code
}

// Takes this thread state's failure: a new reference to its exception when
// the CLR side collected it and `message` carries the text it got (with
// `*as_itself` set for a signal handler's), else null.  Nothing is kept
// afterwards either way.  Raises nothing.
PyObject* take_reported_failure(PyObject* message, bool* as_itself) {
    KeptFailure* kept = current_record();
    if (kept == nullptr || kept->exception == nullptr) {
        return nullptr;
    }
    PyObject* exception = kept->exception;
    PyObject* text = kept->text;
    *as_itself = kept->as_itself;
    kept->exception = nullptr;
    kept->text = nullptr;
    kept->as_itself = false;
    int found = 0;
    if (message != nullptr && text != nullptr && PyUnicode_Check(message) &&
        PyUnicode_Check(text)) {
        found = PyUnicode_Contains(message, text);
        if (found < 0) {
            PyErr_Clear();
            found = 0;
        }
    }
    Py_XDECREF(text);
    if (!found) {
        Py_DECREF(exception);
        return nullptr;
    }
    return exception;
}

}  // namespace

namespace {

void note_failure(bool as_itself) {
    rzv::FetchedError e;
    e.fetch();
    if (e.value != nullptr) {
        keep_failure(e.value, nullptr, as_itself);
    }
    e.restore();
}

}  // namespace

void fn_note_callback_failure() {
    note_failure(false);
}

void fn_note_handler_failure() {
    note_failure(true);
}

// ---- a CLR exception raised in Python -----------------------------------------------------------

std::atomic<unsigned> rzv_clr_exceptions_raised{0};

void on_clr_exception(PyObject* first, PyObject* second) {
    rzv_clr_exceptions_raised.fetch_add(1, std::memory_order_relaxed);
    PyErr_Clear();  // replaced in any case
    bool as_itself = false;
    PyObject* original = take_reported_failure(second, &as_itself);
    if (original != nullptr && (as_itself || !PyErr_GivenExceptionMatches(original, PyExc_Exception))) {
        // An interrupt or an exit that a file object's method raised, or
        // any exception of a signal handler: the CLR call ends with it, not
        // with a proxy error.
        rzv::FetchedError e;
        e.type = reinterpret_cast<PyObject*>(Py_TYPE(original));
        Py_INCREF(e.type);
        e.value = original;
        e.traceback = PyException_GetTraceback(original);
        e.restore();
    } else {
        PyErr_Format(PyExc_RuntimeError, "Proxy error(%U): %U",
                     first != nullptr ? first : PyWrpIdTraceBack_Unknown,
                     second != nullptr ? second : PyWrpIdTraceBack_Unknown);
        if (original != nullptr) {
            rzv::FetchedError raised;
            raised.fetch();
            if (raised.value != nullptr) {
                PyException_SetCause(raised.value, original);  // steals
                original = nullptr;
            }
            raised.restore();
            Py_XDECREF(original);
        }
    }
    Py_XDECREF(first);
    Py_XDECREF(second);
}

// ---- a Python exception for the CLR side, a chained one -----------------------------------------

namespace {

void chain_onto(rzv::FetchedError& first, PyObject* type, const char* format, va_list args) {
    PyErr_FormatV(type, format, args);
    if (first.empty()) {
        return;
    }
    rzv::FetchedError raised;
    raised.fetch();
    if (raised.value != nullptr && first.value != nullptr) {
        Py_INCREF(first.value);
        PyException_SetCause(raised.value, first.value);  // steals; marks context suppressed
        Py_INCREF(first.value);
        PyException_SetContext(raised.value, first.value);  // steals
    }
    raised.restore();
}

}  // namespace

void fn_write_unraisable_format_callback() {
    if (PyErr_Occurred()) {
        PyErr_WriteUnraisable(PyWrpIdTraceBack_FormatExceptionWarning);
    }
}

int fn_catch_and_clear_py_error(PyObject** out_text, PyStringArg* out_view) {
    if (!PyErr_Occurred()) {
        return -1;
    }
    rzv::FetchedError e;
    e.fetch();
    // The failure of a raw I/O callback is the one kept for this thread.
    const KeptFailure* record = current_record();
    PyObject* kept = nullptr;
    bool as_itself = false;
    if (record != nullptr && e.value != nullptr && record->exception == e.value) {
        kept = Py_NewRef(e.value);
        as_itself = record->as_itself;
    }
    // The text made last of a kept failure's chain, held: formatting runs
    // Python code, which may empty the record.
    rzv::MadeText last;
    if (record != nullptr && record->made != nullptr) {
        last.head = record->made_head;
        last.print = record->made_print;
        last.text = Py_NewRef(record->made);
    }
    rzv::FetchedError saved;
    PyObject* text = nullptr;
    std::uint64_t print = 0;
    if (e.value != nullptr) {
        text = rzv::exception_full_text(e, &last, saved, &print);
    }
    Py_XDECREF(last.text);  // a str: runs no Python code
    if (text == nullptr) {
        print = 0;
        text = rzv::exception_short_text(e);
    }
    e.clear();
    int result = -1;
    if (text != nullptr) {
        if (fn_conv_py_string_to_clr_string_value(text, out_view)) {
            *out_text = text;
            result = 0;
        } else {
            Py_DECREF(text);
        }
    }
    {
        rzv::FetchedError pending;  // a formatting failure, reported below
        pending.fetch();
        keep_failure(result == 0 ? kept : nullptr, result == 0 ? text : nullptr, as_itself);
        if (result == 0 && kept != nullptr && print != 0) {
            remember_text(kept, print, text);
        }
        pending.restore();
    }
    Py_XDECREF(kept);
    if (!saved.empty()) {
        if (PyErr_Occurred()) {
            saved.clear();
        } else {
            saved.restore();
        }
    }
    fn_write_unraisable_format_callback();
    return result;
}

void PyShlErr_ChainFormat(PyObject* type, const char* format, ...) {
    rzv::FetchedError first;
    first.fetch();
    va_list args;
    va_start(args, format);
    chain_onto(first, type, format, args);
    va_end(args);
}
