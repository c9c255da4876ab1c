// Stamping: one page of a template drawn over every page of a document (the watermark).
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "pages/pdf_number.h"
#include "pdftools/error.h"
#include "qpdf/open.h"
#include "qpdf/pdf_numbers.h"
#include "qpdf/qp.h"
#include "qpdf/qpdf_error.h"

namespace pdftools::qp {
namespace {

struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

std::optional<Rect> rect_of(QPDFObjectHandle box) {
  auto r = rectangle_of(box);
  if (!r) return std::nullopt;
  Rect out{(*r)[0], (*r)[1], (*r)[2], (*r)[3]};
  if (!(out.x1 - out.x0 > 0 && out.y1 - out.y0 > 0) || !std::isfinite(out.x1 - out.x0 + out.y1 - out.y0)) {
    return std::nullopt;
  }
  return out;
}

// The page as the viewer sees it: the crop box (within the media box, as readers clip it) and
// the /Rotate turned to a quarter turn 0..3.
struct View {
  Rect box;
  int quarter = 0;
};

View view_of(QPDFPageObjectHelper& page) {
  View v;
  auto media = rect_of(page.getAttribute("/MediaBox", false));
  v.box = media.value_or(Rect{0, 0, 612, 792});
  if (auto crop = rect_of(page.getAttribute("/CropBox", false))) {
    Rect both{std::max(crop->x0, v.box.x0), std::max(crop->y0, v.box.y0), std::min(crop->x1, v.box.x1),
              std::min(crop->y1, v.box.y1)};
    if (both.x1 > both.x0 && both.y1 > both.y0) v.box = both;
  }
  if (auto rotate = number_of(page.getAttribute("/Rotate", false))) {
    double r = std::fmod(*rotate, 360.0);
    if (r < 0) r += 360;
    v.quarter = static_cast<int>(std::lround(r / 90)) % 4;
  }
  return v;
}

}  // namespace

std::optional<std::array<double, 6>> stamp_placement(double x0, double y0, double x1, double y1, int rotate) {
  const double w = x1 - x0, h = y1 - y0;
  const int quarter = ((rotate % 360 + 360) % 360) / 90;
  // The viewer's width and height.
  const double vw = quarter % 2 ? h : w, vh = quarter % 2 ? w : h;
  // The stamp is drawn for an upright A4 sheet; pages about that size (Letter included) get it as
  // it is, others in proportion to the part of an A4 sheet they can hold.
  const double fit = std::min(vw / 595.28, vh / 841.89);
  const double s = fit < 0.8 ? fit / 0.8 : fit > 1.25 ? fit / 1.25 : 1.0;
  // From the viewer's space (origin at the visible lower left, x to the right, y up) to the page's
  // user space, per quarter turn of /Rotate (clockwise on screen).
  std::array<double, 6> m{};
  switch (quarter) {
    case 0: m = {s, 0, 0, s, x0, y0}; break;
    case 1: m = {0, s, -s, 0, x1, y0}; break;
    case 2: m = {-s, 0, 0, -s, x1, y1}; break;
    default: m = {0, -s, s, 0, x0, y1}; break;
  }
  if (quarter == 0 && s == 1.0 && std::abs(x0) < 0.01 && std::abs(y0) < 0.01) return std::nullopt;
  return m;
}

void write_overlaid(const std::string& input, const std::string& password,
                    const std::function<std::string()>& make_stamp, const std::string& output,
                    const Progress& progress) {
  auto src = open_file(input, password);
  auto pages = pages_required(*src, input);
  std::string stamp = make_stamp();
  auto mark = open_file(stamp, "");
  auto mark_pages = pages_of(*mark, stamp);
  if (mark_pages.empty()) throw Error(ErrorCode::Internal, "the watermark template " + stamp + " has no page");
  // Half the work is stamping the pages, half writing them.
  const long long total = static_cast<long long>(pages.size());

  QPDF& out = *src;
  keep_only_pages(out);
  try {
    // One form XObject shared by every page.
    auto form = out.copyForeignObject(mark_pages[0].getFormXObjectForPage(false));
    auto open = out.newStream(std::string("q\n"));
    long long done = 0;
    for (auto& page : pages) {
      if (done % 64 == 0) progress.report(done / 2, total);
      ++done;
      auto resources = page.getAttribute("/Resources", true);
      if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        page.getObjectHandle().replaceKey("/Resources", resources);
      }
      auto xobjects = resources.getKey("/XObject");
      if (!xobjects.isDictionary()) {
        xobjects = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
      } else if (xobjects.isIndirect()) {
        xobjects = xobjects.shallowCopy();  // may be shared with other pages
        resources.replaceKey("/XObject", xobjects);
      }
      // Pages sharing one resource dictionary share one name for the stamp too.
      std::string name;
      for (const auto& key : xobjects.getKeys()) {
        auto value = xobjects.getKey(key);
        if (value.isIndirect() && value.getObjGen() == form.getObjGen()) name = key;
      }
      if (name.empty()) {
        int suffix = 0;
        name = resources.getUniqueResourceName("/Fx", suffix);
        xobjects.replaceKey(name, form);
      }
      // The page's own content runs in its own graphics state, then the stamp over it, placed on
      // the visible part of the page and turned against /Rotate so that it reads upright.
      View view = view_of(page);
      std::string place;
      if (auto m = stamp_placement(view.box.x0, view.box.y0, view.box.x1, view.box.y1, view.quarter * 90)) {
        for (double v : *m) place += pdf_number(v) + " ";
        place += "cm ";
      }
      page.addPageContents(open, true);
      page.addPageContents(out.newStream("\nQ\nq " + place + name + " Do Q\n"), false);
    }
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw read_error(e, input);
  }
  // The stamped copy keeps the protection of its source.
  write_with_progress(out, output, progress, total / 2, total - total / 2, total,
                      [](QPDFWriter& w) { w.setCompressStreams(true); });
}

}  // namespace pdftools::qp
