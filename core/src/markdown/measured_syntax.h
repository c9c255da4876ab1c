#pragma once
// The measured rule set: headings, list items and paragraphs found with the document's own
// measures (body size and pitch, column edges, running headers, ranked heading looks) instead of
// fixed heights and margins.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "markdown/measure.h"
#include "markdown/syntax.h"

namespace pdftools::markdown {

enum class BlockKind { heading, paragraph, list_item, furniture, dropped };

// Rows of a pile read as one unit of the document.
struct Block {
  BlockKind kind = BlockKind::paragraph;
  int level = 0;   // headings: 1–4
  bool title = false;  // the document's title (a level-1 heading)
  Mark mark;       // the mark its first row starts with
  std::vector<size_t> rows;  // indices into the pile's rows, in order
  std::string text;          // the rows' texts joined; marks kept
  bool centred = false;      // centred in its column
  // For joining later rows, also across piles and pages.
  Box first;                 // the first row's box
  double size = 0;
  double next_left = 0;      // how far right a continuation row may start
  double pitch = 0;          // the distance of its rows' baselines, once it has two on one page
  bool has_continuation = false;
};

class MeasuredSyntax : public Syntax {
 public:
  explicit MeasuredSyntax(DocumentMeasures measures = {});
  const DocumentMeasures& measures() const { return measures_; }

  // The blocks of one pile's rows on `page`.
  std::vector<Block> blocks(const PageFrame& page, const std::vector<Row>& rows) const;
  // The cover: after the document's title, the unnumbered headings of its page (a subtitle, a
  // date) are the title page's text, not chapters. `title_page` carries the title's page from
  // pile to pile (0 before the title).
  static void cover(std::vector<Block>& blocks, const PageFrame& page, int& title_page);
  // Whether row `next` continues `block`, whose last row is `last`: the same text size, `last`
  // runs to the right edge of its column (the first word of `next` would have fitted otherwise),
  // `next` starts at the block's left edge (or its hanging indent) and no mark of its own, and,
  // on one page, stands one line pitch below. `right` is the right edge to use when the measures
  // know no column there.
  bool continues(const Block& block, const Row& last, const PageFrame& last_page, const Row& next,
                 const PageFrame& page, double right) const;
  // The right edge of a pile's rows where the measures know no column: the third-furthest end of
  // its rows, or, with fewer rows, the margins taken as even.
  static double fallback_right(const PageFrame& page, const std::vector<Row>& rows);
  // A block's Markdown: "#" × level for headings, "- " or the item's own number for list items,
  // escaped text for paragraphs; "\n\n" after it.
  static std::string markdown(const Block& block);
  // Two rows' texts as one: ideographs meet without a blank, Latin words with one, and a word
  // hyphenated at the end of a row is mended.
  static std::string join(const std::string& a, const std::string& b);

  // Line by line (for callers that have no rows): the pattern of a line read alone.
  std::string pattern(const Element& line) const override;
  bool newline(const Element& line) const override;
  std::string purify(const Element& line) const override;
  std::optional<std::string> paragraph_markdown(const std::vector<Element*>& lines) const override;

 private:
  // The block a row starts: furniture, page number, heading (with the rows that wrap it), list
  // item or paragraph. `end` receives the index after its last row.
  Block start_block(const PageFrame& page, const std::vector<Row>& rows, size_t i, double right, size_t& end) const;
  double right_edge(const PageFrame& page, const Box& row, double fallback) const;

  DocumentMeasures measures_;
};

// Writes the blocks of paragraph piles and the markup of table and image piles in order, joining a
// paragraph that runs on from one pile or page into the next; running headers and footers wait
// until such a paragraph has ended. `out` receives each block's Markdown (and whether it is the
// document's title).
class MeasuredEmitter {
 public:
  using Output = std::function<void(const std::string& markdown, bool title)>;
  MeasuredEmitter(const MeasuredSyntax& syntax, Output out) : syntax_(syntax), out_(std::move(out)) {}
  // Starts a page; `rows` are those of all its text piles, which show its own margins.
  void begin_page(const PageFrame& page, const std::vector<const Row*>& rows);
  void add_rows(const std::vector<Row>& rows);
  void add_markup(const std::string& markdown);
  void finish();

 private:
  void close();

  const MeasuredSyntax& syntax_;
  Output out_;
  PageFrame page_;
  int title_page_ = 0;
  std::optional<Block> open_;
  Row open_last_;
  PageFrame open_page_;
  double open_right_ = 0;
  std::vector<Block> waiting_;  // running headers and footers
};

}  // namespace pdftools::markdown
