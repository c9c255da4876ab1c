/*
 * Sorts lines of text into roles by their height, leading enumeration mark and horizontal
 * position, and cuts such marks off. The three mark finders return the byte offset just past a
 * mark, so `pattern` uses them as yes-or-no tests while `purify` cuts at that same offset. Both
 * first run `strip_space`, which is why the finders need to look only at the start of the string.
 * No state is kept from one line to the next.
 */
#include "markdown/syntax.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <optional>

#include "pdftools/error.h"

namespace pdftools::markdown {

namespace {

// Thresholds of the urban rules, compared strictly.
constexpr double kHeading3Low = 17.9, kHeading3High = 18.1;
constexpr double kHeading1Low = 20.0, kHeading1High = 20.1;
// The three height ranges do not overlap, so the order of their tests does not matter. 15.95 lies
// in this one, while exactly 16.0 lies in none.
constexpr double kHeading2Low = 15.9, kHeading2High = 16.0;
constexpr double kLeftLimit = 90.1;
constexpr double kRightLimit = 505.0;

const char* const kNumerals[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};
const std::string kComma = "、";

// `pos` may equal the size, where nothing but an empty `what` matches, but must not exceed it, or
// compare() throws. A tail shorter than `what` is no match.
bool at(const std::string& s, size_t pos, const std::string& what) { return s.compare(pos, what.size(), what) == 0; }

// Length of the numeral 一…十 at `pos`, or 0.
size_t numeral_at(const std::string& s, size_t pos) {
  for (const char* n : kNumerals)
    if (at(s, pos, n)) return std::char_traits<char>::length(n);
  return 0;
}

// End of "一、" at the start, or nothing.
std::optional<size_t> numeral_comma(const std::string& s) {
  // Just one numeral is read: "一、总则" gives 3 + 3 = 6 bytes, while "十二、" gives nothing because 二
  // follows 十 where the comma must stand.
  size_t n = numeral_at(s, 0);
  if (n && at(s, n, kComma)) return n + kComma.size();
  return std::nullopt;
}

// End of "（一）" at the start, either parenthesis full-width or ASCII, or nothing.
std::optional<size_t> paren_numeral(const std::string& s) {
  // Offsets are in UTF-8 bytes: a full-width parenthesis takes three and an ASCII one takes one,
  // so "（一）" ends at 9 and "(一)" at 5. The two sides are tested separately and may differ.
  size_t pos;
  if (at(s, 0, "（"))
    pos = std::string("（").size();
  else if (at(s, 0, "("))
    pos = 1;
  else
    return std::nullopt;
  size_t n = numeral_at(s, pos);
  if (!n) return std::nullopt;
  pos += n;
  if (at(s, pos, "）")) return pos + std::string("）").size();
  if (at(s, pos, ")")) return pos + 1;
  return std::nullopt;
}

// End of "12、" (Unicode decimal digits) at the start, or nothing.
std::optional<size_t> digits_comma(const std::string& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  // U8_NEXT has already moved `i` past the character that stops the loop, so `end` is kept apart.
  // For "12、" it stays 2 while `i` reaches 5, and the comma is then looked for at 2.
  size_t end = 0;  // after the last leading digit
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER) break;
    end = static_cast<size_t>(i);
  }
  // Without a digit `end` is 0, so a leading "、" alone is no mark.
  if (end > 0 && at(s, end, kComma)) return end + kComma.size();
  return std::nullopt;
}

// What a regular expression's "(.*)" takes from `pos`: up to a line feed or the end.
std::string rest_of_line(const std::string& s, size_t pos) {
  // `pos` may be the end of the string, when a line is nothing but its mark; the result is then
  // empty.
  size_t end = s.find('\n', pos);
  return s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

}  // namespace

std::string strip_space(const std::string& text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  int32_t n = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, n, c);
    if (!u_isspace(c)) break;
    begin = next;
  }
  // `begin` bounds the backward scan, so the two scans cannot cross. Text of white space alone
  // leaves `begin` at `n`, skips this loop and gives an empty string.
  int32_t end = n;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, begin, prev, c);
    if (!u_isspace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // The type Numeric is refused: "²" counts as a digit, but "½" and "一" do not. Malformed UTF-8
    // gives a negative `c`, which has no numeric type and so fails too.
    int type = u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE);
    if (type != U_NT_DECIMAL && type != U_NT_DIGIT) return false;
  }
  return true;
}

LineRole line_role(const std::string& pattern) {
  auto starts = [&](const char* p) { return pattern.rfind(p, 0) == 0; };
  auto ends = [&](const std::string& p) {
    return pattern.size() >= p.size() && pattern.compare(pattern.size() - p.size(), p.size(), p) == 0;
  };
  if (pattern == "none") return {LineKind::none, 0};
  if (starts("heading")) {
    // The level is the last character: "heading-3" gives 3, and a bare "heading" ends in "g" and
    // fails.
    char level = pattern.back();
    if (level < '0' || level > '9') throw Error(ErrorCode::Internal, "Unsupported syntax pattern");
    return {LineKind::heading, level - '0'};
  }
  if (starts("plain-text")) return {LineKind::plain_text, 0};
  // "unordered-list-item" does not start with "ordered", so testing the start is enough to tell
  // the two kinds apart.
  if (ends("list-item")) return {starts("ordered") ? LineKind::ordered_list_item : LineKind::unordered_list_item, 0};
  throw Error(ErrorCode::Internal, "Unsupported syntax pattern");
}

std::string Syntax::pattern(const Element&) const { return "plain-text"; }
bool Syntax::newline(const Element&) const { return true; }
std::string Syntax::purify(const Element&) const { throw Error(ErrorCode::Internal, "This syntax has no purify"); }
std::optional<std::string> Syntax::paragraph_markdown(const std::vector<Element*>&) const { return std::nullopt; }

// The first rule that matches wins, so height beats marks and marks beat position. "一、" at height
// 20.05 is a level 1 heading, not level 3, and "3、" at x 80 is an ordered item although it lies
// left of the limit.
std::string UrbanSyntax::pattern(const Element& line) const {
  std::string content = strip_space(line.text);
  if (content.empty()) return "none";
  if (all_digits(content)) return "none";
  double h = line.height();
  if (kHeading3Low < h && h < kHeading3High) return "heading-3";
  if (kHeading1Low < h && h < kHeading1High) return "heading-1";
  if (kHeading2Low < h && h < kHeading2High) return "heading-2";
  if (numeral_comma(content)) return "heading-3";
  if (paren_numeral(content)) return "heading-4";
  if (digits_comma(content)) return "ordered-list-item";
  if (line.x0() < kLeftLimit) return "unordered-list-item";
  return "plain-text";
}

// The role of the line is not consulted. With x0 at 100, a line reaching x 510 is joined to the
// next unless it ends in "。"; one that ends at exactly 505.0 is not joined.
bool UrbanSyntax::newline(const Element& line) const {
  std::string content = strip_space(line.text);
  if (line.x0() < kLeftLimit) return true;
  static const std::string kStop = "。";
  if (content.size() >= kStop.size() && content.compare(content.size() - kStop.size(), kStop.size(), kStop) == 0)
    return true;
  if (line.x1() > kRightLimit) return false;
  return true;
}

// The marks begin with different characters, so at most one finder matches. After a mark, text
// beyond the first line feed is dropped and a space behind the mark stays; a line without a mark
// keeps its inner line feeds.
std::string UrbanSyntax::purify(const Element& line) const {
  std::string content = strip_space(line.text);
  if (auto end = numeral_comma(content)) return rest_of_line(content, *end);
  if (auto end = paren_numeral(content)) return rest_of_line(content, *end);
  if (auto end = digits_comma(content)) return rest_of_line(content, *end);
  return content;
}

}  // namespace pdftools::markdown
