#pragma once
// qpdf services for the rest of the library, without qpdf types. Nothing outside core/src/qpdf
// includes qpdf. Every call throws pdftools::Error with a readable message naming the file that
// failed; damaged files are repaired where qpdf can, and its warnings stay quiet.
// Outputs go to the exact path given: callers pass an AtomicOutput's temporary path and commit.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pdftools::qp {

// Writes every page of `sources`, in order, into one new document at `output` and returns each
// source's page count. Each source is opened with `password` (ignored by unencrypted files);
// encrypted sources are decrypted in memory while their pages are copied. One source is read at a
// time and closed before the next, its stream data copied into the output as it goes: memory for
// one source plus the output, and no open-file limit. Outlines of the sources are not carried.
std::vector<int> merge_documents(const std::vector<std::string>& sources, const std::string& password,
                                 const std::string& output);

// One outline item to append: `level` 1 is top level, 2 a child of the last item of level 1, ...
// `page` is 1-based.
struct OutlineItem {
  int level = 1;
  std::string title;
  int page = 1;
};

// Copies `input` to `output` with `items` appended after the existing outline (which is kept as
// it is). Titles become PDF text strings (UTF-16 when not plain PDFDocEncoding text).
void append_outline(const std::string& input, const std::vector<OutlineItem>& items,
                    const std::string& output);

// A PDF opened once for cutting into parts.
class Source {
 public:
  struct Impl;
  // Reads `path` into memory and opens it; a file that needs a password fails with a clear message.
  explicit Source(const std::string& path, const std::string& password = "");
  Source(Source&&) noexcept;
  Source& operator=(Source&&) noexcept;
  ~Source();

  int page_count() const;
  // Writes pages first..last (1-based, inclusive) into a new document at `output`.
  void write_pages(int first, int last, const std::string& output) const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Writes every page of `input` (read without a password) into a new document at `output`,
// encrypted with the standard security handler, AES-128 (R4), `user_password` as given (empty
// allowed; only printable ASCII, on which every reader agrees) and the same text as owner
// password, so readers cannot open it without the user password; every permission granted.
// Outline and document information are not carried.
void write_encrypted_pages(const std::string& input, const std::string& output, const std::string& user_password);

// Opens `input` with `password` and writes it unchanged but without encryption to `output`.
void write_decrypted(const std::string& input, const std::string& password, const std::string& output);

// Writes every page of `input` (read without a password) into a new document at `output` with the
// first page of `stamp` drawn over it as a form XObject, untransformed: each page's own content is
// wrapped in q/Q, its size, boxes and /Rotate are kept and content streams are Flate-compressed.
// Outline and document information are not carried.
// `stamp` gives the stamp file's path; it is called once the source has been read, so the stamp may
// be made meanwhile on another thread.
void write_overlaid(const std::string& input, const std::function<std::string()>& stamp, const std::string& output);

}  // namespace pdftools::qp
