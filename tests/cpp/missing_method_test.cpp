/*
 * Pins the exact text missing_method_error_message builds for a method that a host type lacks.
 * Each test passes assembly, type and method names with an error code and compares the whole
 * returned string, so even a moved space or quote fails. The cases cover ordinary names, codes
 * down to the lowest int, and null and empty names.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "ruzuvud/host/missing_method.h"

namespace {

const char k_assembly[] = "WrpInterop.Quarel.Ruzuvud";
const char k_type[] = "Quarel.WrpGen.Interop.ExchangeHost";

TEST(MissingMethodErrorMessage, FullText) {
    EXPECT_EQ(missing_method_error_message(k_assembly, k_type, "BoxStcTarget", 3),
              "While initializing the host for the 'Quarel.WrpGen.Interop.ExchangeHost "
              "(Assembly=WrpInterop.Quarel.Ruzuvud)' type, an error occurred - Method "
              "'BoxStcTarget' not found (error=3)");
}

TEST(MissingMethodErrorMessage, CodeIsSignedDecimal) {
    // The code must keep its sign: printed as unsigned, the same 32 bits would read 2148734227.
    EXPECT_EQ(missing_method_error_message("A", "T", "M", -2146233069),
              "While initializing the host for the 'T (Assembly=A)' type, an error occurred - "
              "Method 'M' not found (error=-2146233069)");
    EXPECT_EQ(missing_method_error_message("A", "T", "M", INT_MIN),
              "While initializing the host for the 'T (Assembly=A)' type, an error occurred - "
              "Method 'M' not found (error=-2147483648)");
    EXPECT_EQ(missing_method_error_message("A", "T", "M", 0),
              "While initializing the host for the 'T (Assembly=A)' type, an error occurred - "
              "Method 'M' not found (error=0)");
}

TEST(MissingMethodErrorMessage, NullTextEndsTheMessageJustBeforeIt) {
    EXPECT_EQ(missing_method_error_message(k_assembly, k_type, nullptr, 1),
              "While initializing the host for the 'Quarel.WrpGen.Interop.ExchangeHost "
              "(Assembly=WrpInterop.Quarel.Ruzuvud)' type, an error occurred - Method '");
    // The text names the type before the assembly, so the type still appears; the null assembly
    // then drops everything after it, the valid method name and the code included.
    EXPECT_EQ(missing_method_error_message(nullptr, k_type, "M", 1),
              "While initializing the host for the 'Quarel.WrpGen.Interop.ExchangeHost "
              "(Assembly=");
    EXPECT_EQ(missing_method_error_message(k_assembly, nullptr, "M", 1),
              "While initializing the host for the '");
    EXPECT_EQ(missing_method_error_message(nullptr, nullptr, nullptr, 1),
              "While initializing the host for the '");
}

// An empty name, unlike a null one, leaves its quotes or brackets in place and the message runs on
// to the code.
TEST(MissingMethodErrorMessage, EmptyTextsStayInPlace) {
    EXPECT_EQ(missing_method_error_message("", "", "", 2),
              "While initializing the host for the ' (Assembly=)' type, an error occurred - "
              "Method '' not found (error=2)");
}

}  // namespace
