#pragma once
// The invisible text layer of one recognised page: a content stream in text render mode 3 set in a
// glyphless CID font, each recognised symbol one code of its own whose width makes it cover the
// symbol's place on the page. Engine-free: the qpdf side writes it, the recogniser fills it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ocr/engine.h"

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
// (see mu::GreyPage). One baseline and one font size per line (from the line's text height); each
// word starts at its box's left edge, each symbol at its own box's left edge, so that its codes
// cover exactly the word's width. Latin words get a blank between them (so copied text has
// spaces); characters of Chinese, Japanese and Korean text get none.
TextLayer build_text_layer(const std::vector<Line>& lines, const std::array<double, 6>& to_user);

// The ToUnicode CMap of a layer: every code to its text.
std::string to_unicode_cmap(const TextLayer& layer);

// The /W array of a layer's CID font: "[1 [w1 w2 ...]]".
std::string width_array(const TextLayer& layer);

// True for code points of Chinese, Japanese and Korean text and their full-width punctuation,
// which is written without blanks between characters.
bool is_cjk(char32_t c);

}  // namespace pdftools::ocr
