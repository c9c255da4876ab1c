// Where pages are assembled. A result is a row of slots (its pages); each source is read once,
// its pages written into their slots with every object they reach (numbered anew, stream data
// copied as stored), then what the source carries beyond its pages is taken for the pages that
// came along: named destinations, form fields, outline items, labels, optional content. When the
// result ends, the page tree, the outline, the name trees, the form, the labels and the catalog
// are written after the body, then the cross-reference table.
//
// The rules, for a source page given more than once: its first place is "the" page (links,
// bookmarks and names lead there; its annotations are the originals); later places get copies of
// the annotations, and widgets among them become fields of their own.
#include "qpdf/page_assembly.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "pages/pdf_number.h"
#include "qpdf/checked_write.h"
#include "qpdf/open.h"
#include "qpdf/pdf_numbers.h"
#include "qpdf/pdf_output.h"
#include "qpdf/qpdf_error.h"
#include "qpdf/source_index.h"

namespace pdftools::qp {
namespace {

// Streams whose stored length is above this are copied through to the files without being held
// whole in memory; their /Length is then written as an object after the data.
constexpr long long kHeldStream = 4 << 20;
constexpr int kMaxDepth = 256;
// Pages written from one reading of a long source: its parsed objects go with the reading.
constexpr size_t kWindowPages = 500;
constexpr double kA4Width = 595.28, kA4Height = 841.89;
// Entries of one node of a written name tree.
constexpr size_t kNamesPerNode = 64;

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

// A page as it is shown: the crop box within the media box, turned by quarter turns clockwise.
struct Shown {
  double x0 = 0, y0 = 0, x1 = 612, y1 = 792;
  int quarter = 0;
  double width() const { return quarter % 2 ? y1 - y0 : x1 - x0; }
  double height() const { return quarter % 2 ? x1 - x0 : y1 - y0; }
  // The point of the page's space shown at the top left corner, where a bookmark opens it:
  // a quarter turn clockwise brings the bottom left corner there, a half turn the bottom right,
  // three quarters the top right.
  std::pair<double, double> top_left() const {
    switch (quarter) {
      case 0: return {x0, y1};
      case 1: return {x0, y0};
      case 2: return {x1, y0};
      default: return {x1, y1};
    }
  }
};

int quarter_of(double degrees) {
  double r = std::fmod(degrees, 360.0);
  if (r < 0) r += 360;
  return static_cast<int>(std::lround(r / 90)) % 4;
}

Shown shown_of(QPDFObjectHandle page, int extra_rotate) {
  Shown s;
  if (auto media = rectangle_of(inherited_value(page, "/MediaBox").second)) {
    if ((*media)[2] > (*media)[0] && (*media)[3] > (*media)[1]) std::tie(s.x0, s.y0, s.x1, s.y1) = std::tie((*media)[0], (*media)[1], (*media)[2], (*media)[3]);
  }
  if (auto crop = rectangle_of(inherited_value(page, "/CropBox").second)) {
    const double x0 = std::max((*crop)[0], s.x0), y0 = std::max((*crop)[1], s.y0);
    const double x1 = std::min((*crop)[2], s.x1), y1 = std::min((*crop)[3], s.y1);
    if (x1 > x0 && y1 > y0) std::tie(s.x0, s.y0, s.x1, s.y1) = std::tie(x0, y0, x1, y1);
  }
  const auto own = number_of(inherited_value(page, "/Rotate").second);
  s.quarter = quarter_of((own ? *own : 0) + extra_rotate);
  return s;
}

// `base` itself when no name of `taken` is it, else `base` + `separator` + the first number from
// 2 on that makes it new.
template <class Taken>
std::string unique_name(const std::string& base, const Taken& taken, const char* separator) {
  if (!taken.count(base)) return base;
  for (long long n = 2;; ++n) {
    std::string candidate = base + separator + std::to_string(n);
    if (!taken.count(candidate)) return candidate;
  }
}

// Form field attributes a field passes to its kids.
constexpr const char* kInheritedFieldKeys[] = {"/FT", "/Ff", "/V", "/DV", "/DA", "/Q", "/Opt", "/MaxLen"};

}  // namespace

// ---- sources ----

struct SourceDocument::Impl {
  std::string path;
  std::unique_ptr<QPDF> q;
  std::vector<QPDFObjectHandle> pages;
  SourceIndex index;
};

namespace {

std::vector<QPDFObjectHandle> page_handles(QPDF& q, const std::string& path) {
  std::vector<QPDFObjectHandle> pages;
  for (auto& page : pages_of(q, path)) pages.push_back(page.getObjectHandle());
  return pages;
}

}  // namespace

SourceDocument::SourceDocument(const std::string& path, const std::string& password) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->q = open_file(path, password);
  impl_->pages = page_handles(*impl_->q, path);
  try {
    impl_->index = index_source(*impl_->q, impl_->pages);
  } catch (const std::exception& e) {
    throw read_error(e, path);
  }
}

SourceDocument::~SourceDocument() = default;

int SourceDocument::page_count() const { return static_cast<int>(impl_->pages.size()); }

const std::string& SourceDocument::path() const { return impl_->path; }

namespace {

// The reading count_pages made, kept for the assembly that usually follows it (a selection is
// read against the page count first): one parse instead of two. One reading at most, taken by
// the next assembly of the same unchanged file with the same password, or replaced.
struct KeptReading {
  std::string path, password;
  struct stat identity {};
  std::shared_ptr<OpenFiles> files;
  std::unique_ptr<QPDF> q;
  std::vector<QPDFObjectHandle> pages;
};

struct KeptSlot {
  std::mutex mutex;
  std::unique_ptr<KeptReading> reading;
};

KeptSlot& kept() {
  static auto* slot = new KeptSlot;  // never destroyed: a reading must not outlive qpdf at exit
  return *slot;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::unique_ptr<KeptReading> take_kept(const std::string& path, const std::string& password) {
  std::unique_ptr<KeptReading> reading;
  {
    std::lock_guard lock(kept().mutex);
    reading = std::move(kept().reading);
  }
  struct stat now {};
  if (!reading || reading->path != path || reading->password != password || ::stat(path.c_str(), &now) != 0 ||
      !same_file(now, reading->identity)) {
    return nullptr;
  }
  return reading;
}

}  // namespace

int count_pages(const std::string& path, const std::string& password) {
  auto reading = std::make_unique<KeptReading>();
  reading->path = path;
  reading->password = password;
  reading->files = std::make_shared<OpenFiles>(1);
  if (::stat(path.c_str(), &reading->identity) != 0) reading->identity = {};
  reading->q = open_input(block_input(path, reading->files), path, password);
  reading->pages = page_handles(*reading->q, path);
  const int count = static_cast<int>(reading->pages.size());
  std::unique_ptr<KeptReading> old;
  {
    std::lock_guard lock(kept().mutex);
    old = std::move(kept().reading);
    kept().reading = std::move(reading);
  }
  return count;
}

// ---- the assembly ----

struct PageAssembly::Impl {
  explicit Impl(const std::vector<std::string>& paths) : out(paths), paths(paths) {}

  // A page of the result.
  struct Slot {
    enum Kind { Empty, Page, Blank } kind = Empty;
    int object = 0;
    double width = 0, height = 0;  // as shown
    double left = 0, top = 0;      // the point shown at the top left
    double blank_width = 0, blank_height = 0;
    int blank_rotate = 0;
    int label_run = -1;  // labels: a range of a source (label_runs), or none
    int label_value = 0;
  };
  // An outline item kept from a source: its entries besides the tree's links, written out.
  struct Item {
    int parent = -1;  // index into `outline`
    std::string body;
    bool open = false;
  };
  struct LabelRun {
    std::string style, prefix;
  };
  struct Form {
    bool any = false;
    std::vector<int> fields;           // object numbers of the top-level fields
    std::vector<int> copies;           // fields made for the widgets of pages given again
    std::set<std::string> names;       // their names (UTF-8)
    std::map<std::string, std::map<std::string, std::string>> resources;  // /DR: category → name → value
    std::string appearance, quadding;  // /DA, /Q as written
    bool need_appearances = false;
    long long signature_flags = 0;
    std::vector<int> order;  // /CO
  };
  struct OptionalContent {
    bool any = false;
    std::vector<std::string> groups;  // references, once each
    std::string off, order, radio_groups, locked;
  };

  // What one source's pass needs. Objects of the source are known by their numbers there.
  struct Pass {
    QPDF* q = nullptr;
    const SourceIndex* index = nullptr;
    std::string path;
    const Progress* progress = nullptr;
    std::unordered_map<QPDFObjGen, int, ObjGenHash> numbers;  // 0: left out, written as null
    // Direct dictionaries that pages inherit, by the page tree node and key they come from: each
    // becomes one object shared by its pages.
    std::map<std::pair<QPDFObjGen, std::string>, int> inherited;
    std::vector<std::pair<int, QPDFObjectHandle>> pending;
    std::unordered_map<int, int> first_slot;      // source page → the slot of its first place
    std::unordered_map<int, std::string> names;   // kept named destination → its name in the result
    std::unordered_set<QPDFObjGen, ObjGenHash> kept_fields;
    std::unordered_map<QPDFObjGen, std::string, ObjGenHash> field_titles;  // renamed top-level fields
    std::unordered_map<QPDFObjGen, int, ObjGenHash> redirect;  // while copying a page's annotations
  };

  PdfOutput out;
  std::vector<std::string> paths;
  // The protection results are written with: the first protected source, kept in memory (a
  // SourceDocument) or read again at the end (only its cross-reference table and trailer).
  bool keep_protection = false, protection_found = false;
  QPDF* protection_kept = nullptr;
  std::function<std::unique_ptr<QPDF>()> protection_reopen;
  std::shared_ptr<OpenFiles> files = std::make_shared<OpenFiles>(16);
  std::vector<Slot> slots;
  std::vector<Item> outline;
  // Named destinations of the result: one name space, written as one name tree (readers differ
  // on a catalog holding both a /Dests dictionary and a tree: MuPDF then sees only the first).
  std::map<std::string, std::string> names;  // name → destination, written out
  std::vector<LabelRun> label_runs;
  Form form;
  OptionalContent optional;
  bool first_source_seen = false;
  int info = 0;
  std::string catalog_extra;  // entries of the first source's catalog, written out
  long long report_total = 0, pages_done = 0;
  bool body_complete = false;
  Pass pass;
  std::string buf, data;
  long long written_objects = 0;

  // ---- copying objects ----

  // The number of the object `h` refers to in the result, 0 when it is left out: pages not
  // placed, page tree nodes and the catalog (following them would pull in the whole source), and
  // missing objects.
  int number_for(QPDFObjectHandle h) {
    const auto og = h.getObjGen();
    if (!pass.redirect.empty()) {
      if (auto it = pass.redirect.find(og); it != pass.redirect.end()) return it->second;
    }
    if (auto it = pass.numbers.find(og); it != pass.numbers.end()) return it->second;
    int n = 0;
    if (!h.isNull() && !outside(h)) {
      n = out.reserve();
      pass.pending.emplace_back(n, h);
    }
    pass.numbers.emplace(og, n);
    return n;
  }

  bool outside(QPDFObjectHandle h) const {
    if (pass.index->page_of.count(h.getObjGen())) return true;  // a page not placed
    if (!h.isDictionary()) return false;
    auto type = h.getKey("/Type");
    if (!type.isName()) return false;
    const std::string t = type.getName();
    return t == "/Page" || t == "/Pages" || t == "/Catalog";
  }

  void put(std::string& o, QPDFObjectHandle h, int depth) {
    if (h.isIndirect()) {
      if (int n = number_for(h)) {
        put_ref(o, n);
      } else {
        o += "null";
      }
      return;
    }
    put_direct(o, h, depth);
  }

  void put_direct(std::string& o, QPDFObjectHandle h, int depth) {
    if (depth > kMaxDepth) throw Error(ErrorCode::Damaged, "objects nested too deep in " + pass.path, pass.path);
    switch (h.getTypeCode()) {
      case ::ot_boolean: o += h.getBoolValue() ? "true" : "false"; break;
      case ::ot_integer: put_int(o, h.getIntValue()); break;
      case ::ot_real: o += h.getRealValue(); break;
      case ::ot_string: o += h.unparseBinary(); break;
      case ::ot_name: put_name(o, h.getName()); break;
      case ::ot_array: {
        o += '[';
        bool first = true;
        for (auto& item : h.getArrayAsVector()) {
          if (!first) o += ' ';
          first = false;
          put(o, item, depth + 1);
        }
        o += ']';
        break;
      }
      case ::ot_dictionary: put_dict(o, h, Kind::Plain, {}, depth); break;
      default: o += "null"; break;
    }
  }

  // What a dictionary is, for the entries that change on the way.
  enum class Kind {
    Plain,
    Stream,  // /Length goes (the true length is in `extra`)
    Field,   // a kept form field: /Kids only those kept, /T as renamed
  };

  void put_dict(std::string& o, QPDFObjectHandle dict, Kind kind, const std::string& extra, int depth) {
    auto entries = dict.getDictAsMap();
    auto s = entries.find("/S");
    const bool go_to = s != entries.end() && s->second.isNameAndEquals("/GoTo");
    o += "<<";
    for (auto& [key, value] : entries) {
      if (key == "/StructParents" || key == "/StructParent") continue;  // no structure tree comes along
      if (kind == Kind::Stream && key == "/Length") continue;
      if (value.isNull()) continue;
      if (key == "/Dest" || (go_to && key == "/D")) {
        std::string dest;
        if (!put_dest(dest, value, depth)) continue;  // leads to a page left out
        put_name(o, key);
        o += ' ';
        o += dest;
        continue;
      }
      // A go-to action (of a link, a bookmark, a button) to a page left out goes whole.
      if (key == "/A" && value.isDictionary() && value.getKey("/S").isNameAndEquals("/GoTo") &&
          !leads_here(value.getKey("/D"))) {
        continue;
      }
      if (value.isIndirect() && number_for(value) == 0) continue;
      if (kind == Kind::Field && key == "/Kids" && value.isArray()) {
        o += "/Kids[";
        for (auto& kid : value.getArrayAsVector()) {
          if (kid.isIndirect() && pass.index->field_of.count(kid.getObjGen()) && !pass.kept_fields.count(kid.getObjGen())) {
            continue;
          }
          put(o, kid, depth + 1);
          o += ' ';
        }
        o += ']';
        continue;
      }
      if (kind == Kind::Field && key == "/T") {
        if (auto it = pass.field_titles.find(dict.getObjGen()); it != pass.field_titles.end()) {
          o += "/T " + it->second;
          continue;
        }
      }
      put_name(o, key);
      o += ' ';
      put(o, value, depth + 1);
    }
    o += extra;
    o += ">>";
  }

  // A destination (explicit or named) of a kept page, written for the result; false when it
  // leads to a page left out (or nowhere).
  bool put_dest(std::string& o, QPDFObjectHandle dest, int depth) {
    if (dest.isName() || dest.isString()) {
      const int name = pass.index->name_of(dest);
      auto it = pass.names.find(name);
      if (it == pass.names.end()) return false;
      // As a string, the key of the name tree (a name object would be looked up in /Dests).
      o += QPDFObjectHandle::newString(it->second).unparseBinary();
      return true;
    }
    if (!dest.isArray()) return false;
    const int page = pass.index->target(dest);
    auto slot = pass.first_slot.find(page);
    if (page < 0 || slot == pass.first_slot.end()) return false;
    o += '[';
    put_ref(o, slots[static_cast<size_t>(slot->second)].object);
    auto items = dest.getArrayAsVector();
    for (size_t i = 1; i < items.size(); ++i) {
      o += ' ';
      put(o, items[i], depth + 1);
    }
    o += ']';
    return true;
  }

  [[noreturn]] void unreadable(QPDFObjectHandle h) {
    throw Error(ErrorCode::Damaged,
                "cannot read the data of object " + h.getObjGen().unparse(' ') + " of " + pass.path, pass.path);
  }

  void write_object(int n, QPDFObjectHandle h, Kind kind = Kind::Plain) {
    if (++written_objects % 256 == 0 && pass.progress) pass.progress->check();
    if (kind == Kind::Plain && h.isIndirect() && pass.kept_fields.count(h.getObjGen())) kind = Kind::Field;
    out.begin_object(n);
    buf.clear();
    if (!h.isStream()) {
      if (h.isDictionary()) {
        put_dict(buf, h, kind, {}, 0);
      } else {
        put_direct(buf, h, 0);
      }
      buf += "\nendobj\n";
      out.emit(buf);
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
      put_dict(buf, dict, Kind::Stream, length, 0);
      buf += "\nstream\n";
      out.emit(buf);
      out.emit(data);
      out.emit("\nendstream\nendobj\n", 18);
      return;
    }
    // A long stream: its data goes through as it is read; the length follows as an object.
    const int length_object = out.reserve();
    std::string length = "/Length ";
    put_ref(length, length_object);
    put_dict(buf, dict, Kind::Stream, length, 0);
    buf += "\nstream\n";
    out.emit(buf);
    ForwardPipe pipe([this](const char* p, size_t k) { out.emit(p, k); });
    bool ok = h.pipeStreamData(&pipe, nullptr, 0, qpdf_dl_none, true, false);
    if (pipe.error()) throw *pipe.error();
    if (!ok) unreadable(h);
    out.emit("\nendstream\nendobj\n", 18);
    out.begin_object(length_object);
    buf.clear();
    put_int(buf, static_cast<long long>(pipe.written()));
    buf += "\nendobj\n";
    out.emit(buf);
  }

  void drain() {
    while (!pass.pending.empty()) {
      auto [n, h] = pass.pending.back();
      pass.pending.pop_back();
      write_object(n, h);
    }
  }

  // What a page inherits from its page tree and does not set itself, as dictionary entries.
  std::string inherited_entries(QPDFObjectHandle page) {
    std::string o;
    for (const char* key : {"/Resources", "/MediaBox", "/CropBox"}) {
      if (page.hasKey(key)) continue;
      auto [node, value] = inherited_value(page, key);
      if (value.isNull()) continue;
      put_name(o, key);
      o += ' ';
      if (value.isIndirect() || !value.isDictionary()) {
        put(o, value, 1);
        continue;
      }
      auto [it, fresh] = pass.inherited.emplace(std::make_pair(node, std::string(key)), 0);
      if (fresh) {
        it->second = out.reserve();
        pass.pending.emplace_back(it->second, value);
      }
      put_ref(o, it->second);
    }
    return o;
  }

  // ---- pages ----

  // Whether a destination leads to a page of the result.
  bool leads_here(QPDFObjectHandle dest) {
    if (dest.isName() || dest.isString()) return pass.names.count(pass.index->name_of(dest)) > 0;
    const int page = pass.index->target(dest);
    return page >= 0 && pass.first_slot.count(page);
  }

  // A link to a page left out (or nowhere). It loses its destination (put_dict drops it); it is
  // left out too unless it draws something.
  bool dead_link(QPDFObjectHandle annot) {
    if (!annot.getKey("/Subtype").isNameAndEquals("/Link")) return false;
    auto dest = annot.getKey("/Dest");
    if (dest.isNull()) {
      auto action = annot.getKey("/A");
      if (!action.isDictionary() || !action.getKey("/S").isNameAndEquals("/GoTo")) return false;
      dest = action.getKey("/D");
    }
    return !leads_here(dest);
  }

  // An annotation that draws something on its page: an appearance, or a border (1 point unless
  // said otherwise).
  static bool draws(QPDFObjectHandle annot) {
    if (annot.getKey("/AP").isDictionary()) return true;
    if (auto bs = annot.getKey("/BS"); bs.isDictionary()) {
      auto w = number_of(bs.getKey("/W"));
      return !w || *w > 0;
    }
    auto border = annot.getKey("/Border");
    if (!border.isArray()) return true;
    if (border.getArrayNItems() < 3) return false;
    auto w = number_of(border.getArrayItem(2));
    return w && *w > 0;
  }

  void write_page(const Placement& place, QPDFObjectHandle page, bool first) {
    Slot& slot = slots[static_cast<size_t>(place.slot)];
    const Shown shown = shown_of(page, place.rotate);
    slot.kind = Slot::Page;
    slot.width = shown.width();
    slot.height = shown.height();
    std::tie(slot.left, slot.top) = shown.top_left();

    // Annotations: links to pages left out go; a later place of a page gets copies.
    std::string annots;
    std::vector<std::pair<int, QPDFObjectHandle>> copies;
    auto list = page.getKey("/Annots");
    if (list.isArray()) {
      for (auto& annot : list.getArrayAsVector()) {
        if (!annot.isDictionary() || (dead_link(annot) && !draws(annot))) continue;
        if (!annots.empty()) annots += ' ';
        if (first || !annot.isIndirect()) {
          put(annots, annot, 1);
          continue;
        }
        const int copy = out.reserve();
        copies.emplace_back(copy, annot);
        pass.redirect[annot.getObjGen()] = copy;
        put_ref(annots, copy);
      }
    }
    std::string o = "<<";
    for (auto& [key, value] : page.getDictAsMap()) {
      // /B: article beads, whose threads do not come along.
      if (key == "/Parent" || key == "/Annots" || key == "/Rotate" || key == "/B" || key == "/Type" ||
          key == "/StructParents" || value.isNull()) {
        continue;
      }
      if (value.isIndirect() && number_for(value) == 0) continue;
      put_name(o, key);
      o += ' ';
      put(o, value, 1);
    }
    o += inherited_entries(page);
    o += "/Type/Page/Parent 1 0 R";
    if (shown.quarter) o += "/Rotate " + std::to_string(shown.quarter * 90);
    if (!annots.empty()) o += "/Annots[" + annots + "]";
    o += ">>\nendobj\n";
    out.begin_object(slot.object);
    out.emit(o);
    if (!copies.empty()) {
      pass.redirect[page.getObjGen()] = slot.object;
      for (auto& [copy, annot] : copies) write_annotation_copy(copy, annot);
      pass.redirect.clear();
    }
    drain();
  }

  // A copy of an annotation for a page given again. A widget becomes a field of its own (with
  // the values it inherits, under a new name), so that both places can be filled in.
  void write_annotation_copy(int copy, QPDFObjectHandle annot) {
    if (!annot.getKey("/Subtype").isNameAndEquals("/Widget")) {
      write_object(copy, annot, Kind::Plain);
      return;
    }
    auto field = annot.shallowCopy();
    std::vector<std::string> parts;
    bool is_field = annot.hasKey("/FT") || annot.hasKey("/T");
    int depth = 0;
    for (auto node = annot; node.isDictionary() && depth < 64; node = node.getKey("/Parent"), ++depth) {
      if (auto t = node.getKey("/T"); t.isString()) parts.push_back(t.getUTF8Value());
      if (node.hasKey("/FT")) is_field = true;
      if (depth == 0) continue;
      for (const char* key : kInheritedFieldKeys) {
        if (!field.hasKey(key) && node.hasKey(key)) field.replaceKey(key, node.getKey(key));
      }
    }
    if (!is_field) {
      write_object(copy, annot, Kind::Plain);
      return;
    }
    std::string base;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) base += (base.empty() ? "" : "_") + *it;
    std::replace(base.begin(), base.end(), '.', '_');  // a period would make it a child's name
    if (base.empty()) base = "field";
    const std::string name = unique_name(base, form.names, "_");
    form.names.insert(name);
    field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(name));
    field.removeKey("/Parent");
    field.removeKey("/Kids");
    form.any = true;
    form.copies.push_back(copy);
    write_object(copy, field, Kind::Plain);
  }

  // ---- a source's pass ----

  void validate(std::vector<Placement>& places, int page_count) {
    std::unordered_set<int> given;
    for (const auto& p : places) {
      if (p.page < 0 || p.page >= page_count) {
        throw Error(ErrorCode::InvalidArgument,
                    "page " + std::to_string(p.page + 1) + " does not exist: " + pass.path + " has " +
                        std::to_string(page_count) + (page_count == 1 ? " page" : " pages"),
                    pass.path);
      }
      if (p.slot < 0 || p.slot >= static_cast<int>(slots.size()) ||
          slots[static_cast<size_t>(p.slot)].kind != Slot::Empty || !given.insert(p.slot).second) {
        throw Error(ErrorCode::Internal, "page " + std::to_string(p.slot + 1) + " of the result given twice");
      }
      if (p.rotate % 90) {
        throw Error(ErrorCode::InvalidArgument, "pages turn by multiples of 90 degrees, not " + std::to_string(p.rotate));
      }
    }
    std::stable_sort(places.begin(), places.end(), [](const Placement& a, const Placement& b) { return a.slot < b.slot; });
  }

  // A reading of a source: the one kept by a SourceDocument, or one of a file's readings, owned.
  struct Reading {
    QPDF* q = nullptr;
    const std::vector<QPDFObjectHandle>* pages = nullptr;  // its page objects; null: by number
    std::unique_ptr<QPDF> owned;
    std::vector<QPDFObjectHandle> owned_pages;
    std::shared_ptr<OpenFiles> files;  // of a reading made elsewhere
  };

  // Runs one source. `reopen`, when there is one, makes a fresh reading for the next stretch of
  // a long source.
  void run_pass(Reading& reading, const SourceIndex& index, const std::string& path, std::vector<Placement> places,
                const std::function<std::unique_ptr<QPDF>()>& reopen, const Progress& progress) {
    pass = Pass{};
    pass.q = reading.q;
    pass.index = &index;
    pass.path = path;
    pass.progress = &progress;
    // The source's objects are forgotten when it is done, or fails: nothing may point into it after.
    struct Forget {
      Impl& m;
      ~Forget() { m.pass = Pass{}; }
    } forget{*this};
    validate(places, static_cast<int>(index.pages.size()));
    if (places.empty()) return;
    if (keep_protection && !protection_found && reading.q->isEncrypted()) {
      protection_found = true;
      if (reopen) {
        protection_reopen = reopen;
      } else {
        protection_kept = reading.q;
      }
    }
    out.note_version(reading.q->getPDFVersion());
    out.note_identity(path);

    std::vector<int> pages_given;  // in the order of their first place
    for (const auto& p : places) {
      if (pass.first_slot.emplace(p.page, p.slot).second) {
        pages_given.push_back(p.page);
        pass.numbers.emplace(index.pages[static_cast<size_t>(p.page)], slots[static_cast<size_t>(p.slot)].object);
      }
    }
    // Before any page: names and field names are written with the objects that use them.
    take_names(pages_given);
    choose_fields(pages_given);

    const bool windows = reopen && places.size() > kWindowPages && rereadable(*reading.q, index);
    std::unordered_set<int> placed;
    for (size_t i = 0; i < places.size(); ++i) {
      if (windows && i > 0 && i % kWindowPages == 0) {
        reading.pages = nullptr;
        reading.owned_pages.clear();
        reading.owned.reset();
        reading.owned = reopen();
        pass.q = reading.q = reading.owned.get();
      }
      const auto& place = places[i];
      auto page = reading.pages ? (*reading.pages)[static_cast<size_t>(place.page)]
                                : reading.q->getObjectByObjGen(index.pages[static_cast<size_t>(place.page)]);
      write_page(place, page, placed.insert(place.page).second);
      ++pages_done;
      if (report_total) {
        progress.report(pages_done, report_total);
      } else {
        progress.check();
      }
    }
    take_form();
    take_outline(pages_given);
    take_labels(places);
    take_optional_content();
    if (!first_source_seen) take_document();
    first_source_seen = true;
    drain();
  }

  // Named destinations of the pages that came, under names not taken yet in the result.
  void take_names(const std::vector<int>& pages) {
    const auto& index = *pass.index;
    for (int page : pages) {
      const int slot = pass.first_slot.at(page);
      index.names_by_page.each(page, [&](int i) {
        const auto& name = index.names[static_cast<size_t>(i)];
        std::string key = unique_name(name.key, names, "-");
        std::string dest = "[";
        put_ref(dest, slots[static_cast<size_t>(slot)].object);
        dest += ' ' + name.view + ']';
        names.emplace(key, std::move(dest));
        pass.names.emplace(i, std::move(key));
      });
    }
  }

  // The fields that come along (with their ancestors), and new names for top-level ones whose
  // name an earlier source took.
  void choose_fields(const std::vector<int>& pages) {
    const auto& index = *pass.index;
    if (index.fields.empty()) return;
    auto keep = [&](int i) {
      while (i >= 0 && pass.kept_fields.insert(index.fields[static_cast<size_t>(i)].id).second) {
        i = index.fields[static_cast<size_t>(i)].parent;
      }
    };
    for (int page : pages) index.fields_by_page.each(page, keep);
    for (int i : index.fields_without_widget) keep(i);
    std::vector<std::string> mine;
    for (const auto& f : index.fields) {
      if (f.parent >= 0 || !pass.kept_fields.count(f.id)) continue;
      auto t = pass.q->getObjectByObjGen(f.id).getKey("/T");
      if (!t.isString()) continue;
      std::string title = t.getUTF8Value();
      if (form.names.count(title)) {
        title = unique_name(title, form.names, "_");
        pass.field_titles[f.id] = QPDFObjectHandle::newUnicodeString(title).unparseBinary();
        form.names.insert(title);
      }
      mine.push_back(title);
    }
    form.names.insert(mine.begin(), mine.end());
  }

  void take_form() {
    const auto& index = *pass.index;
    if (pass.kept_fields.empty()) return;
    auto acro = pass.q->getRoot().getKey("/AcroForm");
    if (!acro.isDictionary()) return;
    form.any = true;
    for (const auto& f : index.fields) {
      if (f.parent < 0 && pass.kept_fields.count(f.id)) form.fields.push_back(number_for(pass.q->getObjectByObjGen(f.id)));
    }
    if (auto dr = acro.getKey("/DR"); dr.isDictionary()) {
      for (auto& [category, entries] : dr.getDictAsMap()) {
        if (!entries.isDictionary()) continue;
        auto& mine = form.resources[category];
        for (auto& [name, value] : entries.getDictAsMap()) {
          if (mine.count(name) || value.isNull()) continue;  // the first source's resource of a name stays
          std::string v;
          put(v, value, 1);
          mine.emplace(name, std::move(v));
        }
      }
    }
    if (auto da = acro.getKey("/DA"); da.isString() && form.appearance.empty()) form.appearance = da.unparseBinary();
    if (auto q = acro.getKey("/Q"); q.isInteger() && form.quadding.empty()) form.quadding = std::to_string(q.getIntValue());
    if (auto na = acro.getKey("/NeedAppearances"); na.isBool() && na.getBoolValue()) form.need_appearances = true;
    if (auto sf = acro.getKey("/SigFlags"); sf.isInteger()) form.signature_flags |= sf.getIntValue();
    if (auto co = acro.getKey("/CO"); co.isArray()) {
      for (auto& f : co.getArrayAsVector()) {
        if (f.isIndirect() && pass.kept_fields.count(f.getObjGen())) form.order.push_back(number_for(f));
      }
    }
  }

  // Outline items of the pages that came, with their ancestors, and those that open no page.
  void take_outline(const std::vector<int>& pages) {
    const auto& index = *pass.index;
    if (index.outline.empty()) return;
    std::vector<int> kept;
    std::unordered_set<int> seen;
    auto keep = [&](int i) {
      while (i >= 0 && seen.insert(i).second) {
        kept.push_back(i);
        i = index.outline[static_cast<size_t>(i)].parent;
      }
    };
    for (int page : pages) index.outline_by_page.each(page, keep);
    for (int i : index.outline_without_page) keep(i);
    std::sort(kept.begin(), kept.end());
    std::unordered_map<int, int> position;
    for (int i : kept) {
      const auto& entry = index.outline[static_cast<size_t>(i)];
      auto item = pass.q->getObjectByObjGen(entry.id);
      Item mine;
      mine.parent = entry.parent < 0 ? -1 : position.at(entry.parent);
      auto title = item.getKey("/Title");
      mine.body = "/Title " + (title.isString() ? title.unparseBinary() : std::string("()"));
      for (const char* key : {"/C", "/F"}) {
        if (auto v = item.getKey(key); !v.isNull()) {
          mine.body += key;
          mine.body += ' ';
          put(mine.body, v, 1);
        }
      }
      // An item kept for its children alone opens nothing.
      const bool opens = entry.page == -1 || (entry.page >= 0 && pass.first_slot.count(entry.page));
      if (opens) {
        if (auto dest = item.getKey("/Dest"); !dest.isNull()) {
          std::string d;
          if (put_dest(d, dest, 1)) mine.body += "/Dest " + d;
        } else if (auto action = item.getKey("/A"); action.isDictionary()) {
          mine.body += "/A ";
          put(mine.body, action, 1);
        }
      }
      auto count = item.getKey("/Count");
      mine.open = count.isInteger() && count.getIntValue() > 0;
      position.emplace(i, static_cast<int>(outline.size()));
      outline.push_back(std::move(mine));
    }
  }

  void take_labels(const std::vector<Placement>& places) {
    const auto& index = *pass.index;
    if (index.labels.empty()) return;
    const int base = static_cast<int>(label_runs.size());
    for (const auto& range : index.labels) label_runs.push_back({range.style, range.prefix});
    for (const auto& p : places) {
      const int r = index.label_range(p.page);
      if (r < 0) continue;
      const auto& range = index.labels[static_cast<size_t>(r)];
      Slot& slot = slots[static_cast<size_t>(p.slot)];
      slot.label_run = base + r;
      slot.label_value = range.first + (p.page - range.start);
    }
  }

  // Layers: every source's groups, those hidden by default still hidden.
  void take_optional_content() {
    auto oc = pass.q->getRoot().getKey("/OCProperties");
    if (!oc.isDictionary()) return;
    auto groups = oc.getKey("/OCGs");
    if (!groups.isArray()) return;
    optional.any = true;
    std::set<QPDFObjGen> on;
    auto config = oc.getKey("/D");
    const bool all_off = config.isDictionary() && config.getKey("/BaseState").isNameAndEquals("/OFF");
    if (all_off) {
      if (auto list = config.getKey("/ON"); list.isArray()) {
        for (auto& g : list.getArrayAsVector()) on.insert(g.getObjGen());
      }
    }
    for (auto& g : groups.getArrayAsVector()) {
      if (!g.isIndirect()) continue;
      std::string ref;
      put(ref, g, 1);
      if (ref == "null") continue;
      if (std::find(optional.groups.begin(), optional.groups.end(), ref) == optional.groups.end()) {
        optional.groups.push_back(ref);
      }
      if (all_off && !on.count(g.getObjGen())) optional.off += ref + ' ';
    }
    if (!config.isDictionary()) return;
    auto append = [&](const char* key, std::string& to) {
      if (auto list = config.getKey(key); list.isArray()) {
        for (auto& item : list.getArrayAsVector()) {
          put(to, item, 1);
          to += ' ';
        }
      }
    };
    if (!all_off) append("/OFF", optional.off);
    append("/Order", optional.order);
    append("/RBGroups", optional.radio_groups);
    append("/Locked", optional.locked);
  }

  // Document information and how the document opens, from the first source.
  void take_document() {
    auto info = pass.q->getTrailer().getKey("/Info");
    if (info.isDictionary()) {
      if (info.isIndirect()) {
        this->info = number_for(info);
      } else {
        this->info = out.reserve();
        pass.pending.emplace_back(this->info, info);
      }
    }
    auto root = pass.q->getRoot();
    for (const char* key : {"/Metadata", "/Lang", "/PageMode", "/PageLayout", "/ViewerPreferences"}) {
      auto v = root.getKey(key);
      if (v.isNull()) continue;
      std::string text;
      put(text, v, 1);
      if (text == "null") continue;
      catalog_extra += key;
      catalog_extra += ' ' + text;
    }
  }

  // ---- the end ----

  // Blank pages, once every page's size is known.
  void complete_body() {
    if (body_complete) return;
    body_complete = true;
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].kind == Slot::Empty) {
        throw Error(ErrorCode::Internal, "page " + std::to_string(i + 1) + " of the result was never given");
      }
    }
    double width = 0, height = 0;  // of the page before
    for (size_t i = 0; i < slots.size(); ++i) {
      Slot& s = slots[i];
      if (s.kind != Slot::Blank) {
        width = s.width;
        height = s.height;
        continue;
      }
      double w = s.blank_width, h = s.blank_height;
      if (w <= 0 || h <= 0) {
        w = width;
        h = height;
        if (w <= 0 || h <= 0) {
          auto next = std::find_if(slots.begin() + static_cast<ptrdiff_t>(i), slots.end(),
                                   [](const Slot& t) { return t.kind == Slot::Page; });
          w = next == slots.end() ? kA4Width : next->width;
          h = next == slots.end() ? kA4Height : next->height;
        }
      }
      Shown shown;
      shown.x0 = shown.y0 = 0;
      shown.x1 = w;
      shown.y1 = h;
      shown.quarter = quarter_of(s.blank_rotate);
      s.width = width = shown.width();
      s.height = height = shown.height();
      std::tie(s.left, s.top) = shown.top_left();
      std::string o = "<</Type/Page/Parent 1 0 R/MediaBox[0 0 " + pdf_number(w, 3) + " " + pdf_number(h, 3) +
                      "]/Resources<<>>";
      if (shown.quarter) o += "/Rotate " + std::to_string(shown.quarter * 90);
      o += ">>\nendobj\n";
      out.begin_object(s.object);
      out.emit(o);
    }
  }

  std::string page_tree() const {
    std::string o = "<</Type/Pages/Count ";
    put_int(o, static_cast<long long>(slots.size()));
    o += "/Kids[";
    for (size_t i = 0; i < slots.size(); ++i) {
      if (i) o += ' ';
      put_ref(o, slots[i].object);
    }
    return o + "]>>";
  }

  // Writes the outline of one file: the sources' items (when kept), then `bookmarks`.
  int write_outline(PdfOutput::Tail& tail, const Ending& ending) {
    std::vector<Item> items;
    if (ending.keep_outline) items = outline;
    std::vector<int> parents;  // the last bookmark of each level so far
    for (const auto& b : ending.bookmarks) {
      if (b.page < 1 || b.page > static_cast<int>(slots.size())) {
        throw Error(ErrorCode::Internal, "bookmark \"" + b.title + "\" points at page " + std::to_string(b.page) + " of " +
                    std::to_string(slots.size()));
      }
      const size_t level = std::min(static_cast<size_t>(std::max(1, b.level)), parents.size() + 1);
      parents.resize(level - 1);
      const Slot& slot = slots[static_cast<size_t>(b.page - 1)];
      Item item;
      item.parent = parents.empty() ? -1 : parents.back();
      item.body = "/Title " + QPDFObjectHandle::newUnicodeString(b.title).unparseBinary() + "/Dest[";
      put_ref(item.body, slot.object);
      item.body += "/XYZ " + pdf_number(slot.left, 2) + " " + pdf_number(slot.top, 2) + " 0]";
      parents.push_back(static_cast<int>(items.size()));
      items.push_back(std::move(item));
    }
    if (items.empty()) return 0;

    // Links of the tree; counts from the leaves up (children come after their parents).
    const size_t n = items.size();
    std::vector<int> first(n, -1), last(n, -1), prev(n, -1), next(n, -1), shown(n, 0);
    int first_top = -1, last_top = -1;
    for (int i = 0; i < static_cast<int>(n); ++i) {
      const int parent = items[static_cast<size_t>(i)].parent;
      int& f = parent < 0 ? first_top : first[static_cast<size_t>(parent)];
      int& l = parent < 0 ? last_top : last[static_cast<size_t>(parent)];
      if (l >= 0) {
        next[static_cast<size_t>(l)] = i;
        prev[static_cast<size_t>(i)] = l;
      } else {
        f = i;
      }
      l = i;
    }
    // shown[i]: descendants of i visible when i is open.
    for (size_t i = n; i-- > 0;) {
      const int parent = items[i].parent;
      if (parent < 0) continue;
      shown[static_cast<size_t>(parent)] += 1 + (items[i].open ? shown[i] : 0);
    }
    int root_count = 0;
    for (size_t i = 0; i < n; ++i) {
      if (items[i].parent < 0) root_count += 1 + (items[i].open ? shown[i] : 0);
    }
    const int root = tail.reserve();
    std::vector<int> number(n);
    for (auto& k : number) k = tail.reserve();
    auto ref = [&](const char* key, int i, std::string& o) {
      if (i < 0) return;
      o += key;
      put_ref(o, number[static_cast<size_t>(i)]);
    };
    std::string o = "<</Type/Outlines";
    ref("/First ", first_top, o);
    ref("/Last ", last_top, o);
    o += "/Count " + std::to_string(root_count) + ">>";
    tail.object(root, o);
    for (size_t i = 0; i < n; ++i) {
      o = "<<" + items[i].body + "/Parent ";
      put_ref(o, items[i].parent < 0 ? root : number[static_cast<size_t>(items[i].parent)]);
      ref("/Prev ", prev[i], o);
      ref("/Next ", next[i], o);
      if (first[i] >= 0) {
        ref("/First ", first[i], o);
        ref("/Last ", last[i], o);
        // Open: the descendants shown; closed: minus those it would show.
        o += "/Count " + std::to_string(items[i].open ? shown[i] : -shown[i]);
      }
      tail.object(number[i], o + ">>");
    }
    return root;
  }

  // A name tree of `names` (sorted), nodes of at most kNamesPerNode entries; returns its root.
  static int write_name_tree(PdfOutput::Tail& tail, const std::map<std::string, std::string>& names) {
    struct Node {
      int number;
      std::string low, high;
    };
    auto key = [](const std::string& k) { return QPDFObjectHandle::newString(k).unparseBinary(); };
    std::vector<Node> level;
    std::string o;
    const bool one = names.size() <= kNamesPerNode;
    for (auto it = names.begin(); it != names.end();) {
      Node node{tail.reserve(), it->first, it->first};
      o = one ? "<</Names[" : "";
      std::string entries;
      for (size_t k = 0; k < kNamesPerNode && it != names.end(); ++k, ++it) {
        entries += key(it->first) + it->second;
        node.high = it->first;
      }
      if (one) {
        tail.object(node.number, "<</Names[" + entries + "]>>");
        return node.number;
      }
      tail.object(node.number, "<</Limits[" + key(node.low) + key(node.high) + "]/Names[" + entries + "]>>");
      level.push_back(node);
    }
    while (true) {
      const bool top = level.size() <= kNamesPerNode;
      std::vector<Node> up;
      for (size_t i = 0; i < level.size(); i += kNamesPerNode) {
        const size_t end = std::min(level.size(), i + kNamesPerNode);
        Node node{tail.reserve(), level[i].low, level[end - 1].high};
        o = "<<";
        if (!top) o += "/Limits[" + key(node.low) + key(node.high) + "]";
        o += "/Kids[";
        for (size_t k = i; k < end; ++k) {
          put_ref(o, level[k].number);
          o += ' ';
        }
        tail.object(node.number, o + "]>>");
        up.push_back(node);
      }
      if (top) return up.front().number;
      level = std::move(up);
    }
  }

  std::string labels_tree() const {
    bool any = std::any_of(slots.begin(), slots.end(), [](const Slot& s) { return s.label_run >= 0; });
    if (!any) return {};
    std::string o = "<</Nums[";
    int run = -2, value = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
      // Pages without a label of their own are numbered as they stand in the result.
      const int r = slots[i].label_run;
      const int v = r >= 0 ? slots[i].label_value : static_cast<int>(i) + 1;
      if (i > 0 && r == run && v == value + 1) {
        value = v;
        continue;
      }
      run = r;
      value = v;
      put_int(o, static_cast<long long>(i));
      o += "<<";
      if (r < 0) {
        o += "/S/D";
      } else {
        const auto& style = label_runs[static_cast<size_t>(r)];
        if (!style.style.empty()) {
          put_name(o, "/S");
          put_name(o, style.style);
        }
        if (!style.prefix.empty()) o += "/P" + style.prefix;
      }
      if (v != 1) o += "/St " + std::to_string(v);
      o += ">>";
    }
    return o + "]>>";
  }

  std::string form_dictionary() const {
    std::string o = "<</Fields[";
    for (const auto* list : {&form.fields, &form.copies}) {
      for (int f : *list) {
        put_ref(o, f);
        o += ' ';
      }
    }
    o += ']';
    if (!form.resources.empty()) {
      o += "/DR<<";
      for (const auto& [category, entries] : form.resources) {
        put_name(o, category);
        o += "<<";
        for (const auto& [name, value] : entries) {
          put_name(o, name);
          o += ' ' + value;
        }
        o += ">>";
      }
      o += ">>";
    }
    if (!form.appearance.empty()) o += "/DA" + form.appearance;
    if (!form.quadding.empty()) o += "/Q " + form.quadding;
    if (form.need_appearances) o += "/NeedAppearances true";
    if (form.signature_flags) o += "/SigFlags " + std::to_string(form.signature_flags);
    if (!form.order.empty()) {
      o += "/CO[";
      for (int f : form.order) {
        put_ref(o, f);
        o += ' ';
      }
      o += ']';
    }
    return o + ">>";
  }

  std::string optional_content() const {
    std::string o = "<</OCGs[";
    for (const auto& g : optional.groups) o += g + ' ';
    o += "]/D<</BaseState/ON/OFF[" + optional.off + "]";
    if (!optional.order.empty()) o += "/Order[" + optional.order + "]";
    if (!optional.radio_groups.empty()) o += "/RBGroups[" + optional.radio_groups + "]";
    if (!optional.locked.empty()) o += "/Locked[" + optional.locked + "]";
    return o + ">>>>";
  }

  void finish(size_t index, const Ending& ending) {
    complete_body();
    if (!out.live(index)) {
      if (const auto& failed = out.failure(index)) throw *failed;
      throw Error(ErrorCode::Internal, "the file was ended before");
    }
    auto tail = out.tail(index);
    tail.object(1, page_tree());
    std::string catalog = "<</Type/Catalog/Pages 1 0 R";
    if (int root = write_outline(tail, ending)) catalog += "/Outlines " + std::to_string(root) + " 0 R";
    if (!names.empty()) catalog += "/Names<</Dests " + std::to_string(write_name_tree(tail, names)) + " 0 R>>";
    if (form.any && form.fields.size() + form.copies.size() > 0) {
      const int n = tail.reserve();
      tail.object(n, form_dictionary());
      catalog += "/AcroForm " + std::to_string(n) + " 0 R";
    }
    if (std::string labels = labels_tree(); !labels.empty()) {
      const int n = tail.reserve();
      tail.object(n, labels);
      catalog += "/PageLabels " + std::to_string(n) + " 0 R";
    }
    if (optional.any) catalog += "/OCProperties" + optional_content();
    catalog += catalog_extra;
    tail.object(2, catalog + ">>");
    out.close(tail, 2, info);
    if (protection_found) protect(paths[index]);
  }

  // Rewrites the finished file `path` encrypted as the protected source is. The serialiser
  // above writes plain objects; qpdf encrypts the copy, reading the plain one from memory (so it
  // may write over it).
  void protect(const std::string& path) {
    std::unique_ptr<QPDF> reopened;
    QPDF* source = protection_kept;
    if (!source) {
      reopened = protection_reopen();
      source = reopened.get();
    }
    auto plain = open_file(path, "");
    write_checked(*plain, path, [source](QPDFWriter& w) { w.copyEncryptionParameters(*source); });
  }
};

PageAssembly::PageAssembly(const std::vector<std::string>& outputs) : impl_(std::make_unique<Impl>(outputs)) {}

PageAssembly::~PageAssembly() = default;

void PageAssembly::keep_protection() { impl_->keep_protection = true; }

void PageAssembly::reserve(int pages) {
  while (static_cast<int>(impl_->slots.size()) < pages) {
    Impl::Slot slot;
    slot.object = impl_->out.reserve();
    impl_->slots.push_back(slot);
  }
}

int PageAssembly::page_count() const { return static_cast<int>(impl_->slots.size()); }

void PageAssembly::report_pages(long long total) { impl_->report_total = total; }

int PageAssembly::add(const std::string& path, const std::string& password, const std::vector<Placement>* places,
                      const Progress& progress) {
  progress.check();
  auto files = impl_->files;
  auto open = [files, path, password] { return open_input(block_input(path, files), path, password); };
  try {
    Impl::Reading reading;
    if (auto counted = take_kept(path, password)) {
      reading.owned = std::move(counted->q);
      reading.owned_pages = std::move(counted->pages);
      reading.files = std::move(counted->files);
    } else {
      reading.owned = open();
      reading.owned_pages = page_handles(*reading.owned, path);
    }
    reading.q = reading.owned.get();
    reading.pages = &reading.owned_pages;
    const auto index = index_source(*reading.q, reading.owned_pages);
    const int count = static_cast<int>(reading.owned_pages.size());
    std::vector<Placement> all;
    if (!places) {
      const int first = page_count();
      reserve(first + count);
      for (int i = 0; i < count; ++i) all.push_back({i, first + i, 0});
    }
    impl_->run_pass(reading, index, path, places ? *places : all, open, progress);
    return count;
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw read_error(e, path);
  }
}

void PageAssembly::add(const SourceDocument& source, const std::vector<Placement>& places, const Progress& progress) {
  progress.check();
  const auto& s = *source.impl_;
  Impl::Reading reading;
  reading.q = s.q.get();
  reading.pages = &s.pages;
  try {
    impl_->run_pass(reading, s.index, s.path, places, {}, progress);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw read_error(e, s.path);
  }
}

void PageAssembly::add_blank(int slot, double width, double height, int rotate) {
  if (slot < 0 || slot >= page_count() || impl_->slots[static_cast<size_t>(slot)].kind != Impl::Slot::Empty) {
    throw Error(ErrorCode::Internal, "page " + std::to_string(slot + 1) + " of the result given twice");
  }
  auto& s = impl_->slots[static_cast<size_t>(slot)];
  s.kind = Impl::Slot::Blank;
  s.blank_width = width;
  s.blank_height = height;
  s.blank_rotate = rotate;
}

void PageAssembly::finish(size_t output, const Ending& ending) { impl_->finish(output, ending); }

void PageAssembly::finish(size_t output) { impl_->finish(output, Ending{}); }

}  // namespace pdftools::qp
