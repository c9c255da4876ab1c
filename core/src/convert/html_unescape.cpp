/*
 * Turns HTML character references in a string into UTF-8 text, and separately renames font-family
 * declarations. One left-to-right pass copies plain text up to each ampersand, then resolves the
 * reference as a number, through the remapping and dropping rules, or as a name, through a binary
 * search in a constant table. Output is never scanned again, so text produced by one reference
 * cannot start another. There is no shared mutable state.
 */
#include "pdftools/html_unescape.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace pdftools {
namespace {

struct Entity {
  const char* name;
  const char* value;
};

// Must be sorted by name in byte order, because lookup() does a binary search on it.
const Entity kEntities[] = {
#include "convert/html_entities.inc"
};

// Needs an exact match, including any trailing semicolon, which the caller leaves in the name.
// Returns null when the name is unknown.
const char* lookup(std::string_view name) {
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const Entity& e, std::string_view n) { return std::string_view(e.name) < n; });
  if (it != std::end(kEntities) && std::string_view(it->name) == name) return it->value;
  return nullptr;
}

void append_utf8(std::string& out, uint32_t c) {
  char buf[4];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, static_cast<UChar32>(c), error);
  // ICU sets the error flag for surrogates and values above 0x10FFFF; nothing is appended then.
  if (!error) out.append(buf, static_cast<size_t>(len));
}

// Windows-1252 meanings the HTML5 tokenizer gives to references in 0x80..0x9F (and two others).
uint32_t remapped(uint32_t n, bool& found) {
  static const uint32_t k80[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  // `found` tells append_numeric() that the result is final and skips its later checks: 0x80
  // becomes 0x20AC, and 0x81 stays 0x81 instead of being dropped.
  found = true;
  if (n == 0) return 0xFFFD;
  if (n == 0x0D) return 0x0D;
  if (n >= 0x80 && n <= 0x9F) return k80[n - 0x80];
  found = false;
  return n;
}

bool dropped(uint32_t n) {
  if ((n >= 0x1 && n <= 0x8) || (n >= 0xE && n <= 0x1F) || (n >= 0x7F && n <= 0x9F) || n == 0xB) return true;
  if (n >= 0xFDD0 && n <= 0xFDEF) return true;
  return (n & 0xFFFE) == 0xFFFE;  // U+FFFE, U+FFFF and their twins in every plane
}

// The order matters: remapping comes first, then U+FFFD for surrogates and out-of-range values,
// and only then the silent drop, so 1 yields no output at all.
void append_numeric(std::string& out, uint32_t n, bool overflow) {
  bool found = false;
  uint32_t m = overflow ? 0x110000 : remapped(n, found);
  if (found) return append_utf8(out, m);
  if ((n >= 0xD800 && n <= 0xDFFF) || n > 0x10FFFF || overflow) return append_utf8(out, 0xFFFD);
  if (dropped(n)) return;
  append_utf8(out, n);
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_dec(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string html_unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    size_t p = amp + 1;
    if (p < n && s[p] == '#') {
      size_t q = p + 1;
      bool hex = q < n && (s[q] == 'x' || s[q] == 'X');
      size_t digits_start = hex ? q + 1 : q;
      size_t e = digits_start;
      while (e < n && (hex ? is_hex(s[e]) : is_dec(s[e]))) ++e;
      if (e == digits_start) {  // "&#" or "&#x" without digits is not a reference
        out.push_back('&');
        i = p;
        continue;
      }
      uint64_t value = 0;
      bool overflow = false;
      for (size_t k = digits_start; k < e; ++k) {
        int d = is_dec(s[k]) ? s[k] - '0' : (std::tolower(static_cast<unsigned char>(s[k])) - 'a' + 10);
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        // Clamping keeps the 64-bit accumulator from wrapping however many digits follow, while
        // the flag remembers the overflow.
        if (value > 0x10FFFF) overflow = true, value = 0x110000;
      }
      // The semicolon is optional: "&#65B" gives "AB".
      if (e < n && s[e] == ';') ++e;
      append_numeric(out, static_cast<uint32_t>(value), overflow);
      i = e;
      continue;
    }
    // A name: up to 32 code points other than tab, LF, FF, space, "<", "&", "#", ";", then ";".
    size_t e = p;
    int count = 0;
    while (e < n && count < 32) {
      char c = s[e];
      if (c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' || c == ';') break;
      int32_t k = static_cast<int32_t>(e);
      UChar32 cp;
      // Steps over a whole UTF-8 sequence, so the limit counts code points and the name never ends
      // inside a character.
      U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), k, static_cast<int32_t>(n), cp);
      (void)cp;
      e = static_cast<size_t>(k);
      ++count;
    }
    if (count == 0) {
      out.push_back('&');
      i = p;
      continue;
    }
    if (e < n && s[e] == ';') ++e;
    std::string_view name = s.substr(p, e - p);
    if (const char* v = lookup(name)) {
      out.append(v);
      i = e;
      continue;
    }
    // The longest known prefix of at least two bytes wins; the rest stays as text.
    bool replaced = false;
    // Starts one byte short because the full name has just failed. With "not" in the table but no
    // longer match, "&notit;" becomes its value followed by "it;". A one-byte name skips the loop.
    for (size_t len = name.size() - 1; len >= 2; --len) {
      if (const char* v = lookup(name.substr(0, len))) {
        out.append(v);
        out.append(name.substr(len));
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out.push_back('&');
      out.append(name);
    }
    i = e;
  }
  return out;
}

std::string neutralize_font_families(std::string html) {
  static constexpr std::string_view kFrom = "font-family:", kTo = "custom:";
  // Resumes after the replacement, so each match is handled once; matching is exact and
  // case-sensitive, anywhere in the text.
  for (size_t pos = 0; (pos = html.find(kFrom, pos)) != std::string::npos; pos += kTo.size()) {
    html.replace(pos, kFrom.size(), kTo);
  }
  return html;
}

}  // namespace pdftools
