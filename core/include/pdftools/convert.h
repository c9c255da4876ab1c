#pragma once
// Conversion routines behind the conversion and compression tabs. Each takes the input path and the
// output folder; outputs are named output folder + "/" + get_file_name(input) + suffix, written under
// a temporary name and renamed into place. Failures throw pdftools::Error.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "pdftools/error.h"
#include "pdftools/progress.h"

namespace pdftools {

// What the conversions of a PDF take besides their paths.
struct ConvertOptions {
  std::string password;  // opens an encrypted input; an input that needs none ignores it
};

// Every conversion of a PDF refuses a file in which no reader finds a page (Damaged) and writes
// nothing then. Each comes in two forms: with the options, and without (no password).

// Plain text of every page into base + ".txt" (UTF-8); a document without any text (a scan) is
// refused with NoText.
void pdf2txt(const std::string& in_file, const std::string& out_file, const Progress& progress = {});
void pdf2txt(const std::string& in_file, const std::string& out_file, const ConvertOptions& options,
             const Progress& progress = {});

// A flowing Word document (.docx) into base + ".docx", rebuilt from the page layout: paragraphs from
// text lines (Chinese lines joined without a space, others with one) with their font size, bold and
// italic; headings (styles "Heading1"–"Heading4") from text height and Chinese marks (一、 （一）);
// ruled tables as Word tables with merged cells; images at their size on the page (JPEG as stored,
// others as PNG), in reading order. One section per run of pages with equal size and margins (from
// the content's extent), a page break between pages. Page numbers at the top or bottom are dropped.
// Fails when the input is missing, not a PDF or not opened by the password, or the output folder
// is missing; nothing is written then.
void pdf2word(const std::string& in_file, const std::string& out_file, const Progress& progress = {});
void pdf2word(const std::string& in_file, const std::string& out_file, const ConvertOptions& options,
              const Progress& progress = {});

// The HTML page of get_html into base + ".html" (UTF-8).
void pdf_cv_html(const std::string& in_file, const std::string& out_file, const Progress& progress = {});
void pdf_cv_html(const std::string& in_file, const std::string& out_file, const ConvertOptions& options,
                 const Progress& progress = {});

// One PNG per page (1.png, 2.png, ...) into a folder of `out_file` named after the input (base
// name; "-2", "-3" … appended when a folder of that name already holds files, so an earlier run's
// images are never replaced). Notes "PDF file {in_file} converted to {n} images." Returns the folder.
std::string pdf2images(const std::string& in_file, const std::string& out_file, const Progress& progress = {});
std::string pdf2images(const std::string& in_file, const std::string& out_file, const ConvertOptions& options,
                       const Progress& progress = {});

// The info record, one "key: value" line per entry; `out_file` is ignored.
std::string pdf_meta(const std::string& in_file, const std::string& out_file);

// One workbook from a PDF whose pages each carry one ruled table (typically one long table under a
// header row on the first page): out_file + "/" + base + ".xlsx", one worksheet, the first page's
// first row as header (line feeds removed), then every data row in page order; no row numbers.
// Notes each page index (from 0) before reading it. A first page without a table fails with
// NoTable. A later page is taken under the header by position; when its column count differs, a
// warning is noted and, if the page has exactly one column, its cells go under the first label;
// otherwise the conversion stops (Unsupported). Data cells lose their line feeds. The workbook is
// written only at the end, so a failure leaves none.
void pdf2excel(const std::string& in_file, const std::string& out_file, const Progress& progress = {});
void pdf2excel(const std::string& in_file, const std::string& out_file, const ConvertOptions& options,
               const Progress& progress = {});

// The conversion tab's Excel choice: pdf2excel with the same arguments.
void pdf_to_excel(const std::string& in_file, const std::string& out_file, const Progress& progress = {});
void pdf_to_excel(const std::string& in_file, const std::string& out_file, const ConvertOptions& options,
                  const Progress& progress = {});

// Binds the images of folder `in_file` into the PDF file `out_file`.
void img2pdf(const std::string& in_file, const std::string& out_file, const Progress& progress = {});

// Word document to base + ".pdf" through LibreOffice (headless, a private profile per run with
// macros off and linked content never fetched). A ".doc" input (exactly that ending) is first
// converted to input + "x" (".docx") beside it, which stays; when a file of that name is already
// there it is left alone and the ".docx" is made in a private temporary folder instead. Then that
// file is converted, so "report.doc" and "report.docx" both give "report.pdf".
void word2pdf(const std::string& in_file, const std::string& out_file, const Progress& progress = {});

// Helper programs (LibreOffice for word2pdf, the HTML renderer for html2pdf) run in a sandbox with
// no network and nothing of the user's files but the input's folder, where the system allows it.
// Empty when they do; otherwise one line saying why not, for the front end to show.
std::string helper_sandbox_note();

// How html2pdf treats the page; the defaults are the safe ones.
struct HtmlOptions {
  bool javascript = false;                  // run the page's scripts
  std::chrono::seconds time_limit{120};     // a page not printed by then is an Error(Timeout)
};

// HTML file (UTF-8) to base + ".pdf" on A4 pages with Chromium's layout: character references
// unescaped in one pass, the result printed, every "font-family:" turned into "custom:" so the text
// takes the default face (a Simplified Chinese one). The page may load local files from its own
// folder only; other files, the network, XHR/fetch and WebSockets are refused and count as failed.
// Returns how many resources failed to load.
int html2pdf(const std::string& in_file, const std::string& out_file, const Progress& progress = {});
int html2pdf(const std::string& in_file, const std::string& out_file, const HtmlOptions& options,
             const Progress& progress = {});

// One file's outcome in a run of html2pdf over several files.
struct HtmlResult {
  std::string input;             // as given
  std::string output;            // out_file + "/" + base + ".pdf", written only when `failure` is empty
  int errors = 0;                // resources that failed to load
  std::optional<Error> failure;  // why this file gave no PDF
};

// html2pdf of several files into one output folder with the same options, all printed by one
// renderer process (starting it costs more than a small page): each PDF is renamed into place as it
// is finished. Each page may read only from its own folder. Returns one result per input, in
// order; a file that fails (missing, not UTF-8, cannot be rendered, over the time limit, or named
// like an earlier file of the list so that it would replace that one's PDF) has its failure there
// and costs the others nothing. Progress counts files. Throws only for what stops the whole run: the
// output folder missing, the renderer not installed (when some file is left to render), and
// Cancelled, which ends the renderer and leaves nothing of the file in progress (PDFs finished
// before stay).
std::vector<HtmlResult> html2pdf(const std::vector<std::string>& in_files, const std::string& out_file,
                                 const HtmlOptions& options = {}, const Progress& progress = {});

struct CompressOptions {
  // Colour, grey and CMYK images shown above `threshold_dpi` are downsampled to `target_dpi` (soft
  // masks with them) and stored as JPEG of this quality, when that is smaller. JPEG 2000 images
  // become JPEG and lossless photographs JPEG, 1-bit images CCITT G4, each only when smaller.
  // Palette images, fax and JBIG2 images stay as they are; 1-bit images (stencil masks included)
  // keep their bits exactly.
  int target_dpi = 150;
  double threshold_dpi = 225;
  int jpeg_quality = 75;
  // Opens an encrypted input; the copy keeps the input's protection.
  std::string password;
};

// Writes an optimised, linearised copy to out_file + "/" + base + ".pdf": images as above, then
// lossless work (Flate level 6, object streams, unused resources dropped where pages share them).
// Never larger than the input: when optimising does not help, the input is written linearised and
// otherwise unchanged if that is no larger and it was not linearised yet, or else copied as it is.
// A file a first look finds nothing to gain in (no image to change and nearly all bytes in image
// data) is copied as it is at once; a file without any page is refused (Damaged). A damaged input
// (cut off before its end) is never copied as it is: its repaired rewrite is written, even when
// larger. The output may
// be the input itself. An encrypted input is opened with `options.password` (one that opens
// without needs none) and keeps its encryption. Failures name the input or the output, never a
// file of the work in between. Reports pages looked at, then images done.
void compress(const std::string& in_file, const std::string& out_file, const CompressOptions& options = {},
              const Progress& progress = {});

}  // namespace pdftools
