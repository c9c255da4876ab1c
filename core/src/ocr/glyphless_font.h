#pragma once
// A TrueType font with no outlines whose glyphs have the advances given. Invisible text needs a
// font to name, not shapes; but text extraction (MuPDF's) steps from glyph to glyph by the font's
// own advances, so they must equal the PDF's widths: each page's layer gets a font of its own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pdftools::ocr {

// Its base font name in the PDF; a page whose text is all in this font was recognised before.
inline constexpr std::string_view kGlyphlessFontName = "OcrGlyphless";

// Units per em of the font: the PDF's width unit, so glyph i + 1's advance is advances[i] in both.
inline constexpr int kGlyphlessUnitsPerEm = 1000;

// The font file: glyph 0 (.notdef) one em wide, then one empty glyph per advance (at most 65534).
std::string glyphless_truetype(const std::vector<uint16_t>& advances);

}  // namespace pdftools::ocr
