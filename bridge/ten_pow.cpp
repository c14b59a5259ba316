/*
 * Raises ten to the power n by repeated squaring; n <= 0 gives 1.
 */
#include "ruzuvud/bridge/value_builders.h"

uint64_t TenPow::pow(int n) {
    uint64_t result = 1;
    uint64_t base = 10;
    while (n > 0) {
        if (n & 1) {
            result *= base;
        }
        base *= base;
        n >>= 1;
    }
    return result;
}
