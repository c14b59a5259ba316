// The entries that start-up makes in the interpreter's table of loaded
// modules (sys.modules), so that the import statement, importlib and pickle
// reach every module of the package tree by its dotted name.
//
// The tree is walked from a module through its dictionary: an attribute is a
// module of the tree when it is a module object named "<parent's name>.<the
// attribute's name>"; each is entered before the modules below it, in the
// order in which its parent received them.  Unless kept, every entry made is
// taken out again when the object ends, so that a failed import leaves none
// behind.
//
// Each module entered gets a module spec ("__spec__", and "__loader__" its
// loader): its full name, the loader and origin of the root module's file,
// and as its search locations the module's own "__path__" (None for a module
// without one).  importlib.util.find_spec then answers with it; a finder on
// sys.meta_path gives the same spec back when importlib.reload looks the
// module up again, so that reloading returns the module unchanged.  The
// finder comes with the first entry and, like the entries, goes again unless
// kept.
#ifndef RUZUVUD_MODULE_TABLE_H
#define RUZUVUD_MODULE_TABLE_H

#include <string>
#include <utility>
#include <vector>

#include "ruzuvud/pycompat.h"

class RzvModuleTableEntries {
public:
    RzvModuleTableEntries() = default;
    RzvModuleTableEntries(const RzvModuleTableEntries&) = delete;
    RzvModuleTableEntries& operator=(const RzvModuleTableEntries&) = delete;
    ~RzvModuleTableEntries();

    // Leaves the module of this full name, and the modules below it, out of
    // every later walk.
    void skip(const char* full_name);
    // Enters every module below `module`, not the module itself.  false with
    // an exception pending.
    bool enter_below(PyObject* module);
    // Enters `module.attribute` (which must exist) and every module below it.
    bool enter(PyObject* parent, const char* attribute);
    // Keeps the entries made so far.
    void keep();

private:
    bool enter_module(PyObject* module, PyObject* name);
    bool prepare_specs();
    bool give_spec(PyObject* module, PyObject* name, const char* text);

    // Each entry's name and module (both owned).
    std::vector<std::pair<PyObject*, PyObject*>> m_entries;
    std::vector<std::string> m_skipped;
    // importlib's ModuleSpec, the root's loader and the root's file (all
    // owned), made for the first entry.
    PyObject* m_spec_type = nullptr;
    PyObject* m_loader = nullptr;
    PyObject* m_origin = nullptr;
    // Whether this object put the finder on sys.meta_path.
    bool m_finder_added = false;
};

#endif  // RUZUVUD_MODULE_TABLE_H
