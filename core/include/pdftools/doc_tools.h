#pragma once
// Document tools: open a document, read its metadata, text and HTML, render pages to image files,
// bind a folder of images into one PDF. Shared by the conversion routines and `pdf_tools`.
// Every function throws pdftools::Error with a readable message on failure.
#include <memory>
#include <string>

#include "pdftools/progress.h"
#include <variant>
#include <vector>

namespace pdftools {

// An open document (any format MuPDF reads). Move-only; owned by whoever called get_doc.
class Document {
 public:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  int page_count() const;
  // True while the document is encrypted and no accepted password was given.
  bool is_locked() const;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Opens `filename`; a non-empty password is tried on it. A wrong password is not reported here:
// the document stays locked and the later steps refuse it with a clear message.
Document get_doc(const std::string& filename, const std::string& password = "");

// Metadata in MuPDF's order (format, title, author, subject, keywords, creator, producer,
// creationDate, modDate, trapped, encryption; empty text where absent), then "pageCount".
struct InfoEntry {
  std::string key;
  std::variant<std::string, long long> value;
  std::string value_text() const;
};
using InfoRecord = std::vector<InfoEntry>;
InfoRecord get_info(const Document& doc);

// Every page's plain text, first to last, nothing in between. Progress counts pages.
std::string get_text(const Document& doc, const Progress& progress = {});

// The page template; "{title}" and "{divs}" are filled in verbatim.
extern const char* const HTML_TEMPLATE;
// One HTML page: the template around every page's HTML fragment. Progress counts pages.
std::string get_html(const Document& doc, const Progress& progress = {});

// Renders every page at 72 dpi into `output` (or the folder derived by _get_output_folder) as
// 1.png, 2.png, ... (`type` "png" or "jpg"). Pages are rendered in parallel on all cores; the files
// are the same as a one-thread run. Returns the paths written, in page order.
std::vector<std::string> convert_pdf_to_images(const std::string& filename, const std::string& output = "",
                                               const std::string& type = "png",
                                               const std::string& password = "", const Progress& progress = {});
// The same with an explicit worker count (0 = one per core).
std::vector<std::string> convert_pdf_to_images(const std::string& filename, const std::string& output,
                                               const std::string& type, const std::string& password,
                                               unsigned workers, const Progress& progress = {});

// Resolutions accepted for page images, in dots per inch.
inline constexpr int kMinPageImageDpi = 1;
inline constexpr int kMaxPageImageDpi = 1200;

// Every option of convert_pdf_to_images in one place.
struct PageImageOptions {
  std::string output;       // folder; empty: derived by _get_output_folder
  std::string type = "png";  // "png" or "jpg"
  std::string password;
  int dpi = 72;          // kMinPageImageDpi..kMaxPageImageDpi, else InvalidArgument
  unsigned workers = 0;  // 0 = one per core
};
// Renders every page at `options.dpi`. Progress counts pages (reported from the workers, one call
// at a time). The images appear together when every page is done: a failed or cancelled run leaves
// none of its images behind (files of the same names from before are kept) and removes the output
// folder again when it created it and it is empty.
std::vector<std::string> convert_pdf_to_images(const std::string& filename, const PageImageOptions& options,
                                               const Progress& progress = {});

// Binds the images of `folder` (order of get_images) into one PDF at `output`, one page per image
// at the resolution the image states (PNG pHYs, JPEG JFIF density or EXIF, TIFF tags) when that
// makes a page no larger than A3, so a scan keeps its paper size; otherwise at 100 dpi (pixels ×
// 72 / 100 points). JPEG data goes in unchanged (turned upright by its EXIF
// orientation, Adobe's inverted CMYK marked so); PNG losslessly; a multi-page TIFF gives one page per
// page. A damaged JPEG is refused (Damaged) and nothing is written. Progress counts pages.
void make_pdf_from_images(const std::string& folder, const std::string& output, const Progress& progress = {});

// The same for image files given one by one, in the order given (the page organizer's inserted
// images). Throws InvalidArgument when the list is empty.
void make_pdf_from_image_files(const std::vector<std::string>& images, const std::string& output,
                               const Progress& progress = {});

// The folder's entries not starting with "." (files and folders), sorted by _filename_key; stable.
// Throws when numeric and text names are mixed.
std::vector<std::string> get_images(const std::string& folder);

// Sort key of a path's file name without its last extension: a number when the name is all decimal
// digits (any script, e.g. full-width), else the name itself.
struct FilenameKey {
  bool numeric = false;
  std::string digits;  // numeric: the value in ASCII digits, no leading zeros ("0" for zero)
  std::string text;    // otherwise: the name
  bool operator<(const FilenameKey& other) const;  // only between keys of the same kind
};
FilenameKey _filename_key(const std::string& path);

// `output` when non-empty; else the input's folder joined with its name without extension (with
// ".images" appended when that would be the input itself). Created with its parents if missing.
std::string _get_output_folder(const std::string& output, const std::string& filename);

}  // namespace pdftools
