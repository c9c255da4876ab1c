#pragma once
// What the measured rules learn of a document before they classify its lines: the body text's
// size and line pitch, where body lines start and end on each page size (per column), the running
// headers and footers, and which looks of heading-like lines there are, ranked into levels.
//
// Rows are the unit: the analyser's lines that stand one after another on one baseline (a section
// number and its title, a change of font mid-line) joined into one.
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "layout/layout.h"

namespace pdftools::markdown {

using layout::Box;
using layout::Element;

struct Row {
  Box box;
  double size = 0;  // the text size of most of its characters
  bool bold = false, italic = false;
  std::string text;  // the parts' texts, stripped, joined with a blank where they stand a word apart
  std::vector<const Element*> parts;
};

// The rows of a run of text lines, in their order: a line joins the row before it when it stands
// on that row's baseline right after its end (less than two text heights away).
std::vector<Row> make_rows(const std::vector<Element*>& lines);

// Numbering and bullet marks at the start of a row. The order is the usual nesting of Chinese and
// Latin documents, outermost first.
enum class Scheme : uint8_t {
  none,
  part,          // 第一部分, 第一篇, 第一编, Part I
  chapter,       // 第一章, Chapter 1
  section,       // 第一节, Section 1
  article,       // 第一条
  cn_numeral,    // 一、 十一、
  cn_paren,      // （一） (十二)
  number,        // 1. 1、 1．  and "1 Title" (a number and a blank before a title)
  decimal2,      // 1.1
  decimal3,      // 1.1.1 and deeper
  paren_number,  // (1) （1） 1)
  circled,       // ① … ⑳
  letter,        // a) (a) A.
  bullet,        // • · ▪ ● ○ ◆ ■ ◦ ‣ ➢ ► ▶ – - *
};

struct Mark {
  Scheme scheme = Scheme::none;
  size_t length = 0;      // bytes of the mark, blanks after it included
  std::string number;     // the number as written ("12", "3.1.2", "a"), empty for bullets
  bool list = false;      // a mark that opens a list item (bullets, 1. 1) (1) ① a))
  bool ordered = false;   // 1. and 1): Markdown's own ordered list markers
  char delimiter = 0;     // '.' or ')' of an ordered marker
  bool bare = false;      // "1 Title": a number and a blank, a heading's number only
};

// The mark at the start of (stripped) text; scheme none when there is none.
Mark find_mark(std::string_view text);

// Width of text in em of its size: ideographs and full-width forms 1, others about half.
double text_ems(std::string_view text);

// Whether text ends like a sentence or clause (。；; ， , ! ? and a Latin full stop after a word),
// i.e. not like a heading.
bool ends_sentence(std::string_view text);

// A table-of-contents entry: leader dots before a page number.
bool has_leaders(std::string_view text);

struct Column {
  double left = 0, right = 0;
};

// The page a row stands on.
struct PageFrame {
  PageFrame() = default;
  PageFrame(int number, double width, double height) : number(number), width(width), height(height) {}

  int number = 0;  // from 1
  double width = 0, height = 0;
  // The columns this page's own rows show, where they differ from the document's (a part of a
  // report set with other margins); empty: the document's.
  std::vector<Column> columns;
  // A table of contents: its entries look like the headings they list, and are none.
  bool contents = false;
  // The bottom of the page's head and the top of its foot (rows set apart at its top and bottom,
  // where running heads and footers stand); NaN when there is none.
  double head = std::numeric_limits<double>::quiet_NaN();
  double foot = std::numeric_limits<double>::quiet_NaN();
  // The top of its topmost row and the bottom of its lowest (the page's first and last rows).
  double top = std::numeric_limits<double>::quiet_NaN();
  double bottom = std::numeric_limits<double>::quiet_NaN();
};

// The page's head and foot (PageFrame::head, ::foot): the rows at its top, in the top band, down
// to the first gap wider than a text height, and the same at its bottom. A page's first row of
// body text stands one line pitch above the next, and belongs to no head. Also its rows' extent
// (::top, ::bottom).
void find_head_and_foot(PageFrame& page, const std::vector<const Row*>& rows);

// Whether rows are those of a table of contents: most of them end in a page number (after leader
// dots, or a title and a blank).
bool contents_rows(const std::vector<const Row*>& rows);

// A page number as printed: Arabic digits, or a Roman numeral (i … xxxix) as front matter has.
bool page_number_text(std::string_view text);

// Where a row stands on its page: in the top or bottom band (running headers and footers, page
// numbers), or between them.
enum class Band : uint8_t { top, body, bottom };
Band band_of(const Box& box, const PageFrame& page);

// The look of a heading: its size (to a quarter point), its weight, its numbering scheme.
struct HeadingClass {
  long quarter_points = 0;
  bool bold = false;
  Scheme scheme = Scheme::none;
  auto operator<=>(const HeadingClass&) const = default;
};

// A caption: "Figure 3", "Table 2.1", "图 1", "表1" at the start.
bool caption(std::string_view text);

// A form's answer (√适用 □不适用): a row that starts with a check box, which stands on its own.
bool form_answer(std::string_view text);

// Whether a row (or a few rows read as one) could be a heading by its shape alone: short, not
// ending like a sentence, no table-of-contents leaders, some words in it.
bool heading_shape(std::string_view text, const Mark& mark);

class DocumentMeasures {
 public:
  double body_size = 10;
  bool body_bold = false;
  double pitch_ratio = 1.5;  // the usual distance of body baselines in text sizes

  // The usual baseline distance for text of `size`.
  double pitch(double size) const { return pitch_ratio * size; }
  // Whether text of this look stands out from the body: clearly larger, or bold where the body
  // is not.
  bool emphasised(double size, bool bold) const;
  bool larger(double size) const;
  // The column a row stands in on pages of this size, when the document shows one there (or the
  // page's own, when it has them).
  std::optional<Column> column_of(const PageFrame& page, const Box& row) const;
  // The columns of the document on pages of this size, with the right edges the page's own rows
  // show where they end elsewhere: the third-furthest end of the long body rows of a column, when
  // three such rows end more than half a text size from the document's edge.
  std::vector<Column> page_columns(const PageFrame& page, const std::vector<const Row*>& rows) const;
  // A running header or footer: a row of the page's head or foot (see find_head_and_foot) whose
  // text (digits aside) stands at the same place on several pages, or that stands where a fifth
  // of the pages have their head or foot (a book's running heads change with its sections).
  bool is_furniture(const Row& row, const PageFrame& page) const;
  // The heading level (1–4) of a heading of this look, 0 when such a look heads nothing.
  int heading_level(const HeadingClass& look) const;
  // Whether headings of this look are the document's title (larger than every other heading,
  // only on its first pages): written as level 1 and no level of its own.
  bool is_title(const HeadingClass& look) const;

  // Filled by DocumentMeasurer.
  std::map<std::pair<long, long>, std::vector<Column>> columns;  // by page size in whole points
  std::set<std::tuple<Band, long, std::string>> furniture;       // band, place, text key
  std::set<std::pair<Band, long>> slots;                          // band, place of any text
  std::map<HeadingClass, int> levels;
  std::optional<std::pair<long, bool>> title_look;  // quarter points, bold
};

// Reads the rows of a document's text (not of its tables) page after page and measures it. Memory
// stays small: histograms and a bounded sample of rows.
class DocumentMeasurer {
 public:
  // The rows of one pile of the page, in reading order; piles of a page one after another.
  void add_rows(const PageFrame& page, const std::vector<Row>& rows);
  DocumentMeasures finish();

 private:
  struct Sample {
    float x0, x1, size;
    uint16_t ems;
    uint16_t page_size;  // index into page_sizes_
  };
  struct ClassStats {
    long rows = 0, pages = 0;
    int first_page = 0, last_page = 0;
  };
  struct FurnitureStats {
    long pages = 0;
    int last_page = 0;
  };
  uint16_t page_size_index(const PageFrame& page);
  void end_page();

  std::map<long, double> ems_by_size_;       // quarter points → ems of text
  std::map<long, double> bold_ems_by_size_;  // the bold part of it
  std::map<std::pair<long, long>, double> pitches_;  // (quarter points, baseline distance in tenths of the size) → weight
  std::vector<Sample> samples_;
  uint64_t seen_samples_ = 0;
  uint64_t rng_ = 0x2545F4914F6CDD1Dull;
  std::vector<std::pair<long, long>> page_sizes_;
  std::map<std::tuple<Band, long, std::string>, FurnitureStats> furniture_;
  std::map<std::pair<Band, long>, FurnitureStats> slots_;  // heads and feet, by place alone
  std::vector<Row> page_rows_;  // the rows of the page being read (their places only)
  PageFrame page_;
  std::map<HeadingClass, ClassStats> classes_;
  int pages_ = 0, last_page_ = 0;
};

// Rows from `i` that read as one heading if any: of one look, each close below the one before and
// under it, the later ones without a mark of their own, none but the last ending a sentence.
// Returns the index after the last. A heading wraps to at most kHeadingRows rows.
size_t look_run(const std::vector<Row>& rows, size_t i);
constexpr size_t kHeadingRows = 3;

// Rows' texts as one: ideographs meet without a blank, Latin words with one, and a word hyphenated
// at the end of a row is mended.
std::string join_rows(const std::vector<Row>& rows, size_t from, size_t to);

// The key of a running header or footer's text: digits as one "#", blanks left out.
std::string furniture_key(std::string_view text);

// Quarter points of a size.
long quarter_points(double size);

}  // namespace pdftools::markdown
