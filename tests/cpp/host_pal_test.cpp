// Platform layer: environment, paths, lists, console output and the two
// folder scans.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "ruzuvud/host/pal.h"
#include "test_support.h"

namespace {

using rzv_test::FdCapture;
using rzv_test::ScopedEnv;
using rzv_test::TempDir;

// Name of the library file that makes a runtime folder count. The search tests plant it in
// candidate folders and pass the same constant to the search, so both sides agree on it.
const char k_wrap[] = "libquarel.embed.coreclrwrap.so";
const char k_var[] = "RZV_PAL_TEST_VARIABLE";

// The text starts as "stale" so that a getenv that returns false but leaves its output alone fails
// here. Callers may rely on getting an empty string.
TEST(PalGetenv, UnsetClearsTheTextAndIsFalse) {
    ScopedEnv env(k_var, std::nullopt);
    std::string value = "stale";
    EXPECT_FALSE(pal::getenv(k_var, value));
    EXPECT_EQ(value, "");
}

// A variable set to nothing gives the same false and cleared text as an unset one, so a caller
// cannot tell the two apart through this function.
TEST(PalGetenv, EmptyValueCountsAsAbsent) {
    ScopedEnv env(k_var, std::string());
    std::string value = "stale";
    EXPECT_FALSE(pal::getenv(k_var, value));
    EXPECT_EQ(value, "");
}

// The space in the value shows that the text comes back whole, neither split nor trimmed.
TEST(PalGetenv, SetValueIsReturned) {
    ScopedEnv env(k_var, std::string("/opt/x y"));
    std::string value;
    EXPECT_TRUE(pal::getenv(k_var, value));
    EXPECT_EQ(value, "/opt/x y");
}

// Parsing is in base ten and stops at the first character that is no digit: "7x" gives 7, "0x10"
// gives 0 because the x ends it, and "010" gives 10, not the octal 8. Text without leading digits
// gives 0, so a caller cannot tell "abc" from "0". 4294967297 is 2^32 + 1, hence 1.
TEST(PalToInt, ReadsLeadingDigitsLikeStrtol) {
    const struct {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"1", 1},      {"2", 2},       {"0", 0},   {"-1", -1},
        {"", 0},       {"abc", 0},     {"7x", 7},  {" 12", 12},
        {"+3", 3},     {"0x10", 0},    {"010", 10},
        // A value beyond 32 bits is taken modulo 2^32.
        {"4294967297", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pal::to_int(c.text), c.expected) << "text '" << c.text << "'";
    }
}

TEST(PalIsFileExists, FilesAndFoldersExistMissingPathsDoNot) {
    TempDir dir;
    // Touching a/file.txt also makes the folder a, which the second check below depends on.
    const std::string file = dir.touch("a/file.txt");
    EXPECT_TRUE(pal::is_file_exists(file));
    EXPECT_TRUE(pal::is_file_exists(dir / "a"));
    EXPECT_FALSE(pal::is_file_exists(dir / "a/missing.txt"));
    EXPECT_FALSE(pal::is_file_exists(""));
}

// path_append changes its first argument in place, so each case starts from a string of its own.
TEST(PalPathAppend, EmptyPathBecomesThePartOtherwiseOneSlashIsAdded) {
    std::string empty;
    pal::path_append(empty, "lib.so");
    EXPECT_EQ(empty, "lib.so");

    std::string path = "/opt/rt";
    pal::path_append(path, std::string("lib.so"));
    EXPECT_EQ(path, "/opt/rt/lib.so");

    // No test for a trailing "/".
    std::string trailing = "/opt/rt/";
    // The slash is added whatever the path ends with, so this result has two. POSIX resolves it
    // like the path with one, but a plain text comparison of the two spellings fails.
    pal::path_append(trailing, "lib.so");
    EXPECT_EQ(trailing, "/opt/rt//lib.so");

    std::string unchanged = "/opt";
    // A null part is a no-op: not even the separator is added.
    pal::path_append(unchanged, static_cast<const char*>(nullptr));
    EXPECT_EQ(unchanged, "/opt");
}

// Unlike path_append, build_path returns a new string. An empty base follows the same rule as
// there: the part comes back alone, without a leading slash that would make it absolute.
TEST(PalBuildPath, AcceptsLiteralsCStringsAndStringsAndKeepsTheBase) {
    const std::string base = "/opt/rt";
    const char* c_string = "b.so";
    EXPECT_EQ(pal::build_path(base, "a.so"), "/opt/rt/a.so");
    EXPECT_EQ(pal::build_path(base, c_string), "/opt/rt/b.so");
    EXPECT_EQ(pal::build_path(base, std::string("c.so")), "/opt/rt/c.so");
    EXPECT_EQ(pal::build_path(std::string(), "a.so"), "a.so");
    EXPECT_EQ(base, "/opt/rt");
}

// The cut is at the last slash, and that slash is dropped. "/python" therefore gives an empty
// text, the same as a name without a slash, and "/a/b/" gives "/a/b" rather than "/a", because its
// last slash is the trailing one.
TEST(PalPathGetDirectory, TextBeforeTheLastSlash) {
    EXPECT_EQ(pal::path_get_directory("/usr/bin/python3.11"), "/usr/bin");
    EXPECT_EQ(pal::path_get_directory("/python"), "");
    EXPECT_EQ(pal::path_get_directory("python"), "");
    EXPECT_EQ(pal::path_get_directory(""), "");
    EXPECT_EQ(pal::path_get_directory("/a/b/"), "/a/b");
}

TEST(PalGetEntryPointExe, IsThisProcesssExecutable) {
    const std::string exe = pal::get_entry_point_exe();
    // This has to be an ASSERT: front() on an empty string is undefined behaviour.
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), '/');
    // On Linux /proc/self/exe is a link to the running binary. canonical() resolves it, so the
    // function has to return the fully resolved path too.
    EXPECT_EQ(exe, rzv_test::fs::canonical("/proc/self/exe").string());
}

// With the flag set, an element is dropped if it occurred anywhere earlier, not just directly
// before: {x, y, x} gives "x:y". The first occurrence keeps its place.
TEST(PalJoin, SeparatesAndOptionallySkipsRepeats) {
    const std::vector<std::string> xyx = {"x", "y", "x"};
    EXPECT_EQ(pal::join(xyx, ':', false), "x:y:x");
    EXPECT_EQ(pal::join(xyx, ':', true), "x:y");
    EXPECT_EQ(pal::join({}, ':', false), "");
    EXPECT_EQ(pal::join({}, ':', true), "");
    EXPECT_EQ(pal::join({"only"}, ';', false), "only");
    // Repeats at the front are skipped without leaving a separator behind.
    EXPECT_EQ(pal::join({"a", "a", "b", "b", "a"}, ':', true), "a:b");
    // Empty strings are elements like others. Without skipping, both leave their separator, ":a:";
    // with skipping, the second empty one is a repeat, which leaves ":a".
    EXPECT_EQ(pal::join({"", "a", ""}, ':', false), ":a:");
    EXPECT_EQ(pal::join({"", "a", ""}, ':', true), ":a");
}

// out_vprintf takes a va_list, so this variadic wrapper makes one from ordinary arguments. The
// attribute has the compiler check those arguments against the format, as it does for printf.
void print_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    pal::out_vprintf(format, args);
    va_end(args);
}

// The same wrapper for the standard error side.
void print_err(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_err(const char* format, ...) {
    va_list args;
    va_start(args, format);
    pal::err_vprintf(format, args);
    va_end(args);
}

// Neither format carries a line end, so each "\r\n" comes from the function. The calls alternate
// between the streams to show that each capture gets its own lines, in order.
TEST(PalVprintf, FormatsAndEndsEachLineWithCrLf) {
    FdCapture out(1);
    FdCapture err(2);
    print_out("a %d '%s'", 5, "x");
    print_err("e %s", "y");
    print_out("%s", "b");
    EXPECT_EQ(err.finish(), "e y\r\n");
    EXPECT_EQ(out.finish(), "a 5 'x'\r\nb\r\n");
}

// ---- runtime-folder search ---------------------------------------------

TEST(PalGetMajorNetcorePath, NewestVersionWinsByNumberNotByText) {
    // Compared as text, "netcore8.9" would come last, since '8' is greater than '1'. Compared as
    // numbers, major 10 beats 8 and 6.
    TempDir root;
    root.touch(std::string("netcore6.0/") + k_wrap);
    root.touch(std::string("netcore8.0/") + k_wrap);
    root.touch(std::string("netcore10.0/") + k_wrap);
    root.touch(std::string("netcore8.9/") + k_wrap);
    std::string path;
    ASSERT_TRUE(pal::get_major_netcore_path(root.path(), k_wrap, path));
    // The result is the folder, not the path of the library in it.
    EXPECT_EQ(path, root / "netcore10.0");
}

TEST(PalGetMajorNetcorePath, MinorDecidesBetweenEqualMajors) {
    TempDir root;
    root.touch(std::string("netcore8.10/") + k_wrap);
    root.touch(std::string("netcore8.9/") + k_wrap);
    std::string path;
    ASSERT_TRUE(pal::get_major_netcore_path(root.path(), k_wrap, path));
    EXPECT_EQ(path, root / "netcore8.10");
}

TEST(PalGetMajorNetcorePath, FolderWithoutTheLibraryIsPassedOver) {
    TempDir root;
    root.touch(std::string("netcore6.0/") + k_wrap);
    root.touch("netcore8.0/libcoreclr.so");
    std::string path;
    ASSERT_TRUE(pal::get_major_netcore_path(root.path(), k_wrap, path));
    EXPECT_EQ(path, root / "netcore6.0");
}

TEST(PalGetMajorNetcorePath, NonMatchingNamesAndNonFoldersAreIgnored) {
    TempDir root;
    // A name has to be "netcore", digits, one dot and digits, from its first character to its
    // last, with numbers in range. The library is put into each of these folders, so the name
    // alone is what rules them out.
    for (const char* name : {"netcore8", "netcore8.0.1", "Netcore8.0", "netcore8.x", "netcore.0",
                             "netcore99999999999.0", "netcore9.", "netcore-9.0", "xnetcore9.0"}) {
        root.touch(std::string(name) + "/" + k_wrap);
    }
    // A file and a symbolic link with a runtime folder name are no folders.
    root.touch("netcore11.0");
    root.touch(std::string("target/") + k_wrap);
    // The link leads to a folder that does hold the library, so being a link is the one thing that
    // excludes it.
    rzv_test::fs::create_directory_symlink(root / "target", root / "netcore12.0");

    // A failed search leaves the output as it was, unlike pal::getenv, which clears it.
    std::string path = "unchanged";
    EXPECT_FALSE(pal::get_major_netcore_path(root.path(), k_wrap, path));
    EXPECT_EQ(path, "unchanged");

    // One good folder among the rejected ones shows that those are skipped and do not end the
    // search.
    root.touch(std::string("netcore6.0/") + k_wrap);
    ASSERT_TRUE(pal::get_major_netcore_path(root.path(), k_wrap, path));
    EXPECT_EQ(path, root / "netcore6.0");
}

// The search copes with a root ending in a slash, where path_append would give two.
TEST(PalGetMajorNetcorePath, TrailingSlashOfTheRootIsNotDoubled) {
    TempDir root;
    root.touch(std::string("netcore8.0/") + k_wrap);
    std::string path;
    ASSERT_TRUE(pal::get_major_netcore_path(root.path() + "/", k_wrap, path));
    EXPECT_EQ(path, root.path() + "/netcore8.0");
}

// "06.00" and "6.0" are both version 6.0, so the numbers cannot decide. The winner must be
// netcore6.0 whichever of the two the listing gives first. netcore5.9 shows that a larger minor
// does not outweigh a smaller major.
TEST(PalGetMajorNetcorePath, LeadingZerosParseAndEqualVersionsChooseDeterministically) {
    TempDir root;
    root.touch(std::string("netcore06.00/") + k_wrap);
    root.touch(std::string("netcore6.0/") + k_wrap);
    root.touch(std::string("netcore5.9/") + k_wrap);
    std::string path;
    ASSERT_TRUE(pal::get_major_netcore_path(root.path(), k_wrap, path));
    EXPECT_EQ(path, root / "netcore6.0");
}

// A missing folder, an existing empty one and an empty path all give a plain false.
TEST(PalGetMajorNetcorePath, UnreadableOrEmptyRootFindsNothing) {
    TempDir root;
    std::string path;
    EXPECT_FALSE(pal::get_major_netcore_path(root / "missing", k_wrap, path));
    EXPECT_FALSE(pal::get_major_netcore_path(root.path(), k_wrap, path));
    EXPECT_FALSE(pal::get_major_netcore_path("", k_wrap, path));
}

// ---- application-folder scan -------------------------------------------

// The names of `root`'s sub-folders in the order the listing gives them.
std::vector<std::string> listing_order(const std::string& root) {
    // The file system gives entries in no specified order, so the test reads that order instead of
    // assuming one. It matches the scan's as long as the folder does not change in between.
    std::vector<std::string> names;
    for (const auto& entry : rzv_test::fs::directory_iterator(root)) {
        // is_directory() follows links, so a link to a folder has to be excluded separately.
        if (entry.is_directory() && !entry.is_symlink()) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

// Inserting at the front reverses the listing. If it gives a, canvaslib, c, b, the expected list
// is b, c, a, canvaslib. The plain file must not appear.
TEST(PalGetAppFolders, ReverseListingOrderWithCanvaslibLast) {
    TempDir root;
    for (const char* name : {"a", "canvaslib", "b", "c"}) {
        root.mkdir(name);
    }
    root.touch("file.txt");
    std::vector<std::string> expected;
    for (const std::string& name : listing_order(root.path())) {
        if (name != "canvaslib") {
            expected.insert(expected.begin(), root / name);
        }
    }
    expected.push_back(root / "canvaslib");

    std::vector<std::string> folders;
    pal::get_app_folders(root.path(), false, folders);
    EXPECT_EQ(folders, expected);
}

// Found folders go in front of what the list already holds and canvaslib goes behind it. With a
// single ordinary sub-folder the expected order does not depend on the listing.
TEST(PalGetAppFolders, AddsToTheListGivenAndHonoursATrailingSlash) {
    TempDir root;
    root.mkdir("a");
    root.mkdir("canvaslib");
    std::vector<std::string> folders = {"/earlier"};
    pal::get_app_folders(root.path() + "/", false, folders);
    const std::vector<std::string> expected = {root / "a", "/earlier", root / "canvaslib"};
    EXPECT_EQ(folders, expected);
}

// In debug mode a folder without a debug sub-folder, b here, adds nothing; it is not taken itself
// as a fallback.
TEST(PalGetAppFolders, DebugTakesOnlyTheDebugSubFolders) {
    TempDir root;
    root.mkdir("a/debug");
    root.mkdir("b");
    root.mkdir("canvaslib/debug");
    std::vector<std::string> folders;
    pal::get_app_folders(root.path(), true, folders);
    const std::vector<std::string> expected = {root / "a/debug", root / "canvaslib/debug"};
    EXPECT_EQ(folders, expected);
}

// The second call scans a root that exists but is empty: no canvaslib path is added for a folder
// that is not there.
TEST(PalGetAppFolders, UnreadableRootLeavesTheListUnchanged) {
    TempDir root;
    std::vector<std::string> folders = {"/kept"};
    pal::get_app_folders(root / "missing", false, folders);
    EXPECT_EQ(folders, std::vector<std::string>{"/kept"});
    pal::get_app_folders(root.path(), false, folders);
    EXPECT_EQ(folders, std::vector<std::string>{"/kept"});
}

// ---- dynamic loader ------------------------------------------------------

TEST(PalLoader, LoadLookUpResolveAndFree) {
    const std::string path = RZV_TINY_LIB_PATH;
    // The handle starts as a non-null dummy, so the check for null below proves that a failed
    // get_module writes its output.
    pal::dll_t handle = reinterpret_cast<pal::dll_t>(1);
    // get_module finds a library that is already loaded and does not load it, so this check has to
    // come before load_library.
    ASSERT_FALSE(pal::get_module(path, handle));
    EXPECT_EQ(handle, nullptr);

    pal::dll_t loaded = pal::load_library(path);
    ASSERT_NE(loaded, nullptr);
    // The cast is unchecked: the function type has to match the library's own definition.
    auto answer = reinterpret_cast<int (*)()>(pal::get_symbol(loaded, "rzv_tiny_lib_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(pal::get_symbol(loaded, "rzv_no_such_symbol"), nullptr);

    pal::dll_t again = nullptr;
    ASSERT_TRUE(pal::get_module(path, again));
    EXPECT_EQ(again, loaded);
    // The handle from get_module is given back like the one from load_library. After both frees
    // the module is no longer found.
    pal::free_library(again);
    pal::free_library(loaded);
    EXPECT_FALSE(pal::get_module(path, again));

    // A file that cannot be loaded gives null, not an exception.
    EXPECT_EQ(pal::load_library(path + ".missing"), nullptr);
}

}  // namespace
