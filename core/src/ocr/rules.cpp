#include "ocr/rules.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "pages/pdf_number.h"

namespace pdftools::ocr {
namespace {

struct PixDeleter {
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
  PixPtr opened(horizontal ? pixOpenBrick(nullptr, ink, length, 1) : pixOpenBrick(nullptr, ink, 1, length));
  if (!opened) return;
  BoxaPtr boxes(pixConnCompBB(opened.get(), 8));
  if (!boxes) return;
  const l_int32 n = boxaGetCount(boxes.get());
  for (l_int32 i = 0; i < n; ++i) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(boxes.get(), i, &x, &y, &w, &h) != 0) continue;
    if (horizontal && h <= thickest && w >= length) {
      rules.push_back({double(x), y + h / 2.0, double(x + w), y + h / 2.0, double(h)});
    } else if (!horizontal && w <= thickest && h >= length) {
      rules.push_back({x + w / 2.0, double(y), x + w / 2.0, double(y + h), double(w)});
    }
  }
}

}  // namespace

std::vector<Rule> find_rules(const GreyImage& image, int dpi) {
  std::vector<Rule> rules;
  if (image.width <= 0 || image.height <= 0) return rules;
  PixPtr ink = ink_of(image);
  if (!ink) return rules;
  const int thickest = std::max(1, static_cast<int>(std::lround(dpi * 2.0 / 72.0)));
  collect(ink.get(), true, std::max(8, dpi / 2), thickest, rules);
  collect(ink.get(), false, std::max(8, dpi / 3), thickest, rules);
  return rules;
}

std::string rule_paths(const std::vector<Rule>& rules, const std::array<double, 6>& m) {
  const double scale = std::hypot(m[0], m[1]);
  std::string out;
  for (const Rule& r : rules) {
    auto ux = [&](double x, double y) { return pdf_number(m[0] * x + m[2] * y + m[4], 3); };
    auto uy = [&](double x, double y) { return pdf_number(m[1] * x + m[3] * y + m[5], 3); };
    out += pdf_number(r.width * scale, 3) + " w " + ux(r.x0, r.y0) + " " + uy(r.x0, r.y0) + " m " + ux(r.x1, r.y1) + " " +
           uy(r.x1, r.y1) + " l S\n";
  }
  return out;
}

}  // namespace pdftools::ocr
