// The look at a library file that comes before the dynamic loader maps it.
//
// The loader maps the loadable segments of a shared object straight from
// the file and then reads them through the mapping; a file that ends before
// its segments do (a copy cut short, a download that stopped) makes that
// read fault with SIGBUS inside dlopen, which ends the process.  Checking
// the ELF header and the extents it gives against the file's size first
// turns that into an ordinary failed load.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ruzuvud/host/pal.h"

namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const unsigned char k_native_data = ELFDATA2LSB;
#else
const unsigned char k_native_data = ELFDATA2MSB;
#endif

#if __ELF_NATIVE_CLASS == 64
const unsigned char k_native_class = ELFCLASS64;
#else
const unsigned char k_native_class = ELFCLASS32;
#endif

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Shdr = ElfW(Shdr);

// Closes the descriptor at the end of the scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// True when `count` entries of `entry_size` bytes from `offset` lie inside a
// file of `size` bytes; no sum or product may wrap.
bool inside(uint64_t offset, uint64_t count, uint64_t entry_size, uint64_t size) {
    if (offset > size) {
        return false;
    }
    if (entry_size != 0 && count > (size - offset) / entry_size) {
        return false;
    }
    return true;
}

// Reads exactly `length` bytes at `offset`; false on a short read.
bool read_at(int fd, void* target, std::size_t length, uint64_t offset) {
    auto* p = static_cast<unsigned char*>(target);
    while (length > 0) {
        const ssize_t got = ::pread(fd, p, length, static_cast<off_t>(offset));
        if (got <= 0) {
            return false;
        }
        p += got;
        length -= static_cast<std::size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

const char* check_section_headers(int fd, const Ehdr& header, uint64_t size) {
    if (header.e_shoff == 0) {
        return nullptr;  // no section header table: nothing the loader reads
    }
    if (header.e_shentsize != sizeof(Shdr)) {
        return "bad section header size";
    }
    uint64_t count = header.e_shnum;
    if (count == 0) {
        // More sections than the header field holds: the count is in the
        // size field of the first entry.
        Shdr first;
        if (!inside(header.e_shoff, 1, sizeof(Shdr), size) ||
            !read_at(fd, &first, sizeof first, header.e_shoff)) {
            return "section header table outside the file";
        }
        count = first.sh_size;
    }
    if (!inside(header.e_shoff, count, sizeof(Shdr), size)) {
        return "section header table outside the file";
    }
    return nullptr;
}

const char* check_segments(int fd, const Ehdr& header, uint64_t size) {
    if (header.e_phnum == 0) {
        return nullptr;  // nothing to map; the loader refuses it by itself
    }
    if (header.e_phentsize != sizeof(Phdr)) {
        return "bad program header size";
    }
    if (!inside(header.e_phoff, header.e_phnum, sizeof(Phdr), size)) {
        return "program header table outside the file";
    }
    std::vector<Phdr> segments(header.e_phnum);
    if (!read_at(fd, segments.data(), segments.size() * sizeof(Phdr), header.e_phoff)) {
        return "program header table outside the file";
    }
    for (const Phdr& segment : segments) {
        if (segment.p_type == PT_LOAD && !inside(segment.p_offset, segment.p_filesz, 1, size)) {
            return "loadable segment outside the file";
        }
    }
    return nullptr;
}

}  // namespace

namespace pal {

const char* library_file_fault(const std::string& path) {
    if (path.find('/') == std::string::npos) {
        return nullptr;  // found through the loader's search path, not here
    }
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return nullptr;
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return nullptr;
    }
    const auto size = static_cast<uint64_t>(info.st_size);
    Ehdr header;
    if (size < sizeof header || !read_at(fd.get(), &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return "not an ELF file";
    }
    if (header.e_ident[EI_CLASS] != k_native_class) {
        return "wrong ELF class";
    }
    if (header.e_ident[EI_DATA] != k_native_data) {
        return "wrong byte order";
    }
    if (const char* fault = check_segments(fd.get(), header, size)) {
        return fault;
    }
    return check_section_headers(fd.get(), header, size);
}

}  // namespace pal
