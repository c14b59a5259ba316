// Runtime types, the storage of objects, Python references and the
// behaviour of System.Object in the stand-in runtime; the handles that
// designate objects are handles.cpp's.
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "state.h"

namespace standin {

using rt::one_thread;
using rt::State;
using rt::state;

namespace {

int64_t fnv1a64(std::string_view text) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return static_cast<int64_t>(h);
}

uint32_t fnv1a32(const void* data, std::size_t size, uint32_t h = 2166136261u) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

int32_t fold64(uint64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) ^ static_cast<uint32_t>(v >> 32));
}

// Hash of a payload, as value types and strings have it.
int32_t value_hash(const Object& obj) {
    struct Visitor {
        const Object& obj;
        int32_t operator()(std::monostate) const { return static_cast<int32_t>(obj.type->id); }
        int32_t operator()(bool b) const { return b ? 1 : 0; }
        int32_t operator()(int64_t v) const {
            if (v >= INT32_MIN && v <= INT32_MAX) {
                return static_cast<int32_t>(v);
            }
            return fold64(static_cast<uint64_t>(v));
        }
        int32_t operator()(uint64_t v) const { return fold64(v); }
        int32_t operator()(double d) const {
            if (d == 0.0) {
                return 0;  // 0.0 and -0.0 are equal
            }
            uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            return fold64(bits);
        }
        int32_t operator()(const std::u16string& s) const {
            return static_cast<int32_t>(fnv1a32(s.data(), s.size() * sizeof(char16_t)));
        }
        int32_t operator()(const Bytes& b) const {
            return static_cast<int32_t>(fnv1a32(b.data(), b.size()));
        }
        int32_t operator()(const ObjectList& list) const {
            uint32_t h = 2166136261u;
            for (const ObjectRef& item : list) {
                const int32_t ih = item ? clr_hash(*item) : 0;
                h = fnv1a32(&ih, sizeof ih, h);
            }
            return static_cast<int32_t>(h);
        }
        int32_t operator()(const PyRef& ref) const {
            return fold64(reinterpret_cast<uintptr_t>(ref.get()));
        }
        int32_t operator()(const TypeInfo* t) const { return static_cast<int32_t>(t->id); }
    };
    return std::visit(Visitor{obj}, obj.value);
}

int32_t identity_hash(const Object& obj) {
    return static_cast<int32_t>(static_cast<uint32_t>(obj.serial * 2654435761u));
}

std::optional<std::u16string> string_to_string(const Object& self) {
    if (const auto* s = std::get_if<std::u16string>(&self.value)) {
        return *s;
    }
    return std::u16string();
}

bool string_equals(const Object& self, const Object& other) {
    return other.type == self.type && self.value == other.value;
}

void define_builtins(State& s);

TypeInfo& type_locked(State& s, std::string_view name) {
    if (s.types.empty()) {
        define_builtins(s);
    }
    auto it = s.types.find(name);
    if (it != s.types.end()) {
        return *it->second;
    }
    auto info = std::make_unique<TypeInfo>();
    info->name = std::string(name);
    info->name16 = utf16(name);
    info->id = fnv1a64(name);
    info->value_type = false;
    info->base = nullptr;
    TypeInfo& ref = *info;
    s.types.emplace(info->name, std::move(info));
    if (ref.name != "System.Object") {
        ref.base = &type_locked(s, "System.Object");
    }
    return ref;
}

void set_traits(State& s, TypeInfo& t, bool value_type, const char* base, TypeHooks hooks) {
    t.value_type = value_type;
    t.hooks = hooks;
    if (t.name == "System.Object") {
        t.base = nullptr;
    } else if (base != nullptr && t.name != base) {
        t.base = &type_locked(s, base);
    } else {
        t.base = &type_locked(s, value_type ? "System.ValueType" : "System.Object");
    }
}

void define_builtins(State& s) {
    // A placeholder entry keeps the recursion in type_locked from coming back.
    auto object = std::make_unique<TypeInfo>();
    object->name = "System.Object";
    object->name16 = utf16(object->name);
    object->id = fnv1a64(object->name);
    object->value_type = false;
    object->base = nullptr;
    s.types.emplace(object->name, std::move(object));

    set_traits(s, type_locked(s, "System.ValueType"), false, "System.Object", {});
    set_traits(s, type_locked(s, "System.Enum"), false, "System.ValueType", {});
    TypeHooks string_hooks;
    string_hooks.to_string = &string_to_string;
    string_hooks.equals = &string_equals;
    string_hooks.hash = &value_hash;
    set_traits(s, type_locked(s, "System.String"), false, nullptr, string_hooks);
    set_traits(s, type_locked(s, "System.Type"), false, nullptr, {});
    set_traits(s, type_locked(s, "System.RuntimeType"), false, "System.Type", {});
    for (const char* name : {"System.Boolean", "System.Int32", "System.Int64", "System.UInt32",
                             "System.UInt64", "System.Double", "System.Single", "System.Char",
                             "System.Byte"}) {
        set_traits(s, type_locked(s, name), true, nullptr, {});
    }
}

}  // namespace

namespace rt {

const TypeInfo& type_named_locked(State& s, std::string_view name) {
    return type_locked(s, name);
}

}  // namespace rt

// ---- types ---------------------------------------------------------------

const TypeInfo& define_type(std::string_view name, bool value_type, const char* base,
                            TypeHooks hooks) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    TypeInfo& t = type_locked(s, name);
    set_traits(s, t, value_type, base, hooks);
    return t;
}

const TypeInfo& type_named(std::string_view name) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return type_locked(s, name);
}

int64_t type_id_of(std::string_view name) {
    return fnv1a64(name);
}

bool derives_from(const TypeInfo& type, const TypeInfo& of) {
    for (const TypeInfo* t = &type; t != nullptr; t = t->base) {
        if (t == &of) {
            return true;
        }
    }
    return false;
}

// ---- Python references ---------------------------------------------------

PyRef::PyRef(rzv_pyobj obj) : m_obj(obj) {
    if (obj != nullptr && callbacks().xinc_ref == nullptr) {
        throw ClrException("System.InvalidOperationException",
                           "the Python object table was not handed over");
    }
    py_incref(obj);
}

PyRef::PyRef(const PyRef& other) : m_obj(other.m_obj) {
    py_incref(m_obj);
}

PyRef& PyRef::operator=(const PyRef& other) {
    if (this != &other) {
        py_incref(other.m_obj);
        rzv_pyobj old = m_obj;
        m_obj = other.m_obj;
        py_decref(old);
    }
    return *this;
}

PyRef::~PyRef() {
    py_decref(m_obj);
}

namespace {

// ---- the storage of objects ------------------------------------------------
//
// An object and its shared count sit in one block (std::allocate_shared).  A
// call that gives out a new value (a struct result) makes one, and the
// release of its handle frees it again, so each thread keeps the few blocks
// it freed last for the next objects it makes, without a call of the heap.
// A block freed on another thread than the one that made it joins that
// thread's blocks: they are all alike.  A thread's blocks go back to the
// heap when it ends, and from then on (the objects that static destructors
// release at exit) every block comes from the heap and goes back to it.
// Under AddressSanitizer every block does, so that a use after free is
// still caught.

#if defined(__SANITIZE_ADDRESS__)
#define STANDIN_KEEP_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STANDIN_KEEP_BLOCKS 0
#endif
#endif
#ifndef STANDIN_KEEP_BLOCKS
#define STANDIN_KEEP_BLOCKS 1
#endif

constexpr std::size_t k_block_size = 128;
constexpr unsigned k_kept_blocks = 64;

struct FreeBlock {
    FreeBlock* next;
};

// A thread's free blocks: trivially destructible, so that it lasts until
// the thread is gone, after the end of KeptBlocksEnd below.
struct KeptBlocks {
    FreeBlock* head;
    unsigned count;
    bool armed;  // KeptBlocksEnd is set up for the thread
    bool ended;  // the thread is ending: no block is kept any more
};
thread_local KeptBlocks t_kept{nullptr, 0, false, false};

// Gives a thread's kept blocks back to the heap at its end (set up when
// the thread first keeps one).
struct KeptBlocksEnd {
    bool armed = false;
    ~KeptBlocksEnd() {
        KeptBlocks& kept = t_kept;
        kept.ended = true;
        while (FreeBlock* block = kept.head) {
            kept.head = block->next;
            ::operator delete(block);
        }
        kept.count = 0;
    }
};
thread_local KeptBlocksEnd t_kept_end;

void* take_block() {
#if STANDIN_KEEP_BLOCKS
    KeptBlocks& kept = t_kept;
    if (FreeBlock* block = kept.head) {
        kept.head = block->next;
        --kept.count;
        return block;
    }
#endif
    return ::operator new(k_block_size);
}

void give_block(void* p) noexcept {
#if STANDIN_KEEP_BLOCKS
    KeptBlocks& kept = t_kept;
    if (kept.count < k_kept_blocks && !kept.ended) {
        if (!kept.armed) {
            kept.armed = true;
            t_kept_end.armed = true;  // its first use on the thread sets up its end
        }
        FreeBlock* block = static_cast<FreeBlock*>(p);
        block->next = kept.head;
        kept.head = block;
        ++kept.count;
        return;
    }
#endif
    ::operator delete(p);
}

// The allocator of std::allocate_shared for objects: one block for the
// object and its count, from the kept ones.
template <typename T>
struct BlockAllocator {
    using value_type = T;
    static constexpr bool k_in_block = sizeof(T) <= k_block_size && alignof(T) <= alignof(std::max_align_t);

    BlockAllocator() noexcept = default;
    template <typename U>
    BlockAllocator(const BlockAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (k_in_block && n == 1) {
            return static_cast<T*>(take_block());
        }
        if (n > std::size_t(-1) / sizeof(T)) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    // An object is made with its members' own initialisers alone (no
    // zeroing of the block first): made_object sets its type at once.
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0) {
            ::new (static_cast<void*>(p)) U;
        } else {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (k_in_block && n == 1) {
            give_block(p);
        } else {
            ::operator delete(p);
        }
    }
    template <typename U>
    bool operator==(const BlockAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const BlockAllocator<U>&) const noexcept {
        return false;
    }
};

// The serial number of the next object (identity hash codes): one after
// another in the order objects are made.
std::atomic<uint64_t> g_next_serial{1};

uint64_t next_serial() noexcept {
    if (one_thread()) {
        const uint64_t serial = g_next_serial.load(std::memory_order_relaxed);
        g_next_serial.store(serial + 1, std::memory_order_relaxed);
        return serial;
    }
    return g_next_serial.fetch_add(1, std::memory_order_relaxed);
}

// A new object of the type, without a value; its serial is given.
ObjectRef made_object(const TypeInfo& type) {
    ObjectRef obj = std::allocate_shared<Object>(BlockAllocator<Object>());
    obj->type = &type;
    obj->serial = next_serial();
    return obj;
}

}  // namespace

ObjectRef new_object(const TypeInfo& type) {
    return made_object(type);
}

ObjectRef new_object(const TypeInfo& type, Payload value) {
    ObjectRef obj = made_object(type);
    if (!std::holds_alternative<std::monostate>(value)) {
        obj->value = std::move(value);
    }
    return obj;
}

rzv_handle create_object(std::string_view type_name, Payload value) {
    return new_handle(new_object(type_named(type_name), std::move(value)));
}

rzv_handle type_handle(const TypeInfo& type) {
    ObjectRef obj;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.type_objects.find(&type);
        if (it != s.type_objects.end()) {
            obj = it->second;
        } else {
            obj = made_object(type_locked(s, "System.RuntimeType"));
            obj->value = &type;
            s.type_objects.emplace(&type, obj);
        }
    }
    return new_handle(std::move(obj));
}

const TypeInfo* described_type(const Object& obj) {
    const TypeInfo* const* t = std::get_if<const TypeInfo*>(&obj.value);
    return t != nullptr ? *t : nullptr;
}

// ---- System.Object behaviour ---------------------------------------------

std::optional<std::u16string> clr_to_string(const Object& obj) {
    if (obj.type->hooks.to_string != nullptr) {
        return obj.type->hooks.to_string(obj);
    }
    struct Visitor {
        const Object& obj;
        std::u16string operator()(bool b) const { return b ? u"True" : u"False"; }
        std::u16string operator()(int64_t v) const { return utf16(std::to_string(v)); }
        std::u16string operator()(uint64_t v) const { return utf16(std::to_string(v)); }
        std::u16string operator()(double d) const { return utf16(detail::format_double(d)); }
        std::u16string operator()(const std::u16string& s) const { return s; }
        std::u16string operator()(const TypeInfo* t) const { return t->name16; }
        std::u16string operator()(std::monostate) const { return obj.type->name16; }
        std::u16string operator()(const Bytes&) const { return obj.type->name16; }
        std::u16string operator()(const ObjectList&) const { return obj.type->name16; }
        std::u16string operator()(const PyRef&) const { return obj.type->name16; }
    };
    return std::visit(Visitor{obj}, obj.value);
}

int32_t clr_hash(const Object& obj) {
    if (obj.type->hooks.hash != nullptr) {
        return obj.type->hooks.hash(obj);
    }
    return obj.type->value_type ? value_hash(obj) : identity_hash(obj);
}

bool clr_equals(const Object& obj, const Object* other) {
    if (other == nullptr) {
        return false;
    }
    if (obj.type->hooks.equals != nullptr) {
        return obj.type->hooks.equals(obj, *other);
    }
    if (obj.type->value_type) {
        return other->type == obj.type && obj.value == other->value;
    }
    return &obj == other;
}

}  // namespace standin
