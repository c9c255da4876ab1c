#pragma once
// Small text helpers shared across features (UTF-8 in, UTF-8 out).
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pdftools {

// Python's os.path.splitext on the last component: leading dots never start an extension.
// Returns (root, extension) with extension including its dot, or empty.
std::pair<std::string, std::string> split_ext(std::string_view path);

// The last component after the last "/" (the platform's separator).
std::string base_name(std::string_view path);

// When every code point is a decimal digit (Unicode Nd, any script), the number in ASCII digits
// without leading zeros; otherwise nothing. Empty text gives nothing.
std::optional<std::string> decimal_value(std::string_view utf8);

// Compares two ASCII digit strings without leading zeros by numeric value: <0, 0, >0.
int compare_decimal(std::string_view a, std::string_view b);

// Ideographs, kana, Hangul, CJK punctuation and full-width forms: text that a reader writes without
// blanks between characters (and between lines of one paragraph).
bool is_cjk(char32_t c);

// The first and the last code point of UTF-8 text; 0 for empty text.
char32_t first_code_point(std::string_view utf8);
char32_t last_code_point(std::string_view utf8);

}  // namespace pdftools

namespace pdftools {

// Python's str.strip(): white space (as u_isspace counts it, full-width space included) removed
// from both ends.
std::string strip(std::string_view utf8);

// A number as tables print one: an optional sign (-, +, −, －) or currency sign, digits (ASCII or
// full-width) with thousands separators, a decimal part, a trailing percent or per-mille sign, or
// all of it in parentheses (a negative amount): "1,234.50", "-75.18%", "(3,100)", "¥12". Blanks
// around it are ignored; a date or a version ("1.12.2009") is no number.
bool looks_numeric(std::string_view utf8);

}  // namespace pdftools
