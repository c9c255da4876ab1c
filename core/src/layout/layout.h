#pragma once
// The layout analyser's page model, free of MuPDF types: per page an ordered tree of elements with
// boxes in PDF units (x to the right, y up, origin at the lower left of the visible page, i.e. the
// crop box after the page's rotation). Text is grouped like pdfminer with its default parameters:
// characters into horizontal text lines, lines into text boxes, boxes from the top of the page down.
//
// Users: the Markdown converter (piles, tables) and any other feature that needs rules, text lines
// and images of a page. Elements are distinct objects compared by identity; the page layout owns
// them, and code that groups them keeps plain pointers while the layout lives.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pdftools::layout {

struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
  // Grows the box to cover `b`; the `first` box of a union takes b's place.
  void extend(const Box& b, bool first) {
    if (first) {
      *this = b;
      return;
    }
    x0 = b.x0 < x0 ? b.x0 : x0;
    y0 = b.y0 < y0 ? b.y0 : y0;
    x1 = b.x1 > x1 ? b.x1 : x1;
    y1 = b.y1 > y1 ? b.y1 : y1;
  }
};

enum class Kind {
  figure,           // a form XObject: its elements are its children
  text_box,         // generic text box (not produced for horizontal text)
  text_box_h,       // horizontal text box: its children are horizontal text lines
  text_line,        // generic text line (vertical writing): its text may be empty
  text_line_h,      // horizontal text line: `text` holds its characters, a blank at word gaps
  rect,             // `re` or a closed axis-aligned four-point path, or a stroked axis-aligned
                    // segment widened to its line width (office-suite table borders), or a rule
                    // along the grid that cell boxes or a shaded grid draw (see cell_boxes.h)
  image,            // an image XObject or inline image: see `image`
  curve,            // any other path
  character,        // one glyph (only kept when AnalyseOptions::keep_characters)
  line,             // a straight segment that is not a rule
};

// Printable name of a kind, e.g. "horizontal text line".
const char* kind_name(Kind kind);

// Decodes an image to a PNG file's bytes (implemented by the analyser, which keeps what it needs;
// valid while the Analyser's document is open, which the decoder itself keeps open). Throws
// pdftools::Error when the image cannot be decoded.
class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;
  virtual std::string to_png() const = 0;
};

struct ImageData {
  std::string name;          // resource name ("Im0"), or a generated one for inline images
  bool has_stream = true;    // false when no data could be read for the image
  std::string raw;           // the stream's bytes as stored in the file, undecoded
  std::vector<std::string> filters;  // stream filters in order, e.g. {"FlateDecode"}
  int width = 0, height = 0, bits_per_component = 0;
  std::string colorspace;    // e.g. "DeviceRGB", "ICCBased", "Indexed"; empty when unknown
  std::shared_ptr<const ImageDecoder> decoder;  // decodes the pixels; may be null
};

// One character as the analyser sees it, before grouping. Its text lives inline (a page can hold
// 100,000 of them): one code point, or the few of a ligature, as UTF-8; longer text is cut.
struct Glyph {
  Box box;
  char text[15] = {};
  bool vertical = false;  // from a vertical-writing font
  bool bold = false;      // from a bold font (by its flags or its name)
  bool italic = false;    // from an italic or oblique font

  static Glyph make(const Box& box, std::string_view text, bool vertical = false, bool bold = false,
                    bool italic = false) {
    Glyph g;
    g.box = box;
    g.vertical = vertical;
    g.bold = bold;
    g.italic = italic;
    g.append(text);
    return g;
  }
  std::string_view str() const {
    size_t n = 0;
    while (n < sizeof text && text[n]) ++n;
    return {text, n};
  }
  void append(std::string_view s) {
    size_t n = str().size();
    if (n + s.size() > sizeof text) return;  // keep whole code points only
    for (char c : s) text[n++] = c;
  }
};

struct Element {
  Kind kind = Kind::curve;
  Box box;
  std::string text;  // text lines and characters
  std::vector<std::unique_ptr<Element>> children;
  std::unique_ptr<ImageData> image;  // images only
  // Text lines: set when most of the line's characters come from a bold (italic) font, or are
  // made bold by drawing them twice (stroked over their fill, or overprinted a little aside).
  bool bold = false;
  bool italic = false;
  // Text lines: the font size most of its characters carry; 0 when unknown (then the height serves).
  // The line's box is taller than that when fonts of different descents meet on the line.
  double size = 0;
  // Rectangles: how the shape was painted. A stroked one is drawn by its outline (a border, a cell
  // box); a filled one is an area (a rule drawn as a thin bar, shading, a highlight). `fill_light` is
  // the fill's lightness from 0 (black) to 1 (white); 0 for shapes that are only stroked.
  bool stroked = false;
  bool filled = false;
  float fill_light = 0;
  // Text lines, with AnalyseOptions::keep_glyphs: the line's characters, in one array.
  std::vector<Glyph> glyphs;

  double x0() const { return box.x0; }
  double y0() const { return box.y0; }
  double x1() const { return box.x1; }
  double y1() const { return box.y1; }
  double width() const { return box.width(); }
  double height() const { return box.height(); }
  // The text size of a line: `size` when known, else the box's height.
  double text_size() const { return size > 0 ? size : box.height(); }
};

struct PageLayout {
  int page_id = 0;  // page number from 1
  Box box;          // the visible page: (0, 0, width, height)
  std::vector<std::unique_ptr<Element>> children;
};

struct AnalyseOptions {
  // pdfminer's defaults.
  double char_margin = 2.0;
  double line_overlap = 0.5;
  double word_margin = 0.1;
  double line_margin = 0.5;
  // Keep each glyph as a `character` child of its text line (costs memory on long documents).
  bool keep_characters = false;
  // Keep each line's glyphs in Element::glyphs: the same knowledge at a fraction of the cost (one
  // array per line rather than an element per glyph).
  bool keep_glyphs = false;
  // Opens an encrypted document (one that opens without a password ignores it).
  std::string password;
};

// The glyphs of a text line: its Element::glyphs, or its `character` children; none when it kept
// neither.
std::vector<Glyph> glyphs_of(const Element& line);

// Groups characters (in content order) into text boxes of text lines, pdfminer-style, and returns
// the boxes from the top of the page down. Whitespace-only lines are dropped. A character drawn
// again over itself, at the same place or a little aside (the overprint that fakes a bold face), is
// kept once and counts as bold. Exposed for tests and for callers that bring their own glyphs.
// `rules` (may be empty): thin vertical rules of the same page (up to 2.5 wide, taller than
// wide; others are ignored). Two characters with such a rule
// between them are never put on one line: in a tightly ruled table, neighbouring cells' text would
// otherwise merge into one line that lies in no single cell and is lost to the table grid.
std::vector<std::unique_ptr<Element>> group_text(const std::vector<Glyph>& glyphs,
                                                 const AnalyseOptions& options,
                                                 const std::vector<Box>& rules = {});

// A PDF opened for analysis; pages are analysed one at a time, in any order, on one thread at a
// time. Content that pdfminer would not see either is skipped: annotations, shadings.
class Analyser {
 public:
  // Throws pdftools::Error when the file cannot be opened, is not a PDF, stays locked after
  // `options.password` (WrongPassword), or has no page that any reader finds (Damaged).
  explicit Analyser(const std::string& path, AnalyseOptions options = {});
  // The same for a PDF held in memory (the bytes are copied).
  static Analyser from_memory(std::string_view pdf, AnalyseOptions options = {});
  Analyser(Analyser&&) noexcept;
  Analyser& operator=(Analyser&&) noexcept;
  ~Analyser();

  int page_count() const;
  // Analyses page `index` (from 0); the layout's page_id is index + 1.
  std::unique_ptr<PageLayout> analyse(int index) const;

  struct Impl;

 private:
  Analyser();
  std::unique_ptr<Impl> impl_;
};

}  // namespace pdftools::layout
