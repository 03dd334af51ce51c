/*
 * Formats doubles as fixed-width exponent fields and joins them into CR LF records, all as strings
 * in memory. The text of a value is chosen first and fitted to the width last. NaN, infinities and
 * zero are therefore padded or starred like other numbers.
 */
#include "output/e14.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace rsmc {

std::string exponent_field(double x, int w, int d) {
  std::string text;
  if (std::isnan(x)) {
    text = "NaN";
  } else if (std::isinf(x)) {
    text = x < 0 ? "-Infinity" : "Infinity";
  } else if (x == 0.0) {
    text = "0." + std::string(static_cast<std::size_t>(d), '0') + "E+00";
  } else {
    // to_chars rounds the exact binary value to d digits, ties to even: d.ddddde±q, where a carry
    // has already raised the exponent.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x),
                                   std::chars_format::scientific, d - 1);
    const std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = s.find('e');
    std::string digits(1, s[0]);
    if (d > 1) digits += s.substr(2, e - 2);
    // Moving the point before the first digit raises the exponent by one: 9.999996 with d = 6
    // comes back as 1.00000e+01, so q is 2 and the text 0.100000E+02.
    const int q = std::atoi(std::string(s.substr(e + 1)).c_str()) + 1;
    const int aq = std::abs(q);
    char exponent[16];
    if (aq <= 99)
      std::snprintf(exponent, sizeof exponent, "E%c%02d", q < 0 ? '-' : '+', aq);
    else
      std::snprintf(exponent, sizeof exponent, "%c%03d", q < 0 ? '-' : '+', aq);
    text = (x < 0 ? "-0." : "0.") + digits + exponent;
  }
  if (static_cast<int>(text.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text;
}

std::string header_record(std::string_view text) {
  std::string record = " ";
  record += text;
  record += "\r\n";
  return record;
}

std::string data_records(std::span<const double> values) {
  constexpr std::size_t kPerRecord = 18;
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    out += exponent_field(values[i]);
    // A short last record is ended too, a full one just once, and no values give no record.
    if ((i + 1) % kPerRecord == 0 || i + 1 == values.size()) out += "\r\n";
  }
  return out;
}

}  // namespace rsmc
