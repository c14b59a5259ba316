// Who may open a file, for the stand-in's image road's saves
// (road_saves.cpp): the descriptors a save holds, and the giving of all
// that says who may open one file (its owner, group, permission bits, ACL
// and other extended attributes) and its attribute flags to another.
#pragma once

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace standin::road::access {

// Closes a file descriptor when it goes.
struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(-1); }
    void reset(int other) {
        if (fd >= 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
        }
        fd = other;
    }
    int release() {
        const int out = fd;
        fd = -1;
        return out;
    }
};

// The name the system gives the open file `fd`, for the calls that take a
// name and no descriptor.
inline std::string fd_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// An open file whose extended attributes are read: by its descriptor, or,
// for a file the saver may not read (an O_PATH descriptor), by the name the
// system gives the descriptor.
struct Source {
    Fd fd;
    bool by_name = false;
};

// Gives the file `to`, whose bytes are whole, the attribute flags of the
// file `from` (of status `st`) and all that says who may open it: its
// owner and group, its extended attributes with its ACL, and its
// permission bits.  False where one of them cannot be given: a file of
// another user, a group the saver is not in, an attribute or a flag the
// saver may not set (or the file system takes for no new file), a set-id
// bit the system clears.
//
// The flags go first (chattr's +A, +c, +d, +s, +S, +u and the other ones an
// owner sets, exactly the old file's: none that the folder gave `to`),
// while `to` is the saver's own.  At no moment may anyone open `to` in a
// way that the finished file refuses, so the steps that follow go from the
// saver's alone (mode 0600 or less) to the finished file's, each giving no
// one more than it gives:
//  1. the extended attributes but the ACL, while the saver may still set
//     user.* ones (which need write permission), and the ACL the folder
//     gave `to` taken away;
//  2. the owner's permission bits alone (the owner and group are not yet
//     the file's: the group's bits would be the saver's group's, and the
//     others' would reach the file's group and the users its ACL refuses);
//  3. the owner and group (a chown would clear set-id bits set before it);
//  4. the ACL, whose entries are the file's own now that its owner and
//     group are;
//  5. the permission bits with the set-id bits (and the ACL's mask).
bool give_access(const Source& to, const Source& from, const struct stat& st);

// Whether the file `a` (of status `as`) has the attribute flags of the file
// `b` (of status `bs`) and all that says who may open it, file capabilities
// aside: a new file given b's by give_access has a's.  False too where one
// of them cannot be read.
bool same_access(const Source& a, const struct stat& as, const Source& b, const struct stat& bs);

// All that same_access compares of the file `f` (of status `st`), as one
// text, so that one file can be compared with itself at two moments: into
// `out`; false where some of it cannot be read.
bool access_text(const Source& f, const struct stat& st, std::string* out);

// All that access_text reads of one file, part by part: its owner, group,
// permission bits, the attribute flags a replacement carries over, and its
// extended attributes (file capabilities aside), in the order of their
// names.
struct Access {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t bits = 0;
    int flags = 0;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// The access of the file `f` (of status `st`) into `out`; false where some
// of it cannot be read.
bool access_of(const Source& f, const struct stat& st, Access* out);

// Whether the access `now` gives no one anything that `seen` did not: the
// same owner and group, no flag that seen lacks, each extended attribute
// one of seen's with the same value, but for the ACL, each of whose
// entries is one of seen's (a named user or group the same) with no
// permission that entry lacks.  Permission bits aside, which a caller
// limits by itself (the ACL's entries for the owner, the mask and the
// others follow them).
bool gives_no_more(const Access& now, const Access& seen);

}  // namespace standin::road::access
