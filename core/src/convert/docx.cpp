#include "convert/docx.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "markdown/pile.h"
#include "markdown/syntax.h"
#include "layout/table_grid.h"
#include "mupdf/mu.h"
#include "pdftools/error.h"
#include "pdftools/progress.h"

namespace pdftools::docx {

using layout::Element;
using markdown::Pile;

std::string xml_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
                   (c >= 0x10000 && c <= 0x10FFFF);
    if (!allowed) continue;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.append(text, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
  }
  return out;
}

namespace {

constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kRelImage = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

long twips(double points) { return std::lround(points * 20); }
long emu(double points) { return std::lround(points * 12700); }

// Ideographs, kana, Hangul, CJK punctuation and full-width forms: text a reader joins without spaces.
bool is_cjk(UChar32 c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

UChar32 first_code_point(const std::string& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  UChar32 c = 0;
  if (n) U8_NEXT(p, i, n, c);
  return c;
}

UChar32 last_code_point(const std::string& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size());
  UChar32 c = 0;
  if (n) U8_PREV(p, 0, n, c);
  return c;
}

bool has_cjk(const std::string& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (is_cjk(c)) return true;
  }
  return false;
}

struct Run {
  std::string text;
  bool bold = false, italic = false;
  int half_points = 24;
  bool same_look(const Run& o) const { return bold == o.bold && italic == o.italic && half_points == o.half_points; }
};

struct Paragraph {
  int heading = 0;  // 1–4, or 0 for body text
  std::vector<Run> runs;
  double top = 0;     // the first line's top on the page
  double bottom = 0;  // the last line's bottom
  double size = 0;    // the first line's height
  double pitch = 0;   // mean distance from one line's top to the next's; 0 for a single line
  int lines = 0;
};

// Page size and margins in twips.
struct Geometry {
  long width = 12240, height = 15840, top = 1440, right = 1440, bottom = 1440, left = 1440;
  bool operator==(const Geometry&) const = default;
  double text_width() const { return (width - left - right) / 20.0; }
  double text_height() const { return (height - top - bottom) / 20.0; }
};

// The extent of the page's content: text, pictures and rules; not page-sized backgrounds or
// frames. Nothing for an empty page.
std::optional<layout::Box> content_extent(const layout::PageLayout& page) {
  double w = page.box.width(), h = page.box.height();
  layout::Box content;
  bool first = true;
  for (const auto& child : page.children) {
    const Element* e = child.get();
    // Text, pictures and rules; not page-sized backgrounds or frames.
    bool counts = e->kind == layout::Kind::text_box_h || e->kind == layout::Kind::text_box ||
                  (e->kind == layout::Kind::image && (e->width() < 0.9 * w || e->height() < 0.9 * h)) ||
                  (e->kind == layout::Kind::rect && (e->width() < 1 || e->height() < 1) && e->width() < 0.95 * w &&
                   e->height() < 0.95 * h);
    if (counts && e->box.x1 > 0 && e->box.y1 > 0 && e->box.x0 < w && e->box.y0 < h) {
      content.extend(e->box, first);
      first = false;
    }
  }
  if (first) return std::nullopt;
  return content;
}

// One section per page size: the size, with margins from the extent of the content of every page
// of that size (rounded down to quarter inches, at most a quarter of the page each, so that
// reflowed text still fits). Pages without content keep one-inch margins.
Geometry section_geometry(double w, double h, const std::optional<layout::Box>& content) {
  Geometry g;
  if (w <= 0 || h <= 0) return g;
  g.width = twips(w);
  g.height = twips(h);
  if (!content) return g;
  auto margin = [](double v, double limit) {
    v = std::clamp(v, 0.0, limit / 4);
    return twips(std::floor(v / 18) * 18);
  };
  g.left = margin(content->x0, w);
  g.right = margin(w - content->x1, w);
  g.top = margin(h - content->y1, h);
  g.bottom = margin(content->y0, h);
  return g;
}

// Page sizes compare in whole points.
std::pair<long, long> size_key(const layout::PageLayout& page) {
  return {std::lround(page.box.width()), std::lround(page.box.height())};
}

std::string run_xml(const Run& run) {
  std::string rpr;
  if (has_cjk(run.text)) rpr += "<w:rFonts w:hint=\"eastAsia\"/>";
  if (run.bold) rpr += "<w:b/><w:bCs/>";
  if (run.italic) rpr += "<w:i/><w:iCs/>";
  std::string sz = std::to_string(run.half_points);
  rpr += "<w:sz w:val=\"" + sz + "\"/><w:szCs w:val=\"" + sz + "\"/>";
  return "<w:r><w:rPr>" + rpr + "</w:rPr><w:t xml:space=\"preserve\">" + xml_text(run.text) + "</w:t></w:r>";
}

// The size of a line's text: the median height of its glyphs. The line's own box is taller when
// its glyphs do not stand on one baseline (chart labels, rotated text joined into one line).
double text_size(const Element& line) {
  std::vector<double> heights;
  for (const auto& ch : line.children)
    if (ch->kind == layout::Kind::character && ch->height() > 0) heights.push_back(ch->height());
  if (heights.empty()) return line.height();
  std::nth_element(heights.begin(), heights.begin() + static_cast<long>(heights.size() / 2), heights.end());
  return heights[heights.size() / 2];
}

// Lines of one pile (or table cell) rebuilt into paragraphs. With `syntax` (body text), headings come
// from its rules and page numbers at the top or bottom of the page are dropped; in table cells every
// line is text.
class ParagraphBuilder {
 public:
  // `page_lines`: every text line of the page, whose right ends show the page's text area (a
  // column's right edge); null for a table cell, whose own lines show it.
  ParagraphBuilder(const std::vector<Element*>& lines, const markdown::Syntax* syntax, double page_height,
                   const std::vector<const Element*>* page_lines = nullptr)
      : lines_(lines), syntax_(syntax), page_height_(page_height), page_lines_(page_lines) {}

  std::vector<Paragraph> build() {
    std::vector<Paragraph> out;
    const Element* prev = nullptr;
    Element row;  // the row of text `prev` ends: fragments of one line (formulas, changes of font) joined
    int prev_heading = 0;
    double para_left = 0;
    for (const Element* line : lines_) {
      std::string text = markdown::strip_space(line->text);
      if (text.empty()) continue;
      int heading = 0;
      if (syntax_) {
        std::string pattern = syntax_->pattern(*line);
        if (pattern == "none" && (line->y0() > page_height_ * 0.9 || line->y1() < page_height_ * 0.1)) continue;
        if (pattern.rfind("heading-", 0) == 0) heading = std::clamp(pattern.back() - '0', 1, 4);
      }
      Run run;
      run.text = text;
      run.bold = line->bold;
      run.italic = line->italic;
      run.half_points = static_cast<int>(std::clamp(std::lround(text_size(*line) * 2), 2L, 3276L));
      // A fragment right after the previous one on its row goes on that row; a line goes on a
      // paragraph of its own kind, or a heading or item introduced by a mark.
      const bool same_row = prev && on_same_row(row, *line);
      if (prev && (same_row || ((heading == prev_heading || heading == 0) &&
                                continues(row, *line, para_left, heading != prev_heading)))) {
        Paragraph& p = out.back();
        UChar32 a = last_code_point(p.runs.back().text), b = first_code_point(text);
        if (!is_cjk(a) && !is_cjk(b)) p.runs.back().text += ' ';
        if (p.runs.back().same_look(run))
          p.runs.back().text += run.text;
        else
          p.runs.push_back(std::move(run));
        para_left = std::min(para_left, line->x0());
        if (same_row) {
          p.bottom = std::min(p.bottom, line->y0());
          row.box.extend(line->box, false);
          row.text = line->text;
          prev = line;
          continue;
        }
        p.pitch = (p.pitch * (p.lines - 1) + (row.y1() - line->y1())) / p.lines;
        ++p.lines;
        p.bottom = line->y0();
      } else {
        Paragraph p;
        p.heading = heading;
        p.runs.push_back(std::move(run));
        p.top = line->y1();
        p.bottom = line->y0();
        p.size = text_size(*line);
        p.lines = 1;
        out.push_back(std::move(p));
        para_left = line->x0();
      }
      prev = line;
      row.box = line->box;
      row.text = line->text;
      prev_heading = heading;
    }
    return out;
  }

 private:
  // Whether `cur` stands on `row`'s baseline just after it: most of its height beside the row's,
  // starting at the row's end or within one and a half heights of it.
  static bool on_same_row(const Element& row, const Element& cur) {
    double h = std::min(row.height(), cur.height());
    if (h <= 0) return false;
    double overlap = std::min(row.y1(), cur.y1()) - std::max(row.y0(), cur.y0());
    return overlap >= 0.5 * h && cur.x0() >= row.x1() - 0.2 * h && cur.x0() - row.x1() <= 1.5 * h;
  }

  // Whether `cur` continues the paragraph that `prev` ends: right below it, of the same size, and
  // `prev` runs to the right edge of its column (or the syntax says the line goes on) while `cur`
  // is not indented like a first line. After a mark (`hanging`) the text may be indented up to it.
  bool continues(const Element& prev, const Element& cur, double para_left, bool hanging) const {
    double h = prev.height();
    if (h <= 0) return false;
    if (std::fabs(cur.height() - h) > 0.15 * std::max(h, cur.height())) return false;
    double gap = prev.y0() - cur.y1();
    if (gap < -0.3 * h || gap > 1.0 * h) return false;
    if (cur.x0() >= prev.x1() || prev.x0() >= cur.x1()) return false;
    if (syntax_ && !syntax_->newline(prev)) return true;
    return prev.x1() >= right_edge(prev) - 1.5 * h && cur.x0() <= para_left + (hanging ? 4 : 0.8) * h;
  }

  // The right edge of the text area `line` stands in: where the page's lines beside it end. The
  // third-furthest end, so that one line poking into the margin (a page number, a wide formula)
  // does not move the edge; with fewer lines, the furthest.
  double right_edge(const Element& line) const {
    std::vector<double> ends;
    auto add = [&](const Element* l) {
      if (l->x0() < line.x1() && line.x0() < l->x1()) ends.push_back(l->x1());
    };
    if (page_lines_)
      for (const Element* l : *page_lines_) add(l);
    else
      for (const Element* l : lines_) add(l);
    if (ends.size() < 3) return std::max(line.x1(), ends.empty() ? 0.0 : *std::max_element(ends.begin(), ends.end()));
    std::nth_element(ends.begin(), ends.begin() + 2, ends.end(), std::greater<>());
    return ends[2];
  }

  const std::vector<Element*>& lines_;
  const markdown::Syntax* syntax_;
  double page_height_;
  const std::vector<const Element*>* page_lines_;
};

// Every horizontal text line of the page, figures opened.
void collect_lines(const Element& e, std::vector<const Element*>& out) {
  if (e.kind == layout::Kind::text_line_h) {
    out.push_back(&e);
    return;
  }
  if (e.kind == layout::Kind::figure || e.kind == layout::Kind::text_box_h)
    for (const auto& child : e.children) collect_lines(*child, out);
}

// Page headers and footers: lines in the top or bottom tenth of the page whose text, digits aside,
// recurs on at least three pages and a quarter of them. A flowing document leaves them out.
std::set<const Element*> page_furniture(const std::vector<std::unique_ptr<layout::PageLayout>>& pages) {
  auto key = [](const std::string& text) {
    std::string k;
    for (char c : text) {
      if (c >= '0' && c <= '9') {
        if (k.empty() || k.back() != '#') k += '#';
      } else if (c != ' ') {
        k += c;
      }
    }
    return k;
  };
  std::vector<std::pair<std::string, const Element*>> candidates;
  std::map<std::string, std::set<size_t>> seen_on;
  for (size_t i = 0; i < pages.size(); ++i) {
    std::vector<const Element*> lines;
    for (const auto& child : pages[i]->children) collect_lines(*child, lines);
    double h = pages[i]->box.height();
    for (const Element* line : lines) {
      if (line->y0() < 0.9 * h && line->y1() > 0.1 * h) continue;
      std::string k = key(line->text);
      if (k.empty()) continue;
      candidates.emplace_back(k, line);
      seen_on[k].insert(i);
    }
  }
  std::set<const Element*> out;
  for (const auto& [k, line] : candidates) {
    size_t n = seen_on[k].size();
    if (n >= 3 && 4 * n >= pages.size()) out.insert(line);
  }
  return out;
}

class DocumentBuilder {
 public:
  explicit DocumentBuilder(std::set<const Element*> furniture) : furniture_(std::move(furniture)) {}

  // Adds a page in the section of geometry `g`: a new section starts only where the geometry
  // changes; pages of one section flow on without a break.
  void add_page(const layout::PageLayout& page, std::vector<Pile>& piles, const Geometry& g) {
    if (pages_ > 0 && !(g == geometry_)) {
      body_ += "<w:p><w:pPr>" + sect_pr(geometry_) + "</w:pPr></w:p>";  // ends the section
    }
    geometry_ = g;
    ++pages_;
    last_bottom_.reset();  // spacing is measured on one page only
    page_lines_.clear();
    for (const auto& child : page.children) collect_lines(*child, page_lines_);
    std::erase_if(page_lines_, [&](const Element* l) { return furniture_.count(l) > 0; });
    double page_height = page.box.height();
    // Images go before the first paragraph or table below them: a text pile runs on past images.
    for (Pile& pile : piles)
      if (pile.get_type() == "image") queued_images_.push_back(pile.get_image());
    for (Pile& pile : piles) {
      std::string type = pile.get_type();
      if (type == "image") continue;
      if (type == "table" && add_table(pile, page_height)) continue;
      for (const Paragraph& p : ParagraphBuilder(body_lines(pile.texts), &syntax_, page_height, &page_lines_).build())
        add_paragraph(p);
    }
    flush_images(-std::numeric_limits<double>::infinity());
  }

  std::vector<mu::ZipEntry> package() {
    std::vector<mu::ZipEntry> entries;
    std::string types = std::string(kXmlHead) +
                        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "<Default Extension=\"png\" ContentType=\"image/png\"/>"
                        "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
                        "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
                        "<Override PartName=\"/word/styles.xml\" ContentType=\"application/"
                        "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
                        "</Types>";
    entries.push_back({"[Content_Types].xml", types});
    entries.push_back({"_rels/.rels", std::string(kXmlHead) +
                                          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
                                          "2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
                                          "</Relationships>"});
    std::string doc = std::string(kXmlHead) + "<w:document xmlns:w=\"" + kW +
                      "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
                      " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
                      " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
                      " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>" +
                      body_ + sect_pr(geometry_) + "</w:body></w:document>";
    entries.push_back({"word/document.xml", doc});
    entries.push_back({"word/styles.xml", styles()});
    entries.push_back({"word/_rels/document.xml.rels",
                       std::string(kXmlHead) +
                           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                           "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                           "relationships/styles\" Target=\"styles.xml\"/>" +
                           rels_ + "</Relationships>"});
    for (auto& m : media_) entries.push_back(std::move(m));
    media_.clear();
    return entries;
  }

 private:
  static std::string sect_pr(const Geometry& g) {
    auto v = [](long x) {
      std::string q(1, '"');  // appended piecewise: GCC 12 warns falsely on "\"" + text
      q += std::to_string(x);
      q += '"';
      return q;
    };
    std::string orient = g.width > g.height ? " w:orient=\"landscape\"" : "";
    return "<w:sectPr><w:pgSz w:w=" + v(g.width) + " w:h=" + v(g.height) + orient + "/><w:pgMar w:top=" + v(g.top) +
           " w:right=" + v(g.right) + " w:bottom=" + v(g.bottom) + " w:left=" + v(g.left) +
           " w:header=\"0\" w:footer=\"0\" w:gutter=\"0\"/></w:sectPr>";
  }

  std::vector<Element*> body_lines(const std::vector<Element*>& lines) const {
    std::vector<Element*> out;
    for (Element* l : lines)
      if (!furniture_.count(l)) out.push_back(l);
    return out;
  }

  // The paragraph's spacing as on the source page: the space above it beyond the usual gap
  // between lines, and its line pitch (a single line takes the pitch of the last paragraph that
  // showed one, in proportion to its size).
  std::string spacing(const Paragraph& p) {
    if (p.lines > 1 && p.size > 0) pitch_ratio_ = std::clamp(p.pitch / p.size, 1.0, 3.0);
    double size = std::max(p.size, 1.0);
    double pitch = p.lines > 1 ? std::clamp(p.pitch, size, 3 * size) : pitch_ratio_ * size;
    double before = 0;
    if (last_bottom_) before = std::clamp(*last_bottom_ - p.top - (pitch - size), 0.0, 3 * size);
    last_bottom_ = p.bottom;
    return "<w:spacing w:before=\"" + std::to_string(twips(before)) + "\" w:after=\"0\" w:line=\"" +
           std::to_string(twips(pitch)) + "\" w:lineRule=\"exact\"/>";
  }

  // Emits the queued images that lie above `top`, keeping the others queued.
  void flush_images(double top) {
    std::vector<const Element*> rest;
    for (const Element* image : queued_images_) {
      if (image->y0() >= top - 1)
        add_image(*image);
      else
        rest.push_back(image);
    }
    queued_images_ = std::move(rest);
  }

  void add_paragraph(const Paragraph& p) {
    flush_images(p.top);
    body_ += "<w:p><w:pPr>";
    if (p.heading) body_ += "<w:pStyle w:val=\"Heading" + std::to_string(p.heading) + "\"/>";
    body_ += spacing(p) + "</w:pPr>";
    for (const Run& r : p.runs) body_ += run_xml(r);
    body_ += "</w:p>";
  }

  void add_image(const Element& image) {
    if (!image.image || !image.image->has_stream || image.width() <= 0 || image.height() <= 0) return;
    const layout::ImageData& data = *image.image;
    std::string bytes, ext;
    bool jpeg = markdown::determine_image_type(data.raw.substr(0, 4)) == ".jpeg";
    if (jpeg) {
      bytes = data.raw;  // JPEG as stored
      ext = "jpeg";
    } else if (data.decoder) {
      try {
        bytes = data.decoder->to_png();
        ext = "png";
      } catch (const Error&) {
        return;  // an image MuPDF cannot decode is left out, like the viewer leaves it blank
      }
    } else {
      return;
    }
    int n = static_cast<int>(media_.size()) + 1;
    std::string id = "rId" + std::to_string(n + 1);
    std::string file = "image" + std::to_string(n) + "." + ext;
    media_.push_back({"word/media/" + file, std::move(bytes), !jpeg});
    rels_ += "<Relationship Id=\"" + id + "\" Type=\"" + kRelImage + "\" Target=\"media/" + file + "\"/>";
    // At its size on the page, shrunk to fit the text area.
    double w = image.width(), h = image.height();
    double scale = std::min({1.0, geometry_.text_width() / w, geometry_.text_height() / h});
    if (scale <= 0) scale = 1;
    std::string cx = std::to_string(emu(w * scale)), cy = std::to_string(emu(h * scale));
    std::string num = std::to_string(n);
    last_bottom_ = image.y0();
    body_ += "<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\"/></w:pPr>"
             "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"" + cx +
             "\" cy=\"" + cy + "\"/><wp:docPr id=\"" + num + "\" name=\"Picture " + num +
             "\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
             "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"" + num + "\" name=\"" + file +
             "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" + id +
             "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
             "<a:ext cx=\"" + cx + "\" cy=\"" + cy +
             "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>"
             "</a:graphic></wp:inline></w:drawing></w:r></w:p>";
  }

  // Cuts a line into one piece per cell its characters' centres fall in (a blank where the gap
  // between characters is a word gap). False when some character lies in no cell.
  static bool cut_into_cells(const Element& line, const layout::TableGrid& grid,
                             std::map<const layout::GridCell*, std::vector<Element*>>& cell_lines,
                             std::vector<std::unique_ptr<Element>>& pieces) {
    std::vector<std::pair<const layout::GridCell*, const Element*>> chars;
    for (const auto& ch : line.children) {
      if (ch->kind != layout::Kind::character) continue;
      double x = (ch->x0() + ch->x1()) / 2, y = (ch->y0() + ch->y1()) / 2;
      const layout::GridCell* home = nullptr;
      for (const auto& row : grid)
        for (const auto& cell : row)
          if (!home && cell.left <= x && x <= cell.right && cell.bottom <= y && y <= cell.top) home = &cell;
      if (!home) return false;
      chars.emplace_back(home, ch.get());
    }
    if (chars.empty()) return false;
    Element* piece = nullptr;
    const layout::GridCell* current = nullptr;
    const Element* last = nullptr;
    for (const auto& [cell, ch] : chars) {
      if (cell != current) {
        pieces.push_back(std::make_unique<Element>());
        piece = pieces.back().get();
        piece->kind = layout::Kind::text_line_h;
        piece->box = ch->box;
        piece->bold = line.bold;
        piece->italic = line.italic;
        cell_lines[cell].push_back(piece);
        current = cell;
      } else {
        if (ch->x0() - last->x1() > 0.1 * std::max(ch->width(), ch->height())) piece->text += ' ';
        piece->box.extend(ch->box, false);
      }
      piece->text += ch->text;
      last = ch;
    }
    return true;
  }

  // A ruled table as a Word table on the grid of its rules: merged cells span grid columns
  // (gridSpan) and continue down (vMerge). False when the rules form no grid.
  bool add_table(const Pile& pile, double page_height) {
    auto cols = layout::calc_coordinates(pile.verticals, "x0", false);
    auto rows = layout::calc_coordinates(pile.horizontals, "y0", true);
    layout::TableGrid grid = layout::find_cells(pile.verticals, pile.horizontals, pile.texts);
    if (cols.size() < 2 || rows.size() < 2 || grid.empty()) return false;
    size_t n_cols = cols.size() - 1, n_rows = rows.size() - 1;
    struct Slot {
      int state = 0;  // 0 free, 1 a cell starts here, 2 a merged cell continues here, 3 covered
      const layout::GridCell* cell = nullptr;
      size_t span = 1, rowspan = 1;
    };
    std::vector<std::vector<Slot>> slots(n_rows, std::vector<Slot>(n_cols));
    for (size_t r = 0; r < n_rows && r < grid.size(); ++r) {
      for (const layout::GridCell& cell : grid[r]) {
        size_t c = static_cast<size_t>(std::lower_bound(cols.begin(), cols.end(), cell.left - 1e-6) - cols.begin());
        if (c >= n_cols || slots[r][c].state) continue;
        size_t cs = 1;
        while (cs < static_cast<size_t>(std::max(cell.colspan, 1)) && c + cs < n_cols && !slots[r][c + cs].state) ++cs;
        size_t rs = 1;
        auto row_free = [&](size_t rr) {
          for (size_t k = c; k < c + cs; ++k)
            if (slots[rr][k].state) return false;
          return true;
        };
        while (rs < static_cast<size_t>(std::max(cell.rowspan, 1)) && r + rs < n_rows && row_free(r + rs)) ++rs;
        for (size_t rr = r; rr < r + rs; ++rr)
          for (size_t k = c; k < c + cs; ++k) slots[rr][k].state = 3;
        slots[r][c] = Slot{1, &cell, cs, rs};
        for (size_t rr = r + 1; rr < r + rs; ++rr) slots[rr][c] = Slot{2, &cell, cs, rs};
      }
    }
    // Lines in cells; a line that crosses rules (the analyser joins text across narrow cells) is cut
    // at them by its characters. Text outside every cell goes before or after the table.
    std::map<const layout::GridCell*, std::vector<Element*>> cell_lines;
    std::set<const Element*> placed;
    for (const auto& row : grid)
      for (const auto& cell : row) {
        cell_lines[&cell] = cell.texts;
        placed.insert(cell.texts.begin(), cell.texts.end());
      }
    std::vector<std::unique_ptr<Element>> pieces;
    std::vector<Element*> before, after;
    for (Element* t : pile.texts) {
      if (placed.count(t)) continue;
      if (!cut_into_cells(*t, grid, cell_lines, pieces)) (t->y0() >= rows.front() - 1 ? before : after).push_back(t);
    }
    for (auto& [cell, lines] : cell_lines)
      std::stable_sort(lines.begin(), lines.end(), [](const Element* a, const Element* b) { return a->y1() > b->y1() + 1; });
    for (const Paragraph& p : ParagraphBuilder(body_lines(before), &syntax_, page_height, &page_lines_).build())
      add_paragraph(p);
    // Column widths, scaled down to the text width when the table is wider.
    double total = cols.back() - cols.front();
    double scale = total > geometry_.text_width() && total > 0 ? geometry_.text_width() / total : 1.0;
    std::vector<long> widths;
    for (size_t k = 0; k < n_cols; ++k) widths.push_back(std::max(1L, twips((cols[k + 1] - cols[k]) * scale)));
    std::string border = " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"000000\"/>";
    flush_images(rows.front());
    std::string xml = "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders><w:top" + border + "<w:left" + border +
           "<w:bottom" + border + "<w:right" + border + "<w:insideH" + border + "<w:insideV" + border +
           "</w:tblBorders><w:tblLayout w:type=\"fixed\"/><w:tblLook w:val=\"0000\"/></w:tblPr><w:tblGrid>";
    for (long w : widths) xml += "<w:gridCol w:w=\"" + std::to_string(w) + "\"/>";
    xml += "</w:tblGrid>";
    for (size_t r = 0; r < n_rows; ++r) {
      xml += "<w:tr><w:trPr><w:trHeight w:val=\"" + std::to_string(std::max(1L, twips(rows[r] - rows[r + 1]))) +
             "\" w:hRule=\"atLeast\"/></w:trPr>";
      for (size_t c = 0; c < n_cols;) {
        const Slot& s = slots[r][c];
        size_t span = s.state == 1 || s.state == 2 ? s.span : 1;
        long width = 0;
        for (size_t k = c; k < c + span; ++k) width += widths[k];
        xml += "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(width) + "\" w:type=\"dxa\"/>";
        if (span > 1) xml += "<w:gridSpan w:val=\"" + std::to_string(span) + "\"/>";
        if (s.state == 1 && s.rowspan > 1) xml += "<w:vMerge w:val=\"restart\"/>";
        if (s.state == 2) xml += "<w:vMerge/>";
        xml += "</w:tcPr>";
        std::vector<Paragraph> paragraphs;
        if (s.state == 1) paragraphs = ParagraphBuilder(cell_lines[s.cell], nullptr, page_height).build();
        if (paragraphs.empty()) xml += "<w:p/>";
        for (const Paragraph& p : paragraphs) {
          xml += "<w:p>";
          for (const Run& run : p.runs) xml += run_xml(run);
          xml += "</w:p>";
        }
        xml += "</w:tc>";
        c += span;
      }
      xml += "</w:tr>";
    }
    // A paragraph of one point after the table keeps the next table separate.
    body_ += xml + "</w:tbl><w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"20\" "
                   "w:lineRule=\"exact\"/></w:pPr></w:p>";
    last_bottom_ = rows.back();
    for (const Paragraph& p : ParagraphBuilder(body_lines(after), &syntax_, page_height, &page_lines_).build())
      add_paragraph(p);
    return true;
  }

  static std::string styles() {
    std::string s = std::string(kXmlHead) + "<w:styles xmlns:w=\"" + kW +
                    "\"><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Times New Roman\" "
                    "w:hAnsi=\"Times New Roman\" w:eastAsia=\"SimSun\" w:cs=\"Times New Roman\"/>"
                    "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:lang w:val=\"en-US\" w:eastAsia=\"zh-CN\"/>"
                    "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"0\"/></w:pPr>"
                    "</w:pPrDefault></w:docDefaults>"
                    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
                    "<w:qFormat/></w:style>";
    const int sizes[] = {44, 36, 32, 28};
    for (int level = 1; level <= 4; ++level) {
      std::string n = std::to_string(level);
      s += "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + n + "\"><w:name w:val=\"heading " + n +
           "\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:uiPriority w:val=\"9\"/><w:qFormat/>"
           "<w:pPr><w:keepNext/><w:spacing w:before=\"240\" w:after=\"120\"/><w:outlineLvl w:val=\"" +
           std::to_string(level - 1) + "\"/></w:pPr><w:rPr><w:b/><w:bCs/><w:sz w:val=\"" +
           std::to_string(sizes[level - 1]) + "\"/></w:rPr></w:style>";
    }
    s += "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:name w:val=\"Normal Table\"/>"
         "<w:tblPr><w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/><w:left w:w=\"108\" w:type=\"dxa\"/>"
         "<w:bottom w:w=\"0\" w:type=\"dxa\"/><w:right w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr>"
         "</w:style></w:styles>";
    return s;
  }

  markdown::UrbanSyntax syntax_;
  std::string body_, rels_;
  std::vector<mu::ZipEntry> media_;
  std::vector<const Element*> queued_images_;
  Geometry geometry_;
  int pages_ = 0;
  std::set<const Element*> furniture_;
  std::vector<const Element*> page_lines_;
  std::optional<double> last_bottom_;  // of the last block on this page
  double pitch_ratio_ = 1.2;
};

}  // namespace

void write_docx(const std::string& in_file, const std::string& path, const std::string& password,
                const Progress& progress) {
  layout::AnalyseOptions options;
  options.keep_characters = true;  // lines that cross table cells are cut at the rules
  options.password = password;
  layout::Analyser analyser(in_file, options);
  const int n = analyser.page_count();
  // Units of work: each page analysed, then each page written.
  std::vector<std::unique_ptr<layout::PageLayout>> pages;
  std::map<std::pair<long, long>, std::optional<layout::Box>> extents;
  for (int i = 0; i < n; ++i) {
    progress.check();
    pages.push_back(analyser.analyse(i));
    std::optional<layout::Box>& extent = extents[size_key(*pages.back())];
    if (std::optional<layout::Box> content = content_extent(*pages.back())) {
      if (extent)
        extent->extend(*content, false);
      else
        extent = content;
    }
    progress.report(i + 1, 2LL * n);
  }
  DocumentBuilder builder(page_furniture(pages));
  for (int i = 0; i < n; ++i) {
    layout::PageLayout& page = *pages[static_cast<size_t>(i)];
    Pile pile;
    pile.parse_layout(page);
    std::vector<Pile> piles = pile.split_piles();
    builder.add_page(page, piles, section_geometry(page.box.width(), page.box.height(), extents[size_key(page)]));
    progress.report(n + i + 1, 2LL * n);
  }
  AtomicOutput out(path);
  mu::write_zip(out.temp_path(), builder.package());
  progress.check();
  out.commit();
}

}  // namespace pdftools::docx
