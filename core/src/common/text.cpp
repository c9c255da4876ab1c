/*
 * Works on UTF-8 text and paths with no state kept between calls. Paths are cut at bytes, since
 * "/" and "." cannot occur inside a multi-byte character; the other text functions decode with
 * ICU's U8_NEXT and U8_PREV, which give a negative value for malformed input, so each caller has
 * to decide what that means. decimal_value produces the form that compare_decimal relies on, and
 * looks_numeric starts from the result of strip.
 */
#include "common/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace pdftools {

// A last dot before start belongs to a folder name, as in "a.b/c". The loop then wants a character
// other than a dot ahead of it: "x.tar.gz" gives ".gz", while ".profile" and "..a" have no
// extension.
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

// A path ending in "/" gives an empty name.
std::string base_name(std::string_view path) {
  size_t sep = path.rfind('/');
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

// The result stays a string, so a long number cannot overflow. "007" gives "7", and "000" gives
// "0" because every zero is skipped and one is put back.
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

// Without leading zeros the longer string is the larger number, so "9" < "10" is settled by
// length; "007" would wrongly beat "12". At equal length, byte order is numeric order.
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
  // Malformed bytes come back as U+FFFD, which keeps them apart from the 0 of empty text.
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
    // A malformed sequence counts as text, so trimming stops there and its bytes are kept.
    if (c < 0 || !u_isspace(c)) break;
    begin = next;
  }
  int32_t end = n;
  // Stopping at begin leaves text of nothing but blanks empty instead of crossing over.
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, 0, prev, c);
    if (c < 0 || !u_isspace(c)) break;
    end = prev;
  }
  return std::string(utf8.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

bool looks_numeric(std::string_view utf8) {
  std::string t = strip(utf8);
  // Full-width digits and signs as ASCII, so one scan reads both.
  std::string a;
  const auto* s = reinterpret_cast<const uint8_t*>(t.data());
  const auto n = static_cast<int32_t>(t.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c >= 0xFF10 && c <= 0xFF19) c = '0' + (c - 0xFF10);  // full-width digits
    else if (c == 0xFF0C) c = ',';
    else if (c == 0xFF0E) c = '.';
    else if (c == 0xFF05) c = '%';
    else if (c == 0xFF08) c = '(';
    else if (c == 0xFF09) c = ')';
    else if (c == 0xFF0D || c == 0x2212) c = '-';
    else if (c == 0xFF0B) c = '+';
    else if (c == 0xA5 || c == 0xFFE5 || c == 0x20AC || c == 0xA3 || c == '$') c = '$';  // ¥ ￥ € £ $
    else if (c == 0x2030) c = '%';  // per mille
    else if (c > 0x7F) return false;
    // A malformed sequence is negative here and becomes a byte that is no digit, so the scan below
    // rejects it.
    a += static_cast<char>(c);
  }
  size_t i = 0, end = a.size();
  if (end >= 2 && a[0] == '(' && a[end - 1] == ')') {
    ++i;
    --end;
  }
  // The sign may stand on either side of the currency mark: "-$5" or "$-5".
  if (i < end && (a[i] == '-' || a[i] == '+')) ++i;
  if (i < end && a[i] == '$') ++i;
  if (i < end && (a[i] == '-' || a[i] == '+')) ++i;
  if (end > i && a[end - 1] == '%') --end;
  // Digits in groups: the first group 1 or more digits, further groups after a comma of 3 digits.
  size_t digits = 0, group = 0;
  bool grouped = false;
  for (; i < end && a[i] != '.'; ++i) {
    if (a[i] >= '0' && a[i] <= '9') {
      ++digits;
      ++group;
    } else if (a[i] == ',' && group > 0 && (!grouped || group == 3)) {
      grouped = true;
      group = 0;
    } else {
      return false;
    }
  }
  // The last group has no comma after it to check its length, so it is checked here: "12,34" ends
  // with a group of 2 and fails. ".5" fails for having no digit before the point.
  if (digits == 0 || (grouped && group != 3)) return false;
  if (i < end) {  // the decimal part
    ++i;
    if (i == end) return false;
    for (; i < end; ++i)
      if (a[i] < '0' || a[i] > '9') return false;
  }
  return true;
}

}  // namespace pdftools
