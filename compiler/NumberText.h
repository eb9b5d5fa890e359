// NumberText: the language's number-to-text conversion (the shortest decimal form that reads back
// as the same double, with the exponent rules of the language) for constant folding and object
// literal keys, where the compiler must produce exactly the text the runtime would.
#pragma once

#include <string>

namespace korvex::kvc {

std::string numberToString(double value);

// The language's string-to-number conversion for folding; returns NaN for malformed text.
double stringToNumber(const std::string& text);

}  // namespace korvex::kvc
