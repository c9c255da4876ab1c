#pragma once
// Finding a system font and cutting the glyphs a text needs out of it (fontconfig + HarfBuzz).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pdftools {

// A face of a font file (TrueType, OpenType, or a collection of them).
struct FontFace {
  std::string file;
  int index = 0;     // face index within a collection
  std::string name;  // family and style, for messages
};

// A bold face for Simplified Chinese found through fontconfig, or nothing when the system has no
// font that covers Chinese.
std::optional<FontFace> find_bold_chinese_font();

// The glyphs of `utf8`, code point by code point (no shaping), with a standalone font holding only
// them. Glyph ids are those of the original face (the subset retains them), so text set with
// these ids in the subset shows and extracts as `utf8`. Code points the face lacks get glyph 0.
struct FontSubset {
  std::string data;              // the subset font file
  std::vector<uint16_t> glyphs;  // one per code point of the text
};
FontSubset subset_font(const FontFace& face, const std::string& utf8);

}  // namespace pdftools
