#pragma once
// Small images of a PDF's pages (the page organizer's thumbnails): a document opened once, its page
// count and page sizes read at opening, and any page drawn to fit a box of pixels. One PageRenderer
// may be used from several threads at once: each render borrows one of a few copies of the document
// (MuPDF lets one thread at a time into a document), so renders run in parallel up to that number.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace pdftools {

// A page's size in points as a reader shows it: its crop box, turned by its own /Rotate.
struct PageSize {
  double width = 0;
  double height = 0;
};

// A drawn page: RGB samples, 3 bytes a pixel, rows `width * 3` bytes apart, white where the page
// paints nothing.
struct PageImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
};

class PageRenderer {
 public:
  // Opens `path`; `password` unlocks an encrypted document (ignored by one that needs none).
  // Throws Error: InputMissing, NotPdf (also for documents MuPDF reads that are not PDFs: the
  // organizer writes PDFs only), Damaged (nothing readable), WrongPassword (locked: no password or
  // a wrong one).
  static std::shared_ptr<PageRenderer> open(const std::string& path, const std::string& password = "",
                                            int max_parallel = 2);
  ~PageRenderer();
  PageRenderer(const PageRenderer&) = delete;
  PageRenderer& operator=(const PageRenderer&) = delete;

  const std::string& path() const;
  int page_count() const;
  // Size of page `index` (0-based) as shown. Pages whose box cannot be read count as A4.
  PageSize page_size(int index) const;

  // Draws page `index` turned clockwise by `rotate` degrees more (a multiple of 90), as large as fits
  // in `box_width` × `box_height` pixels, keeping its proportions (each side at least one pixel).
  // Throws Error: InvalidArgument (no such page, an empty box), Damaged (the page cannot be drawn),
  // Cancelled (`cancel` was set before the render began, or cancel_all() was called).
  PageImage render(int index, int box_width, int box_height, int rotate = 0,
                   const std::atomic<bool>* cancel = nullptr) const;

  // Stops the renders running now (they throw Cancelled) and refuses every later one: for a
  // document that is being closed, so that no worker waits on a slow page.
  void cancel_all();

  struct Impl;

 private:
  explicit PageRenderer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pdftools
