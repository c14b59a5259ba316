// The generic CLR side of generated entry points for dates, times, decimals,
// GUIDs, characters and nullable values: what it decodes of each argument
// (as the call log shows it) and how it fills their results.
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "standin/generated.h"

namespace {

using standin::ClrException;
using standin::gen::CallRecord;
using standin::gen::EntryDesc;
using standin::gen::ParamDesc;
using standin::gen::TypeDesc;
using standin::gen::Value;
using namespace standin::gen;

const TypeDesc k_type = {"Standin.Tests.Records", "Standin.Tests.WrpCs_Records", nullptr, K_STATIC,
                         nullptr, nullptr};

const ParamDesc k_take_params[] = {
    {"when", P_DATETIME, 0}, {"span", P_TIMESPAN, 0}, {"amount", P_DECIMAL, 0},
    {"id", P_GUID, 0},       {"letter", P_CHAR, 0},
};
EntryDesc k_take = {&k_type, "call_000_Take", E_STATIC_CALL, "Take", R_VOID, nullptr,
                    k_take_params, 5};

const ParamDesc k_level_params[] = {{"level", P_NULLABLE, P_INT}, {"amount", P_NULLABLE, P_DECIMAL}};
EntryDesc k_level = {&k_type, "call_000_Level", E_STATIC_CALL, "Level", R_VOID, nullptr,
                     k_level_params, 2};

EntryDesc k_amount = {&k_type, "call_000_Amount", E_STATIC_CALL, "Amount", R_DECIMAL, nullptr,
                      nullptr, 0};
EntryDesc k_count = {&k_type, "call_000_Count", E_STATIC_CALL, "Count", R_INT | R_NULLABLE,
                     nullptr, nullptr, 0};
EntryDesc k_letter = {&k_type, "call_000_Letter", E_STATIC_CALL, "Letter", R_CHAR, nullptr,
                      nullptr, 0};

CallRecord last_call() {
    const std::vector<CallRecord> log = call_log();
    EXPECT_FALSE(log.empty());
    return log.empty() ? CallRecord() : log.back();
}

int64_t word(const Value& v) {
    int64_t w = 0;
    std::memcpy(&w, v.bytes.data(), sizeof(w));
    return w;
}

class StandinRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_logging(true);
        clear_call_log();
        clear_scripts();
    }
    void TearDown() override { clear_scripts(); }
};

TEST_F(StandinRecordsTest, DecodesEachRecordArgument) {
    const int64_t when = static_cast<int64_t>(1ull << 62 | 637135970450000000ull);
    const uint32_t amount[4] = {150, 0, 0, 0x80000000u | (2u << 16)};  // -1.50
    const uint8_t id[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    entry<k_take, void, int64_t, int64_t, const uint32_t*, const uint8_t*, unsigned short>(
        when, -10, amount, id, static_cast<unsigned short>(0x20AC));
    const CallRecord call = last_call();
    ASSERT_EQ(call.args.size(), 5u);
    EXPECT_EQ(call.args[0].kind, Value::RECORD);
    EXPECT_EQ(call.args[0].s, u"DateTime");
    EXPECT_EQ(word(call.args[0]), when);
    EXPECT_EQ(call.args[1].s, u"TimeSpan");
    EXPECT_EQ(call.args[1].i, -10);
    EXPECT_EQ(record_text(call.args[2]), "-1.50");
    EXPECT_EQ(record_text(call.args[3]), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(call.args[4].kind, Value::STRING);
    EXPECT_EQ(call.args[4].s, u"\u20AC");
}

TEST_F(StandinRecordsTest, DecimalTextKeepsScaleAndLeadingZeros) {
    struct Case {
        uint32_t words[4];
        const char* text;
    } cases[] = {
        {{0, 0, 0, 0}, "0"},
        {{5, 0, 0, 3u << 16}, "0.005"},
        {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0}, "79228162514264337593543950335"},
        {{1, 0, 0, 0x80000000u | (28u << 16)}, "-0.0000000000000000000000000001"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(record_text(Value::of_record(u"Decimal", c.words, sizeof(c.words))), c.text);
    }
}

TEST_F(StandinRecordsTest, NullableArgumentsWithoutAValueMustBeZeroed) {
    const uint32_t zero[4] = {0, 0, 0, 0};
    const uint32_t one[4] = {1, 0, 0, 0};
    entry<k_level, void, int32_t, int, int32_t, const uint32_t*>(0, 0, 1, one);
    CallRecord call = last_call();
    EXPECT_EQ(call.args[0].kind, Value::NONE);
    EXPECT_EQ(record_text(call.args[1]), "1");
    entry<k_level, void, int32_t, int, int32_t, const uint32_t*>(1, 5, 0, zero);
    call = last_call();
    EXPECT_EQ(call.args[0].i, 5);
    EXPECT_EQ(call.args[1].kind, Value::NONE);
    EXPECT_THROW((entry<k_level, void, int32_t, int, int32_t, const uint32_t*>(0, 3, 0, zero)),
                 ClrException);
    EXPECT_THROW((entry<k_level, void, int32_t, int, int32_t, const uint32_t*>(0, 0, 0, one)),
                 ClrException);
}

TEST_F(StandinRecordsTest, FillsRecordAndNullableResults) {
    uint32_t words[4] = {9, 9, 9, 9};
    entry<k_amount, void, uint32_t*>(words);  // the default decimal: zero
    EXPECT_EQ(words[0] | words[1] | words[2] | words[3], 0u);
    script_result(k_type.clr_class, "call_000_Amount", Value::of_int(-7), {}, 1);
    entry<k_amount, void, uint32_t*>(words);
    EXPECT_EQ(words[0], 7u);
    EXPECT_EQ(words[3], 0x80000000u);

    int32_t has_value = 7;
    EXPECT_EQ((entry<k_count, int, int32_t*>(&has_value)), 0);
    EXPECT_EQ(has_value, 0);
    script_result(k_type.clr_class, "call_000_Count", Value::of_int(42), {}, 1);
    EXPECT_EQ((entry<k_count, int, int32_t*>(&has_value)), 42);
    EXPECT_EQ(has_value, 1);

    script_result(k_type.clr_class, "call_000_Letter", Value::of_string(u"x"), {}, 1);
    EXPECT_EQ((entry<k_letter, unsigned short>()), u'x');
}

}  // namespace
