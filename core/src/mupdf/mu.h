#pragma once
// MuPDF services for the rest of the library, without MuPDF types. Every call may throw
// pdftools::Error with MuPDF's message. Objects are used by one thread at a time; a worker that
// runs in parallel opens its own Document.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdftools/progress.h"

namespace pdftools::mu {

// A rendered page: 8-bit samples, `components` per pixel, rows `stride` bytes apart.
class Pixmap {
 public:
  struct Impl;
  explicit Pixmap(std::unique_ptr<Impl> impl);
  Pixmap(Pixmap&&) noexcept;
  Pixmap& operator=(Pixmap&&) noexcept;
  ~Pixmap();

  int width() const;
  int height() const;
  int components() const;
  int stride() const;
  const unsigned char* samples() const;

  void save_png(const std::string& path) const;
  void save_jpeg(const std::string& path, int quality) const;

 private:
  std::unique_ptr<Impl> impl_;
};

class Document {
 public:
  struct Impl;
  // Opens any document MuPDF reads, unlocked with `password` when it needs one (it stays locked
  // when the password is wrong). Damaged PDFs are repaired as far as MuPDF can, and read through
  // qpdf (page tree rebuilt) when MuPDF finds no page; a document in which no reader finds a page
  // is refused as Damaged.
  static Document open(const std::string& path, const std::string& password = "");
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  bool needs_password() const;
  // The path it was opened from, for messages.
  const std::string& path() const;
  // True when the password unlocks the document.
  bool authenticate(const std::string& password);
  // Throws a clear error when the document is still locked.
  void require_unlocked() const;

  int page_count() const;
  // MuPDF's metadata entry (e.g. "format", "encryption", "info:Title"); empty when absent.
  std::optional<std::string> metadata(const char* key) const;
  std::string page_text(int index) const;
  std::string page_html(int index) const;
  // Renders at `zoom` × 72 dpi in RGB without alpha.
  Pixmap render_page(int index, float zoom) const;

  Impl& impl() const { return *impl_; }

 private:
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Rewrites a damaged PDF as MuPDF repairs it (a fresh cross-reference table, unreachable objects
// dropped), for tools that read less tolerantly. The input is opened with `password`; the copy
// keeps its encryption.
void save_repaired_copy(const std::string& input, const std::string& password, const std::string& output);

// Whether a page of `width` × `height` points is no larger than A3 either way round (with room for
// a scanner's rounding): a sheet of paper, as a scan's stated resolution should make it.
bool paper_sized(double width, double height);

// Writes a PDF with one page per image (one per page of a multi-page TIFF), turned upright by a
// JPEG's EXIF orientation, at the image's own resolution when it states one (PNG pHYs, JPEG JFIF or
// EXIF, TIFF tags) that gives a page no larger than A3, else `dpi` (72 / dpi points per pixel). Every image is opened and checked
// before anything is written (a damaged JPEG is refused: Damaged); JPEG data is embedded as stored.
// Reports pages done of total.
void write_images_as_pdf(const std::vector<std::string>& image_paths, const std::string& output,
                         double dpi, const Progress& progress = {});

// A one-page PDF whose page (`width` × `height` points) shows `content`, a content stream that may
// use the resources /F1 (the font below, at any size) and /GS1 (an ExtGState setting the fill
// opacity `fill_opacity`). `font_data` is an OpenType or TrueType font file embedded as a Type0 font
// with Identity-H encoding (codes are glyph ids, 2 bytes each) and a ToUnicode map; empty text
// means the standard font Helvetica with WinAnsiEncoding instead.
struct SinglePage {
  double width = 0;
  double height = 0;
  std::string content;
  std::string font_data;
  double fill_opacity = 1;
};
void write_single_page(const SinglePage& page, const std::string& output);

// A zip archive at `path` holding the entries in order; `compress` deflates an entry (stored
// otherwise, e.g. JPEG data that deflating would not shrink).
struct ZipEntry {
  std::string name;
  std::string data;
  bool compress = true;
};
void write_zip(const std::string& path, const std::vector<ZipEntry>& entries);

// An image decoded to 8-bit interleaved samples: `components` colour samples per pixel, then one
// alpha sample when `alpha` is set.
enum class ColourSpace { Grey, Rgb, Cmyk };
struct DecodedImage {
  int width = 0;
  int height = 0;
  int components = 0;
  bool alpha = false;
  ColourSpace space = ColourSpace::Rgb;
  std::vector<unsigned char> samples;
};

// Decodes JPEG 2000 data (a JPXDecode stream) as MuPDF draws it, in the colour space the data
// names (grey, RGB or CMYK; others fail with Unsupported).
DecodedImage decode_jpx(const std::string& data);

// CCITT Group 4 (K -1) encoding of 1-bit rows, packed, each row starting on a byte, with PDF's
// default polarity (a 0 bit is black, BlackIs1 false).
std::string encode_ccitt_g4(const unsigned char* rows, int columns, int height);

}  // namespace pdftools::mu
