// Byte properties an object keeps in itself (pack_bytes): they read, compare,
// hash, print, copy and answer the generic getters as the same properties
// stored by name do, and storing one more makes a store of them all.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "standin/generated.h"

namespace {

using standin::ClrException;
using standin::ObjectRef;
using namespace standin::gen;

// The null entry ends the list. The names stand in ascending order, the same order the layouts
// below use and the printed form shows.
const char* const k_shade_properties[] = {"A", "B", "G", "R", nullptr};
const TypeDesc k_shade = {"Standin.Tests.Shade", "Standin.Tests.WrpCs_Shade", nullptr, K_STRUCT,
                          nullptr, k_shade_properties};
// Needs static storage, as it is passed as a template argument to entry in the getter test.
EntryDesc k_get_g = {&k_shade, "get_G", E_GET, "G", R_UINT, nullptr, nullptr, 0};

const PackedBytes k_layout{{"A", "B", "G", "R"}};
// Has the same names as k_layout but is a separate object: bytes packed with one layout are
// refused when read through the other, so a layout is told by its identity and not by its names.
const PackedBytes k_other_layout{{"A", "B", "G", "R"}};

const standin::TypeInfo& shade_type() {
    // The comma expression runs define once, on the first call, and yields true; later calls go
    // straight to the lookup by name.
    static const bool defined = (define(k_shade), true);
    (void)defined;
    return standin::type_named(k_shade.clr_name);
}

ObjectRef packed(uint8_t a, uint8_t b, uint8_t g, uint8_t r) {
    ObjectRef obj = standin::new_object(shade_type());
    // The values follow the layout's name order, so index 2 is G.
    const uint8_t values[4] = {a, b, g, r};
    pack_bytes(*obj, k_layout, values);
    return obj;
}

// The counterpart of packed: the same four values, stored one by one under their names.
ObjectRef stored(uint8_t a, uint8_t b, uint8_t g, uint8_t r) {
    ObjectRef obj = standin::new_object(shade_type());
    const std::pair<const char*, uint8_t> values[] = {{"A", a}, {"B", b}, {"G", g}, {"R", r}};
    for (const auto& v : values) {
        store_property(obj, v.first, Value::of_uint(v.second));
    }
    return obj;
}

// The properties as the test controls list them: name, kind and number.
std::vector<std::pair<std::string, std::pair<int, uint64_t>>> listed(const ObjectRef& obj) {
    std::vector<std::pair<std::string, std::pair<int, uint64_t>>> out;
    for (const auto& kv : properties_of(*obj)) {
        out.emplace_back(kv.first, std::make_pair(static_cast<int>(kv.second.kind), kv.second.u));
    }
    return out;
}

class PackedPropertiesTest : public ::testing::Test {
protected:
    // Keeps the earlier logging setting for TearDown, so a test may switch logging as it likes
    // without affecting the next one.
    void SetUp() override { m_logging = set_logging(false); }
    void TearDown() override { set_logging(m_logging); }
    bool m_logging = false;
};

TEST_F(PackedPropertiesTest, ReadComparePrintAndHashAsStoredOnes) {
    const ObjectRef a = packed(255, 3, 2, 1);
    const ObjectRef b = stored(255, 3, 2, 1);
    // Both forms must list the same names in the same order, with the same kinds and numbers.
    EXPECT_EQ(listed(a), listed(b));
    for (const char* name : {"A", "B", "G", "R"}) {
        Value from_a, from_b;
        ASSERT_TRUE(stored_property(*a, name, &from_a)) << name;
        ASSERT_TRUE(stored_property(*b, name, &from_b)) << name;
        EXPECT_EQ(from_a.kind, Value::UINT) << name;
        EXPECT_EQ(from_a.u, from_b.u) << name;
        ASSERT_NE(property_of(*a, name), nullptr) << name;
        EXPECT_EQ(property_of(*a, name)->u, from_b.u) << name;
    }
    Value none;
    EXPECT_FALSE(stored_property(*a, "Name", &none));
    EXPECT_EQ(property_of(*a, "Name"), nullptr);
    EXPECT_TRUE(standin::clr_equals(*a, b.get()));
    EXPECT_TRUE(standin::clr_equals(*b, a.get()));
    EXPECT_EQ(standin::clr_hash(*a), standin::clr_hash(*b));
    EXPECT_EQ(standin::clr_to_string(*a), standin::clr_to_string(*b));
    EXPECT_EQ(standin::clr_to_string(*a), std::u16string(u"Standin.Tests.Shade {A=255, B=3, G=2, R=1}"));
    // all zero: equal to a shade that stores nothing, as stored zeros are
    const ObjectRef blank = standin::new_object(shade_type());
    EXPECT_TRUE(standin::clr_equals(*packed(0, 0, 0, 0), blank.get()));
    EXPECT_EQ(standin::clr_hash(*packed(0, 0, 0, 0)), standin::clr_hash(*blank));
}

TEST_F(PackedPropertiesTest, EachComponentTellsShadesApart) {
    const uint8_t base[4] = {9, 8, 7, 6};
    for (int k = 0; k < 4; ++k) {
        uint8_t other[4] = {base[0], base[1], base[2], base[3]};
        // Raises one component at a time: for k = 2 the shade 9, 8, 7, 6 becomes 9, 8, 8, 6. A
        // comparison that skipped a component would call the two equal.
        other[k] = static_cast<uint8_t>(other[k] + 1);
        const ObjectRef a = packed(base[0], base[1], base[2], base[3]);
        const ObjectRef b = packed(other[0], other[1], other[2], other[3]);
        const ObjectRef c = stored(other[0], other[1], other[2], other[3]);
        EXPECT_FALSE(standin::clr_equals(*a, b.get())) << k;
        EXPECT_FALSE(standin::clr_equals(*a, c.get())) << k;
        EXPECT_TRUE(standin::clr_equals(*b, c.get())) << k;
        EXPECT_NE(standin::clr_to_string(*a), standin::clr_to_string(*b)) << k;
        uint8_t read[4] = {};
        ASSERT_TRUE(packed_bytes(*b, k_layout, read)) << k;
        EXPECT_EQ(std::vector<uint8_t>(read, read + 4), std::vector<uint8_t>(other, other + 4)) << k;
    }
}

TEST_F(PackedPropertiesTest, GettersAnswerThemEitherWay) {
    for (const bool logged : {false, true}) {
        set_logging(logged);
        // The packed temporary is gone after this line, so the handle is what keeps the object for
        // the getter; free_handle then lets it go.
        void* handle = standin::new_handle(packed(1, 2, 200, 4));
        // The extra parentheses keep the commas of the template arguments from splitting the
        // macro's arguments.
        EXPECT_EQ((entry<k_get_g, uint8_t, void*>(handle)), 200) << logged;
        standin::free_handle(handle);
    }
}

TEST_F(PackedPropertiesTest, StoringOneMakesAStoreOfAllAndLeavesCopiesAsTheyWere) {
    const ObjectRef obj = packed(1, 2, 3, 4);
    // Made before the stores below, so it must keep G at 3 while obj moves on to 30.
    const ObjectRef copy = boxed_copy(obj);
    store_property(obj, "G", Value::of_uint(30));
    store_property(obj, "Name", Value::of_string(u"teal"));
    uint8_t read[4] = {};
    // After a store the object no longer answers as packed, even for A, B and R, which didn't
    // change; they are now read by name.
    EXPECT_FALSE(packed_bytes(*obj, k_layout, read));
    Value name;
    ASSERT_TRUE(stored_property(*obj, "Name", &name));
    EXPECT_EQ(name.s, u"teal");
    // The expected object is a temporary that lives until the end of the full expression, so the
    // pointer from get() stays valid during the comparison.
    EXPECT_TRUE(standin::clr_equals(*obj, [] {
        ObjectRef expected = stored(1, 2, 30, 4);
        store_property(expected, "Name", Value::of_string(u"teal"));
        return expected;
    }().get()));
    // the copy holds the values it was made with
    EXPECT_TRUE(standin::clr_equals(*copy, stored(1, 2, 3, 4).get()));
    ASSERT_TRUE(packed_bytes(*copy, k_layout, read));
    EXPECT_EQ(read[2], 3);
}

TEST_F(PackedPropertiesTest, RefusesWhatItDoesNotKeep) {
    const ObjectRef obj = packed(1, 2, 3, 4);
    // Filled with 7, a value obj doesn't hold, so that a refused read which still wrote to the
    // buffer would show.
    uint8_t read[4] = {7, 7, 7, 7};
    EXPECT_FALSE(packed_bytes(*obj, k_other_layout, read));
    EXPECT_EQ(read[0], 7);
    EXPECT_FALSE(packed_bytes(*stored(1, 2, 3, 4), k_layout, read));
    const uint8_t values[4] = {0, 0, 0, 0};
    // An object that is already packed can't be packed again, even with the same layout.
    EXPECT_THROW(pack_bytes(*obj, k_layout, values), ClrException);
    const PackedBytes unordered{{"R", "G", "B", "A"}};
    // Uses a fresh object, so the names being out of ascending order are the one reason to refuse.
    // This is a std::logic_error, unlike the ClrException above.
    EXPECT_THROW(pack_bytes(*standin::new_object(shade_type()), unordered, values), std::logic_error);
}

}  // namespace
