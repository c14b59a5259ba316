// Unit tests of the stand-in runtime (links standin_clr), without a Python
// interpreter: the "Python objects" the CLR side builds are heap UTF-16
// strings made by fake builders, so the tests can see what reached them and
// check that every one was consumed.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "standin/clr.h"
#include "standin/generated.h"

namespace {

using standin::ClrException;

const char k_test_assembly[] = "Standin.Tests";
const char k_test_class[] = "Standin.Tests.Probe";

// ---- fake builders and callbacks -------------------------------------------

int g_live_fakes = 0;  // fake Python objects not yet consumed
std::vector<std::pair<std::string, std::string>> g_raised;
int g_incref = 0;
int g_decref = 0;

rzv_pyobj fake_str(const char16_t* data, int count) {
    ++g_live_fakes;
    return new std::u16string(data, static_cast<size_t>(count));
}

std::string consume(rzv_pyobj obj) {
    if (obj == nullptr) {
        return "<null>";
    }
    auto* s = static_cast<std::u16string*>(obj);
    std::string text = standin::utf8(*s);
    delete s;
    --g_live_fakes;
    return text;
}

void fake_exception(rzv_pyobj first, rzv_pyobj second) {
    std::string a = consume(first);
    std::string b = consume(second);
    g_raised.emplace_back(a, b);
}

void* fake_u16(const char16_t* data, int count) {
    return new std::u16string(data, static_cast<size_t>(count));
}

void fake_xinc(rzv_pyobj) {
    ++g_incref;
}

void fake_xdec(rzv_pyobj) {
    ++g_decref;
}

// ---- a class of the in-memory test assembly -------------------------------

int g_body_runs = 0;

int32_t probe_throws_clr(int32_t) {
    throw ClrException("System.ArgumentException", "bad value \xc3\xbc");
}

int32_t probe_throws_std(int32_t) {
    throw std::runtime_error("plain failure");
}

int32_t probe_counted(int32_t value, rzv_handle, bool, const VariantArg*) {
    ++g_body_runs;
    return value + 1;
}

void probe_free(rzv_handle handle) {
    standin::free_handle(handle);
}

void register_probe() {
    standin::register_class(k_test_assembly, k_test_class,
                            {standin::method<&probe_throws_clr>("ThrowsClr"),
                             standin::method<&probe_throws_clr, -1>("ThrowsClrMinusOne"),
                             standin::method<&probe_throws_std>("ThrowsStd"),
                             standin::method<&probe_counted>("Counted"),
                             standin::method<&probe_free>("Free")});
}

template <typename Fn>
Fn lookup(const char* method) {
    void* p = nullptr;
    EXPECT_EQ(standin::create_delegate(k_test_assembly, k_test_class, method, &p), 0) << method;
    return reinterpret_cast<Fn>(p);
}

// The folder of the built wrapper assembly: next to the runtime's folder in
// the build tree (runtime/netcore8.0 and assemblies/quarel).
std::string assembly_folder() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&standin_runtime_create_domain), &info) == 0 ||
        info.dli_fname == nullptr) {
        return std::string();
    }
    std::string path = info.dli_fname;
    path = path.substr(0, path.rfind('/'));  // .../runtime/netcore8.0
    path = path.substr(0, path.rfind('/'));  // .../runtime
    path = path.substr(0, path.rfind('/'));  // build folder
    return path + "/assemblies/quarel";
}

class StandinRuntimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/standin-test-XXXXXX";
        const char* dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        s_temp_dir = dir;
        std::ofstream(s_temp_dir + "/Broken.Assembly.dll") << "not a shared library";
    }

    static void TearDownTestSuite() {
        std::remove((s_temp_dir + "/Broken.Assembly.dll").c_str());
        rmdir(s_temp_dir.c_str());
    }

    void SetUp() override {
        m_saved = standin::callbacks();
        standin::Callbacks& cb = standin::callbacks();
        cb = standin::Callbacks();
        cb.exception = fake_exception;
        cb.str_builder = fake_str;
        cb.u16_builder = fake_u16;
        cb.xinc_ref = fake_xinc;
        cb.xdec_ref = fake_xdec;
        cb.obj_api_set = true;
        g_raised.clear();
        g_live_fakes = 0;
        g_incref = g_decref = 0;
        g_body_runs = 0;
        standin::clear_faults();
        m_logging = standin::set_call_logging(true);  // several tests read the logs
        register_probe();
        create_domain();
    }

    void TearDown() override {
        EXPECT_EQ(g_live_fakes, 0) << "a Python object built by the CLR side was not consumed";
        standin::clear_faults();
        standin::set_call_logging(m_logging);
        standin::callbacks() = m_saved;
    }

    // (Re)creates the AppDomain with this suite's application folders.
    static void create_domain() {
        const std::string apps = s_temp_dir + ":" + assembly_folder();
        const standin::DomainInfo info = standin::domain_info();
        if (info.exists && info.properties.size() == 1 && info.properties[0].second == apps) {
            return;
        }
        standin_runtime_shutdown();
        const char* keys[] = {"APP_PATHS"};
        const char* values[] = {apps.c_str()};
        ASSERT_EQ(standin_runtime_create_domain("release", "/test/exe", "TestDomain", 1, keys, values),
                  0);
    }

    static std::string s_temp_dir;
    standin::Callbacks m_saved;
    bool m_logging = false;
};

std::string StandinRuntimeTest::s_temp_dir;

TEST_F(StandinRuntimeTest, DelegateLookupCodes) {
    struct Case {
        const char* label;
        const char* assembly;
        const char* type_name;
        const char* method;
        int code;
    };
    const Case cases[] = {
        {"found", k_test_assembly, k_test_class, "Counted", 0},
        {"unknown assembly", "No.Such.Assembly", k_test_class, "Counted", STANDIN_E_ASSEMBLY_NOT_FOUND},
        {"assembly file not loadable", "Broken.Assembly", "T", "M", STANDIN_E_ASSEMBLY_LOAD},
        {"unknown type", k_test_assembly, "Standin.Tests.Nothing", "Counted",
         STANDIN_E_TYPE_NOT_FOUND},
        {"unknown method", k_test_assembly, k_test_class, "Nothing", STANDIN_E_METHOD_NOT_FOUND},
        {"null name", k_test_assembly, k_test_class, nullptr, STANDIN_E_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(standin::create_delegate(c.assembly, c.type_name, c.method, &p), c.code);
        EXPECT_EQ(p != nullptr, c.code == 0);
        const standin::LookupRecord last = standin::delegate_lookups().back();
        EXPECT_EQ(last.code, c.code);
        EXPECT_EQ(last.method, c.method != nullptr ? c.method : "(null)");
    }
    EXPECT_FALSE(standin::last_assembly_error().empty());
}

TEST_F(StandinRuntimeTest, InjectedMissingMethodAndItsRestore) {
    void* p = nullptr;
    standin::set_missing(k_test_class, "Counted");
    EXPECT_EQ(standin::create_delegate(k_test_assembly, k_test_class, "Counted", &p),
              STANDIN_E_METHOD_NOT_FOUND);
    standin::set_missing(k_test_class, "Counted", -77);
    EXPECT_EQ(standin::create_delegate(k_test_assembly, k_test_class, "Counted", &p), -77);
    EXPECT_EQ(p, nullptr);
    // Other methods of the class are untouched.
    EXPECT_EQ(standin::create_delegate(k_test_assembly, k_test_class, "Free", &p), 0);
    standin::restore_method(k_test_class, "Counted");
    EXPECT_EQ(standin::create_delegate(k_test_assembly, k_test_class, "Counted", &p), 0);
}

TEST_F(StandinRuntimeTest, NoLookupWithoutDomain) {
    ASSERT_EQ(standin_runtime_shutdown(), 0);
    EXPECT_EQ(standin_runtime_shutdown(), STANDIN_E_NO_DOMAIN);
    EXPECT_EQ(standin_runtime_domain_exists(), 0);
    void* p = nullptr;
    EXPECT_EQ(standin::create_delegate(k_test_assembly, k_test_class, "Counted", &p),
              STANDIN_E_NO_DOMAIN);
    create_domain();
    EXPECT_EQ(standin_runtime_domain_exists(), 1);
    const char* keys[] = {"APP_PATHS"};
    const char* values[] = {"/x"};
    EXPECT_EQ(standin_runtime_create_domain("release", "/e", "D", 1, keys, values),
              STANDIN_E_DOMAIN_EXISTS);
}

TEST_F(StandinRuntimeTest, ThunkReportsExceptionsThroughTheBuilders) {
    using Fn = int32_t (*)(int32_t);
    struct Case {
        const char* method;
        int32_t result;
        const char* type_name;
        const char* message;
    };
    const Case cases[] = {
        {"ThrowsClr", 0, "System.ArgumentException", "bad value \xc3\xbc"},
        {"ThrowsClrMinusOne", -1, "System.ArgumentException", "bad value \xc3\xbc"},
        {"ThrowsStd", 0, "System.Exception", "plain failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        g_raised.clear();
        EXPECT_EQ(lookup<Fn>(c.method)(5), c.result);
        ASSERT_EQ(g_raised.size(), 1u);
        EXPECT_EQ(g_raised[0].first, c.type_name);
        EXPECT_EQ(g_raised[0].second, c.message);
        const standin::ExceptionRecord rec = standin::exception_log().back();
        EXPECT_EQ(rec.type_name, k_test_class);
        EXPECT_EQ(rec.method, c.method);
        EXPECT_TRUE(rec.reported);
    }
}

TEST_F(StandinRuntimeTest, ExceptionWithoutCallbackIsRecordedNotRaised) {
    standin::callbacks().exception = nullptr;
    EXPECT_EQ(lookup<int32_t (*)(int32_t)>("ThrowsClr")(1), 0);
    EXPECT_TRUE(g_raised.empty());
    EXPECT_FALSE(standin::exception_log().back().reported);
}

TEST_F(StandinRuntimeTest, InjectedThrowsHitTheNextCallsOnly) {
    using Fn = int32_t (*)(int32_t, rzv_handle, bool, const VariantArg*);
    Fn counted = lookup<Fn>("Counted");
    standin::throw_next(k_test_class, "Counted", "System.IO.IOException", "disk gone", 2);
    const VariantArg rec{1, 0, reinterpret_cast<void*>(0x10)};
    standin::clear_call_log();
    EXPECT_EQ(counted(7, reinterpret_cast<rzv_handle>(0x1230), true, &rec), 0);
    EXPECT_EQ(counted(7, nullptr, false, nullptr), 0);
    EXPECT_EQ(g_body_runs, 0);
    EXPECT_EQ(counted(7, nullptr, false, nullptr), 8);
    EXPECT_EQ(g_body_runs, 1);
    ASSERT_EQ(g_raised.size(), 2u);
    EXPECT_EQ(g_raised[1], std::make_pair(std::string("System.IO.IOException"),
                                          std::string("disk gone")));
    const std::vector<standin::CallRecord> log = standin::call_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].type_name, k_test_class);
    EXPECT_EQ(log[0].method, "Counted");
    EXPECT_EQ(log[0].args, "7, 0x1230, true, {1,0x10}");
    EXPECT_EQ(log[1].args, "7, null, false, null");
}

TEST_F(StandinRuntimeTest, DoubleFreeIsCountedAndReported) {
    auto free_fn = lookup<void (*)(rzv_handle)>("Free");
    const standin::HandleCounts before = standin::handle_counts();
    rzv_handle h = standin::create_object("Standin.Tests.Thing");
    EXPECT_EQ(standin::handle_counts().live, before.live + 1);
    free_fn(h);
    EXPECT_TRUE(g_raised.empty());
    free_fn(h);
    free_fn(nullptr);
    EXPECT_FALSE(standin::release_handle(reinterpret_cast<rzv_handle>(0x7)));
    ASSERT_EQ(g_raised.size(), 2u);
    EXPECT_EQ(g_raised[0].first, "System.InvalidOperationException");
    const standin::HandleCounts after = standin::handle_counts();
    EXPECT_EQ(after.created, before.created + 1);
    EXPECT_EQ(after.released, before.released + 1);
    EXPECT_EQ(after.double_frees, before.double_frees + 3);
    EXPECT_EQ(after.live, before.live);
    EXPECT_EQ(standin::find_object(h), nullptr);
}

TEST_F(StandinRuntimeTest, ReleasedHandlesStayUnknownWhenTheirSlotsAreUsedAgain) {
    // Thousands of handles made and released one after the other, so that
    // the table gives its slots out again: no handle value comes twice, and
    // each released handle stays unknown to lookups and releases.
    const standin::TypeInfo& type = standin::type_named("Standin.Tests.Thing");
    const standin::HandleCounts before = standin::handle_counts();
    std::vector<rzv_handle> released;
    for (int64_t n = 0; n < 20000; ++n) {
        rzv_handle h = standin::new_handle(standin::new_object(type, n));
        ASSERT_EQ(std::get<int64_t>(standin::object_of(h)->value), n);
        ASSERT_TRUE(standin::release_handle(h));
        released.push_back(h);
    }
    std::vector<rzv_handle> sorted = released;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    rzv_handle live = standin::new_handle(standin::new_object(type, int64_t{-1}));
    EXPECT_EQ(std::find(released.begin(), released.end(), live), released.end());
    for (rzv_handle h : {released.front(), released[released.size() / 2], released.back()}) {
        EXPECT_EQ(standin::find_object(h), nullptr);
        EXPECT_FALSE(standin::release_handle(h));
        EXPECT_THROW(standin::object_of(h), ClrException);
    }
    // numbers near a live handle designate nothing
    const uintptr_t v = reinterpret_cast<uintptr_t>(live);
    for (uintptr_t forged : {v + 0x10, v + 0x8, v + 1, v + (uintptr_t(1) << 32),
                             v - (uintptr_t(1) << 32), v & 0xFFFFFFFFu, ~uintptr_t(0) << 4}) {
        SCOPED_TRACE(forged);
        EXPECT_EQ(standin::find_object(reinterpret_cast<rzv_handle>(forged)), nullptr);
        EXPECT_FALSE(standin::peek_object(reinterpret_cast<rzv_handle>(forged),
                                          [](const standin::Object&, void*) {}, nullptr));
        EXPECT_FALSE(standin::release_handle(reinterpret_cast<rzv_handle>(forged)));
    }
    EXPECT_EQ(std::get<int64_t>(standin::object_of(live)->value), -1);
    ASSERT_TRUE(standin::release_handle(live));
    const standin::HandleCounts after = standin::handle_counts();
    EXPECT_EQ(after.created - before.created, 20001u);
    EXPECT_EQ(after.released - before.released, 20001u);
    EXPECT_EQ(after.live, before.live);
}

TEST_F(StandinRuntimeTest, HandlesMadeLookedUpAndReleasedOnManyThreads) {
    // CLR-side task threads use the table beside the interpreter's thread:
    // every lookup finds its own object, a released handle is unknown to
    // all, and a handle shared by every thread stays readable throughout.
    const standin::TypeInfo& type = standin::type_named("Standin.Tests.Thing");
    rzv_handle shared = standin::new_handle(standin::new_object(type, int64_t{7}));
    const standin::HandleCounts before = standin::handle_counts();
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int64_t t = 0; t < 6; ++t) {
        threads.emplace_back([&faults, &type, shared, t] {
            rzv_handle stale = nullptr;
            for (int64_t n = 0; n < 20000; ++n) {
                const int64_t mine = t * 1000000 + n;
                rzv_handle h = standin::new_handle(standin::new_object(type, mine));
                standin::ObjectRef obj = standin::find_object(h);
                int64_t peeked = -1;
                const bool seen = standin::peek_object(
                    h, [](const standin::Object& o, void* c) {
                        *static_cast<int64_t*>(c) = std::get<int64_t>(o.value);
                    }, &peeked);
                standin::ObjectRef common = standin::find_object(shared);
                if (!obj || std::get<int64_t>(obj->value) != mine || !seen || peeked != mine ||
                    !common || std::get<int64_t>(common->value) != 7 ||
                    standin::find_object(stale) != nullptr) {
                    ++faults;
                }
                if (!standin::release_handle(h)) {
                    ++faults;
                }
                stale = h;
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(faults.load(), 0);
    const standin::HandleCounts after = standin::handle_counts();
    EXPECT_EQ(after.double_frees, before.double_frees);
    EXPECT_EQ(after.live, before.live);
    ASSERT_TRUE(standin::release_handle(shared));
}

TEST_F(StandinRuntimeTest, ObjectMadeWhereAnotherWasFreedStartsAnew) {
    // The storage of a freed object serves the next one made, on the thread
    // that freed it: whatever the freed one carried, the new one has its
    // own type, value and serial, no state, and is not disposed; the freed
    // one is gone with its last handle, also when another thread made it.
    const standin::TypeInfo& type = standin::type_named("Standin.Tests.Thing");
    const standin::TypeInfo& other = standin::type_named("Standin.Tests.OtherThing");
    std::vector<rzv_handle> made_elsewhere;
    std::vector<std::weak_ptr<standin::Object>> watched;
    std::thread maker([&] {
        for (int k = 0; k < 200; ++k) {
            standin::ObjectRef obj = standin::new_object(type, std::u16string(u"made on the maker"));
            obj->disposed = true;
            obj->state = std::make_shared<int>(k);
            watched.push_back(obj);
            made_elsewhere.push_back(standin::new_handle(std::move(obj)));
        }
    });
    maker.join();
    uint64_t last_serial = 0;
    for (std::size_t k = 0; k < made_elsewhere.size(); ++k) {
        SCOPED_TRACE(k);
        last_serial = std::max(last_serial, standin::object_of(made_elsewhere[k])->serial);
        ASSERT_TRUE(standin::release_handle(made_elsewhere[k]));
        EXPECT_TRUE(watched[k].expired());
        standin::ObjectRef fresh = k % 2 == 0 ? standin::new_object(other) : standin::new_object(other, int64_t(-5));
        EXPECT_EQ(fresh->type, &other);
        if (k % 2 == 0) {
            EXPECT_TRUE(std::holds_alternative<std::monostate>(fresh->value));
        } else {
            EXPECT_EQ(std::get<int64_t>(fresh->value), -5);
        }
        EXPECT_FALSE(fresh->disposed);
        EXPECT_FALSE(fresh->state);
        EXPECT_GT(fresh->serial, last_serial);
        last_serial = fresh->serial;
        std::weak_ptr<standin::Object> gone = fresh;
        fresh.reset();
        EXPECT_TRUE(gone.expired());
    }
    // objects released on a thread that then ends (a finalizer's way) are
    // gone as their handles are, and the objects made after it are whole
    std::vector<rzv_handle> released_elsewhere;
    watched.clear();
    for (int k = 0; k < 200; ++k) {
        standin::ObjectRef obj = standin::new_object(type, int64_t{k});
        watched.push_back(obj);
        released_elsewhere.push_back(standin::new_handle(std::move(obj)));
    }
    std::atomic<int> refused{0};
    std::thread releaser([&] {
        for (rzv_handle h : released_elsewhere) {
            refused += standin::release_handle(h) ? 0 : 1;
        }
    });
    releaser.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_TRUE(std::all_of(watched.begin(), watched.end(),
                            [](const std::weak_ptr<standin::Object>& w) { return w.expired(); }));
    standin::ObjectRef after = standin::new_object(type, int64_t{9});
    EXPECT_EQ(std::get<int64_t>(after->value), 9);
    EXPECT_FALSE(after->state);
    EXPECT_GT(after->serial, last_serial);
}

TEST_F(StandinRuntimeTest, PythonReferenceLivesUntilTheLastHandleGoes) {
    int fake_py_object = 0;
    standin::ObjectRef obj =
        standin::new_object(standin::type_named("Standin.Tests.Holder"), standin::PyRef(&fake_py_object));
    EXPECT_EQ(g_incref - g_decref, 1);
    rzv_handle a = standin::new_handle(obj);
    rzv_handle b = standin::new_handle(obj);
    obj.reset();
    ASSERT_TRUE(standin::release_handle(a));
    EXPECT_EQ(g_incref - g_decref, 1);
    ASSERT_TRUE(standin::release_handle(b));
    EXPECT_EQ(g_incref - g_decref, 0);
}

TEST_F(StandinRuntimeTest, ObjectSemanticsOfSystemObject) {
    using standin::Payload;
    const standin::TypeInfo& point = standin::define_type("Standin.Tests.Point", true);
    const standin::TypeInfo& other_point = standin::define_type("Standin.Tests.OtherPoint", true);
    const standin::TypeInfo& ref = standin::type_named("Standin.Tests.Ref");
    const standin::TypeInfo& text = standin::type_named("System.String");
    auto p1 = standin::new_object(point, standin::Bytes{1, 2});
    auto p2 = standin::new_object(point, standin::Bytes{1, 2});
    auto p3 = standin::new_object(point, standin::Bytes{1, 3});
    auto q = standin::new_object(other_point, standin::Bytes{1, 2});
    auto r1 = standin::new_object(ref);
    auto r2 = standin::new_object(ref);
    auto s1 = standin::new_object(text, std::u16string(u"abc"));
    auto s2 = standin::new_object(text, std::u16string(u"abc"));

    EXPECT_TRUE(standin::clr_equals(*p1, p2.get()));
    EXPECT_FALSE(standin::clr_equals(*p1, p3.get()));
    EXPECT_FALSE(standin::clr_equals(*p1, q.get()));
    EXPECT_EQ(standin::clr_hash(*p1), standin::clr_hash(*p2));
    EXPECT_TRUE(standin::clr_equals(*r1, r1.get()));
    EXPECT_FALSE(standin::clr_equals(*r1, r2.get()));
    EXPECT_FALSE(standin::clr_equals(*r1, nullptr));
    EXPECT_TRUE(standin::clr_equals(*s1, s2.get()));
    EXPECT_EQ(standin::clr_hash(*s1), standin::clr_hash(*s2));

    struct TextCase {
        const char* type_name;
        Payload value;
        std::u16string text;
        int32_t hash;
    };
    const TextCase cases[] = {
        {"System.Int32", Payload(int64_t{-1}), u"-1", -1},
        {"System.Int32", Payload(int64_t{42}), u"42", 42},
        {"System.Boolean", Payload(true), u"True", 1},
        {"System.Double", Payload(1.5), u"1.5", 0},
        {"Standin.Tests.Point", Payload(), u"Standin.Tests.Point", 0},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.type_name);
        auto obj = standin::new_object(standin::type_named(c.type_name), c.value);
        EXPECT_EQ(standin::clr_to_string(*obj), c.text);
        if (c.hash != 0) {
            EXPECT_EQ(standin::clr_hash(*obj), c.hash);
        }
    }

    // One System.RuntimeType object per type, whatever the handle.
    rzv_handle t1 = standin::type_handle(point);
    rzv_handle t2 = standin::type_handle(point);
    EXPECT_NE(t1, t2);
    auto o1 = standin::object_of(t1);
    EXPECT_EQ(o1, standin::object_of(t2));
    EXPECT_EQ(standin::described_type(*o1), &point);
    EXPECT_EQ(o1->type->name, "System.RuntimeType");
    EXPECT_EQ(standin::clr_to_string(*o1), u"Standin.Tests.Point");
    EXPECT_TRUE(standin::derives_from(point, standin::type_named("System.ValueType")));
    EXPECT_TRUE(standin::derives_from(ref, standin::type_named("System.Object")));
    EXPECT_EQ(point.id, standin::type_id_of("Standin.Tests.Point"));
    standin::release_handle(t1);
    standin::release_handle(t2);
}

TEST_F(StandinRuntimeTest, ObjectOfRefusesBadHandles) {
    try {
        standin::object_of(nullptr);
        FAIL() << "no exception";
    } catch (const ClrException& e) {
        EXPECT_EQ(e.type_name(), "System.NullReferenceException");
    }
    EXPECT_THROW(standin::object_of(reinterpret_cast<rzv_handle>(0x8)), ClrException);
}

TEST_F(StandinRuntimeTest, TextConversions) {
    const std::string samples[] = {"", "plain", "\xc3\xa9t\xc3\xa9", "\xf0\x9f\x98\x80 emoji"};
    for (const std::string& s : samples) {
        EXPECT_EQ(standin::utf8(standin::utf16(s)), s);
    }
    EXPECT_EQ(standin::utf16("\xf0\x9f\x98\x80").size(), 2u);  // a surrogate pair
    EXPECT_EQ(standin::utf16("a\xff" "b"), u"a\uFFFDb");
    EXPECT_EQ(standin::utf16("\xc0\xaf"), u"\uFFFD\uFFFD");  // overlong form refused
}

// The wrapper assembly file of the build, loaded through APP_PATHS.
TEST_F(StandinRuntimeTest, WrapperAssemblyLoadsFromTheApplicationFolder) {
    const std::string folder = assembly_folder();
    if (access((folder + "/WrpInterop.Quarel.Ruzuvud.dll").c_str(), R_OK) != 0) {
        GTEST_SKIP() << "no wrapper assembly in " << folder;
    }
    void* p = nullptr;
    ASSERT_EQ(standin::create_delegate("WrpInterop.Quarel.Ruzuvud", RZV_EXCHANGE_HOST_CLASS,
                                       "GetTypeName", &p),
              0);
    auto get_type_name = reinterpret_cast<rzv_eh_get_type_name>(p);
    rzv_handle h = standin::create_object("Standin.Tests.Named");
    auto* name = static_cast<std::u16string*>(get_type_name(h));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(*name, u"Standin.Tests.Named");
    delete name;

    ASSERT_EQ(standin::create_delegate("WrpInterop.Quarel.Ruzuvud", RZV_EXCHANGE_HOST_CLASS,
                                       "BoxStcTarget", &p),
              0);
    EXPECT_EQ(reinterpret_cast<rzv_eh_box_stc_target>(p)(h), nullptr);
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0].first, "System.ArgumentException");
    standin::release_handle(h);

    bool listed = false;
    for (const standin::AssemblyRecord& a : standin::assemblies()) {
        if (a.name == "WrpInterop.Quarel.Ruzuvud") {
            listed = a.path == folder + "/WrpInterop.Quarel.Ruzuvud.dll";
        }
    }
    EXPECT_TRUE(listed);
}

// A short way answers for its override, never alone: one given without it
// is refused, and nothing of it is registered.
TEST(StandinOverrides, AShortWayWithoutItsOverrideIsRefused) {
    const standin::gen::ShortWay way = [](const standin::gen::EntryDesc&, const standin::ObjectRef*,
                                          const standin::gen::PlainNumber*, int, standin::gen::PlainNumber*,
                                          standin::ObjectRef*, void*) { return true; };
    EXPECT_THROW(standin::gen::set_override(k_test_class, "call_000_Nothing", nullptr, way), std::invalid_argument);
    EXPECT_NO_THROW(standin::gen::set_override(k_test_class, "call_000_Nothing", nullptr, nullptr));
}

}  // namespace
