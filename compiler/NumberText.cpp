/*
 * Converts numbers to text and back by the ECMAScript rules for Number values, using the C library
 * for the digit work. The two functions are independent and share no state.
 */
#include "compiler/NumberText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvex::kvc {

std::string numberToString(double v) {
  if (std::isnan(v)) return "NaN";
  // Negative zero also compares equal to 0, so it prints without a sign.
  if (v == 0) return "0";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  std::string sign = v < 0 ? "-" : "";
  double a = std::fabs(v);
  // Shortest round-trip digits: try increasing precision.
  char buf[40];
  int precision = 1;
  // Seventeen significant digits are enough for any finite double, so the loop always ends with a
  // usable buf. 0.1 already matches at precision 1.
  for (; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*e", precision - 1, a);
    if (std::strtod(buf, nullptr) == a) break;
  }
  // buf is d.ddddde[+-]xx; extract digits and exponent.
  std::string digits;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits += *p;
  int exp10 = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int k = static_cast<int>(digits.size());
  int n = exp10 + 1;  // position of the decimal point
  std::string out;
  // The digits 15 with n = 4 give "1500", 125 with n = 2 gives "12.5", and 15 with n = -3 gives
  // "0.00015". Outside these ranges the exponent form is used: 1e21 has n = 22 and prints as
  // "1e+21".
  if (k <= n && n <= 21) {
    out = digits + std::string(n - k, '0');
  } else if (0 < n && n <= 21) {
    out = digits.substr(0, n) + "." + digits.substr(n);
  } else if (-6 < n && n <= 0) {
    out = "0." + std::string(-n, '0') + digits;
  } else {
    int e = n - 1;
    std::string es = (e >= 0 ? "+" : "-") + std::to_string(std::abs(e));
    out = digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += "e" + es;
  }
  return sign + out;
}

double stringToNumber(const std::string& text) {
  size_t b = 0, e = text.size();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (b < e && space(text[b])) ++b;
  while (e > b && space(text[e - 1])) --e;
  std::string s = text.substr(b, e - b);
  // Empty or all-blank text converts to 0, not NaN.
  if (s.empty()) return 0;
  // Hexadecimal takes no sign: "-0x10" goes the decimal way, stops at the x and gives NaN, as does
  // a bare "0x".
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    double v = 0;
    for (size_t i = 2; i < s.size(); ++i) {
      char c = s[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return NAN;
      v = v * 16 + d;
    }
    return v;
  }
  size_t i = 0;
  bool neg = false;
  if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
  if (s.compare(i, std::string::npos, "Infinity") == 0) return neg ? -INFINITY : INFINITY;
  size_t digitsStart = i;
  bool any = false;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, any = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, any = true;
  }
  // At least one digit is required on either side of the point, so "5." and ".5" pass but "." does
  // not.
  if (!any) return NAN;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j >= s.size() || !std::isdigit(static_cast<unsigned char>(s[j]))) return NAN;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    i = j;
  }
  // Leftover characters make the whole text NaN, as in "12px". strtod therefore runs only on a
  // form already checked here and never gets to accept spellings of its own such as "inf".
  if (i != s.size()) return NAN;
  double v = std::strtod(s.c_str() + digitsStart, nullptr);
  return neg ? -v : v;
}

}  // namespace korvex::kvc
