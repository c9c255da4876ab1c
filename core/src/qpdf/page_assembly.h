#pragma once
// The page assembly: where pages of PDFs are put together into new ones. Merge, split and the page
// organizer all write through it; see page_assembly.cpp. No qpdf types here.
//
// A result is built source after source: each source is read (a long one in stretches of a few
// hundred pages), the pages it gives are written with everything they reach, and the source is
// dropped before the next; memory holds one source and a few numbers per page of the result.
// What a source carries beyond its pages comes along remapped to their new places: its outline
// (items whose page is gone removed, a parent kept for a child that stays), links and named
// destinations between kept pages (links to pages left out lose their target, and go unless they
// draw something; names of two sources made distinct), its form fields (one form, names made distinct where sources collide; a duplicated
// page gets fields of its own), page labels and optional-content settings; document information
// comes from the first source. A page given twice is one target: links and bookmarks lead to its
// first place.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdftools/error.h"
#include "pdftools/progress.h"

namespace pdftools::qp {

// One top-level (or nested) bookmark added to a result: `level` 1 is top level, 2 a child of the
// last item of level 1, ...; `page` is 1-based in the result.
struct OutlineItem {
  int level = 1;
  std::string title;
  int page = 1;
};

// A page of a source placed in the result.
struct Placement {
  int page = 0;    // 0-based page of the source
  int slot = 0;    // 0-based page of the result
  int rotate = 0;  // clockwise turn added to the page's own, a multiple of 90
};

// A source read once and kept in memory while it serves several results (the parts of a split).
class SourceDocument {
 public:
  struct Impl;
  SourceDocument(const std::string& path, const std::string& password);
  SourceDocument(const SourceDocument&) = delete;
  SourceDocument& operator=(const SourceDocument&) = delete;
  ~SourceDocument();
  int page_count() const;
  const std::string& path() const;

 private:
  friend class PageAssembly;
  std::unique_ptr<Impl> impl_;
};

// The number of pages of `path` as the assembly reads it (damaged files repaired).
int count_pages(const std::string& path, const std::string& password);

class PageAssembly {
 public:
  // Writes to every file of `outputs` at once (callers pass temporary names); see PdfOutput for a
  // failure of a file other than the first.
  explicit PageAssembly(const std::vector<std::string>& outputs);
  PageAssembly(const PageAssembly&) = delete;
  PageAssembly& operator=(const PageAssembly&) = delete;
  ~PageAssembly();

  // Results are written with the protection of the first protected source that gives them a page
  // (its passwords and permissions, copied as they are: an owner password the user never typed
  // stays in force). Without this call they are written unprotected. A kept SourceDocument must
  // outlive finish.
  void keep_protection();

  // The result has at least `pages` pages; each must be placed (or made blank) before finish.
  void reserve(int pages);
  int page_count() const;
  // Reports pages written of `total` through the Progress of add (otherwise add only checks it
  // for a cancel, within a few hundred objects).
  void report_pages(long long total);

  // Reads `path` with `password` and writes its pages as `places` say; with `places` null, every
  // page after the result's last. Returns the source's page count. Throws Error InvalidArgument
  // for a page the source does not have, and the source's own failures.
  int add(const std::string& path, const std::string& password, const std::vector<Placement>* places,
          const Progress& progress);
  // The same from a source kept in memory.
  void add(const SourceDocument& source, const std::vector<Placement>& places, const Progress& progress);
  // A blank page at `slot`; 0 × 0 takes the size (as shown) of the page before it, or after it
  // when it comes first (A4 when there is none). Written when the result ends.
  void add_blank(int slot, double width, double height, int rotate);

  struct Ending {
    std::vector<OutlineItem> bookmarks;  // after the sources' outline items
    bool keep_outline = true;            // the sources' outline items
  };
  // Ends file `output`: page tree, outline, names, form, labels, catalog, cross-reference table.
  // Throws the failure that dropped it earlier, if one did.
  void finish(size_t output, const Ending& ending);
  void finish(size_t output);  // no bookmarks, the sources' outline

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pdftools::qp
