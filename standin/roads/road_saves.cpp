// The saves of the stand-in's image road (image_road.h, write_path): writes
// by path that change a file's bytes and never who may open it, each
// replacing the file whole or not at all where it can, and writing in
// place as open(path, "wb") does where it cannot.  A save looks its name
// up and takes its folder's turn through road_files.h.
//
// Sections: temporary files, in place, new file, replacement, the save;
// each comes before the sections that use it.  Who may open a file is
// file_access.cpp's.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "standin/generated.h"

#include "file_access.h"
#include "image_road.h"
#include "road_files.h"

namespace standin::road {

using gen::Value;
using access::Fd;
using access::Source;
using access::fd_path;
using access::give_access;
using access::same_access;
using files::Place;
using files::Target;
using files::Turns;
using files::call_letting_go;
using files::call_unlocked;
using files::file_error;
using files::folder_error;
using files::follow_links;
using files::open_failed;
using files::open_held;
using files::open_whole;
using files::place_of;
using files::same_file;
using files::target_of;

namespace {

// ---- temporary files -------------------------------------------------------------------

// Writes all of `data` to the descriptor; false (errno set) when it fails.
// Every write lets go of the interpreter lock meanwhile.  Those of what may
// wait (a pipe, which waits for its reader) run the handlers of the signals
// that came before each, as after a write that a signal cut short, having
// moved some bytes; those of a file (call_unlocked) run none.
bool write_all(int fd, const Bytes& data, bool may_wait = false) {
    std::size_t done = 0;
    while (done < data.size()) {
        const auto write = [&] { return ::write(fd, data.data() + done, data.size() - done); };
        const ssize_t n = may_wait ? call_letting_go(true, write) : call_unlocked(write);
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Syncs the file `fd` to its disk, with the interpreter lock let go of;
// false (errno set) when it fails.
bool synced(int fd) {
    return call_unlocked([&] { return ::fsync(fd); }) == 0;
}

// A name for a temporary file beside the place `p`, `.<leaf>.<pid>.<hex>.tmp`
// (a short prefix of the leaf keeps a long one within NAME_MAX), new at
// each call.
std::string temporary_leaf(const Place& p) {
    static std::atomic<uint64_t> counter{0};
    const uint64_t stamp = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld.%llx.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(stamp ^ (counter.fetch_add(1) << 40)));
    return "." + p.leaf.substr(0, 200) + suffix;
}

// A temporary name beside the place `p` for what `make(leaf)` makes of it
// (true once made; false, errno EEXIST, for a name that is taken): the name
// in p's folder, or "" (errno set) when it fails otherwise.
template <typename Make>
std::string temporary_name(const Place& p, Make&& make) {
    for (int attempt = 0; attempt <= 100; ++attempt) {
        const std::string temp = temporary_leaf(p);
        if (make(temp)) {
            return temp;
        }
        if (errno != EEXIST && errno != EINTR) {
            return "";
        }
    }
    errno = EEXIST;
    return "";
}

// A new file beside the place `p`, made exclusively with `mode` (less the
// umask, or as the folder's default ACL gives it): its name in p's folder,
// or "" (errno set) when it cannot be made.
std::string temporary_beside(const Place& p, mode_t mode, Fd* out) {
    return temporary_name(p, [&](const std::string& temp) {
        out->reset(::openat(p.folder.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        return out->fd >= 0;
    });
}

// A file without a name in the folder of `p` (O_TMPFILE), made with `mode`
// as temporary_beside makes one: nobody can open it until it is linked, and
// a process killed meanwhile leaves nothing.  -1 (errno set) where it
// cannot be made, for whatever reason (a file system without such files).
int unnamed_beside(const Place& p, mode_t mode) {
    return ::openat(p.folder.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

// Gives the file `fd`, made without a name, the name `leaf` in the folder
// `at` while no file has it; false (errno set) when it fails.
bool link_unnamed(int fd, int at, const char* leaf) {
    if (::linkat(AT_FDCWD, fd_path(fd).c_str(), at, leaf, AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    // without /proc: the call that needs no name, which the system lets
    // only some users make
    return errno == ENOENT && ::linkat(fd, "", at, leaf, AT_EMPTY_PATH) == 0;
}

// Whether a name made in the open folder `at` can be renamed and removed
// there: not in an immutable or append-only folder (chattr +i, +a), where
// files can still be written but a temporary file beside one would stay.
// The folder's attributes as statx gives them, or as FS_IOC_GETFLAGS does
// where statx does not say; a file system with neither has no such folders.
bool names_go_away(int at) {
    const uint64_t fixed = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    struct statx sx;
    if (::statx(at, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, 0, &sx) == 0 &&
        (sx.stx_attributes_mask & fixed) == fixed) {
        return (sx.stx_attributes & fixed) == 0;
    }
    Fd folder;
    folder.fd = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    return folder.fd < 0 || ::ioctl(folder.fd, FS_IOC_GETFLAGS, &flags) != 0 ||
           (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) == 0;
}

// Raises the System.IO.IOException of a save of `name` that leaves the
// file `temp` in the open folder `at` (`what` says why, and `error` is the
// call's that failed), and whether the name holds the new file (`saved`).
[[noreturn]] void left_behind(int at, const std::string& temp, const std::string& name, bool saved,
                              const std::string& what, int error) {
    std::string folder(PATH_MAX, '\0');
    const ssize_t n = ::readlink(fd_path(at).c_str(), &folder[0], folder.size());
    folder.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::string left = folder.empty() ? temp : folder == "/" ? "/" + temp : folder + "/" + temp;
    throw ClrException("System.IO.IOException",
                       std::string(saved ? "The file '" + name + "' was saved, but its save left the file '"
                                         : "The file '" + name + "' was not saved, and its save left the file '") +
                           left + "', " + what + ": " + std::strerror(error) + ".");
}

// Removes the temporary name `temp` from the open folder `at`.  Where it
// cannot be removed (a folder made immutable or read-only meanwhile), the
// save of `name` raises System.IO.IOException naming the file left there,
// and whether the file was `saved` before.
void remove_temporary(int at, const std::string& temp, const std::string& name, bool saved) {
    if (::unlinkat(at, temp.c_str(), 0) == 0 || errno == ENOENT) {
        return;
    }
    left_behind(at, temp, name, saved, "which it could not remove", errno);
}

// The bytes of a save written and synced before it takes any turn, so that
// saves of different files of one folder write and sync side by side: a
// file without a name (O_TMPFILE) in the folder the save's name leads to,
// made as write_new makes a new file there (`fresh`), or as replace makes
// one (mode 0600) and given the access of the file there, which is then
// held (`old`) until the save is done with it.  The save's turn then covers
// no more than its look-up, its comparisons, the new file's access (given
// again only where the file at the name has other access by then than the
// new file has) and the exchanges; the first try that finds the same
// folder and the same kind of file there takes it (or, for a file to
// replace that is gone from its name by then, the file written for it,
// made again at that name: write_new), and any other writes its own in its
// turn.  It keeps, too, the permission bits of the file that the save last
// saw at its name, in each look.
struct Written {
    Fd file;
    struct stat folder = {};
    bool fresh = false;
    Source old;
    // the name of the file to replace in the folder, and its access when
    // the save last saw it there; not `known` where the save's last look
    // found another file there (or the file changing as it was read)
    std::string leaf;
    access::Access seen;
    bool known = false;
    // the permission bits of the file that the save last saw at a name, in
    // the folder `last_folder` (none seen: `last_leaf` empty), whatever it
    // wrote ahead: a new file made at that name once that file has gone
    // from it gets none beyond them
    struct stat last_folder = {};
    std::string last_leaf;
    mode_t last_bits = 0;

    // Notes the status `st` of the file that the save sees at the name of
    // the place `p` (where its folder's own cannot be read, the note of an
    // earlier look stays).
    void saw(const Place& p, const struct stat& st) {
        struct stat at;
        if (::fstat(p.folder.fd, &at) == 0) {
            last_folder = at;
            last_leaf = p.leaf;
            last_bits = st.st_mode & 07777;
        }
    }

    // The permission bits that a new file at the place `p` may have: those
    // of the file last seen at its name, or all where the save saw none
    // there (a name a link put in the way leads to, say).
    mode_t most_at(const Place& p) const {
        struct stat at;
        return !last_leaf.empty() && p.leaf == last_leaf && ::fstat(p.folder.fd, &at) == 0 &&
                       same_file(at, last_folder)
                   ? last_bits
                   : static_cast<mode_t>(07777);
    }

    void clear() {
        file.reset(-1);
        old.fd.reset(-1);
    }

    // Whether the file is one for the folder of `p`; cleared otherwise.
    bool for_folder(const Place& p) {
        struct stat at;
        if (file.fd < 0 || ::fstat(p.folder.fd, &at) != 0 || !same_file(at, folder)) {
            clear();
            return false;
        }
        return true;
    }

    // The file for a save at `p` that makes a new file (`fresh`) or
    // replaces one, taken from here (-1 for none): written once, used once.
    // The old file held is left here, for replace to take where it is the
    // one at the name.
    int take(const Place& p, bool for_fresh) {
        if (!for_folder(p) || fresh != for_fresh) {
            return -1;
        }
        return file.release();
    }

    // The file written to replace the file `old`, taken with it (into
    // `*removed`, and the access it had when last seen at its name into
    // `*seen_there`) where `p` is the name that file had, empty by now; -1
    // for none (a link put there since that leads to another name, say, or
    // another file seen there last).
    int take_removed(const Place& p, Source* removed, access::Access* seen_there) {
        if (!for_folder(p) || fresh || old.fd.fd < 0 || p.leaf != leaf || !known) {
            clear();
            return -1;
        }
        removed->fd.reset(old.fd.release());
        removed->by_name = old.by_name;
        *seen_there = seen;
        return file.release();
    }

    // The old file held, moved into `*to` where it is the file of status
    // `st` (let go of otherwise); whether it was.
    bool take_old(const struct stat& st, Source* to) {
        struct stat held;
        if (old.fd.fd < 0 || ::fstat(old.fd.fd, &held) != 0 || !same_file(held, st)) {
            old.fd.reset(-1);
            return false;
        }
        to->fd.reset(old.fd.release());
        to->by_name = old.by_name;
        return true;
    }
};

// Opens the file held by the O_PATH descriptor `held` (in the open folder
// `folder`) as a save reads who may open it: for reading, or, for a file
// the saver may not read, as a descriptor of its own of the same hold
// (by_name).  -1 in `f` when it fails.
void open_old(int held, int folder, Source* f) {
    f->fd.reset(open_held(held, O_RDONLY | O_NONBLOCK | O_CLOEXEC, folder));
    f->by_name = false;
    if (f->fd.fd < 0 && errno != EMFILE && errno != ENFILE) {
        f->by_name = true;  // a file the saver may not read
        f->fd.reset(::fcntl(held, F_DUPFD_CLOEXEC, 0));
    }
}

// Whether the new file `fd` has all the access of the file `from` (of
// status `st`) as it is now, and has it given where it has other access:
// compared by what each holds, never by an earlier reading of `from`, so
// that access given to `from` and taken back since the new file was given
// it stays on neither.  A file given its access again is synced again.
bool given_access_of(int fd, const Source& from, const struct stat& st) {
    Source mine;
    mine.fd.fd = fd;
    struct stat own;
    std::string its, ours;
    const bool same = ::fstat(fd, &own) == 0 && access_text(from, st, &its) && access_text(mine, own, &ours) &&
                      its == ours;
    const bool given = same || (give_access(mine, from, st) && synced(fd));
    mine.fd.release();
    return given;
}

// What a look at the name of a place finds of the file it holds.
enum class Look {
    held,     // the file held, its access read
    none,     // no file
    other,    // another file, or the one held changing as it is read
    unknown,  // the name cannot be looked at
};

// The access of the file `old`, held by the place `p`, while that file is at
// p's name, into `*seen` (left as it was otherwise): read, and then the file
// found at the name and its status unchanged since the read, so that what
// is read is what the file at the name had.  The status of a file found
// there (held or other) goes into `*there`.
Look seen_at_name(const Place& p, const Source& old, access::Access* seen, struct stat* there) {
    struct stat before, after;
    access::Access read;
    const bool is_read = ::fstat(old.fd.fd, &before) == 0 && access::access_of(old, before, &read);
    if (::fstatat(p.folder.fd, p.leaf.c_str(), there, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Look::none : Look::unknown;
    }
    if (!is_read || !same_file(*there, before) || ::fstat(old.fd.fd, &after) != 0 ||
        after.st_uid != before.st_uid || after.st_gid != before.st_gid || after.st_mode != before.st_mode ||
        after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
        return Look::other;
    }
    *seen = read;
    return Look::held;
}

// Writes and syncs `data` ahead of its save to the target `t` (Written),
// where the name's look-up, without turns, finds a folder that makes files
// without a name, and no file there or one that the save may replace: a
// regular file of the saver's own (or any, for root), in a folder where
// names go away.  Nothing else is decided here, and nothing is raised: any
// failure leaves `w` empty, and the save's tries do as they would.
void write_ahead(const Target& t, const Bytes& data, bool over_write, Written* w) {
    try {
        Place q;
        place_of(t.whole, t.name(), &q);
        if ((q.exists && !over_write) || !follow_links(&q, t.name()) || q.unheld) {
            return;
        }
        if (q.exists) {
            w->saw(q, q.st);
        }
        const uid_t saver = ::geteuid();
        const bool fresh = !q.exists;
        if (!fresh && (!S_ISREG(q.st.st_mode) || (saver != 0 && saver != q.st.st_uid) || !names_go_away(q.folder.fd))) {
            return;
        }
        // the old file's access as it is when given, read as replace reads it
        Source old;
        struct stat st, there;
        if (!fresh) {
            open_old(q.file.fd, q.folder.fd, &old);
            if (old.fd.fd < 0 || seen_at_name(q, old, &w->seen, &there) != Look::held) {
                return;
            }
        }
        Source f;
        f.fd.fd = unnamed_beside(q, fresh ? 0666 : 0600);
        if (f.fd.fd < 0 || ::fstat(q.folder.fd, &w->folder) != 0 || !write_all(f.fd.fd, data) ||
            (!fresh && (::fstat(old.fd.fd, &st) != 0 || !give_access(f, old, st))) || !synced(f.fd.fd)) {
            return;
        }
        w->known = true;
        if (!fresh) {
            // seen again once the new file is whole: access given to the
            // old file at its name meanwhile counts, and where another file
            // is there by then (a copy of other access put in its place),
            // that one is the file the name last held, whose access the
            // save cannot tell
            const Look look = seen_at_name(q, old, &w->seen, &there);
            if (look == Look::held || look == Look::other) {
                w->saw(q, there);
            }
            w->known = look == Look::held || look == Look::none;
        }
        w->fresh = fresh;
        w->leaf = q.leaf;
        w->file.reset(f.fd.release());
        w->old.fd.reset(old.fd.release());
        w->old.by_name = old.by_name;
    } catch (const ClrException&) {
        // what the save's own tries raise, if it lasts
    }
}

// The permission bits that a new file of the folder of `p` gets (mode 0666,
// less the umask, or as the folder's default ACL gives it), from a file
// made there without a name; -1 where none can be made.
int new_file_bits(const Place& p) {
    Fd probe;
    probe.fd = unnamed_beside(p, 0666);
    struct stat st;
    if (probe.fd < 0 || ::fstat(probe.fd, &st) != 0) {
        return -1;
    }
    return static_cast<int>(st.st_mode & 07777);
}

// Takes from the file `fd` every permission bit but those of `bits` (an
// ACL's mask with them), and syncs it again where it took any; false
// (errno set) when it fails.
bool at_most(int fd, mode_t bits) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    const mode_t mode = st.st_mode & 07777;
    return (mode & ~bits) == 0 || (::fchmod(fd, mode & bits) == 0 && synced(fd));
}

// ---- in place --------------------------------------------------------------------------

// Makes room for `length` bytes in the open file `fd` without changing it:
// false (errno set) where the disk has no room or the process may not
// write a file that long.  A file system that cannot set room aside is
// taken at its word when written.
bool reserve(int fd, std::size_t length) {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && length > limit.rlim_cur) {
        errno = EFBIG;
        return false;
    }
    if (length == 0) {
        return true;
    }
    const int done = call_unlocked([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)); });
    return done == 0 || errno == EOPNOTSUPP || errno == ENOSYS;
}

// Writes `data` to the open file `fd` (of status `st`) from its start:
// the room for its new length is set aside first, so that a full disk
// refuses before any byte changes; then the bytes go, its length is cut to
// theirs, and it is synced.  A device or pipe takes the bytes as they
// come.  False (errno set) when it fails.
bool write_over(int fd, const struct stat& st, const Bytes& data) {
    if (!S_ISREG(st.st_mode)) {
        return write_all(fd, data, true);
    }
    return reserve(fd, data.size()) && write_all(fd, data) && ::ftruncate(fd, static_cast<off_t>(data.size())) == 0 &&
           synced(fd);
}

// Whether who may open the file `old` is still what it was when the save
// read it (`old_st`): its owner, group and mode, and its change time, which
// a change of its ACL, attributes or flags moves too.  Nothing the save
// does to the old file before putting the new one in its place changes any
// of these.  A file that another save has removed meanwhile (its change
// time moved with its name) is compared by owner, group and mode alone.
bool access_unchanged(const Source& old, const struct stat& old_st) {
    struct stat now;
    if (::fstat(old.fd.fd, &now) != 0 || now.st_uid != old_st.st_uid || now.st_gid != old_st.st_gid ||
        now.st_mode != old_st.st_mode) {
        return false;
    }
    return now.st_nlink == 0 ||
           (now.st_ctim.tv_sec == old_st.st_ctim.tv_sec && now.st_ctim.tv_nsec == old_st.st_ctim.tv_nsec);
}

// Writes `data` over the file that the system's open of `t` gives, which
// stays the same file (its inode, owner, group, ACL, attributes and
// links).  A crash meanwhile can leave it part new, part old.  Whatever
// the open refuses, this refuses.  False, with nothing written, where the
// open finds another file than the one at the place `p` when it was looked
// up, or none: one moved onto the name or removed since, for which the
// save decides again.  The name is opened by O_PATH and compared first, and
// only the file held then is opened for writing, so that a pipe or device
// put at the name since is never opened; the look-up's hold is given back
// once that one holds the file.
bool write_in_place(const Target& t, Place& p, const Bytes& data) {
    struct stat st;
    Fd at_name;
    at_name.fd = open_whole(t.whole, O_PATH | O_CLOEXEC);
    if (at_name.fd < 0 && errno == ENOENT) {
        return false;
    }
    if (at_name.fd < 0 || ::fstat(at_name.fd, &st) != 0) {
        open_failed(errno, t);
    }
    if (!same_file(st, p.st)) {
        return false;
    }
    p.file.reset(-1);
    Fd f;
    f.fd = open_held(at_name.fd, O_WRONLY | O_CLOEXEC);
    if (f.fd < 0 && errno == ENOENT) {
        // without /proc: the name opened again (first without waiting for
        // a reader, should another pipe have been put there), and compared
        // once more; a name gone meanwhile is decided again
        struct stat now;
        f.fd = open_whole(t.whole, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (f.fd < 0 && errno == ENXIO && S_ISFIFO(st.st_mode)) {
            // the pipe held, without a reader yet: opened as the system's
            // open of the name opens it, waiting for a reader (the
            // interpreter lock let go of, the handlers run)
            f.fd = open_whole(t.whole, O_WRONLY | O_CLOEXEC);
        }
        if (f.fd < 0 && (errno == ENOENT || errno == ENXIO)) {
            return false;  // ENXIO: no longer a pipe held, and without a reader
        }
        if (f.fd >= 0 && (::fstat(f.fd, &now) != 0 || !same_file(now, st))) {
            return false;
        }
        // its writes wait for the reader, as those of the system's open do
        const int flags = f.fd >= 0 ? ::fcntl(f.fd, F_GETFL) : -1;
        if (flags >= 0) {
            ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
        }
    }
    if (f.fd < 0) {
        file_error(errno, t.name());
    }
    at_name.reset(-1);
    if (!write_over(f.fd, st, data)) {
        file_error(errno, t.name());
    }
    return true;
}

// Writes `data` to the target `t` as open(path, "wb") would, for a save
// that has too few descriptors left to do more: the file at the name, as
// the system's open of it gives it, written in place (write_over), or,
// where none is, made there (by `over_write` through a link to a missing
// file too, and never over a file that appears meanwhile without it), of
// `mode` as open's mode (0666, or less where the file it replaces had
// less).  A file it made whose write fails is removed again.
void write_by_name(const Target& t, const Bytes& data, bool over_write, mode_t mode) {
    bool made = true;
    Fd f;
    f.fd = open_whole(t.whole, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (f.fd < 0 && errno == EEXIST && over_write) {
        made = false;
        f.fd = open_whole(t.whole, O_WRONLY | O_CREAT | O_CLOEXEC, mode);
    }
    struct stat st;
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
        open_failed(errno, t);
    }
    if (!write_over(f.fd, st, data)) {
        const int error = errno;
        struct stat now;
        if (made && ::lstat(t.whole.c_str(), &now) == 0 && same_file(now, st)) {
            ::unlink(t.whole.c_str());
        }
        file_error(error, t.name());
    }
}

// ---- new file --------------------------------------------------------------------------

// Makes the file of the place `p` (the end of the target `t`), where none
// is, whole or not at all: a file without a name (O_TMPFILE), of mode 0666
// so that the system gives it what it gives any new file of p's folder
// (the umask or the folder's default ACL, and a setgid folder's group),
// gets p's name once its bytes are whole and on the disk.  Where the file
// system makes no file without a name, a temporary name beside it, made
// the same way, so that only those who may open the finished file may open
// it before (and none where it could not be removed afterwards); where
// neither can be made or named, the file made as open(path, "wb") makes
// it.  A file given the name meanwhile is refused without `over_write`;
// with it, the answer is `taken`, nothing is left, and the save decides
// again for that file.  Where even that open has no descriptor left, the
// answer is `short_of_descriptors`, and nothing is made.  The bytes are
// those written ahead of the turn (`ahead`) where they were; at the save's
// first look in its turn (`first_look`), those written to replace a file
// that has gone from the name since are that file made again at that name,
// with the access it has (held since), but for the permission bits that it
// did not have when the save last saw it there, or that a new file of the
// folder would not get (none, so, that was given after it was last seen
// at the name, nor a set-id bit); where it has an owner, group, flag, ACL
// entry or attribute that it did not have then, or where the save's last
// look found another file at the name (a copy put in its place, gone
// since), the save cannot tell what the name last held, and it is made as
// any new file.  A new file made where the save has seen a file that has
// gone from the name since gets no permission bit that the file last seen
// there lacked (so a private file stays private).  A name it did not
// have (one that a link put at its name since leads to) is made as any
// new file.  The folder's
// turn ends once the file has the name.
enum class Made { done, taken, short_of_descriptors };

Made write_new(const Target& t, Place& p, const Bytes& data, bool over_write, Written* ahead,
               bool first_look) {
    const std::string& name = t.name();
    const int at = p.folder.fd;
    const char* leaf = p.leaf.c_str();
    const auto taken = [&] {
        if (!over_write) {
            file_error(EEXIST, name);
        }
        return Made::taken;
    };
    // the file written ahead, for a new file or for the file the save
    // looked up there then, removed from the name before the save's turn
    // first looked: that one is made again with the access it has, and
    // no more than it had when it was read and than a new file gets
    Fd f;
    Source removed;
    struct stat removed_st;
    access::Access seen;
    // a new file made where the save has seen another, gone since, gets no
    // permission bit that that one lacked when last seen there
    const mode_t last_bits = ahead->most_at(p);
    const mode_t new_mode = 0666 & last_bits;
    f.fd = ahead->take(p, true);
    if (f.fd >= 0 && !at_most(f.fd, new_mode)) {
        f.reset(-1);
    }
    if (f.fd < 0 && first_look) {
        f.fd = ahead->take_removed(p, &removed, &seen);
    }
    const int fresh_bits = removed.fd.fd >= 0 ? new_file_bits(p) : -1;
    const mode_t most = seen.bits & last_bits & static_cast<mode_t>(fresh_bits);
    bool as_removed = fresh_bits >= 0 && ::fstat(removed.fd.fd, &removed_st) == 0;
    // the access the file has, limited to its bits seen and a new file's,
    // and then read from the file made again: an owner, group, flag, ACL
    // entry or attribute that the file at the name did not have when last
    // seen there (given to the old file since, and perhaps taken back on a
    // copy put in its place) leaves the save unable to tell what the name
    // held, and the file is made as a new one is
    const auto made_again = [&] {
        struct stat own;
        access::Access now;
        Source mine;
        mine.fd.fd = f.fd;
        const bool within = given_access_of(f.fd, removed, removed_st) && at_most(f.fd, most) &&
                            ::fstat(f.fd, &own) == 0 && access::access_of(mine, own, &now) &&
                            access::gives_no_more(now, seen);
        mine.fd.release();
        return within;
    };
    bool written = f.fd >= 0;
    if (written && removed.fd.fd >= 0 && !(as_removed && made_again())) {
        f.reset(-1);
        written = as_removed = false;
    }
    // the file written ahead, and one written here where that one cannot be
    // linked (the folder reached through another mount since, EXDEV)
    for (bool ahead_of_turn = written;; ahead_of_turn = false) {
        if (!ahead_of_turn) {
            f.reset(-1);
            f.fd = unnamed_beside(p, as_removed ? 0600 : new_mode);
            if (f.fd < 0) {
                break;
            }
            if (!write_all(f.fd, data) || !synced(f.fd)) {
                file_error(errno, name);  // a write that fails: nothing has the name
            }
            if (as_removed && !made_again()) {
                as_removed = false;
                continue;
            }
        }
        if (link_unnamed(f.fd, at, leaf)) {
            return Made::done;
        }
        if (errno == EEXIST) {
            return taken();
        }
        if (!ahead_of_turn || errno != EXDEV) {
            break;
        }
    }
    if (f.fd < 0 && names_go_away(at)) {
        const std::string temp = temporary_beside(p, new_mode, &f);
        if (!temp.empty()) {
            int error = 0;
            if (!write_all(f.fd, data) || !synced(f.fd)) {
                error = errno;
            }
            const bool linked = error == 0 && ::linkat(at, temp.c_str(), at, leaf, 0) == 0;
            const int link_error = errno;
            p.end_turn();
            remove_temporary(at, temp, name, linked);
            if (error != 0) {
                file_error(error, name);
            }
            if (linked) {
                return Made::done;
            }
            if (link_error == EEXIST) {
                return taken();
            }
        }
    }
    // a file system without hard links, or one whose files cannot be made
    // otherwise: the file made exclusively, by the call open(path, "wb") makes
    Fd g;
    g.fd = ::openat(at, leaf, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_mode);
    if (g.fd < 0 && errno == EEXIST) {
        return taken();
    }
    if (g.fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        return Made::short_of_descriptors;
    }
    if (g.fd < 0) {
        folder_error(errno, name);  // a folder that went meanwhile
    }
    p.end_turn();
    if (!write_all(g.fd, data) || !synced(g.fd)) {
        const int error = errno;
        // the name may be another save's by now (its turn came once this
        // one's was given back): only this file goes
        struct stat mine, there;
        if (::fstat(g.fd, &mine) == 0 && ::fstatat(at, leaf, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(mine, there)) {
            ::unlinkat(at, leaf, 0);
        }
        file_error(error, name);
    }
    return Made::done;
}

// ---- replacement -----------------------------------------------------------------------

// What a replacement came to.
enum class Replaced {
    done,     // the new file has the name
    changed,  // another file is at the name than the one looked up, or none:
              // nothing is changed, and the save decides again
    refused,  // it cannot be completed: nothing is changed, and the save
              // writes in place
};

// Puts the new file `mine`, named `temp` in the folder of the place `p`, at
// p's name in place of the file `old` (of status `old_st`) that the save
// opened there, and of no other file (the save of `name`): the two names
// are exchanged (RENAME_EXCHANGE), and what comes back under `temp` is
// compared with `old`.  It is removed if it is `old` with the access it had
// just before the exchange (the old file loses that name, as a rename over
// it takes it), or a file with all of old's access (another save's new
// file, say), for which a replacement made anew would be `mine` as it is.
// Any other file, moved onto the name meanwhile, and `old` given other
// access in the moment before the exchange, are exchanged back, the new
// file is removed and the answer is `changed`.  A file moved onto the name
// in between, over the new file, is given the name, as that move would
// have given it had the save not been there, unless it has all of old's
// access, as another save's new file has: that one was put there before
// the file that came back was moved in, as far as the name shows, and
// goes as that move would have taken it, the file that came back keeping
// the name.  Where nothing is at the name any more, the new file is linked
// there as a new file is linked, never over a file that appears meanwhile.
// On a file system without exchanges, the file at the name is compared so
// just before the new file is renamed over it, in the next call.  Where
// the name changes yet again between the exchanges, what came back stays
// under `temp`.
Replaced put_in_place(Place& p, const std::string& temp, const Source& old, const struct stat& old_st,
                      const std::string* given, const struct stat& mine, const std::string& name) {
    const int at = p.folder.fd;
    const char* leaf = p.leaf.c_str();
    const char* tmp = temp.c_str();
    const auto holds = [&](const struct stat& file) {
        struct stat back;
        return ::fstatat(at, tmp, &back, AT_SYMLINK_NOFOLLOW) == 0 && same_file(back, file);
    };
    // whether the file named `called` is old, or another regular file with
    // all of old's access as the new file was given it
    // held by O_PATH and compared first: only a regular file is opened,
    // and only the one held, so that no pipe or device is opened for a look
    const auto replaceable = [&](const char* called) {
        Source other;
        other.by_name = true;
        other.fd.fd = ::openat(at, called, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat now;
        if (other.fd.fd < 0 || ::fstat(other.fd.fd, &now) != 0 || same_file(now, mine)) {
            return false;
        }
        if (same_file(now, old_st)) {
            return true;
        }
        if (!S_ISREG(now.st_mode)) {
            return false;
        }
        const int opened = open_held(other.fd.fd, O_RDONLY | O_NONBLOCK | O_CLOEXEC, at);
        if (opened >= 0) {
            other.fd.reset(opened);
            other.by_name = false;
        }
        std::string its;
        return given != nullptr ? access_text(other, now, &its) && its == *given
                                : same_access(other, now, old, old_st);
    };
    // the turn lasts until the name that the file which came back has is
    // removed
    const auto drop = [&](Replaced out) {
        remove_temporary(at, temp, name, out == Replaced::done);
        p.end_turn();
        return out;
    };
    // an exchange after the first that fails leaves the file that was at the
    // name under `temp`: no next try hides it (nor writes over the name),
    // and the save, not done as a save is, says where that file is
    const auto stuck = [&] {
        const int error = errno;
        p.end_turn();
        left_behind(at, temp, name, false, "which holds the file that was at the name and could not be given that "
                                           "name back", error);
    };
    // nothing at the name: a rename that never replaces, or else a link
    const auto link_new = [&] {
        if (::renameat2(at, tmp, at, leaf, RENAME_NOREPLACE) == 0) {
            p.end_turn();
            return Replaced::done;
        }
        if ((errno == EINVAL || errno == ENOSYS) && ::linkat(at, tmp, at, leaf, 0) == 0) {
            return drop(Replaced::done);
        }
        return drop(errno == EEXIST ? Replaced::changed : Replaced::refused);
    };
    // access given to the old file since it was read (a chmod, a chown, an
    // ACL meanwhile, whether or not another save has removed it since) is
    // the file's access now: the save decides again.  What is given to it
    // after this look and before the exchange is found in the file that
    // comes back from the exchange
    std::string before, after;
    struct stat now;
    const bool read = given != nullptr && ::fstat(old.fd.fd, &now) == 0 && access_text(old, now, &before);
    if (!access_unchanged(old, old_st) || (read && before != *given)) {
        return drop(Replaced::changed);
    }
    if (::renameat2(at, tmp, at, leaf, RENAME_EXCHANGE) == 0) {
        struct stat back;
        if (holds(old_st) ? !read || (::fstat(old.fd.fd, &now) == 0 && access_text(old, now, &after) &&
                                      after == before)
                          : replaceable(tmp)) {
            return drop(Replaced::done);
        }
        if (::fstatat(at, tmp, &back, AT_SYMLINK_NOFOLLOW) != 0) {
            return Replaced::changed;
        }
        if (::renameat2(at, tmp, at, leaf, RENAME_EXCHANGE) != 0) {
            stuck();
        }
        if (holds(mine) || replaceable(tmp)) {
            return drop(Replaced::changed);
        }
        // a file moved onto the name over the new one, between the two
        // exchanges, of other access: it takes the name, as its move meant,
        // and the file that it would have replaced there goes
        if (::renameat2(at, tmp, at, leaf, RENAME_EXCHANGE) != 0) {
            stuck();
        }
        if (holds(back)) {
            return drop(Replaced::changed);
        }
        p.end_turn();
        return Replaced::changed;
    }
    if (errno == ENOENT) {
        return link_new();
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return drop(Replaced::refused);
    }
    // no exchanges on this file system
    if (::fstatat(at, leaf, &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? link_new() : drop(Replaced::refused);
    }
    if (!replaceable(leaf) || !access_unchanged(old, old_st)) {
        return drop(Replaced::changed);
    }
    if (::renameat(at, tmp, at, leaf) == 0) {
        p.end_turn();
        return Replaced::done;
    }
    return drop(Replaced::refused);
}

// Replaces the file at `p` with a file of the bytes `data`, whole or not
// at all, and only that file (put_in_place).  The new file is made without
// a name where the file system makes such files, or else under a temporary
// name that is for its owner alone; it is given the old one's attribute
// flags and all that says who may open it (give_access), synced, and then
// takes the old one's name; its bytes are those written ahead of the turn
// (`ahead`) where they were.  No temporary name is made where it could not
// be removed afterwards.
Replaced replace(Place& p, const Bytes& data, const std::string& name, Written* ahead) {
    const int at = p.folder.fd;
    const char* leaf = p.leaf.c_str();
    if (!names_go_away(at)) {
        return Replaced::refused;
    }
    // the file at the name compared with the one looked up by its status
    // alone, and then the one held opened (never whatever is at the name,
    // which may be a pipe or a device by now); another file put in its place
    // meanwhile, or none, is decided again
    struct stat st;
    if (::fstatat(at, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Replaced::changed : Replaced::refused;
    }
    if (!same_file(st, p.st)) {
        return Replaced::changed;
    }
    // the file held since the write ahead where it is this one, so that a
    // save holds no more descriptors than it would without it
    Source old;
    if (!ahead->take_old(p.st, &old)) {
        open_old(p.file.fd, p.folder.fd, &old);
    }
    // who may open the file now, not when its name was looked up: a chmod
    // or chown meanwhile counts
    if (old.fd.fd < 0 || ::fstat(old.fd.fd, &st) != 0) {
        return Replaced::refused;
    }
    ahead->saw(p, st);
    // all that is given to the new file, as it is now
    std::string given;
    const bool read = access_text(old, st, &given);
    Source f;
    std::string temp;
    struct stat mine;
    bool done = false;
    // the file written ahead, and one written here where that one cannot be
    // linked (the folder reached through another mount since, EXDEV)
    f.fd.fd = ahead->take(p, false);
    for (bool ahead_of_turn = f.fd.fd >= 0;; ahead_of_turn = false) {
        std::string own;
        struct stat own_st;
        // written ahead with the access the file at the name has now, as
        // the new file holds it: synced with it then, and given it again
        // otherwise
        const bool as_given = ahead_of_turn && read && ::fstat(f.fd.fd, &own_st) == 0 &&
                              access_text(f, own_st, &own) && own == given;
        if (!ahead_of_turn) {
            f.fd.reset(-1);
            f.fd.fd = unnamed_beside(p, 0600);
        }
        if (f.fd.fd < 0) {
            temp = temporary_beside(p, 0600, &f.fd);
            if (temp.empty()) {
                return Replaced::refused;
            }
        }
        done = (ahead_of_turn || write_all(f.fd.fd, data)) &&
               (as_given || (give_access(f, old, st) && synced(f.fd.fd))) && ::fstat(f.fd.fd, &mine) == 0;
        if (done && temp.empty()) {
            // named only now, with all that says who may open it
            temp = temporary_name(p, [&](const std::string& t) { return link_unnamed(f.fd.fd, at, t.c_str()); });
            done = !temp.empty();
            if (!done && ahead_of_turn && errno == EXDEV) {
                continue;
            }
        }
        break;
    }
    done = ::close(f.fd.release()) == 0 && done;
    if (!done) {
        if (!temp.empty()) {
            remove_temporary(at, temp, name, false);
        }
        return Replaced::refused;
    }
    return put_in_place(p, temp, old, st, read ? &given : nullptr, mine, name);
}

}  // namespace

// ---- the save --------------------------------------------------------------------------

namespace {

// How many times a save decides what to do for the file at its name, each
// time another process has changed what is there since.
constexpr int k_save_tries = 8;

}  // namespace

// A save writes the file as open(path, "wb") does, in place, and refuses
// where that open refuses (a file the saver may not write, say).  It
// replaces the file instead, whole or not at all, where a replacement can
// be completed.  The one list of reasons to write in place:
//  - no file that is not a regular one (a device, a pipe) is replaced;
//  - a saver that is neither root nor the file's owner, which cannot give
//    a new file the owner;
//  - a folder where a name, once made, could not be removed (immutable or
//    append-only);
//  - whatever else stops a new file from being made, written, given the
//    old one's flags and all that says who may open it, synced or put in
//    its place: a folder the saver may not write, a full disk (in bytes or
//    in inodes), a group the saver is not in, an attribute or a flag the
//    saver may not set, a set-id bit the system clears, a file mounted on
//    its name.
// A new file is made as write_new says.  What a save does follows from the
// file at the name when it is looked up, which it holds (Place) until it is
// done; where another file is there by the time the save acts (the name
// given to another file, or to none, a link on the way changed), nothing
// is changed, and the save looks again, for a few tries.
void write_path(const Value& path, const Bytes& data, bool over_write, std::u16string* full) {
    const Target t = target_of(path, full);
    const std::string& name = t.name();
    const uid_t saver = ::geteuid();
    Turns turns;
    Written ahead;
    write_ahead(t, data, over_write, &ahead);
    for (int attempt = 0; attempt < k_save_tries; ++attempt) {
        Place p;
        place_of(t.whole, name, &p, &turns);
        if (p.exists && !over_write) {
            file_error(EEXIST, name);  // a link counts, whether or not its target exists
        }
        if (p.exists && !p.unheld && S_ISLNK(p.st.st_mode)) {
            // refused wherever the system's own open of the name is, but for
            // a missing end file: links it will not follow, and a chain
            // longer than it follows with the folder links on the way counted
            Fd end;
            end.fd = open_whole(t.whole, O_PATH | O_CLOEXEC);
            if (end.fd < 0 && errno != ENOENT && errno != EMFILE && errno != ENFILE) {
                file_error(errno, name);
            }
            end.reset(-1);
            if (!follow_links(&p, name, &turns)) {
                continue;  // a link changed on the way: what is there now
            }
        }
        if (p.exists) {
            ahead.saw(p, p.st);
        }
        Made made = Made::taken;
        if (!p.exists && (made = write_new(t, p, data, over_write, &ahead, attempt == 0)) == Made::done) {
            return;
        }
        if (p.unheld || made == Made::short_of_descriptors) {
            ahead.clear();
            // too few descriptors left to hold what is at the name or to
            // make a file beside it: the file written as open(path, "wb")
            // writes it, with the folder's descriptor given back first
            const mode_t mode = 0666 & ahead.most_at(p);
            p.set_folder(-1);
            write_by_name(t, data, over_write, mode);
            return;
        }
        if (!p.exists) {
            continue;
        }
        Replaced done = Replaced::refused;
        if (S_ISREG(p.st.st_mode) && ::faccessat(p.folder.fd, p.leaf.c_str(), W_OK, AT_EACCESS) == 0 &&
            (saver == 0 || saver == p.st.st_uid)) {
            done = replace(p, data, name, &ahead);
        }
        if (done == Replaced::done) {
            return;
        }
        if (done == Replaced::refused) {
            ahead.clear();
            // written in place, out of turn (a pipe's open may wait for a
            // reader), and with the folder's descriptor given back
            p.set_folder(-1);
            if (write_in_place(t, p, data)) {
                return;
            }
        }
    }
    throw ClrException("System.IO.IOException", "The file '" + name +
                                                    "' was changed by another process during each of the save's " +
                                                    std::to_string(k_save_tries) + " tries.");
}

}  // namespace standin::road
