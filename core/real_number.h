// A real number as an option or a table gives it, read one way by every
// program: the whole text is the number, nothing before it or after it.
#pragma once

#include <string>

// Reads `text` into `value` and returns true when the text is exactly one
// finite real number as strtod reads it ("30.125", "-2", "1e3", "0x1p4"):
// not empty, no leading blank (strtod would skip it) or trailing character
// (a NUL within the text included), not infinite or NaN, and within the
// range of a double: neither overflow nor underflow, a value too small to be
// held but as zero or an inexact subnormal ("1e-400", "4e-320"), both of
// which strtod reports with ERANGE. Else false, `value` untouched.
bool ParseRealNumber(const std::string& text, double& value);
