#include "ruzuvud/bridge/value_builders.h"

namespace {

typedef unsigned __int128 u128;

const u128 k_max_mantissa = (static_cast<u128>(1) << 96) - 1;

// digits[begin..end) accumulated in groups of up to nine digits.
u128 accumulate(const uint8_t* digits, int begin, int end, u128 m) {
    int i = begin;
    while (i < end) {
        const int g = end - i < 9 ? end - i : 9;
        uint64_t group = 0;
        for (int k = 0; k < g; ++k) {
            group = group * 10 + digits[i + k];
        }
        m = m * TenPow::pow(g) + group;
        i += g;
    }
    return m;
}

// Rounding at the first dropped digit, half to even.
bool rounds_up(uint8_t dropped, u128 kept) {
    return dropped > 5 || (dropped == 5 && (kept & 1) != 0);
}

}  // namespace

DecimalArgOutBuilder::DecimalArgOutBuilder(uint32_t words[4]) : m_words(words) {
    for (int i = 0; i < 4; ++i) {
        m_words[i] = 0;
    }
}

bool DecimalArgOutBuilder::build(int32_t sign, const uint8_t* digits, int64_t count,
                                 int64_t exponent) {
    m_sign = sign != 0 ? 1 : 0;
    m_exponent = exponent;
    m_round_position = -1;
    // More than 29 integral digits.
    if (count >= 2 && exponent > 29 - count) {
        m_overflow = true;
        return false;
    }
    int64_t kept = count;
    if (exponent < -28) {
        if (exponent < -28 - count) {
            return store(0);  // every digit lies below 10^-28
        }
        kept = count + exponent + 28;
        m_exponent = -28;
    }
    if (kept > 29) {
        m_exponent += kept - 29;
        kept = 29;
    }
    if (kept < count) {
        m_round_position = static_cast<int32_t>(kept);
    }
    const int k = static_cast<int>(kept);
    u128 m = accumulate(digits, 0, k < 28 ? k : 28, 0);
    if (k == 29) {
        const u128 m29 = m * 10 + digits[28];
        if (m29 <= k_max_mantissa) {
            m = m29;
        } else if (m_exponent < 0) {
            // The largest representable 28-digit value instead: the 29th
            // digit is rounded off.
            m_round_position = 28;
            m_exponent += 1;
        } else {
            m_overflow = true;
            return false;
        }
    }
    m_accepted = m_round_position == 28 ? 28 : k;
    if (m_round_position >= 0 && rounds_up(digits[m_round_position], m)) {
        m += 1;
        if (m > k_max_mantissa) {
            // 2^96 - 1 rounded up: with a fraction to spare, one digit less.
            if (m_exponent >= 0 || m_accepted != 29) {
                m_overflow = true;
                return false;
            }
            m = accumulate(digits, 0, 28, 0);
            m_accepted = 28;
            m_round_position = 28;
            m_exponent += 1;
            if (rounds_up(digits[28], m)) {
                m += 1;
            }
        }
    }
    return store(m);
}

bool DecimalArgOutBuilder::store(unsigned __int128 mantissa) {
    if (mantissa == 0) {
        for (int i = 0; i < 4; ++i) {
            m_words[i] = 0;
        }
        return true;
    }
    uint32_t flags = static_cast<uint32_t>(m_sign) << 31;
    if (m_exponent <= 0) {
        flags |= static_cast<uint32_t>(-m_exponent) << 16;
    } else {
        int64_t e = m_exponent;
        while (e > 0) {
            const int step = e >= 9 ? 9 : static_cast<int>(e);
            mantissa *= TenPow::pow(step);
            if (mantissa > k_max_mantissa) {
                m_overflow = true;
                return false;
            }
            e -= step;
        }
    }
    m_words[0] = static_cast<uint32_t>(mantissa);
    m_words[1] = static_cast<uint32_t>(mantissa >> 32);
    m_words[2] = static_cast<uint32_t>(mantissa >> 64);
    m_words[3] = flags;
    return true;
}
