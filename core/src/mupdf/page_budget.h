#pragma once
// The limits every drawing of a page keeps (page images, text recognition, thumbnails): a pixel
// budget checked before anything is allocated, JBIG2 images that would decode to more than that
// refused unread, and a time limit on interpreting the page, so that one hostile page fails with
// one clear message naming the file and the page instead of holding a run for minutes.
#include <chrono>
#include <string>

#include "mupdf/context.h"

namespace pdftools::mu {

// Interpreting one page stops after this long.
inline constexpr auto kPageTimeLimit = std::chrono::seconds(20);

// The zoom to draw a page at whose box at zoom 1 is `bounds`: `zoom` when the drawing stays within
// kMaxPagePixels; else, when `may_lower`, the largest zoom that does; else Unsupported, naming
// page `index` (from 0) of `path` and its size in pixels at the asked resolution.
float zoom_within_budget(fz_rect bounds, float zoom, bool may_lower, const std::string& path, int index);

// Refuses (Unsupported, naming page `index` of `path`) a page that shows a JBIG2 image whose
// page or regions are larger than kMaxPagePixels, or that places more symbols than it has pixels:
// MuPDF decodes such an image whole, for minutes, whatever the resolution asked.
void check_page_images(fz_page* page, const std::string& path, int index);

// The same for one image XObject (the object `num` of `doc`), before it is decoded.
void check_image_object(pdf_document* doc, int num);

// The structured text of `page`, read with `cookie` (fz_new_stext_page_from_page takes none). Call
// inside guarded.
fz_stext_page* new_stext_page(fz_context* c, fz_page* page, const fz_stext_options* opts, fz_cookie* cookie);

// Rethrows a failure while reading page `index` of `path`: as it is when it names a file or is a
// cancel, else (MuPDF's own words: "exception stack overflow!") naming the file and the page.
[[noreturn]] void rethrow_naming_page(const Error& e, const std::string& path, int index);

// A cookie for one page's drawing that aborts it after kPageTimeLimit.
class PageClock {
 public:
  PageClock();
  PageClock(const PageClock&) = delete;
  PageClock& operator=(const PageClock&) = delete;
  ~PageClock();
  fz_cookie* cookie() { return &cookie_; }
  bool expired() const;
  // Throws Damaged naming page `index` of `path` when the time ran out.
  void check(const std::string& path, int index) const;

 private:
  fz_cookie cookie_{};
};

}  // namespace pdftools::mu
