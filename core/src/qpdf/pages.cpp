#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pdftools/error.h"
#include "qpdf/checked_write.h"
#include "qpdf/qp.h"
#include "qpdf/qpdf_error.h"

namespace pdftools::qp {
namespace {

// qpdf prefixes its messages with the file name; ours name the file once, in our own words.
[[maybe_unused]] std::string describe(const std::exception& e) {
  if (auto* q = dynamic_cast<const QPDFExc*>(&e)) return q->getMessageDetail();
  return e.what();
}

bool is_password_error(const std::exception& e) {
  auto* q = dynamic_cast<const QPDFExc*>(&e);
  return q && q->getErrorCode() == qpdf_e_password;
}

void require_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw Error("file not found: " + path);
  if (S_ISDIR(st.st_mode)) throw Error("not a file but a folder: " + path);
}

// The whole file in memory as qpdf's input. Parsing from a file, qpdf seeks through stdio for
// nearly every token (a system call each); from memory a merge of small files runs about twice as
// fast. The file is open only while it is read.
std::shared_ptr<InputSource> read_input(const std::string& path) {
  require_file(path);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw Error("cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  size_t size = ::fstat(fileno(f), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  auto buffer = std::make_unique<Buffer>(size);
  size_t got = size ? std::fread(buffer->getBuffer(), 1, size, f) : 0;
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed || got != size) throw Error("cannot read " + path + ": " + std::strerror(errno));
  return std::make_shared<BufferInputSource>(path, buffer.release(), true);
}

// Parses `path` with the given password, repairing what qpdf can. Before 256-bit AES, passwords
// are PDFDocEncoding bytes: a typed (UTF-8) password with other letters is also tried in that
// form. When the typed password fails on a file that opens without one (the usual copy-protected
// document), the empty password is used: readers open such a file without asking either. Each
// attempt gets a fresh QPDF.
std::unique_ptr<QPDF> load(const std::string& path, const std::string& password,
                           const std::function<void(QPDF&, const char*)>& process, bool empty_fallback = true) {
  std::vector<std::string> attempts{password};
  std::string pdfdoc;
  if (QUtil::utf8_to_pdf_doc(password, pdfdoc) && pdfdoc != password) attempts.push_back(pdfdoc);
  if (!password.empty() && empty_fallback) attempts.push_back("");
  try {
    for (size_t i = 0;; ++i) {
      try {
        auto q = std::make_unique<QPDF>();
        q->setSuppressWarnings(true);
        process(*q, attempts[i].c_str());
        return q;
      } catch (const std::exception& e) {
        if (!is_password_error(e) || i + 1 == attempts.size()) throw;
      }
    }
  } catch (const std::exception& e) {
    if (is_password_error(e)) {
      throw Error(ErrorCode::WrongPassword,
                  password.empty() ? path + " is password-protected: a password is needed to open it"
                                   : "the password does not open " + path,
                  path);
    }
    throw read_error(e, path);
  }
}

std::unique_ptr<QPDF> open_file(const std::string& path, const std::string& password,
                                bool empty_fallback = true) {
  auto input = read_input(path);
  return load(
      path, password, [&](QPDF& q, const char* pw) { q.processInputSource(input, pw); }, empty_fallback);
}

void write(QPDF& q, const std::string& output, const std::function<void(QPDFWriter&)>& setup = {}) {
  write_checked(q, output, setup);
}

// Page helpers of a document; reading the page tree is where a damaged file shows.
std::vector<QPDFPageObjectHelper> pages_of(QPDF& q, const std::string& path) {
  try {
    return QPDFPageDocumentHelper(q).getAllPages();
  } catch (const std::exception& e) {
    throw read_error(e, path);
  }
}

// Leaves only the pages of a document: catalog entries other than the page tree (outline, names,
// forms, labels, metadata...) and the document information go. Working on the source itself
// instead of copying every page into a new document halves the work on long documents.
void keep_only_pages(QPDF& q) {
  auto root = q.getRoot();
  for (const auto& key : root.getKeys()) {
    if (key != "/Type" && key != "/Pages") root.removeKey(key);
  }
  q.getTrailer().removeKey("/Info");
}

void add_pages(QPDF& out, const std::vector<QPDFPageObjectHelper>& pages, size_t first, size_t last,
               const std::string& source) {
  QPDFPageDocumentHelper dest(out);
  try {
    for (size_t i = first; i < last; ++i) dest.addPage(pages[i], false);
  } catch (const std::exception& e) {
    throw read_error(e, source);
  }
}

}  // namespace

// ---- merge ----

std::vector<int> merge_documents(const std::vector<std::string>& sources, const std::string& password,
                                 const std::string& output) {
  QPDF out;
  out.emptyPDF();
  std::vector<int> counts;
  counts.reserve(sources.size());
  for (const auto& path : sources) {
    // Stream data is copied as the pages are: only one source is held at a time, no file stays open,
    // and memory grows with the output alone.
    auto input = read_input(path);
    auto src = load(path, password, [&](QPDF& q, const char* pw) {
      q.processInputSource(input, pw);
      q.setImmediateCopyFrom(true);
    });
    auto pages = pages_of(*src, path);
    add_pages(out, pages, 0, pages.size(), path);
    counts.push_back(static_cast<int>(pages.size()));
  }
  write(out, output);
  return counts;
}

// ---- outline ----

namespace {

// Visible descendants of an outline node: its children, and theirs while open (positive /Count).
int visible_count(QPDFObjectHandle node, int depth = 0) {
  int n = 0;
  std::set<QPDFObjGen> seen;
  for (auto item = node.getKey("/First"); item.isDictionary() && depth < 64; item = item.getKey("/Next")) {
    if (item.isIndirect() && !seen.insert(item.getObjGen()).second) break;  // a loop in a damaged file
    ++n;
    auto count = item.getKey("/Count");
    if (count.isInteger() && count.getIntValue() > 0) n += visible_count(item, depth + 1);
  }
  return n;
}

void append_child(QPDFObjectHandle parent, QPDFObjectHandle item) {
  item.replaceKey("/Parent", parent);
  auto last = parent.getKey("/Last");
  if (last.isDictionary()) {
    last.replaceKey("/Next", item);
    item.replaceKey("/Prev", last);
  } else {
    parent.replaceKey("/First", item);
  }
  parent.replaceKey("/Last", item);
}

}  // namespace

void append_outline(const std::string& input, const std::vector<OutlineItem>& items, const std::string& output) {
  auto q = open_file(input, "");
  auto pages = pages_of(*q, input);
  try {
    auto root = q->getRoot();
    auto outlines = root.getKey("/Outlines");
    if (!outlines.isDictionary()) {
      outlines = q->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
      root.replaceKey("/Outlines", outlines);
    }
    // Parents by level: [0] is the outline root, [k] the last new item of level k, with the number
    // of children given to it so far.
    std::vector<std::pair<QPDFObjectHandle, int>> parents{{outlines, 0}};
    for (const auto& entry : items) {
      if (entry.page < 1 || entry.page > static_cast<int>(pages.size())) {
        throw Error("bookmark \"" + entry.title + "\" points at page " + std::to_string(entry.page) + " of " +
                    std::to_string(pages.size()));
      }
      size_t level = std::min(static_cast<size_t>(std::max(1, entry.level)), parents.size());
      parents.resize(level);
      auto page = pages[static_cast<size_t>(entry.page - 1)];
      auto box = page.getMediaBox();
      double top = box.isRectangle() ? box.getArrayAsRectangle().ury : 0;
      auto dest = QPDFObjectHandle::newArray();
      dest.appendItem(page.getObjectHandle());
      dest.appendItem(QPDFObjectHandle::newName("/XYZ"));
      dest.appendItem(QPDFObjectHandle::newInteger(0));
      dest.appendItem(QPDFObjectHandle::newReal(top, 2));
      dest.appendItem(QPDFObjectHandle::newInteger(0));
      auto item = q->makeIndirectObject(QPDFObjectHandle::newDictionary());
      item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(entry.title));
      item.replaceKey("/Dest", dest);
      auto& [parent, children] = parents.back();
      append_child(parent, item);
      // A new item with children starts closed: negative count of its direct children.
      if (parents.size() > 1) parent.replaceKey("/Count", QPDFObjectHandle::newInteger(-++children));
      parents.emplace_back(item, 0);
    }
    outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(visible_count(outlines)));
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw read_error(e, input);
  }
  write(*q, output);
}

}  // namespace pdftools::qp

namespace pdftools::qp {

// ---- cutting ----

struct Source::Impl {
  std::string path;
  std::unique_ptr<QPDF> q;
  std::vector<QPDFPageObjectHelper> pages;
};

Source::Source(const std::string& path, const std::string& password) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->q = open_file(path, password);
  impl_->pages = pages_of(*impl_->q, path);
}
Source::Source(Source&&) noexcept = default;
Source& Source::operator=(Source&&) noexcept = default;
Source::~Source() = default;

int Source::page_count() const { return static_cast<int>(impl_->pages.size()); }

void Source::write_pages(int first, int last, const std::string& output) const {
  if (first < 1 || last < first || last > page_count()) {
    throw Error("pages " + std::to_string(first) + "-" + std::to_string(last) + " do not exist in " + impl_->path);
  }
  QPDF out;
  out.emptyPDF();
  add_pages(out, impl_->pages, static_cast<size_t>(first - 1), static_cast<size_t>(last), impl_->path);
  write(out, output);
}

// ---- passwords ----

void write_encrypted_pages(const std::string& input, const std::string& output, const std::string& user_password) {
  // 128-bit encryption keeps the password as bytes that the standard defines in PDFDocEncoding;
  // beyond ASCII, readers disagree (MuPDF transcodes, poppler passes UTF-8, Windows readers may use
  // the system code page), and a file its owner cannot open again is lost.
  for (unsigned char ch : user_password) {
    if (ch < 0x20 || ch > 0x7E) {
      throw Error("the password may only hold ASCII letters, digits, punctuation and spaces: readers of "
                  "128-bit encrypted PDF files do not agree on other characters");
    }
  }
  auto src = open_file(input, "");
  pages_of(*src, input);  // a page tree beyond repair fails here, with a clear message
  keep_only_pages(*src);
  write(*src, output, [&](QPDFWriter& w) {
    // Owner = user: an empty owner password would let any reader open the file without one.
    const char* pw = user_password.c_str();
    w.setR4EncryptionParametersInsecure(pw, pw, true, true, true, true, true, true, qpdf_r3p_full, true, true);
  });
}

void write_decrypted(const std::string& input, const std::string& password, const std::string& output) {
  // The password as typed only: removing protection must not succeed on a guess.
  auto q = open_file(input, password, false);
  write(*q, output, [](QPDFWriter& w) { w.setPreserveEncryption(false); });
}

// ---- overlay ----

void write_overlaid(const std::string& input, const std::function<std::string()>& make_stamp,
                    const std::string& output) {
  auto src = open_file(input, "");
  auto pages = pages_of(*src, input);
  std::string stamp = make_stamp();
  auto mark = open_file(stamp, "");
  auto mark_pages = pages_of(*mark, stamp);
  if (mark_pages.empty()) throw Error("the watermark template " + stamp + " has no page");

  QPDF& out = *src;
  keep_only_pages(out);
  try {
    // One form XObject shared by every page.
    auto form = out.copyForeignObject(mark_pages[0].getFormXObjectForPage(false));
    auto open = out.newStream(std::string("q\n"));
    for (auto& page : pages) {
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
      // The page's own content runs in its own graphics state, then the stamp in untransformed
      // user space, over it.
      page.addPageContents(open, true);
      page.addPageContents(out.newStream("\nQ\nq " + name + " Do Q\n"), false);
    }
  } catch (const std::exception& e) {
    throw read_error(e, input);
  }
  write(out, output, [](QPDFWriter& w) {
    w.setPreserveEncryption(false);  // a source with an empty user password
    w.setCompressStreams(true);
  });
}

}  // namespace pdftools::qp
