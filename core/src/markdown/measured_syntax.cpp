#include "markdown/measured_syntax.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/text.h"
#include "markdown/pile.h"

namespace pdftools::markdown {

namespace {

// The first word of a row in ems: one ideograph, or the Latin word up to the first blank.
double first_word_ems(const std::string& text) {
  char32_t c = first_code_point(text);
  if (is_cjk(c)) return 1.0;
  size_t end = text.find(' ');
  return std::min(text_ems(std::string_view(text).substr(0, end)), 12.0);
}

bool hyphenated(const std::string& text) {
  if (text.size() < 2 || text.back() != '-') return false;
  unsigned char c = static_cast<unsigned char>(text[text.size() - 2]);
  return std::isalpha(c) != 0;
}

// A mark that starts something of its own: a list item, or a numbered heading or clause.
bool opens_item(const Mark& m) {
  if (m.list) return true;
  switch (m.scheme) {
    case Scheme::part:
    case Scheme::chapter:
    case Scheme::section:
    case Scheme::article:
    case Scheme::cn_numeral:
    case Scheme::cn_paren:
      return true;
    case Scheme::number:
      return !m.bare;
    default:
      return false;
  }
}

// A page number: digits (or a Roman numeral) alone in the top or bottom band, or the page's own
// number as its first or last row. Elsewhere a number alone is content (a figure's axis, a code
// listing's line number).
bool page_number(const Row& row, const PageFrame& page) {
  if (!page_number_text(row.text)) return false;
  if (band_of(row.box, page) != Band::body) return true;
  const bool first_or_last = row.box.y1 >= page.top - 0.5 || row.box.y0 <= page.bottom + 0.5;
  auto value = decimal_value(row.text);
  return first_or_last && value && *value == std::to_string(page.number);
}

}  // namespace

// One row poking into the margin does not move the edge; fewer than three rows show none.
double MeasuredSyntax::fallback_right(const PageFrame& page, const std::vector<Row>& rows) {
  std::vector<double> ends;
  double left = page.width;
  for (const Row& r : rows) {
    ends.push_back(r.box.x1);
    left = std::min(left, r.box.x0);
  }
  if (ends.empty()) return 0;
  if (ends.size() < 3) return std::max(*std::max_element(ends.begin(), ends.end()), page.width - left);
  std::nth_element(ends.begin(), ends.begin() + 2, ends.end(), std::greater<>());
  return ends[2];
}

MeasuredSyntax::MeasuredSyntax(DocumentMeasures measures) : measures_(std::move(measures)) {}

std::string MeasuredSyntax::join(const std::string& a, const std::string& b) {
  std::vector<Row> two(2);
  two[0].text = a;
  two[1].text = b;
  return join_rows(two, 0, 2);
}

double MeasuredSyntax::right_edge(const PageFrame& page, const Box& row, double fallback) const {
  auto col = measures_.column_of(page, row);
  if (!col) return fallback;
  // A row far beyond the column the document shows there stands in a layout of its own.
  if (row.x1 > col->right + 3 * measures_.body_size) return std::max(fallback, row.x1);
  return col->right;
}

bool MeasuredSyntax::continues(const Block& block, const Row& last, const PageFrame& last_page, const Row& next,
                               const PageFrame& page, double right) const {
  if (block.kind != BlockKind::paragraph && block.kind != BlockKind::list_item) return false;
  const double size = std::max(last.size, 1.0);
  if (std::fabs(next.size - last.size) > 0.15 * std::max(next.size, last.size)) return false;
  if (measures_.is_furniture(next, page) || page_number(next, page)) return false;
  const Mark mark = find_mark(next.text);
  if (opens_item(mark) || form_answer(next.text)) return false;
  // A row of another weight that heads something of its own is no continuation.
  if (next.bold != last.bold &&
      measures_.heading_level(HeadingClass{quarter_points(next.size), next.bold, mark.scheme}) > 0 &&
      heading_shape(next.text, mark))
    return false;
  if (last_page.number == page.number) {
    const double d = last.box.y0 - next.box.y0;
    // Paragraphs of one document differ in their line spacing: the usual pitch with room to spare,
    // or two text heights, whichever is more (a paragraph's end is told by its rows, not its gap).
    if (d < 0.5 * size || d > std::max(1.45 * measures_.pitch(size), 2.2 * size)) return false;
    if (block.pitch > 0 && d > 1.3 * block.pitch + 1) return false;  // more than its own rows' spacing
    if (next.box.x0 >= last.box.x1 || last.box.x0 >= next.box.x1) return false;
  }
  // `last` ran on to the right edge: the first word of `next` would not have fitted after it.
  const double edge = right_edge(last_page, last.box, right);
  const double room = edge - last.box.x1;
  if (!hyphenated(last.text) && room > (first_word_ems(next.text) + 1.5) * size) return false;
  // `next` starts at the block's left edge: not indented like a new paragraph's first row.
  if (next.box.x0 > block.next_left + 0.7 * size) {
    // A hanging paragraph (a reference list): the second row indented, the first one full.
    const bool hanging = !block.has_continuation && block.kind == BlockKind::paragraph &&
                         next.box.x0 <= block.first.x0 + 4 * size && last_page.number == page.number;
    if (!hanging) return false;
  }
  if (next.box.x0 < block.first.x0 - 8 * size) return false;
  return true;
}

Block MeasuredSyntax::start_block(const PageFrame& page, const std::vector<Row>& rows, size_t i, double right,
                                  size_t& end) const {
  const Row& r = rows[i];
  Block b;
  b.rows = {i};
  b.text = r.text;
  b.first = r.box;
  b.size = r.size;
  b.next_left = r.box.x0;
  end = i + 1;
  if (page_number(r, page)) {
    b.kind = BlockKind::dropped;
    return b;
  }
  if (measures_.is_furniture(r, page)) {
    b.kind = BlockKind::furniture;
    return b;
  }
  b.mark = find_mark(r.text);
  const double edge = right_edge(page, r.box, right);
  if (auto col = measures_.column_of(page, r.box)) {
    const double centre = (col->left + col->right) / 2, mid = (r.box.x0 + r.box.x1) / 2;
    b.centred = r.box.x0 > col->left + 2 * r.size && std::fabs(mid - centre) <= std::max(r.size, 0.03 * (col->right - col->left));
  }
  // A heading: a look that heads things, its rows (at most three of that look, each close below
  // the last) short of a sentence.
  const HeadingClass look{quarter_points(r.size), r.bold, b.mark.scheme};
  const int level = page.contents && !measures_.larger(r.size) ? 0 : measures_.heading_level(look);
  if (level > 0) {
    const size_t j = look_run(rows, i);
    const std::string text = join_rows(rows, i, j);
    // Body-sized headings stand alone: their last row ends short of the right edge, or the row
    // after them is of another look (they do not run on into a paragraph).
    const Row& tail = rows[j - 1];
    const bool body_look = !measures_.larger(r.size);
    const bool short_tail = edge - tail.box.x1 > 1.5 * r.size;
    const bool alone = !body_look || short_tail ||
                       (b.mark.scheme != Scheme::none &&
                        (j == rows.size() || rows[j].bold != r.bold || quarter_points(rows[j].size) != look.quarter_points ||
                         find_mark(rows[j].text).scheme != Scheme::none));
    if (j - i <= kHeadingRows && heading_shape(text, b.mark) && alone) {
      b.kind = BlockKind::heading;
      b.level = level;
      b.title = measures_.is_title(look);
      b.text = text;
      for (size_t k = i + 1; k < j; ++k) b.rows.push_back(k);
      end = j;
      return b;
    }
  }
  if (b.mark.list) {
    b.kind = BlockKind::list_item;
    // Continuation rows hang under the item's text, or start under its mark.
    b.next_left = r.box.x0 + text_ems(std::string_view(r.text).substr(0, b.mark.length)) * r.size;
    return b;
  }
  b.kind = BlockKind::paragraph;
  return b;
}

std::vector<Block> MeasuredSyntax::blocks(const PageFrame& page, const std::vector<Row>& rows) const {
  std::vector<Block> out;
  const double right = fallback_right(page, rows);
  for (size_t i = 0; i < rows.size();) {
    if (!out.empty() && continues(out.back(), rows[out.back().rows.back()], page, rows[i], page, right)) {
      Block& b = out.back();
      b.text = join(b.text, rows[i].text);
      // A paragraph's later rows line up with its second one (its first may be indented).
      if (b.kind == BlockKind::paragraph && !b.has_continuation) b.next_left = rows[i].box.x0;
      if (b.pitch == 0) b.pitch = rows[b.rows.back()].box.y0 - rows[i].box.y0;
      b.has_continuation = true;
      b.rows.push_back(i);
      b.centred = false;
      ++i;
      continue;
    }
    size_t end = i + 1;
    out.push_back(start_block(page, rows, i, right, end));
    i = end;
  }
  return out;
}

void MeasuredSyntax::cover(std::vector<Block>& blocks, const PageFrame& page, int& title_page) {
  for (Block& b : blocks) {
    if (b.kind != BlockKind::heading) continue;
    if (b.title && title_page == 0) {
      title_page = page.number;
    } else if (b.title || (page.number == title_page && b.mark.scheme == Scheme::none)) {
      b.kind = BlockKind::paragraph;
      b.title = false;
    }
  }
}

std::string MeasuredSyntax::markdown(const Block& b) {
  switch (b.kind) {
    case BlockKind::dropped:
      return "";
    case BlockKind::heading:
      return std::string(static_cast<size_t>(std::clamp(b.level, 1, 6)), '#') + " " + b.text + "\n\n";
    case BlockKind::list_item: {
      std::string rest = b.text.substr(std::min(b.mark.length, b.text.size()));
      if (b.mark.scheme == Scheme::bullet) return "- " + escape_block_start(rest) + "\n\n";
      if (b.mark.ordered) return b.mark.number + b.mark.delimiter + " " + escape_block_start(rest) + "\n\n";
      return "- " + escape_block_start(b.text) + "\n\n";  // (1) ① a): the item keeps its own mark
    }
    case BlockKind::paragraph:
    case BlockKind::furniture:
      break;
  }
  return escape_block_start(b.text) + "\n\n";
}

// ---- line by line ----

std::string MeasuredSyntax::pattern(const Element& line) const {
  std::vector<Element*> one{const_cast<Element*>(&line)};
  std::vector<Row> rows = make_rows(one);
  if (rows.empty()) return "none";
  size_t end = 0;
  Block b = start_block(PageFrame{}, rows, 0, rows.front().box.x1, end);
  switch (b.kind) {
    case BlockKind::heading: return "heading-" + std::to_string(b.level);
    case BlockKind::list_item: return b.mark.ordered ? "ordered-list-item" : "unordered-list-item";
    case BlockKind::dropped: return "none";
    default: return "plain-text";
  }
}

bool MeasuredSyntax::newline(const Element&) const { return true; }

std::string MeasuredSyntax::purify(const Element& line) const { return strip_space(line.text); }

std::optional<std::string> MeasuredSyntax::paragraph_markdown(const std::vector<Element*>& lines) const {
  std::string md;
  MeasuredEmitter emitter(*this, [&](const std::string& m, bool) { md += m; });
  emitter.add_rows(make_rows(lines));
  emitter.finish();
  return md;
}

// ---- emitter ----

void MeasuredEmitter::close() {
  if (open_) out_(MeasuredSyntax::markdown(*open_), open_->title);
  open_.reset();
  for (const Block& b : waiting_) out_(MeasuredSyntax::markdown(b), false);
  waiting_.clear();
}

void MeasuredEmitter::begin_page(const PageFrame& page, const std::vector<const Row*>& rows) {
  page_ = page;
  page_.columns = syntax_.measures().page_columns(page, rows);
  page_.contents = contents_rows(rows);
  find_head_and_foot(page_, rows);
}

void MeasuredEmitter::add_rows(const std::vector<Row>& rows) {
  const PageFrame& page = page_;
  std::vector<Block> blocks = syntax_.blocks(page, rows);
  MeasuredSyntax::cover(blocks, page, title_page_);
  const double right = MeasuredSyntax::fallback_right(page, rows);
  for (size_t k = 0; k < blocks.size(); ++k) {
    Block& b = blocks[k];
    if (b.kind == BlockKind::dropped) continue;
    if (b.kind == BlockKind::furniture) {
      if (open_) waiting_.push_back(std::move(b));
      else out_(MeasuredSyntax::markdown(b), false);
      continue;
    }
    // The first block of a pile may carry on the paragraph the last pile (or page) left open.
    const Row& first = rows[b.rows.front()];
    if (open_ && (b.kind == BlockKind::paragraph || b.kind == BlockKind::list_item) && b.mark.scheme == Scheme::none &&
        syntax_.continues(*open_, open_last_, open_page_, first, page, open_right_)) {
      open_->text = MeasuredSyntax::join(open_->text, b.text);
      if (open_->kind == BlockKind::paragraph) open_->next_left = b.has_continuation ? b.next_left : b.first.x0;
      open_->has_continuation = true;
      open_->rows.clear();
      open_last_ = rows[b.rows.back()];
      open_page_ = page;
      open_right_ = right;
      continue;
    }
    close();
    open_last_ = rows[b.rows.back()];
    open_page_ = page;
    open_right_ = right;
    open_ = std::move(b);
  }
}

void MeasuredEmitter::add_markup(const std::string& markdown) {
  close();
  out_(markdown, false);
}

void MeasuredEmitter::finish() { close(); }

}  // namespace pdftools::markdown
