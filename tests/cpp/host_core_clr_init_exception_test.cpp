#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "ruzuvud/host/core_clr_init_exception.h"

namespace {

const char* const k_keys[] = {"TRUSTED_PLATFORM_ASSEMBLIES", "APP_PATHS", "APP_NI_PATHS",
                              "NATIVE_DLL_SEARCH_DIRECTORIES", "AppDomainCompatSwitch"};
const char* const k_values[] = {"", "/a:/rt", "/a:/rt", "/a:/rt",
                                "UseLatestBehaviorWhenTFMNotSpecified"};

TEST(CoreClrInitException, NegativeCodeShowsEightHexDigitsAndEveryProperty) {
    const CoreClrInitException e(-2147024894, "/usr/bin/python3", "QuarelCLRHostDomain", 5,
                                 k_keys, k_values);
    EXPECT_STREQ(e.what(),
                 "coreclr_initialize failed (0x80070002) [<APP_DOMAIN_NAME>='QuarelCLRHostDomain',"
                 "<HOST_EXE_PATH>='/usr/bin/python3',<TRUSTED_PLATFORM_ASSEMBLIES>='',"
                 "<APP_PATHS>='/a:/rt',<APP_NI_PATHS>='/a:/rt',"
                 "<NATIVE_DLL_SEARCH_DIRECTORIES>='/a:/rt',"
                 "<AppDomainCompatSwitch>='UseLatestBehaviorWhenTFMNotSpecified']");
}

TEST(CoreClrInitException, CodeIsLowerCaseHexWithoutLeadingZeros) {
    const struct {
        int code;
        const char* prefix;
    } cases[] = {
        {1, "coreclr_initialize failed (0x1) ["},
        {0xab, "coreclr_initialize failed (0xab) ["},
        {-1, "coreclr_initialize failed (0xffffffff) ["},
        {0x7fffffff, "coreclr_initialize failed (0x7fffffff) ["},
    };
    for (const auto& c : cases) {
        const CoreClrInitException e(c.code, "x", "D", 0, nullptr, nullptr);
        EXPECT_EQ(std::string(e.what()), std::string(c.prefix) + "<APP_DOMAIN_NAME>='D',<HOST_EXE_PATH>='x']")
            << c.code;
    }
}

TEST(CoreClrInitException, EmptyAndNullTextsShowAsTwoApostrophes) {
    const char* const keys[] = {"K", nullptr};
    const char* const values[] = {nullptr, ""};
    const CoreClrInitException e(2, "", nullptr, 2, keys, values);
    EXPECT_STREQ(e.what(),
                 "coreclr_initialize failed (0x2) [<APP_DOMAIN_NAME>='',<HOST_EXE_PATH>='',"
                 "<K>='',<>='']");
}

TEST(CoreClrInitException, IsAStdExceptionThatOwnsItsText) {
    std::string exe = "/tmp/exe";
    std::exception_ptr stored;
    try {
        throw CoreClrInitException(3, exe.c_str(), "D", 1, k_keys, k_values);
    } catch (...) {
        stored = std::current_exception();
    }
    exe.assign(exe.size(), '#');
    try {
        std::rethrow_exception(stored);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "coreclr_initialize failed (0x3) [<APP_DOMAIN_NAME>='D',<HOST_EXE_PATH>="
                     "'/tmp/exe',<TRUSTED_PLATFORM_ASSEMBLIES>='']");
    }
}

}  // namespace
