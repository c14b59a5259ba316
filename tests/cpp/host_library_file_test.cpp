// The look at a library file before the loader maps it: copies of a real
// shared library, cut short or with damaged headers, are refused with the
// fault found; whole libraries and files the loader reports on by itself
// pass.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ruzuvud/host/dynamic_library.h"
#include "ruzuvud/host/host_trace.h"
#include "ruzuvud/host/pal.h"
#include "test_support.h"

namespace {

using rzv_test::FdCapture;
using rzv_test::TempDir;

using Bytes = std::vector<unsigned char>;
using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Shdr = ElfW(Shdr);

const std::string k_lib = RZV_TINY_LIB_PATH;

Bytes read_bytes(const std::string& path) {
    const std::string text = rzv_test::read_file(path);
    return Bytes(text.begin(), text.end());
}

std::string write_bytes(const TempDir& dir, const std::string& name, const Bytes& bytes) {
    const std::string path = dir / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

Ehdr& header_of(Bytes& b) {
    return *reinterpret_cast<Ehdr*>(b.data());
}

Phdr& segment_of(Bytes& b, std::size_t i) {
    return *reinterpret_cast<Phdr*>(b.data() + header_of(b).e_phoff + i * sizeof(Phdr));
}

Shdr& section_of(Bytes& b, std::size_t i) {
    return *reinterpret_cast<Shdr*>(b.data() + header_of(b).e_shoff + i * sizeof(Shdr));
}

std::size_t first_load(Bytes& b) {
    for (std::size_t i = 0; i < header_of(b).e_phnum; ++i) {
        if (segment_of(b, i).p_type == PT_LOAD) {
            return i;
        }
    }
    ADD_FAILURE() << "no loadable segment";
    return 0;
}

// The end of the last loadable segment's bytes in the file.
uint64_t loaded_end(Bytes& b) {
    uint64_t end = 0;
    for (std::size_t i = 0; i < header_of(b).e_phnum; ++i) {
        const Phdr& p = segment_of(b, i);
        if (p.p_type == PT_LOAD) {
            end = std::max<uint64_t>(end, p.p_offset + p.p_filesz);
        }
    }
    return end;
}

// The path of the C library this process runs with.
std::string c_library_path() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&std::strlen), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    return info.dli_fname;
}

struct Case {
    const char* label;
    std::function<void(Bytes&)> damage;
    const char* fault;  // null: the file passes
};

class LibraryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_whole = read_bytes(k_lib);
        ASSERT_GT(m_whole.size(), 8192u);
        Bytes b = m_whole;
        ASSERT_NE(header_of(b).e_shoff, 0u);
        ASSERT_LT(loaded_end(b), b.size());
    }
    void TearDown() override { trace::disable(); }

    std::string damaged_copy(const Case& c) {
        Bytes b = m_whole;
        c.damage(b);
        return write_bytes(m_dir, "lib.so", b);
    }

    Bytes m_whole;
    TempDir m_dir;
};

TEST_F(LibraryFileTest, EachDamageIsFoundBeforeTheLoaderSeesIt) {
    const std::vector<Case> cases = {
        {"whole library", [](Bytes&) {}, nullptr},
        {"empty file", [](Bytes& b) { b.clear(); }, "not an ELF file"},
        {"identification only", [](Bytes& b) { b.resize(EI_NIDENT); }, "not an ELF file"},
        {"text file", [](Bytes& b) { b.assign(100, 'x'); }, "not an ELF file"},
        {"bad magic", [](Bytes& b) { b[1] = 'e'; }, "not an ELF file"},
        {"other class",
         [](Bytes& b) { b[EI_CLASS] = b[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64; },
         "wrong ELF class"},
        {"other byte order",
         [](Bytes& b) { b[EI_DATA] = b[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB; },
         "wrong byte order"},
        {"another machine",
         [](Bytes& b) { header_of(b).e_machine = header_of(b).e_machine == EM_386 ? EM_ARM : EM_386; },
         "wrong machine"},
        {"cut to 4 kB", [](Bytes& b) { b.resize(4096); }, "loadable segment outside the file"},
        {"last loadable byte missing", [](Bytes& b) { b.resize(loaded_end(b) - 1); },
         "loadable segment outside the file"},
        {"segments whole, section headers cut",
         [](Bytes& b) { b.resize(b.size() - 1); }, "section header table outside the file"},
        {"program headers past the end",
         [](Bytes& b) { header_of(b).e_phoff = b.size() - sizeof(Phdr) + 1; },
         "program header table outside the file"},
        {"program header offset wraps",
         [](Bytes& b) { header_of(b).e_phoff = UINT64_MAX - 8; },
         "program header table outside the file"},
        {"program header count past the end",
         [](Bytes& b) { header_of(b).e_phnum = 4000; },
         "program header table outside the file"},
        {"program header entry size",
         [](Bytes& b) { header_of(b).e_phentsize = sizeof(Phdr) + 8; },
         "bad program header size"},
        {"segment offset past the end",
         [](Bytes& b) { segment_of(b, first_load(b)).p_offset = b.size(); },
         "loadable segment outside the file"},
        {"segment end wraps",
         [](Bytes& b) {
             Phdr& p = segment_of(b, first_load(b));
             p.p_offset = 16;
             p.p_filesz = UINT64_MAX - 8;
         },
         "loadable segment outside the file"},
        {"segment size past the end",
         [](Bytes& b) { segment_of(b, first_load(b)).p_filesz = b.size() + 1; },
         "loadable segment outside the file"},
        {"section header offset wraps",
         [](Bytes& b) { header_of(b).e_shoff = UINT64_MAX - 8; },
         "section header table outside the file"},
        {"section header entry size",
         [](Bytes& b) { header_of(b).e_shentsize = sizeof(Shdr) - 8; },
         "bad section header size"},
        {"extended section count past the end",
         [](Bytes& b) {
             section_of(b, 0).sh_size = header_of(b).e_shnum + 1u;
             header_of(b).e_shnum = 0;
         },
         "section header table outside the file"},
        {"extended section count inside",
         [](Bytes& b) {
             section_of(b, 0).sh_size = header_of(b).e_shnum;
             header_of(b).e_shnum = 0;
         },
         nullptr},
        {"no section header table", [](Bytes& b) { header_of(b).e_shoff = 0; }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = damaged_copy(c);
        const char* fault = pal::library_file_fault(path);
        if (c.fault == nullptr) {
            EXPECT_EQ(fault, nullptr) << fault;
        } else {
            ASSERT_NE(fault, nullptr);
            EXPECT_STREQ(fault, c.fault);
        }
    }
}

TEST_F(LibraryFileTest, FilesTheLoaderReportsOnPass) {
    const std::string c_library = c_library_path();
    ASSERT_FALSE(c_library.empty());
    EXPECT_EQ(pal::library_file_fault(c_library), nullptr) << c_library;
    EXPECT_EQ(pal::library_file_fault(m_dir / "missing.so"), nullptr);
    EXPECT_EQ(pal::library_file_fault(m_dir.mkdir("folder.so")), nullptr);
    // a bare name is found through the loader's search path, not the
    // current folder
    EXPECT_EQ(pal::library_file_fault("libc.so.6"), nullptr);
}

TEST_F(LibraryFileTest, TryLoadRefusesACopyCutShortAsAFailedLoad) {
    Bytes cut = m_whole;
    cut.resize(4096);
    const std::string path = write_bytes(m_dir, "cut.so", cut);
    trace::enable();
    FdCapture out(1);
    DynamicLibrary library;
    EXPECT_FALSE(DynamicLibrary::try_load(path, "cut.so", library));
    EXPECT_EQ(library.get_handle(), nullptr);
    EXPECT_EQ(out.finish(),
              "Try get module...\r\nNo existed module...\r\n"
              "Damaged library (loadable segment outside the file): '" + path + "'\r\n"
              "No module...\r\nNo: '" + path + "'\r\n");
    trace::disable();
    EXPECT_THROW(DynamicLibrary::load(path, "cut.so"), std::runtime_error);
}

// A small PE file as a compiler lays one out: the DOS header pointing to
// the PE signature, the file header, an optional header and a table of two
// sections whose raw data follows, the last one ending the file.
Bytes pe_file() {
    const uint32_t pe_offset = 0x80;
    const uint16_t optional_size = 0xe0;
    const uint32_t table = pe_offset + 24 + optional_size;
    const uint32_t first = 0x200, first_size = 0x200, second = 0x400, second_size = 0x100;
    Bytes b(second + second_size, 0);
    const auto put16 = [&](std::size_t at, uint32_t v) {
        b[at] = static_cast<unsigned char>(v);
        b[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    const auto put32 = [&](std::size_t at, uint32_t v) {
        put16(at, v & 0xffff);
        put16(at + 2, v >> 16);
    };
    b[0] = 'M';
    b[1] = 'Z';
    put32(0x3c, pe_offset);
    std::memcpy(b.data() + pe_offset, "PE\0\0", 4);
    put16(pe_offset + 4, 0x14c);        // machine
    put16(pe_offset + 4 + 2, 2);        // sections
    put16(pe_offset + 4 + 16, optional_size);
    put16(pe_offset + 24, 0x10b);       // optional header magic
    put32(table + 16, first_size);
    put32(table + 20, first);
    put32(table + 40 + 16, second_size);
    put32(table + 40 + 20, second);
    return b;
}

class RuntimeFileTest : public ::testing::Test {
protected:
    TempDir m_dir;
};

TEST_F(RuntimeFileTest, EachDamageOfACoreLibraryIsNamed) {
    const Bytes whole = pe_file();
    struct PeCase {
        const char* label;
        std::function<void(Bytes&)> damage;
        const char* fault;  // "": the file passes
    };
    const std::vector<PeCase> cases = {
        {"whole", [](Bytes&) {}, ""},
        {"all but the last byte", [](Bytes& b) { b.pop_back(); }, "section outside the file"},
        {"cut in the first section", [](Bytes& b) { b.resize(0x300); }, "section outside the file"},
        {"cut in the section table", [](Bytes& b) { b.resize(0x80 + 24 + 0xe0 + 50); },
         "section table outside the file"},
        {"cut in the optional header", [](Bytes& b) { b.resize(0x80 + 24 + 10); },
         "section table outside the file"},
        {"cut before the PE header", [](Bytes& b) { b.resize(0x80 + 10); },
         "PE header outside the file"},
        {"a PE header pointer past the end", [](Bytes& b) { b[0x3f] = 0x7f; },
         "PE header outside the file"},
        {"no PE signature", [](Bytes& b) { b[0x80] = 'X'; }, "not a PE file"},
        {"no DOS header", [](Bytes& b) { b[0] = 0x7f; }, "not a PE file"},
        {"tiny", [](Bytes& b) { b.resize(10); }, "not a PE file"},
        {"empty", [](Bytes& b) { b.clear(); }, "not a PE file"},
        {"a section without raw data past the end",
         [](Bytes& b) {
             const std::size_t entry = 0x80 + 24 + 0xe0 + 40;
             std::memset(b.data() + entry + 16, 0, 4);          // no raw bytes
             std::memset(b.data() + entry + 20, 0xff, 4);       // wherever
         },
         ""},
    };
    for (const PeCase& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes b = whole;
        c.damage(b);
        EXPECT_EQ(pal::runtime_file_fault(write_bytes(m_dir, "Core.dll", b)), c.fault);
    }
}

TEST_F(RuntimeFileTest, ARuntimeFileMustBeThereAndWhole) {
    Bytes cut = read_bytes(k_lib);
    cut.resize(4096);
    EXPECT_EQ(pal::runtime_file_fault(k_lib), "");
    EXPECT_EQ(pal::runtime_file_fault(write_bytes(m_dir, "libjit.so", cut)),
              "loadable segment outside the file");
    // a PE file under an ELF name, and the other way round
    EXPECT_EQ(pal::runtime_file_fault(write_bytes(m_dir, "libpe.so", pe_file())), "not an ELF file");
    EXPECT_EQ(pal::runtime_file_fault(write_bytes(m_dir, "elf.dll", read_bytes(k_lib))),
              "not a PE file");
    EXPECT_EQ(pal::runtime_file_fault(m_dir / "missing.so"), "missing");
    EXPECT_EQ(pal::runtime_file_fault(m_dir.mkdir("folder.dll")), "not a file");
    // a dangling link is as missing as its target
    const std::string link = m_dir / "link.so";
    ASSERT_EQ(::symlink((m_dir / "gone.so").c_str(), link.c_str()), 0);
    EXPECT_EQ(pal::runtime_file_fault(link), "missing");
    if (::geteuid() != 0) {  // root reads any file
        const std::string closed = write_bytes(m_dir, "closed.so", read_bytes(k_lib));
        ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
        EXPECT_EQ(pal::runtime_file_fault(closed), "not readable: Permission denied");
    }
}

TEST_F(RuntimeFileTest, AnAssemblyOfTheStandInIsLookedAtAsTheELFFileItIs) {
    // "<assembly>.dll", a shared library that the stand-in runtime loads
    // with the loader
    Bytes cut = read_bytes(k_lib);
    cut.resize(4096);
    EXPECT_EQ(pal::elf_file_fault(write_bytes(m_dir, "Whole.dll", read_bytes(k_lib))), "");
    EXPECT_EQ(pal::elf_file_fault(write_bytes(m_dir, "Cut.dll", cut)),
              "loadable segment outside the file");
    EXPECT_EQ(pal::elf_file_fault(write_bytes(m_dir, "Pe.dll", pe_file())), "not an ELF file");
    EXPECT_EQ(pal::elf_file_fault(m_dir / "Missing.dll"), "missing");
    EXPECT_EQ(pal::elf_file_fault(m_dir.mkdir("Folder.dll")), "not a file");
}

TEST_F(RuntimeFileTest, WithNoDescriptorLeftTheFileAndTheFolderSaySo) {
#if defined(__SANITIZE_ADDRESS__)
    // the undefined-behaviour sanitizer checks an object's type through a
    // pipe of its own, which no descriptor left fails: it reports a fault
    // that is not there
    GTEST_SKIP() << "the sanitizers' own type checks need a descriptor";
#endif
    // a child that holds every descriptor its limit leaves it
    const std::string folder = m_dir.mkdir("folder");
    const rzv_test::ChildResult r = rzv_test::run_in_child([&] {
        int highest = 2;
        for (const std::string& name : pal::folder_names_ending("/proc/self/fd", "")) {
            highest = std::max(highest, std::atoi(name.c_str()));
        }
        const struct rlimit limit = {static_cast<rlim_t>(highest + 8),
                                     static_cast<rlim_t>(highest + 8)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return 98;
        }
        while (::open("/dev/null", O_RDONLY) >= 0) {
        }
        if (errno != EMFILE) {
            return 97;
        }
        int error = 0;
        const std::vector<std::string> names = pal::folder_names_ending(folder, "", &error);
        std::printf("%s|%d|%zu\n", pal::runtime_file_fault(k_lib).c_str(),
                    pal::is_out_of_descriptors(error), names.size());
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "not readable: no file descriptor left (Too many open files)|1|0\n");
    // with descriptors, a folder that is read gives no error
    int error = -1;
    EXPECT_TRUE(pal::folder_names_ending(folder, "", &error).empty());
    EXPECT_EQ(error, 0);
    pal::folder_names_ending(m_dir / "missing", "", &error);
    EXPECT_EQ(error, ENOENT);
}

}  // namespace
