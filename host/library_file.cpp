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
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <set>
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

// The dynamic section's look-up entries of an ELF file whose extents are
// whole: the libraries it needs (DT_NEEDED) and the folders of its own
// search path (DT_RPATH, DT_RUNPATH), as the texts of its string table.
struct Links {
    std::vector<std::string> needed;
    std::string rpath;
    std::string runpath;
};

using Dyn = ElfW(Dyn);

// The file offset of the virtual address `address`, through the loadable
// segment that holds it; false when none does.
bool file_offset(const std::vector<Phdr>& segments, uint64_t address, uint64_t& offset) {
    for (const Phdr& segment : segments) {
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
            address - segment.p_vaddr < segment.p_filesz) {
            offset = address - segment.p_vaddr + segment.p_offset;
            return true;
        }
    }
    return false;
}

bool read_links(int fd, uint64_t size, Links& links) {
    Ehdr header;
    if (!read_at(fd, &header, sizeof header, 0) || header.e_phentsize != sizeof(Phdr)) {
        return false;
    }
    std::vector<Phdr> segments(header.e_phnum);
    if (!read_at(fd, segments.data(), segments.size() * sizeof(Phdr), header.e_phoff)) {
        return false;
    }
    std::vector<Dyn> entries;
    for (const Phdr& segment : segments) {
        if (segment.p_type == PT_DYNAMIC && inside(segment.p_offset, segment.p_filesz, 1, size)) {
            entries.resize(static_cast<std::size_t>(segment.p_filesz / sizeof(Dyn)));
            if (!read_at(fd, entries.data(), entries.size() * sizeof(Dyn), segment.p_offset)) {
                return false;
            }
        }
    }
    uint64_t table = 0;
    uint64_t table_size = 0;
    for (const Dyn& entry : entries) {
        if (entry.d_tag == DT_STRTAB) {
            table = entry.d_un.d_ptr;
        } else if (entry.d_tag == DT_STRSZ) {
            table_size = entry.d_un.d_val;
        }
    }
    uint64_t offset = 0;
    if (table_size == 0 || !file_offset(segments, table, offset) ||
        !inside(offset, table_size, 1, size)) {
        return entries.empty();
    }
    std::string strings(static_cast<std::size_t>(table_size), '\0');
    if (!read_at(fd, &strings[0], strings.size(), offset)) {
        return false;
    }
    const auto text = [&strings](uint64_t at) {
        return at < strings.size() ? std::string(strings.c_str() + at) : std::string();
    };
    for (const Dyn& entry : entries) {
        if (entry.d_tag == DT_NULL) {
            break;
        }
        if (entry.d_tag == DT_NEEDED) {
            links.needed.push_back(text(entry.d_un.d_val));
        } else if (entry.d_tag == DT_RPATH) {
            links.rpath = text(entry.d_un.d_val);
        } else if (entry.d_tag == DT_RUNPATH) {
            links.runpath = text(entry.d_un.d_val);
        }
    }
    return true;
}

// The folders of a search path, "$ORIGIN" (or "${ORIGIN}") made the folder
// of the file that names it; a folder with another of the loader's tokens
// is left out.
void add_folders(const std::string& list, const std::string& origin,
                 std::vector<std::string>& folders) {
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string folder = list.substr(start, end - start);
        start = end + 1;
        for (const char* token : {"${ORIGIN}", "$ORIGIN"}) {
            for (std::size_t at; (at = folder.find(token)) != std::string::npos;) {
                folder.replace(at, std::strlen(token), origin);
            }
        }
        if (!folder.empty() && folder.find('$') == std::string::npos) {
            // as the kernel resolves it, so that a damaged file is named by
            // its own path ("$ORIGIN/../.." taken out)
            char* resolved = ::realpath(folder.c_str(), nullptr);
            if (resolved != nullptr) {
                folder = resolved;
                std::free(resolved);
            }
            folders.push_back(folder);
        }
    }
}

bool already_loaded(const std::string& name) {
    void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    ::dlclose(handle);
    return true;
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

namespace {

// runtime_file_fault's look at the file at `path`, as a PE file when
// `portable` is set and as an ELF file else.
std::string file_fault(const std::string& path, bool portable) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT) {
            return "missing";
        }
        if (is_out_of_descriptors(error)) {
            return std::string("not readable: no file descriptor left (") + std::strerror(error) +
                   ")";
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
    const char* fault = portable ? pe_fault(fd.get(), size) : elf_fault(fd.get(), size);
    return fault != nullptr ? fault : "";
}

}  // namespace

std::string runtime_file_fault(const std::string& path) {
    return file_fault(path, ends_with(path, ".dll"));
}

std::string elf_file_fault(const std::string& path) {
    return file_fault(path, false);
}

std::string linked_file_fault(const std::string& path, std::string& damaged) {
    std::vector<std::string> pending{path};
    std::set<std::string> seen{path};
    while (!pending.empty()) {
        const std::string file = pending.back();
        pending.pop_back();
        const std::string fault = runtime_file_fault(file);
        if (!fault.empty()) {
            damaged = file;
            return fault;
        }
        Links links;
        {
            const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
            struct stat info;
            if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 ||
                !read_links(fd.get(), static_cast<uint64_t>(info.st_size), links)) {
                continue;
            }
        }
        // the loader's order: DT_RPATH when there is no DT_RUNPATH, then
        // LD_LIBRARY_PATH, then DT_RUNPATH; what none of them holds comes
        // from the system's folders, which are not looked at here
        const std::string origin = file.substr(0, file.rfind('/'));
        std::vector<std::string> folders;
        if (links.runpath.empty()) {
            add_folders(links.rpath, origin, folders);
        }
        std::string library_path;
        if (getenv("LD_LIBRARY_PATH", library_path)) {
            add_folders(library_path, origin, folders);
        }
        add_folders(links.runpath, origin, folders);
        for (const std::string& name : links.needed) {
            if (name.empty() || name.find('/') != std::string::npos || already_loaded(name)) {
                continue;  // a path is the loader's to report, a loaded one is not read again
            }
            for (const std::string& folder : folders) {
                const std::string candidate = build_path(folder, name);
                if (::access(candidate.c_str(), F_OK) == 0) {
                    if (seen.insert(candidate).second) {
                        pending.push_back(candidate);
                    }
                    break;
                }
            }
        }
    }
    return std::string();
}

bool is_out_of_descriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

std::vector<std::string> folder_names_ending(const std::string& folder, const char* suffix,
                                             int* error) {
    std::vector<std::string> names;
    if (error != nullptr) {
        *error = 0;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        if (error != nullptr) {
            *error = errno;
        }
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
