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
#include "common/text.h"
#include "markdown/measure.h"
#include "markdown/measured_syntax.h"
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

bool has_cjk(const std::string& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c >= 0 && is_cjk(static_cast<char32_t>(c))) return true;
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
  double size = 0;    // the first line's text size
  double pitch = 0;   // mean distance from one line's top to the next's; 0 for a single line
  int lines = 0;
  bool centred = false;
  std::string spacing;  // its <w:spacing/>, set when it is started on its page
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

// The lines of a table cell rebuilt into paragraphs: every line is text, lines that fill the cell
// run on into the next.
class ParagraphBuilder {
 public:
  explicit ParagraphBuilder(const std::vector<Element*>& lines) : lines_(lines) {}

  std::vector<Paragraph> build() {
    std::vector<Paragraph> out;
    const Element* prev = nullptr;
    Element row;  // the row of text `prev` ends: fragments of one line (formulas, changes of font) joined
    double para_left = 0;
    for (const Element* line : lines_) {
      std::string text = markdown::strip_space(line->text);
      if (text.empty()) continue;
      Run run;
      run.text = text;
      run.bold = line->bold;
      run.italic = line->italic;
      run.half_points = static_cast<int>(std::clamp(std::lround(line->text_size() * 2), 2L, 3276L));
      // A fragment right after the previous one on its row goes on that row; a line goes on a
      // paragraph of its own kind, or a heading or item introduced by a mark.
      const bool same_row = prev && on_same_row(row, *line);
      if (prev && (same_row || continues(row, *line, para_left))) {
        Paragraph& p = out.back();
        const char32_t a = last_code_point(p.runs.back().text), b = first_code_point(text);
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
        p.runs.push_back(std::move(run));
        p.top = line->y1();
        p.bottom = line->y0();
        p.size = line->text_size();
        p.lines = 1;
        out.push_back(std::move(p));
        para_left = line->x0();
      }
      prev = line;
      row.box = line->box;
      row.text = line->text;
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
  // `prev` runs to the right edge of its cell while `cur`
  // is not indented like a first line.
  bool continues(const Element& prev, const Element& cur, double para_left) const {
    double h = prev.height();
    if (h <= 0) return false;
    if (std::fabs(cur.height() - h) > 0.15 * std::max(h, cur.height())) return false;
    double gap = prev.y0() - cur.y1();
    if (gap < -0.3 * h || gap > 1.0 * h) return false;
    if (cur.x0() >= prev.x1() || prev.x0() >= cur.x1()) return false;
    return prev.x1() >= right_edge(prev) - 1.5 * h && cur.x0() <= para_left + 0.8 * h;
  }

  // The right edge of the text area `line` stands in: where the cell's lines beside it end. The
  // third-furthest end, so that one line poking out does not move the edge; with fewer lines, the
  // furthest.
  double right_edge(const Element& line) const {
    std::vector<double> ends;
    for (const Element* l : lines_)
      if (l->x0() < line.x1() && line.x0() < l->x1()) ends.push_back(l->x1());
    if (ends.size() < 3) return std::max(line.x1(), ends.empty() ? 0.0 : *std::max_element(ends.begin(), ends.end()));
    std::nth_element(ends.begin(), ends.begin() + 2, ends.end(), std::greater<>());
    return ends[2];
  }

  const std::vector<Element*>& lines_;
};

class DocumentBuilder {
 public:
  explicit DocumentBuilder(markdown::DocumentMeasures measures) : syntax_(std::move(measures)) {}

  // Adds page `number` in the section of geometry `g`: a new section starts only where the
  // geometry changes; pages of one section flow on without a break, and a paragraph that runs on
  // from one page to the next is one paragraph. `piles` are the page's piles with its tables drawn
  // by horizontal rules only already found (markdown::with_text_tables).
  void add_page(const layout::PageLayout& page, int number, std::vector<Pile>& piles, const Geometry& g) {
    if (pages_ > 0 && !(g == geometry_)) {
      close_paragraph();
      body_ += "<w:p><w:pPr>" + sect_pr(geometry_) + "</w:pPr></w:p>";  // ends the section
    }
    geometry_ = g;
    ++pages_;
    last_bottom_.reset();  // spacing is measured on one page only
    frame_ = markdown::PageFrame{number, page.box.width(), page.box.height()};
    std::vector<std::vector<markdown::Row>> rows(piles.size());
    std::vector<const markdown::Row*> all;
    for (size_t k = 0; k < piles.size(); ++k) {
      if (piles[k].kind() != markdown::PileKind::paragraph) continue;
      rows[k] = markdown::make_rows(piles[k].texts);
      for (const markdown::Row& r : rows[k]) all.push_back(&r);
    }
    frame_.columns = syntax_.measures().page_columns(frame_, all);
    frame_.contents = markdown::contents_rows(all);
    markdown::find_head_and_foot(frame_, all);
    // Images go before the first paragraph or table below them: a text pile runs on past images.
    for (Pile& pile : piles)
      if (pile.kind() == markdown::PileKind::image) queued_images_.push_back(pile.get_image());
    for (size_t k = 0; k < piles.size(); ++k) {
      Pile& pile = piles[k];
      if (pile.kind() == markdown::PileKind::image) continue;
      if (pile.kind() == markdown::PileKind::table) {
        close_paragraph();
        if (!add_table(pile)) add_rows(markdown::make_rows(pile.texts));
        continue;
      }
      add_rows(rows[k]);
    }
    // Pictures left below the page's last text come before the next page's.
    if (!queued_images_.empty()) close_paragraph();
    flush_images(-std::numeric_limits<double>::infinity());
  }

  std::vector<mu::ZipEntry> package() {
    close_paragraph();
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

  // The blocks of one text pile's rows: running heads and page numbers left out, headings and
  // paragraphs as Word paragraphs; the first may carry on the paragraph still open.
  void add_rows(const std::vector<markdown::Row>& rows) {
    std::vector<markdown::Block> blocks = syntax_.blocks(frame_, rows);
    markdown::MeasuredSyntax::cover(blocks, frame_, title_page_);
    const double right = markdown::MeasuredSyntax::fallback_right(frame_, rows);
    for (const markdown::Block& b : blocks) {
      if (b.kind == markdown::BlockKind::dropped || b.kind == markdown::BlockKind::furniture) continue;
      const markdown::Row& first = rows[b.rows.front()];
      if (open_ && (b.kind == markdown::BlockKind::paragraph || b.kind == markdown::BlockKind::list_item) &&
          b.mark.scheme == markdown::Scheme::none &&
          syntax_.continues(open_block_, open_last_, open_page_, first, frame_, open_right_)) {
        for (size_t k : b.rows) append_row(*open_, rows[k]);
        if (open_block_.kind == markdown::BlockKind::paragraph)
          open_block_.next_left = b.has_continuation ? b.next_left : b.first.x0;
        open_block_.has_continuation = true;
        open_->centred = false;
      } else {
        Paragraph p;
        p.heading = b.kind == markdown::BlockKind::heading ? std::clamp(b.level, 1, 4) : 0;
        for (size_t k : b.rows) append_row(p, rows[k]);
        p.centred = b.centred && (b.kind == markdown::BlockKind::heading || b.rows.size() == 1);
        open_paragraph(std::move(p));
        open_block_ = b;
      }
      open_last_ = rows[b.rows.back()];
      open_page_ = frame_;
      open_right_ = right;
      last_bottom_ = open_->bottom;
    }
  }

  // Adds a row's parts as runs: a blank between parts a word apart, and between rows where Latin
  // words meet (a word hyphenated at the row's end is mended).
  static void append_row(Paragraph& p, const markdown::Row& row) {
    const bool new_row = !p.runs.empty();
    const Element* before = nullptr;
    for (const Element* part : row.parts) {
      Run run;
      run.text = markdown::strip_space(part->text);
      if (run.text.empty()) continue;
      run.bold = part->bold;
      run.italic = part->italic;
      run.half_points = static_cast<int>(std::clamp(std::lround(part->text_size() * 2), 2L, 3276L));
      if (!p.runs.empty()) {
        std::string& last = p.runs.back().text;
        if (before) {
          if (part->x0() - before->x1() > 0.15 * std::min(part->text_size(), before->text_size())) last += ' ';
        } else {
          const std::string joined = markdown::MeasuredSyntax::join(last, run.text);
          // The join added a blank, removed a hyphen, or neither: the same on the runs.
          if (joined.size() == last.size() + run.text.size() + 1) {
            last += ' ';
          } else if (joined.size() + 1 == last.size() + run.text.size()) {
            last.pop_back();
          }
        }
      }
      if (!p.runs.empty() && p.runs.back().same_look(run))
        p.runs.back().text += run.text;
      else
        p.runs.push_back(std::move(run));
      before = part;
    }
    if (p.lines == 0) {
      p.top = row.box.y1;
      p.size = row.size;
      p.lines = 1;
    } else if (new_row) {
      const double d = p.bottom - row.box.y0;
      if (d > 0) p.pitch = (p.pitch * (p.lines - 1) + d) / p.lines;
      ++p.lines;
    }
    p.bottom = row.box.y0;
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

  // Ends the open paragraph and starts `p` (after the pictures above it), its spacing taken from
  // the page as it stands.
  void open_paragraph(Paragraph p) {
    close_paragraph();
    flush_images(p.top);
    p.spacing = spacing(p);
    open_ = std::move(p);
  }

  void close_paragraph() {
    if (!open_) return;
    const Paragraph& p = *open_;
    body_ += "<w:p><w:pPr>";
    if (p.heading) body_ += "<w:pStyle w:val=\"Heading" + std::to_string(p.heading) + "\"/>";
    body_ += p.spacing;
    if (p.centred) body_ += "<w:jc w:val=\"center\"/>";
    body_ += "</w:pPr>";
    for (const Run& r : p.runs) body_ += run_xml(r);
    body_ += "</w:p>";
    open_.reset();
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

  // A ruled table as a Word table on the grid of its rules: merged cells span grid columns
  // (gridSpan) and continue down (vMerge). False when the rules form no grid. A table read from
  // its text (Pile::text_table) shows only the rules drawn across it, as borders above and below
  // rows.
  bool add_table(const Pile& pile) {
    const layout::TextTable* text_table = pile.text_table.get();
    // The borders the outer rules imply (a table continued from the page before) count as rules.
    std::vector<std::shared_ptr<Element>> pieces;
    std::vector<Element*> horizontals = pile.horizontals;
    for (const layout::Box& b : layout::implied_borders(pile.verticals, pile.horizontals, pile.texts)) {
      pieces.push_back(std::make_shared<Element>());
      pieces.back()->kind = layout::Kind::rect;
      pieces.back()->box = b;
      horizontals.push_back(pieces.back().get());
    }
    auto cols = layout::calc_coordinates(pile.verticals, "x0", false);
    auto rows = layout::calc_coordinates(horizontals, "y0", true);
    // A line that crosses rules (text run over a border, or joined across narrow cells) is cut at
    // them by its characters; text outside every cell goes before or after the table.
    std::vector<Element*> unplaced;
    const std::vector<Element*> lines =
        layout::cut_at_borders(layout::find_cells(pile.verticals, horizontals, {}), pile.texts, pieces);
    layout::TableGrid grid = layout::find_cells(pile.verticals, horizontals, lines, &unplaced);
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
    std::map<const layout::GridCell*, std::vector<Element*>> cell_lines;
    for (const auto& row : grid)
      for (const auto& cell : row) cell_lines[&cell] = cell.texts;
    std::vector<Element*> before, after;
    for (Element* t : unplaced) (t->y0() >= rows.front() - 1 ? before : after).push_back(t);
    for (auto& [cell, lines] : cell_lines)
      std::stable_sort(lines.begin(), lines.end(), [](const Element* a, const Element* b) { return a->y1() > b->y1() + 1; });
    std::vector<Element*> before_lines(before.begin(), before.end());
    add_rows(markdown::make_rows(before_lines));
    close_paragraph();
    // Column widths, scaled down to the text width when the table is wider.
    double total = cols.back() - cols.front();
    double scale = total > geometry_.text_width() && total > 0 ? geometry_.text_width() / total : 1.0;
    std::vector<long> widths;
    for (size_t k = 0; k < n_cols; ++k) widths.push_back(std::max(1L, twips((cols[k + 1] - cols[k]) * scale)));
    std::string border = " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"000000\"/>";
    std::string none = " w:val=\"nil\"/>";
    const std::string& all = text_table ? none : border;
    flush_images(rows.front());
    std::string xml = "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders><w:top" + all + "<w:left" + all +
           "<w:bottom" + all + "<w:right" + all + "<w:insideH" + all + "<w:insideV" + all +
           "</w:tblBorders><w:tblLayout w:type=\"fixed\"/><w:tblLook w:val=\"0000\"/></w:tblPr><w:tblGrid>";
    // The rules of a text table: whether one is drawn along a row border.
    auto ruled = [&](double y) {
      if (!text_table) return false;
      for (double r : text_table->rules)
        if (std::fabs(r - y) <= 1.5) return true;
      return false;
    };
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
        if (ruled(rows[r]) || (r + 1 == n_rows && ruled(rows[r + 1]))) {
          xml += "<w:tcBorders>";
          if (ruled(rows[r])) xml += "<w:top" + border;
          if (r + 1 == n_rows && ruled(rows[r + 1])) xml += "<w:bottom" + border;
          xml += "</w:tcBorders>";
        }
        xml += "</w:tcPr>";
        std::vector<Paragraph> paragraphs;
        if (s.state == 1) paragraphs = ParagraphBuilder(cell_lines[s.cell]).build();
        if (paragraphs.empty()) xml += "<w:p/>";
        for (const Paragraph& p : paragraphs) {
          // Numbers stand right-aligned, as in the tables they come from: their digits line up.
          std::string text;
          for (const Run& run : p.runs) text += run.text;
          xml += looks_numeric(text) ? "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr>" : "<w:p>";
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
    add_rows(markdown::make_rows(after));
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

  markdown::MeasuredSyntax syntax_;
  markdown::PageFrame frame_;
  int title_page_ = 0;
  // The paragraph still open, which the next text pile (or page) may carry on.
  std::optional<Paragraph> open_;
  markdown::Block open_block_;
  markdown::Row open_last_;
  markdown::PageFrame open_page_;
  double open_right_ = 0;
  std::string body_, rels_;
  std::vector<mu::ZipEntry> media_;
  std::vector<const Element*> queued_images_;
  Geometry geometry_;
  int pages_ = 0;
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
  // Units of work: each page analysed, then each page written. The first pass also measures the
  // document's text for the rules that find its headings and paragraphs.
  std::vector<std::unique_ptr<layout::PageLayout>> pages;
  std::vector<std::vector<Pile>> piles;
  std::map<std::pair<long, long>, std::optional<layout::Box>> extents;
  markdown::DocumentMeasurer measurer;
  for (int i = 0; i < n; ++i) {
    progress.check();
    pages.push_back(analyser.analyse(i));
    layout::PageLayout& page = *pages.back();
    std::optional<layout::Box>& extent = extents[size_key(page)];
    if (std::optional<layout::Box> content = content_extent(page)) {
      if (extent)
        extent->extend(*content, false);
      else
        extent = content;
    }
    Pile pile;
    pile.parse_layout(page);
    piles.push_back(markdown::with_text_tables(page, pile, pile.split_piles()));
    const markdown::PageFrame frame{i + 1, page.box.width(), page.box.height()};
    for (const Pile& p : piles.back())
      if (p.kind() == markdown::PileKind::paragraph) measurer.add_rows(frame, markdown::make_rows(p.texts));
    progress.report(i + 1, 2LL * n);
  }
  DocumentBuilder builder(measurer.finish());
  for (int i = 0; i < n; ++i) {
    progress.check();
    layout::PageLayout& page = *pages[static_cast<size_t>(i)];
    builder.add_page(page, i + 1, piles[static_cast<size_t>(i)],
                     section_geometry(page.box.width(), page.box.height(), extents[size_key(page)]));
    progress.report(n + i + 1, 2LL * n);
  }
  AtomicOutput out(path);
  mu::write_zip(out.temp_path(), builder.package());
  progress.check();
  out.commit();
}

}  // namespace pdftools::docx
