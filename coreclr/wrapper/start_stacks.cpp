// The runtime's start-up threads on kept stacks (start_stacks.h).
//
// The runtime's import of pthread_create is a slot of its global offset
// table, named by a relocation of its dynamic section (a jump slot, or a
// data slot where it takes the function's address).  The slot is written
// where its page allows it (made writable for the write where it is not),
// and given back its address at the scope's end.
#include "start_stacks.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "ruzuvud/kept_stack.h"

namespace coreclr_wrap {

namespace {

// pthread_create as the runtime calls it, on a kept stack: the size and the
// detach state the runtime asked for, the rest as the C library's defaults.
int create_kept(pthread_t* thread, const pthread_attr_t* attributes, void* (*fn)(void*),
                void* arg) {
    std::size_t size = ruzuvud::k_kept_stack_size;
    int detach_state = PTHREAD_CREATE_JOINABLE;
    if (attributes != nullptr) {
        if (::pthread_attr_getstacksize(attributes, &size) != 0 || size == 0) {
            size = ruzuvud::k_kept_stack_size;
        }
        ::pthread_attr_getdetachstate(attributes, &detach_state);
    }
    return ruzuvud::create_on_kept_stack(thread, detach_state, size, fn, arg);
}

// Writes `value` into `slot`, making its page writable for the write where
// it is not: false when it cannot be written.
bool write_slot(void** slot, void* value) {
    const long page_size = ::sysconf(_SC_PAGESIZE);
    const auto page = reinterpret_cast<std::uintptr_t>(slot) &
                      ~(static_cast<std::uintptr_t>(page_size > 0 ? page_size : 4096) - 1);
    void* const start = reinterpret_cast<void*>(page);
    // the table's pages of a library without a read-only part after its
    // relocation (the runtime's) are writable already
    if (::mprotect(start, static_cast<std::size_t>(page_size), PROT_READ | PROT_WRITE) != 0) {
        return false;
    }
    __atomic_store_n(slot, value, __ATOMIC_RELEASE);
    return true;
}

}  // namespace

KeptStartStacks::KeptStartStacks(void* library) {
    link_map* map = nullptr;
    if (library == nullptr || ::dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        map->l_ld == nullptr) {
        return;
    }
    const auto base = static_cast<std::uintptr_t>(map->l_addr);
    // the loader has made the dynamic section's addresses absolute, or not
    auto address = [base](ElfW(Addr) value) {
        return value < base ? value + base : value;
    };
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    const ElfW(Rela)* tables[2] = {};
    std::size_t sizes[2] = {};
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB:
            symbols = reinterpret_cast<const ElfW(Sym)*>(address(d->d_un.d_ptr));
            break;
        case DT_STRTAB:
            names = reinterpret_cast<const char*>(address(d->d_un.d_ptr));
            break;
        case DT_JMPREL:
            tables[0] = reinterpret_cast<const ElfW(Rela)*>(address(d->d_un.d_ptr));
            break;
        case DT_PLTRELSZ:
            sizes[0] = d->d_un.d_val;
            break;
        case DT_RELA:
            tables[1] = reinterpret_cast<const ElfW(Rela)*>(address(d->d_un.d_ptr));
            break;
        case DT_RELASZ:
            sizes[1] = d->d_un.d_val;
            break;
        default:
            break;
        }
    }
    if (symbols == nullptr || names == nullptr) {
        return;
    }
    for (int t = 0; t < 2; ++t) {
        if (tables[t] == nullptr) {
            continue;
        }
        for (std::size_t i = 0; i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela)& r = tables[t][i];
            const auto type = ELF64_R_TYPE(r.r_info);
            if ((type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) ||
                std::strcmp(names + symbols[ELF64_R_SYM(r.r_info)].st_name, "pthread_create") != 0 ||
                m_count == 4) {
                continue;
            }
            void** const slot = reinterpret_cast<void**>(base + r.r_offset);
            void* const saved = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
            if (write_slot(slot, reinterpret_cast<void*>(&create_kept))) {
                m_slots[m_count] = slot;
                m_saved[m_count] = saved;
                ++m_count;
            }
        }
    }
}

KeptStartStacks::~KeptStartStacks() {
    for (int i = 0; i < m_count; ++i) {
        write_slot(m_slots[i], m_saved[i]);
    }
}

}  // namespace coreclr_wrap
