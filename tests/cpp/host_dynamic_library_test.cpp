// DynamicLibrary: loading, adopting an already loaded library, freeing and
// the move rules.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "ruzuvud/host/dynamic_library.h"
#include "ruzuvud/host/host_trace.h"
#include "ruzuvud/host/pal.h"
#include "test_support.h"

namespace {

using rzv_test::FdCapture;

const std::string k_lib = RZV_TINY_LIB_PATH;
const std::string k_lib2 = RZV_TINY_LIB2_PATH;

bool is_loaded(const std::string& path) {
    pal::dll_t handle = nullptr;
    if (!pal::get_module(path, handle)) {
        return false;
    }
    pal::free_library(handle);
    return true;
}

// Neither test library may stay loaded after a test.
class DynamicLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        trace::disable();
        ASSERT_FALSE(is_loaded(k_lib));
        ASSERT_FALSE(is_loaded(k_lib2));
    }
    void TearDown() override {
        trace::disable();
        EXPECT_FALSE(is_loaded(k_lib));
        EXPECT_FALSE(is_loaded(k_lib2));
    }
};

TEST_F(DynamicLibraryTest, FreshObjectHoldsNothing) {
    DynamicLibrary library;
    EXPECT_EQ(library.get_handle(), nullptr);
    EXPECT_TRUE(library.can_free());
    EXPECT_FALSE(library.is_first_load());
    EXPECT_FALSE(library.free());
    EXPECT_THROW(library.get_symbol("rzv_tiny_lib_answer"), std::logic_error);
}

TEST_F(DynamicLibraryTest, TryLoadBringsTheLibraryInAsFirstLoad) {
    DynamicLibrary library;
    ASSERT_TRUE(DynamicLibrary::try_load(k_lib, "ignored.so", library));
    EXPECT_NE(library.get_handle(), nullptr);
    EXPECT_TRUE(library.is_first_load());
    EXPECT_TRUE(is_loaded(k_lib));
    auto answer = reinterpret_cast<int (*)()>(library.get_symbol("rzv_tiny_lib_answer"));
    EXPECT_EQ(answer(), 42);
    EXPECT_TRUE(library.free());
    EXPECT_EQ(library.get_handle(), nullptr);
    EXPECT_FALSE(library.free());
}

TEST_F(DynamicLibraryTest, AlreadyLoadedLibraryIsAdoptedWithoutFirstLoad) {
    pal::dll_t other_user = pal::load_library(k_lib);
    ASSERT_NE(other_user, nullptr);
    {
        DynamicLibrary library;
        ASSERT_TRUE(DynamicLibrary::try_load(k_lib, "", library));
        EXPECT_EQ(library.get_handle(), other_user);
        EXPECT_FALSE(library.is_first_load());
    }
    // The adopted handle was one more reference: the other user's stays.
    EXPECT_TRUE(is_loaded(k_lib));
    pal::free_library(other_user);
}

TEST_F(DynamicLibraryTest, TryLoadTracesEachStep) {
    trace::enable();
    FdCapture out(1);
    DynamicLibrary first;
    DynamicLibrary second;
    DynamicLibrary missing;
    ASSERT_TRUE(DynamicLibrary::try_load(k_lib, "", first));
    ASSERT_TRUE(DynamicLibrary::try_load(k_lib, "", second));
    ASSERT_FALSE(DynamicLibrary::try_load("/nonexistent/libx.so", "", missing));
    EXPECT_EQ(out.finish(),
              "Try get module...\r\nNo existed module...\r\n"
              "Try get module...\r\nUsing existed module...\r\n"
              "Try get module...\r\nNo existed module...\r\nNo module...\r\n"
              "No: '/nonexistent/libx.so'\r\n");
}

TEST_F(DynamicLibraryTest, FailedTryLoadLeavesTheObjectEmptyAndFreesItsOldLibrary) {
    DynamicLibrary library;
    ASSERT_TRUE(DynamicLibrary::try_load(k_lib, "", library));
    EXPECT_FALSE(DynamicLibrary::try_load(k_lib + ".missing", "", library));
    EXPECT_EQ(library.get_handle(), nullptr);
    EXPECT_FALSE(library.is_first_load());
    EXPECT_FALSE(is_loaded(k_lib));
}

TEST_F(DynamicLibraryTest, LoadThrowsOnFailure) {
    try {
        DynamicLibrary::load(k_lib + ".missing", "x.so");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // the file named, with what is wrong with it
        EXPECT_EQ(std::string(e.what()),
                  "DynamicLibrary::load: Runtime file not loadable (missing): '" + k_lib +
                      ".missing'");
    }
    DynamicLibrary library = DynamicLibrary::load(k_lib, "x.so");
    EXPECT_NE(library.get_handle(), nullptr);
    EXPECT_TRUE(library.is_first_load());
}

TEST_F(DynamicLibraryTest, MissingSymbolIsNamed) {
    DynamicLibrary library = DynamicLibrary::load(k_lib, "");
    try {
        library.get_symbol("coreclr_wrap_shutdown");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No such symbol: coreclr_wrap_shutdown");
    }
}

TEST_F(DynamicLibraryTest, CanFreeFalseKeepsTheLibraryLoaded) {
    pal::dll_t handle = nullptr;
    {
        DynamicLibrary library = DynamicLibrary::load(k_lib, "");
        library.set_can_free(false);
        handle = library.get_handle();
        EXPECT_TRUE(library.free());
        EXPECT_EQ(library.get_handle(), handle);
    }
    EXPECT_TRUE(is_loaded(k_lib));
    pal::free_library(handle);
}

TEST_F(DynamicLibraryTest, MoveAssignmentFreesTheTargetAndTakesTheSource) {
    DynamicLibrary target = DynamicLibrary::load(k_lib, "");
    DynamicLibrary source = DynamicLibrary::load(k_lib2, "");
    const pal::dll_t source_handle = source.get_handle();
    source.set_can_free(false);

    target = std::move(source);
    EXPECT_FALSE(is_loaded(k_lib));
    EXPECT_EQ(target.get_handle(), source_handle);
    EXPECT_TRUE(target.is_first_load());
    EXPECT_TRUE(target.can_free());  // its own, not the source's
    EXPECT_EQ(source.get_handle(), nullptr);
    EXPECT_FALSE(source.is_first_load());
    EXPECT_FALSE(source.can_free());
    EXPECT_FALSE(source.free());
    // The target owns it now: freeing the target unloads it.
    EXPECT_TRUE(target.free());
    EXPECT_FALSE(is_loaded(k_lib2));
}

TEST_F(DynamicLibraryTest, MoveAssignmentIntoAnUnfreeableTargetKeepsItsOldLibrary) {
    DynamicLibrary target = DynamicLibrary::load(k_lib, "");
    const pal::dll_t old_handle = target.get_handle();
    target.set_can_free(false);
    target = DynamicLibrary::load(k_lib2, "");
    EXPECT_FALSE(target.can_free());
    EXPECT_TRUE(target.is_first_load());
    EXPECT_TRUE(is_loaded(k_lib));
    EXPECT_TRUE(is_loaded(k_lib2));
    pal::free_library(target.get_handle());
    pal::free_library(old_handle);
}

TEST_F(DynamicLibraryTest, AdoptedLibraryMovedKeepsFirstLoadFalse) {
    DynamicLibrary owner = DynamicLibrary::load(k_lib, "");
    DynamicLibrary target;
    target = DynamicLibrary::load(k_lib, "");
    EXPECT_FALSE(target.is_first_load());
    EXPECT_EQ(target.get_handle(), owner.get_handle());
}

TEST_F(DynamicLibraryTest, SelfMoveAssignmentKeepsTheLibrary) {
    DynamicLibrary library = DynamicLibrary::load(k_lib, "");
    DynamicLibrary& alias = library;
    library = std::move(alias);
    EXPECT_NE(library.get_handle(), nullptr);
    EXPECT_TRUE(library.is_first_load());
    EXPECT_TRUE(is_loaded(k_lib));
}

TEST_F(DynamicLibraryTest, MoveConstructionTransfersEverything) {
    DynamicLibrary source = DynamicLibrary::load(k_lib, "");
    source.set_can_free(false);
    const pal::dll_t handle = source.get_handle();
    DynamicLibrary moved(std::move(source));
    EXPECT_EQ(moved.get_handle(), handle);
    EXPECT_TRUE(moved.is_first_load());
    EXPECT_FALSE(moved.can_free());
    EXPECT_EQ(source.get_handle(), nullptr);
    moved.set_can_free(true);
}

}  // namespace
