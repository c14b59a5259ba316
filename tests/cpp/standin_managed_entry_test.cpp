// The C interface of managed mode (standin/managed.h) on the plain stand-in,
// with no hooks attached: the method list the C# forwarders are written
// from, the C# side's own bindings and assembly loading, and the exception
// entries as they answer while nothing is attached.  Managed mode itself is
// tested in a process of its own (tests/cpp/managed/).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "standin/clr.h"
#include "standin/managed.h"
#include "standin_assembly_path.h"

namespace {

const char k_assembly[] = "Standin.Tests.Managed";
const char k_class[] = "Standin.Tests.Managed.Letters";
const char k_wrapper_assembly[] = "WrpInterop.Quarel.Ruzuvud";

// The two enums differ in underlying type so that the letters can be seen to follow it: Narrow is
// listed as h, like int16_t, and Wide as L, like uint64_t.
enum class Narrow : int16_t { a = 1 };
enum Wide : uint64_t { wide_a = 1 };

// The parameter order is matched letter by letter in the signature table below, the return type
// first: c for int8_t, then b for uint8_t, h for int16_t and so on. Changing a type or its place
// here means changing "AllScalars" there.
int8_t all_scalars(uint8_t, int16_t, uint16_t, char16_t, int32_t, uint32_t, int64_t, uint64_t,
                   float, double, bool) {
    return 0;
}
Wide enums_and_pointers(Narrow, const char*, void (*)(int), rzv_handle) {
    return wide_a;
}
float no_parameters() {
    return 0;
}
// long and long long are distinct C++ types even where both have 64 bits, and int64_t can name
// just one of them; listing both shows that each gets l or L.
void takes_long_long(long long, unsigned long long, long, unsigned long) {}

void register_letters() {
    standin::register_class(k_assembly, k_class,
                            {standin::method<&all_scalars>("AllScalars"),
                             standin::method<&enums_and_pointers>("EnumsAndPointers"),
                             standin::method<&no_parameters>("NoParameters"),
                             standin::method<&takes_long_long>("TakesLongLong")});
}

std::string wrapper_assembly_path() {
    return rzv_test::standin_wrapper_assembly_path(k_wrapper_assembly);
}

using Listed = std::vector<std::tuple<std::string, std::string, std::string, std::string>>;

Listed list_methods() {
    Listed out;
    // The lambda captures nothing, so it converts to the plain function pointer a C interface
    // takes; the vector reaches it through the context pointer. The tuple's strings copy the text,
    // so the list doesn't depend on how long the pointers stay valid.
    standin_managed_list_methods(
        [](const char* assembly, const char* type_name, const char* method, const char* signature,
           void* context) {
            static_cast<Listed*>(context)->emplace_back(assembly, type_name, method, signature);
        },
        &out);
    return out;
}

std::string signature_of(const Listed& listed, const std::string& type_name,
                         const std::string& method) {
    for (const auto& [assembly, type, name, signature] : listed) {
        if (type == type_name && name == method) {
            return signature;
        }
    }
    // This text matches no expected signature, so a method that is absent fails the comparison
    // with a readable reason.
    return "(not listed)";
}

TEST(StandinManagedEntries, SignatureLettersFollowTheNativeTypes) {
    register_letters();
    const Listed listed = list_methods();
    struct Case {
        const char* method;
        const char* signature;
    };
    const Case cases[] = {
        {"AllScalars", "cbhHHiIlLfdb"},
        {"EnumsAndPointers", "Lhppp"},
        {"NoParameters", "f"},
        {"TakesLongLong", "vlLlL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(signature_of(listed, k_class, c.method), c.signature);
    }
}

TEST(StandinManagedEntries, WrapperAssemblyMethodsAreListedInNameOrder) {
    const std::string path = wrapper_assembly_path();
    if (access(path.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "no wrapper assembly at " << path;
    }
    // The load has to come before the listing, which is expected to hold this assembly's methods;
    // a failed load ends the test here.
    ASSERT_EQ(standin_managed_load_assembly(k_wrapper_assembly, path.c_str()), 0);
    const Listed listed = list_methods();
    struct Case {
        const char* type_name;
        const char* method;
        const char* signature;
    };
    const Case cases[] = {
        {RZV_EXCHANGE_HOST_CLASS, "FreeInstance", "vp"},
        {"WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_MagicWand.WrpCs_ColorYUV_B09D477A", "get_Y", "dp"},
        {"WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_MagicWand.WrpCs_MagicWan_5F732E0E",
         "set_ContiguousMode", "vpb"},
        {"WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_MagicWand.WrpCs_MagicWan_5F732E0E",
         "get_ContiguousMode", "bp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type_name) + "." + c.method);
        EXPECT_EQ(signature_of(listed, c.type_name, c.method), c.signature);
    }
    // Tuples compare field by field, so the order is by assembly, then type, then method, then
    // signature.
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
    // An empty or nearly empty list would pass the sort check above, so the size is checked too.
    EXPECT_GT(listed.size(), 1000u);
}

TEST(StandinManagedEntries, FindMethodIsTheRegisteredEntryWithoutALookupRecord) {
    register_letters();
    // Starts the lookup record empty, so that the check at the end of the test sees nothing from
    // earlier tests.
    standin::clear_delegate_lookups();
    standin::set_missing(k_class, "NoParameters");  // the module's lookups only
    void* entry = standin_managed_find_method(k_assembly, k_class, "NoParameters");
    // The fault is cleared before the first assertion that can leave the test, so it can't leak
    // into later tests.
    standin::clear_faults();
    ASSERT_NE(entry, nullptr);
    // The cast must repeat the method's real type, float with no parameters; calling through any
    // other function type is undefined.
    EXPECT_EQ(reinterpret_cast<float (*)()>(entry)(), 0.0f);
    EXPECT_EQ(entry, standin_managed_find_method(k_assembly, k_class, "NoParameters"));
    struct Case {
        const char* label;
        const char* assembly;
        const char* type_name;
        const char* method;
    };
    const Case misses[] = {
        {"unknown assembly", "No.Such.Assembly", k_class, "NoParameters"},
        {"unknown class", k_assembly, "Standin.Tests.Managed.Nothing", "NoParameters"},
        {"unknown method", k_assembly, k_class, "Nothing"},
        {"null method", k_assembly, k_class, nullptr},
    };
    for (const Case& c : misses) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(standin_managed_find_method(c.assembly, c.type_name, c.method), nullptr);
    }
    // Neither the hits nor the misses above may leave a record.
    EXPECT_TRUE(standin::delegate_lookups().empty());
}

TEST(StandinManagedEntries, LoadAssemblyCodes) {
    // mkdtemp replaces the X's in place, so this must be a writable array, and dir points into it.
    char pattern[] = "/tmp/standin-managed-XXXXXX";
    const char* dir = mkdtemp(pattern);
    ASSERT_NE(dir, nullptr);
    const std::string broken = std::string(dir) + "/Broken.dll";
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the load is tried.
    std::ofstream(broken) << "not a shared library";
    struct Case {
        const char* label;
        const char* assembly;
        std::string path;
        int code;
    };
    const Case cases[] = {
        {"no file", "Standin.Tests.Absent", std::string(dir) + "/Absent.dll",
         STANDIN_E_ASSEMBLY_NOT_FOUND},
        {"a folder", "Standin.Tests.Folder", dir, STANDIN_E_ASSEMBLY_NOT_FOUND},
        {"not loadable", "Standin.Tests.Broken", broken, STANDIN_E_ASSEMBLY_LOAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(standin_managed_load_assembly(c.assembly, c.path.c_str()), c.code);
    }
    // Asked while the broken file still exists, so the code answers the null name and not a
    // missing file.
    EXPECT_EQ(standin_managed_load_assembly(nullptr, broken.c_str()), STANDIN_E_BAD_ARGUMENT);
    EXPECT_EQ(standin_managed_load_assembly("Standin.Tests.Broken", nullptr), STANDIN_E_BAD_ARGUMENT);
    // rmdir removes only an empty folder, so the file goes first.
    std::remove(broken.c_str());
    rmdir(dir);

    const std::string path = wrapper_assembly_path();
    if (access(path.c_str(), R_OK) == 0) {
        EXPECT_EQ(standin_managed_load_assembly(k_wrapper_assembly, path.c_str()), 0);
        // Loading the same assembly again succeeds as well, so callers needn't remember whether it
        // was loaded.
        EXPECT_EQ(standin_managed_load_assembly(k_wrapper_assembly, path.c_str()), 0);
        EXPECT_NE(standin_managed_find_method(k_wrapper_assembly, RZV_EXCHANGE_HOST_CLASS,
                                              "FreeInstance"),
                  nullptr);
    }
}

// ---- with nothing attached -------------------------------------------------

std::vector<std::pair<std::u16string, std::u16string>> g_raised;

// Keeps the text by its count, so a NUL inside it survives. The string is on the heap and passes
// to fake_exception, which deletes it.
rzv_pyobj fake_str(const char16_t* data, int count) {
    return new std::u16string(data, static_cast<std::size_t>(count));
}

// Takes ownership of both arguments, which must come from fake_str: it copies their text into
// g_raised, then frees them.
void fake_exception(rzv_pyobj first, rzv_pyobj second) {
    auto* a = static_cast<std::u16string*>(first);
    auto* b = static_cast<std::u16string*>(second);
    g_raised.emplace_back(*a, *b);
    delete a;
    delete b;
}

int32_t throws_clr() {
    throw standin::ClrException("System.ArgumentException", "bad value");
}

TEST(StandinManagedEntries, WithoutHooksThunksReportAndNothingIsKept) {
    EXPECT_EQ(standin_managed_attached(), 0);
    EXPECT_FALSE(standin::live_gc_handles().has_value());
    // The -7 is what the entry returns when the method throws, since a C++ exception must not
    // cross into a caller of the C interface.
    standin::register_class(k_assembly, k_class, {standin::method<&throws_clr, -7>("ThrowsClr")});
    // A copy, not a reference: the fields are overwritten below and the whole set is put back at
    // the end.
    const standin::Callbacks saved = standin::callbacks();
    standin::callbacks().exception = fake_exception;
    standin::callbacks().str_builder = fake_str;
    g_raised.clear();
    auto entry = reinterpret_cast<int32_t (*)()>(
        standin_managed_find_method(k_assembly, k_class, "ThrowsClr"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), -7);
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0].first, u"System.ArgumentException");
    // The exception went straight to the callback, so nothing is pending and there is nothing to
    // take afterwards.
    EXPECT_EQ(*standin_managed_pending_count(), 0);
    const uint16_t* type = nullptr;
    const uint16_t* message = nullptr;
    int32_t type_length = -1;
    int32_t message_length = -1;
    EXPECT_EQ(standin_managed_take_exception(&type, &type_length, &message, &message_length), 0);

    const std::u16string name = u"System.IO.IOException";
    // The count is needed because a constructor given the pointer alone would stop at the NUL,
    // after 6 of the 11 units.
    const std::u16string whole(u"disk \u00fc\0full", 11);  // a NUL in the message reaches Python
    auto units = [](const std::u16string& s) { return reinterpret_cast<const uint16_t*>(s.data()); };
    EXPECT_EQ(standin_managed_report_exception(units(name), static_cast<int32_t>(name.size()),
                                               units(whole), static_cast<int32_t>(whole.size())),
              1);
    ASSERT_EQ(g_raised.size(), 2u);
    EXPECT_EQ(g_raised[1].first, name);
    EXPECT_EQ(g_raised[1].second, whole);

    // One callback is removed at a time: without either of them the report answers 0 and g_raised
    // stays at two entries.
    standin::callbacks().exception = nullptr;
    EXPECT_EQ(standin_managed_report_exception(units(name), 3, units(whole), 3), 0);
    standin::callbacks().exception = fake_exception;
    standin::callbacks().str_builder = nullptr;
    EXPECT_EQ(standin_managed_report_exception(units(name), 3, units(whole), 3), 0);
    EXPECT_EQ(g_raised.size(), 2u);
    standin::callbacks() = saved;
}

}  // namespace
