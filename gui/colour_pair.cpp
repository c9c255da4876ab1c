/*
 * Converts a colour between numbers and a text such as "((255, 128, 0), '#ff8000')". Parsing moves
 * one Reader over the text from left to right, and the first token that does not fit ends it with
 * nullopt. Both halves are returned as read; neither is computed from the other.
 */
#include "colour_pair.h"

#include <charconv>
#include <cstdio>

namespace pdftools::gui {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A cursor over the text; every token may be preceded by blanks.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  void skip_blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  bool eat(char c) {
    skip_blanks();
    // On a mismatch only blanks are consumed, so the character is still there for the next call.
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // digits, optionally followed by "." and digits; at least one digit in all ("5.", ".5" pass).
  std::optional<double> component() {
    skip_blanks();
    const std::size_t start = i_;
    std::size_t digits = 0;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_, ++digits;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_, ++digits;
    }
    if (digits == 0) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + i_, value);
    // The whole token has to convert, and the limit is below 256, not at most 255: 255.5 passes.
    if (ec != std::errc() || end != s_.data() + i_ || !(value < 256.0)) return std::nullopt;
    return value;
  }
  // '#rrggbb' in single quotes, no blanks inside the quotes.
  std::optional<std::string> hex() {
    if (!eat('\'')) return std::nullopt;
    // Eight characters are left to match: "#", six digits and the closing quote. Checking the
    // length once keeps the indexes below in range.
    if (i_ + 8 > s_.size() || s_[i_] != '#') return std::nullopt;
    for (std::size_t k = 1; k <= 6; ++k)
      if (!is_hex_digit(s_[i_ + k])) return std::nullopt;
    if (s_[i_ + 7] != '\'') return std::nullopt;
    std::string result(s_.substr(i_, 7));
    i_ += 8;
    return result;
  }
  bool at_end() {
    skip_blanks();
    return i_ == s_.size();
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<ColourPair> parse_colour_pair(std::string_view text) {
  Reader r(text);
  ColourPair pair;
  if (!r.eat('(') || !r.eat('(')) return std::nullopt;
  for (std::size_t k = 0; k < 3; ++k) {
    if (k > 0 && !r.eat(',')) return std::nullopt;
    const auto value = r.component();
    if (!value) return std::nullopt;
    pair.rgb[k] = *value;
  }
  if (!r.eat(')') || !r.eat(',')) return std::nullopt;
  auto hex = r.hex();
  if (!hex) return std::nullopt;
  pair.hex = std::move(*hex);
  if (!r.eat(')') || !r.at_end()) return std::nullopt;
  return pair;
}

std::string format_colour_pair(int red, int green, int blue) {
  char buffer[64];
  // The mask keeps each hex part at two digits, while the decimal part shows the value as given:
  // 300 prints as 300 and 2c.
  std::snprintf(buffer, sizeof buffer, "((%d, %d, %d), '#%02x%02x%02x')", red, green, blue, red & 0xff, green & 0xff,
                blue & 0xff);
  return buffer;
}

}  // namespace pdftools::gui
