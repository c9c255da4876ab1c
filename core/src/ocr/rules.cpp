/*
 * Finds straight horizontal and vertical dark runs in a grey page image with Leptonica and turns
 * them into centre lines with a thickness, from which table cells and PDF stroke operators are
 * derived. find_rules thresholds the image once, collects the long rules in both directions, then
 * takes them as anchors for shorter ones that join them. A rule's direction is not stored: equal y
 * values mean horizontal, equal x values vertical, compared exactly. find_cells and rule_paths
 * share no state and take the list as it stands, in pixels; only rule_paths maps it to the page.
 */
#include "ocr/rules.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "pages/pdf_number.h"

namespace pdftools::ocr {
namespace {

struct PixDeleter {
  // pixDestroy wants the address of the pointer so that it can null it; the by-value parameter
  // serves as that variable.
  void operator()(PIX* p) const { pixDestroy(&p); }
};
struct BoxaDeleter {
  void operator()(BOXA* b) const { boxaDestroy(&b); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;
using BoxaPtr = std::unique_ptr<BOXA, BoxaDeleter>;

// Pixels darker than mid grey, as a 1-bit image (1 = ink).
PixPtr ink_of(const GreyImage& image) {
  PixPtr pix(pixCreate(image.width, image.height, 1));
  if (!pix) return pix;
  l_uint32* data = pixGetData(pix.get());
  const l_int32 wpl = pixGetWpl(pix.get());
  for (int y = 0; y < image.height; ++y) {
    // Two row units meet here: the samples' stride counts bytes, Leptonica's wpl counts 32-bit
    // words. Widening before the multiplication keeps large images from overflowing int.
    const unsigned char* row = image.samples + static_cast<size_t>(y) * static_cast<size_t>(image.stride);
    l_uint32* line = data + static_cast<size_t>(y) * static_cast<size_t>(wpl);
    for (int x = 0; x < image.width; ++x) {
      if (row[x] < 128) SET_DATA_BIT(line, x);
    }
  }
  return pix;
}

// Long dark runs in one direction: an opening with a line `length` long keeps only them.
void collect(PIX* ink, bool horizontal, int length, int thickest, std::vector<Rule>& rules) {
  // The DWA form of the opening: its cost does not grow with the line's length.
  PixPtr opened(horizontal ? pixOpenCompBrickExtendDwa(nullptr, ink, length, 1)
                           : pixOpenCompBrickExtendDwa(nullptr, ink, 1, length));
  if (!opened) return;
  // 8-connectivity keeps a slightly slanted rule in one piece where its rows touch only at a
  // corner.
  BoxaPtr boxes(pixConnCompBB(opened.get(), 8));
  if (!boxes) return;
  const l_int32 n = boxaGetCount(boxes.get());
  for (l_int32 i = 0; i < n; ++i) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(boxes.get(), i, &x, &y, &w, &h) != 0) continue;
    // Boxes thicker than the limit, such as filled areas, are dropped. A box at x 100, y 50, 300
    // wide and 3 high becomes the line (100, 51.5) to (400, 51.5), width 3.
    if (horizontal && h <= thickest && w >= length) {
      rules.push_back({double(x), y + h / 2.0, double(x + w), y + h / 2.0, double(h)});
    } else if (!horizontal && w <= thickest && h >= length) {
      rules.push_back({x + w / 2.0, double(y), x + w / 2.0, double(y + h), double(w)});
    }
  }
}

// Whether (x, y) lies on one of `rules` running the other way (within `slack` pixels).
bool on_rule(const std::vector<Rule>& rules, size_t count, bool horizontal, double x, double y, double slack) {
  for (size_t i = 0; i < count; ++i) {
    const Rule& r = rules[i];
    // Exact comparison works because collect writes the same expression into both ends.
    if ((r.y0 == r.y1) != horizontal) continue;
    const double along = horizontal ? x : y, across = horizontal ? y : x;
    const double from = horizontal ? std::min(r.x0, r.x1) : std::min(r.y0, r.y1);
    const double to = horizontal ? std::max(r.x0, r.x1) : std::max(r.y0, r.y1);
    const double at = horizontal ? r.y0 : r.x0;
    // The slack widens the rule on all sides: a vertical one at x 200 from y 100 to 400, width 4,
    // with slack 2 takes points from x 196 to 204 and y 98 to 402.
    if (along >= from - slack && along <= to + slack && std::abs(across - at) <= r.width / 2 + slack) return true;
  }
  return false;
}

// Short rules: the borders of a low table row or a narrow column are no longer than strokes of
// text, but they run from one long rule to another, which strokes of text do not.
void collect_between(PIX* ink, bool horizontal, int length, int thickest, double slack, std::vector<Rule>& rules) {
  std::vector<Rule> found;
  collect(ink, horizontal, length, thickest, found);
  // Only rules present on entry may hold up a short one or count as known; those appended in the
  // loop below lie past this mark.
  const size_t long_ones = rules.size();
  for (const Rule& r : found) {
    if (horizontal ? on_rule(rules, long_ones, false, r.x0, r.y0, slack) && on_rule(rules, long_ones, false, r.x1, r.y1, slack)
                   : on_rule(rules, long_ones, true, r.x0, r.y0, slack) && on_rule(rules, long_ones, true, r.x1, r.y1, slack)) {
      // The shorter opening finds the long rules again, so a run whose whole length an existing
      // rule of its direction covers is dropped.
      bool known = false;  // already found whole
      for (size_t i = 0; i < long_ones && !known; ++i) {
        const Rule& l = rules[i];
        known = (l.y0 == l.y1) == horizontal && std::abs(horizontal ? l.y0 - r.y0 : l.x0 - r.x0) <= slack &&
                (horizontal ? std::min(l.x0, l.x1) <= r.x0 + slack && std::max(l.x0, l.x1) >= r.x1 - slack
                            : std::min(l.y0, l.y1) <= r.y0 + slack && std::max(l.y0, l.y1) >= r.y1 - slack);
      }
      if (!known) rules.push_back(r);
    }
  }
}

}  // namespace

std::vector<Rule> find_rules(const GreyImage& image, int dpi) {
  std::vector<Rule> rules;
  if (image.width <= 0 || image.height <= 0) return rules;
  PixPtr ink = ink_of(image);
  if (!ink) return rules;
  // At 300 dpi this gives 8 pixels; the long rules then need 150 pixels across or 100 upright, the
  // short ones 21, with a slack of 3.
  const int thickest = std::max(1, static_cast<int>(std::lround(dpi * 2.0 / 72.0)));
  collect(ink.get(), true, std::max(8, dpi / 2), thickest, rules);
  collect(ink.get(), false, std::max(8, dpi / 3), thickest, rules);
  // Down to about 5 points between long rules.
  const double slack = std::max(2.0, dpi / 100.0);
  // Upright first: the short verticals added here can then carry the ends of short horizontals in
  // the next call.
  collect_between(ink.get(), false, std::max(6, dpi / 14), thickest, slack, rules);
  collect_between(ink.get(), true, std::max(6, dpi / 14), thickest, slack, rules);
  return rules;
}

std::vector<Box> find_cells(const std::vector<Rule>& rules, int width, int height, int dpi) {
  std::vector<Box> cells;
  // Fewer than four horizontal and vertical lines cannot close in an area.
  if (rules.size() < 4 || width <= 0 || height <= 0) return cells;
  PixPtr walls(pixCreate(width, height, 1));
  if (!walls) return cells;
  const double margin = 2;                           // the rule's anti-aliased edge
  const double reach = std::max(2.0, dpi / 50.0);    // a corner left open by a few pixels
  for (const Rule& r : rules) {
    const bool vertical = r.x0 == r.x1;
    // Each rule is painted thicker by the margin and longer by the reach. At 300 dpi the line
    // (100, 51.5) to (400, 51.5) of width 3 fills x 94 to 406 and y 48 to 55, right and bottom
    // exclusive.
    const double half = r.width / 2 + margin;
    const double x0 = vertical ? r.x0 - half : std::min(r.x0, r.x1) - reach;
    const double x1 = vertical ? r.x0 + half : std::max(r.x0, r.x1) + reach;
    const double y0 = vertical ? std::min(r.y0, r.y1) - reach : r.y0 - half;
    const double y1 = vertical ? std::max(r.y0, r.y1) + reach : r.y0 + half;
    const int left = std::max(0, static_cast<int>(std::floor(x0))), top = std::max(0, static_cast<int>(std::floor(y0)));
    const int right = std::min(width, static_cast<int>(std::ceil(x1))), bottom = std::min(height, static_cast<int>(std::ceil(y1)));
    // A rule wholly outside the image is clamped to an empty rectangle and skipped.
    if (right > left && bottom > top) pixRasterop(walls.get(), left, top, right - left, bottom - top, PIX_SET, nullptr, 0, 0);
  }
  // Components are made of set bits, so the areas between the walls must become the ones.
  PixPtr open(pixInvert(nullptr, walls.get()));
  if (!open) return cells;
  // 4-connectivity, so that two areas touching only at a corner do not merge through it.
  BoxaPtr boxes(pixConnCompBB(open.get(), 4));
  if (!boxes) return cells;
  const double largest = 0.25 * double(width) * double(height);
  const int smallest = std::max(4, dpi / 14);  // about 5 points
  for (l_int32 i = 0, n = boxaGetCount(boxes.get()); i < n; ++i) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(boxes.get(), i, &x, &y, &w, &h) != 0) continue;
    if (x == 0 || y == 0 || x + w >= width || y + h >= height) continue;  // open to the page round it
    if (double(w) * h > largest || w < smallest || h < smallest) continue;
    cells.push_back({x, y, x + w, y + h});
  }
  std::sort(cells.begin(), cells.end(), [](const Box& a, const Box& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });
  return cells;
}

std::string rule_paths(const std::vector<Rule>& rules, const std::array<double, 6>& m) {
  // Length of one pixel step along x in user space; it serves for the width too, which presumes
  // the matrix scales both axes alike.
  const double scale = std::hypot(m[0], m[1]);
  std::string out;
  for (const Rule& r : rules) {
    // With m = {0.24, 0, 0, -0.24, 0, 792} the pixel point (100, 51.5) maps to (24, 779.64).
    auto ux = [&](double x, double y) { return pdf_number(m[0] * x + m[2] * y + m[4], 3); };
    auto uy = [&](double x, double y) { return pdf_number(m[1] * x + m[3] * y + m[5], 3); };
    out += pdf_number(r.width * scale, 3) + " w " + ux(r.x0, r.y0) + " " + uy(r.x0, r.y0) + " m " + ux(r.x1, r.y1) + " " +
           uy(r.x1, r.y1) + " l S\n";
  }
  return out;
}

}  // namespace pdftools::ocr
