// Private to the error sources: the text of a Python exception as the CLR
// side is given it, through the traceback module (a chain's text, each
// exception's own text once), or a short text where that fails.  It knows
// nothing of the failures that error_translation.cpp keeps: the text last
// made of a kept failure's chain is passed in, and the print of the chain
// whose text it made is handed back, for the caller to keep.
#ifndef RUZUVUD_BRIDGE_EXCEPTION_TEXT_H
#define RUZUVUD_BRIDGE_EXCEPTION_TEXT_H

#include <cstdint>

#include "ruzuvud/pycompat.h"

namespace rzv {

// A text made before of a chain: the head of that chain and a print of the
// chain as it was then (compared only, never read through), and the text,
// held by whoever fills this in.
struct MadeText {
    const PyObject* head = nullptr;
    std::uint64_t print = 0;
    PyObject* text = nullptr;
};

// The full text of the exception `e`, as the traceback module prints it,
// save that an exception whose own text already holds the text of what led
// to it is not preceded by that text again; where `last` (null, or with a
// null text, for none) is the text of a chain that lies unchanged below a
// member whose own text holds it, that member's text stands for it.  New
// str, or null: on failure the exception raised by the failing step (if
// any) is moved into `saved`.  `print` receives the print of the chain
// whose text it is, or 0 where the text is no chain's.
PyObject* exception_full_text(const FetchedError& e, const MadeText* last, FetchedError& saved,
                              std::uint64_t* print);

// The short text of `e`: "name: value\ntraceback", "name: value" or
// "name:".  New str, or null with an exception pending.
PyObject* exception_short_text(const FetchedError& e);

}  // namespace rzv

#endif  // RUZUVUD_BRIDGE_EXCEPTION_TEXT_H
