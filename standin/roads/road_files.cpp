// The files and Python file objects of the stand-in's image road
// (image_road.h): reads that are checked and capped, whole-or-nothing writes
// by path, and the CLR exceptions a CLR file stream raises for what fails,
// naming the file.
#include <algorithm>
#include <atomic>
#include <cerrno>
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

bool is_folder(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string folder_of(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}

[[noreturn]] void access_denied(const std::string& name) {
    throw ClrException("System.UnauthorizedAccessException", "Access to the path '" + name + "' is denied.");
}

// The CLR exception of a failed file operation on `name` (errno `error`),
// as a CLR file stream raises it.
[[noreturn]] void file_error(int error, const std::string& name) {
    switch (error) {
    case ENOENT:
        if (is_folder(folder_of(name))) {
            throw ClrException("System.IO.FileNotFoundException", "Could not find file '" + name + "'.");
        }
        [[fallthrough]];
    case ENOTDIR:
        throw ClrException("System.IO.DirectoryNotFoundException",
                           "Could not find a part of the path '" + name + "'.");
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

std::string checked_name(const std::u16string& path) {
    std::string name = standin::file_name_of(path);
    if (name.empty()) {
        throw ClrException("System.ArgumentException", "The value cannot be an empty string. (Parameter 'path')");
    }
    return name;
}

// Closes a file descriptor when it goes.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

}  // namespace

Bytes read_path(const std::u16string& path) {
    const std::string name = checked_name(path);
    Fd f;
    do {
        f.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (f.fd < 0 && errno == EINTR);
    struct stat st;
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
        file_error(errno, name);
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

// A new file beside `target` (created exclusively, mode 0666 less the
// umask), for the bytes that are then renamed or linked to it.
std::string temporary_beside(const std::string& target, const std::string& name, Fd* out) {
    static std::atomic<uint64_t> counter{0};
    const std::string folder = folder_of(target);
    const std::size_t slash = target.find_last_of('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0;; ++attempt) {
        const uint64_t stamp = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld.%llx.tmp", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(stamp ^ (counter.fetch_add(1) << 40)));
        // a short prefix keeps a long name within NAME_MAX
        const std::string temp = folder + "/." + base.substr(0, 200) + suffix;
        out->fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out->fd >= 0) {
            return temp;
        }
        if (errno != EEXIST && errno != EINTR) {
            file_error(errno, name);
        }
        if (attempt > 100) {
            file_error(EEXIST, temp);
        }
    }
}

// The path a symbolic link `link` names, relative to the link's folder; an
// unreadable link raises what a CLR file stream raises, naming `name`.
std::string link_target(const std::string& link, const std::string& name) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), &text[0], text.size());
        if (n < 0) {
            file_error(errno, name);
        }
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            break;
        }
        text.resize(text.size() * 2);
    }
    return text.empty() || text[0] == '/' ? text : folder_of(link) + "/" + text;
}

// The file a save through the symbolic link `name` writes: the file it
// leads to (*exists set, `st` its status) or, for a link that leads
// nowhere, the missing file at the end of its chain of links.  A loop of
// links raises System.IO.IOException naming `name`.
std::string through_link(const std::string& name, struct stat* st, bool* exists) {
    if (::stat(name.c_str(), st) == 0) {
        char* real = ::realpath(name.c_str(), nullptr);
        if (real == nullptr) {
            file_error(errno, name);
        }
        const std::string target = real;
        std::free(real);
        *exists = true;
        return target;
    }
    if (errno != ENOENT) {
        file_error(errno, name);  // ELOOP for a loop
    }
    std::string at = name;
    for (int hops = 0; hops < 40; ++hops) {
        at = link_target(at, name);
        if (::lstat(at.c_str(), st) != 0) {
            *exists = false;
            return at;
        }
        if (!S_ISLNK(st->st_mode)) {
            *exists = true;  // made meanwhile
            return at;
        }
    }
    file_error(ELOOP, name);
}

}  // namespace

std::u16string absolute_path(const std::u16string& path) {
    if (!path.empty() && path[0] == u'/') {
        return path;
    }
    char* folder = ::getcwd(nullptr, 0);
    if (folder == nullptr) {
        return path;  // a working folder that is gone: the name as it is
    }
    std::u16string out = standin::utf16(folder);
    std::free(folder);
    if (out.empty() || out.back() != u'/') {
        out += u'/';
    }
    return out + path;
}

void write_path(const std::u16string& path, const Bytes& data, bool over_write) {
    const std::string name = checked_name(path);
    std::string target = name;
    struct stat st;
    bool exists = ::lstat(name.c_str(), &st) == 0;
    if (exists && !over_write) {
        file_error(EEXIST, name);  // a link counts, whether or not its target exists
    }
    if (exists && S_ISLNK(st.st_mode)) {
        target = through_link(name, &st, &exists);
    }
    if (exists && S_ISDIR(st.st_mode)) {
        access_denied(name);
    }
    if (exists && !S_ISREG(st.st_mode)) {
        Fd f;
        f.fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (f.fd < 0 || !write_all(f.fd, data)) {
            file_error(errno, name);
        }
        return;
    }
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        file_error(errno, name);  // a file the user may not write is not replaced
    }
    Fd f;
    const std::string temp = temporary_beside(target, name, &f);
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        (void)!::fchown(f.fd, st.st_uid, st.st_gid);  // where allowed
    }
    int error = 0;
    // a file that replaces another is on the disk before it does
    if ((exists && ::fchmod(f.fd, st.st_mode & 07777) != 0) || !write_all(f.fd, data) ||
        (exists && ::fsync(f.fd) != 0)) {
        error = errno;
    }
    if (::close(f.fd) != 0 && error == 0) {
        error = errno;
    }
    f.fd = -1;
    bool ok = error == 0;
    if (ok && over_write) {
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
        error = errno;
    } else if (ok) {
        // the link fails when the name has been taken since
        ok = ::link(temp.c_str(), target.c_str()) == 0;
        error = errno;
        if (!ok && error != EEXIST) {
            // a file system without hard links: the file made exclusively
            Fd g;
            g.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            ok = g.fd >= 0;
            error = errno;
            if (ok && !write_all(g.fd, data)) {
                error = errno;
                ok = false;
                ::unlink(target.c_str());
            }
        }
    }
    if (!ok || !over_write) {
        ::unlink(temp.c_str());
    }
    if (!ok) {
        file_error(error, name);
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
        return read_path(source.s);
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
