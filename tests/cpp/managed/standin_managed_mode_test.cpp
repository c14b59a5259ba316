// The stand-in runtime in managed mode (standin/managed.h), attached to
// fake hooks in C++ in place of the C# side: a GC-handle maker, a text
// builder and a thread starter that record what reaches them.  Attaching
// is for good, once a process, so these tests have a binary of their own.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "standin/clr.h"
#include "standin/managed.h"
#include "../standin_assembly_path.h"
#include "standin/tasks.h"

namespace {

using standin::ClrException;

// register_probe files the probe class under these two names and probe() looks it up by them, so
// the class is found as long as both use the same constants.
const char k_assembly[] = "Standin.Tests.ManagedMode";
const char k_class[] = "Standin.Tests.ManagedMode.Probe";
// Unlike k_assembly, which exists in memory alone, this assembly is loaded from a file by the task
// tests.
const char k_wrapper_assembly[] = "WrpInterop.Quarel.Ruzuvud";

// ---- the fake C# side -------------------------------------------------------

struct FakeClr {
    // Guards the other fields. The hooks run on whichever thread makes an object, a text or a task
    // thread, so tests take it too before they read or set a field.
    std::mutex mutex;
    std::map<void*, uint64_t> made;  // GC handle -> the table's slot it stands for
    int calls = 0;                   // of new_gc_handles
    // One-shot: the hook clears it as it refuses, so the call after that succeeds.
    bool refuse_next_handles = false;
    // Stays in force until a test clears it, unlike refuse_next_handles.
    bool refuse_threads = false;
    int threads_started = 0;
    int texts_built = 0;
};

// The object is never destroyed, so a hook that runs on a thread still alive at process exit finds
// it intact. Initialising a local static is thread-safe, so the first call may come from any
// thread.
FakeClr& fake() {
    static FakeClr* f = new FakeClr();
    return *f;
}

// Makes one handle per key, or refuses the whole batch with -1 before it writes anything. A handle
// is the address of a fresh number that is never freed, so no two handles of the process are
// equal, and the map leads from each back to its slot.
int32_t fake_new_gc_handles(const uint64_t* keys, void** handles, int32_t count) {
    FakeClr& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    ++f.calls;
    if (f.refuse_next_handles) {
        f.refuse_next_handles = false;
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        // never deleted: a GC handle is the runtime's for good
        handles[i] = new uint64_t(keys[i]);
        f.made[handles[i]] = keys[i];
    }
    return 0;
}

// Entries are never removed, so this is the number of handles ever made. Tests compare it before
// and after to learn whether the runtime asked for new ones.
std::size_t gc_handles_made() {
    FakeClr& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.made.size();
}

// The builder arrives as an untyped pointer to a function that takes UTF-16 characters and a
// count. Whatever object it makes is passed through to the caller, who then owns it.
void* fake_build_text(void* builder, const uint16_t* units, int32_t count) {
    {
        // The inner block lets the mutex go before the builder is called, so the builder does not
        // run under the fake's lock.
        FakeClr& f = fake();
        std::lock_guard<std::mutex> lock(f.mutex);
        ++f.texts_built;
    }
    // the C# side makes a string of the units and hands the builder its chars
    const std::u16string copy(reinterpret_cast<const char16_t*>(units),
                              static_cast<std::size_t>(count > 0 ? count : 0));
    // The copy dies when this call returns, so a builder has to copy the characters, as fake_str
    // and fake_u16 do.
    return reinterpret_cast<void* (*)(const char16_t*, int)>(builder)(copy.c_str(), count);
}

// Runs fn on the calling thread and returns when fn has ended, so the caller has to be on the
// thread meant for the work. A refusal returns -1 without running or counting anything.
int32_t fake_run_clr_thread(void (*fn)(void*), void* context) {
    FakeClr& f = fake();
    {
        // The lock must not be held during fn: fn may run for long, and if it made an object or a
        // text, the other hooks would lock the same non-recursive mutex and deadlock.
        std::lock_guard<std::mutex> lock(f.mutex);
        if (f.refuse_threads) {
            return -1;
        }
        ++f.threads_started;
    }
    fn(context);
    return 0;
}

// The size tells the runtime which table layout it is given; AttachIsOnceAndRefusesBadTables
// passes one that is 8 too large. The braces zero the table before the hooks are filled in.
standin_managed_hooks fake_hooks() {
    standin_managed_hooks hooks{};
    hooks.size = sizeof hooks;
    hooks.new_gc_handles = fake_new_gc_handles;
    hooks.build_text = fake_build_text;
    hooks.run_clr_thread = fake_run_clr_thread;
    return hooks;
}

// ---- the module's builders and exception callback ---------------------------

std::mutex g_raised_mutex;
// Type and message of the exceptions that reached fake_exception, oldest first. SetUp empties it,
// so a test sees its own.
std::vector<std::pair<std::u16string, std::u16string>> g_raised;

// The result is a heap string behind an opaque pointer, and its receiver has to pass it to
// consume() once to free it. The explicit count keeps zero characters inside the text.
rzv_pyobj fake_str(const char16_t* data, int count) {
    return new std::u16string(data, static_cast<std::size_t>(count));
}

// The counterpart of fake_str for the UTF-16 builder, with the same ownership, so consume() takes
// its results as well.
void* fake_u16(const char16_t* data, int count) {
    return new std::u16string(data, static_cast<std::size_t>(count));
}

// Takes the text out and frees the object, so the pointer is dead afterwards and a second call
// with it would be a double free. Null becomes "<null>", which shows up as a failed comparison
// instead of a crash.
std::u16string consume(void* obj) {
    if (obj == nullptr) {
        return u"<null>";
    }
    auto* s = static_cast<std::u16string*>(obj);
    std::u16string text = *s;
    delete s;
    return text;
}

// Owns both objects and frees them through consume() before it takes the lock. The first is the
// exception's type, the second its message.
void fake_exception(rzv_pyobj first, rzv_pyobj second) {
    std::u16string a = consume(first);
    std::u16string b = consume(second);
    std::lock_guard<std::mutex> lock(g_raised_mutex);
    g_raised.emplace_back(a, b);
}

std::size_t raised_count() {
    std::lock_guard<std::mutex> lock(g_raised_mutex);
    return g_raised.size();
}

// ---- a class of the in-memory test assembly -------------------------------

int64_t probe_value(rzv_handle self) {
    // Works for objects whose value is an int64_t; std::get throws for another kind, and object_of
    // throws for a handle it does not know.
    return std::get<int64_t>(standin::object_of(self)->value);
}

// Never returns. The int32_t is there so that the thunk has something to give back on failure. The
// message for values other than 1 holds the UTF-8 bytes of U+00FC, which lets a test check the
// conversion to UTF-16.
int32_t probe_throws(int32_t which) {
    throw ClrException(which == 1 ? "System.ArgumentException" : "System.IO.IOException",
                       which == 1 ? "first" : "second \xc3\xbc");
}

// For a handle that is unknown or already released, this ends in an exception that the thunk
// keeps, where release_handle just answers false.
void probe_release(rzv_handle self) {
    standin::free_handle(self);
}

// The -1 is what a thunk returns when its method throws, which is why tests expect throws(1) to be
// -1. Release returns void and needs no such value. This has to run before probe() looks anything
// up.
void register_probe() {
    standin::register_class(k_assembly, k_class,
                            {standin::method<&probe_value, -1>("Value"),
                             standin::method<&probe_throws, -1>("Throws"),
                             standin::method<&probe_release>("Release")});
}

// Looks the method up by name and casts it to Fn. The cast is unchecked, so Fn has to match the
// registered signature. A missing method is reported with EXPECT, since ASSERT cannot be used in a
// function that returns a value; the null is returned all the same.
template <typename Fn>
Fn entry(const char* assembly, const char* type_name, const char* method) {
    void* p = standin_managed_find_method(assembly, type_name, method);
    EXPECT_NE(p, nullptr) << type_name << "." << method;
    return reinterpret_cast<Fn>(p);
}

template <typename Fn>
Fn probe(const char* method) {
    return entry<Fn>(k_assembly, k_class, method);
}

std::string wrapper_assembly_path() {
    return rzv_test::standin_wrapper_assembly_path(k_wrapper_assembly);
}

// The kept exception of this thread, taken: (type, message), or nothing.
std::optional<std::pair<std::u16string, std::u16string>> take() {
    // The texts come back as pointers with lengths and are copied into strings here. Using the
    // lengths, not a terminator, keeps zero characters inside them.
    const uint16_t* type = nullptr;
    const uint16_t* message = nullptr;
    int32_t type_length = 0;
    int32_t message_length = 0;
    if (standin_managed_take_exception(&type, &type_length, &message, &message_length) == 0) {
        return std::nullopt;
    }
    return std::make_pair(
        std::u16string(reinterpret_cast<const char16_t*>(type), static_cast<std::size_t>(type_length)),
        std::u16string(reinterpret_cast<const char16_t*>(message),
                       static_cast<std::size_t>(message_length)));
}

// The runtime hands out the address of its counter, which is read anew on each call. The count
// spans threads: KeptExceptionsBelongToTheirThread sees 1 for an exception that another thread
// holds.
int32_t pending() {
    return *standin_managed_pending_count();
}

// Attaches the fake hooks once for the process and gives each test its own callbacks and an empty
// list of raised exceptions. StandinManagedTasks builds on it.
class StandinManagedMode : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // GoogleTest runs SetUpTestSuite once for each suite, and the derived fixture inherits it.
        // The static makes the second run reuse the first result; attaching again would give -1
        // and fail the whole suite.
        static const bool attached = [] {
            const standin_managed_hooks hooks = fake_hooks();
            return standin_managed_attach(&hooks) == 0;
        }();
        ASSERT_TRUE(attached);
        register_probe();
    }

    void SetUp() override {
        ASSERT_EQ(standin_managed_attached(), 1);
        // The copy has to be taken before the callbacks are changed through the reference below,
        // or TearDown would restore the fakes.
        m_saved = standin::callbacks();
        standin::Callbacks& cb = standin::callbacks();
        cb.exception = fake_exception;
        cb.str_builder = fake_str;
        cb.unraisable_str_builder = fake_str;
        cb.u16_builder = fake_u16;
        std::lock_guard<std::mutex> lock(g_raised_mutex);
        g_raised.clear();
    }

    // Reports a kept exception that the test did not expect, then drains this thread's so that the
    // next test does not inherit it.
    void TearDown() override {
        EXPECT_EQ(pending(), 0) << "an exception was kept and never taken";
        while (take()) {
        }
        standin::callbacks() = m_saved;
    }

    // The callbacks as they were before the test. Tests may change the live ones freely, as the
    // one that clears the exception callback does.
    standin::Callbacks m_saved;
};

// The fixture has attached already, so even a well-formed table is refused here.
TEST_F(StandinManagedMode, AttachIsOnceAndRefusesBadTables) {
    standin_managed_hooks hooks = fake_hooks();
    EXPECT_EQ(standin_managed_attach(&hooks), -1) << "attached twice";
    hooks.size += 8;
    EXPECT_EQ(standin_managed_attach(&hooks), -1);
    hooks = fake_hooks();
    hooks.run_clr_thread = nullptr;
    EXPECT_EQ(standin_managed_attach(&hooks), -1);
    EXPECT_EQ(standin_managed_attach(nullptr), -1);
    // The refused calls leave the first attachment in force.
    EXPECT_EQ(standin_managed_attached(), 1);
}

// The table's slot a GC handle of the fake stands for.
uint64_t slot_of_gc(rzv_handle gc) {
    // For a pointer the hook never made, this records a failure and returns all ones, so that the
    // end iterator is not dereferenced.
    FakeClr& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    auto it = f.made.find(gc);
    EXPECT_NE(it, f.made.end()) << "not a GC handle of the hook";
    return it != f.made.end() ? it->second : ~uint64_t(0);
}

// Gives -1 where the runtime has no such count, which no real count can be.
int64_t live_gc() {
    return standin::live_gc_handles().value_or(-1);
}

TEST_F(StandinManagedMode, HandlesGivenOutAreTheHooksGcHandles) {
    // Counts are compared with a baseline, not with zero, so handles that are still live from
    // before do not matter.
    const standin::HandleCounts before = standin::handle_counts();
    const int64_t live = live_gc();
    rzv_handle h = standin::create_object("Standin.Tests.ManagedMode.Thing", int64_t(41));
    const uint64_t slot = slot_of_gc(h);
    EXPECT_EQ(live_gc(), live + 1);
    EXPECT_EQ(standin::handle_counts().live, before.live + 1);

    // every lookup maps the GC handle, thunks' lookups among them
    ASSERT_TRUE(standin::find_object(h));
    EXPECT_EQ(std::get<int64_t>(standin::object_of(h)->value), 41);
    EXPECT_EQ(probe<int64_t (*)(rzv_handle)>("Value")(h), 41);
    int64_t peeked = 0;
    // The value leaves the callback through the pointer passed as the last argument, so the lambda
    // needs no captures.
    EXPECT_TRUE(standin::peek_object(
        h, [](const standin::Object& obj, void* out) { *static_cast<int64_t*>(out) = std::get<int64_t>(obj.value); },
        &peeked));
    EXPECT_EQ(peeked, 41);
    // the table's own handle of the slot is no handle the C# side may pass
    EXPECT_FALSE(standin::find_object(
        reinterpret_cast<rzv_handle>(static_cast<uintptr_t>(1ull << 32 | slot << 4))));

    EXPECT_TRUE(standin::release_handle(h));
    EXPECT_EQ(standin::handle_counts().live, before.live);
    EXPECT_EQ(live_gc(), live);
    // The released handle's memory is never freed by the fake, so the pointer is still valid; it
    // is the runtime that has to refuse it.
    EXPECT_FALSE(standin::find_object(h)) << "a released GC handle still finds its object";
}

// Runs three kinds of bad handle through lookup, peek, object_of, a direct release and a thunk's
// release. A live object stands by, to show at the end that no refusal touched it.
TEST_F(StandinManagedMode, UnknownAndFreedGcHandlesAreRefusedAsOnTheStandin) {
    rzv_handle freed = standin::create_object("Standin.Tests.ManagedMode.Thing", int64_t(1));
    ASSERT_TRUE(standin::release_handle(freed));
    // The test needs this object to get another slot than the one just released. If that slot were
    // given out again at once, `freed` would be a valid handle for the new object.
    rzv_handle live = standin::create_object("Standin.Tests.ManagedMode.Thing", int64_t(2));
    const uint64_t slot = slot_of_gc(live);
    const int64_t live_count = live_gc();
    uint64_t never_given = 0;
    struct Case {
        const char* label;
        rzv_handle handle;
    };
    // The last case builds the table's own number for a slot: the slot shifted left by four bits,
    // with bit 32 set. Slot 5 gives 0x100000050. It names a live object, yet must be refused,
    // because it is not the handle that was given out.
    const Case cases[] = {
        {"freed", freed},
        {"never given out", &never_given},
        {"the table's own handle",
         reinterpret_cast<rzv_handle>(static_cast<uintptr_t>(1ull << 32 | slot << 4))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(standin::find_object(c.handle));
        EXPECT_FALSE(standin::peek_object(c.handle, [](const standin::Object&, void*) {}, nullptr));
        // The exception is caught by hand because both its type and its message are checked, and
        // the message contains the handle itself.
        try {
            standin::object_of(c.handle);
            ADD_FAILURE() << "no exception";
        } catch (const ClrException& e) {
            EXPECT_EQ(e.type_name(), "System.InvalidOperationException");
            EXPECT_EQ(e.message(), "unknown or released CLR object handle " +
                                       standin::detail::format_pointer(c.handle));
        }
        // Read anew for each case, because the thunk's release further down is a refused release
        // too.
        const uint64_t double_frees = standin::handle_counts().double_frees;
        EXPECT_FALSE(standin::release_handle(c.handle));
        EXPECT_EQ(standin::handle_counts().double_frees, double_frees + 1);
        // a thunk's release reports it as the stand-in's does, and keeps it
        probe<void (*)(rzv_handle)>("Release")(c.handle);
        // Taking the exception also clears it; left in place, it would make TearDown report a
        // failure.
        const auto kept = take();
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->first, u"System.InvalidOperationException");
        EXPECT_EQ(live_gc(), live_count) << "a refused release changed the count";
    }
    // Null is a case of its own: it raises the null reference type instead of the one for unknown
    // handles.
    try {
        standin::object_of(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const ClrException& e) {
        EXPECT_EQ(e.type_name(), "System.NullReferenceException");
    }
    EXPECT_EQ(std::get<int64_t>(standin::object_of(live)->value), 2) << "a refused release freed it";
    EXPECT_TRUE(standin::release_handle(live));
    EXPECT_EQ(live_gc(), live_count - 1);
}

// Made and released over and over, objects get their slots' GC handles
// again: the C# side makes none after the first rounds, and each handle
// stands for the object it was given out for until its release.
TEST_F(StandinManagedMode, GcHandlesAreRecycledWithTheirSlots) {
    std::vector<rzv_handle> held;
    for (int i = 0; i < 5000; ++i) {
        rzv_handle h = standin::create_object("Standin.Tests.ManagedMode.Thing", int64_t(i));
        held.push_back(h);
        ASSERT_TRUE(standin::release_handle(h));
    }
    // Read after 5000 rounds of making and releasing, so the GC handles needed to get going are
    // already in the number.
    const std::size_t made = gc_handles_made();
    const int64_t live = live_gc();
    std::map<rzv_handle, int> given;
    for (int i = 0; i < 30000; ++i) {
        rzv_handle h = standin::create_object("Standin.Tests.ManagedMode.Thing", int64_t(i));
        // Counts how often each handle is given out. Fewer distinct handles than 30000 rounds
        // means that at least one came back.
        ++given[h];
        ASSERT_EQ(std::get<int64_t>(standin::object_of(h)->value), i);
        ASSERT_EQ(live_gc(), live + 1);
        ASSERT_TRUE(standin::release_handle(h));
    }
    EXPECT_EQ(gc_handles_made(), made) << "new GC handles for objects made and released";
    EXPECT_LT(given.size(), std::size_t(30000)) << "no GC handle came back";
    EXPECT_EQ(live_gc(), live);
}

// Threads that make objects look them up while others make more, so that
// the C# side makes GC handles and the index of them grows meanwhile.
TEST_F(StandinManagedMode, LookupsHoldWhileTheGcHandlesGrow) {
    const int64_t live = live_gc();
    const std::size_t made = gc_handles_made();
    constexpr int k_threads = 4;
    constexpr int k_each = 6000;
    // Sized before the threads start, and each thread appends to its own inner vector alone, so no
    // lock is needed.
    std::vector<std::vector<rzv_handle>> handles(k_threads);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_each; ++i) {
                // The value encodes the thread and the round, so no two objects share one: thread
                // 2 in round 10 stores 12010. A lookup that lands on another object is therefore
                // noticed.
                rzv_handle h = standin::create_object("Standin.Tests.ManagedMode.Thing",
                                                      int64_t(t * k_each + i));
                handles[t].push_back(h);
                // i / 2 is at most i, and this round's handle was just appended, so the index
                // exists. Round 9 looks up the handle of round 4.
                const rzv_handle earlier = handles[t][static_cast<std::size_t>(i / 2)];
                const standin::ObjectRef found = standin::find_object(earlier);
                if (!found || std::get<int64_t>(found->value) != t * k_each + i / 2) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(gc_handles_made(), made);
    // None of the 4 * 6000 = 24000 objects has been released yet. Holding them is what forces new
    // GC handles to be made.
    EXPECT_EQ(live_gc(), live + k_threads * k_each);
    for (int t = 0; t < k_threads; ++t) {
        for (int i = 0; i < k_each; ++i) {
            const standin::ObjectRef found = standin::find_object(handles[t][i]);
            ASSERT_TRUE(found);
            ASSERT_EQ(std::get<int64_t>(found->value), t * k_each + i);
            ASSERT_TRUE(standin::release_handle(handles[t][i]));
        }
    }
    EXPECT_EQ(live_gc(), live);
}

// Readers that do nothing but look up a chunk of early handles, while one
// thread makes enough objects that the C# side makes dozens of chunks of
// GC handles and the index of them is replaced by larger ones several
// times: a look-up that meets an index being filled, or one let go while
// it searches it, finds nothing or the wrong object.
TEST_F(StandinManagedMode, LookupsOfEarlyHandlesHoldWhileTheIndexIsReplaced) {
    const int64_t live = live_gc();
    constexpr int k_early = 4096;  // a chunk's worth
    constexpr int k_made = 300000;
    constexpr int k_readers = 3;
    std::vector<rzv_handle> early;
    // An early object's value is its index in the vector, so a reader can check what it finds
    // without further data.
    for (int i = 0; i < k_early; ++i) {
        early.push_back(standin::create_object("Standin.Tests.ManagedMode.Thing", int64_t(i)));
    }
    // Only ends the readers' loops. The relaxed load is enough, since the vector they read was
    // filled before they were started and does not change while they run.
    std::atomic<bool> making{true};
    std::atomic<int> wrong{0};
    std::atomic<long> lookups{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < k_readers; ++t) {
        readers.emplace_back([&, t] {
            long done = 0;
            // each reader walks the chunk from another place, so that the
            // three of them search different blocks at any time
            for (long i = t * k_early / k_readers; making.load(std::memory_order_relaxed); ++i, ++done) {
                // The three walks start at 0, 1365 and 2730, and the remainder wraps them round
                // within the 4096 early handles.
                const int at = static_cast<int>(i % k_early);
                const standin::ObjectRef found = standin::find_object(early[at]);
                if (!found || std::get<int64_t>(found->value) != at) {
                    ++wrong;
                }
            }
            // Each reader counts in a local and adds it once at the end, so the loop itself does
            // not contend for the shared counter.
            lookups += done;
        });
    }
    std::vector<rzv_handle> made;
    made.reserve(k_made);
    // Compared below with half of k_made: at least 150000 of the 300000 objects have to cause a
    // new GC handle.
    const std::size_t gc_before = gc_handles_made();
    for (int i = 0; i < k_made; ++i) {
        // These values start at 4096, above the early ones, so a reader that got one of these
        // objects by mistake would see a wrong number.
        made.push_back(standin::create_object("Standin.Tests.ManagedMode.Thing", int64_t(k_early + i)));
    }
    // Has to come before the joins, or the readers would never end.
    making = false;
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0) << "of " << lookups.load() << " look-ups";
    EXPECT_GT(lookups.load(), 0);
    // (a few of the objects may get the slots of objects released before)
    EXPECT_GE(gc_handles_made(), gc_before + k_made / 2) << "the C# side made no new GC handles";
    // the handles made meanwhile find their objects too
    for (int i = 0; i < k_made; i += 997) {
        // Steps of 997 check 301 of the 300000 handles, spread over the whole run.
        const standin::ObjectRef found = standin::find_object(made[i]);
        ASSERT_TRUE(found);
        EXPECT_EQ(std::get<int64_t>(found->value), k_early + i);
    }
    for (rzv_handle h : made) {
        ASSERT_TRUE(standin::release_handle(h));
    }
    for (rzv_handle h : early) {
        ASSERT_TRUE(standin::release_handle(h));
    }
    EXPECT_EQ(live_gc(), live);
}

// Four threads each try to release the same 200 handles. Of the 800 calls 200 succeed, whichever
// thread gets there first, and the other 600 count as double frees.
TEST_F(StandinManagedMode, ReleasesOnManyThreadsReleaseEachHandleOnce) {
    const int64_t live = live_gc();
    const uint64_t double_frees = standin::handle_counts().double_frees;
    std::vector<rzv_handle> handles;
    for (int i = 0; i < 200; ++i) {
        handles.push_back(standin::create_object("Standin.Tests.ManagedMode.Thing", int64_t(i)));
    }
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // The vector is shared but not changed while the threads run, so reading it needs no
            // lock.
            for (rzv_handle h : handles) {
                if (standin::release_handle(h)) {
                    ++released;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(released.load(), 200);
    EXPECT_EQ(standin::handle_counts().double_frees, double_frees + 600);
    EXPECT_EQ(live_gc(), live);
}

// The GC handles of a new chunk of slots that the CLR cannot make: the
// object that needed them is out of memory, its table handle goes, and the
// next object gets them once the CLR can make them.
TEST_F(StandinManagedMode, AGcHandleTheClrCannotMakeIsOutOfMemory) {
    const standin::HandleCounts before = standin::handle_counts();
    const int64_t live = live_gc();
    {
        FakeClr& f = fake();
        std::lock_guard<std::mutex> lock(f.mutex);
        // Armed before any object is made here; it goes off at the next request for a batch of
        // handles, whenever that comes.
        f.refuse_next_handles = true;
    }
    // the table gives out released slots first while it has many: the
    // refusal comes when it needs a new chunk of them
    std::vector<rzv_handle> held;
    bool refused = false;
    // The objects are held, not released, so that the table runs out of free slots. The limit ends
    // the loop if the refusal never comes, and the ASSERT below then reports it.
    while (!refused && held.size() < 1000000) {
        try {
            // If create_object throws, push_back does not run, so `held` counts exactly the
            // objects that were made.
            held.push_back(standin::create_object("Standin.Tests.ManagedMode.Thing", int64_t(3)));
        } catch (const std::bad_alloc&) {
            refused = true;
        }
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(standin::handle_counts().live, before.live + held.size()) << "the table's handle stayed";
    EXPECT_EQ(live_gc(), live + static_cast<int64_t>(held.size()));
    // The hook cleared its flag when it refused, so this request goes through.
    rzv_handle next = standin::create_object("Standin.Tests.ManagedMode.Thing", int64_t(4));
    EXPECT_EQ(std::get<int64_t>(standin::object_of(next)->value), 4);
    held.push_back(next);
    for (rzv_handle h : held) {
        ASSERT_TRUE(standin::release_handle(h));
    }
    EXPECT_EQ(live_gc(), live);
}

TEST_F(StandinManagedMode, AThunksExceptionIsKeptAndTakenOnce) {
    auto throws = probe<int32_t (*)(int32_t)>("Throws");
    // The call returns the previous setting, which is put back after the log is read.
    const bool logging = standin::set_call_logging(true);
    standin::clear_exception_log();
    EXPECT_EQ(throws(1), -1);
    EXPECT_EQ(pending(), 1);
    EXPECT_EQ(raised_count(), 0u) << "reported from native code";
    // a second one before the first is taken replaces it
    EXPECT_EQ(throws(2), -1);
    // Still 1, not 2: a thread keeps one exception and does not queue them.
    EXPECT_EQ(pending(), 1);
    const auto kept = take();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->first, u"System.IO.IOException");
    EXPECT_EQ(kept->second, u"second \u00fc");
    EXPECT_EQ(pending(), 0);
    EXPECT_FALSE(take().has_value());
    const std::vector<standin::ExceptionRecord> log = standin::exception_log();
    standin::set_call_logging(logging);
    // The log has both exceptions, although the first was replaced before anyone took it.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].exception_type, "System.ArgumentException");
    EXPECT_EQ(log[1].method, "Throws");
}

TEST_F(StandinManagedMode, KeptExceptionsBelongToTheirThread) {
    auto throws = probe<int32_t (*)(int32_t)>("Throws");
    std::mutex m;
    std::condition_variable cv;
    // 1 means that the other thread holds its exception, 2 that it may end. The waits test the
    // number, so a notification that comes early or for no reason does no harm.
    int step = 0;
    std::thread other([&] {
        throws(1);
        std::unique_lock<std::mutex> lock(m);
        step = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return step == 2; });
        // the thread ends with its exception never taken
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return step == 1; });
        // The count sees the other thread's exception while take() does not. The checks in this
        // block are EXPECTs: an ASSERT would return with the thread still joinable, and destroying
        // it then would terminate the process.
        EXPECT_EQ(pending(), 1);
        EXPECT_FALSE(take().has_value()) << "another thread's exception was taken";
        EXPECT_EQ(pending(), 1);
        step = 2;
        cv.notify_all();
    }
    other.join();
    EXPECT_EQ(pending(), 0) << "an ended thread still counts";
}

TEST_F(StandinManagedMode, NativeCallersOfEntriesReportAsOnTheStandin) {
    auto throws = probe<int32_t (*)(int32_t)>("Throws");
    {
        // While this object lives, a thunk's exception goes straight to the module's callback
        // instead of being kept for the caller to take. That is why nothing is pending afterwards.
        const standin::NativeCalls native;
        EXPECT_EQ(throws(1), -1);
    }
    EXPECT_EQ(pending(), 0);
    ASSERT_EQ(raised_count(), 1u);
    EXPECT_EQ(g_raised[0].first, u"System.ArgumentException");
    EXPECT_EQ(g_raised[0].second, u"first");
}

TEST_F(StandinManagedMode, ReportExceptionReachesTheModulesCallbackThroughTheTextHook) {
    const std::u16string type = u"System.FormatException";
    // The length is given because the literal holds a zero character: 3 + 1 + 4 = 8. Without it
    // the text would end at "bad", and a loss further on would go unnoticed.
    const std::u16string message(u"bad\0text", 8);
    auto units = [](const std::u16string& s) { return reinterpret_cast<const uint16_t*>(s.data()); };
    int built = 0;
    {
        FakeClr& f = fake();
        std::lock_guard<std::mutex> lock(f.mutex);
        built = f.texts_built;
    }
    EXPECT_EQ(standin_managed_report_exception(units(type), static_cast<int32_t>(type.size()),
                                               units(message), static_cast<int32_t>(message.size())),
              1);
    ASSERT_EQ(raised_count(), 1u);
    EXPECT_EQ(g_raised[0].first, type);
    EXPECT_EQ(g_raised[0].second, message);
    {
        FakeClr& f = fake();
        std::lock_guard<std::mutex> lock(f.mutex);
        // Two texts, the type and the message, each made through the hook.
        EXPECT_EQ(f.texts_built, built + 2);
    }
    // With no callback set, the report returns 0 and nothing is recorded. TearDown puts the
    // callback back.
    standin::callbacks().exception = nullptr;
    EXPECT_EQ(standin_managed_report_exception(units(type), 3, units(message), 3), 0);
    EXPECT_EQ(raised_count(), 1u);
}

TEST_F(StandinManagedMode, TextsAreBuiltThroughTheTextHook) {
    struct Case {
        const char* label;
        // A plain function pointer, so the lambdas in the table capture nothing and fetch what
        // they need when they are called.
        void* (*build)();
        std::u16string expected;
    };
    const Case cases[] = {
        {"str", [] { return standin::make_py_str(std::u16string_view(u"caf\u00e9")); }, u"caf\u00e9"},
        {"str of UTF-8", [] { return standin::make_py_str(std::string_view("\xc3\xa9t\xc3\xa9")); },
         u"\u00e9t\u00e9"},
        {"empty str", [] { return standin::make_py_str(std::u16string_view()); }, u""},
        {"UTF-16", [] { return standin::make_u16(u"wide"); }, u"wide"},
        {"unraisable str",
         [] { return standin::build_text(standin::callbacks().unraisable_str_builder, u"ur", 2); },
         u"ur"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int before = 0;
        {
            FakeClr& f = fake();
            std::lock_guard<std::mutex> lock(f.mutex);
            before = f.texts_built;
        }
        // consume() also frees the text that was built.
        EXPECT_EQ(consume(c.build()), c.expected);
        FakeClr& f = fake();
        std::lock_guard<std::mutex> lock(f.mutex);
        // Exactly one more for each case, the empty text included: it gets no shortcut past the
        // hook.
        EXPECT_EQ(f.texts_built, before + 1);
    }
}

// ---- the asynchronous tasks, on threads of the hook -------------------------

class StandinManagedTasks : public StandinManagedMode {
protected:
    static constexpr const char* k_masking =
        "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Masking.WrpCs_ImageMas_2DD2EE30";
    static constexpr const char* k_task =
        "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_AsyncTask.WrpCs_IAsyncTa_8BE3D947";

    // The base part comes first, since it checks the attachment and sets the callbacks. A skip
    // here keeps the test body from running. The assembly is loaded before each test, so loading
    // it again has to give 0 as well.
    void SetUp() override {
        StandinManagedMode::SetUp();
        const std::string path = wrapper_assembly_path();
        if (access(path.c_str(), R_OK) != 0) {
            GTEST_SKIP() << "no wrapper assembly at " << path;
        }
        ASSERT_EQ(standin_managed_load_assembly(k_wrapper_assembly, path.c_str()), 0);
    }

    // A new task of a new masking, as a GC handle.
    rzv_handle new_task() {
        rzv_handle masking =
            entry<rzv_handle (*)(rzv_handle)>(k_wrapper_assembly, k_masking, "ctor_000_ImageMasking")(
                nullptr);
        EXPECT_EQ(pending(), 0);
        EXPECT_NE(masking, nullptr);
        // Starts as null, so if the call fails to fill it in, the null reaches the caller, whose
        // ASSERT stops the test.
        PyObjectOutArg out{nullptr, 0};
        entry<void (*)(rzv_handle, rzv_handle, PyObjectOutArg*)>(k_wrapper_assembly, k_masking,
                                                                 "call_000_DecomposeAsync")(
            masking, nullptr, &out);
        EXPECT_EQ(pending(), 0);
        // The masking's handle goes at once, so the task has to work without it. The task's handle
        // belongs to the caller, who releases it.
        standin::release_handle(masking);
        return out.handle;
    }

    // Fits methods that take just the task and return nothing. A failure shows in pending() and
    // take(), not here.
    void task_call(const char* method, rzv_handle task) {
        entry<void (*)(rzv_handle)>(k_wrapper_assembly, k_task, method)(task);
    }

    int threads_started() {
        FakeClr& f = fake();
        std::lock_guard<std::mutex> lock(f.mutex);
        return f.threads_started;
    }
};

TEST_F(StandinManagedTasks, TasksRunOnThreadsOfTheHook) {
    standin::tasks::script_tasks(standin::tasks::TaskScript{}, 1);
    rzv_handle task = new_task();
    ASSERT_NE(task, nullptr);
    {
        FakeClr& f = fake();
        std::lock_guard<std::mutex> lock(f.mutex);
        // The task's handle came out through a wrapper call, and it too has to be one that the
        // hook made.
        EXPECT_EQ(f.made.count(task), 1u);
    }
    const int started = threads_started();
    task_call("call_000_RunAsync", task);
    EXPECT_EQ(pending(), 0);
    // Read without waiting, so RunAsync may return only after the hook has counted the thread.
    EXPECT_EQ(threads_started(), started + 1);
    // The wait has to come before the log is read, or the record could still lack its end.
    task_call("call_000_WaitOnDone", task);
    EXPECT_EQ(pending(), 0);
    const standin::tasks::TaskRecord record = standin::tasks::task_log().back();
    EXPECT_TRUE(record.started);
    EXPECT_EQ(record.end, "done");
    EXPECT_TRUE(record.own_thread);
    EXPECT_TRUE(standin::release_handle(task));
}

TEST_F(StandinManagedTasks, ATaskReleasedWhileItRunsEndsAsReleasedOnItsThread) {
    standin::tasks::TaskScript script;
    script.seconds.reset();  // runs until stopped
    standin::tasks::script_tasks(script, 1);
    rzv_handle task = new_task();
    ASSERT_NE(task, nullptr);
    task_call("call_000_RunAsync", task);
    // the release waits for nothing: the thread ends the task as it sees it
    EXPECT_TRUE(standin::release_handle(task));
    // The end is written by another thread, so the test polls for it once a millisecond. After ten
    // seconds it gives up, and the check below then fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (standin::tasks::task_log().back().end.empty() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(standin::tasks::task_log().back().end, "released");
}

TEST_F(StandinManagedTasks, AThreadTheHookCannotStartIsReportedAndTheTaskStaysUnstarted) {
    rzv_handle task = new_task();
    ASSERT_NE(task, nullptr);
    {
        FakeClr& f = fake();
        std::lock_guard<std::mutex> lock(f.mutex);
        f.refuse_threads = true;
    }
    task_call("call_000_RunAsync", task);
    {
        FakeClr& f = fake();
        std::lock_guard<std::mutex> lock(f.mutex);
        // Cleared before the first check that can leave the test, or later tests would be refused
        // their threads too.
        f.refuse_threads = false;
    }
    const auto kept = take();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->first, u"System.Exception");
    EXPECT_FALSE(standin::tasks::task_log().back().started);
    // the wait does not wait for a thread that never ran
    auto waited = std::make_shared<std::promise<void>>();
    // The promise is shared with the waiting thread, so it stays alive if the test returns early
    // while that thread is still blocked.
    std::future<void> done = waited->get_future();
    std::thread([this, task, waited] {
        task_call("call_000_WaitOnDone", task);
        waited->set_value();
    }).detach();
    // The thread is detached and the wait is limited, because joining a thread that never returns
    // would hang the whole binary.
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "WaitOnDone waits for a task that never started";
        return;  // the task stays, its waiter with it
    }
    // Reached when the waiter is done with the task, so the handle is not released under it.
    EXPECT_TRUE(standin::release_handle(task));
}

}  // namespace
