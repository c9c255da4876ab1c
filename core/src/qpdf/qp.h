#pragma once
// qpdf services for the rest of the library, without qpdf types. Nothing outside core/src/qpdf
// includes qpdf. Every call throws pdftools::Error with a readable message naming the file that
// failed; damaged files are repaired where qpdf can, and its warnings stay quiet.
// Outputs go to the exact path given: callers pass an AtomicOutput's temporary path and commit.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdftools/progress.h"

namespace pdftools::qp {

// One outline item to append: `level` 1 is top level, 2 a child of the last item of level 1, ...
// `page` is 1-based.
struct OutlineItem {
  int level = 1;
  std::string title;
  int page = 1;
};

// Builds one document from the pages of many, in memory, and writes it (more than once if asked;
// MergeWriter below holds far less for long merges). Each source is read whole, parsed, its
// pages copied, then dropped: only the output's objects stay in memory, and the stream data is
// read again from the source files while the output is written (sources must not change until
// then). Decryption happens in memory; a few files are open at a time, whatever their number.
// Outlines of the sources are not carried.
class Merger {
 public:
  Merger();
  Merger(const Merger&) = delete;
  Merger& operator=(const Merger&) = delete;
  ~Merger();

  // Appends every page of `path`, opened with `password` (ignored by unencrypted files; the empty
  // password is tried when it fails on a file that opens without one). Returns its page count.
  int add(const std::string& path, const std::string& password);
  int page_count() const;
  // Appends `items` to the outline of the document built so far (see append_outline).
  void add_outline(const std::vector<OutlineItem>& items);
  // Writes the document to `output`; `done` of `total` is what the caller reports meanwhile, so a
  // cancel stops the write.
  void save(const std::string& output, const Progress& progress = {}, long long done = 0, long long total = 0);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Merges documents straight into files, with memory bounded by the largest source rather than the
// sum: each source is read (through a small block, in memory decrypted), its pages and what they
// reach written out at once with stream data as stored, and the source dropped before the next.
// Pages carry what they inherited from their page tree; links to pages of the same source keep
// working, destinations outside the merged pages go. Outlines, named destinations, forms'
// catalog entries and structure trees of the sources are not carried. Files are written where
// given (callers pass temporary names); nothing is renamed here.
class MergeWriter {
 public:
  // `output` gets the merged document; `bookmarked`, when not empty, the same document with an
  // outline, written in the same pass (a failure writing it alone leaves `output` going on).
  explicit MergeWriter(const std::string& output, const std::string& bookmarked = "");
  MergeWriter(const MergeWriter&) = delete;
  MergeWriter& operator=(const MergeWriter&) = delete;
  ~MergeWriter();

  // Appends every page of `path`, opened as Merger::add does; returns its page count. A cancel
  // through `progress` stops it within a few hundred objects.
  int add(const std::string& path, const std::string& password, const Progress& progress = {});
  int page_count() const;
  // Ends `output`.
  void finish();
  // Ends `bookmarked` with `items` as its outline (pages 1-based in the merged document); throws
  // the failure that stopped it earlier, if one did.
  void finish_bookmarked(const std::vector<OutlineItem>& items);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Copies `input` to `output` with `items` appended after the existing outline (which is kept as
// it is). Titles become PDF text strings (UTF-16 when not plain PDFDocEncoding text).
void append_outline(const std::string& input, const std::vector<OutlineItem>& items,
                    const std::string& output);

// A PDF opened once for cutting into parts.
class Source {
 public:
  struct Impl;
  // Reads `path` into memory and opens it with `password`; a file that needs another password, or
  // has no page at all (Damaged), fails with a clear message.
  explicit Source(const std::string& path, const std::string& password = "");
  Source(Source&&) noexcept;
  Source& operator=(Source&&) noexcept;
  ~Source();

  int page_count() const;
  // Writes pages first..last (1-based, inclusive) into a new document at `output`, protected as the
  // source is, reporting
  // progress in pages of the whole document (first - 1 done before it) while writing.
  void write_pages(int first, int last, const std::string& output, const Progress& progress = {}) const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Writes every page of `input` (opened with `source_password`, which a file that needs none
// ignores) into a new document at `output`, encrypted with the standard security handler and
// `user_password` as given (empty allowed), the
// same text as owner password, so readers cannot open it without the user password; every
// permission granted. Printable ASCII passwords get AES-128 (R4); any other (Chinese, accented)
// AES-256 (R6) with the password as UTF-8, the only form every reader agrees on. Outline and
// document information are not carried. Progress in pages.
void write_encrypted_pages(const std::string& input, const std::string& source_password, const std::string& output,
                           const std::string& user_password, const Progress& progress = {});

// Opens `input` with `password` and writes it unchanged but without encryption to `output`.
// Progress in pages.
void write_decrypted(const std::string& input, const std::string& password, const std::string& output,
                     const Progress& progress = {});

// The matrix that places a stamp drawn for an upright A4 sheet on a page as the viewer sees it:
// its lower left on the lower left of the visible box [x0 y0 x1 y1] (the crop box), turned
// against `rotate` (the page's /Rotate) so that it stands upright on screen, scaled to the visible
// size (unscaled between 0.8 and 1.25 times what an upright A4 sheet holds, so A4 and Letter get
// it as drawn). No matrix (nullopt) when the stamp goes on untransformed.
std::optional<std::array<double, 6>> stamp_placement(double x0, double y0, double x1, double y1, int rotate);

// Writes every page of `input` (opened with `password`) into a new document at `output`, with its
// source's protection, with the first page of `stamp` drawn over it as a form XObject placed by stamp_placement: each page's own
// content is wrapped in q/Q, its size, boxes and /Rotate are kept and content streams are
// Flate-compressed. Outline and document information are not carried. Progress in pages.
// `stamp` gives the stamp file's path; it is called once the source has been read, so the stamp may
// be made meanwhile on another thread.
void write_overlaid(const std::string& input, const std::string& password, const std::function<std::string()>& stamp,
                    const std::string& output, const Progress& progress = {});

}  // namespace pdftools::qp
