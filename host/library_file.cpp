// The look at a library file that comes before the dynamic loader maps it.
//
// The loader maps the loadable segments of a shared object straight from
// the file and then reads them through the mapping; a file that ends before
// its segments do (a copy cut short, a download that stopped) makes that
// read fault with SIGBUS inside dlopen, which ends the process.  Checking
// the ELF header and the extents it gives against the file's size first
// turns that into an ordinary failed load.  The runtime maps its managed
// core library (a PE file) the same way, and ends the process on a missing
// or cut file of its own: those are looked at before it starts.
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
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

#if defined(__x86_64__)
const uint16_t k_native_machine = EM_X86_64;
#elif defined(__aarch64__)
const uint16_t k_native_machine = EM_AARCH64;
#elif defined(__i386__)
const uint16_t k_native_machine = EM_386;
#elif defined(__arm__)
const uint16_t k_native_machine = EM_ARM;
#else
#error "the machine of this build's ELF files is not known here"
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

// The ELF header of the open file and the extents it gives.
const char* elf_fault(int fd, uint64_t size) {
    Ehdr header;
    if (size < sizeof header || !read_at(fd, &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return "not an ELF file";
    }
    if (header.e_ident[EI_CLASS] != k_native_class) {
        return "wrong ELF class";
    }
    if (header.e_ident[EI_DATA] != k_native_data) {
        return "wrong byte order";
    }
    if (header.e_machine != k_native_machine) {
        return "wrong machine";
    }
    if (const char* fault = check_segments(fd, header, size)) {
        return fault;
    }
    return check_section_headers(fd, header, size);
}

// Little-endian fields of a PE file.
uint32_t le16(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t le32(const unsigned char* p) {
    return le16(p) | le16(p + 2) << 16;
}

// The PE headers of the open file (the DOS stub's pointer, the signature,
// the file header, the optional header and the section table) lie inside
// it, and so does the raw data of each section.
const char* pe_fault(int fd, uint64_t size) {
    unsigned char dos[64];
    if (size < sizeof dos || !read_at(fd, dos, sizeof dos, 0) || dos[0] != 'M' || dos[1] != 'Z') {
        return "not a PE file";
    }
    const uint64_t pe_offset = le32(dos + 0x3c);
    unsigned char file_header[24];  // "PE\0\0" and the COFF file header
    if (!inside(pe_offset, 1, sizeof file_header, size) ||
        !read_at(fd, file_header, sizeof file_header, pe_offset)) {
        return "PE header outside the file";
    }
    if (std::memcmp(file_header, "PE\0\0", 4) != 0) {
        return "not a PE file";
    }
    const uint64_t sections = le16(file_header + 4 + 2);
    const uint64_t optional_size = le16(file_header + 4 + 16);
    const uint64_t table = pe_offset + sizeof file_header + optional_size;
    const uint64_t entry_size = 40;
    if (!inside(pe_offset + sizeof file_header, 1, optional_size, size) ||
        !inside(table, sections, entry_size, size)) {
        return "section table outside the file";
    }
    std::vector<unsigned char> entries(static_cast<std::size_t>(sections * entry_size));
    if (!read_at(fd, entries.data(), entries.size(), table)) {
        return "section table outside the file";
    }
    for (uint64_t i = 0; i < sections; ++i) {
        const unsigned char* entry = entries.data() + i * entry_size;
        const uint64_t raw_size = le32(entry + 16);
        const uint64_t raw_offset = le32(entry + 20);
        if (raw_size != 0 && !inside(raw_offset, raw_size, 1, size)) {
            return "section outside the file";
        }
    }
    return nullptr;
}

bool ends_with(const std::string& text, const char* suffix) {
    const std::size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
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
    return elf_fault(fd.get(), static_cast<uint64_t>(info.st_size));
}

std::string runtime_file_fault(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT) {
            return "missing";
        }
        return std::string("not readable: ") + std::strerror(error);
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
        return std::string("not readable: ") + std::strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return "not a file";
    }
    const auto size = static_cast<uint64_t>(info.st_size);
    const char* fault = ends_with(path, ".dll") ? pe_fault(fd.get(), size) : elf_fault(fd.get(), size);
    return fault != nullptr ? fault : "";
}

std::vector<std::string> folder_names_ending(const std::string& folder, const char* suffix) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && ends_with(name, suffix)) {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace pal
