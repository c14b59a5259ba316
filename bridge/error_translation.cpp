#include "ruzuvud/bridge/errors.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <new>
#include <vector>

#include "ruzuvud/bridge/builders.h"
#include "ruzuvud/interned_ids.h"

void fn_write_unraisable_format_callback() {
    if (PyErr_Occurred()) {
        PyErr_WriteUnraisable(PyWrpIdTraceBack_FormatExceptionWarning);
    }
}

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
                                                 nullptr, 0, nullptr};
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

// Keeps (exception, text) for this thread state, or drops what is kept
// when `exception` is null.  Called with no exception pending; what fails
// here only loses the failure.
void keep_failure(PyObject* exception, PyObject* text) {
    KeptFailure* kept = exception != nullptr ? guarded_record() : current_record();
    if (kept == nullptr) {
        PyErr_Clear();
        return;
    }
    PyObject* old_exception = kept->exception;
    PyObject* old_text = kept->text;
    kept->exception = Py_XNewRef(exception);
    kept->text = exception != nullptr ? Py_XNewRef(text) : nullptr;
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
// the CLR side collected it and `message` carries the text it got, else
// null.  Nothing is kept afterwards either way.  Raises nothing.
PyObject* take_reported_failure(PyObject* message) {
    KeptFailure* kept = current_record();
    if (kept == nullptr || kept->exception == nullptr) {
        return nullptr;
    }
    PyObject* exception = kept->exception;
    PyObject* text = kept->text;
    kept->exception = nullptr;
    kept->text = nullptr;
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

void fn_note_callback_failure() {
    rzv::FetchedError e;
    e.fetch();
    if (e.value != nullptr) {
        keep_failure(e.value, nullptr);
    }
    e.restore();
}

std::atomic<unsigned> rzv_clr_exceptions_raised{0};

void on_clr_exception(PyObject* first, PyObject* second) {
    rzv_clr_exceptions_raised.fetch_add(1, std::memory_order_relaxed);
    PyErr_Clear();  // replaced in any case
    PyObject* original = take_reported_failure(second);
    if (original != nullptr && !PyErr_GivenExceptionMatches(original, PyExc_Exception)) {
        // An interrupt or an exit that a file object's method raised: the
        // CLR call ends with it, not with a proxy error.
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

// The exceptions of a chain as the traceback module walks it, head first:
// each one's cause, or its context where it has no cause and does not
// suppress it, up to one already met.  `caused[i]` tells how chain[i] leads
// to chain[i + 1].  An exception group ends the walk: it is formatted with
// its own chain, as its members' chains go with it.  Runs no Python code
// (the links are the exceptions' own fields).
struct Chain {
    std::vector<PyObject*> members;  // held
    std::vector<bool> caused;
    Chain() = default;
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    ~Chain() {
        for (PyObject* member : members) {
            Py_DECREF(member);
        }
    }
};

bool is_group(PyObject* exception) {
#if PY_VERSION_HEX >= 0x030B0000
    return PyObject_TypeCheck(exception, reinterpret_cast<PyTypeObject*>(PyExc_BaseExceptionGroup));
#else
    (void)exception;
    return false;
#endif
}

void walk_chain(PyObject* head, Chain* chain) {
    chain->members.push_back(Py_NewRef(head));
    PyObject* at = head;
    while (!is_group(at)) {
        PyObject* next = PyException_GetCause(at);  // new
        bool caused = true;
        const auto met = [&](PyObject* x) {
            return std::find(chain->members.begin(), chain->members.end(), x) !=
                   chain->members.end();
        };
        if (next != nullptr && met(next)) {
            Py_CLEAR(next);
        }
        if (next == nullptr &&
            !reinterpret_cast<PyBaseExceptionObject*>(at)->suppress_context) {
            next = PyException_GetContext(at);  // new
            caused = false;
            if (next != nullptr && met(next)) {
                Py_CLEAR(next);
            }
        }
        if (next == nullptr || !PyExceptionInstance_Check(next)) {
            Py_XDECREF(next);
            return;
        }
        chain->caused.push_back(caused);
        chain->members.push_back(next);
        at = next;
    }
}

// "".join(lines), the reference to `lines` taken over; null (with an
// exception pending) for null lines.  New str.
PyObject* joined(PyObject* lines) {
    if (lines == nullptr) {
        return nullptr;
    }
    PyObject* text = PyUnicode_Join(PyWrpIdStr_Empty, lines);
    Py_DECREF(lines);
    return text;
}

// (type, exception, traceback) for the traceback module's calls.  New
// tuple, or null with an exception pending.
PyObject* exception_args(PyObject* exception) {
    PyObject* traceback = PyException_GetTraceback(exception);  // new
    PyObject* args = PyTuple_Pack(3, reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception,
                                  traceback != nullptr ? traceback : Py_None);
    Py_XDECREF(traceback);
    return args;
}

// One exception's own text, "Traceback ...\n ... Name: message\n", through
// traceback.format_exception (`chain` False for it alone).  New str, or
// null with an exception pending.
PyObject* own_text(PyObject* func, PyObject* exception, bool chain) {
    PyObject* args = exception_args(exception);
    if (args == nullptr) {
        return nullptr;
    }
    PyObject* kwargs = Py_BuildValue("{s:O}", "chain", chain ? Py_True : Py_False);
    if (kwargs == nullptr) {
        Py_DECREF(args);
        return nullptr;
    }
    PyObject* lines = PyObject_Call(func, args, kwargs);
    Py_DECREF(kwargs);
    Py_DECREF(args);
    return joined(lines);
}

// The traceback module's node of one exception alone: a TracebackException
// made as format_exception makes it, save that it is given the set of
// exceptions met (as it gives it to the nodes it makes below itself) with
// the exception's cause and context in it, so that it makes nothing of the
// chain below.  format_exception(chain=False) makes a node of everything
// below before it formats the one exception, which costs the length of the
// chain for each member; the node's own text does not depend on what lies
// below.  New reference, or null with an exception pending.
PyObject* alone_node(PyObject* module, PyObject* member) {
    PyObject* cls = PyObject_GetAttrString(module, "TracebackException");
    if (cls == nullptr) {
        return nullptr;
    }
    PyObject* node = nullptr;
    PyObject* args = exception_args(member);
    PyObject* seen = args != nullptr ? PySet_New(nullptr) : nullptr;
    bool filled = seen != nullptr;
    const auto* fields = reinterpret_cast<const PyBaseExceptionObject*>(member);
    for (PyObject* below : {fields->cause, fields->context}) {
        if (filled && below != nullptr) {
            PyObject* id = PyLong_FromVoidPtr(below);
            filled = id != nullptr && PySet_Add(seen, id) == 0;
            Py_XDECREF(id);
        }
    }
    PyObject* kwargs = filled ? Py_BuildValue("{s:O}", "_seen", seen) : nullptr;
    if (kwargs != nullptr) {
        node = PyObject_Call(cls, args, kwargs);
        Py_DECREF(kwargs);
    }
    Py_XDECREF(seen);
    Py_XDECREF(args);
    Py_DECREF(cls);
    return node;
}

// "".join of the lines a method of `owner` gives.  New str, or null with an
// exception pending.
PyObject* joined_lines(PyObject* owner, const char* method) {
    return joined(PyObject_CallMethod(owner, method, nullptr));
}

// The own text of a node that is no exception group, as its
// format(chain=False) gives it, made from the same parts: the traceback
// header and the stack's lines where it has frames (before 3.8: where the
// exception has a traceback), then format_exception_only().  format()
// itself passes each part through textwrap.indent from 3.11 on, a Python
// step for each line, and a proxy error's message holds every line of the
// text below it.  New str, or null with an exception pending.
PyObject* node_text(PyObject* node, PyObject* member) {
    PyObject* stack = PyObject_GetAttrString(node, "stack");
    if (stack == nullptr) {
        return nullptr;
    }
#if PY_VERSION_HEX >= 0x03080000
    (void)member;
    const int framed = PyObject_IsTrue(stack);
#else
    PyObject* traceback = PyException_GetTraceback(member);  // new
    const int framed = traceback != nullptr ? 1 : 0;
    Py_XDECREF(traceback);
#endif
    PyObject* text = nullptr;
    if (framed > 0) {
        PyObject* frames = joined_lines(stack, "format");
        if (frames != nullptr) {
            text = PyUnicode_FromFormat("Traceback (most recent call last):\n%U", frames);
            Py_DECREF(frames);
        }
    } else if (framed == 0) {
        text = Py_NewRef(PyWrpIdStr_Empty);
    }
    Py_DECREF(stack);
    if (text == nullptr) {
        return nullptr;
    }
    PyObject* last = joined_lines(node, "format_exception_only");
    if (last == nullptr) {
        Py_DECREF(text);
        return nullptr;
    }
    PyObject* own = PyUnicode_Concat(text, last);
    Py_DECREF(last);
    Py_DECREF(text);
    return own;
}

// The own text of member i, as format_exception(chain=False) gives it; an
// exception group (only ever the last member) is formatted with its own
// chain, by format_exception.
PyObject* member_text(PyObject* module, PyObject* func, const Chain& chain, std::size_t i) {
    PyObject* member = chain.members[i];
    if (is_group(member)) {
        return own_text(func, member, true);
    }
    PyObject* node = alone_node(module, member);
    if (node == nullptr) {
        return nullptr;
    }
    PyObject* text = node_text(node, member);
    Py_DECREF(node);
    return text;
}

// A print of the members of a chain from `from` on as they stand: each one,
// its type, its traceback and its arguments, whether it suppresses its
// context, and how it leads to the next.  Equal prints are the same
// exceptions in the same order, linked alike.  Never 0.
std::uint64_t chain_print(const Chain& chain, std::size_t from) {
    std::uint64_t print = 0x9e3779b97f4a7c15u;
    const auto mix = [&print](std::uint64_t value) {
        print = (print ^ value) * 0xff51afd7ed558ccdu;
        print ^= print >> 32;
    };
    const std::size_t count = chain.members.size();
    for (std::size_t i = from; i < count; ++i) {
        const PyObject* member = chain.members[i];
        const auto* fields = reinterpret_cast<const PyBaseExceptionObject*>(member);
        mix(reinterpret_cast<std::uintptr_t>(member));
        mix(reinterpret_cast<std::uintptr_t>(Py_TYPE(member)));
        mix(reinterpret_cast<std::uintptr_t>(fields->traceback));
        mix(reinterpret_cast<std::uintptr_t>(fields->args));
        mix(fields->suppress_context ? 1 : 0);
        mix(i + 1 < count ? (chain.caused[i] ? 1 : 0) : 2);
    }
    mix(count - from);
    return print | 1;
}

// The text of a chain, as the traceback module prints it, save that an
// exception whose own text already holds the text of what led to it (a
// proxy error of a nested CLR call, whose message is the text the CLR side
// got of its cause) is not preceded by that text again: each exception's
// text appears once, and a chain of nested calls costs its length, not
// twice the text of the call below at each level.
//
// Where the chain holds, unchanged, the chain of this thread's text made
// last (`made`), below a member whose own text holds that text (the proxy
// error of the call that failed with it), the member's text stands for
// both and for everything below: a failure that comes up through n nested
// calls has each member formatted once, not once for each level above it.
// (The head and the print are compared only: a chain made anew where a
// freed one was may have its addresses, but not a member above it whose
// text holds a text made of it before.)  `print` receives the print of the
// whole chain.  New str, or null with an exception pending.
PyObject* chain_text(PyObject* module, PyObject* func, const Chain& chain,
                     const KeptFailure* made, std::uint64_t* print) {
    const std::size_t count = chain.members.size();
    *print = chain_print(chain, 0);
    std::size_t below = count - 1;  // the text stands for the members from here on
    PyObject* text = nullptr;
    if (made != nullptr && made->made != nullptr) {
        const auto at = std::find(chain.members.begin() + 1, chain.members.end(), made->made_head);
        const auto head = static_cast<std::size_t>(at - chain.members.begin());
        if (at != chain.members.end() && chain_print(chain, head) == made->made_print) {
            PyObject* known = Py_NewRef(made->made);
            PyObject* above = member_text(module, func, chain, head - 1);
            const int held = above != nullptr ? PyUnicode_Contains(above, known) : -1;
            Py_DECREF(known);
            if (held < 0) {
                Py_XDECREF(above);
                return nullptr;
            }
            if (held) {
                below = head - 1;
                text = above;
            } else {
                Py_DECREF(above);
            }
        }
    }
    if (text == nullptr) {
        text = member_text(module, func, chain, below);
    }
    for (std::size_t i = below; text != nullptr && i-- > 0;) {
        PyObject* own = member_text(module, func, chain, i);
        if (own == nullptr) {
            Py_CLEAR(text);
            break;
        }
        const int held = PyUnicode_Contains(own, text);
        if (held < 0) {
            Py_DECREF(own);
            Py_CLEAR(text);
            break;
        }
        if (held) {
            Py_SETREF(text, own);
            continue;
        }
        PyObject* joined = PyUnicode_FromFormat(
            "%U%s%U", text,
            chain.caused[i] ? "\nThe above exception was the direct cause of the following "
                              "exception:\n\n"
                            : "\nDuring handling of the above exception, another exception "
                              "occurred:\n\n",
            own);
        Py_DECREF(own);
        Py_SETREF(text, joined);
    }
    return text;
}

// Full text of the exception through the traceback module.  New str, or
// null: on failure the exception raised by the failing step (if any) is
// moved into `saved`.
//
// `print` receives the print of the chain whose text it is, or 0 where the
// text is no chain's.
PyObject* format_full(const rzv::FetchedError& e, rzv::FetchedError& saved,
                      std::uint64_t* print) {
    *print = 0;
    PyObject* result = nullptr;
    PyObject* func = nullptr;
    PyObject* lines = nullptr;
    PyObject* traceback = PyImport_ImportModule("traceback");
    if (traceback == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_ImportError,
                         "Unable to import the specified module %s. The module not found or "
                         "errors occurred while initializing it.",
                         "traceback");
        }
        goto fail;
    }
    func = PyObject_GetAttr(traceback, e.traceback != nullptr
                                           ? PyWrpIdTraceBack_FormatException
                                           : PyWrpIdTraceBack_FormatExceptionOnly);
    if (func == nullptr) {
        goto fail;
    }
    if (!PyCallable_Check(func)) {
        goto fail;
    }
    if (e.traceback != nullptr && PyExceptionInstance_Check(e.value)) {
        Chain chain;
        walk_chain(e.value, &chain);
        result = chain_text(traceback, func, chain, current_record(), print);
    } else {
        lines = e.traceback != nullptr
                    ? PyObject_CallFunctionObjArgs(func, e.type, e.value, e.traceback, nullptr)
                    : PyObject_CallFunctionObjArgs(func, e.type, e.value, nullptr);
        if (lines == nullptr) {
            goto fail;
        }
        result = PyUnicode_Join(PyWrpIdStr_Empty, lines);
    }
    if (result == nullptr) {
        goto fail;
    }
    Py_XDECREF(lines);
    Py_DECREF(func);
    Py_DECREF(traceback);
    return result;
fail:
    if (PyErr_Occurred()) {
        saved.fetch();
    }
    Py_XDECREF(lines);
    Py_XDECREF(func);
    Py_XDECREF(traceback);
    return nullptr;
}

// Short text: "name: value\ntraceback", "name: value" or "name:".
PyObject* format_short(const rzv::FetchedError& e) {
    PyObject* name = nullptr;
    PyObject* qualname = PyObject_GetAttr(e.type, PyWrpIdType_Qualname);
    if (qualname != nullptr && PyUnicode_Check(qualname)) {
        name = qualname;
    } else {
        Py_XDECREF(qualname);
        PyErr_Clear();
        name = PyObject_Str(e.type);
        if (name == nullptr) {
            return nullptr;
        }
    }
    PyObject* value_text = nullptr;
    if (e.value != nullptr) {
        value_text = PyObject_Str(e.value);
        if (value_text == nullptr) {
            Py_DECREF(name);
            return nullptr;
        }
    }
    PyObject* tb_text = nullptr;
    if (e.traceback != nullptr) {
        tb_text = PyObject_Str(e.traceback);
        if (tb_text == nullptr) {
            PyErr_Clear();
        }
    }
    PyObject* result;
    if (value_text != nullptr && tb_text != nullptr && PyUnicode_GetLength(tb_text) > 0) {
        result = PyUnicode_FromFormat("%U: %U\n%U", name, value_text, tb_text);
    } else if (value_text != nullptr) {
        result = PyUnicode_FromFormat("%U: %U", name, value_text);
    } else {
        result = PyUnicode_FromFormat("%U:", name);
    }
    Py_XDECREF(tb_text);
    Py_XDECREF(value_text);
    Py_DECREF(name);
    return result;
}

}  // namespace

int fn_catch_and_clear_py_error(PyObject** out_text, PyStringArg* out_view) {
    if (!PyErr_Occurred()) {
        return -1;
    }
    rzv::FetchedError e;
    e.fetch();
    // The failure of a raw I/O callback is the one kept for this thread.
    const KeptFailure* record = current_record();
    PyObject* kept = nullptr;
    if (record != nullptr && e.value != nullptr && record->exception == e.value) {
        kept = Py_NewRef(e.value);
    }
    rzv::FetchedError saved;
    PyObject* text = nullptr;
    std::uint64_t print = 0;
    if (e.value != nullptr) {
        text = format_full(e, saved, &print);
    }
    if (text == nullptr) {
        print = 0;
        text = format_short(e);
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
        keep_failure(result == 0 ? kept : nullptr, result == 0 ? text : nullptr);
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
