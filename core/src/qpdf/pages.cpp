#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ucnv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pages/pdf_number.h"
#include "pdftools/error.h"
#include "qpdf/checked_write.h"
#include "qpdf/merge_writer.h"
#include "qpdf/open.h"
#include "qpdf/pdf_numbers.h"
#include "qpdf/qp.h"
#include "qpdf/qpdf_error.h"

namespace pdftools::qp {
namespace {

// Descriptors of the merge's cold sources: at most a few open at once, the least recently used
// closed first, so any number of sources merges within a small open-file limit. Writing reads the
// sources in page order, so nearly every read finds its file open.
class OpenFiles {
 public:
  explicit OpenFiles(size_t limit) : limit_(limit) {}
  OpenFiles(const OpenFiles&) = delete;
  OpenFiles& operator=(const OpenFiles&) = delete;
  ~OpenFiles() {
    for (auto& [path, fd] : open_) ::close(fd);
  }
  int get(const std::string& path) {
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (it->first == path) {
        open_.splice(open_.begin(), open_, it);
        return it->second;
      }
    }
    if (open_.size() >= limit_) {
      ::close(open_.back().second);
      open_.pop_back();
    }
    struct stat st {};
    open_.emplace_front(path, open_regular(path, st));
    return open_.front().second;
  }

 private:
  size_t limit_;
  std::list<std::pair<std::string, int>> open_;
};

// A merge source as qpdf's input, read with pread through one block of 64 KB: parsing reads
// small pieces near each other (served from the block, about as fast as parsing from memory),
// stream data is read straight into qpdf's buffer while the output is written. Memory holds one
// block per source being parsed, never a source's bytes: the merged document's objects are all
// that grows. The file must stay unchanged until the output is written.
class SourceInput : public InputSource {
 public:
  SourceInput(std::string path, std::shared_ptr<OpenFiles> files) : path_(std::move(path)), files_(std::move(files)) {
    struct stat st {};
    if (::fstat(files_->get(path_), &st) != 0) throw Error(ErrorCode::InputMissing, "cannot read " + path_, path_);
    size_ = static_cast<qpdf_offset_t>(st.st_size);
  }

  // Parsing is over: the block goes, later reads (stream data) go straight to the file.
  void cool() {
    cooled_ = true;
    std::vector<char>().swap(block_);
  }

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
    if (n < kBlock / 2 && load(cur_, n)) {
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
    int fd = files_->get(path_);
    for (size_t got = 0; got < n;) {
      ssize_t r = ::pread(fd, buffer + got, n - got, static_cast<off_t>(at) + static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) throw std::runtime_error("cannot read " + path_ + " again: it changed or went away during the merge");
      got += static_cast<size_t>(r);
    }
  }

  // Makes the block hold [at, at + n); false once the source has cooled.
  bool load(qpdf_offset_t at, size_t n) {
    if (!block_.empty() && at >= block_start_ && at + static_cast<qpdf_offset_t>(n) <= block_start_ + block_len_) {
      return true;
    }
    if (cooled_) return false;
    block_.resize(kBlock);
    block_start_ = at;
    block_len_ = std::min<qpdf_offset_t>(static_cast<qpdf_offset_t>(kBlock), size_ - at);
    read_at(block_.data(), static_cast<size_t>(block_len_), at);
    return true;
  }

  bool byte_at(qpdf_offset_t at, char& ch) {
    if (load(at, 1)) {
      ch = block_[static_cast<size_t>(at - block_start_)];
      return true;
    }
    read_at(&ch, 1, at);
    return true;
  }

  std::string path_;
  std::shared_ptr<OpenFiles> files_;
  std::vector<char> block_;
  qpdf_offset_t block_start_ = -1;
  qpdf_offset_t block_len_ = 0;
  bool cooled_ = false;
  qpdf_offset_t size_ = 0;
  qpdf_offset_t cur_ = 0;
};

void write(QPDF& q, const std::string& output, const std::function<void(QPDFWriter&)>& setup = {}) {
  write_checked(q, output, setup);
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

// Cancelling a write: thrown from qpdf's progress callback and turned into Error(Cancelled) by
// `written`. Not a std::exception, so that write()'s translation of qpdf failures lets it through.
struct WriteCancelled {};

// Writes through write() while reporting `units` of work done before the write, of `total`, and
// the write's share `write_units` as qpdf gets on; a cancel stops the write within a few objects.
void written(QPDF& q, const std::string& output, const Progress& progress, long long units, long long write_units,
             long long total, const std::function<void(QPDFWriter&)>& setup = {}) {
  class Reporter : public QPDFWriter::ProgressReporter {
   public:
    Reporter(const Progress& p, long long base, long long share, long long total)
        : p_(p), base_(base), share_(share), total_(total) {}
    void reportProgress(int percent) override {
      try {
        p_.report(base_ + share_ * std::clamp(percent, 0, 100) / 100, total_);
      } catch (const Error&) {
        throw WriteCancelled{};
      }
    }

   private:
    const Progress& p_;
    long long base_, share_, total_;
  };
  progress.check();
  try {
    write(q, output, [&](QPDFWriter& w) {
      if (setup) setup(w);
      w.registerProgressReporter(std::make_shared<Reporter>(progress, units, write_units, total));
    });
  } catch (const WriteCancelled&) {
    throw Error(ErrorCode::Cancelled, "cancelled");
  }
}

}  // namespace

// ---- merge ----

struct Merger::Impl {
  QPDF out;
  std::shared_ptr<OpenFiles> files = std::make_shared<OpenFiles>(16);
  int pages = 0;
};

Merger::Merger() : impl_(std::make_unique<Impl>()) {
  impl_->out.emptyPDF();
  // A source stream that does not decode is copied as it is stored, as the source had it.
  impl_->out.setSuppressWarnings(true);
}
Merger::~Merger() = default;

int Merger::add(const std::string& path, const std::string& password) {
  // The source is parsed, its pages copied (stream data by reference), then its objects go: the
  // output's streams read the file again when they are written. Copied streams keep the file and
  // the decryption keys they need, not the source's objects.
  auto input = std::make_shared<SourceInput>(path, impl_->files);
  auto src = load(path, password, [&](QPDF& q, const char* pw) { q.processInputSource(input, pw); });
  auto pages = pages_of(*src, path);
  add_pages(impl_->out, pages, 0, pages.size(), path);
  input->cool();
  impl_->pages += static_cast<int>(pages.size());
  return static_cast<int>(pages.size());
}

int Merger::page_count() const { return impl_->pages; }

void Merger::save(const std::string& output, const Progress& progress, long long done, long long total) {
  written(impl_->out, output, progress, done, 0, total, [](QPDFWriter& w) {
    // Stream data goes out exactly as the sources store it: nothing decoded, nothing
    // (re)compressed. A merge is a copy; compressing the sources' uncompressed images twice (both
    // outputs) took most of the time of merging scans.
    w.setDecodeLevel(qpdf_dl_none);
    w.setCompressStreams(false);
  });
}

// ---- streaming merge ----

struct MergeWriter::Impl {
  std::shared_ptr<OpenFiles> files = std::make_shared<OpenFiles>(16);
  bool bookmarked = false;
  std::unique_ptr<StreamWriter> writer;
};

MergeWriter::MergeWriter(const std::string& output, const std::string& bookmarked) : impl_(std::make_unique<Impl>()) {
  impl_->bookmarked = !bookmarked.empty();
  std::vector<std::string> paths{output};
  if (impl_->bookmarked) paths.push_back(bookmarked);
  impl_->writer = std::make_unique<StreamWriter>(paths);
}
MergeWriter::~MergeWriter() = default;

int MergeWriter::add(const std::string& path, const std::string& password, const Progress& progress) {
  // The source lives only while its pages are written (a long one is read again in stretches):
  // parsed objects go with it.
  auto open = [&] {
    auto input = std::make_shared<SourceInput>(path, impl_->files);
    return load(path, password, [&](QPDF& q, const char* pw) { q.processInputSource(input, pw); });
  };
  try {
    return impl_->writer->add(open, progress);
  } catch (const std::exception& e) {
    throw read_error(e, path);
  }
}

int MergeWriter::page_count() const { return impl_->writer->page_count(); }

void MergeWriter::finish() { impl_->writer->finish(0, {}); }

void MergeWriter::finish_bookmarked(const std::vector<OutlineItem>& items) {
  if (!impl_->bookmarked) throw Error(ErrorCode::Internal, "no file for the bookmarked document");
  if (const auto& failed = impl_->writer->failure(1)) throw *failed;
  impl_->writer->finish(1, items);
}

// ---- outline ----

namespace {

// A rectangle [x0 y0 x1 y1] with its corners in order; nullopt unless four numbers.
std::optional<std::array<double, 4>> rectangle_of(QPDFObjectHandle box) {
  if (!box.isArray() || box.getArrayNItems() != 4) return std::nullopt;
  std::array<double, 4> v{};
  for (int i = 0; i < 4; ++i) {
    auto n = number_of(box.getArrayItem(i));
    if (!n) return std::nullopt;
    v[static_cast<size_t>(i)] = *n;
  }
  return std::array<double, 4>{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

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

void append_items(QPDF& q, const std::vector<OutlineItem>& items, const std::string& input) {
  auto pages = pages_of(q, input);
  try {
    auto root = q.getRoot();
    auto outlines = root.getKey("/Outlines");
    if (!outlines.isDictionary()) {
      outlines = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
      root.replaceKey("/Outlines", outlines);
    }
    // Parents by level: [0] is the outline root, [k] the last new item of level k, with the number
    // of children given to it so far.
    std::vector<std::pair<QPDFObjectHandle, int>> parents{{outlines, 0}};
    for (const auto& entry : items) {
      if (entry.page < 1 || entry.page > static_cast<int>(pages.size())) {
        throw Error(ErrorCode::Internal, "bookmark \"" + entry.title + "\" points at page " + std::to_string(entry.page) + " of " +
                    std::to_string(pages.size()));
      }
      size_t level = std::min(static_cast<size_t>(std::max(1, entry.level)), parents.size());
      parents.resize(level);
      auto page = pages[static_cast<size_t>(entry.page - 1)];
      auto box = rectangle_of(page.getAttribute("/MediaBox", false));
      const double top = box ? (*box)[3] : 0;
      auto dest = QPDFObjectHandle::newArray();
      dest.appendItem(page.getObjectHandle());
      dest.appendItem(QPDFObjectHandle::newName("/XYZ"));
      dest.appendItem(QPDFObjectHandle::newInteger(0));
      dest.appendItem(QPDFObjectHandle::newReal(pdf_number(top, 2)));
      dest.appendItem(QPDFObjectHandle::newInteger(0));
      auto item = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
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
}

}  // namespace

void append_outline(const std::string& input, const std::vector<OutlineItem>& items, const std::string& output) {
  auto q = open_file(input, "");
  append_items(*q, items, input);
  write(*q, output);
}

void Merger::add_outline(const std::vector<OutlineItem>& items) { append_items(impl_->out, items, "the merged document"); }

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
  impl_->pages = pages_required(*impl_->q, path);
}
Source::Source(Source&&) noexcept = default;
Source& Source::operator=(Source&&) noexcept = default;
Source::~Source() = default;

int Source::page_count() const { return static_cast<int>(impl_->pages.size()); }

void Source::write_pages(int first, int last, const std::string& output, const Progress& progress) const {
  if (first < 1 || last < first || last > page_count()) {
    throw Error(ErrorCode::PageOutOfRange, "pages " + std::to_string(first) + "-" + std::to_string(last) + " do not exist in " + impl_->path);
  }
  QPDF out;
  out.emptyPDF();
  add_pages(out, impl_->pages, static_cast<size_t>(first - 1), static_cast<size_t>(last), impl_->path);
  // A part keeps the protection of its source.
  QPDF& source = *impl_->q;
  written(out, output, progress, first - 1, last - first + 1, page_count(),
          [&](QPDFWriter& w) { w.copyEncryptionParameters(source); });
}

// ---- passwords ----

bool is_printable_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

void write_encrypted_pages(const std::string& input, const std::string& source_password, const std::string& output,
                           const std::string& user_password, const Progress& progress) {
  auto src = open_file(input, source_password);
  const long long total = static_cast<long long>(pages_required(*src, input).size());  // a broken page tree fails here
  keep_only_pages(*src);
  written(*src, output, progress, 0, total, total, [&](QPDFWriter& w) {
    // Owner = user: an empty owner password would let any reader open the file without one.
    const char* pw = user_password.c_str();
    if (is_printable_ascii(user_password)) {
      w.setR4EncryptionParametersInsecure(pw, pw, true, true, true, true, true, true, qpdf_r3p_full, true, true);
    } else {
      // 128-bit encryption keeps the password as PDFDocEncoding bytes, where readers disagree
      // beyond ASCII (MuPDF cannot open a Chinese one); 256-bit AES defines it as UTF-8, which
      // qpdf, MuPDF and poppler all read.
      w.setR6EncryptionParameters(pw, pw, true, true, true, true, true, true, qpdf_r3p_full, true);
    }
  });
}

void write_decrypted(const std::string& input, const std::string& password, const std::string& output,
                     const Progress& progress) {
  // The password as typed only: removing protection must not succeed on a guess.
  auto q = open_file(input, password, false);
  const long long total = static_cast<long long>(pages_required(*q, input).size());
  written(*q, output, progress, 0, total, total, [](QPDFWriter& w) { w.setPreserveEncryption(false); });
}

// ---- overlay ----

namespace {

struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

std::optional<Rect> rect_of(QPDFObjectHandle box) {
  auto r = rectangle_of(box);
  if (!r) return std::nullopt;
  Rect out{(*r)[0], (*r)[1], (*r)[2], (*r)[3]};
  if (!(out.x1 - out.x0 > 0 && out.y1 - out.y0 > 0) || !std::isfinite(out.x1 - out.x0 + out.y1 - out.y0)) {
    return std::nullopt;
  }
  return out;
}

// The page as the viewer sees it: the crop box (within the media box, as readers clip it) and
// the /Rotate turned to a quarter turn 0..3.
struct View {
  Rect box;
  int quarter = 0;
};

View view_of(QPDFPageObjectHelper& page) {
  View v;
  auto media = rect_of(page.getAttribute("/MediaBox", false));
  v.box = media.value_or(Rect{0, 0, 612, 792});
  if (auto crop = rect_of(page.getAttribute("/CropBox", false))) {
    Rect both{std::max(crop->x0, v.box.x0), std::max(crop->y0, v.box.y0), std::min(crop->x1, v.box.x1),
              std::min(crop->y1, v.box.y1)};
    if (both.x1 > both.x0 && both.y1 > both.y0) v.box = both;
  }
  if (auto rotate = number_of(page.getAttribute("/Rotate", false))) {
    double r = std::fmod(*rotate, 360.0);
    if (r < 0) r += 360;
    v.quarter = static_cast<int>(std::lround(r / 90)) % 4;
  }
  return v;
}

}  // namespace

std::optional<std::array<double, 6>> stamp_placement(double x0, double y0, double x1, double y1, int rotate) {
  const double w = x1 - x0, h = y1 - y0;
  const int quarter = ((rotate % 360 + 360) % 360) / 90;
  // The viewer's width and height.
  const double vw = quarter % 2 ? h : w, vh = quarter % 2 ? w : h;
  // The stamp is drawn for an upright A4 sheet; pages about that size (Letter included) get it as
  // it is, others in proportion to the part of an A4 sheet they can hold.
  const double fit = std::min(vw / 595.28, vh / 841.89);
  const double s = fit < 0.8 ? fit / 0.8 : fit > 1.25 ? fit / 1.25 : 1.0;
  // From the viewer's space (origin at the visible lower left, x to the right, y up) to the page's
  // user space, per quarter turn of /Rotate (clockwise on screen).
  std::array<double, 6> m{};
  switch (quarter) {
    case 0: m = {s, 0, 0, s, x0, y0}; break;
    case 1: m = {0, s, -s, 0, x1, y0}; break;
    case 2: m = {-s, 0, 0, -s, x1, y1}; break;
    default: m = {0, -s, s, 0, x0, y1}; break;
  }
  if (quarter == 0 && s == 1.0 && std::abs(x0) < 0.01 && std::abs(y0) < 0.01) return std::nullopt;
  return m;
}

void write_overlaid(const std::string& input, const std::string& password,
                    const std::function<std::string()>& make_stamp, const std::string& output,
                    const Progress& progress) {
  auto src = open_file(input, password);
  auto pages = pages_required(*src, input);
  std::string stamp = make_stamp();
  auto mark = open_file(stamp, "");
  auto mark_pages = pages_of(*mark, stamp);
  if (mark_pages.empty()) throw Error(ErrorCode::Internal, "the watermark template " + stamp + " has no page");
  // Half the work is stamping the pages, half writing them.
  const long long total = static_cast<long long>(pages.size());

  QPDF& out = *src;
  keep_only_pages(out);
  try {
    // One form XObject shared by every page.
    auto form = out.copyForeignObject(mark_pages[0].getFormXObjectForPage(false));
    auto open = out.newStream(std::string("q\n"));
    long long done = 0;
    for (auto& page : pages) {
      if (done % 64 == 0) progress.report(done / 2, total);
      ++done;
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
      // The page's own content runs in its own graphics state, then the stamp over it, placed on
      // the visible part of the page and turned against /Rotate so that it reads upright.
      View view = view_of(page);
      std::string place;
      if (auto m = stamp_placement(view.box.x0, view.box.y0, view.box.x1, view.box.y1, view.quarter * 90)) {
        for (double v : *m) place += pdf_number(v) + " ";
        place += "cm ";
      }
      page.addPageContents(open, true);
      page.addPageContents(out.newStream("\nQ\nq " + place + name + " Do Q\n"), false);
    }
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw read_error(e, input);
  }
  // The stamped copy keeps the protection of its source.
  written(out, output, progress, total / 2, total - total / 2, total, [](QPDFWriter& w) {
    w.setCompressStreams(true);
  });
}

}  // namespace pdftools::qp
