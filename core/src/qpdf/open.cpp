/*
 * Brings PDFs into qpdf and writes them out again. Bytes come from memory or through a small
 * cached block; both ways open the file with open_regular, and block inputs share descriptors
 * through an OpenFiles that may close and reopen them between reads. open_input then tries the
 * forms of the password and, once one fits, completes the encryption dictionary and repairs the
 * page tree, in that order. Callers list the pages, change the document and write it, with
 * progress and cancel if they wish.
 */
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
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

#include "common/io_error.h"
#include "pdftools/error.h"
#include "qpdf/checked_write.h"
#include "qpdf/qpdf_error.h"

namespace pdftools::qp {
namespace {

// Only a QPDFExc carries an error code, so an exception of another type counts as no password
// problem.
bool is_password_error(const std::exception& e) {
  auto* q = dynamic_cast<const QPDFExc*>(&e);
  return q && q->getErrorCode() == qpdf_e_password;
}

// Reads the whole of an open file into `data`.
void read_all(int fd, char* data, size_t size, const std::string& path) {
  for (size_t got = 0; got < size;) {
    ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // pread gives 0 at the end of a file, so with bytes still owed the file is shorter than its
    // size said when it was opened.
    if (n <= 0) throw Error(ErrorCode::Damaged, "cannot read " + path + (n < 0 ? std::string(": ") + std::strerror(errno) : ": the file shrank while it was read"), path);
    got += static_cast<size_t>(n);
  }
}

// See block_input.
class SourceInput : public InputSource {
 public:
  // Opens the file at once, so one that cannot be opened shows here. The size taken now bounds the
  // later reads.
  SourceInput(std::string path, std::shared_ptr<OpenFiles> files) : path_(std::move(path)), files_(std::move(files)) {
    struct stat st {};
    if (::fstat(files_->get(path_), &st) != 0) throw Error(ErrorCode::InputMissing, "cannot read " + path_, path_);
    size_ = static_cast<qpdf_offset_t>(st.st_size);
  }

  // Returns the offset of the next line end and leaves the position after the whole run of CR and
  // LF: in `ab\r\ncd`, from 0, it returns 2 and moves to 4. With no line end left, both are the
  // file's size.
  qpdf_offset_t findAndSkipNextEOL() override {
    char ch = 0;
    qpdf_offset_t result = size_;
    for (qpdf_offset_t at = cur_; at < size_; ++at) {
      if (byte_at(at, ch) && (ch == '\r' || ch == '\n')) {
        result = at;
        break;
      }
    }
    cur_ = result;
    while (cur_ < size_ && byte_at(cur_, ch) && (ch == '\r' || ch == '\n')) ++cur_;
    if (result == size_) last_offset = size_;
    return result;
  }
  std::string const& getName() const override { return path_; }
  qpdf_offset_t tell() override { return cur_; }
  void seek(qpdf_offset_t offset, int whence) override {
    // Only the number changes, without a system call. A position past the end is allowed, and a
    // read there gives 0 bytes.
    qpdf_offset_t to = whence == SEEK_SET ? offset : whence == SEEK_END ? size_ + offset : cur_ + offset;
    if (to < 0) throw std::runtime_error(path_ + ": seek before the start of the file");
    cur_ = to;
  }
  void rewind() override { cur_ = 0; }
  size_t read(char* buffer, size_t length) override {
    if (cur_ >= size_) {
      last_offset = size_;
      return 0;
    }
    last_offset = cur_;
    const size_t n = std::min(static_cast<size_t>(size_ - cur_), length);
    // Pieces below 32768 bytes are copied from the block; larger ones go straight into the
    // caller's buffer and leave the block as it was. The clamp above keeps the range within the
    // file, so a loaded block covers it.
    if (n < kBlock / 2) {
      load(cur_, n);
      std::memcpy(buffer, block_.data() + (cur_ - block_start_), n);
    } else {
      read_at(buffer, n, cur_);
    }
    cur_ += static_cast<qpdf_offset_t>(n);
    return n;
  }
  void unreadCh(char) override {
    if (cur_ > 0) --cur_;
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;

  void read_at(char* buffer, size_t n, qpdf_offset_t at) {
    // Asked for at each read and not stored, since other sources sharing files_ may have pushed
    // this descriptor out. pread takes its offset as an argument, so a reopened file needs no
    // seek.
    int fd = files_->get(path_);
    for (size_t got = 0; got < n;) {
      ssize_t r = ::pread(fd, buffer + got, n - got, static_cast<off_t>(at) + static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) throw std::runtime_error("cannot read " + path_ + " again: it changed or went away while it was read");
      got += static_cast<size_t>(r);
    }
  }

  // Makes the block hold [at, at + n).
  void load(qpdf_offset_t at, size_t n) {
    // `n` may be at most kBlock. A range partly outside the block loads a new one from `at`: with
    // bytes 0 to 65535 held, 100 bytes at 65500 would end at 65600, so the block moves to 65500.
    if (!block_.empty() && at >= block_start_ && at + static_cast<qpdf_offset_t>(n) <= block_start_ + block_len_) {
      return;
    }
    block_.resize(kBlock);
    block_start_ = at;
    block_len_ = std::min<qpdf_offset_t>(static_cast<qpdf_offset_t>(kBlock), size_ - at);
    read_at(block_.data(), static_cast<size_t>(block_len_), at);
  }

  bool byte_at(qpdf_offset_t at, char& ch) {
    load(at, 1);
    ch = block_[static_cast<size_t>(at - block_start_)];
    return true;
  }

  std::string path_;
  std::shared_ptr<OpenFiles> files_;
  std::vector<char> block_;
  qpdf_offset_t block_start_ = -1;
  qpdf_offset_t block_len_ = 0;
  qpdf_offset_t size_ = 0;
  qpdf_offset_t cur_ = 0;
};

// `utf8` in GB18030 (the Chinese Windows code page's superset), or empty when it cannot be.
std::string to_gb18030(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  // Twice the input is room enough: one byte stays one, and a character of two to four bytes
  // becomes at most four. The 8 more leave space for the terminator.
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
  // Called after the parse, when qpdf already holds its key, so the new entry matters for what is
  // written later and not for reading this document.
  auto encrypt = q.getTrailer().getKey("/Encrypt");
  if (!encrypt.isDictionary() || encrypt.getKey("/Length").isInteger()) return;
  auto v = encrypt.getKey("/V");
  const long long version = v.isInteger() ? v.getIntValue() : 0;
  // Stays for versions below 4, and when /V is missing.
  long long bits = 40;
  if (version >= 5) {
    bits = 256;
  } else if (version == 4) {
    bits = 128;
    auto filter = encrypt.getKey("/CF").getKey("/StdCF").getKey("/Length");
    // 32 parts the two units, as 32 bytes are already 256 bits: 16 becomes 128, while 128 stays
    // 128. A length of zero or less leaves the default.
    if (filter.isInteger() && filter.getIntValue() > 0) {
      // Given in bytes by most writers, in bits by some.
      bits = filter.getIntValue() <= 32 ? filter.getIntValue() * 8 : filter.getIntValue();
    }
  }
  encrypt.replaceKey("/Length", QPDFObjectHandle::newInteger(bits));
}

// Keys a page inherits from the page tree above it.
constexpr const char* kInherited[] = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};

// Cancelling a write: thrown from qpdf's progress callback and turned into Error(Cancelled) by
// write_with_progress. Not a std::exception, so that write_checked's translation of qpdf failures
// lets it through.
struct WriteCancelled {};

}  // namespace

int open_regular(const std::string& path, struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw io_error(errno, IoSide::Input, "cannot open", path);
  // fstat looks at the descriptor and not the path, so what is checked is what was opened. If it
  // fails, `st` is read as the caller left it, which is why callers pass a zeroed one.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    bool dir = S_ISDIR(st.st_mode);
    ::close(fd);
    throw Error(ErrorCode::NotPdf, (dir ? "not a file but a folder: " : "not a regular file: ") + path, path);
  }
  // The caller owns the descriptor and has to close it.
  return fd;
}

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
  // The last argument hands the buffer over to the input source, which frees it.
  return std::make_shared<BufferInputSource>(path, buffer.release(), true);
}

OpenFiles::~OpenFiles() {
  for (auto& [path, fd] : open_) ::close(fd);
}

// The list runs from the most to the least recently used: with a limit of 2, asking for a, b, a, c
// closes b. The descriptor stays owned by this object and is good only until a later call pushes
// it out, so callers must neither close nor keep it.
int OpenFiles::get(const std::string& path) {
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->first == path) {
      // splice moves the node without copying it, so `it` is still valid on the next line.
      open_.splice(open_.begin(), open_, it);
      return it->second;
    }
  }
  // Room is made before the new file is opened, so the count does not pass the limit. The limit
  // must be at least 1, or there would be no last entry to close.
  if (open_.size() >= limit_) {
    ::close(open_.back().second);
    open_.pop_back();
  }
  struct stat st {};
  open_.emplace_front(path, open_regular(path, st));
  return open_.front().second;
}

std::shared_ptr<InputSource> block_input(const std::string& path, const std::shared_ptr<OpenFiles>& files) {
  return std::make_shared<SourceInput>(path, files);
}

std::unique_ptr<QPDF> open_input(const std::shared_ptr<InputSource>& input, const std::string& path,
                                 const std::string& password, bool empty_fallback) {
  // Each attempt gets a fresh QPDF.
  std::vector<std::string> attempts{password};
  std::string pdfdoc;
  // A form equal to an earlier one is not tried again: `abc` has the same bytes in all three
  // encodings, which leaves `abc` and, if allowed, the empty password.
  if (QUtil::utf8_to_pdf_doc(password, pdfdoc) && pdfdoc != password) attempts.push_back(pdfdoc);
  if (std::string gb = to_gb18030(password); !gb.empty() && gb != password && gb != pdfdoc) attempts.push_back(gb);
  if (!password.empty() && empty_fallback) attempts.push_back("");
  try {
    // Ends by return or throw. Only a wrong password moves on to the next form, since another
    // failure would not change with it; the last attempt's exception goes to the outer handler.
    for (size_t i = 0;; ++i) {
      try {
        auto q = std::make_unique<QPDF>();
        q->setSuppressWarnings(true);
        q->processInputSource(input, attempts[i].c_str());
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
  return open_input(read_input(path), path, password, empty_fallback);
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
    // A tree with the right count is left untouched. A wrong or missing count goes on to the
    // rebuild, with the pages in the order just found.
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
    // The lost tree held the page order, so object number, then generation, stands in for it.
    std::sort(found.begin(), found.end(),
              [](const QPDFObjectHandle& a, const QPDFObjectHandle& b) { return a.getObjGen() < b.getObjGen(); });
  }
  auto root = q.getTrailer().getKey("/Root");
  // An existing catalog is kept with its other entries and only gets a new /Pages; one is made
  // when the trailer leads to none.
  if (!root.isDictionary()) {
    root = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Catalog >>"));
    q.getTrailer().replaceKey("/Root", root);
  }
  // One flat tree of the pages, each keeping what it inherited from its old parents.
  auto tree = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages >>"));
  auto kids = QPDFObjectHandle::newArray();
  for (auto& page : found) {
    std::set<QPDFObjGen> seen;
    // Goes from the nearest parent up, and a key once present is not replaced, so the nearest
    // value wins: /Rotate 90 on the parent hides 180 above it. This must come before /Parent is
    // changed, as the new tree node carries none of these keys.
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
  // qpdf keeps its own list of pages, which is out of date after the tree is edited by hand until
  // this call.
  q.updateAllPagesCache();
  return true;
}

void keep_only_pages(QPDF& q) {
  // Working on the source itself instead of copying every page into a new document halves the
  // work on long documents.
  auto root = q.getRoot();
  // getKeys returns a set of its own, so keys can be removed while looping. Objects that nothing
  // refers to any more are then left out by QPDFWriter.
  for (const auto& key : root.getKeys()) {
    if (key != "/Type" && key != "/Pages") root.removeKey(key);
  }
  q.getTrailer().removeKey("/Info");
}

void write_with_progress(QPDF& q, const std::string& output, const Progress& progress, long long units,
                         long long write_units, long long total, const std::function<void(QPDFWriter&)>& setup) {
  class Reporter : public QPDFWriter::ProgressReporter {
   public:
    Reporter(const Progress& p, long long base, long long share, long long total)
        : p_(p), base_(base), share_(share), total_(total) {}
    void reportProgress(int percent) override {
      try {
        // The write's share is multiplied before the division, so integers do not round it down to
        // 0: base 100, share 50 and 40 percent give 100 + 2000 / 100 = 120.
        p_.report(base_ + share_ * std::clamp(percent, 0, 100) / 100, total_);
      } catch (const Error&) {
        throw WriteCancelled{};
      }
    }

   private:
    const Progress& p_;
    long long base_, share_, total_;
  };
  // Stops a run cancelled earlier before the output is touched; from then on the reporter notices
  // a cancel.
  progress.check();
  try {
    write_checked(q, output, [&](QPDFWriter& w) {
      if (setup) setup(w);
      // The reporter holds only a reference to `progress`, which outlives its use because the
      // whole write happens inside this call.
      w.registerProgressReporter(std::make_shared<Reporter>(progress, units, write_units, total));
    });
  } catch (const WriteCancelled&) {
    throw Error(ErrorCode::Cancelled, "cancelled");
  }
}

}  // namespace pdftools::qp
