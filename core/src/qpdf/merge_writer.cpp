#include "qpdf/merge_writer.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <unordered_map>

#include "common/io_error.h"
#include "pages/pdf_number.h"
#include "qpdf/pdf_numbers.h"

namespace pdftools::qp {
namespace {

// Streams whose stored length is above this are copied through to the files without being held
// whole in memory; their /Length is then written as an object after the data.
constexpr long long kHeldStream = 4 << 20;
constexpr size_t kSinkBuffer = 1 << 20;
constexpr int kMaxDepth = 256;
// Pages written from one reading of a long source (see StreamWriter::add).
constexpr size_t kWindowPages = 500;

// One output file: buffered writes, each checked; the position is what has been written so far.
class Sink {
 public:
  explicit Sink(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw io_error(errno, IoSide::Output, "cannot write", path_);
    buffer_.reserve(kSinkBuffer);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool live() const { return fd_ >= 0 && !failure_; }
  uint64_t pos() const { return pos_; }
  const std::optional<Error>& failure() const { return failure_; }

  void write(const char* data, size_t n) {
    pos_ += n;
    if (buffer_.size() + n > kSinkBuffer) flush();
    if (n >= kSinkBuffer) {
      put(data, n);
    } else {
      buffer_.insert(buffer_.end(), data, data + n);
    }
  }

  void flush() {
    put(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

  // Overwrites bytes already flushed (the header's version, known only at the end).
  void patch(uint64_t at, const std::string& bytes) {
    if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(bytes.size())) {
      fail(errno ? errno : EIO);
    }
  }

  void close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
  }

  // Gives the file up after `e`: emptied at once, so that the space it took serves the others.
  void drop(const Error& e) {
    failure_ = e;
    buffer_.clear();
    if (fd_ >= 0) {
      if (::ftruncate(fd_, 0) != 0) {
        // Nothing more to do: the file goes with its temporary name.
      }
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  void put(const char* data, size_t len) {
    if (const int err = write_fully(fd_, data, len)) fail(err);
  }

  [[noreturn]] void fail(int err) { throw io_error(err, IoSide::Output, "cannot write", path_); }

  std::string path_;
  int fd_ = -1;
  uint64_t pos_ = 0;
  std::vector<char> buffer_;
  std::optional<Error> failure_;
};

struct ObjGenHash {
  size_t operator()(const QPDFObjGen& og) const noexcept {
    return std::hash<long long>()((static_cast<long long>(og.getObj()) << 16) ^ og.getGen());
  }
};

// The value of `key` for `page`: its own, or the nearest page tree node's above it; with the
// object that holds it (null when none does).
std::pair<QPDFObjGen, QPDFObjectHandle> inherited_value(QPDFObjectHandle page, const std::string& key) {
  auto node = page;
  for (int depth = 0; depth < 64 && node.isDictionary(); ++depth) {
    auto value = node.getKey(key);
    if (!value.isNull()) return {node.getObjGen(), value};
    node = node.getKey("/Parent");
  }
  return {QPDFObjGen(), QPDFObjectHandle::newNull()};
}

// The top edge of a page's media box, where an outline entry to it shows the page from.
double top_of(QPDFObjectHandle page) {
  auto box = inherited_value(page, "/MediaBox").second;
  if (!box.isArray() || box.getArrayNItems() != 4) return 0;
  auto y0 = number_of(box.getArrayItem(1)), y1 = number_of(box.getArrayItem(3));
  return y0 && y1 ? std::max(*y0, *y1) : 0;
}

void put_name(std::string& out, const std::string& name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '/';
  for (size_t i = 1; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 33 || c > 126 || std::strchr("()<>[]{}/%#", c)) {
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

void put_int(std::string& out, long long v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void put_ref(std::string& out, int n) {
  put_int(out, n);
  out += " 0 R";
}

// Stream data into a string (held streams).
class StringPipe : public Pipeline {
 public:
  explicit StringPipe(std::string& out) : Pipeline("held stream", nullptr), out_(out) {}
  void write(unsigned char const* data, size_t len) override { out_.append(reinterpret_cast<const char*>(data), len); }
  void finish() override {}

 private:
  std::string& out_;
};

// Stream data straight to the files (long streams). qpdf swallows what a pipeline throws and
// only reports failure, so the write's own error is kept here for the caller to throw.
class ForwardPipe : public Pipeline {
 public:
  explicit ForwardPipe(std::function<void(const char*, size_t)> emit)
      : Pipeline("long stream", nullptr), emit_(std::move(emit)) {}
  void write(unsigned char const* data, size_t len) override {
    if (error_) return;
    try {
      emit_(reinterpret_cast<const char*>(data), len);
      written_ += len;
    } catch (const Error& e) {
      error_ = e;
      throw;
    }
  }
  void finish() override {}
  size_t written() const { return written_; }
  const std::optional<Error>& error() const { return error_; }

 private:
  std::function<void(const char*, size_t)> emit_;
  size_t written_ = 0;
  std::optional<Error> error_;
};

}  // namespace

struct StreamWriter::Impl {
  // Object 1 is the page tree, 2 the catalog; both are written at the end.
  static constexpr int kPagesObject = 1;
  static constexpr int kCatalogObject = 2;

  std::vector<std::unique_ptr<Sink>> sinks;
  std::vector<uint64_t> offsets{0, 0, 0};  // by object number, for the body
  int next = 3;
  std::vector<int> page_objects;
  std::vector<double> page_tops;
  std::string version = "1.3";
  uint64_t id_hash = 1469598103934665603ull;

  // The source being written.
  struct Source {
    std::string path;
    std::unordered_map<QPDFObjGen, int, ObjGenHash> numbers;  // 0: dropped, written as null
    // Direct dictionaries that pages inherit, by the page tree node and key they come from: each
    // becomes one object shared by its pages.
    std::map<std::pair<QPDFObjGen, std::string>, int> inherited;
    std::vector<std::pair<int, QPDFObjectHandle>> pending;
  };
  Source src;
  std::string buf, data;
  const Progress* progress = nullptr;
  long long written_objects = 0;

  void emit(const char* p, size_t n) {
    for (size_t i = 0; i < sinks.size(); ++i) {
      Sink& s = *sinks[i];
      if (!s.live()) continue;
      try {
        s.write(p, n);
      } catch (const Error& e) {
        if (i == 0) throw;
        s.drop(e);
      }
    }
  }
  void emit(const std::string& s) { emit(s.data(), s.size()); }
  uint64_t pos() const { return sinks[0]->pos(); }

  void set_offset(int n) {
    if (static_cast<size_t>(n) >= offsets.size()) offsets.resize(static_cast<size_t>(n) + 1, 0);
    offsets[static_cast<size_t>(n)] = pos();
  }

  // The number of the object `h` refers to in the output, 0 when it is left out: pages other than
  // the ones being merged, page tree nodes and the catalog (following them would pull in the
  // whole source), and missing objects.
  int number_for(QPDFObjectHandle h) {
    auto og = h.getObjGen();
    if (auto it = src.numbers.find(og); it != src.numbers.end()) return it->second;
    int n = 0;
    if (!h.isNull()) {
      bool outside = false;
      if (h.isDictionary()) {
        auto type = h.getKey("/Type");
        if (type.isName()) {
          const std::string t = type.getName();
          outside = t == "/Page" || t == "/Pages" || t == "/Catalog";
        }
      }
      if (!outside) {
        n = next++;
        src.pending.emplace_back(n, h);
      }
    }
    src.numbers.emplace(og, n);
    return n;
  }

  // A destination array whose page is left out: the destination goes rather than point nowhere.
  bool dead_destination(QPDFObjectHandle value) {
    if (!value.isArray() || value.getArrayNItems() == 0) return false;
    auto page = value.getArrayItem(0);
    return page.isIndirect() && number_for(page) == 0;
  }

  void put(std::string& out, QPDFObjectHandle h, int depth) {
    if (h.isIndirect()) {
      int n = number_for(h);
      if (n) {
        put_ref(out, n);
      } else {
        out += "null";
      }
      return;
    }
    put_direct(out, h, depth);
  }

  void put_direct(std::string& out, QPDFObjectHandle h, int depth) {
    if (depth > kMaxDepth) throw Error(ErrorCode::Damaged, "objects nested too deep in " + src.path, src.path);
    switch (h.getTypeCode()) {
      case ::ot_boolean: out += h.getBoolValue() ? "true" : "false"; break;
      case ::ot_integer: put_int(out, h.getIntValue()); break;
      case ::ot_real: out += h.getRealValue(); break;
      case ::ot_string: out += h.unparseBinary(); break;
      case ::ot_name: put_name(out, h.getName()); break;
      case ::ot_array: {
        out += '[';
        bool first = true;
        for (auto& item : h.getArrayAsVector()) {
          if (!first) out += ' ';
          first = false;
          put(out, item, depth + 1);
        }
        out += ']';
        break;
      }
      case ::ot_dictionary: put_dict(out, h, false, {}, depth); break;
      default: out += "null"; break;
    }
  }

  // A dictionary; `page` drops the source's /Parent (the merged page tree's goes in `extra`), a
  // stream's dictionary drops /Length (its true length goes in `extra`).
  void put_dict(std::string& out, QPDFObjectHandle dict, bool page, const std::string& extra, int depth, bool stream = false) {
    out += "<<";
    for (auto& [key, value] : dict.getDictAsMap()) {
      if (key == "/StructParents" || key == "/StructParent") continue;  // no structure tree comes along
      if (page && key == "/Parent") continue;
      if (stream && key == "/Length") continue;
      if (value.isNull()) continue;
      if ((key == "/Dest" || key == "/D") && dead_destination(value)) continue;
      put_name(out, key);
      out += ' ';
      put(out, value, depth + 1);
    }
    out += extra;
    out += ">>";
  }

  [[noreturn]] void unreadable(QPDFObjectHandle h) {
    throw Error(ErrorCode::Damaged,
                "cannot read the data of object " + h.getObjGen().unparse(' ') + " of " + src.path, src.path);
  }

  void write_object(int n, QPDFObjectHandle h, bool page) {
    if (++written_objects % 256 == 0 && progress) progress->check();
    set_offset(n);
    buf.clear();
    put_int(buf, n);
    buf += " 0 obj\n";
    if (!h.isStream()) {
      if (page) {
        put_dict(buf, h, true, inherited_entries(h) + "/Parent 1 0 R", 0);
      } else {
        put_direct(buf, h, 0);
      }
      buf += "\nendobj\n";
      emit(buf);
      return;
    }
    auto dict = h.getDict();
    auto stored = dict.getKey("/Length");
    if (!(stored.isInteger() && stored.getIntValue() > kHeldStream)) {
      data.clear();
      StringPipe pipe(data);
      if (!h.pipeStreamData(&pipe, nullptr, 0, qpdf_dl_none, true, false)) unreadable(h);
      std::string length = "/Length ";
      put_int(length, static_cast<long long>(data.size()));
      put_dict(buf, dict, false, length, 0, true);
      buf += "\nstream\n";
      emit(buf);
      emit(data);
      emit("\nendstream\nendobj\n", 18);
      return;
    }
    // A long stream: its data goes through as it is read; the length follows as an object.
    const int length_object = next++;
    std::string length = "/Length ";
    put_ref(length, length_object);
    put_dict(buf, dict, false, length, 0, true);
    buf += "\nstream\n";
    emit(buf);
    ForwardPipe pipe([this](const char* p, size_t k) { emit(p, k); });
    bool ok = h.pipeStreamData(&pipe, nullptr, 0, qpdf_dl_none, true, false);
    if (pipe.error()) throw *pipe.error();
    if (!ok) unreadable(h);
    emit("\nendstream\nendobj\n", 18);
    set_offset(length_object);
    buf.clear();
    put_int(buf, length_object);
    buf += " 0 obj\n";
    put_int(buf, static_cast<long long>(pipe.written()));
    buf += "\nendobj\n";
    emit(buf);
  }

  void drain() {
    while (!src.pending.empty()) {
      auto [n, h] = src.pending.back();
      src.pending.pop_back();
      write_object(n, h, false);
    }
  }

  // What a page inherits from its page tree and does not set itself, as dictionary entries.
  std::string inherited_entries(QPDFObjectHandle page) {
    std::string out;
    for (const char* key : {"/Resources", "/MediaBox", "/CropBox", "/Rotate"}) {
      if (page.hasKey(key)) continue;
      auto [node, value] = inherited_value(page, key);
      if (value.isNull()) continue;
      put_name(out, key);
      out += ' ';
      if (value.isIndirect() || !value.isDictionary()) {
        put(out, value, 1);
        continue;
      }
      auto [it, fresh] = src.inherited.emplace(std::make_pair(node, std::string(key)), 0);
      if (fresh) {
        it->second = next++;
        src.pending.emplace_back(it->second, value);
      }
      put_ref(out, it->second);
    }
    return out;
  }

  void hash(const std::string& s) {
    for (unsigned char c : s) id_hash = (id_hash ^ c) * 1099511628211ull;
  }
};

StreamWriter::StreamWriter(const std::vector<std::string>& paths) : impl_(std::make_unique<Impl>()) {
  for (const auto& path : paths) {
    impl_->sinks.push_back(std::make_unique<Sink>(path));
    impl_->hash(path);
  }
  // The version is set when the file ends, once every source's is known.
  impl_->emit("%PDF-1.3\n%\xbf\xf7\xa2\xfe\n");
}

StreamWriter::~StreamWriter() = default;

int StreamWriter::page_count() const { return static_cast<int>(impl_->page_objects.size()); }

const std::optional<Error>& StreamWriter::failure(size_t index) const { return impl_->sinks.at(index)->failure(); }

int StreamWriter::add(const std::function<std::unique_ptr<QPDF>()>& open, const Progress& progress) {
  Impl& m = *impl_;
  auto q = open();
  m.src = Impl::Source{q->getFilename(), {}, {}, {}};
  m.progress = &progress;
  // The source's objects are forgotten when it is done, or fails: nothing may point into it after.
  struct Forget {
    Impl& m;
    ~Forget() {
      m.src = Impl::Source{};
      m.progress = nullptr;
    }
  } forget{m};
  std::string v = q->getPDFVersion();
  if (v.size() == 3 && v[1] == '.' && v > m.version && v <= "2.0") m.version = v;
  m.hash(m.src.path);

  std::vector<QPDFObjectHandle> pages;
  for (const auto& helper : QPDFPageDocumentHelper(*q).getAllPages()) pages.push_back(helper.getObjectHandle());
  // Every page gets its number first, so that links between them can point forward.
  std::vector<QPDFObjGen> page_ids;
  std::vector<int> numbers;
  for (const auto& page : pages) {
    int n = m.next++;
    m.src.numbers.emplace(page.getObjGen(), n);
    m.page_objects.push_back(n);
    m.page_tops.push_back(top_of(page));
    page_ids.push_back(page.getObjGen());
    numbers.push_back(n);
  }
  // A long source is read again every so many pages: its parsed objects go with the old reading,
  // and what was written is known by the source's own object numbers, the same in every reading.
  // Not when reading the page tree made pages of its own (one page listed twice), which another
  // reading would number otherwise.
  bool windows = pages.size() > kWindowPages;
  if (windows) {
    auto xref = q->getXRefTable();
    windows = std::all_of(page_ids.begin(), page_ids.end(), [&](const QPDFObjGen& og) { return xref.count(og) > 0; });
  }
  for (size_t i = 0; i < page_ids.size(); ++i) {
    if (windows && i > 0 && i % kWindowPages == 0) {
      pages.clear();
      q.reset();
      q = open();
    }
    auto page = windows && i >= kWindowPages ? q->getObjectByObjGen(page_ids[i]) : pages[i];
    m.write_object(numbers[i], page, true);
    m.drain();
  }
  return static_cast<int>(page_ids.size());
}

void StreamWriter::finish(size_t index, const std::vector<OutlineItem>& outline) {
  Impl& m = *impl_;
  Sink& s = *m.sinks.at(index);
  if (!s.live()) return;
  const int body_end = m.next;
  const int pages = static_cast<int>(m.page_objects.size());

  // The outline: a tree of items by level, as appended after an empty outline.
  struct Item {
    const OutlineItem* entry;
    int parent = -1, first = -1, last = -1, prev = -1, next = -1, children = 0;
  };
  std::vector<Item> items;
  std::vector<int> parents;  // the last item of each level so far
  for (const auto& entry : outline) {
    if (entry.page < 1 || entry.page > pages) {
      throw Error(ErrorCode::Internal, "bookmark \"" + entry.title + "\" points at page " + std::to_string(entry.page) + " of " +
                  std::to_string(pages));
    }
    const size_t level = std::min(static_cast<size_t>(std::max(1, entry.level)), parents.size() + 1);
    parents.resize(level - 1);
    Item item{&entry};
    item.parent = parents.empty() ? -1 : parents.back();
    parents.push_back(static_cast<int>(items.size()));
    items.push_back(item);
  }
  // Siblings linked in order; the outline root's children are the top-level items.
  int first_top = -1, last_top = -1, top_count = 0;
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    Item& it = items[static_cast<size_t>(i)];
    int& first = it.parent < 0 ? first_top : items[static_cast<size_t>(it.parent)].first;
    int& last = it.parent < 0 ? last_top : items[static_cast<size_t>(it.parent)].last;
    if (last >= 0) {
      items[static_cast<size_t>(last)].next = i;
      it.prev = last;
    } else {
      first = i;
    }
    last = i;
    if (it.parent < 0) {
      ++top_count;
    } else {
      ++items[static_cast<size_t>(it.parent)].children;
    }
  }
  const int outline_root = items.empty() ? 0 : body_end;
  auto number_of_item = [&](int i) { return body_end + 1 + i; };
  const int size = items.empty() ? body_end : body_end + 1 + static_cast<int>(items.size());

  std::vector<uint64_t> tail(static_cast<size_t>(size > body_end ? size - body_end : 0), 0);
  uint64_t pages_at = 0, catalog_at = 0;
  std::string out;
  auto write = [&](std::string& text) {
    s.write(text.data(), text.size());
    text.clear();
  };

  pages_at = s.pos();
  out = "1 0 obj\n<</Type/Pages/Count ";
  put_int(out, pages);
  out += "/Kids[";
  for (int i = 0; i < pages; ++i) {
    if (i) out += ' ';
    put_ref(out, m.page_objects[static_cast<size_t>(i)]);
  }
  out += "]>>\nendobj\n";
  write(out);

  if (outline_root) {
    tail[0] = s.pos();
    put_int(out, outline_root);
    out += " 0 obj\n<</Type/Outlines/First ";
    put_ref(out, number_of_item(first_top));
    out += "/Last ";
    put_ref(out, number_of_item(last_top));
    out += "/Count ";
    put_int(out, top_count);
    out += ">>\nendobj\n";
    write(out);
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
      const Item& it = items[static_cast<size_t>(i)];
      tail[static_cast<size_t>(1 + i)] = s.pos();
      put_int(out, number_of_item(i));
      out += " 0 obj\n<</Title ";
      out += QPDFObjectHandle::newUnicodeString(it.entry->title).unparseBinary();
      out += "/Parent ";
      put_ref(out, it.parent < 0 ? outline_root : number_of_item(it.parent));
      if (it.prev >= 0) {
        out += "/Prev ";
        put_ref(out, number_of_item(it.prev));
      }
      if (it.next >= 0) {
        out += "/Next ";
        put_ref(out, number_of_item(it.next));
      }
      if (it.first >= 0) {
        out += "/First ";
        put_ref(out, number_of_item(it.first));
        out += "/Last ";
        put_ref(out, number_of_item(it.last));
        // An item with children starts closed: the negative count of its direct children.
        out += "/Count ";
        put_int(out, -it.children);
      }
      const auto page = static_cast<size_t>(it.entry->page - 1);
      out += "/Dest[";
      put_ref(out, m.page_objects[page]);
      out += "/XYZ 0 " + pdf_number(m.page_tops[page], 2) + " 0]>>\nendobj\n";
      write(out);
    }
  }

  catalog_at = s.pos();
  out = "2 0 obj\n<</Type/Catalog/Pages 1 0 R";
  if (outline_root) {
    out += "/Outlines ";
    put_ref(out, outline_root);
  }
  out += ">>\nendobj\n";
  write(out);

  const uint64_t xref_at = s.pos();
  out = "xref\n0 ";
  put_int(out, size);
  out += "\n0000000000 65535 f \n";
  char line[24];
  for (int n = 1; n < size; ++n) {
    uint64_t at = n == Impl::kPagesObject     ? pages_at
                  : n == Impl::kCatalogObject ? catalog_at
                  : n < body_end              ? m.offsets[static_cast<size_t>(n)]
                                              : tail[static_cast<size_t>(n - body_end)];
    std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(at));
    out.append(line, 20);
    if (out.size() > kSinkBuffer) write(out);
  }
  char id[40];
  std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(m.id_hash),
                static_cast<unsigned long long>(m.id_hash * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(pages)));
  out += "trailer\n<</Size ";
  put_int(out, size);
  out += "/Root 2 0 R/ID[<" + std::string(id) + "><" + std::string(id) + ">]>>\nstartxref\n";
  put_int(out, static_cast<long long>(xref_at));
  out += "\n%%EOF\n";
  write(out);
  s.flush();
  if (m.version != "1.3") s.patch(5, m.version);
  s.close();
}

}  // namespace pdftools::qp
