#pragma once
// What a source document holds beyond its pages, indexed by page so that the page assembly can
// tell, for any choice of pages, which named destinations, outline items and form fields come
// along. Built once per source from its first reading; it refers to objects by number only, so it
// stays good for later readings of the same file.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pdftools::qp {

struct ObjGenHash {
  size_t operator()(const QPDFObjGen& og) const noexcept {
    return std::hash<long long>()((static_cast<long long>(og.getObj()) << 16) ^ og.getGen());
  }
};

// Pairs (page, item) sorted by page: the items that belong to each page.
class ByPage {
 public:
  void add(int page, int item) { pairs_.emplace_back(page, item); }
  void seal();
  // Calls f(item) for every item of `page`.
  template <class F>
  void each(int page, F&& f) const {
    auto it = std::lower_bound(pairs_.begin(), pairs_.end(), std::make_pair(page, -1));
    for (; it != pairs_.end() && it->first == page; ++it) f(it->second);
  }

 private:
  std::vector<std::pair<int, int>> pairs_;
};

struct SourceIndex {
  std::vector<QPDFObjGen> pages;
  std::unordered_map<QPDFObjGen, int, ObjGenHash> page_of;  // the first place of a page listed twice

  // A named destination: `key` its raw bytes, `in_dict` whether it comes from the catalog's
  // /Dests dictionary (a name) or the /Names tree (a string), `page` its page, `view` what follows
  // the page in its destination array, written out ("/XYZ 72 720 null").
  struct Name {
    std::string key;
    bool in_dict = false;
    int page = -1;
    std::string view;
  };
  std::vector<Name> names;
  std::unordered_map<std::string, int> tree_names, dict_names;
  ByPage names_by_page;

  // The outline in reading order (pre-order); `page` is -1 for an item that opens no page of the
  // document (a web address, another file, a title only), -2 for one whose page is not there.
  struct Item {
    QPDFObjGen id;
    int parent = -1;
    int page = -1;
  };
  std::vector<Item> outline;
  ByPage outline_by_page;
  std::vector<int> outline_without_page;  // items kept whatever pages are chosen

  // The form's field tree (from /AcroForm /Fields), widgets included; `page` is a widget's page.
  struct Field {
    QPDFObjGen id;
    int parent = -1;
    int page = -1;
    bool has_widget_below = false;  // itself or a descendant is a widget on a page
  };
  std::vector<Field> fields;
  std::unordered_map<QPDFObjGen, int, ObjGenHash> field_of;
  ByPage fields_by_page;         // widgets
  std::vector<int> fields_without_widget;  // kept whatever pages are chosen (no widget anywhere below)

  // Page labels: ranges from `start` (page index) with a style name ("/D", "/r", ... or ""), a
  // prefix (written out as a PDF string, or "") and the number of the range's first page.
  struct LabelRange {
    int start = 0;
    std::string style, prefix;
    int first = 1;
  };
  std::vector<LabelRange> labels;
  // The range of page `page`, or -1.
  int label_range(int page) const;

  // The page a destination (an array, a name, a string, or a dictionary with /D) leads to, -1 when
  // none. Names are looked up as readers do: a string in the tree first, a name in /Dests first,
  // then the other.
  int target(QPDFObjectHandle dest) const;
  // The named destination `dest` stands for, -1 when it is none or unknown.
  int name_of(QPDFObjectHandle dest) const;
};

// Indexes `q` (path for messages) with its `pages` in order.
SourceIndex index_source(QPDF& q, const std::vector<QPDFObjectHandle>& pages);

// Whether every page object of `index` is in the cross-reference table of `q`: another reading
// of the file then numbers them alike.
bool rereadable(QPDF& q, const SourceIndex& index);

// A destination's array after its page ("/XYZ 72 720 null"), values written out directly.
std::string view_of(QPDFObjectHandle array);

}  // namespace pdftools::qp
