#include "ruzuvud/bridge/value_builders.h"

DecimalArgInBuilder::DecimalArgInBuilder(const uint32_t words[4]) : m_source(words) {
    // The mantissa is divided in a copy, high word first.
    uint32_t work[3] = {m_source[2], m_source[1], m_source[0]};
    uint8_t reversed[32];
    int n = 0;
    while (work[0] != 0 || work[1] != 0 || work[2] != 0) {
        uint64_t rest = 0;
        for (int i = 0; i < 3; ++i) {
            const uint64_t cur = (rest << 32) | work[i];
            work[i] = static_cast<uint32_t>(cur / 10);
            rest = cur % 10;
        }
        reversed[n++] = static_cast<uint8_t>(rest);
    }
    if (n == 0) {
        reversed[n++] = 0;
    }
    for (int i = 0; i < n; ++i) {
        m_digits[i] = reversed[n - 1 - i];
    }
    m_length = n;
    m_exponent = static_cast<int32_t>((m_source[3] >> 16) & 0xFF);
    m_sign = static_cast<int32_t>(m_source[3] >> 31);
}
