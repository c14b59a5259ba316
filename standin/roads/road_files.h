// What the files of the stand-in's image road (road_files.cpp: a path's
// names, its opens, links and reads) and its saves (road_saves.cpp) share:
// the errors a CLR file stream raises, a path argument made full
// (Target), the place of a name in an open folder (Place) with the
// folder's turn that a save takes there, and the opens that let go of the
// interpreter lock while they may wait.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "ruzuvud/clr_blocking.h"
#include "standin/clr.h"
#include "standin/generated.h"

#include "file_access.h"
#include "image_road.h"

namespace standin::road::files {

// ---- errors ----------------------------------------------------------------------------

// The CLR exception of a failed file operation on `name` (errno `error`),
// as a CLR file stream raises it; ENOENT is the file's own (a missing
// folder is folder_error's).
[[noreturn]] void file_error(int error, const std::string& name);

// file_error of an operation on a folder of the path `name`: ENOENT is a
// missing folder.
[[noreturn]] void folder_error(int error, const std::string& name);

// ---- names -----------------------------------------------------------------------------

// A path argument read once: the bytes of its file name, and the path as
// an error names it.
struct PathName {
    std::string name;
    std::string shown;
    // the first surrogate that stands for no byte of a name, 0 for none
    uint32_t refused = 0;
};

// A path argument as read_path and write_path take it: its name, and the
// full name made of it.
struct Target {
    PathName given;
    std::string whole;
    const std::string& name() const { return given.shown; }
};

// Reads the path argument `path` and makes it full (into `*full` too, when
// given).
Target target_of(const gen::Value& path, std::u16string* full);

// ---- places and turns ------------------------------------------------------------------

// A name in an open folder: where a path leads, and what is there, held
// open (O_PATH, which opens nothing of a device or a pipe) while the place
// lasts, so that its inode number is no other file's meanwhile and its
// status is that of one file.  A save's place holds its folder's turn
// (take_turn), and may know of a file there that it could not hold, for
// want of a descriptor (`unheld`).
struct Place {
    access::Fd folder;
    std::string leaf;
    access::Fd file;
    struct stat st;
    bool exists = false;
    bool turn = false;
    bool unheld = false;
    // the place of its folder among those a child forked now lets go of,
    // and how many forks had made the process when it was noted
    int noted = -1;
    unsigned forks = 0;

    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { set_folder(-1); }
    // Holds the folder `fd` in place of the one held, whose turn, if it had
    // it, is given back first (set_folder(-1) holds none).
    void set_folder(int fd);
    // Gives back the folder's turn, if the place has it (errno kept): by
    // unlocking, not by closing, so that a child forked meanwhile, which
    // shares the folder's open file, holds no turn.  The place keeps its
    // folder.
    void end_turn();
};

// The longest a save waits for its turns: a turn lasts as long as a save
// looks a name up, gives a file its access and exchanges two names, and one
// held by a stopped process ends no sooner than that process.
constexpr auto k_turn_wait = std::chrono::seconds(2);

// The turns of one save by path: whether it still takes them, and how much
// longer it may wait for them.  A save that has waited the longest it may,
// whatever the turns it waited for, saves without them from then on.
struct Turns {
    bool on = true;
    std::chrono::steady_clock::duration left = k_turn_wait;
};

// Takes the turn of the folder of `p` among the saves of that folder, in
// this process and in every other (an advisory lock, flock, on the folder
// opened for reading, which then is p's folder): one save at a time, from
// its look-up to its last exchange.  A folder that cannot be opened for
// reading (one the saver may not read, or no descriptor to spare) or
// locked, more saves holding turns at once than the folders noted for a
// fork (note_folder), and a save that has waited for its turns as long as it may
// (Turns::left, over all the folders it comes to), leave the save to go on
// without turns, as it would without the lock.  The save waits for a turn
// with the interpreter lock let go of (call_letting_go): the program's
// other threads run meanwhile, and the handler of a signal that cuts a
// pause short runs, ending the save with its exception where it raises.
void take_turn(Place* p, Turns* turns);

// Whether the statuses `a` and `b` are of one file (while either is held
// open, its inode number is no other file's).
inline bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The place of the full path `full` (a folder too long for the system's
// calls included).
void place_of(const std::string& full, const std::string& name, Place* p, Turns* turns = nullptr);

// Moves `p` from a symbolic link to the end of its chain of links: the
// file it leads to, or the missing name there (a relative link read from
// its own folder).  A missing folder on the way raises
// System.IO.DirectoryNotFoundException, a chain longer than the system
// follows (a loop among them) System.IO.IOException, naming `name`.
// False where a link, once read, is no longer at its name (replaced or
// removed since it was looked up): `p` is then that link's place.  A save
// (`turns`) takes the turn of each folder it comes to (move_to), and stops
// at a file it could not hold (Place::unheld).
bool follow_links(Place* p, const std::string& name, Turns* turns = nullptr);

// ---- opens that let go of the interpreter lock -----------------------------------------

// A system call that may wait (an open, read or write of a pipe, which
// waits for its other end), made as the interpreter's own file calls make
// it: the handlers of the signals that came before it run first (signals
// that came while the lock was held, as an image was encoded, or that cut
// the call before short after it had moved some bytes), and the call is
// made with the interpreter lock let go of, so that other threads run
// meanwhile, and again when a signal cuts it short (EINTR) and its handler
// raised nothing.  A handler that raised ends the call with its exception
// (handler_raised, ruzuvud/clr_blocking.h).  Where it waits for nothing it
// keeps the lock, runs no handler, and only goes again when cut short.
// Its result, errno set as the call left it.
template <typename Call>
auto call_letting_go(bool may_wait, const Call& call) -> decltype(call()) {
    // (looked up only for a call that may wait: a read of a regular file
    // looks nothing up)
    const ModuleBlocking* const module = may_wait ? &module_blocking() : nullptr;
    const bool lets = module != nullptr && module->lets_go != nullptr && module->takes_back != nullptr;
    for (;;) {
        if (lets && module->runs_handlers != nullptr && module->runs_handlers() != 0) {
            handler_raised();
        }
        void* const state = lets ? module->lets_go() : nullptr;
        const auto result = call();
        const int error = errno;
        const bool interrupted = result < 0 && error == EINTR;
        if (state != nullptr && module->takes_back(state, interrupted ? 1 : 0) != 0) {
            handler_raised();
        }
        if (!interrupted) {
            errno = error;
            return result;
        }
    }
}

// A system call that takes its time but waits for nobody (a write or sync
// of a file on a disk), made with the interpreter lock let go of, as the
// interpreter's own file calls make it, so that other threads run
// meanwhile; no handler runs around it, so that a file written over in
// place is never left half written by a handler's exception.  Again when
// cut short (EINTR).  Its result, errno set as the call left it.
template <typename Call>
auto call_unlocked(const Call& call) -> decltype(call()) {
    const ModuleBlocking& module = module_blocking();
    const bool lets = module.lets_go != nullptr && module.takes_back != nullptr;
    for (;;) {
        void* const state = lets ? module.lets_go() : nullptr;
        const auto result = call();
        const int error = errno;
        if (state != nullptr) {
            module.takes_back(state, 0);
        }
        if (!(result < 0 && error == EINTR)) {
            errno = error;
            return result;
        }
    }
}

// An open with `flags`: one by O_PATH, or without waiting, waits for nothing.
template <typename Open>
int open_letting_go(int flags, const Open& open) {
    return call_letting_go((flags & (O_PATH | O_NONBLOCK)) == 0, open);
}

// Opens the full name `whole` as the system's own open of it does: in one
// call, so that every symbolic link on the way and at its end counts
// against the one limit the system sets, and the system's protection of
// links applies; a name too long for one call opens its folder in steps
// first.  -1 (errno set) when it fails.
int open_whole(const std::string& whole, int flags, mode_t mode = 0);

// Opens again, with `flags`, the file held by the descriptor `fd` (through
// the name the system gives it), so that what opens is that file and not
// whatever has been put at its name since; -1 (errno set) when it fails,
// ENOENT where the system gives descriptors no names (no /proc).  Without
// them, a saver that may open any file by its handle (root) opens it so,
// given the open folder `folder` of that file system (none: -1).
int open_held(int fd, int flags, int folder = -1);

// The place of the target `t` when the system's open of it failed with
// `error`: a missing folder on the way (one a symbolic link leads into
// too) raises System.IO.DirectoryNotFoundException, anything else what the
// error is.
[[noreturn]] void open_failed(int error, const Target& t);

}  // namespace standin::road::files
