// The layout an installation leaves (cmake --install, or pip's wheel): the
// module and its siblings in <prefix>/lib/python<X.Y>/site-packages/quarel/,
// and the platform's files in <prefix>/bin/, shared by every interpreter of
// the prefix.  pip install --target <target> lays the wheel out as
// <target>/quarel/ and <target>/bin/.  The host takes that bin/ for its
// default folders, and a failed start-up asks what the prefix or the target
// lacks.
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

// The folder whose quarel/ holds the library this code is linked into when
// it also holds pip's record of the installation (a ruzuvud-*.dist-info
// folder), as pip install --target leaves it; empty elsewhere.
std::string module_target();

// The target for a library at `library_path`, as module_target() takes it.
std::string target_of(const std::string& library_path);

// `bin` of the prefix the module is installed in, links resolved, when it
// holds the file `wrap_name`; else the bin/ beside the module's quarel/
// when that holds it; empty when neither does (a build tree).
std::string installed_bin(const char* wrap_name);

// Whether `prefix` is the user's own one, pip's user scheme (pip install
// --user): the folder PYTHONUSERBASE names, else ~/.local, links resolved.
bool is_user_base(const std::string& prefix);

// The files that every installation puts into <prefix>/bin/ (or
// <target>/bin/) on either
// platform which are not there, in the order they are listed; in an
// installation of the real runtime (its wrapper assembly a PE file), also
// those of bin/native/ ("native/<name>") and the runtime's own files that
// its wrapper library names, once the host has loaded it.
std::vector<std::string> missing_runtime_files(const std::string& prefix);

}  // namespace install_layout

#endif  // RUZUVUD_HOST_INSTALL_LAYOUT_H
