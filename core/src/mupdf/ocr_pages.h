#pragma once
// What text recognition needs from MuPDF, without MuPDF types: which pages already carry text, and
// a page rendered in grey with the matrix that takes its pixels back to the page's user space.
#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "mupdf/mu.h"

namespace pdftools::mu {

enum class PageText {
  None,        // no character but blanks: a scan, a drawing, an empty page
  Text,        // real characters
  Recognised,  // text with the layer of an earlier recognition (in its font)
};

// What text page `index` carries, as MuPDF's structured text finds it.
PageText page_text_kind(const Document& doc, int index);

// A page rendered for recognition: 8-bit grey at `dpi`, upright as a viewer shows it (/Rotate
// applied) and cut to its crop box. `to_user` maps a pixel position (x right, y down, from the
// image's top left corner) to the page's user space: [a b c d e f] as in a PDF matrix.
struct GreyPage {
  int width = 0, height = 0, stride = 0;
  std::vector<unsigned char> samples;
  std::array<double, 6> to_user{1, 0, 0, 1, 0, 0};
};

// Renders page `index`. Any object MuPDF fails to draw (an image it cannot decode, a broken
// content stream) throws Error Damaged naming `path` and the page: a page recognised without it
// would silently lose its text. `cancel`, when set, stops the drawing (Error Cancelled).
GreyPage render_for_recognition(const Document& doc, int index, int dpi, const std::string& path,
                                const std::atomic<bool>* cancel);

}  // namespace pdftools::mu
