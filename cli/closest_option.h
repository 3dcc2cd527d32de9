// "did you mean": the known option nearest to one a program does not know.
#pragma once

#include <string>
#include <vector>

// The option of `known` that `given` is a slip of: the fewest one-character
// edits (insert, delete, change, or swap of two neighbours), few enough for
// the option's length that it is a slip and not another word; the first of
// equals. "" when none is that near. Names are compared whole, dashes too
// ("-layers" is one edit from "--layers").
std::string ClosestOption(const std::string& given, const std::vector<std::string>& known);

// "unknown option GIVEN; did you mean NEAREST?", or "" when none is near.
std::string DidYouMean(const std::string& given, const std::vector<std::string>& known);
