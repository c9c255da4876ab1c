/*
 * Derives a name for an output from the path of an input. The path loses its folder and last
 * extension, then whatever cannot stand in a file name is replaced, so the result is never empty
 * and is valid UTF-8 without separators or ASCII control characters.
 */
#include "pdftools/file_name.h"

namespace pdftools {

std::string get_file_name(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
  // Searched after the last separator only, so a dot in a folder name does not count:
  // "/in.d/a.tar.gz" gives "a.tar", and ".pdf" gives an empty name.
  size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) last = last.substr(0, dot);
  return std::string(last);
}

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
size_t utf8_sequence(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
  }
  if (n == 2 && lead < 0xc2) return 0;                            // overlong
  if (n == 3 && lead == 0xe0 && b(1) < 0xa0) return 0;            // overlong
  if (n == 3 && lead == 0xed && b(1) >= 0xa0) return 0;           // surrogates
  // Rejects overlong forms (0xf0 before a byte under 0x90) and values above U+10FFFF.
  if (n == 4 && (lead > 0xf4 || (lead == 0xf0 && b(1) < 0x90) || (lead == 0xf4 && b(1) >= 0x90))) return 0;
  return n;
}

}  // namespace

std::string output_base_name(std::string_view path) { return safe_file_name(get_file_name(path)); }

std::string safe_file_name(std::string_view base) {
  if (base.empty() || base == "." || base == "..") return "未命名";
  std::string out;
  out.reserve(base.size());
  std::string_view rest(base);
  while (!rest.empty()) {
    size_t n = utf8_sequence(rest);
    const unsigned char c = static_cast<unsigned char>(rest[0]);
    if (n == 0 || (n == 1 && (c < 0x20 || c == 0x7f || c == '/' || c == '\\'))) {
      out += '_';
      // An invalid byte is replaced alone and reading resumes at the next one, so a cut-off
      // three-byte character with two bytes left becomes "__".
      n = n == 0 ? 1 : n;
    } else {
      out.append(rest.substr(0, n));
    }
    rest.remove_prefix(n);
  }
  return out;
}

}  // namespace pdftools
