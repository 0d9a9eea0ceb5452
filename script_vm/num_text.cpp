// %.14g formatting and decimal literal parsing on std::to_chars / std::from_chars.
#include "script_vm/num_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace plumo::script {
namespace {

// Converts doubles to text with 14 significant digits and decimal text back to doubles, whatever
// the locale. Formatting prints in scientific form first to learn the exponent, picks the fixed or
// exponent layout from it and drops trailing zeros with stripZeros. Parsing skips blanks, measures
// the literal with matchLiteral, demands that nothing but blanks follow, and passes the unsigned
// part to from_chars.
void stripZeros(std::string& s) {
  // Without a point the zeros belong to the integer: 12345678901230 must keep its last one.
  if (s.find('.') == std::string::npos) return;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
}

}  // namespace

std::string wrenNumToString(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "infinity" : "-infinity";
  char buf[64];
  // The exponent is taken after rounding to 14 digits: 99999999999999.9 rounds up to 1e+14 and so
  // gets the exponent layout.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 13);
  std::string sci(buf, r.ptr);
  size_t e = sci.find('e');
  int exponent = std::atoi(sci.c_str() + e + 1);
  if (exponent >= -4 && exponent < 14) {
    char fixed[400];
    // Keeps 14 significant digits in total: 1234.5 has exponent 3, so it is printed with 10
    // decimals and stripped back to 1234.5.
    auto f = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed, 13 - exponent);
    std::string s(fixed, f.ptr);
    stripZeros(s);
    return s;
  }
  std::string mantissa = sci.substr(0, e);
  stripZeros(mantissa);
  int a = std::abs(exponent);
  std::string digits = std::to_string(a);
  if (digits.size() < 2) digits.insert(digits.begin(), '0');
  return mantissa + "e" + (exponent < 0 ? "-" : "+") + digits;
}

namespace {
bool isBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the literal [+-]?(\d+\.?\d*([eE][+-]?\d+)?|\.\d+([eE][+-]?\d+)?) at the start, or 0.
size_t matchLiteral(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (digits > 0) {
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && isDigit(s[i])) ++i;
    }
  } else {
    if (i >= s.size() || s[i] != '.') return 0;
    ++i;
    size_t frac = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++frac;
    if (frac == 0) return 0;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t exp = 0;
    while (j < s.size() && isDigit(s[j])) ++j, ++exp;
    // An exponent without digits is not part of the literal: for 1e the match is one character
    // long, and the caller rejects the leftover e.
    if (exp > 0) i = j;
  }
  return i;
}
}  // namespace

std::optional<double> parseNumberLiteral(std::string_view text, bool& tooLarge) {
  tooLarge = false;
  size_t p = 0;
  while (p < text.size() && isBlank(text[p])) ++p;
  std::string_view rest = text.substr(p);
  size_t n = matchLiteral(rest);
  if (n == 0) return std::nullopt;
  size_t q = n;
  while (q < rest.size() && isBlank(rest[q])) ++q;
  if (q != rest.size()) return std::nullopt;
  std::string_view lit = rest.substr(0, n);
  bool negative = !lit.empty() && lit[0] == '-';
  // from_chars does not accept a plus sign. The minus is put back at the end, so -0 stays negative
  // zero.
  if (!lit.empty() && (lit[0] == '+' || lit[0] == '-')) lit.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Decide overflow against underflow from the decimal exponent of the first significant digit.
    long exp10 = 0;
    size_t e = lit.find_first_of("eE");
    std::string_view mant = lit.substr(0, e);
    if (e != std::string_view::npos) exp10 = std::strtol(std::string(lit.substr(e + 1)).c_str(), nullptr, 10);
    size_t dot = mant.find('.');
    std::string_view intPart = mant.substr(0, dot);
    size_t lead = intPart.find_first_not_of('0');
    // Places the first significant digit relative to the decimal point. 123e400 gives 3 + 400,
    // which is too large; 0.001e-400 gives -2 - 400, which becomes 0.
    long magnitude;
    if (lead != std::string_view::npos) {
      magnitude = static_cast<long>(intPart.size() - lead);
    } else {
      std::string_view frac = dot == std::string_view::npos ? std::string_view() : mant.substr(dot + 1);
      size_t nz = frac.find_first_not_of('0');
      magnitude = nz == std::string_view::npos ? -100000 : -static_cast<long>(nz);
    }
    if (magnitude + exp10 > 0) {
      tooLarge = true;
      return std::nullopt;
    }
    v = 0;
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  if (std::isinf(v)) {
    tooLarge = true;
    return std::nullopt;
  }
  return negative ? -v : v;
}

}  // namespace plumo::script
