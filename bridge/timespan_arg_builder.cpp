/*
 * Converts between 100-nanosecond ticks and days, seconds and microseconds, and refuses spans that
 * do not fit 64-bit ticks.
 */
#include "ruzuvud/bridge/value_builders.h"

namespace {

constexpr int64_t k_ticks_per_day = 864000000000LL;
constexpr int64_t k_ticks_per_second = 10000000LL;
constexpr int64_t k_us_per_second = 1000000LL;
constexpr int64_t k_us_per_day = 86400000000LL;

}  // namespace

void TimeSpanArgBuilder::from_ticks(int64_t t) {
    // Division truncates toward zero, so negative ticks give parts that are zero or negative: -10
    // ticks become 0, 0, -1.
    days = static_cast<int32_t>(t / k_ticks_per_day);
    seconds = static_cast<int32_t>(t / k_ticks_per_second - static_cast<int64_t>(days) * 86400);
    microseconds = static_cast<int32_t>(t / 10 - (t / k_ticks_per_second) * k_us_per_second);
}

void TimeSpanArgBuilder::normalize() {
    // Moves one day into the smaller parts so that all signs agree: -1 day, 86399 s, 999999 us
    // becomes 0, 0, -1.
    days += 1;
    const int64_t total = static_cast<int64_t>(seconds) * k_us_per_second + microseconds - k_us_per_day;
    seconds = static_cast<int32_t>(total / k_us_per_second);
    microseconds = static_cast<int32_t>(total % k_us_per_second);
}

bool TimeSpanArgBuilder::is_overflow(int64_t s, int64_t us) {
    const int64_t as = s < 0 ? -s : s;
    const int64_t aus = us < 0 ? -us : us;
    // INT64_MAX ticks are 922337203685 s and 477580.7 us.
    return as > 922337203685LL || (as == 922337203685LL && aus > 477580);
}

bool TimeSpanArgBuilder::to_ticks(int64_t* out) {
    if (days < 0) {
        normalize();
    }
    const int64_t s = static_cast<int64_t>(days) * 86400 + seconds;
    if (is_overflow(s, microseconds)) {
        return false;
    }
    *out = (s * k_us_per_second + microseconds) * 10;
    return true;
}
