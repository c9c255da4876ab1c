/*
 * Turns the layout tree of one page into Markdown. The intake walk sorts elements into rules, text
 * lines and images, moving nearly aligned rules onto shared coordinates in the layout itself. The
 * split then groups vertical rules into table bands, shares the remaining text out above, between
 * and below them, gives each image its own pile and orders the result from the top of the page
 * down. Each resulting pile picks its output from what it holds: an HTML table, an image link or
 * paragraph text. Piles hold bare pointers into the layout, so intake must come first and the
 * layout must stay alive throughout.
 */
#include "markdown/pile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <unordered_set>

#include "pdftools/error.h"

namespace pdftools::markdown {

using layout::Kind;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Gives `obj` the close rule's coordinates on the rule's own axis, keeping its extent along it.
void snap_onto(Element* obj, const Element* close, bool vertical) {
  if (vertical) {
    obj->box.x0 = close->x0();
    obj->box.x1 = close->x1();
  } else {
    obj->box.y0 = close->y0();
    obj->box.y1 = close->y1();
  }
}

// Snapping in logarithmic time: kept coordinates with the first list index that holds each.
// Kept coordinates are pairwise at least 1.0 apart (a closer one would have been snapped), so at
// most two lie within 1.0 of any new rule, and the first close rule in list order is the one with
// the smaller index among them.
class SnapIndex {
 public:
  SnapIndex(std::vector<Element*>& lines, bool vertical) : lines_(lines), vertical_(vertical) {
    // Rules already in the list are indexed too, so later ones can snap onto them; emplace keeps
    // the lowest index when coordinates repeat.
    for (size_t i = 0; i < lines.size(); ++i) first_.emplace(coord(lines[i]), i);
  }
  void add(Element* obj) {
    double c = coord(obj);
    size_t best = lines_.size();
    // The 1e-9 margin only widens the map lookup against rounding at the ends; the strict fabs
    // test decides. With 10.0 kept, a rule at 10.6 moves to 10.0, while one at exactly 11.0 stays.
    for (auto it = first_.lower_bound(c - Pile::SEARCH_DISTANCE - 1e-9);
         it != first_.end() && it->first <= c + Pile::SEARCH_DISTANCE + 1e-9; ++it)
      if (std::fabs(it->first - c) < Pile::SEARCH_DISTANCE) best = std::min(best, it->second);
    if (best < lines_.size()) snap_onto(obj, lines_[best], vertical_);
    // Must run before the push_back, while size() is still the index obj is about to get. A
    // snapped rule's coordinate is already in the map, so emplace then changes nothing and the
    // earlier index stays.
    first_.emplace(coord(obj), lines_.size());
    lines_.push_back(obj);
  }

 private:
  double coord(const Element* e) const { return vertical_ ? e->x0() : e->y0(); }
  // A reference to the caller's list: add() both snaps the rule and appends it there.
  std::vector<Element*>& lines_;
  bool vertical_;
  std::map<double, size_t> first_;
};

// compare() clamps the count to the length of s, so a shorter s simply compares unequal. The
// suffix test below needs its size check because the subtraction would wrap.
bool starts_with(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool ends_with(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// Python's repr of a float: shortest round-trip form, whole values with ".0".
std::string py_float(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, res.ptr);
  // The letters catch exponents, "inf" and "nan", which must not get a ".0". So 3.0 prints as "3"
  // and becomes "3.0", while 2.5 is left as it is.
  if (s.find_first_of(".eni") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// Vertical rules outrank images, and horizontal rules alone do not make a table.
std::string Pile::get_type() const {
  if (!verticals.empty()) return "table";
  if (!images.empty()) return "image";
  return "paragraph";
}

// ---- intake ----

void Pile::parse_layout(PageLayout& layout) {
  SnapIndex vsnap(verticals, true), hsnap(horizontals, false);
  std::vector<Element*> stack;
  // Children are pushed in reverse so that they pop in document order. That order decides which
  // rule others snap onto and the order of the text lines.
  for (auto it = layout.children.rbegin(); it != layout.children.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    Element* e = stack.back();
    stack.pop_back();
    switch (e->kind) {
      case Kind::figure:
      case Kind::text_box:
      case Kind::text_box_h:
      case Kind::text_line:
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) stack.push_back(it->get());
        break;
      case Kind::text_line_h:
        texts.push_back(e);
        break;
      case Kind::rect:
        // Width is tested first, so a dot of 0.5 by 0.5 counts as vertical. A rectangle at least
        // 1.0 in both directions is ignored.
        if (e->width() < SEARCH_DISTANCE)
          vsnap.add(e);
        else if (e->height() < SEARCH_DISTANCE)
          hsnap.add(e);
        break;
      case Kind::image:
        images.push_back(e);
        break;
      case Kind::curve:
      case Kind::character:
      case Kind::line:
        break;
      default:
        throw Error(std::string("Unrecognized type: ") + layout::kind_name(e->kind));
    }
  }
}

void Pile::_adjust_to_close(Element* obj, const std::vector<Element*>& lines, const std::string& attr) const {
  if (attr != "x0" && attr != "y0") throw Error("No such attr");
  bool vertical = attr == "x0";
  double c = vertical ? obj->x0() : obj->y0();
  for (const Element* line : lines) {
    double k = vertical ? line->x0() : line->y0();
    // The first close rule in list order wins, not the nearest: with rules at 10.0 and 10.9, an
    // object at 10.8 takes 10.0. With none close enough, obj keeps its box.
    if (std::fabs(k - c) < SEARCH_DISTANCE) {
      snap_onto(obj, line, vertical);
      return;
    }
  }
}

// ---- segmentation ----

bool Pile::_is_overlap(double top, double bottom, const Element* obj) {
  // Closed intervals throughout, so a band whose top equals its bottom (a zero-height rule) works.
  auto in = [&](double y) { return bottom - SEARCH_DISTANCE <= y && y <= top + SEARCH_DISTANCE; };
  return in(obj->y0()) || in(obj->y1());
}

std::pair<double, double> Pile::_calc_top_bottom(const std::vector<Element*>& objects) {
  // The reversed infinities let the first object replace both limits.
  double top = -kInf, bottom = kInf;
  for (const Element* o : objects) {
    top = std::max(top, o->y1());
    bottom = std::min(bottom, o->y0());
  }
  return {top, bottom};
}

std::vector<Element*> Pile::_find_near_verticals(Element* start, const std::vector<Element*>& verticals) {
  std::vector<Element*> group{start};
  double top = start->y1(), bottom = start->y0();
  for (Element* r : verticals) {
    if (r == start) continue;
    if (_is_overlap(top, bottom, r)) {
      group.push_back(r);
      // The band grows with each accepted rule, and later rules are tested against the wider one.
      // From 100 to 200, a rule spanning 200 to 300 joins, after which one spanning 290 to 400
      // joins as well.
      top = std::max(top, r->y1());
      bottom = std::min(bottom, r->y0());
    }
  }
  return group;
}

std::vector<Element*> Pile::_find_included(double top, double bottom, const std::vector<Element*>& objects) {
  std::vector<Element*> out;
  for (Element* o : objects)
    if (_is_overlap(top, bottom, o)) out.push_back(o);
  return out;
}

std::vector<Pile> Pile::_find_tables() const {
  std::vector<Pile> tables;
  std::unordered_set<const Element*> visited;
  for (Element* r : verticals) {
    // A rule already grouped does not start another table.
    if (visited.count(r)) continue;
    Pile table;
    table.verticals = _find_near_verticals(r, verticals);
    // The full extent of the vertical rules sets the band. Horizontal rules and texts are then
    // taken by height alone, whatever their x position.
    auto [top, bottom] = _calc_top_bottom(table.verticals);
    table.horizontals = _find_included(top, bottom, horizontals);
    table.texts = _find_included(top, bottom, texts);
    visited.insert(table.verticals.begin(), table.verticals.end());
    tables.push_back(std::move(table));
  }
  return tables;
}

std::vector<Pile> Pile::_find_paragraphs(const std::vector<Pile>& tables) const {
  std::vector<double> tops;
  std::unordered_set<const Element*> table_texts;
  for (const Pile& t : tables) {
    tops.push_back(_calc_top_bottom(t.verticals).first);
    table_texts.insert(t.texts.begin(), t.texts.end());
  }
  // The extra slot takes the lines that lie above no table's top.
  tops.push_back(-kInf);
  std::vector<Pile> slots(tops.size());
  for (Element* line : texts) {
    if (table_texts.count(line)) continue;
    for (size_t i = 0; i < tops.size(); ++i) {
      // A line goes to the first table, in table order, whose top it lies above. With tops 700 and
      // 400, a line at 750 lands in slot 0, one at 500 in slot 1 and one at 100 in the last slot.
      if (line->y0() > tops[i]) {
        slots[i].texts.push_back(line);
        break;
      }
    }
  }
  std::vector<Pile> out;
  for (Pile& s : slots)
    if (s) out.push_back(std::move(s));
  return out;
}

std::vector<Pile> Pile::_find_images() const {
  std::vector<Pile> out;
  for (Element* image : images) {
    Pile p;
    // One image per pile, which is why get_image can take the front element.
    p.images.push_back(image);
    out.push_back(std::move(p));
  }
  return out;
}

void clean_list(std::vector<Pile>& sp_arr) {
  // Runs backwards so that an erase shifts only entries already checked. Rules alone do not save a
  // pile.
  for (size_t i = sp_arr.size(); i-- > 0;)
    if (sp_arr[i].texts.empty() && sp_arr[i].images.empty()) sp_arr.erase(sp_arr.begin() + static_cast<long>(i));
}

double Pile::_get_anything() const {
  if (!texts.empty()) return texts.front()->y0();
  if (!images.empty()) return images.front()->y0();
  std::cout << "<Pile verticals=" << verticals.size() << " horizontals=" << horizontals.size() << " texts=0 images=0>"
            << std::endl;
  throw Error("The pile contains nothing");
}

std::vector<Pile> Pile::split_piles() const {
  std::vector<Pile> piles = _find_tables();
  // The argument must hold just the tables at this point, since each pile passed in adds a top and
  // a slot.
  for (Pile& p : _find_paragraphs(piles)) piles.push_back(std::move(p));
  for (Pile& p : _find_images()) piles.push_back(std::move(p));
  // Has to come before the keys are built, because _get_anything throws on a pile with neither
  // text nor image.
  clean_list(piles);
  for (Pile& p : piles) p.set_i_path(i_path);
  std::vector<std::pair<double, size_t>> keys;
  keys.reserve(piles.size());
  for (size_t i = 0; i < piles.size(); ++i) keys.emplace_back(piles[i]._get_anything(), i);
  // Page y grows upwards, so descending y0 reads from the top down. The stable sort keeps tables
  // before paragraphs before images when heights are equal.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Pile> sorted;
  sorted.reserve(piles.size());
  // Sorting index keys first means each pile is moved just once; its old slot must not be read
  // afterwards.
  for (const auto& k : keys) sorted.push_back(std::move(piles[k.second]));
  return sorted;
}

// ---- Markdown ----

std::string Pile::gen_markdown(const Syntax& syntax) const {
  std::string type = get_type();
  if (type == "paragraph") return _gen_paragraph_markdown(syntax);
  if (type == "table") return _gen_table_markdown(syntax);
  if (type == "image") return _gen_image_markdown();
  throw Error("Unsupported markdown type");
}

std::string Pile::_gen_paragraph_markdown(const Syntax& syntax) const {
  std::string out;
  for (const Element* line : texts) {
    std::string pattern = syntax.pattern(*line);
    bool newline = syntax.newline(*line);
    std::string content = syntax.purify(*line);
    // Drops the line completely, including any paragraph break it asked for.
    if (pattern == "none") continue;
    if (starts_with(pattern, "heading")) {
      // The last character of the pattern is the heading level, so a pattern ending in 2 gives "##
      // ".
      char level = pattern.empty() ? '\0' : pattern.back();
      if (level < '0' || level > '9') throw Error("Unsupported syntax pattern");
      out += std::string(static_cast<size_t>(level - '0'), '#') + " " + content;
    } else if (starts_with(pattern, "plain-text")) {
      // No separator is added, so successive lines run together until one reports a newline.
      out += content;
    } else if (ends_with(pattern, "list-item")) {
      // Every ordered item is written as "1."; Markdown renderers count on from the first number
      // by themselves.
      out += (starts_with(pattern, "ordered") ? "1." : "-") + std::string(" ") + content;
    } else {
      throw Error("Unsupported syntax pattern");
    }
    if (newline) out += "\n\n";
  }
  return out;
}

Element* Pile::get_image() const {
  if (images.empty()) throw Error("No images here");
  return images.front();
}

std::string Pile::_gen_image_markdown() const {
  const Element* image = get_image();
  // The conditional yields a temporary string in both cases, and binding it to a const reference
  // keeps it alive to the end of the function.
  const std::string& name = image->image ? image->image->name : std::string();
  std::string file = image_file;
  // A recorded file name wins. Otherwise the link is built from the image name and the extension
  // it would be saved with, such as "Im1" plus ".png".
  if (file.empty()) file = name + (image->image ? saved_image_type(*image->image) : std::string());
  return "![" + name + "](" + i_path + "/images/" + file + ")\n\n";
}

std::string determine_image_type(const std::string& b) {
  // The length check makes short or empty input fail to match. The cast matters where char is
  // signed, as bytes from 0x80 up would compare as negative.
  auto at = [&](size_t i, unsigned char v) { return b.size() > i && static_cast<unsigned char>(b[i]) == v; };
  if (at(0, 0xFF) && at(1, 0xD8)) return ".jpeg";
  if (at(0, 0x89) && at(1, 0x50) && at(2, 0x4E) && at(3, 0x47)) return ".png";
  if (at(0, 0x47) && at(1, 0x49) && at(2, 0x46) && at(3, 0x38)) return ".gif";
  if (at(0, 0x42) && at(1, 0x4D)) return ".bmp";
  return "";
}

std::string saved_image_type(const layout::ImageData& image) {
  // Four bytes cover the longest signature tested. A recognised type wins over the decoder, so
  // such an image keeps its own extension.
  std::string type = determine_image_type(image.raw.substr(0, 4));
  if (!type.empty()) return type;
  return image.decoder ? ".png" : "";
}

// ---- tables ----

std::string Pile::_gen_table_markdown(const Syntax&) const {
  return _intermediate_to_markdown(_gen_table_intermediate());
}

TableGrid Pile::_gen_table_intermediate() const { return find_cells(verticals, horizontals, texts); }

std::string Pile::_create_tag(const std::string& tag_name, bool start, int level) {
  // A negative level is raised to 0, since converting it to size_t would ask for an enormous
  // string.
  std::string out(static_cast<size_t>(std::max(level, 0)), '\t');
  out += start ? "<" : "</";
  out += tag_name;
  if (start) out += " align=\"center\"";
  out += ">\n";
  return out;
}

std::string Pile::_create_td_tag(const GridCell& cell) {
  std::string out = "\t\t<td";
  // A span of 1 is the HTML default and is left out.
  if (cell.colspan > 1) out += " colspan=" + std::to_string(cell.colspan);
  if (cell.rowspan > 1) out += " rowspan=" + std::to_string(cell.rowspan);
  out += ">";
  bool first = true;
  for (const Element* t : cell.texts) {
    if (!first) out += " ";
    out += strip_space(t->text);
    first = false;
  }
  out += "</td>\n";
  return out;
}

std::string Pile::_intermediate_to_markdown(const TableGrid& intermediate) const {
  std::string out = _create_tag("table", true, 0);
  for (const auto& row : intermediate) {
    out += _create_tag("tr", true, 1);
    for (const GridCell& cell : row) out += _create_td_tag(cell);
    out += _create_tag("tr", false, 1);
  }
  out += _create_tag("table", false, 0);
  // The blank line ends the HTML block, so that Markdown following the table is parsed as Markdown
  // again.
  out += "\n";
  return out;
}

// ---- debug rendering ----

std::string Pile::gen_html() const {
  // The transform turns upward page coordinates into SVG's downward ones: y becomes 800 - y, so
  // 700 is drawn at 100.
  std::string out = "<meta charset=\"utf8\" /><svg width=\"100%\" height=\"100%\"><g transform=\"translate(0, 800) scale(1, -1)\">";
  auto rect = [&](const std::string& w, const std::string& h, double x, double y, const char* fill,
                  const std::string& title) {
    out += "<rect width=\"" + w + "\" height=\"" + h + "\" x=\"" + py_float(x) + "\" y=\"" + py_float(y) +
           "\" fill=\"" + fill + "\"><title>" + title + "</title></rect>";
  };
  for (const Element* t : texts) rect(py_float(t->x1() - t->x0()), py_float(t->y1() - t->y0()), t->x0(), t->y0(), "green", t->text);
  // Rules are drawn 1 unit thick whatever their real thickness, so that even a zero-width one
  // shows up.
  for (const Element* v : verticals) rect("1", py_float(v->y1() - v->y0()), v->x0(), v->y0(), "blue", "");
  for (const Element* h : horizontals) rect(py_float(h->x1() - h->x0()), "1", h->x0(), h->y0(), "red", "");
  out += "</g></svg>";
  return out;
}

}  // namespace pdftools::markdown
