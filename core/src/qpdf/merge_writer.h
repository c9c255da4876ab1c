#pragma once
// Writing a merged document straight to its files, one source at a time. Each source's pages and
// everything they reach get new numbers and are serialised at once (stream data copied as stored,
// read from the source while it is written); what stays in memory between sources is an offset
// and a few numbers per object. The page tree, the outline, the catalog, the cross-reference table
// and the trailer are written at the end.
//
// One body can go to several files at once (the folder merge writes the plain document and the
// same with bookmarks): the bytes are made once and written to each. The first file is the main
// one: a failure writing it stops everything. A later file that fails (a full disk) is emptied
// and dropped while the others go on; failure() says what happened to it.
#include <qpdf/QPDF.hh>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdftools/error.h"
#include "pdftools/progress.h"
#include "qpdf/qp.h"

namespace pdftools::qp {

class StreamWriter {
 public:
  // Creates (or truncates) every file of `paths`.
  explicit StreamWriter(const std::vector<std::string>& paths);
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;
  ~StreamWriter();

  // Writes every page of the document `open` reads (in page order, after those written so far)
  // with what they reach, and returns their number. Pages get what they inherit from their page
  // tree. References to pages not in the page tree and to the page tree or the catalog become
  // null; a destination that pointed at such a page goes. The structure tree is not carried, so
  // /StructParent(s) keys go too. A long document is read again, by `open`, every few hundred
  // pages, so that memory holds one stretch of it. Checks `progress` for a cancel as it goes.
  int add(const std::function<std::unique_ptr<QPDF>()>& open, const Progress& progress);
  int page_count() const;

  // Ends file `index` (page tree, catalog with `outline` when not empty, xref, trailer), flushes
  // and closes it. Entry pages are 1-based pages of the merged document.
  void finish(size_t index, const std::vector<OutlineItem>& outline);
  // The failure that dropped file `index`, if one did.
  const std::optional<Error>& failure(size_t index) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pdftools::qp
