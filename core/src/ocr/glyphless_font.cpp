/*
 * Assembles a TrueType file in memory from a list of glyph advances. Each table is first built as
 * a big-endian byte string; then the table directory is written, with the padded tables behind it.
 * The checksum of the whole font goes into the head table last, because it covers all the other
 * bytes.
 */
#include "ocr/glyphless_font.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace pdftools::ocr {
namespace {

constexpr uint16_t kEm = kGlyphlessUnitsPerEm;

class Bytes {
 public:
  void u16(uint32_t v) {
    data_ += static_cast<char>((v >> 8) & 0xFF);
    data_ += static_cast<char>(v & 0xFF);
  }
  void u32(uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void zeros(size_t n) { data_.append(n, '\0'); }
  std::string& str() { return data_; }

 private:
  std::string data_;
};

// Sums the table as big-endian 32-bit words, wrapping on overflow. A short last word is filled
// with zeros, so the sum is the same before and after padding.
uint32_t checksum(const std::string& table) {
  uint32_t sum = 0;
  for (size_t i = 0; i < table.size(); i += 4) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k) {
      word = (word << 8) | (i + k < table.size() ? static_cast<unsigned char>(table[i + k]) : 0u);
    }
    sum += word;
  }
  return sum;
}

}  // namespace

std::string glyphless_truetype(const std::vector<uint16_t>& advances) {
  // Capped so that the count with .notdef fits 16 bits: 65534 advances give 65535 glyphs and later
  // ones are ignored. An empty list still gives .notdef.
  const size_t glyphs = std::min<size_t>(advances.size(), 0xFFFE) + 1;
  const auto kGlyphs = static_cast<uint16_t>(glyphs);
  uint16_t widest = kEm;
  for (size_t i = 0; i + 1 < glyphs; ++i) widest = std::max(widest, advances[i]);
  // Tables are added in ascending tag order, which the directory must keep because readers may
  // search it by bisection.
  std::vector<std::pair<std::string, std::string>> tables;
  {  // cmap: a format 4 table with only the closing segment (no character maps to a glyph)
    Bytes b;
    b.u16(0), b.u16(1), b.u16(3), b.u16(1), b.u32(12);
    // The length, 24, covers the twelve 16-bit values of this row and the next; it changes with
    // them.
    b.u16(4), b.u16(24), b.u16(0), b.u16(2), b.u16(2), b.u16(0), b.u16(0);
    b.u16(0xFFFF), b.u16(0), b.u16(0xFFFF), b.u16(1), b.u16(0);
    tables.emplace_back("cmap", b.str());
  }
  {  // glyf: every glyph empty (all loca offsets equal)
    Bytes b;
    b.zeros(4);
    tables.emplace_back("glyf", b.str());
  }
  {  // head
    Bytes b;
    // The third value, at byte 8 of the table, stays zero until the font's checksum has been
    // taken.
    b.u32(0x00010000), b.u32(0x00010000), b.u32(0), b.u32(0x5F0F3CF5);
    b.u16(0x000B), b.u16(kEm);
    b.zeros(16);  // created, modified
    b.u16(0), b.u16(static_cast<uint16_t>(-200)), b.u16(kEm), b.u16(800);  // bounding box
    b.u16(0), b.u16(8), b.u16(2), b.u16(0), b.u16(0);  // style, smallest size, direction, short loca, format
    tables.emplace_back("head", b.str());
  }
  {  // hhea
    Bytes b;
    b.u32(0x00010000), b.u16(800), b.u16(static_cast<uint16_t>(-200)), b.u16(0);
    b.u16(widest), b.u16(0), b.u16(0), b.u16(kEm);  // widest advance, bearings, extent
    b.u16(1), b.u16(0), b.u16(0);                // caret
    b.zeros(8);
    b.u16(0), b.u16(kGlyphs);  // metric format, a long metric for every glyph
    tables.emplace_back("hhea", b.str());
  }
  {  // hmtx: each glyph's advance, no side bearing
    Bytes b;
    b.u16(kEm), b.u16(0);
    for (size_t i = 0; i + 1 < glyphs; ++i) b.u16(advances[i]), b.u16(0);
    tables.emplace_back("hmtx", b.str());
  }
  {  // loca (short offsets)
    Bytes b;
    // One offset more than there are glyphs, as a glyph's end is the next one's start: 3 glyphs
    // take 8 bytes.
    b.zeros(2 * (kGlyphs + 1u));
    tables.emplace_back("loca", b.str());
  }
  {  // maxp 1.0
    Bytes b;
    b.u32(0x00010000), b.u16(kGlyphs);
    b.u16(0), b.u16(0), b.u16(0), b.u16(0), b.u16(2);
    b.zeros(16);
    tables.emplace_back("maxp", b.str());
  }
  {  // name: no records
    Bytes b;
    b.u16(0), b.u16(0), b.u16(6);
    tables.emplace_back("name", b.str());
  }
  {  // post 3.0: no glyph names
    Bytes b;
    b.u32(0x00030000), b.u32(0), b.u16(static_cast<uint16_t>(-100)), b.u16(50);
    b.zeros(20);
    tables.emplace_back("post", b.str());
  }
  const auto count = static_cast<uint16_t>(tables.size());
  // The largest power of two within the table count, for the directory's search fields: 9 tables
  // give 8 and 3, hence 128, 3 and 16 below.
  uint16_t power = 1, log2 = 0;
  while (power * 2 <= count) power *= 2, ++log2;
  Bytes font;
  font.u32(0x00010000), font.u16(count), font.u16(power * 16), font.u16(log2), font.u16(count * 16 - power * 16);
  uint32_t offset = 12 + 16u * count;
  std::string body;
  size_t head_at = 0;
  for (auto& [tag, data] : tables) {
    font.str() += tag;
    font.u32(checksum(data));
    font.u32(offset);
    // The directory records the unpadded size, while the offset advances by the padded one: the 6
    // bytes of name occupy 8.
    font.u32(static_cast<uint32_t>(data.size()));
    if (tag == "head") head_at = offset;
    std::string padded = data;
    padded.append((4 - padded.size() % 4) % 4, '\0');
    body += padded;
    offset += static_cast<uint32_t>(padded.size());
  }
  std::string out = font.str() + body;
  const uint32_t adjust = 0xB1B0AFBA - checksum(out);
  // Stored big-endian over the zero left in head; head_at counts from the start of the file, as
  // the table offsets do.
  for (int k = 0; k < 4; ++k) out[head_at + 8 + k] = static_cast<char>((adjust >> (24 - 8 * k)) & 0xFF);
  return out;
}

}  // namespace pdftools::ocr
