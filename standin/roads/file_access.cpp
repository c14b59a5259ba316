// Who may open a file (file_access.h): the attribute flags, extended
// attributes, ACL, owner, group and permission bits of one file given to
// another, in an order that never lets anyone open the new one in a way the
// finished file refuses.
#include "file_access.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace standin::road::access {

namespace {

// The attribute that gives a program file capabilities.  The system takes
// it away whenever the file's bytes change, so no save carries it over.
constexpr char k_capabilities[] = "security.capability";

// Reads into `out` what `get(buffer, size)` gives, a call that answers
// the size it needs for no buffer (a list of extended attributes, or the
// value of one), asking again while that grows meanwhile; false (errno
// set) when it fails.
template <typename Get>
bool read_sized(Get&& get, std::string* out) {
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) {
            return false;
        }
        out->resize(static_cast<std::size_t>(size));
        const ssize_t n = size == 0 ? 0 : get(&(*out)[0], out->size());
        if (n >= 0) {
            out->resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
}

// The names of the extended attributes of `from`, each ending in a null
// byte; false (errno set) when they cannot be read.  A file system without
// them gives none.
bool attribute_names(const Source& from, std::string* names) {
    const std::string path = from.by_name ? fd_path(from.fd.fd) : std::string();
    if (read_sized([&](char* into, std::size_t size) {
            return from.by_name ? ::listxattr(path.c_str(), into, size) : ::flistxattr(from.fd.fd, into, size);
        }, names)) {
        return true;
    }
    names->clear();
    return errno == ENOTSUP;
}

// The value of the extended attribute `attr` of `from`; false (errno set)
// when it cannot be read.
bool attribute_value(const Source& from, const char* attr, std::string* value) {
    const std::string path = from.by_name ? fd_path(from.fd.fd) : std::string();
    return read_sized([&](char* into, std::size_t size) {
        return from.by_name ? ::getxattr(path.c_str(), attr, into, size) : ::fgetxattr(from.fd.fd, attr, into, size);
    }, value);
}

// Whether `fn` holds for each name of the null-separated list `names`.
template <typename Fn>
bool each_name(const std::string& names, Fn&& fn) {
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        if (!fn(names.c_str() + at)) {
            return false;
        }
    }
    return true;
}

// The attribute that holds a file's access ACL.
constexpr char k_acl[] = "system.posix_acl_access";

// Gives the file `to` the extended attributes of the file `from` and no
// others (none that the folder gave it, such as an ACL of its default
// ACL); file capabilities stay behind.  With `acl` the access ACL alone
// (system.posix_acl_access) is given; without it every other attribute,
// and the ACL that `to` has is taken away.  False (errno set) where one
// cannot be given or taken away.
bool copy_attributes(const Source& from, const Source& to, bool acl) {
    std::string names, own, value;
    if (!attribute_names(from, &names) || !attribute_names(to, &own)) {
        return false;
    }
    const auto is_acl = [](const char* attr) { return std::strcmp(attr, k_acl) == 0; };
    const auto given = [&](const char* attr) {
        return std::strcmp(attr, k_capabilities) != 0 && is_acl(attr) == acl;
    };
    return each_name(names, [&](const char* attr) {
        return !given(attr) ||
               (attribute_value(from, attr, &value) && ::fsetxattr(to.fd.fd, attr, value.data(), value.size(), 0) == 0);
    }) && (acl || each_name(own, [&](const char* attr) {
        const bool kept = given(attr) && !each_name(names, [&](const char* name) { return std::strcmp(name, attr) != 0; });
        return kept || ::fremovexattr(to.fd.fd, attr) == 0 || errno == ENODATA;
    }));
}

// The attribute flags (chattr) that say how the system keeps a file and
// that its owner sets: a replacement carries them over.  Those that tell
// how the file system stores each file (its extents, inline data) are the
// new file's own.
constexpr int k_owner_flags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL |
                              FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_DIRSYNC_FL | FS_TOPDIR_FL |
                              FS_NOCOW_FL | FS_DAX_FL | FS_PROJINHERIT_FL;

// The flags of a file that cannot be written (+i), or only at its end
// (+a): no save replaces it, as the system renames no such file, and its
// open refuses the write in place.
constexpr int k_fixed_flags = FS_IMMUTABLE_FL | FS_APPEND_FL;

// The attribute flags of the open file `fd` into `*flags`; false (errno
// set) when they cannot be read.  A file system without them gives none.
bool flags_of(int fd, int* flags) {
    *flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, flags) == 0) {
        return true;
    }
    *flags = 0;
    return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL;
}

// The attribute flags of the file `from` (flags_of).  A file the saver may
// not read is opened again for writing, which the save has been granted,
// as flags are read through an open file alone.
bool flags_of(const Source& from, int* flags) {
    if (!from.by_name) {
        return flags_of(from.fd.fd, flags);
    }
    Fd reopened;
    reopened.fd = ::open(fd_path(from.fd.fd).c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    return reopened.fd >= 0 && flags_of(reopened.fd, flags);
}

// Gives the file `to` exactly the owner's attribute flags of the file
// `from` (and takes away those the folder gave it), as chattr sets them;
// false (errno set) where one cannot be set, or where the file system
// keeps one of them from `to`.
bool copy_flags(const Source& from, int to) {
    int old = 0, now = 0;
    if (!flags_of(from, &old) || !flags_of(to, &now)) {
        return false;
    }
    int wanted = (now & ~k_owner_flags) | (old & k_owner_flags);
    if (wanted == now) {
        return true;
    }
    if (::ioctl(to, FS_IOC_SETFLAGS, &wanted) != 0 || !flags_of(to, &now)) {
        return false;
    }
    if ((now & k_owner_flags) != (old & k_owner_flags)) {
        errno = EOPNOTSUPP;
        return false;
    }
    return true;
}

}  // namespace

// The flags, then the five steps of file_access.h.
bool give_access(const Source& to, const Source& from, const struct stat& st) {
    const int fd = to.fd.fd;
    const mode_t bits = st.st_mode & 07777;
    struct stat now;
    if (!copy_flags(from, fd) || !copy_attributes(from, to, false) || ::fchmod(fd, bits & 0700) != 0 ||
        ::fstat(fd, &now) != 0) {
        return false;
    }
    if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) &&
        ::fchown(fd, now.st_uid != st.st_uid ? st.st_uid : static_cast<uid_t>(-1),
                 now.st_gid != st.st_gid ? st.st_gid : static_cast<gid_t>(-1)) != 0) {
        return false;
    }
    if (!copy_attributes(from, to, true) || ::fchmod(fd, bits) != 0 || ::fstat(fd, &now) != 0) {
        return false;
    }
    // the system may clear a setgid bit that the saver may not set
    return now.st_uid == st.st_uid && now.st_gid == st.st_gid && (now.st_mode & 07777) == bits;
}

bool same_access(const Source& a, const struct stat& as, const Source& b, const struct stat& bs) {
    if (as.st_uid != bs.st_uid || as.st_gid != bs.st_gid || (as.st_mode & 07777) != (bs.st_mode & 07777)) {
        return false;
    }
    const int kept = k_owner_flags | k_fixed_flags;
    int a_flags = 0, b_flags = 0;
    if (!flags_of(a, &a_flags) || !flags_of(b, &b_flags) || (a_flags & kept) != (b_flags & kept)) {
        return false;
    }
    std::string a_names, b_names, a_value, b_value;
    if (!attribute_names(a, &a_names) || !attribute_names(b, &b_names)) {
        return false;
    }
    const auto given = [](const char* attr) { return std::strcmp(attr, k_capabilities) != 0; };
    // each of a's attributes b's too, of the same value, and no other of b's
    return each_name(a_names, [&](const char* attr) {
               return !given(attr) || (attribute_value(a, attr, &a_value) && attribute_value(b, attr, &b_value) &&
                                       a_value == b_value);
           }) &&
           each_name(b_names, [&](const char* attr) {
               return !given(attr) || !each_name(a_names, [&](const char* name) { return std::strcmp(name, attr) != 0; });
           });
}

bool access_of(const Source& f, const struct stat& st, Access* out) {
    int flags = 0;
    std::string names, value;
    if (!flags_of(f, &flags) || !attribute_names(f, &names)) {
        return false;
    }
    out->uid = st.st_uid;
    out->gid = st.st_gid;
    out->bits = st.st_mode & 07777;
    out->flags = flags & (k_owner_flags | k_fixed_flags);
    out->attributes.clear();
    const bool all = each_name(names, [&](const char* attr) {
        if (std::strcmp(attr, k_capabilities) == 0) {
            return true;
        }
        if (!attribute_value(f, attr, &value)) {
            return false;
        }
        out->attributes.emplace_back(attr, value);
        return true;
    });
    // in the order of their names, not the file system's, so that a new
    // file given another's attributes reads as that one does
    std::sort(out->attributes.begin(), out->attributes.end());
    return all;
}

bool access_text(const Source& f, const struct stat& st, std::string* out) {
    Access access;
    if (!access_of(f, st, &access)) {
        return false;
    }
    *out = std::to_string(access.uid) + ":" + std::to_string(access.gid) + ":" + std::to_string(access.bits) + ":" +
           std::to_string(access.flags);
    for (const auto& attribute : access.attributes) {
        *out += std::string(1, '\0') + attribute.first + std::string(1, '\0') +
                std::to_string(attribute.second.size()) + ":" + attribute.second;
    }
    return true;
}

namespace {

// An entry of a POSIX ACL as the system keeps it in the extended attribute
// (little-endian): its tag, its permissions and, for a named user or
// group, its id.
struct AclEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};

constexpr uint32_t k_acl_version = 2;
constexpr uint16_t k_acl_user = 0x02;
constexpr uint16_t k_acl_group = 0x08;

// The entries of the ACL `value` into `out`; false where it is no ACL the
// system writes.
bool acl_entries(const std::string& value, std::vector<AclEntry>* out) {
    const auto u16 = [&](std::size_t at) {
        return static_cast<uint16_t>(static_cast<unsigned char>(value[at]) |
                                     static_cast<unsigned char>(value[at + 1]) << 8);
    };
    const auto u32 = [&](std::size_t at) { return static_cast<uint32_t>(u16(at) | static_cast<uint32_t>(u16(at + 2)) << 16); };
    if (value.size() < 4 || (value.size() - 4) % 8 != 0 || u32(0) != k_acl_version) {
        return false;
    }
    out->clear();
    for (std::size_t at = 4; at < value.size(); at += 8) {
        out->push_back({u16(at), u16(at + 2), u32(at + 4)});
    }
    return true;
}

// Whether the ACL `now` gives no one a permission that the ACL `seen` did
// not: each entry of now one of seen's of the same tag (and the same id,
// for a named user or group) whose permissions hold its own.
bool acl_within(const std::string& now, const std::string& seen) {
    std::vector<AclEntry> a, b;
    if (!acl_entries(now, &a) || !acl_entries(seen, &b)) {
        return now == seen;
    }
    return std::all_of(a.begin(), a.end(), [&](const AclEntry& entry) {
        const bool named = entry.tag == k_acl_user || entry.tag == k_acl_group;
        return std::any_of(b.begin(), b.end(), [&](const AclEntry& other) {
            return other.tag == entry.tag && (!named || other.id == entry.id) && (entry.perm & ~other.perm) == 0;
        });
    });
}

}  // namespace

bool gives_no_more(const Access& now, const Access& seen) {
    if (now.uid != seen.uid || now.gid != seen.gid || (now.flags & ~seen.flags) != 0) {
        return false;
    }
    return std::all_of(now.attributes.begin(), now.attributes.end(), [&](const std::pair<std::string, std::string>& attr) {
        const auto found = std::lower_bound(seen.attributes.begin(), seen.attributes.end(), attr,
                                            [](const std::pair<std::string, std::string>& x,
                                               const std::pair<std::string, std::string>& y) { return x.first < y.first; });
        if (found == seen.attributes.end() || found->first != attr.first) {
            return false;
        }
        return attr.first == k_acl ? acl_within(attr.second, found->second) : attr.second == found->second;
    });
}

}  // namespace standin::road::access
