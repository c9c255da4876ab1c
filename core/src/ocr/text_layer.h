#pragma once
// The invisible text layer of one recognised page: a content stream in text render mode 3 set in a
// glyphless CID font, each recognised symbol one code of its own whose width makes it cover the
// symbol's place on the page. Engine-free: the qpdf side writes it, the recogniser fills it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ocr/engine.h"
#include "ocr/rules.h"

namespace pdftools::ocr {

struct TextLayer {
  // The content stream with the font's resource name left out: joined by the name ("/F7"), the
  // pieces make the stream.
  std::vector<std::string> pieces;
  // Code c (from 1) stands for text[c - 1] (UTF-16, surrogate pairs beyond the BMP) and advances
  // by widths[c - 1] thousandths of the font size.
  std::vector<std::u16string> text;
  std::vector<uint16_t> widths;

  // Ruling lines found in the image, as stroked paths for an invisible graphics state (empty when
  // there are none): seen by table detection, never drawn.
  std::string rule_paths;

  bool empty() const { return text.empty() && rule_paths.empty(); }
  std::string content(const std::string& font_resource) const;
};

// The layer for `lines` recognised on an image whose pixels `to_user` maps to the page's user space
// (see mu::GreyPage). One baseline and one font size per line (from its ideographs' ink, else its
// text height); each symbol's code covers its box and half the gaps beside it. A line is set in
// runs that never cross a vertical rule of `rules` (pixels, as found in the same image), so that the
// cells of a scanned table stay apart. Latin words get a blank between them (so copied text has
// spaces); characters of Chinese, Japanese and Korean text get none.
TextLayer build_text_layer(const std::vector<Line>& lines, const std::array<double, 6>& to_user,
                           const std::vector<Rule>& rules = {});

// Opening brackets that a closing parenthesis shows to be misread: Chinese models read the
// full-width "（" of Song faces as "《", "〈", "〔" and the like. Within each line, such an opener
// whose own closer never follows, closed by ")" or "）", becomes "(" or "（" to match.
void pair_brackets(std::vector<Line>& lines);

// The ToUnicode CMap of a layer: every code to its text.
std::string to_unicode_cmap(const TextLayer& layer);

// The /W array of a layer's CID font: "[1 [w1 w2 ...]]".
std::string width_array(const TextLayer& layer);

// The first code point of UTF-8 text (0 for none).
char32_t first_char(const std::string& utf8);

// True for code points of Chinese, Japanese and Korean text and their full-width punctuation,
// which is written without blanks between characters.
bool is_cjk(char32_t c);

}  // namespace pdftools::ocr
