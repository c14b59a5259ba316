// The layout an installation leaves (cmake --install, or pip's wheel): the
// module and its siblings in <prefix>/lib/python<X.Y>/site-packages/quarel/,
// and the platform's files in <prefix>/bin/, shared by every interpreter of
// the prefix.  The host takes that bin/ for its default folders, and a
// failed start-up asks what the prefix lacks.
#ifndef RUZUVUD_HOST_INSTALL_LAYOUT_H
#define RUZUVUD_HOST_INSTALL_LAYOUT_H

#include <string>
#include <vector>

namespace install_layout {

// The prefix whose lib/python<X.Y>/site-packages/quarel/ holds the library
// this code is linked into; empty when it lies elsewhere (a build tree).
std::string module_prefix();

// The prefix for a library at `library_path`, as module_prefix() takes it.
std::string prefix_of(const std::string& library_path);

// `bin` of the prefix the module is installed in, links resolved, when it
// holds the file `wrap_name`; empty when the module lies elsewhere or that
// bin/ lacks the file.
std::string installed_bin(const char* wrap_name);

// The files that every installation puts into <prefix>/bin/ on either
// platform which are not there, in the order they are listed; in an
// installation of the real runtime (its wrapper assembly a PE file), also
// those of bin/native/ ("native/<name>") and the runtime's own files that
// its wrapper library names, once the host has loaded it.
std::vector<std::string> missing_runtime_files(const std::string& prefix);

}  // namespace install_layout

#endif  // RUZUVUD_HOST_INSTALL_LAYOUT_H
