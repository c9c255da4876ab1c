#pragma once
// Opening PDFs with qpdf, for the files of this folder: reading a source (whole into memory, or
// through a small block for long merges), passwords in the forms writers use, repair of damaged
// files (a page tree that yields no page is rebuilt from the page objects, as poppler does; an
// encryption dictionary that leaves out its key length is completed, so that the file can be
// written again with its protection), and writing a QPDF with progress and cancel.
#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <sys/stat.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "pdftools/progress.h"

namespace pdftools::qp {

// Opens `path` for reading, refusing anything but a regular file (a folder, a named pipe, a
// device): opened without blocking, so a pipe called "x.pdf" cannot stall the run.
int open_regular(const std::string& path, struct stat& st);

// The whole file in memory as qpdf's input. Parsing from a file, qpdf seeks through stdio for
// nearly every token (a system call each); from memory it runs about twice as fast. The file is
// open only while it is read.
std::shared_ptr<InputSource> read_input(const std::string& path);

// Descriptors of cold sources: at most `limit` open at once, the least recently used closed first,
// so any number of sources is read within a small open-file limit.
class OpenFiles {
 public:
  explicit OpenFiles(size_t limit) : limit_(limit) {}
  OpenFiles(const OpenFiles&) = delete;
  OpenFiles& operator=(const OpenFiles&) = delete;
  ~OpenFiles();
  int get(const std::string& path);

 private:
  size_t limit_;
  std::list<std::pair<std::string, int>> open_;
};

// A source as qpdf's input, read with pread through one block of 64 KB: parsing reads small pieces
// near each other (served from the block, about as fast as parsing from memory), stream data is
// read straight into qpdf's buffer. Memory holds one block, never the source's bytes. The file
// must stay unchanged while it is read.
std::shared_ptr<InputSource> block_input(const std::string& path, const std::shared_ptr<OpenFiles>& files);

// Parses `input` (named `path`) with the given password, repairing what qpdf can. 256-bit AES
// takes the typed (UTF-8) password as it is; older handlers are also tried with the password in
// PDFDocEncoding and in GB18030 (the code page Chinese Windows programs encrypt with). When the
// typed password fails on a file that opens without one (the usual copy-protected document), the
// empty password is used, unless `empty_fallback` is false. Throws pdftools::Error.
std::unique_ptr<QPDF> open_input(const std::shared_ptr<InputSource>& input, const std::string& path,
                                 const std::string& password, bool empty_fallback = true);

// read_input + open_input.
std::unique_ptr<QPDF> open_file(const std::string& path, const std::string& password, bool empty_fallback = true);

// Page helpers of a document; reading the page tree is where a damaged file shows.
std::vector<QPDFPageObjectHelper> pages_of(QPDF& q, const std::string& path);

// pages_of, refusing a document without any page (Damaged): nothing is written from it.
std::vector<QPDFPageObjectHelper> pages_required(QPDF& q, const std::string& path);

// When the page tree gives no page (broken, empty, pointing elsewhere) but the file holds page
// objects, makes a new page tree of them in object order; when its page count is wrong (readers
// other than qpdf would see fewer pages, or none), a new one of the pages qpdf finds. Each page
// keeps what it inherited from its old parents. True when it did. open_input does this.
bool recover_page_tree(QPDF& q);

// Leaves only the pages of a document: catalog entries other than the page tree (outline, names,
// forms, labels, metadata...) and the document information go.
void keep_only_pages(QPDF& q);

// Writes `q` to `output` through write_checked, reporting `units` of work done before the write,
// of `total`, and the write's share `write_units` as qpdf gets on; a cancel stops the write within
// a few objects (Error Cancelled).
void write_with_progress(QPDF& q, const std::string& output, const Progress& progress, long long units,
                         long long write_units, long long total,
                         const std::function<void(QPDFWriter&)>& setup = {});

}  // namespace pdftools::qp
