#include "ruzuvud/bridge/value_builders.h"

const int32_t DateTimeArgBuilder::k_days_to_month_365[13] = {0,   31,  59,  90,  120, 151, 181,
                                                             212, 243, 273, 304, 334, 365};
const int32_t DateTimeArgBuilder::k_days_to_month_366[13] = {0,   31,  60,  91,  121, 152, 182,
                                                             213, 244, 274, 305, 335, 366};

bool DateTimeArgBuilder::is_leap_year() const {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

bool DateTimeArgBuilder::to_ticks_non_kind(int64_t* out) const {
    if (year < 1 || year > 9999 || month < 1 || month > 12) {
        return false;
    }
    const int32_t* days_to_month = is_leap_year() ? k_days_to_month_366 : k_days_to_month_365;
    if (day < 1 || day > days_to_month[month] - days_to_month[month - 1]) {
        return false;
    }
    const int64_t y = year - 1;
    const int64_t days = y * 365 + y / 4 - y / 100 + y / 400 + days_to_month[month - 1] + day - 1;
    const int64_t sec = second == 60 ? 59 : second;
    const int64_t ticks = days * k_ticks_per_day + hour * k_ticks_per_hour +
                          minute * k_ticks_per_minute + sec * k_ticks_per_second +
                          static_cast<int64_t>(microsecond) * 10;
    if (ticks < 0 || ticks > k_max_ticks) {
        return false;
    }
    *out = ticks;
    return true;
}

void DateTimeArgBuilder::add_shift(int64_t* ticks) const {
    *ticks = static_cast<int64_t>(static_cast<uint64_t>(*ticks) |
                                  (static_cast<uint64_t>(kind & 3) << 62));
}

bool DateTimeArgBuilder::to_ticks(int64_t* out) const {
    if (!to_ticks_non_kind(out)) {
        return false;
    }
    add_shift(out);
    return true;
}

bool DateTimeArgBuilder::to_utc_ticks(int64_t offset, int64_t* out) const {
    int64_t clock = 0;
    if (!to_ticks_non_kind(&clock)) {
        return false;
    }
    if ((offset > 0 && clock < offset) || (offset < 0 && clock > k_max_ticks + offset)) {
        return false;
    }
    *out = clock - offset;
    add_shift(out);
    return true;
}

void DateTimeArgBuilder::to_time_ticks(int64_t offset, int64_t* out) const {
    const int64_t sec = second == 60 ? 59 : second;
    const int64_t t = hour * k_ticks_per_hour + minute * k_ticks_per_minute +
                      sec * k_ticks_per_second + static_cast<int64_t>(microsecond) * 10;
    const int64_t r = offset % k_ticks_per_day;
    *out = ((t + k_ticks_per_day) - r) % k_ticks_per_day;
    add_shift(out);
}

void DateTimeArgBuilder::from_ticks(int64_t word) {
    const uint64_t bits = static_cast<uint64_t>(word);
    kind = static_cast<int32_t>(bits >> 62);
    const int64_t ticks = static_cast<int64_t>(bits & ((uint64_t(1) << 62) - 1));
    int64_t n = ticks / k_ticks_per_day;
    const int64_t y400 = n / 146097;
    n -= y400 * 146097;
    int64_t y100 = n / 36524;
    if (y100 == 4) {
        y100 = 3;
    }
    n -= y100 * 36524;
    const int64_t y4 = n / 1461;
    n -= y4 * 1461;
    int64_t y1 = n / 365;
    if (y1 == 4) {
        y1 = 3;
    }
    n -= y1 * 365;
    year = static_cast<int32_t>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
    const bool leap = y1 == 3 && (y4 != 24 || y100 == 3);
    const int32_t* days_to_month = leap ? k_days_to_month_366 : k_days_to_month_365;
    int32_t m = static_cast<int32_t>(n >> 5) + 1;
    while (n >= days_to_month[m]) {
        ++m;
    }
    month = m;
    day = static_cast<int32_t>(n - days_to_month[m - 1] + 1);
    hour = static_cast<int32_t>(ticks / k_ticks_per_hour % 24);
    minute = static_cast<int32_t>(ticks / k_ticks_per_minute % 60);
    second = static_cast<int32_t>(ticks / k_ticks_per_second % 60);
    microsecond = static_cast<int32_t>(ticks / 10 % 1000000);
}
