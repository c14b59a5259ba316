// Host tracing: the switch, its environment variable and the two streams.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ruzuvud/host/host_trace.h"
#include "test_support.h"

namespace {

using rzv_test::FdCapture;
using rzv_test::ScopedEnv;

// Every test starts and ends with tracing off.
class TraceTest : public ::testing::Test {
protected:
    // The switch is global to the process, and initialize() ignores the variable once it is on, so
    // a test that left it on would change the result of the next.
    void SetUp() override { trace::disable(); }
    void TearDown() override { trace::disable(); }
};

// The number has to be above zero: "-1" is not, "abc" and "x1" have no leading digits and read as
// 0, and 4294967296 is 2^32, which is 0 in 32 bits.
TEST_F(TraceTest, VariableValuesThatLeaveTracingOff) {
    const std::optional<std::string> values[] = {std::nullopt, std::string(""), std::string("0"),
                                                 std::string("-1"), std::string("abc"),
                                                 std::string("x1"), std::string("4294967296")};
    for (const auto& value : values) {
        // The variable has to be in place before initialize(), which reads it.
        ScopedEnv env("COREHOST_TRACE", value);
        FdCapture out(1);
        trace::initialize();
        trace::info("info %d", 1);
        trace::verbose("verbose");
        trace::warning("warning");
        EXPECT_EQ(out.finish(), "") << "COREHOST_TRACE=" << value.value_or("<unset>");
        EXPECT_FALSE(trace::is_enabled()) << value.value_or("<unset>");
    }
}

TEST_F(TraceTest, PositiveValueTurnsTracingOnWithAFirstLine) {
    for (const char* value : {"1", "2", "17", "3abc"}) {
        // Without this the second value would find tracing already on, and initialize() would
        // print no first line. "3abc" counts as 3.
        trace::disable();
        ScopedEnv env("COREHOST_TRACE", std::string(value));
        FdCapture out(1);
        trace::initialize();
        EXPECT_TRUE(trace::is_enabled()) << value;
        trace::info("info %s", "a");
        trace::verbose("verbose %d", 2);
        trace::warning("warning '%s'", "w");
        EXPECT_EQ(out.finish(),
                  "CLR host tracing enabled\r\ninfo a\r\nverbose 2\r\nwarning 'w'\r\n")
            << "COREHOST_TRACE=" << value;
    }
}

// Two calls that both see "1" still give a single first line.
TEST_F(TraceTest, InitializeDoesNothingOnceTracingIsOn) {
    ScopedEnv env("COREHOST_TRACE", std::string("1"));
    FdCapture out(1);
    trace::initialize();
    trace::initialize();
    {
        // Even a variable that now says "off" does not turn it off again.
        ScopedEnv off("COREHOST_TRACE", std::string("0"));
        trace::initialize();
    }
    EXPECT_TRUE(trace::is_enabled());
    EXPECT_EQ(out.finish(), "CLR host tracing enabled\r\n");
}

// error() ignores the switch, so "first 1" gets out while tracing is off.
TEST_F(TraceTest, ErrorsGoToStandardErrorWhetherOnOrOff) {
    FdCapture out(1);
    FdCapture err(2);
    trace::error("first %d", 1);
    trace::enable();
    trace::error("second %s", "x");
    trace::info("info");
    EXPECT_EQ(err.finish(), "first 1\r\nsecond x\r\n");
    // enable() prints no first line of its own; that line comes from initialize().
    EXPECT_EQ(out.finish(), "info\r\n");
}

TEST_F(TraceTest, EnableAndDisableSetTheSwitch) {
    trace::enable();
    EXPECT_TRUE(trace::is_enabled());
    // The variable is read directly too, since is_enabled() and g_enabled have to agree.
    EXPECT_TRUE(trace::g_enabled);
    trace::disable();
    EXPECT_FALSE(trace::is_enabled());
    FdCapture out(1);
    trace::info("dropped");
    EXPECT_EQ(out.finish(), "");
}

}  // namespace
