#pragma once
// What text recognition needs from MuPDF, without MuPDF types: which pages already carry text, and
// a page rendered in grey with the matrix that takes its pixels back to the page's user space.
#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "mupdf/mu.h"

namespace pdftools::mu {

// Whether page `index` carries any character but blanks, visible or not, as MuPDF's structured
// text finds it: a scan, a drawing or an empty page carries none.
bool page_has_text(const Document& doc, int index);

// A page rendered for recognition: 8-bit grey, upright as a viewer shows it (/Rotate applied) and
// cut to its crop box. `to_user` maps a pixel position (x right, y down, from the image's top left
// corner) to the page's user space: [a b c d e f] as in a PDF matrix.
struct GreyPage {
  int width = 0, height = 0, stride = 0;
  std::vector<unsigned char> samples;
  std::array<double, 6> to_user{1, 0, 0, 1, 0, 0};
  // Pixels per inch of the page as shown (what the recogniser is told); for a scan on a page larger
  // than paper, the resolution its pixels have as a scan of A4.
  int dpi = 0;
  // Drawn on the grid of the page's one image rather than at the resolution asked for.
  bool image_grid = false;
};

// Resolutions a page's own image is recognised at: a finer one is reduced by a whole factor to at
// most the highest; a coarser one than the lowest is still taken as it is (enlarging adds no
// detail), the recogniser being told the lowest.
inline constexpr int kLowestRecognitionDpi = 70;
inline constexpr int kHighestRecognitionDpi = 600;
// Pixels of one page image at most (about A3 at 600 dpi): larger pages are drawn coarser.
inline constexpr double kMaxRecognitionPixels = 72e6;

// Renders page `index`. A page whose content is essentially one image (a scan: one image holding
// most of what the page draws, all else small beside it, or strips of one resolution holding it
// together) is drawn on that image's own pixel grid, each stored pixel one
// pixel as the page places it (turned, mirrored, never enlarged), within the resolutions above;
// any other page at `dpi`. `without_text` leaves the page's own text out (it needs no reading),
// text drawn as pictures (Type 3 glyphs) excepted. Any object MuPDF fails to draw (an image it cannot decode, a broken
// content stream) throws Error Damaged naming `path` and the page: a page recognised without it
// would silently lose its text. `cancel`, when set, stops the drawing (Error Cancelled).
GreyPage render_for_recognition(const Document& doc, int index, int dpi, bool without_text, const std::string& path,
                                const std::atomic<bool>* cancel);

}  // namespace pdftools::mu
