#include "common/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace pdftools {

std::pair<std::string, std::string> split_ext(std::string_view path) {
  size_t sep = path.rfind('/');
  size_t start = sep == std::string_view::npos ? 0 : sep + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < start) return {std::string(path), {}};
  for (size_t i = start; i < dot; ++i) {
    if (path[i] != '.') return {std::string(path.substr(0, dot)), std::string(path.substr(dot))};
  }
  return {std::string(path), {}};
}

std::string base_name(std::string_view path) {
  size_t sep = path.rfind('/');
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::optional<std::string> decimal_value(std::string_view utf8) {
  if (utf8.empty()) return std::nullopt;
  std::string digits;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(utf8.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0 || u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
    int v = u_charDigitValue(c);
    if (v < 0 || v > 9) return std::nullopt;
    if (digits.empty() && v == 0) continue;  // leading zero
    digits.push_back(static_cast<char>('0' + v));
  }
  if (digits.empty()) digits.push_back('0');  // not `= "0"`: GCC 12 gives a false -Wrestrict
  return digits;
}

int compare_decimal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

char32_t first_code_point(std::string_view utf8) {
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t i = 0, n = static_cast<int32_t>(utf8.size());
  UChar32 c = 0;
  if (n) U8_NEXT(p, i, n, c);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

char32_t last_code_point(std::string_view utf8) {
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t n = static_cast<int32_t>(utf8.size());
  UChar32 c = 0;
  if (n) U8_PREV(p, 0, n, c);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

}  // namespace pdftools

namespace pdftools {

std::string strip(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto n = static_cast<int32_t>(utf8.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, n, c);
    if (c < 0 || !u_isspace(c)) break;
    begin = next;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, 0, prev, c);
    if (c < 0 || !u_isspace(c)) break;
    end = prev;
  }
  return std::string(utf8.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

}  // namespace pdftools
