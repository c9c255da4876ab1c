#include "qpdf/open.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QUtil.hh>

#include <fcntl.h>
#include <unistd.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "common/io_error.h"
#include "pdftools/error.h"
#include "qpdf/qpdf_error.h"

namespace pdftools::qp {
namespace {

bool is_password_error(const std::exception& e) {
  auto* q = dynamic_cast<const QPDFExc*>(&e);
  return q && q->getErrorCode() == qpdf_e_password;
}

// Reads the whole of an open file into `data`.
void read_all(int fd, char* data, size_t size, const std::string& path) {
  for (size_t got = 0; got < size;) {
    ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw Error(ErrorCode::Damaged,
                  "cannot read " + path +
                      (n < 0 ? std::string(": ") + std::strerror(errno) : ": the file shrank while it was read"),
                  path);
    }
    got += static_cast<size_t>(n);
  }
}

// `utf8` in GB18030 (the Chinese Windows code page's superset), or empty when it cannot be.
std::string to_gb18030(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out(utf8.size() * 2 + 8, '\0');
  int32_t n = ucnv_convert("GB18030", "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                           static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

// Some writers (pypdf among them) leave /Length out of the encryption dictionary. Readers take the
// standard's default, or the crypt filter's length; qpdf reads the file so too, but writing it
// again with its protection copies the missing length as 0, and the copy opens nowhere. The
// length the file is decrypted with is put in, so every copy keeps a readable protection.
void complete_encryption(QPDF& q) {
  auto encrypt = q.getTrailer().getKey("/Encrypt");
  if (!encrypt.isDictionary() || encrypt.getKey("/Length").isInteger()) return;
  auto v = encrypt.getKey("/V");
  const long long version = v.isInteger() ? v.getIntValue() : 0;
  long long bits = 40;
  if (version >= 5) {
    bits = 256;
  } else if (version == 4) {
    bits = 128;
    auto filter = encrypt.getKey("/CF").getKey("/StdCF").getKey("/Length");
    if (filter.isInteger() && filter.getIntValue() > 0) {
      // Given in bytes by most writers, in bits by some.
      bits = filter.getIntValue() <= 32 ? filter.getIntValue() * 8 : filter.getIntValue();
    }
  }
  encrypt.replaceKey("/Length", QPDFObjectHandle::newInteger(bits));
}

// Keys a page inherits from the page tree above it.
constexpr const char* kInherited[] = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};

}  // namespace

int open_regular(const std::string& path, struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw io_error(errno, IoSide::Input, "cannot open", path);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    bool dir = S_ISDIR(st.st_mode);
    ::close(fd);
    throw Error(ErrorCode::NotPdf, (dir ? "not a file but a folder: " : "not a regular file: ") + path, path);
  }
  return fd;
}

// Parsing from a file, qpdf seeks through stdio for nearly every token (a system call each); from
// memory a merge of small files runs about twice as fast. The file is open only while it is read.
std::shared_ptr<InputSource> read_input(const std::string& path) {
  struct stat st {};
  int fd = open_regular(path, st);
  size_t size = static_cast<size_t>(st.st_size);
  auto buffer = std::make_unique<Buffer>(size);
  try {
    read_all(fd, reinterpret_cast<char*>(buffer->getBuffer()), size, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return std::make_shared<BufferInputSource>(path, buffer.release(), true);
}

// 256-bit AES takes the typed (UTF-8) password as it is. Before it, passwords are bytes that the
// standard defines in PDFDocEncoding: a password with other letters is also tried in that form, and
// Chinese ones in GB18030, the code page Chinese Windows programs encrypt with. When the typed
// password fails on a file that opens without one (the usual copy-protected document), the empty
// password is used: readers open such a file without asking either.
std::unique_ptr<QPDF> load(const std::string& path, const std::string& password,
                           const std::function<void(QPDF&, const char*)>& process, bool empty_fallback) {
  std::vector<std::string> attempts{password};
  std::string pdfdoc;
  if (QUtil::utf8_to_pdf_doc(password, pdfdoc) && pdfdoc != password) attempts.push_back(pdfdoc);
  if (std::string gb = to_gb18030(password); !gb.empty() && gb != password && gb != pdfdoc) attempts.push_back(gb);
  if (!password.empty() && empty_fallback) attempts.push_back("");
  try {
    for (size_t i = 0;; ++i) {
      try {
        auto q = std::make_unique<QPDF>();
        q->setSuppressWarnings(true);
        process(*q, attempts[i].c_str());
        complete_encryption(*q);
        recover_page_tree(*q);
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

std::unique_ptr<QPDF> open_file(const std::string& path, const std::string& password, bool empty_fallback) {
  auto input = read_input(path);
  return load(
      path, password, [&](QPDF& q, const char* pw) { q.processInputSource(input, pw); }, empty_fallback);
}

std::vector<QPDFPageObjectHelper> pages_of(QPDF& q, const std::string& path) {
  try {
    return QPDFPageDocumentHelper(q).getAllPages();
  } catch (const std::exception& e) {
    throw read_error(e, path);
  }
}

std::vector<QPDFPageObjectHelper> pages_required(QPDF& q, const std::string& path) {
  auto pages = pages_of(q, path);
  if (pages.empty()) {
    throw Error(ErrorCode::Damaged,
                std::string(error_code_text(ErrorCode::Damaged)) + ": " + path + " (no page could be found in it)", path);
  }
  return pages;
}

bool recover_page_tree(QPDF& q) {
  std::vector<QPDFObjectHandle> found;
  try {
    for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) found.push_back(page.getObjectHandle());
  } catch (const std::exception&) {
    found.clear();  // a page tree that cannot be walked: rebuilt from the page objects below
  }
  if (!found.empty()) {
    // qpdf walks the kids whatever the counts say; other readers go by /Count. A tree whose count
    // is wrong is given a right one (and copies of it would read as this one reads).
    auto count = q.getRoot().getKey("/Pages").getKey("/Count");
    if (count.isInteger() && count.getIntValue() == static_cast<long long>(found.size())) return false;
  } else {
    try {
      for (auto& object : q.getAllObjects()) {
        if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Page")) found.push_back(object);
      }
    } catch (const std::exception&) {
      return false;
    }
    if (found.empty()) return false;
    std::sort(found.begin(), found.end(),
              [](const QPDFObjectHandle& a, const QPDFObjectHandle& b) { return a.getObjGen() < b.getObjGen(); });
  }
  auto root = q.getTrailer().getKey("/Root");
  if (!root.isDictionary()) {
    root = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Catalog >>"));
    q.getTrailer().replaceKey("/Root", root);
  }
  // One flat tree of the pages, each keeping what it inherited from its old parents.
  auto tree = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages >>"));
  auto kids = QPDFObjectHandle::newArray();
  for (auto& page : found) {
    std::set<QPDFObjGen> seen;
    for (auto parent = page.getKey("/Parent"); parent.isDictionary(); parent = parent.getKey("/Parent")) {
      if (parent.isIndirect() && !seen.insert(parent.getObjGen()).second) break;  // a loop
      for (const char* key : kInherited) {
        if (!page.hasKey(key) && parent.hasKey(key)) page.replaceKey(key, parent.getKey(key));
      }
    }
    page.replaceKey("/Parent", tree);
    kids.appendItem(page);
  }
  tree.replaceKey("/Kids", kids);
  tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(found.size())));
  root.replaceKey("/Pages", tree);
  q.updateAllPagesCache();
  return true;
}

}  // namespace pdftools::qp
