#pragma once
// Opening a PDF with qpdf: the one way the qpdf-based operations read their inputs. Passwords are
// tried in the forms other programs encrypt them in, damaged files are repaired as far as qpdf can,
// a page tree that yields no page is rebuilt from the page objects (as poppler does), and an
// encryption dictionary that leaves out its key length is completed, so that the file can be
// written again with its protection. Only for files of this folder (it names qpdf's types).
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace pdftools::qp {

// Opens `path` for reading, refusing anything but a regular file (a folder, a named pipe, a
// device): opened without blocking, so a pipe called "x.pdf" cannot stall the run. Fills `st`.
int open_regular(const std::string& path, struct stat& st);

// The whole file in memory as qpdf's input.
std::shared_ptr<InputSource> read_input(const std::string& path);

// Parses with `process` (which hands qpdf the input and the password) and makes the document
// usable: the password as typed, then in PDFDocEncoding and GB18030, and (with `empty_fallback`)
// the empty password for a file that opens without one. Each attempt gets a fresh QPDF. Throws
// WrongPassword, or the mapped read error.
std::unique_ptr<QPDF> load(const std::string& path, const std::string& password,
                           const std::function<void(QPDF&, const char*)>& process, bool empty_fallback = true);

// `path` read into memory and loaded as above.
std::unique_ptr<QPDF> open_file(const std::string& path, const std::string& password, bool empty_fallback = true);

// The document's pages; reading the page tree is where a damaged file shows (mapped read error).
std::vector<QPDFPageObjectHelper> pages_of(QPDF& q, const std::string& path);

// pages_of, refusing a document without any page (Damaged): nothing is written from it.
std::vector<QPDFPageObjectHelper> pages_required(QPDF& q, const std::string& path);

// When the page tree gives no page (broken, empty, pointing elsewhere) but the file holds page
// objects, makes a new page tree of them in object order; when its page count is wrong (readers
// other than qpdf would see fewer pages, or none), a new one of the pages qpdf finds. Each page
// keeps what it inherited from its old parents. True when it did.
bool recover_page_tree(QPDF& q);

}  // namespace pdftools::qp
