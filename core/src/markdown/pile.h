#pragma once
// A pile: a group of layout elements of one page (rules, text lines, images) that becomes one piece
// of Markdown. A page pile is filled from the page layout (`parse_layout`), then cut into table,
// paragraph and image piles in reading order (`split_piles`); each of those emits its Markdown
// (`gen_markdown`). Piles point into the page layout, which must outlive them.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "layout/layout.h"
#include "markdown/syntax.h"
#include "layout/table_grid.h"
#include "layout/text_columns.h"

namespace pdftools::markdown {

using layout::Element;
using layout::PageLayout;
using layout::GridCell;
using layout::TableGrid;
using layout::find_cells;
using layout::ink_centre;

// What a pile becomes: an HTML table, an image link, or paragraphs.
enum class PileKind { table, image, paragraph };

class Pile {
 public:
  // The tolerance of rule snapping and of every band, coverage and inside test.
  static constexpr double SEARCH_DISTANCE = layout::SEARCH_DISTANCE;

  std::vector<Element*> verticals;    // vertical rules (rectangles narrower than 1.0)
  std::vector<Element*> horizontals;  // horizontal rules (rectangles lower than 1.0)
  std::vector<Element*> texts;        // horizontal text lines
  std::vector<Element*> images;       // image elements
  std::string i_path;                 // the folder that image links are formed with
  // The file name (with extension) under which the writer saved this pile's image; empty until then.
  std::string image_file;
  // The image could not be decoded: no file, no link (as the Word converter leaves it out).
  bool image_left_out = false;
  // Text lines made here rather than by the analyser (pieces of lines cut at a table's cell
  // borders), kept alive as long as a pile refers to them.
  std::vector<std::shared_ptr<Element>> owned;
  // A table pile read from the columns of its text (see with_text_tables): its table, whose rules
  // are the only ones drawn. Null for ruled tables and other piles.
  std::shared_ptr<const layout::TextTable> text_table;

  Pile() = default;
  void set_i_path(const std::string& path) { i_path = path; }
  // table when there are vertical rules, else image when there are images, else paragraph.
  PileKind kind() const;
  // The kind's name: "table", "image" or "paragraph".
  std::string get_type() const;
  // A pile is true when it holds text lines.
  explicit operator bool() const { return !texts.empty(); }

  // ---- intake ----
  // Walks the layout depth first (explicit stack): text lines to `texts`, images to `images`,
  // rectangles narrower than 1.0 to `verticals`, else lower than 1.0 to `horizontals` (each snapped
  // onto the first earlier rule within 1.0 of its own rule group: rules whose extents overlap or
  // touch, directly or through others); stroked borders up to 2.5 wide count too, narrowed onto
  // their centre line; figures, boxes and generic lines are opened; curves, characters and lines
  // skipped. Fails with "Unrecognized type: %s" on any other kind.
  void parse_layout(PageLayout& layout);
  // Snaps `obj` onto the first rule of `lines` whose x0 ("x0", verticals) or y0 ("y0",
  // horizontals) is less than 1.0 away, replacing obj's box. Fails with "No such attr" otherwise.
  void _adjust_to_close(Element* obj, const std::vector<Element*>& lines, const std::string& attr) const;

  // ---- segmentation ----
  std::vector<Pile> split_piles() const;
  std::vector<Pile> _find_tables() const;
  std::vector<Pile> _find_paragraphs(const std::vector<Pile>& tables) const;
  std::vector<Pile> _find_images() const;
  // y0 of the first text line, else of the first image; fails with "The pile contains nothing".
  double _get_anything() const;
  // Whether obj's y0 or y1 lies in [bottom − 1, top + 1] (a band whose top equals its bottom too).
  static bool _is_overlap(double top, double bottom, const Element* obj);
  // (largest y1, smallest y0); (−inf, +inf) for no objects.
  static std::pair<double, double> _calc_top_bottom(const std::vector<Element*>& objects);
  static std::vector<Element*> _find_near_verticals(Element* start, const std::vector<Element*>& verticals);
  static std::vector<Element*> _find_included(double top, double bottom, const std::vector<Element*>& objects);

  // ---- Markdown ----
  // Fails with "Unsupported markdown type", "Unsupported syntax pattern" or "No images here".
  std::string gen_markdown(const Syntax& syntax) const;
  std::string _gen_paragraph_markdown(const Syntax& syntax) const;
  std::string _gen_image_markdown() const;
  Element* get_image() const;

  // ---- tables ----
  std::string _gen_table_markdown(const Syntax& syntax) const;
  TableGrid _gen_table_intermediate() const;
  std::string _intermediate_to_markdown(const TableGrid& intermediate) const;
  static std::string _create_tag(const std::string& tag_name, bool start, int level);
  static std::string _create_td_tag(const GridCell& cell);
  // The grid steps on this pile's rules and texts (see table_grid.h).
  static std::vector<double> _calc_coordinates(const std::vector<Element*>& axes, const std::string& attr,
                                               bool reverse) {
    return calc_coordinates(axes, attr, reverse);
  }
  bool _is_ignore_cell(double left, double top, double right, double bottom) const {
    return is_ignore_cell(verticals, horizontals, left, top, right, bottom);
  }
  bool _line_exists(double target, double minimum, double maximum, const std::string& direction) const {
    return line_exists(verticals, horizontals, target, minimum, maximum, direction);
  }
  static bool _fill_vertical_range(double bottom, double top, const Element& obj) {
    return fill_vertical_range(bottom, top, obj);
  }
  static bool _fill_horizontal_range(double left, double right, const Element& obj) {
    return fill_horizontal_range(left, right, obj);
  }
  std::pair<double, int> _find_exist_coor(double minimum, double maximum, size_t start_idx,
                                          const std::vector<double>& line_coor, const std::string& direction) const {
    return find_exist_coor(verticals, horizontals, minimum, maximum, start_idx, line_coor, direction);
  }
  std::vector<Element*> _find_cell_texts(double left, double top, double right, double bottom) const {
    return find_cell_texts(texts, left, top, right, bottom);
  }
  static bool _in_range(double left, double top, double right, double bottom, const Element& obj) {
    return in_range(left, top, right, bottom, obj);
  }

  // Debug rendering of the pile as SVG inside HTML.
  std::string gen_html() const;
};

// Sees that every text line of a page's piles (split_piles' result) is written once. A table pile
// first gets the borders its outer rules imply (see layout::implied_borders), and a line that
// crosses cell borders is cut at them (by its characters, when the layout kept them). A table
// pile keeps the lines that land in its cells, and the first table pile to place a line keeps it;
// its other lines become paragraph piles right before it (lines above its grid: captions, units)
// and right after it (lines beside or below the grid). A table pile whose grid has no cell is
// written as text. The other piles pass unchanged, in order.
std::vector<Pile> place_loose_lines(std::vector<Pile> piles);

// Tables drawn with horizontal rules only (booktabs), or ruled between their columns only, whose
// columns the text shows (see layout::find_text_tables on the page's rules and `page_pile`'s lines)
// become table piles in the place of their lines: the lines of a text pile before the table's
// first line stay before it, the others after it. Where a ruled grid and a text table overlap, one
// of them is the table (layout::settle_overlaps); a ruled pile whose grid makes no cell (corner
// dots, a lone bar) is text like any other. The other piles pass unchanged, in order.
std::vector<Pile> with_text_tables(const PageLayout& page, const Pile& page_pile, std::vector<Pile> piles);

// Markdown-significant characters at the start of a text are escaped with a backslash, so plain
// text never reads as a heading, list item, quote, fence, table row or HTML block.
std::string escape_block_start(const std::string& text);

// Removes, in place, every pile that holds neither a text line nor an image.
void clean_list(std::vector<Pile>& sp_arr);

// File extension from the first bytes of a file: ".jpeg", ".png", ".gif", ".bmp" or "".
std::string determine_image_type(const std::string& first_bytes);

// The extension an image is saved with: its stored bytes' type when they are a complete image file
// (JPEG, PNG, GIF, BMP), otherwise ".png" (decoded) when it can be decoded, otherwise "".
std::string saved_image_type(const layout::ImageData& image);

}  // namespace pdftools::markdown
