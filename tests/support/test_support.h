#pragma once
// Helpers for tests: scratch folders, running the built pdf_tools, small PDF and image fixtures.
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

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

// Page `page` (1-based) rendered by poppler at `dpi` in RGB, rows top to bottom.
struct Raster {
  int width = 0, height = 0;
  std::string rgb;  // 3 bytes per pixel
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(rgb.data()) + 3 * (static_cast<size_t>(y) * width + x);
  }
};
Raster render(const std::string& pdf_path, int page, int dpi, const std::string& password = "");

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

// A tmpfs of `size` (mount's form: "200k") mounted on `dir` (made here) while it lives, for
// full-disk tests; mounting needs root, so check mounted() and skip without it.
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, const std::string& size);
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk();
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace testing_support
