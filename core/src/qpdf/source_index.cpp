/*
 * Builds the lookup tables that tie a document's named destinations, outline items, form fields
 * and page labels to page indexes. index_source() first numbers the pages, then an Indexer walks
 * the catalog's trees and fills one SourceIndex through a reference. Names have to come before the
 * outline, because an outline item may point at a name and target() looks it up in the tables just
 * built. Entries refer to each other by position in their vectors, and the by-page lists must be
 * sealed before they are searched. Damaged trees are cut short by a depth limit and a set of
 * objects already visited.
 */
#include "qpdf/source_index.h"

#include <algorithm>
#include <set>

#include "qpdf/pdf_output.h"

namespace pdftools::qp {
namespace {

// Trees deeper than this, or that loop, are damaged: what was read so far is kept.
constexpr int kMaxDepth = 64;

// A key of a name tree or the /Dests dictionary as raw bytes (names without their "/").
std::string key_of(QPDFObjectHandle key) {
  if (key.isString()) return key.getStringValue();
  if (key.isName()) return key.getName().substr(1);
  return {};
}

class Indexer {
 public:
  Indexer(QPDF& q, SourceIndex& index, const std::vector<QPDFObjectHandle>& pages) : q_(q), x_(index), pages_(pages) {}

  void names() {
    auto root = q_.getRoot();
    auto dests = root.getKey("/Dests");
    if (dests.isDictionary()) {
      for (const auto& key : dests.getKeys()) add_name(key.substr(1), true, dests.getKey(key));
    }
    auto names = root.getKey("/Names");
    if (names.isDictionary()) {
      std::set<QPDFObjGen> seen;
      walk_name_tree(names.getKey("/Dests"), 0, seen);
    }
    x_.names_by_page.seal();
  }

  void outline() {
    auto outlines = q_.getRoot().getKey("/Outlines");
    if (!outlines.isDictionary()) return;
    std::set<QPDFObjGen> seen;
    walk_outline(outlines, -1, 0, seen);
    x_.outline_by_page.seal();
  }

  // Annotations by page first: a widget's page is where it is shown, whatever its /P says.
  void fields() {
    auto form = q_.getRoot().getKey("/AcroForm");
    if (!form.isDictionary()) return;
    auto top = form.getKey("/Fields");
    if (!top.isArray()) return;
    for (size_t p = 0; p < x_.pages.size(); ++p) {
      auto annots = QPDFObjectHandle(pages_[p]).getKey("/Annots");
      if (!annots.isArray()) continue;
      for (auto& a : annots.getArrayAsVector()) {
        // Fields are matched to widgets by object number, so a direct annotation cannot take part.
        // emplace keeps the first page when one annotation is listed on several.
        if (a.isIndirect()) widget_page_.emplace(a.getObjGen(), static_cast<int>(p));
      }
    }
    std::set<QPDFObjGen> seen;
    for (auto& node : top.getArrayAsVector()) walk_field(node, -1, 0, seen);
    // Bottom-up: children come after their parents.
    for (size_t i = x_.fields.size(); i-- > 0;) {
      // Each field passes its flag to its parent, so one backward pass is enough: with a root 0,
      // its child 1 and below that a widget 2 on a page, 2 marks 1, then 1 marks 0.
      auto& f = x_.fields[i];
      if (f.page >= 0) f.has_widget_below = true;
      if (f.has_widget_below && f.parent >= 0) x_.fields[static_cast<size_t>(f.parent)].has_widget_below = true;
    }
    for (size_t i = 0; i < x_.fields.size(); ++i) {
      const auto& f = x_.fields[i];
      if (f.page >= 0) x_.fields_by_page.add(f.page, static_cast<int>(i));
      if (!f.has_widget_below) x_.fields_without_widget.push_back(static_cast<int>(i));
    }
    x_.fields_by_page.seal();
  }

  void labels() {
    auto tree = q_.getRoot().getKey("/PageLabels");
    if (!tree.isDictionary()) return;
    std::set<QPDFObjGen> seen;
    walk_labels(tree, 0, seen);
    // Stable, so that of two ranges with the same start the one read last stays last, which is the
    // one label_range() picks.
    std::stable_sort(x_.labels.begin(), x_.labels.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
  }

 private:
  void add_name(const std::string& key, bool in_dict, QPDFObjectHandle value) {
    auto& table = in_dict ? x_.dict_names : x_.tree_names;
    // The first entry of a key wins. Each source has its own table, so the same key may stand once
    // in /Dests and once in the name tree.
    if (key.empty() || table.count(key)) return;
    if (value.isDictionary()) value = value.getKey("/D");
    if (!value.isArray() || value.getArrayNItems() == 0) return;
    const int page = page_in(value.getArrayItem(0));
    if (page < 0) return;  // leads nowhere in this document: nothing can use it
    const int i = static_cast<int>(x_.names.size());
    x_.names.push_back({key, in_dict, page, view_of(value)});
    table.emplace(key, i);
    x_.names_by_page.add(page, i);
  }

  void walk_name_tree(QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& seen) {
    if (!node.isDictionary() || depth > kMaxDepth) return;
    // An indirect node is walked once, which ends loops and shared branches; a direct node has no
    // number to remember, so only the depth limit bounds it.
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return;
    auto names = node.getKey("/Names");
    if (names.isArray()) {
      const int n = names.getArrayNItems();
      for (int i = 0; i + 1 < n; i += 2) add_name(key_of(names.getArrayItem(i)), false, names.getArrayItem(i + 1));
    }
    auto kids = node.getKey("/Kids");
    if (kids.isArray()) {
      for (auto& kid : kids.getArrayAsVector()) walk_name_tree(kid, depth + 1, seen);
    }
  }

  int page_in(QPDFObjectHandle page) const {
    if (page.isIndirect()) {
      auto it = x_.page_of.find(page.getObjGen());
      return it == x_.page_of.end() ? -1 : it->second;
    }
    // A page number where a page object belongs: taken as readers take it.
    if (page.isInteger()) {
      // Counted from 0: in a document of 10 pages, 9 is the last page and 10 gives -1.
      const long long n = page.getIntValue();
      return n >= 0 && n < static_cast<long long>(x_.pages.size()) ? static_cast<int>(n) : -1;
    }
    return -1;
  }

  void walk_outline(QPDFObjectHandle node, int parent, int depth, std::set<QPDFObjGen>& seen) {
    if (depth > kMaxDepth) return;
    // Siblings are followed in a loop and only children recurse, so a long flat outline does not
    // use up the depth limit. An item without an object number ends its list.
    for (auto item = node.getKey("/First"); item.isDictionary() && item.isIndirect(); item = item.getKey("/Next")) {
      if (!seen.insert(item.getObjGen()).second) return;
      const int i = static_cast<int>(x_.outline.size());
      // Added before its children are walked, which gives pre-order and puts a parent's index
      // below those of its children.
      x_.outline.push_back({item.getObjGen(), parent, item_page(item)});
      const int page = x_.outline.back().page;
      if (page >= 0) {
        x_.outline_by_page.add(page, i);
      } else {
        x_.outline_without_page.push_back(i);
      }
      walk_outline(item, i, depth + 1, seen);
    }
  }

  int item_page(QPDFObjectHandle item) const {
    auto dest = item.getKey("/Dest");
    // /Dest goes before /A, and an action other than /GoTo leads to no page here.
    if (dest.isNull()) {
      auto action = item.getKey("/A");
      if (!action.isDictionary() || !action.getKey("/S").isNameAndEquals("/GoTo")) return -1;
      dest = action.getKey("/D");
    }
    const int page = x_.target(dest);
    // There was a destination or a /GoTo action, but no page was found for it, hence -2 rather
    // than -1.
    return page >= 0 ? page : -2;
  }

  void walk_field(QPDFObjectHandle node, int parent, int depth, std::set<QPDFObjGen>& seen) {
    if (!node.isDictionary() || !node.isIndirect() || depth > kMaxDepth) return;
    if (!seen.insert(node.getObjGen()).second) return;
    const int i = static_cast<int>(x_.fields.size());
    // Needs widget_page_ complete, so fields() goes through the annotations of the pages before
    // the tree.
    auto widget = widget_page_.find(node.getObjGen());
    x_.fields.push_back({node.getObjGen(), parent, widget == widget_page_.end() ? -1 : widget->second, false});
    x_.field_of.emplace(node.getObjGen(), i);
    auto kids = node.getKey("/Kids");
    if (kids.isArray()) {
      for (auto& kid : kids.getArrayAsVector()) walk_field(kid, i, depth + 1, seen);
    }
  }

  void walk_labels(QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& seen) {
    if (!node.isDictionary() || depth > kMaxDepth) return;
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return;
    auto nums = node.getKey("/Nums");
    if (nums.isArray()) {
      const int n = nums.getArrayNItems();
      for (int i = 0; i + 1 < n; i += 2) {
        auto start = nums.getArrayItem(i);
        auto label = nums.getArrayItem(i + 1);
        if (!start.isInteger() || !label.isDictionary()) continue;
        const long long at = start.getIntValue();
        if (at < 0 || at >= static_cast<long long>(x_.pages.size())) continue;
        SourceIndex::LabelRange range;
        range.start = static_cast<int>(at);
        if (auto style = label.getKey("/S"); style.isName()) range.style = style.getName();
        if (auto prefix = label.getKey("/P"); prefix.isString()) range.prefix = prefix.unparseBinary();
        // A first number below 1, or from 2^30 up, is ignored and the range counts from 1.
        if (auto first = label.getKey("/St"); first.isInteger() && first.getIntValue() >= 1 &&
                                               first.getIntValue() < (1LL << 30)) {
          range.first = static_cast<int>(first.getIntValue());
        }
        x_.labels.push_back(range);
      }
    }
    auto kids = node.getKey("/Kids");
    if (kids.isArray()) {
      for (auto& kid : kids.getArrayAsVector()) walk_labels(kid, depth + 1, seen);
    }
  }

  QPDF& q_;
  SourceIndex& x_;
  const std::vector<QPDFObjectHandle>& pages_;
  std::unordered_map<QPDFObjGen, int, ObjGenHash> widget_page_;
};

// A value of a destination after its page: numbers, names, null.
void put_view_value(std::string& out, QPDFObjectHandle v) {
  if (v.isInteger()) {
    put_int(out, v.getIntValue());
  } else if (v.isReal()) {
    out += v.getRealValue();
  } else if (v.isName()) {
    put_name(out, v.getName());
  } else if (v.isBool()) {
    out += v.getBoolValue() ? "true" : "false";
  } else {
    out += "null";
  }
}

}  // namespace

// Sorting whole pairs also puts the items of one page in ascending index order, which is how
// each() visits them.
void ByPage::seal() { std::sort(pairs_.begin(), pairs_.end()); }

std::string view_of(QPDFObjectHandle array) {
  std::string out;
  const int n = array.getArrayNItems();
  // Starts at 1 to leave out the page: [5 0 R /FitH 700] gives "/FitH 700".
  for (int i = 1; i < n; ++i) {
    if (i > 1) out += ' ';
    put_view_value(out, array.getArrayItem(i));
  }
  return out;
}

bool rereadable(QPDF& q, const SourceIndex& index) {
  // Reading the page tree may make pages of its own (one page listed twice), which another
  // reading would number otherwise.
  auto xref = q.getXRefTable();
  // A page object made in memory has no entry in the table, and one such page is enough for false.
  return std::all_of(index.pages.begin(), index.pages.end(), [&](const QPDFObjGen& og) { return xref.count(og) > 0; });
}

int SourceIndex::label_range(int page) const {
  // Finds the first range that starts after the page and steps back one. With ranges from 0 and 4,
  // page 3 belongs to range 0 and page 4 to range 1; a page before the first start gets -1.
  auto it = std::upper_bound(labels.begin(), labels.end(), page,
                             [](int p, const LabelRange& r) { return p < r.start; });
  return it == labels.begin() ? -1 : static_cast<int>(it - labels.begin()) - 1;
}

int SourceIndex::name_of(QPDFObjectHandle dest) const {
  if (dest.isDictionary()) dest = dest.getKey("/D");
  const bool string = dest.isString();
  if (!string && !dest.isName()) return -1;
  const std::string key = key_of(dest);
  // The type only decides which table is tried first, so a name written as a string is still found
  // in /Dests, and the other way round.
  const auto& first = string ? tree_names : dict_names;
  const auto& second = string ? dict_names : tree_names;
  if (auto it = first.find(key); it != first.end()) return it->second;
  if (auto it = second.find(key); it != second.end()) return it->second;
  return -1;
}

int SourceIndex::target(QPDFObjectHandle dest) const {
  if (dest.isDictionary()) dest = dest.getKey("/D");
  if (dest.isArray()) {
    if (dest.getArrayNItems() == 0) return -1;
    auto page = dest.getArrayItem(0);
    // The same rules as page_in(), so a change to one belongs in the other; otherwise a named
    // destination and a direct one could lead to different pages.
    if (page.isIndirect()) {
      auto it = page_of.find(page.getObjGen());
      return it == page_of.end() ? -1 : it->second;
    }
    if (page.isInteger()) {
      const long long n = page.getIntValue();
      return n >= 0 && n < static_cast<long long>(pages.size()) ? static_cast<int>(n) : -1;
    }
    return -1;
  }
  const int name = name_of(dest);
  return name < 0 ? -1 : names[static_cast<size_t>(name)].page;
}

SourceIndex index_source(QPDF& q, const std::vector<QPDFObjectHandle>& pages) {
  SourceIndex index;
  index.pages.reserve(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    index.pages.push_back(pages[i].getObjGen());
    index.page_of.emplace(pages[i].getObjGen(), static_cast<int>(i));
  }
  Indexer indexer(q, index, pages);
  indexer.names();
  indexer.outline();
  indexer.fields();
  indexer.labels();
  return index;
}

}  // namespace pdftools::qp
