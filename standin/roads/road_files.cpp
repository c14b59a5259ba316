// The files and Python file objects of the stand-in's image road
// (image_road.h): reads that are checked and capped, whole-or-nothing writes
// by path (each by the full name the CLR makes of the path, in its open
// folder), and the CLR exceptions a CLR file stream raises for what fails,
// naming the file.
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
#include <sys/stat.h>
#include <unistd.h>

#include "ruzuvud/stream_abi.h"
#include "standin/generated.h"

#include "image_road.h"

namespace standin::road {

using gen::Value;

namespace {

[[noreturn]] void too_large(const std::string& what) {
    not_supported(what + " is larger than the " + std::to_string(k_max_file_bytes >> 20) +
                  " MiB the stand-in reads");
}

[[noreturn]] void access_denied(const std::string& name) {
    throw ClrException("System.UnauthorizedAccessException", "Access to the path '" + name + "' is denied.");
}

[[noreturn]] void missing_part(const std::string& name) {
    throw ClrException("System.IO.DirectoryNotFoundException", "Could not find a part of the path '" + name + "'.");
}

// The CLR exception of a failed file operation on `name` (errno `error`),
// as a CLR file stream raises it; ENOENT is the file's own (a missing
// folder is folder_error's).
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

// file_error of an operation on a folder of the path `name`: ENOENT is a
// missing folder.
[[noreturn]] void folder_error(int error, const std::string& name) {
    if (error == ENOENT) {
        missing_part(name);
    }
    file_error(error, name);
}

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
};

// ---- names -----------------------------------------------------------------------------

using standin::is_surrogate;

// A path argument read once: the bytes of its file name, and the path as
// an error names it.
struct PathName {
    std::string name;
    std::string shown;
    // the first surrogate that stands for no byte of a name, 0 for none
    uint32_t refused = 0;
};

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

// ---- folders and the files in them -----------------------------------------------------

constexpr int k_folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The most symbolic links the system follows for one name (MAXSYMLINKS).
constexpr int k_max_links = 40;

// Opens the folder `folder` (a full path) for the *at calls, in steps
// shorter than PATH_MAX, so that a folder whose name is longer than the
// system takes at once opens too; -1 (errno set) when it fails.
int open_folder(const std::string& folder) {
    Fd at;
    for (std::size_t from = 0;;) {
        std::size_t to = folder.size();
        if (to - from >= PATH_MAX) {
            to = folder.rfind('/', from + PATH_MAX - 1);
            if (to == std::string::npos || to <= from) {
                errno = ENAMETOOLONG;
                return -1;
            }
        }
        const std::string step = folder.substr(from, to - from);
        const int fd = ::openat(at.fd >= 0 ? at.fd : AT_FDCWD, step.c_str(), k_folder_flags);
        if (fd < 0 || to == folder.size()) {
            return fd;
        }
        at.reset(fd);
        from = to + 1;
    }
}

// A name in an open folder: where a path leads, and what is there.
struct Place {
    Fd folder;
    std::string leaf;
    struct stat st;
    bool exists = false;
};

// Whether something has the name (a symbolic link itself, not followed).
void look(Place* p, const std::string& name) {
    p->exists = ::fstatat(p->folder.fd, p->leaf.c_str(), &p->st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!p->exists && errno != ENOENT) {
        file_error(errno, name);
    }
}

// Sets `p` to the name after the last slash of `path` in the folder before
// it, opened from `from` (the folder a relative path is read from); a name
// that ends in a slash is the folder itself.
void move_to(Place* p, int from, const std::string& path, const std::string& name) {
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) {
        const int fd = slash == 0 ? ::openat(from, "/", k_folder_flags)
                                  : ::openat(from, path.substr(0, slash).c_str(), k_folder_flags);
        if (fd < 0) {
            folder_error(errno, name);
        }
        p->folder.reset(fd);
    }
    p->leaf = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (p->leaf.empty()) {
        p->leaf = ".";
    }
    look(p, name);
}

// The place of the full path `full` (a folder too long for the system's
// calls included).
void place_of(const std::string& full, const std::string& name, Place* p) {
    const std::size_t slash = full.find_last_of('/');
    p->folder.reset(open_folder(slash == 0 ? "/" : full.substr(0, slash)));
    if (p->folder.fd < 0) {
        folder_error(errno, name);
    }
    move_to(p, p->folder.fd, full.substr(slash + 1), name);
}

// The text of the symbolic link at `p`; an unreadable link raises what a
// CLR file stream raises, naming `name`.
std::string link_text(const Place& p, const std::string& name) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(p.folder.fd, p.leaf.c_str(), &text[0], text.size());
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

// Moves `p` from a symbolic link to the end of its chain of links: the
// file it leads to, or the missing name there (a relative link read from
// its own folder).  A missing folder on the way raises
// System.IO.DirectoryNotFoundException, a chain longer than the system
// follows (a loop among them) System.IO.IOException, naming `name`.
void follow_links(Place* p, const std::string& name) {
    for (int hops = 0; p->exists && S_ISLNK(p->st.st_mode); ++hops) {
        if (hops == k_max_links) {
            file_error(ELOOP, name);
        }
        move_to(p, p->folder.fd, link_text(*p, name), name);
    }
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

std::string name_of(const Value& path) {
    return checked_read(path).name;
}

std::string shown_name(const Value& path) {
    return read_name(path).shown;
}

Bytes read_path(const Value& path, std::u16string* full) {
    const PathName given = path_name(path);
    const std::string& name = given.shown;
    const std::string whole = full_name(given.name, name);
    if (full != nullptr) {
        *full = text_of_name(whole);
    }
    Place p;
    place_of(whole, name, &p);
    Fd f;
    do {
        f.fd = ::openat(p.folder.fd, p.leaf.c_str(), O_RDONLY | O_CLOEXEC);
    } while (f.fd < 0 && errno == EINTR);
    struct stat st;
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            follow_links(&p, name);  // a link into a missing folder says so
        }
        file_error(error, name);
    }
    if (S_ISDIR(st.st_mode)) {
        access_denied(name);  // as a CLR file stream refuses a folder
    }
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > k_max_file_bytes) {
        too_large("the file '" + name + "'");
    }
    Bytes data;
    if (S_ISREG(st.st_mode)) {
        data.reserve(static_cast<std::size_t>(st.st_size));
    }
    unsigned char buf[65536];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            file_error(errno, name);
        }
        if (n == 0) {
            return data;
        }
        if (data.size() + static_cast<std::size_t>(n) > k_max_file_bytes) {
            too_large("the file '" + name + "'");
        }
        data.insert(data.end(), buf, buf + n);
    }
}

namespace {

// Writes all of `data` to the descriptor; false (errno set) when it fails.
bool write_all(int fd, const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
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

// The mode of a new file: 0666 less the umask, read from the process's
// status (the umask call would change it for every thread meanwhile, and
// is used only where the status does not say it).
mode_t new_file_mode() {
    mode_t mask = 0;
    bool known = false;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        while (!known && std::fgets(line, sizeof line, status) != nullptr) {
            known = std::sscanf(line, "Umask: %o", &value) == 1;
        }
        std::fclose(status);
        mask = static_cast<mode_t>(value);
    }
    if (!known) {
        mask = ::umask(077);
        ::umask(mask);
    }
    return 0666 & ~mask;
}

// A new file beside the place `p`, created exclusively and for its owner
// alone (mode 0600), so that no other user opens it before it has its
// bytes: its name in p's folder.  Its bytes are written, and it is given
// its owner and mode, before it is renamed or linked to p.
std::string temporary_beside(const Place& p, const std::string& name, Fd* out) {
    static std::atomic<uint64_t> counter{0};
    for (int attempt = 0;; ++attempt) {
        const uint64_t stamp = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld.%llx.tmp", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(stamp ^ (counter.fetch_add(1) << 40)));
        // a short prefix keeps a long name within NAME_MAX
        const std::string temp = "." + p.leaf.substr(0, 200) + suffix;
        out->fd = ::openat(p.folder.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out->fd >= 0) {
            return temp;
        }
        if (errno != EEXIST && errno != EINTR) {
            folder_error(errno, name);
        }
        if (attempt > 100) {
            file_error(EEXIST, temp);
        }
    }
}

}  // namespace

void write_path(const Value& path, const Bytes& data, bool over_write, std::u16string* full) {
    const PathName given = path_name(path);
    const std::string& name = given.shown;
    const std::string whole = full_name(given.name, name);
    if (full != nullptr) {
        *full = text_of_name(whole);
    }
    Place p;
    place_of(whole, name, &p);
    if (p.exists && !over_write) {
        file_error(EEXIST, name);  // a link counts, whether or not its target exists
    }
    if (p.exists && S_ISLNK(p.st.st_mode)) {
        // the system counts the folder links on the way too: a chain that a
        // load refuses is refused here, before anything is written
        Fd end;
        end.fd = ::openat(p.folder.fd, p.leaf.c_str(), O_PATH | O_CLOEXEC);
        if (end.fd < 0 && errno == ELOOP) {
            file_error(ELOOP, name);
        }
    }
    follow_links(&p, name);
    const int at = p.folder.fd;
    const char* leaf = p.leaf.c_str();
    if (p.exists && S_ISDIR(p.st.st_mode)) {
        access_denied(name);
    }
    if (p.exists && !S_ISREG(p.st.st_mode)) {
        Fd f;
        f.fd = ::openat(at, leaf, O_WRONLY | O_CLOEXEC);
        if (f.fd < 0 || !write_all(f.fd, data)) {
            file_error(errno, name);
        }
        return;
    }
    if (p.exists && ::faccessat(at, leaf, W_OK, AT_EACCESS) != 0) {
        file_error(errno, name);  // a file the user may not write is not replaced
    }
    Fd f;
    const std::string temp = temporary_beside(p, name, &f);
    mode_t mode = p.exists ? p.st.st_mode & 07777 : new_file_mode();
    int error = 0;
    if (!write_all(f.fd, data)) {
        error = errno;
    } else {
        // whole, it takes the file's owner (where allowed) and mode, and is
        // on the disk before it replaces the file
        if (p.exists && (p.st.st_uid != ::geteuid() || p.st.st_gid != ::getegid())) {
            (void)!::fchown(f.fd, p.st.st_uid, p.st.st_gid);
            // a group it could not be given gets none of the file's group
            // rights: its members could not open the file it replaces
            struct stat now;
            if (::fstat(f.fd, &now) != 0 || now.st_gid != p.st.st_gid) {
                mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
            }
        }
        if (::fchmod(f.fd, mode) != 0 || (p.exists && ::fsync(f.fd) != 0)) {
            error = errno;
        }
    }
    if (::close(f.fd) != 0 && error == 0) {
        error = errno;
    }
    f.fd = -1;
    bool ok = error == 0;
    if (ok && over_write) {
        ok = ::renameat(at, temp.c_str(), at, leaf) == 0;
        error = errno;
    } else if (ok) {
        // the link fails when the name has been taken since
        ok = ::linkat(at, temp.c_str(), at, leaf, 0) == 0;
        error = errno;
        if (!ok && error != EEXIST) {
            // a file system without hard links: the file made exclusively
            Fd g;
            g.fd = ::openat(at, leaf, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ok = g.fd >= 0;
            error = errno;
            if (ok && (!write_all(g.fd, data) || ::fchmod(g.fd, mode) != 0)) {
                error = errno;
                ok = false;
                ::unlinkat(at, leaf, 0);
            }
        }
    }
    if (!ok || !over_write) {
        ::unlinkat(at, temp.c_str(), 0);
    }
    if (!ok) {
        folder_error(error, name);  // a folder that went meanwhile
    }
}

namespace {

template <typename Fn>
Fn rawio(int index) {
    return standin::static_callback<Fn>(RZV_TBL_RAWIO, index);
}

}  // namespace

Bytes read_python(void* file, std::size_t limit) {
    auto read = rawio<rzv_rawio_read_fn>(RZV_RAWIO_READ);
    Bytes data;
    unsigned char buf[65536];
    for (;;) {
        const int32_t n = read(file, buf, static_cast<int32_t>(sizeof buf));
        if (n < 0) {
            standin::rethrow_python_error();
        }
        if (n == 0) {
            return data;
        }
        if (data.size() + static_cast<std::size_t>(n) > limit) {
            too_large("the stream");
        }
        data.insert(data.end(), buf, buf + n);
    }
}

void write_python(void* file, const Bytes& data) {
    auto write = rawio<rzv_rawio_write_fn>(RZV_RAWIO_WRITE);
    std::size_t done = 0;
    while (done < data.size()) {
        const int32_t n = write(file, data.data() + done,
                                static_cast<int32_t>(std::min<std::size_t>(data.size() - done, 1 << 20)));
        if (n < 0) {
            standin::rethrow_python_error();
        }
        if (n == 0) {
            throw ClrException("System.IO.IOException", "the file object accepted no bytes");
        }
        done += static_cast<std::size_t>(n);
    }
}

Bytes read_source(const Value& source) {
    if (source.kind == Value::STRING) {
        return read_path(source);
    }
    if (source.kind == Value::PYTHON && source.py_kind == HK_PYOBJECT) {
        return read_python(source.py, k_max_file_bytes);
    }
    if (source.kind == Value::NONE) {
        null_argument();
    }
    not_supported("the source is neither a path nor a Python file object");
}

Bytes peek_source(const Value& source) {
    if (source.kind != Value::PYTHON) {
        return read_source(source);
    }
    const int64_t at = rawio<rzv_rawio_long_fn>(RZV_RAWIO_TELL)(source.py);
    if (at < 0) {
        standin::rethrow_python_error();
    }
    Bytes data = read_python(source.py, k_max_file_bytes);
    if (rawio<rzv_rawio_seek_fn>(RZV_RAWIO_SEEK)(source.py, at, 0) < 0) {
        standin::rethrow_python_error();
    }
    return data;
}

}  // namespace standin::road
