// The arithmetic of the CLR's DateTime, TimeSpan and decimal formats, done
// natively with the CLR's own calendar rules, limits and rounding.  Plain
// C++: no interpreter involved.
#ifndef RUZUVUD_BRIDGE_VALUE_BUILDERS_H
#define RUZUVUD_BRIDGE_VALUE_BUILDERS_H

#include <cstdint>

// 10^n in 64-bit arithmetic (0 <= n <= 19).
class TenPow {
public:
    static uint64_t pow(int n);
};

// A broken-down date and time and its CLR DateTime form: ticks of 100 ns
// since 0001-01-01T00:00:00 in bits 0-61, the kind (0 Unspecified, 1 Utc,
// 2 Local) in bits 62-63.
struct DateTimeArgBuilder {
    static constexpr int64_t k_ticks_per_day = 864000000000LL;
    static constexpr int64_t k_ticks_per_hour = 36000000000LL;
    static constexpr int64_t k_ticks_per_minute = 600000000LL;
    static constexpr int64_t k_ticks_per_second = 10000000LL;
    static constexpr int64_t k_max_ticks = 3155378975999999999LL;  // 9999-12-31T23:59:59.9999999
    // Days before each month, for 365-day and 366-day years.
    static const int32_t k_days_to_month_365[13];
    static const int32_t k_days_to_month_366[13];

    int32_t kind = 0;
    int32_t year = 1;
    int32_t month = 1;
    int32_t day = 1;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t microsecond = 0;

    bool is_leap_year() const;
    // The ticks without the kind; false for a date outside 0001-01-01 to
    // 9999-12-31 or ticks beyond the maximum.  A second of 60 counts as 59.
    bool to_ticks_non_kind(int64_t* out) const;
    // ORs the kind into bits 62 and 63.
    void add_shift(int64_t* ticks) const;
    bool to_ticks(int64_t* out) const;
    // The clock ticks minus the offset, which must lie in the DateTime
    // range, with the kind.
    bool to_utc_ticks(int64_t offset, int64_t* out) const;
    // The time of day minus the offset, wrapped into one day, with the kind
    // (the date fields keep their defaults).
    void to_time_ticks(int64_t offset, int64_t* out) const;
    // The fields of a ticks-and-kind word (the last tick digit is dropped).
    void from_ticks(int64_t word);
};

// A timedelta's fields and their TimeSpan form (signed 64-bit ticks).
struct TimeSpanArgBuilder {
    int32_t days = 0;
    int32_t seconds = 0;
    int32_t microseconds = 0;

    // Every field takes the sign of the ticks; the last tick digit is
    // dropped towards zero.
    void from_ticks(int64_t ticks);
    // For negative days: seconds and microseconds of the same sign.
    void normalize();
    // The (seconds, microseconds) pair lies beyond a 64-bit tick count.
    static bool is_overflow(int64_t s, int64_t us);
    // False when the value does not fit a TimeSpan.
    bool to_ticks(int64_t* out);
};

// Decimal digits (most significant first) times 10^exponent to the CLR's
// decimal words: low, middle, high (the 96-bit mantissa) and flags (scale in
// bits 16-23, sign in bit 31).  Digits below 10^-28 and beyond the 29th are
// rounded off, half to even, the first dropped digit alone deciding.
class DecimalArgOutBuilder {
public:
    // At most this many leading digits are ever read.
    static constexpr int k_digits_read = 30;

    explicit DecimalArgOutBuilder(uint32_t words[4]);  // zeroes the words
    // `digits` holds min(count, k_digits_read) digits 0-9.  False when the
    // value is beyond the CLR decimal (`overflow` set); the words are then
    // unspecified.
    bool build(int32_t sign, const uint8_t* digits, int64_t count, int64_t exponent);
    bool overflowed() const { return m_overflow; }

private:
    bool store(unsigned __int128 mantissa);

    uint32_t* m_words;
    bool m_overflow = false;
    int32_t m_round_position = -1;
    int64_t m_exponent = 0;
    int32_t m_sign = 0;
    int32_t m_accepted = 0;
};

// The CLR's decimal words to digits (most significant first), the scale and
// the sign.  The source words are read, never written.
class DecimalArgInBuilder {
public:
    explicit DecimalArgInBuilder(const uint32_t words[4]);
    const uint8_t* digits() const { return m_digits; }
    int32_t length() const { return m_length; }
    int32_t exponent() const { return m_exponent; }  // the scale
    int32_t sign() const { return m_sign; }

private:
    const uint32_t* m_source;
    uint8_t m_digits[32];
    int32_t m_length = 0;
    int32_t m_exponent = 0;
    int32_t m_sign = 0;
};

#endif  // RUZUVUD_BRIDGE_VALUE_BUILDERS_H
