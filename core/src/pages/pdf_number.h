#pragma once
// Numbers for PDF content streams. The C library's printf follows the process locale (a
// decimal-comma locale writes "141,73", which readers take as two operands); std::to_chars never
// does.
#include <algorithm>
#include <charconv>
#include <string>

namespace pdftools {

// `v` with at most `decimals` digits after the point, trailing zeros dropped: 141.732283, 0.5, 0.
inline std::string pdf_number(double v, int decimals = 6) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (ec != std::errc{}) return "0";
  if (std::find(buf, end, '.') != end) {
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
  }
  if (end - buf == 2 && buf[0] == '-' && buf[1] == '0') return "0";
  return std::string(buf, end);
}

}  // namespace pdftools
