#pragma once
// Helpers for tests: scratch folders, running the built pdf_tools, small PDF and image fixtures.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "pdftools/progress.h"

namespace testing_support {

namespace fs = std::filesystem;

// What an operation notes through the Progress it is given, collected from any thread.
class NoteLog {
 public:
  explicit NoteLog(const std::atomic<bool>* cancel = nullptr, pdftools::Progress::Callback callback = {});
  NoteLog(const NoteLog&) = delete;
  NoteLog& operator=(const NoteLog&) = delete;
  // The Progress to hand the operation; it must not outlive the log.
  const pdftools::Progress& progress() const { return progress_; }
  // Every note's text with a line feed, as the command line prints them.
  std::string text() const;
  std::vector<pdftools::Note> notes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<pdftools::Note> notes_;
  pdftools::Progress progress_;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when killed
  std::string out;
  std::string err;
};

// Runs a program with arguments (no shell), capturing its output.
RunResult run(const std::vector<std::string>& argv, const std::string& cwd = "");
// Runs the built pdf_tools.
RunResult run_pdf_tools(const std::vector<std::string>& args, const std::string& cwd = "");

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

// A minimal valid PDF: one page per entry, each with its size in points and lines of ASCII text
// set in Helvetica 12 from the top left. `info_title` goes into the document information.
struct PageSpec {
  double width = 612;
  double height = 792;
  std::vector<std::string> lines;
};
std::string make_pdf(const std::vector<PageSpec>& pages, const std::string& info_title = "");

// One page of `page_w` × `page_h` points covered by one JPEG image XObject (DCT data as given).
std::string make_image_pdf(const std::string& jpeg, int px_w, int px_h, double page_w, double page_h);

// Page `page` (from 1) rendered by poppler in grey at `dpi`: width, height and samples.
struct GreyImage {
  int width = 0, height = 0;
  std::string samples;
};
GreyImage render_grey(const std::string& pdf_path, int page, int dpi);
// Mean absolute difference of two equally sized grey renderings (0..255); -1 when sizes differ.
double mean_difference(const GreyImage& a, const GreyImage& b);

// A PDF with hand-written content streams. Objects: 1 catalog, 2 page tree, 3 Helvetica, then
// `extra_objects` as objects 4, 5, … (refer to them by those numbers), then pages and contents.
// `resources` is the inside of the page's resource dictionary ("/Font << /F1 3 0 R >>" when empty).
struct RawPage {
  double width = 612;
  double height = 792;
  std::string content;
  std::string resources;
  std::string extra_entries;  // e.g. "/Rotate 90 /CropBox [0 0 300 300]"
};
std::string make_raw_pdf(const std::vector<RawPage>& pages, const std::vector<std::string>& extra_objects = {});
// A PDF of the given object bodies, numbered from 1 (object 1 is the catalog), with a classic
// cross-reference table; `trailer_extra` goes into the trailer (e.g. " /Info 4 0 R").
std::string assemble_pdf(const std::vector<std::string>& objects, const std::string& trailer_extra = "");
// A stream object's text: "<< entries /Length n >>\nstream\n" data "\nendstream".
std::string pdf_stream(const std::string& dict_entries, const std::string& data);

// Pages of text in the fonts office documents use, which every reader extracts: "song" (BaseFont
// SimSun, regular) and "hei" (SimHei, the heavy face Chinese headings take), Type0 fonts that are
// not embedded, with a ToUnicode map and an advance of one em for ideographs and full-width forms
// (ASCII in their runs is set in Courier, or Courier-Bold beside "hei": 0.6 em a character); and
// "helv", "helv-bold", "courier", "courier-bold" (standard faces, Latin text only). `content` is drawn after the runs (raw operators: rules, Latin text in /Helv),
// `extra_entries` go into the page dictionary (e.g. "/CropBox [...]").
struct TextRun {
  std::string font;  // "song", "hei", "helv", "helv-bold", "courier", "courier-bold"
  double size = 10.5, x = 0, y = 0;
  std::string text;  // UTF-8
  int render_mode = 0;  // the text rendering mode (Tr): 2 fills and strokes
};
struct TextPage {
  std::vector<TextRun> runs;
  double width = 595.28, height = 841.89;  // A4
  std::string content;
  std::string extra_entries;
};
std::string make_text_pdf(const std::vector<TextPage>& pages);

// An image XObject holding JPEG bytes as stored (DCTDecode, RGB).
std::string jpeg_xobject(const std::string& jpeg, int width, int height);

// Image files: an RGB gradient of the given size.
std::string make_png(int width, int height, bool alpha = false);
std::string make_jpeg(int width, int height);
// `png` with its pHYs chunk replaced by one stating `dpi_x` × `dpi_y` dots per inch (in pixels per
// metre, as PNG stores them; `metre` false stores an aspect ratio only), or removed when `dpi_x` is 0.
std::string png_with_resolution(const std::string& png, double dpi_x, double dpi_y, bool metre = true);
// A JPEG of raw samples: `components` 1 (grey), 3 (RGB) or 4 (CMYK) bytes a pixel, rows from the
// top. CMYK goes out as libjpeg writes it, with Adobe's marker (whose convention is inverted ink);
// `adobe_marker` false leaves the marker out. `app1` adds an APP1 segment (EXIF).
std::string encode_jpeg(int width, int height, int components, const std::string& samples, int quality = 90,
                        bool adobe_marker = true, const std::string& app1 = "");

// Image size read from a PNG or JPEG file's header; {0,0} if unknown.
std::pair<int, int> image_size(const std::string& bytes);

// Page sizes of a PDF as pdfinfo (poppler) reads them, in points.
std::vector<std::pair<double, double>> page_sizes(const std::string& pdf_path);

// Text of each page as pdftotext (poppler) reads it, first to last.
std::vector<std::string> page_texts(const std::string& pdf_path, const std::string& password = "");

// Outline entries as MuPDF reads them (mutool show ... outline): depth from 1, title, 1-based page.
struct OutlineEntry {
  int depth = 1;
  std::string title;
  int page = 0;
  bool operator==(const OutlineEntry&) const = default;
};
std::vector<OutlineEntry> outline_of(const std::string& pdf_path);
// For test failures: {depth, "title", page}.
inline void PrintTo(const OutlineEntry& e, std::ostream* os) {
  *os << '{' << e.depth << ", \"" << e.title << "\", " << e.page << '}';
}

// The links of each page as MuPDF resolves them, in the page's order: a page of the document as
// "#page=N" (named destinations resolved), other targets as MuPDF gives their URI.
std::vector<std::vector<std::string>> links_of(const std::string& pdf_path);

// Named destinations as poppler reads them (pdfinfo -dests): name and 1-based page.
std::vector<std::pair<std::string, int>> named_destinations(const std::string& pdf_path);

// Page `page` (1-based) rendered by poppler at `dpi` in RGB, rows top to bottom.
struct Raster {
  int width = 0, height = 0;
  std::string rgb;  // 3 bytes per pixel
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(rgb.data()) + 3 * (static_cast<size_t>(y) * width + x);
  }
};
Raster render(const std::string& pdf_path, int page, int dpi, const std::string& password = "");

// Office outputs read back. A worksheet of an .xlsx (1 = the first) as rows of cells ("" where a
// cell is absent), and the names of its worksheets in order.
std::vector<std::vector<std::string>> sheet_rows(const std::string& xlsx, int sheet = 1);
std::vector<std::string> sheet_names(const std::string& xlsx);
// Each row of table `index` (from 0) of a .docx's document.xml as its cells: the text, plus
// "/span N", "/restart" or "/continue" when the cell is merged.
std::vector<std::vector<std::string>> docx_table_rows(const std::string& document_xml, size_t index = 0);
// Each row of HTML table `index` (from 0) in a Markdown text as its cells: "text", or
// "text|colspan|rowspan" when the cell spans.
std::vector<std::vector<std::string>> markdown_table_rows(const std::string& md, size_t index = 0);

// Names of the entries of a folder, sorted.
std::vector<std::string> list_dir(const std::string& folder);

// The corpus of real documents beside the repository.
std::string corpus(const std::string& relative);

// Text without blanks, tabs, line and page breaks (to compare text that layout may break anywhere).
std::string without_spaces(const std::string& s);

// A TCP port on 127.0.0.1 that accepts connections nobody answers; tells whether any arrived (a
// converted document must not reach the network).
class Listener {
 public:
  Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();
  int port() const { return port_; }
  int connections() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Processes whose command line mentions `text`, by pid.
std::vector<int> processes_mentioning(const std::string& text);
// Of those, the ones whose program is called `name` (its /proc/PID/comm, e.g. "soffice.bin").
std::vector<int> processes_named(const std::string& name, const std::string& mentioning);

// A tmpfs of `size` (mount's form: "200k") mounted on `dir` (made here) while it lives, for
// full-disk tests; mounting needs root, so check mounted() and skip without it.
class SmallDisk {
 public:
  // `read_only`: nothing can be written in it, whoever asks (root included).
  SmallDisk(const std::string& dir, const std::string& size, bool read_only = false);
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk();
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace testing_support
