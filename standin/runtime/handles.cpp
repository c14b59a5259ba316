// The handle table of the stand-in runtime, and in managed mode the index
// of its slots' GC handles.
//
// In managed mode (standin/managed.h) the handles given out are the GC
// handles that the C# side makes for the table's slots, and every handle the
// runtime is handed is first mapped to its slot of the table; see GcHandles.
// A released GC handle comes back with its slot for a new object, as GC
// handles do on a CLR; until it does it is unknown, as a released handle.
//
// A handle is a number that is never given out twice (a slot of the table
// and the generation of its use, state.h), so a release of an unknown or
// already released handle is always recognised (and counted as a double
// free), and a lookup needs no hash nor lock.  Several handles may designate one object;
// each is released once.  Objects are destroyed when their last handle or
// container lets go of them, always outside the table's lock, because an
// object may hold a Python reference whose release runs Python code.
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

#include "state.h"

namespace standin {

using rt::one_thread;

// ---- objects and handles -------------------------------------------------

namespace {

// One slot of the handle table: the object of its live handle, and its
// word: (generation << 2) | live << 1 | held.  A lookup holds the slot only
// while it copies the object; a slot that is not live keeps no object.
struct HandleSlot {
    static constexpr uint64_t k_held = 1;
    static constexpr uint64_t k_live = 2;
    std::atomic<uint64_t> word{0};
    ObjectRef obj;
    uint32_t index = 0;  // in the table, set before the slot is first live
};

// A lock for the table's few instructions of work: one atomic exchange to
// take, a store to let go, where a mutex costs two atomic operations and
// two calls even when no other thread wants it (a process on a CLR runs
// many threads, so the table always needs its lock there).  A thread that
// finds it taken spins for a moment, then gives up its time slice until
// the holder lets go; it is never held while code outside the table runs,
// and a holder that allocates (a new chunk, a larger ring) is rare.
class SpinLock {
public:
    void lock() noexcept {
        unsigned spins = 0;
        while (m_taken.exchange(true, std::memory_order_acquire)) {
            while (m_taken.load(std::memory_order_relaxed)) {
                if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }
    void unlock() noexcept { m_taken.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_taken{false};
};

// The handle table.  A handle is (generation << 32) | (slot << 4): a slot
// is given out again only after k_reuse_delay other released slots, and
// with the next generation, so no handle is given out twice.  Slots sit in
// chunks that never move nor go away, so that a lookup takes no lock; the
// lock guards the giving out and releasing of slots and the counts.
//
// The table is initialised before any code runs and never destroyed (as
// the runtime's state, state.h): its members are constant-initialised and
// trivially destructible.
struct HandleTable {
    static constexpr unsigned k_chunk_bits = 12;
    static constexpr std::size_t k_chunk_size = std::size_t(1) << k_chunk_bits;
    static constexpr std::size_t k_chunk_count = std::size_t(1) << (28 - k_chunk_bits);
    static constexpr std::size_t k_reuse_delay = 4096;

    SpinLock lock;
    std::atomic<HandleSlot*> chunks[k_chunk_count] = {};
    uint32_t slots = 0;  // slots made so far
    // the released slots, oldest first: ring_size entries from ring_head in
    // an array of ring_capacity (a power of two, at least `slots`)
    uint32_t* ring = nullptr;
    std::size_t ring_capacity = 0;
    std::size_t ring_head = 0;
    std::size_t ring_size = 0;
    HandleCounts counts;
    // managed mode: the GC handles given out for objects and not released
    int64_t gc_live = 0;
};
static_assert(std::is_trivially_destructible_v<HandleTable>, "the handle table is never destroyed");

HandleTable g_handles;

constexpr uint64_t k_generations = uint64_t(1) << 32;

rzv_handle handle_of(uint32_t slot, uint64_t generation) {
    return reinterpret_cast<rzv_handle>(static_cast<uintptr_t>(generation << 32 | uint64_t(slot) << 4));
}

// The slot a handle designates and the generation it names; null for a
// number that no handle can be.  The slot need not be live.
HandleSlot* slot_of(HandleTable& t, rzv_handle handle, uint64_t* generation) {
    const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    *generation = h >> 32;
    if ((h & 0xF) != 0 || *generation == 0) {
        return nullptr;
    }
    const uint32_t slot = static_cast<uint32_t>(h & 0xFFFFFFFFu) >> 4;
    HandleSlot* chunk = t.chunks[slot >> HandleTable::k_chunk_bits].load(std::memory_order_acquire);
    return chunk != nullptr ? &chunk[slot & (HandleTable::k_chunk_size - 1)] : nullptr;
}

// The table's lock, taken unless the process runs one thread.
class TableLock {
public:
    explicit TableLock(HandleTable& t) : m_lock(one_thread() ? nullptr : &t.lock) {
        if (m_lock != nullptr) {
            m_lock->lock();
        }
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    ~TableLock() {
        if (m_lock != nullptr) {
            m_lock->unlock();
        }
    }

private:
    SpinLock* m_lock;
};

// Turns the slot's word from `from` (live, not held) into `to`; false when
// the slot is not live with that generation.  Another thread holds a slot
// only for a moment: this one waits for it.
bool turn_slot(HandleSlot& slot, uint64_t from, uint64_t to, std::memory_order order) {
    if (one_thread()) {
        if (slot.word.load(std::memory_order_relaxed) != from) {
            return false;
        }
        slot.word.store(to, std::memory_order_relaxed);
        return true;
    }
    for (;;) {
        uint64_t seen = from;
        if (slot.word.compare_exchange_weak(seen, to, order, std::memory_order_relaxed)) {
            return true;
        }
        if ((seen & ~HandleSlot::k_held) != from) {
            return false;
        }
        if (seen == (from | HandleSlot::k_held)) {
            std::this_thread::yield();
        }
    }
}

inline HandleSlot* designated(rzv_handle handle, uint64_t* generation);

// Holds the live slot of a handle (the caller lets go with let_go): null
// for the null handle and unknown or released handles.
inline HandleSlot* hold(rzv_handle handle, uint64_t* word) {
    uint64_t generation = 0;
    HandleSlot* slot = designated(handle, &generation);
    *word = generation << 2 | HandleSlot::k_live;
    if (slot == nullptr) {
        return nullptr;
    }
    if (one_thread()) {
        return slot->word.load(std::memory_order_relaxed) == *word ? slot : nullptr;
    }
    return turn_slot(*slot, *word, *word | HandleSlot::k_held, std::memory_order_acquire) ? slot
                                                                                         : nullptr;
}

void let_go(HandleSlot& slot, uint64_t word) {
    slot.word.store(word, std::memory_order_release);
}

// Managed mode: every slot of the table has a GC handle of its own for good,
// which the C# side makes (a chunk of slots' at once) the first time a slot
// of the chunk is given out in managed mode.  The handle given out for an
// object is its slot's GC handle; it stays valid until its release, after
// which it is unknown until the slot comes back (after k_reuse_delay other
// releases), as a freed GC handle may come back for a new object on a CLR.
// Giving out and releasing a handle so crosses nothing into the CLR.
//
// A GC handle handed in finds its slot through GcIndex without a lock.  A
// GC handle is the address of a pointer-sized cell of the CLR's handle
// table, and the CLR gives out the cells of a block in a row, so the index
// maps each 512-byte block of such cells (GcBlock) to the slots of the
// cells in it: the handles of a chunk, given out in turn, are found in a
// few blocks that stay in the cache, where a hash of each handle would miss
// it at every look-up.  The blocks sit in an open-addressing table of their
// addresses; no entry or block ever changes its meaning nor goes, and a
// larger table replaces the index only with every entry in it.
struct GcBlock {
    static constexpr unsigned k_cell_bits = 3;  // a cell's size (a pointer's)
    static constexpr unsigned k_bits = 9;       // a block's
    static constexpr std::size_t k_cells = std::size_t(1) << (k_bits - k_cell_bits);
    // each cell's slot, or null for a cell that is no slot's GC handle
    std::atomic<HandleSlot*> slots[k_cells] = {};

    static uintptr_t address(const void* gc) { return reinterpret_cast<uintptr_t>(gc) >> k_bits; }
    static std::size_t cell(const void* gc) {
        return (reinterpret_cast<uintptr_t>(gc) >> k_cell_bits) & (k_cells - 1);
    }
};

struct GcIndex {
    struct Entry {
        std::atomic<uintptr_t> address{0};  // the block's address + 1, or 0: free
        std::atomic<GcBlock*> block{nullptr};
    };
    GcIndex(unsigned bits_, const GcIndex* previous_)
        : bits(bits_), entries(new Entry[std::size_t(1) << bits_]), previous(previous_) {}
    std::size_t capacity() const { return std::size_t(1) << bits; }
    std::size_t first(uintptr_t address) const {
        return static_cast<std::size_t>((static_cast<uint64_t>(address) * 0x9E3779B97F4A7C15ull) >>
                                        (64 - bits));
    }
    GcBlock* find(uintptr_t address) const {
        for (std::size_t i = first(address);; i = (i + 1) & (capacity() - 1)) {
            const uintptr_t seen = entries[i].address.load(std::memory_order_acquire);
            if (seen == address + 1) {
                return entries[i].block.load(std::memory_order_relaxed);
            }
            if (seen == 0) {
                return nullptr;
            }
        }
    }
    // with g_gc.mutex held, the block not in the index yet
    void add(uintptr_t address, GcBlock* block) {
        for (std::size_t i = first(address);; i = (i + 1) & (capacity() - 1)) {
            if (entries[i].address.load(std::memory_order_relaxed) == 0) {
                entries[i].block.store(block, std::memory_order_relaxed);
                entries[i].address.store(address + 1, std::memory_order_release);
                return;
            }
        }
    }

    const unsigned bits;
    Entry* const entries;
    // the index it replaced, which a reader may still search: kept for good
    const GcIndex* const previous;
};

struct GcHandles {
    // guards the making of GC handles and the index's growth; never held
    // with the table's lock
    std::mutex mutex;
    // each chunk's GC handles, a slot's at its index in the chunk
    std::atomic<void**> chunks[HandleTable::k_chunk_count] = {};
    std::atomic<const GcIndex*> index{nullptr};
    std::size_t blocks = 0;  // in the index
};
static_assert(std::is_trivially_destructible_v<GcHandles>, "the GC handles are never destroyed");

GcHandles g_gc;

// The slot a handle the runtime is handed designates and the generation it
// names, as slot_of: on the stand-in the handle's own; in managed mode the
// slot its GC handle is for, with the generation of its live handle (null
// for an unknown GC handle or a slot not live).  A GC handle so finds its
// slot and generation without a lock and without the table's handle.
inline HandleSlot* designated(rzv_handle handle, uint64_t* generation) {
    if (rt::managed_hooks() == nullptr) {
        return slot_of(g_handles, handle, generation);
    }
    const GcIndex* index = g_gc.index.load(std::memory_order_acquire);
    if (index == nullptr ||
        (reinterpret_cast<uintptr_t>(handle) & ((uintptr_t(1) << GcBlock::k_cell_bits) - 1)) != 0) {
        return nullptr;
    }
    const GcBlock* block = index->find(GcBlock::address(handle));
    HandleSlot* slot =
        block != nullptr ? block->slots[GcBlock::cell(handle)].load(std::memory_order_acquire)
                         : nullptr;
    if (slot == nullptr) {
        return nullptr;
    }
    const uint64_t word = slot->word.load(std::memory_order_acquire);
    *generation = word >> 2;
    return (word & HandleSlot::k_live) != 0 ? slot : nullptr;
}

// Enters the GC handles of a chunk into the index, with g_gc.mutex held;
// false for a GC handle that is no pointer-sized cell or a cell entered
// already (no GC handle of a CLR).
bool index_gc_handles(GcHandles& g, void* const* gcs, HandleSlot* slots, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (gcs[i] == nullptr ||
            (reinterpret_cast<uintptr_t>(gcs[i]) & ((uintptr_t(1) << GcBlock::k_cell_bits) - 1)) != 0) {
            return false;
        }
    }
    // the index grows first (to hold a new block for each handle, at most
    // half full), so that every reader finds every block it holds
    const GcIndex* index = g.index.load(std::memory_order_relaxed);
    if (index == nullptr || 2 * (g.blocks + n) > index->capacity()) {
        unsigned bits = index != nullptr ? index->bits : 6;
        while (2 * (g.blocks + n) > (std::size_t(1) << bits)) {
            ++bits;
        }
        GcIndex* larger = new GcIndex(bits, index);
        for (std::size_t i = 0; index != nullptr && i < index->capacity(); ++i) {
            const uintptr_t address = index->entries[i].address.load(std::memory_order_relaxed);
            if (address != 0) {
                larger->add(address - 1, index->entries[i].block.load(std::memory_order_relaxed));
            }
        }
        g.index.store(larger, std::memory_order_release);
        index = larger;
    }
    GcIndex* writable = const_cast<GcIndex*>(index);
    for (std::size_t i = 0; i < n; ++i) {
        const uintptr_t address = GcBlock::address(gcs[i]);
        GcBlock* block = writable->find(address);
        if (block == nullptr) {
            block = new GcBlock();
            writable->add(address, block);
            ++g.blocks;
        }
        std::atomic<HandleSlot*>& cell = block->slots[GcBlock::cell(gcs[i])];
        if (cell.load(std::memory_order_relaxed) != nullptr) {
            return false;
        }
        cell.store(&slots[i], std::memory_order_release);
    }
    return true;
}

// The GC handles of the slots of chunk `chunk`, made now if they are not yet.
void* const* chunk_gc_handles(const standin_managed_hooks& hooks, uint32_t chunk) {
    GcHandles& g = g_gc;
    void** made = g.chunks[chunk].load(std::memory_order_acquire);
    if (made != nullptr) {
        return made;
    }
    std::lock_guard<std::mutex> lock(g.mutex);
    made = g.chunks[chunk].load(std::memory_order_relaxed);
    if (made != nullptr) {
        return made;
    }
    const std::size_t n = HandleTable::k_chunk_size;
    const uint32_t first_slot = chunk << HandleTable::k_chunk_bits;
    std::unique_ptr<uint64_t[]> keys(new uint64_t[n]);
    std::unique_ptr<void*[]> gcs(new void*[n]());
    for (std::size_t i = 0; i < n; ++i) {
        keys[i] = first_slot + i;
    }
    if (hooks.new_gc_handles(keys.get(), gcs.get(), static_cast<int32_t>(n)) != 0 ||
        !index_gc_handles(g, gcs.get(), g_handles.chunks[chunk].load(std::memory_order_acquire), n)) {
        // the handles are kept by no slot (those entered before a refused
        // one stay in the index, given out to no one)
        throw std::bad_alloc();
    }
    made = gcs.release();
    g.chunks[chunk].store(made, std::memory_order_release);
    return made;
}

// `managed`: the handle's GC handle is given out (or went) with it.
rzv_handle new_table_handle(ObjectRef obj, bool managed);
bool release_table_handle(rzv_handle handle, bool managed) noexcept;

// The GC handle of the slot of the table's new handle `own`, which goes
// again when the C# side cannot make the slot's.
rzv_handle new_gc_handle(const standin_managed_hooks& hooks, rzv_handle own) {
    const uint32_t slot =
        static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(own)) & 0xFFFFFFFFu) >> 4;
    void* gc = nullptr;
    try {
        gc = chunk_gc_handles(hooks, slot >> HandleTable::k_chunk_bits)
            [slot & (HandleTable::k_chunk_size - 1)];
    } catch (...) {
        release_table_handle(own, true);
        throw;
    }
    return static_cast<rzv_handle>(gc);
}

}  // namespace

rzv_handle new_handle(ObjectRef obj) {
    if (!obj) {
        return nullptr;
    }
    const standin_managed_hooks* hooks = rt::managed_hooks();
    rzv_handle own = new_table_handle(std::move(obj), hooks != nullptr);
    return hooks != nullptr ? new_gc_handle(*hooks, own) : own;
}

namespace {

rzv_handle new_table_handle(ObjectRef obj, bool managed) {
    HandleTable& t = g_handles;
    TableLock lock(t);
    uint32_t index;
    if (t.ring_size > HandleTable::k_reuse_delay) {
        index = t.ring[t.ring_head];
        t.ring_head = (t.ring_head + 1) & (t.ring_capacity - 1);
        --t.ring_size;
    } else {
        if (t.slots == HandleTable::k_chunk_size * HandleTable::k_chunk_count) {
            throw std::bad_alloc();
        }
        index = t.slots;
        std::atomic<HandleSlot*>& chunk = t.chunks[index >> HandleTable::k_chunk_bits];
        if (chunk.load(std::memory_order_relaxed) == nullptr) {
            HandleSlot* made = new HandleSlot[HandleTable::k_chunk_size];
            for (std::size_t k = 0; k < HandleTable::k_chunk_size; ++k) {
                made[k].index = (index >> HandleTable::k_chunk_bits << HandleTable::k_chunk_bits) +
                                static_cast<uint32_t>(k);
            }
            chunk.store(made, std::memory_order_release);
        }
        if (t.ring_capacity == index) {
            // the ring of released slots holds every slot (a release never
            // allocates): unrolled into one twice as large
            const std::size_t capacity = index == 0 ? HandleTable::k_chunk_size : 2 * index;
            uint32_t* larger = new uint32_t[capacity];
            for (std::size_t k = 0; k < t.ring_size; ++k) {
                larger[k] = t.ring[(t.ring_head + k) & (t.ring_capacity - 1)];
            }
            delete[] t.ring;
            t.ring = larger;
            t.ring_capacity = capacity;
            t.ring_head = 0;
        }
        ++t.slots;
    }
    HandleSlot& slot = t.chunks[index >> HandleTable::k_chunk_bits].load(
        std::memory_order_relaxed)[index & (HandleTable::k_chunk_size - 1)];
    uint64_t generation = slot.word.load(std::memory_order_relaxed) >> 2;
    if (generation == 0) {
        generation = 1;  // a new slot
    }
    slot.obj = std::move(obj);
    slot.word.store(generation << 2 | HandleSlot::k_live, std::memory_order_release);
    ++t.counts.created;
    t.gc_live += managed ? 1 : 0;
    return handle_of(index, generation);
}

}  // namespace

ObjectRef find_object(rzv_handle handle) noexcept {
    uint64_t word = 0;
    HandleSlot* slot = hold(handle, &word);
    if (slot == nullptr) {
        return ObjectRef();
    }
    ObjectRef obj = slot->obj;
    let_go(*slot, word);
    return obj;
}

bool peek_object(rzv_handle handle, void (*read)(const Object& obj, void* context),
                 void* context) noexcept {
    uint64_t word = 0;
    HandleSlot* slot = hold(handle, &word);
    if (slot == nullptr) {
        return false;
    }
    read(*slot->obj, context);
    let_go(*slot, word);
    return true;
}

bool peek_held(rzv_handle handle, void (*read)(const ObjectRef& obj, void* context), void* context) noexcept {
    uint64_t word = 0;
    HandleSlot* slot = hold(handle, &word);
    if (slot == nullptr) {
        return false;
    }
    read(slot->obj, context);
    let_go(*slot, word);
    return true;
}

ObjectRef object_of(rzv_handle handle) {
    if (handle == nullptr) {
        throw ClrException("System.NullReferenceException", "the CLR object handle is null");
    }
    ObjectRef obj = find_object(handle);
    if (!obj) {
        throw ClrException("System.InvalidOperationException",
                           "unknown or released CLR object handle " +
                               detail::format_pointer(handle));
    }
    return obj;
}

namespace {

// Releases the live handle of `slot` of that generation; counts a double
// free for a null slot or one whose handle is not that one.
bool release_slot(HandleSlot* slot, uint64_t generation, bool managed) noexcept {
    ObjectRef released;  // destroyed after the lock is let go
    HandleTable& t = g_handles;
    TableLock lock(t);
    const uint64_t next = generation + 1 < k_generations ? generation + 1 : 1;
    if (slot == nullptr || !turn_slot(*slot, generation << 2 | HandleSlot::k_live, next << 2,
                                      std::memory_order_acq_rel)) {
        ++t.counts.double_frees;
        return false;
    }
    released = std::move(slot->obj);
    t.ring[(t.ring_head + t.ring_size) & (t.ring_capacity - 1)] = slot->index;
    ++t.ring_size;
    ++t.counts.released;
    t.gc_live -= managed ? 1 : 0;
    return true;
}

bool release_table_handle(rzv_handle handle, bool managed) noexcept {
    uint64_t generation = 0;
    HandleSlot* slot = slot_of(g_handles, handle, &generation);
    return release_slot(slot, generation, managed);
}

// Releases a GC handle given out in managed mode: the live handle of its
// slot, once; the GC handle stays with the slot.
bool release_gc_handle(rzv_handle handle) noexcept {
    uint64_t generation = 0;
    HandleSlot* slot = designated(handle, &generation);
    return release_slot(slot, generation, true);
}

}  // namespace

bool release_handle(rzv_handle handle) noexcept {
    const standin_managed_hooks* hooks = rt::managed_hooks();
    return hooks != nullptr ? release_gc_handle(handle) : release_table_handle(handle, false);
}

void free_handle(rzv_handle handle) {
    if (!release_handle(handle)) {
        throw ClrException("System.InvalidOperationException",
                           "release of an unknown or already released CLR object handle " +
                               detail::format_pointer(handle));
    }
}
std::optional<int64_t> live_gc_handles() {
    if (rt::managed_hooks() == nullptr) {
        return std::nullopt;
    }
    HandleTable& t = g_handles;
    TableLock lock(t);
    return t.gc_live;
}

HandleCounts handle_counts() {
    HandleTable& t = g_handles;
    TableLock lock(t);
    HandleCounts c = t.counts;
    c.live = c.created - c.released;
    return c;
}

}  // namespace standin
