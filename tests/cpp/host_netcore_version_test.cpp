// Runtime-folder names: parsing, ordering and the text helpers under them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ruzuvud/host/netcore_version.h"
#include "ruzuvud/host/str_utils.h"

namespace {

TEST(NetcoreTryParse, RuntimeFolderNames) {
    const struct {
        const char* name;
        bool ok;
        int32_t major;
        int32_t minor;
    } cases[] = {
        {"netcore6.0", true, 6, 0},
        {"netcore8.0", true, 8, 0},
        {"netcore10.0", true, 10, 0},
        {"netcore06.00", true, 6, 0},
        {"netcore2147483647.2147483647", true, 2147483647, 2147483647},
        {"netcore0000000000000000000001.0", true, 1, 0},
        {"netcore2147483648.0", false, 0, 0},
        {"netcore99999999999.0", false, 0, 0},
        {"netcore8", false, 0, 0},
        {"netcore8.0.1", false, 0, 0},
        {"Netcore8.0", false, 0, 0},
        {"NETCORE8.0", false, 0, 0},
        {"netcore8.x", false, 0, 0},
        {"netcore.0", false, 0, 0},
        {"netcore8.", false, 0, 0},
        {"netcore.", false, 0, 0},
        {"netcore", false, 0, 0},
        {"netcore-8.0", false, 0, 0},
        {"netcore+8.0", false, 0, 0},
        {"netcore 8.0", false, 0, 0},
        {"netcore8.0 ", false, 0, 0},
        {"xnetcore8.0", false, 0, 0},
        {"netcor8.0", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        NetcoreVersion version;
        version.major = -7;
        version.minor = -7;
        EXPECT_EQ(try_parse(c.name, version), c.ok) << "name '" << c.name << "'";
        if (c.ok) {
            EXPECT_EQ(version.major, c.major) << c.name;
            EXPECT_EQ(version.minor, c.minor) << c.name;
        } else {
            EXPECT_EQ(version.major, -7) << c.name;
            EXPECT_EQ(version.minor, -7) << c.name;
        }
    }
}

TEST(NetcoreVersionOrder, MajorFirstThenMinorNumerically) {
    std::vector<NetcoreVersion> versions = {{10, 0}, {8, 10}, {6, 0}, {8, 9}, {8, 0}};
    std::sort(versions.begin(), versions.end());
    const std::vector<std::pair<int, int>> expected = {{6, 0}, {8, 0}, {8, 9}, {8, 10}, {10, 0}};
    ASSERT_EQ(versions.size(), expected.size());
    for (std::size_t i = 0; i < versions.size(); ++i) {
        EXPECT_EQ(versions[i].major, expected[i].first) << i;
        EXPECT_EQ(versions[i].minor, expected[i].second) << i;
    }
    const NetcoreVersion a{8, 0};
    const NetcoreVersion b{8, 0};
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    // Signed comparison.
    EXPECT_TRUE((NetcoreVersion{-1, 5}) < (NetcoreVersion{0, 0}));
}

TEST(NetcoreSplit, OnlyAtASingleDot) {
    std::string first = "f";
    std::string second = "s";
    EXPECT_TRUE(split("8.10", first, second));
    EXPECT_EQ(first, "8");
    EXPECT_EQ(second, "10");
    EXPECT_TRUE(split(".", first, second));
    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "");
    EXPECT_FALSE(split("8", first, second));
    EXPECT_FALSE(split("8.0.1", first, second));
    EXPECT_FALSE(split("..", first, second));
    EXPECT_FALSE(split("", first, second));
}

TEST(NetcoreTryParseInt, DigitsThatFitInt32) {
    const struct {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"0", true, 0},
        {"7", true, 7},
        {"007", true, 7},
        {"2147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"4294967296", false, 0},
        {"99999999999999999999999", false, 0},
        {"", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1a", false, 0},
        {"\xd9\xa3", false, 0},  // a non-ASCII digit
    };
    for (const auto& c : cases) {
        int32_t value = -9;
        EXPECT_EQ(try_parse_int(c.text, value), c.ok) << "text '" << c.text << "'";
        EXPECT_EQ(value, c.ok ? c.value : -9) << "text '" << c.text << "'";
    }
}

TEST(StrUtils, SubstrClampsInsteadOfThrowing) {
    EXPECT_EQ(pal::cxxaw_substr("netcore8.0", 7), "8.0");
    EXPECT_EQ(pal::cxxaw_substr("netcore8.0", 0, 7), "netcore");
    EXPECT_EQ(pal::cxxaw_substr("abc", 1, 100), "bc");
    EXPECT_EQ(pal::cxxaw_substr("abc", 3), "");
    EXPECT_EQ(pal::cxxaw_substr("abc", 4), "");
}

TEST(StrUtils, IsDigitStr) {
    EXPECT_TRUE(pal::cxxaw_isdigitstr("0123456789"));
    EXPECT_FALSE(pal::cxxaw_isdigitstr(""));
    EXPECT_FALSE(pal::cxxaw_isdigitstr("12 "));
    EXPECT_FALSE(pal::cxxaw_isdigitstr("1.2"));
    EXPECT_FALSE(pal::cxxaw_isdigitstr("/"));  // the characters next to the digits
    EXPECT_FALSE(pal::cxxaw_isdigitstr(":"));
    EXPECT_FALSE(pal::cxxaw_isdigitstr(std::string("1\0" "2", 3)));
}

}  // namespace
