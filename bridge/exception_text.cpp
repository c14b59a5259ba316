// The text of a Python exception as the CLR side is given it: a chain's
// text through the traceback module, each exception's own text once, and
// the short text that stands in where making it fails.  The text made last
// of a kept failure's chain comes in from the caller, which keeps it
// (error_translation.cpp); nothing here reaches back to it.
#include "exception_text.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ruzuvud/interned_ids.h"

// ---- a chain and its members' texts -------------------------------------------------------------

namespace {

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
// Where the chain holds, unchanged, the chain of the text `last` (null,
// or with a null text, for none), below a member whose own text holds that
// text (the proxy error of the call that failed with it), the member's text
// stands for both and for everything below: a failure that comes up
// through n nested calls has each member formatted once, not once for each
// level above it.  (The head and the print are compared only: a chain made
// anew where a freed one was may have its addresses, but not a member
// above it whose text holds a text made of it before.)  `print` receives
// the print of the whole chain.  New str, or null with an exception
// pending.
PyObject* chain_text(PyObject* module, PyObject* func, const Chain& chain,
                     const rzv::MadeText* last, std::uint64_t* print) {
    const std::size_t count = chain.members.size();
    *print = chain_print(chain, 0);
    std::size_t below = count - 1;  // the text stands for the members from here on
    PyObject* text = nullptr;
    if (last != nullptr && last->text != nullptr) {
        const auto at = std::find(chain.members.begin() + 1, chain.members.end(), last->head);
        const auto head = static_cast<std::size_t>(at - chain.members.begin());
        if (at != chain.members.end() && chain_print(chain, head) == last->print) {
            PyObject* known = Py_NewRef(last->text);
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

}  // namespace

// ---- the full text and the short one ------------------------------------------------------------

namespace rzv {

PyObject* exception_full_text(const FetchedError& e, const MadeText* last, FetchedError& saved,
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
        result = chain_text(traceback, func, chain, last, print);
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

PyObject* exception_short_text(const FetchedError& e) {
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

}  // namespace rzv
