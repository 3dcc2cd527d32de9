// The one reading of a real number that options and tables give: the whole
// text, a finite double, nothing skipped before it or left after it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/real_number.h"

namespace {

struct Accepted {
    std::string text;
    double value;
};

TEST(RealNumber, AcceptsAWholeFiniteNumber)
{
    const Accepted cases[] = {
        {"30.125", 30.125},
        {"-2", -2.0},
        {"+5", 5.0},
        {"0", 0.0},
        {"-0", -0.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"1E-3", 0.001},
        {"0x1p4", 16.0},
        {"1.7976931348623157e308", 1.7976931348623157e308},   // the largest double
        {"2.2250738585072014e-308", 2.2250738585072014e-308}, // the least normal one
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        double value = -99.0;
        EXPECT_TRUE(ParseRealNumber(c.text, value));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(std::signbit(value), std::signbit(c.value));
    }
}

TEST(RealNumber, RefusesAnythingElseAndLeavesTheValue)
{
    const std::string refused[] = {
        "",
        // blanks that strtod would skip, and blanks after
        " 5", "\t5", "\n5", "\v5", "\f5", "\r5", "5 ", "5\n",
        // trailing text, a NUL within the text included
        "5x", "12px", "1e", "5,0", std::string("5\0" "1", 3),
        // no number
        "x5", ".", "-", "+", "e5", "0x", "fit",
        // not finite
        "nan", "NAN", "-nan", "inf", "-inf", "infinity",
        // out of a double's range: overflow, and underflow to a subnormal or zero
        "1e309", "-1e309", "4e-320", "1e-400", "-1e-400",
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE("'" + text + "'");
        double value = -99.0;
        EXPECT_FALSE(ParseRealNumber(text, value));
        EXPECT_EQ(value, -99.0);
    }
}

}  // namespace
