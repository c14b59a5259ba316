// The files of the stand-in's image road (image_road.h): a path
// argument's name, made full as the CLR makes it, and its place (Place)
// looked up by folder and name, with the folder's turn that a save takes
// there; the opens made as the system makes them, letting go of the
// interpreter lock while they may wait; links followed; reads that are
// checked and capped; and the CLR exceptions a CLR file stream raises for
// what fails, naming the file.
//
// Sections: errors, names, opening, the folder's turn, links, reads and
// names for the other roads; each comes before the sections that use it.
// What the saves (road_saves.cpp) use of these is road_files.h's.  Python
// file objects are road_streams.cpp's.  Who may open a file is
// file_access.cpp's.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "standin/generated.h"

#include "file_access.h"
#include "image_road.h"
#include "road_files.h"

namespace standin::road {

using gen::Value;
using access::Fd;
using access::fd_path;

namespace files {

namespace {

// ---- errors ----------------------------------------------------------------------------

[[noreturn]] void access_denied(const std::string& name) {
    throw ClrException("System.UnauthorizedAccessException", "Access to the path '" + name + "' is denied.");
}

[[noreturn]] void missing_part(const std::string& name) {
    throw ClrException("System.IO.DirectoryNotFoundException", "Could not find a part of the path '" + name + "'.");
}

}  // namespace

[[noreturn]] void file_error(int error, const std::string& name) {
    switch (error) {
    case ENOENT:
        throw ClrException("System.IO.FileNotFoundException", "Could not find file '" + name + "'.");
    case ENOTDIR:
        missing_part(name);
    case EACCES:
    case EPERM:
    case EISDIR:
        access_denied(name);
    case ENAMETOOLONG:
        throw ClrException("System.IO.PathTooLongException",
                           "The path '" + name + "' is too long, or a component of the specified path is too long.");
    case EEXIST:
        throw ClrException("System.IO.IOException", "The file '" + name + "' already exists.");
    default:
        throw ClrException("System.IO.IOException", std::string(std::strerror(error)) + " : '" + name + "'");
    }
}

[[noreturn]] void folder_error(int error, const std::string& name) {
    if (error == ENOENT) {
        missing_part(name);
    }
    file_error(error, name);
}

namespace {

// ---- names -----------------------------------------------------------------------------

using standin::is_surrogate;

// A surrogate as Python writes it in a str ("\udcff").
std::string escaped(uint32_t cp) {
    char unit[8];
    std::snprintf(unit, sizeof unit, "\\u%04x", static_cast<unsigned>(cp));
    return unit;
}

// Reads the code points of the path argument `path` (a surrogate pair that
// was two lone surrogates in its Python str is those two): each stands for
// its UTF-8, a lone surrogate U+DC80 to U+DCFF for the byte 0x80 to 0xFF
// (surrogateescape); an error shows every surrogate escaped.  A null
// character is refused as the CLR refuses it.
PathName read_name(const Value& path) {
    const std::u16string& text = path.s;
    if (text.find(u'\0') != std::u16string::npos) {
        throw ClrException("System.ArgumentException", "Null character in path. (Parameter 'path')");
    }
    PathName out;
    out.name.reserve(text.size());
    auto lone = path.lone_pairs.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (lone != path.lone_pairs.end() && *lone == i) {
            ++lone;  // the high surrogate alone; the low one is read next
        } else {
            cp = standin::utf16_at(text, &i);
        }
        if (!is_surrogate(cp)) {
            standin::append_utf8(out.name, cp);
            standin::append_utf8(out.shown, cp);
            continue;
        }
        out.shown += escaped(cp);
        if (cp >= 0xDC80 && cp < 0xDD00) {
            out.name.push_back(static_cast<char>(cp - 0xDC00));  // a byte that is no UTF-8
        } else if (out.refused == 0) {
            out.refused = cp;
        }
    }
    return out;
}

// The name of a path argument, whose surrogates all stand for bytes.
PathName checked_read(const Value& path) {
    PathName out = read_name(path);
    if (out.refused != 0) {
        throw ClrException("System.ArgumentException",
                           "The path '" + out.shown + "' holds the lone surrogate " + escaped(out.refused) +
                               ", which stands for no byte of a file name. (Parameter 'path')");
    }
    return out;
}

// The path made full as the CLR makes it: a relative one is read from the
// working folder, "." and ".." are resolved by name (not by following
// links, so that the name stays that of one file whatever the links do),
// and repeated slashes are one; a slash at the end stays.  A working
// folder that is gone refuses a relative path, naming it as given.
std::string full_name(const std::string& name, const std::string& shown) {
    std::string path = name;
    if (path[0] != '/') {
        char* folder = ::getcwd(nullptr, 0);
        if (folder == nullptr) {
            folder_error(errno, shown);  // a working folder that is gone: no name of a file
        }
        path = std::string(folder) + "/" + name;
        std::free(folder);
    }
    std::string out;
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t next = std::min(path.find('/', at + 1), path.size());
        const std::string part = path.substr(at + 1, next - at - 1);
        if (part == "..") {
            out.resize(out.rfind('/') == std::string::npos ? 0 : out.rfind('/'));
        } else if (part.empty() ? next == path.size() : part != ".") {
            out += "/" + part;
        }
        at = next;
    }
    return out.empty() ? "/" : out;
}

// The text of a file name: its UTF-8, and each byte that is no UTF-8 as
// the lone surrogate U+DC80 to U+DCFF that stands for it (name_of's way
// back).
std::u16string text_of_name(const std::string& name) {
    std::u16string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        uint32_t cp = 0;
        const std::size_t length = standin::utf8_at(name, i, &cp);
        if (length == 0) {
            out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(name[i])));
            ++i;
        } else {
            standin::append_utf16(out, cp);
            i += length;
        }
    }
    return out;
}

// The name of a path argument as read_path and write_path take it: no
// empty one.
PathName path_name(const Value& path) {
    PathName out = checked_read(path);
    if (out.name.empty()) {
        throw ClrException("System.ArgumentException", "The value cannot be an empty string. (Parameter 'path')");
    }
    return out;
}

}  // namespace

Target target_of(const Value& path, std::u16string* full) {
    Target t;
    t.given = path_name(path);
    t.whole = full_name(t.given.name, t.given.shown);
    if (full != nullptr) {
        *full = text_of_name(t.whole);
    }
    return t;
}

namespace {

// ---- opening ---------------------------------------------------------------------------

constexpr int k_folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// A folder's name as the middle of a longer one: "<folder>/.", so that a
// symbolic link that ends it is followed as the system follows a link on
// the way to a file (fs.protected_symlinks refuses only a link that ends a
// look-up, and a save of `<sticky>/shared/x` must open `shared` as the
// system's open of the whole name does).
std::string as_middle(const std::string& folder) {
    return folder.empty() || folder.back() == '/' ? folder + "." : folder + "/.";
}

// Opens the folder `folder` (a full path) for the *at calls, in steps
// shorter than PATH_MAX, so that a folder whose name is longer than the
// system takes at once opens too, each as the middle of a name (as_middle);
// -1 (errno set) when it fails.
int open_folder(const std::string& folder) {
    Fd at;
    for (std::size_t from = 0;;) {
        std::size_t to = folder.size();
        if (to - from >= PATH_MAX - 2) {
            to = folder.rfind('/', from + PATH_MAX - 3);
            if (to == std::string::npos || to <= from) {
                errno = ENAMETOOLONG;
                return -1;
            }
        }
        const std::string step = as_middle(folder.substr(from, to - from));
        const int fd = ::openat(at.fd >= 0 ? at.fd : AT_FDCWD, step.c_str(), k_folder_flags);
        if (fd < 0 || to == folder.size()) {
            return fd;
        }
        at.reset(fd);
        from = to + 1;
    }
}

// ---- the folder's turn -----------------------------------------------------------------

// The folders whose turns a save may hold, by descriptor, so that a child
// forked meanwhile lets go of its copies of them: a turn is the folder's
// open file's, which the child shares, and a saver killed in its turn would
// otherwise leave it to the child for as long as the child lives.  Each is
// noted while open (noted after its open, and forgotten before its close),
// with the thread whose save holds it, so that the child touches no
// descriptor but these.
constexpr int k_noted_folders = 256;
std::atomic<int> g_noted_folders[k_noted_folders];
std::atomic<unsigned long> g_noted_by[k_noted_folders];

// How many forks made this process, each counted in its child; and, for
// each noted folder that a child closed, that count, so that a save of the
// forking thread knows the number its folder had is no longer its.
std::atomic<unsigned> g_forks{0};
std::atomic<unsigned> g_closed_at[k_noted_folders];

// In a fork child: the folders of the saves of other threads (which the
// child does not have) are closed; those of the forking thread, whose save
// goes on in the child (a signal's handler forked during it), are opened
// anew at the same number, a file of the child's own that holds no turn,
// so that the save goes on in its own folder, and never in whatever the
// child opens next at a number left free.  One that cannot be opened anew
// (no descriptor to spare) is closed, and its save then fails.
void close_noted_folders() {
    const unsigned fork = g_forks.fetch_add(1) + 1;
    const unsigned long self = static_cast<unsigned long>(::pthread_self());
    for (int i = 0; i < k_noted_folders; ++i) {
        const int fd = g_noted_folders[i].load();
        if (fd < 0) {
            continue;
        }
        if (g_noted_by[i].load() == self) {
            int again = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
            if (again < 0) {
                again = ::openat(fd, ".", k_folder_flags);
            }
            if (again >= 0 && ::dup3(again, fd, O_CLOEXEC) == fd) {
                ::close(again);
                continue;
            }
            if (again >= 0) {
                ::close(again);
            }
        }
        g_noted_folders[i].store(-1);
        g_closed_at[i].store(fork);
        ::close(fd);
    }
}

// Notes the folder `fd`: its place, or -1 where every place is taken (the
// save then takes no turn there).
int note_folder(int fd) {
    static const bool once = [] {
        for (int i = 0; i < k_noted_folders; ++i) {
            g_noted_folders[i].store(-1);
            g_closed_at[i].store(0);
        }
        ::pthread_atfork(nullptr, nullptr, close_noted_folders);
        return true;
    }();
    (void)once;
    for (int i = 0; i < k_noted_folders; ++i) {
        int none = -1;
        if (g_noted_folders[i].compare_exchange_strong(none, fd)) {
            g_noted_by[i].store(static_cast<unsigned long>(::pthread_self()));
            return i;
        }
    }
    return -1;
}

}  // namespace

void Place::end_turn() {
    if (turn) {
        const int error = errno;
        ::flock(folder.fd, LOCK_UN);
        errno = error;
        turn = false;
    }
}

void Place::set_folder(int fd) {
    end_turn();
    if (noted >= 0) {
        int mine = folder.fd;
        g_noted_folders[noted].compare_exchange_strong(mine, -1);
        noted = -1;
    }
    folder.reset(fd);
}

void take_turn(Place* p, Turns* turns) {
    if (turns == nullptr || !turns->on || p->turn) {
        return;
    }
    const int fd = ::openat(p->folder.fd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    p->set_folder(fd);
    p->noted = note_folder(fd);
    if (p->noted < 0) {
        return;
    }
    p->forks = g_forks.load();
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + turns->left;
    // a turn lasts as long as a look-up and an exchange or two: the first
    // tries come soon after each other, and the later ones further apart
    for (long pause = 50000;; pause = std::min(pause * 2, 32000000L)) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            p->turn = true;
            turns->left -= std::min(turns->left, std::chrono::steady_clock::now() - start);
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return;  // a file system without such locks
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            turns->on = false;
            return;
        }
        // with the interpreter lock let go of, as the opens that may wait
        // let go of it, so that the program's other threads run meanwhile;
        // until a time fixed before, so that signals that come more often
        // than the pause (a profiler's timer) do not begin it again and again
        struct timespec wake;
        ::clock_gettime(CLOCK_MONOTONIC, &wake);
        wake.tv_nsec += pause;
        wake.tv_sec += wake.tv_nsec / 1000000000L;
        wake.tv_nsec %= 1000000000L;
        call_letting_go(true, [&] {
            const int error = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
            errno = error;
            return error == 0 ? 0 : -1;
        });
        if (g_closed_at[p->noted].load() > p->forks) {
            // a fork child, whose handler forked in the pause, and which had
            // no descriptor to spare for the folder: that number may be
            // another file's by now, which the save neither uses nor closes,
            // and the save fails for want of its folder
            p->folder.release();
            p->noted = -1;
            return;
        }
    }
}

namespace {

// Whether something has the name (a symbolic link itself, not followed),
// held in `p`.  Without a descriptor to hold it by, a name that nothing has
// is missing all the same (as the system's open says of it); something
// there is a failure, unless `p` may know of it unheld.
void look(Place* p, const std::string& name, bool may_be_unheld = false) {
    p->file.reset(::openat(p->folder.fd, p->leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    p->exists = p->file.fd >= 0 && ::fstat(p->file.fd, &p->st) == 0;
    p->unheld = false;
    if (p->exists) {
        return;
    }
    int error = errno;
    p->file.reset(-1);
    if (error == EMFILE || error == ENFILE) {
        if (::fstatat(p->folder.fd, p->leaf.c_str(), &p->st, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
        } else if (may_be_unheld) {
            p->exists = p->unheld = true;
            return;
        }
    }
    if (error != ENOENT) {
        file_error(error, name);
    }
}

// Sets `p` to the name after the last slash of `path` in the folder before
// it, opened from `from` (the folder a relative path is read from) as the
// middle of a name; a name that ends in a slash is the folder itself.  A
// save (`turns`) takes the folder's turn before it looks, and gives back
// that of the folder it leaves first.
void move_to(Place* p, int from, const std::string& path, const std::string& name, Turns* turns = nullptr) {
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) {
        const int fd = ::openat(from, slash == 0 ? "/" : as_middle(path.substr(0, slash)).c_str(), k_folder_flags);
        if (fd < 0) {
            folder_error(errno, name);
        }
        p->set_folder(fd);
    }
    p->leaf = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (p->leaf.empty()) {
        p->leaf = ".";
    }
    take_turn(p, turns);
    look(p, name, turns != nullptr);
}

}  // namespace

void place_of(const std::string& full, const std::string& name, Place* p, Turns* turns) {
    const std::size_t slash = full.find_last_of('/');
    p->set_folder(open_folder(slash == 0 ? "/" : full.substr(0, slash)));
    if (p->folder.fd < 0) {
        folder_error(errno, name);
    }
    move_to(p, p->folder.fd, full.substr(slash + 1), name, turns);
}

int open_whole(const std::string& whole, int flags, mode_t mode) {
    if (whole.size() < PATH_MAX) {
        return open_letting_go(flags, [&] { return ::open(whole.c_str(), flags, mode); });
    }
    const std::size_t slash = whole.find_last_of('/');
    Fd folder;
    folder.fd = open_folder(whole.substr(0, slash));
    if (folder.fd < 0) {
        return -1;
    }
    const std::string leaf = slash + 1 == whole.size() ? "." : whole.substr(slash + 1);
    return open_letting_go(flags, [&] { return ::openat(folder.fd, leaf.c_str(), flags, mode); });
}

int open_held(int fd, int flags, int folder) {
    const std::string path = fd_path(fd);
    const int opened = open_letting_go(flags, [&] { return ::open(path.c_str(), flags); });
    if (opened >= 0 || errno != ENOENT || folder < 0) {
        return opened;
    }
    // without /proc: the file held opened by its handle, which only a saver
    // that may read any folder (root) may do, through an open file of its
    // file system (the folder, opened for reading); for any other saver, and
    // on a file system without handles, no name (ENOENT)
    union {
        struct file_handle handle;
        char room[sizeof(struct file_handle) + MAX_HANDLE_SZ];
    } held;
    held.handle.handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    Fd at;
    if (::name_to_handle_at(fd, "", &held.handle, &mount, AT_EMPTY_PATH) != 0 ||
        (at.fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        errno = ENOENT;
        return -1;
    }
    const int again = open_letting_go(flags, [&] { return ::open_by_handle_at(at.fd, &held.handle, flags); });
    if (again < 0 && (errno == EPERM || errno == ESTALE || errno == EOPNOTSUPP || errno == EBADF)) {
        errno = ENOENT;
    }
    return again;
}

namespace {

// ---- links -----------------------------------------------------------------------------

// The most symbolic links the system follows for one name (MAXSYMLINKS).
constexpr int k_max_links = 40;

// The text of the symbolic link held at `p` (the one looked up, whatever
// is at its name since); an unreadable link raises what a CLR file stream
// raises, naming `name`.
std::string link_text(const Place& p, const std::string& name) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(p.file.fd, "", &text[0], text.size());
        if (n < 0) {
            file_error(errno, name);
        }
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

}  // namespace

bool follow_links(Place* p, const std::string& name, Turns* turns) {
    for (int hops = 0; p->exists && !p->unheld && S_ISLNK(p->st.st_mode); ++hops) {
        if (hops == k_max_links) {
            file_error(ELOOP, name);
        }
        const std::string text = link_text(*p, name);
        struct stat now;
        if (::fstatat(p->folder.fd, p->leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(now, p->st)) {
            return false;
        }
        // the link's hold given back before the next folder is opened, so
        // that a link into another folder needs no more descriptors than a
        // name in the link's own
        p->file.reset(-1);
        move_to(p, p->folder.fd, text, name, turns);
    }
    return true;
}

[[noreturn]] void open_failed(int error, const Target& t) {
    if (error == ENOENT) {
        Place p;
        place_of(t.whole, t.name(), &p);
        follow_links(&p, t.name());
    }
    file_error(error, t.name());
}

namespace {

// The target `t` opened as the system opens its name (open_whole), its
// status in `*st`; a failure raises what it is.
int open_target(const Target& t, int flags, struct stat* st) {
    Fd f;
    f.fd = open_whole(t.whole, flags);
    if (f.fd < 0 || ::fstat(f.fd, st) != 0) {
        open_failed(errno, t);
    }
    return f.release();
}

}  // namespace

}  // namespace files

using files::Target;
using files::access_denied;
using files::call_letting_go;
using files::checked_read;
using files::file_error;
using files::open_target;
using files::read_name;
using files::target_of;

// ---- reads and names for the other roads -----------------------------------------------

std::string name_of(const Value& path) {
    return checked_read(path).name;
}

std::string shown_name(const Value& path) {
    return read_name(path).shown;
}

Bytes read_path(const Value& path, const Wanted& wanted, std::u16string* full) {
    const Target t = target_of(path, full);
    const std::string& name = t.name();
    struct stat st;
    Fd f;
    f.fd = open_target(t, O_RDONLY | O_CLOEXEC, &st);
    if (S_ISDIR(st.st_mode)) {
        access_denied(name);  // as a CLR file stream refuses a folder
    }
    bool over = false;
    Bytes data = read_wanted(
        wanted,
        [&](uint8_t* to, std::size_t count) {
            // a pipe's read waits for its other end
            const ssize_t n = call_letting_go(!S_ISREG(st.st_mode),
                                              [&] { return ::read(f.fd, to, count); });
            if (n < 0) {
                file_error(errno, name);
            }
            return static_cast<std::size_t>(n);
        },
        [&](std::size_t) { return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : int64_t(-1); }, &over);
    if (over) {
        too_large("the file '" + name + "'");
    }
    return data;
}

}  // namespace standin::road
