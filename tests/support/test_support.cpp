/*
 * Builds the small PDF, PNG and JPEG inputs that tests need, runs programs on files, and turns
 * what those programs print into plain values a test can compare. The PDF builders are layered:
 * the text and image builders prepare page content and extra objects for make_raw_pdf, which
 * numbers them and leaves offsets and trailer to assemble_pdf. Most of the reading helpers go
 * through run, which starts a program, waits for it and returns its status and output, and then
 * parse that text. The classes tie a folder, a socket or a mount to an object's lifetime, so a
 * test that ends early still gives them up.
 */
#include "support/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

// Handed to posix_spawnp, so a program started by run inherits the test's environment, variables
// set with setenv included.
extern char** environ;

namespace testing_support {

// The lambda given to progress_ holds this, so the object must stay at its address for as long as
// progress_ can still report. The lock lets notes arrive on one thread while a test reads them on
// another.
NoteLog::NoteLog(const std::atomic<bool>* cancel, pdftools::Progress::Callback callback)
    : progress_(std::move(callback), cancel, [this](const pdftools::Note& note) {
        std::lock_guard lock(mutex_);
        notes_.push_back(note);
      }) {}

// Ends each note with a newline, so a search can match whole lines; with no notes the result is
// empty.
std::string NoteLog::text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& note : notes_) out += note.text + "\n";
  return out;
}

// The copy is made before the lock is released, so the caller can walk it while further notes come
// in.
std::vector<pdftools::Note> NoteLog::notes() const {
  std::lock_guard lock(mutex_);
  return notes_;
}

// mkdtemp writes the unique name over the X's in tmpl itself, so path_ may be taken from tmpl only
// after the call.
TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "pdftools-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

// Uses the error_code form because an exception leaving a destructor would end the test program;
// what cannot be removed stays behind.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Reads to the end of the stream and never asks for the file's size, which matters for files under
// /proc: they report size 0 but have content.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  // For an empty file this sets the fail bit of s, not of in, and the function still returns an
  // empty string.
  s << in.rdbuf();
  return s.str();
}

// Replaces an existing file's content. A path that cannot be opened is caught by the same check as
// a failed write, since the stream is then already in a failed state.
void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Sends the program's output to files instead of pipes, so a program that prints a lot cannot
// block on a full pipe while this function sits in waitpid. Only a program that cannot be started
// throws; a failing one is reported through status, with -1 when a signal ended it. argv needs at
// least the program's name, which is looked up in PATH.
RunResult run(const std::vector<std::string>& argv, const std::string& cwd) {
  TempDir tmp;
  std::string out_path = tmp / "out", err_path = tmp / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as input, a program that asks for something, such as a password, meets end of
  // file instead of waiting at the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  // The pointers lead into argv's own strings, which outlive the spawn call; the cast is needed
  // because the C interface takes non-const char pointers.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number instead of setting errno, so the message is made from
  // rc.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

RunResult run_pdf_tools(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv{PDF_TOOLS_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, cwd);
}

namespace {

// Puts a backslash before parentheses and backslashes, which would otherwise end a PDF literal
// string early or change its meaning: a(b) becomes a\(b\).
std::string pdf_escape(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') r += '\\';
    r += c;
  }
  return r;
}

}  // namespace

// Numbers the objects from 1 in the order given, so objects[0] must be the catalog: the trailer
// names 1 0 R as /Root. trailer_extra is pasted in directly after that reference and has to bring
// its own leading space, as in " /Info 4 0 R".
std::string assemble_pdf(const std::vector<std::string>& objects, const std::string& trailer_extra) {
  // The four bytes above 0x7F in the comment line are the usual PDF sign that the file holds
  // binary data.
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the first digit of "N 0
    // obj", where the xref table must lead.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  // Entry 0 is the head of the free list that the format demands, which is why the count, and
  // /Size below, are one more than the number of objects.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    // An xref entry must be exactly 20 bytes, as readers compute its position: 10 digits, a blank,
    // 5 digits, a blank, the n, then blank and newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailer_extra +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Writes each page's lines in 12 point Helvetica without wrapping, so a long line runs past the
// page edge.
std::string make_pdf(const std::vector<PageSpec>& pages, const std::string& info_title) {
  // Objects: 1 catalog, 2 pages, 3 font, 4 info, then per page: page, content.
  std::vector<std::string> objects;
  std::string kids;
  // Page i is object 5 + 2i and its content 6 + 2i, so two pages give /Kids 5 and 7 with contents
  // 6 and 8. The numbers are written before those objects exist; another object ahead of the pages
  // would mean changing both formulas.
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(5 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  objects.push_back("<< /Title (" + pdf_escape(info_title) + ") /Producer (tests) >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    const auto& p = pages[i];
    std::ostringstream content;
    // The first baseline lies 72 points from the left and top edges, at y = 770 on a page 842
    // high. T* then moves down by the 14 set with TL.
    content << "BT /F1 12 Tf 14 TL 72 " << (p.height - 72) << " Td\n";
    for (const auto& line : p.lines) content << "(" << pdf_escape(line) << ") Tj T*\n";
    content << "ET\n";
    std::ostringstream page;
    page << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " << p.width << " " << p.height
         << "] /Resources << /Font << /F1 3 0 R >> >> /Contents " << (6 + 2 * i) << " 0 R >>";
    objects.push_back(page.str());
    std::string c = content.str();
    // The content already ends in a newline, which /Length counts, so endstream can follow
    // directly.
    objects.push_back("<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "endstream");
  }
  return assemble_pdf(objects, " /Info 4 0 R");
}

// The newline before endstream is left out of /Length, so a reader gets data back byte for byte;
// compressed data such as a JPEG needs that.
std::string pdf_stream(const std::string& dict_entries, const std::string& data) {
  return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Embeds the JPEG bytes as they are. The size comes from the caller and is not checked against the
// image, and /DeviceRGB calls for a JPEG with three components.
std::string jpeg_xobject(const std::string& jpeg, int width, int height) {
  return pdf_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                        std::to_string(height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                    jpeg);
}

// Gives callers control over a page's content and resources. The extra objects are numbered from
// 4, so resources and extra_entries can refer to them by number.
std::string make_raw_pdf(const std::vector<RawPage>& pages, const std::vector<std::string>& extra_objects) {
  std::vector<std::string> objects;
  // Objects 1 to 3 are the catalog, the page tree and Helvetica. With one extra object, number 4,
  // the first page is object 5 and its content object 6.
  size_t first_page = 4 + extra_objects.size();
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(first_page + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (const auto& o : extra_objects) objects.push_back(o);
  for (size_t i = 0; i < pages.size(); ++i) {
    const auto& p = pages[i];
    std::ostringstream page;
    // Resources given by the caller replace the default, so a page that brings its own has to list
    // /F1 again if its content uses it.
    page << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " << p.width << " " << p.height << "] /Resources << "
         << (p.resources.empty() ? "/Font << /F1 3 0 R >>" : p.resources) << " >> " << p.extra_entries
         << " /Contents " << (first_page + 2 * i + 1) << " 0 R >>";
    objects.push_back(page.str());
    objects.push_back(pdf_stream("", p.content));
  }
  return assemble_pdf(objects, "");
}

namespace {

// Code points of UTF-8 text.
std::vector<char32_t> code_points(const std::string& s) {
  // Expects valid UTF-8. The lead byte gives the sequence length and its low bits the top of the
  // value, then each following byte adds six bits: E4 BD A0 gives 4, then 3D, then 20, which make
  // U+4F60.
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    // The second condition keeps a sequence cut short at the end of the text from being read past
    // its last byte.
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Splits at the start of the CJK blocks. make_text_pdf gives characters from here on a full em of
// width (1000) and the others half an em (500).
bool wide(char32_t c) { return c >= 0x2E80; }

// The glyph ids of the Type0 fonts: every code point of the document gets one, in order of value.
std::map<char32_t, int> cjk_ids(const std::vector<TextPage>& pages) {
  // The first pass only collects distinct code points, with 0 as a placeholder; the map's order
  // then decides the numbers. ASCII is left out because make_text_pdf shows it in Courier.
  std::map<char32_t, int> ids;
  for (const TextPage& p : pages)
    for (const TextRun& r : p.runs)
      if (r.font == "song" || r.font == "hei")
        for (char32_t c : code_points(r.text))
          if (c >= 0x80) ids.emplace(c, 0);
  // Numbering starts at 1 because glyph 0 is the one for missing characters. For a document with
  // U+00E9 and U+4E00 the ids are 1 and 2.
  int next = 1;
  for (auto& [c, id] : ids) id = next++;
  return ids;
}

// Pads to four digits but does not cut, so a value above FFFF would come out longer; make_text_pdf
// splits such code points into surrogates first.
std::string hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

// The operator that shows `text` in `font` (glyph ids of the Type0 fonts, a literal string else).
std::string show_text(const std::map<char32_t, int>& ids, const std::string& font, const std::string& text) {
  // Each glyph id takes two bytes, as Identity-H expects, so ids 1 and 2 become <00010002> Tj.
  // ids.at throws for a character without an id, ASCII included, so mixed text must be split by
  // font before it comes here.
  if (font == "song" || font == "hei") {
    std::string hex = "<";
    for (char32_t c : code_points(text)) hex += hex4(static_cast<unsigned>(ids.at(c)));
    return hex + "> Tj";
  }
  std::string lit = "(";
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') lit += '\\';
    lit += c;
  }
  // The font itself is not named here; the caller has to write the matching Tf first.
  return lit + ") Tj";
}

}  // namespace

// Lays out runs of text at given positions in named fonts, with Chinese text in Type0 fonts that
// are named but not embedded. One id table serves both Type0 fonts, so they can share the widths
// and the ToUnicode map through which a reader gets from glyph ids back to text.
std::string make_text_pdf(const std::vector<TextPage>& pages) {
  const std::map<char32_t, int> ids = cjk_ids(pages);
  // Objects 4–8: the two Type0 fonts, their descendants' shared descriptor and widths, the
  // ToUnicode map; 9, 10: Helvetica-Bold, and the second descendant; 11, 12: Courier.
  std::string widths = "[";
  std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << /Registry (Adobe) "
                     "/Ordering (UCS) /Supplement 0 >> def /CMapName /Adobe-Identity-UCS def /CMapType 2 def "
                     "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
  // A vector, because the blocks below need access by index, which the map does not offer.
  std::vector<std::pair<char32_t, int>> all(ids.begin(), ids.end());
  // A CMap allows at most 100 entries in one bfchar block, so 250 characters are written as blocks
  // of 100, 100 and 50.
  for (size_t start = 0; start < all.size(); start += 100) {
    size_t n = std::min<size_t>(100, all.size() - start);
    cmap += std::to_string(n) + " beginbfchar\n";
    for (size_t k = start; k < start + n; ++k) {
      char32_t c = all[k].first;
      // ToUnicode values are UTF-16, so a code point above FFFF needs a surrogate pair: U+20000
      // less 10000 is 10000 hex, its upper ten bits are 40 and its lower ten 0, giving D840 DC00.
      std::string utf16 = c > 0xFFFF ? hex4(0xD800 + ((c - 0x10000) >> 10)) + hex4(0xDC00 + ((c - 0x10000) & 0x3FF))
                                     : hex4(static_cast<unsigned>(c));
      // Appended piecewise: GCC 12 warns falsely on "<" + text.
      cmap += '<';
      cmap += hex4(static_cast<unsigned>(all[k].second));
      cmap += "> <";
      cmap += utf16;
      cmap += ">\n";
    }
    cmap += "endbfchar\n";
  }
  cmap += "endcmap CMapName currentdict /CMap defineresource pop end end";
  // Each entry of /W reads "id [width]" in thousandths of the font size, so with the ids above
  // U+00E9 gets "1 [500]" and U+4E00 "2 [1000]".
  for (const auto& [c, id] : all) widths += std::to_string(id) + " [" + (wide(c) ? "1000" : "500") + "] ";
  widths += "]";
  // The two faces differ only in name; both point to the descriptor in object 6.
  auto descendant = [&](const std::string& name) {
    return "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
           " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 6 0 R /W " +
           widths + " /DW 1000 >>";
  };
  // The position in this list fixes the object number: make_raw_pdf gives the first entry 4 and
  // the last 12. The references between the entries and in resources below are written with those
  // numbers, so a new font belongs at the end.
  std::vector<std::string> extra = {
      "<< /Type /Font /Subtype /Type0 /BaseFont /SimSun /Encoding /Identity-H /DescendantFonts [5 0 R] /ToUnicode 7 0 R >>",
      descendant("SimSun"),
      "<< /Type /FontDescriptor /FontName /SimSun /Flags 4 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 "
      "/Descent -200 /CapHeight 700 /StemV 80 >>",
      pdf_stream("", cmap),
      "<< /Type /Font /Subtype /Type0 /BaseFont /SimHei /Encoding /Identity-H /DescendantFonts [10 0 R] /ToUnicode 7 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
      descendant("SimHei"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold /Encoding /WinAnsiEncoding >>"};
  const std::string resources = "/Font << /Helv 3 0 R /Song 4 0 R /Hei 8 0 R /HelvB 9 0 R /Cour 11 0 R /CourB 12 0 R >>";
  // Maps the font names used in TextRun to the resource names above; kNames.at throws for a name
  // that is not listed.
  static const std::map<std::string, std::string> kNames = {{"song", "Song"},     {"hei", "Hei"},
                                                            {"helv", "Helv"},     {"helv-bold", "HelvB"},
                                                            {"courier", "Cour"}, {"courier-bold", "CourB"}};
  std::vector<RawPage> raw;
  for (const TextPage& p : pages) {
    std::ostringstream content;
    // Keeps a decimal point and no digit grouping in the coordinates whatever the global locale
    // is, as PDF syntax needs.
    content.imbue(std::locale::classic());
    for (const TextRun& r : p.runs) {
      // A BT block of its own makes each run's Td count from the page origin instead of the
      // previous run. The render mode outlives ET, so it is written every time, or one run's mode
      // would carry over to the next.
      content << "BT " << r.render_mode << " Tr " << r.x << " " << r.y << " Td ";
      // In the Type0 faces, ASCII goes in Courier (regular or bold): a face every reader has, with
      // the advances the PDF states.
      const bool cjk_font = r.font == "song" || r.font == "hei";
      // Collects neighbouring characters that share a font. A "song" run of an ASCII letter, a
      // Chinese character and another letter becomes three segments: Courier, Song, Courier. Tj
      // moves the text position on by itself, so the segments join up without another Td.
      std::string segment, segment_font;
      auto flush = [&] {
        if (segment.empty()) return;
        content << "/" << kNames.at(segment_font) << " " << r.size << " Tf " << show_text(ids, segment_font, segment) << " ";
        segment.clear();
      };
      for (size_t i = 0; i < r.text.size();) {
        unsigned char c = static_cast<unsigned char>(r.text[i]);
        // Steps by whole UTF-8 sequences, so a segment never begins or ends inside a character.
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        std::string f = cjk_font && c < 0x80 ? (r.font == "hei" ? "courier-bold" : "courier") : r.font;
        // The flush has to come before segment_font changes, because the waiting text still
        // belongs to the old font. On the first character there is nothing to write and flush
        // returns at once.
        if (f != segment_font) flush();
        segment_font = f;
        segment += r.text.substr(i, n);
        i += n;
      }
      // Writes the last segment, which no change of font has pushed out.
      flush();
      content << "ET\n";
    }
    // The page's own operators follow the runs, so whatever they paint lies over the text.
    content << p.content;
    raw.push_back(RawPage{p.width, p.height, content.str(), resources, p.extra_entries});
  }
  return make_raw_pdf(raw, extra);
}

// An image fills the unit square, so the cm matrix with the page's width and height stretches it
// over the whole page. /Im0 is object 4 because the image is the only extra object.
std::string make_image_pdf(const std::string& jpeg, int px_w, int px_h, double page_w, double page_h) {
  std::ostringstream content;
  content << "q " << page_w << " 0 0 " << page_h << " 0 0 cm /Im0 Do Q";
  return make_raw_pdf({{page_w, page_h, content.str(), "/XObject << /Im0 4 0 R >>", ""}},
                      {jpeg_xobject(jpeg, px_w, px_h)});
}

// Renders one page, counted from 1, to one byte per pixel. With -singlefile pdftoppm adds no page
// number to the name, so the result is always page.pgm.
GreyImage render_grey(const std::string& pdf_path, int page, int dpi) {
  TempDir dir;
  std::string p = std::to_string(page);
  RunResult r = run({"pdftoppm", "-gray", "-r", std::to_string(dpi), "-f", p, "-l", p, "-singlefile", pdf_path, dir / "page"});
  if (r.status != 0) throw std::runtime_error("pdftoppm failed: " + r.err);
  std::string pgm = read_file(dir / "page.pgm");
  GreyImage img;
  int maxval = 0, consumed = 0;
  // %n stores how many bytes the header took and does not count as a match, hence 3.
  if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &img.width, &img.height, &maxval, &consumed) != 3) {
    throw std::runtime_error("not a PGM file");
  }
  // Exactly one blank separates header and samples. Skipping more would be wrong, since the first
  // samples may have the value of a blank themselves.
  img.samples = pgm.substr(static_cast<size_t>(consumed) + 1);
  return img;
}

// Returns the mean distance per sample, from 0 for equal images to 255, or -1 when the sizes
// differ; a test that only asks for a small value should rule out the negative one.
double mean_difference(const GreyImage& a, const GreyImage& b) {
  if (a.width != b.width || a.height != b.height || a.samples.size() != b.samples.size()) return -1;
  double sum = 0;
  for (size_t i = 0; i < a.samples.size(); ++i) {
    // The cast to unsigned char comes first because plain char may be signed: FF would then be -1
    // and differ from 0 by 1 instead of 255.
    sum += std::abs(static_cast<int>(static_cast<unsigned char>(a.samples[i])) -
                    static_cast<int>(static_cast<unsigned char>(b.samples[i])));
  }
  return a.samples.empty() ? 0 : sum / static_cast<double>(a.samples.size());
}

namespace {

// Writes the highest byte first, the order PNG uses: 258 becomes 00 00 01 02.
void put_u32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The checksum covers the type and the data but not the length, which is why those two are joined
// first. type must have four characters.
void png_chunk(std::string& png, const char* type, const std::string& data) {
  put_u32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put_u32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

// Red grows from left to right and green from top to bottom, so a flipped or turned image can be
// told apart. With alpha, even columns get 64 and odd ones 255.
std::string make_png(int width, int height, bool alpha) {
  const int comps = alpha ? 4 : 3;
  std::string raw;
  for (int y = 0; y < height; ++y) {
    // Each row of PNG data starts with its filter type; 0 means the bytes are stored unfiltered.
    raw += '\0';
    for (int x = 0; x < width; ++x) {
      // max keeps an image one pixel wide from dividing by zero. At width 3 the columns get 0, 127
      // and 255.
      raw += static_cast<char>(x * 255 / std::max(1, width - 1));
      raw += static_cast<char>(y * 255 / std::max(1, height - 1));
      raw += static_cast<char>(128);
      if (alpha) raw += static_cast<char>(x % 2 ? 255 : 64);
    }
  }
  (void)comps;
  // compressBound gives the worst case to allocate; compress2 then lowers len to the size really
  // used, and the string is cut to it.
  uLongf len = compressBound(static_cast<uLong>(raw.size()));
  std::string z(len, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 6);
  z.resize(len);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put_u32(ihdr, static_cast<uint32_t>(width));
  put_u32(ihdr, static_cast<uint32_t>(height));
  // Eight bits per sample, then colour type 6 (RGB with alpha) or 2 (RGB); the three zeros are the
  // standard compression, the standard filtering and no interlacing.
  ihdr += static_cast<char>(8);
  ihdr += static_cast<char>(alpha ? 6 : 2);
  ihdr += std::string(3, '\0');
  png_chunk(png, "IHDR", ihdr);
  png_chunk(png, "IDAT", z);
  png_chunk(png, "IEND", "");
  return png;
}

// Copies the image chunk by chunk without its old pHYs chunk and puts a new one directly after
// IHDR, since it must stand before the image data. With dpi_x of 0 or less the resolution is only
// removed. With metre false the unit is marked unknown, which leaves just the ratio of the two
// values meaningful.
std::string png_with_resolution(const std::string& png, double dpi_x, double dpi_y, bool metre) {
  auto be32 = [&](size_t at) {
    return uint32_t(static_cast<unsigned char>(png[at])) << 24 | uint32_t(static_cast<unsigned char>(png[at + 1])) << 16 |
           uint32_t(static_cast<unsigned char>(png[at + 2])) << 8 | uint32_t(static_cast<unsigned char>(png[at + 3]));
  };
  std::string out = png.substr(0, 8);
  // A chunk takes 12 bytes besides its data: length, type and checksum, four each. A tail too
  // short for that ends the loop.
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t len = be32(at);
    const std::string type = png.substr(at + 4, 4);
    if (type != "pHYs") out += png.substr(at, 12 + len);
    if (type == "IHDR" && dpi_x > 0) {
      std::string phys;
      // pHYs counts pixels per metre and an inch is 0.0254 m, so 300 dpi is stored as 11811.
      put_u32(phys, static_cast<uint32_t>(std::lround(dpi_x / 0.0254)));
      put_u32(phys, static_cast<uint32_t>(std::lround(dpi_y / 0.0254)));
      phys += static_cast<char>(metre ? 1 : 0);
      png_chunk(out, "pHYs", phys);
    }
    at += 12 + len;
  }
  return out;
}

// samples must hold width * height * components bytes, row after row without padding. An encoding
// error ends the process, as that is what libjpeg's standard error handler does.
std::string encode_jpeg(int width, int height, int components, const std::string& samples, int quality,
                        bool adobe_marker, const std::string& app1) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // With buf null libjpeg allocates the output itself and replaces the buffer as it grows, so buf
  // and size hold the result only after jpeg_finish_compress, and this function has to free it.
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 4 ? JCS_CMYK : components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Works from in_color_space, so that must be set before; quality and the Adobe flag must come
  // after, or this call would overwrite them.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (components == 4) cinfo.write_Adobe_marker = adobe_marker ? TRUE : FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
  if (!app1.empty()) {
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                      static_cast<unsigned>(app1.size()));
  }
  const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(components);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The cast drops const for libjpeg's interface only; the compressor does not write to the row.
    auto* row = reinterpret_cast<JSAMPROW>(const_cast<char*>(samples.data()) + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<char*>(buf), size);
  free(buf);
  return out;
}

std::string make_jpeg(int width, int height) {
  std::string samples(static_cast<size_t>(width) * height * 3, '\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      char* p = &samples[(static_cast<size_t>(y) * width + x) * 3];
      // The values wrap at 256, so red forms repeating ramps, with 0 to 22 added as fine texture:
      // x = 10, y = 0 gives 70 + 310 % 23 = 81.
      p[0] = static_cast<char>(x * 7 + (x * 31 + y * 17) % 23);
      p[1] = static_cast<char>(y * 5);
      p[2] = static_cast<char>(200);
    }
  }
  return encode_jpeg(width, height, 3, samples, 80);
}

// Reads the pixel size from the header alone, without decoding, and returns {0, 0} for data it
// does not recognise.
std::pair<int, int> image_size(const std::string& b) {
  auto u8 = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() > 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
    auto be32 = [&](size_t i) { return (u8(i) << 24) | (u8(i + 1) << 16) | (u8(i + 2) << 8) | u8(i + 3); };
    // IHDR comes first in a PNG: after 8 bytes of signature, 4 of length and 4 of type, the width
    // is at 16 and the height at 20.
    return {be32(16), be32(20)};
  }
  if (b.size() > 4 && u8(0) == 0xFF && u8(1) == 0xD8) {
    size_t i = 2;
    while (i + 9 < b.size()) {
      if (u8(i) != 0xFF) return {0, 0};
      unsigned m = u8(i + 1);
      size_t len = (u8(i + 2) << 8) | u8(i + 3);
      // C0 to C3 are frame headers; C4, a Huffman table, is not. After marker, length and one byte
      // of precision comes the height and then the width, so the two are swapped for the result.
      if (m >= 0xC0 && m <= 0xC3) return {(u8(i + 7) << 8) | u8(i + 8), (u8(i + 5) << 8) | u8(i + 6)};
      // A segment's length counts its own two bytes but not the two of the marker.
      i += 2 + len;
    }
  }
  return {0, 0};
}

// The range makes pdfinfo print a size line for each page, in points, instead of one for the
// first. The exit status is not looked at: output without such lines gives an empty list.
std::vector<std::pair<double, double>> page_sizes(const std::string& pdf_path) {
  RunResult r = run({"pdfinfo", "-f", "1", "-l", "100000", pdf_path});
  std::vector<std::pair<double, double>> sizes;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    double w = 0, h = 0;
    int n = 0;
    if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &n, &w, &h) == 3) sizes.emplace_back(w, h);
  }
  return sizes;
}

// pdftotext ends each page with a form feed, so the result has one entry per page, empty for a
// page without text; links_of counts pages this way.
std::vector<std::string> page_texts(const std::string& pdf_path, const std::string& password) {
  std::vector<std::string> argv{"pdftotext", "-q"};
  if (!password.empty()) argv.insert(argv.end(), {"-upw", password});
  argv.insert(argv.end(), {pdf_path, "-"});
  RunResult r = run(argv);
  if (r.status != 0) throw std::runtime_error("pdftotext cannot read " + pdf_path);
  std::vector<std::string> pages;
  size_t start = 0;
  for (size_t ff; (ff = r.out.find('\f', start)) != std::string::npos; start = ff + 1) {
    pages.push_back(r.out.substr(start, ff - start));
  }
  return pages;
}

std::vector<OutlineEntry> outline_of(const std::string& pdf_path) {
  RunResult r = run({"mutool", "show", pdf_path, "outline"});
  if (r.status != 0) throw std::runtime_error("mutool cannot read " + pdf_path);
  std::vector<OutlineEntry> entries;
  std::istringstream in(r.out);
  std::string line;
  // Lines: '|' or '+'/'-', one tab per level, "title", tab, "#page=N&..."
  while (std::getline(in, line)) {
    // First and last quote, so a title that contains quotes itself stays whole.
    size_t q1 = line.find('"'), q2 = line.rfind('"');
    if (q1 == std::string::npos || q2 <= q1) continue;
    OutlineEntry e;
    // Counts tabs only up to the title; the one before the destination says nothing about depth.
    // An entry without "#page=" keeps the page number OutlineEntry starts with.
    e.depth = static_cast<int>(std::count(line.begin(), line.begin() + static_cast<long>(q1), '\t'));
    e.title = line.substr(q1 + 1, q2 - q1 - 1);
    size_t p = line.find("#page=", q2);
    if (p != std::string::npos) e.page = std::atoi(line.c_str() + p + 6);
    entries.push_back(e);
  }
  return entries;
}

// Lets mutool run a small script, as the link addresses come from its document interface. The
// outer list is indexed from 0 while the script prints pages from 1.
std::vector<std::vector<std::string>> links_of(const std::string& pdf_path) {
  TempDir dir;
  write_file(dir / "links.js",
             "var doc = new Document(scriptArgs[0]);\n"
             "for (var i = 0; i < doc.countPages(); ++i) {\n"
             "  var links = doc.loadPage(i).getLinks();\n"
             "  for (var j = 0; j < links.length; ++j) print((i + 1) + ' ' + links[j].uri);\n"
             "}\n");
  RunResult r = run({"mutool", "run", dir / "links.js", pdf_path});
  if (r.status != 0) throw std::runtime_error("mutool cannot read the links of " + pdf_path + ": " + r.err);
  // Sized by the page count, so pages without links still have an empty list at their place.
  std::vector<std::vector<std::string>> pages(page_texts(pdf_path).size());
  std::istringstream in(r.out);
  std::string line;
  // "page uri" per line; a URI may hold blanks ("mailto:no email").
  while (std::getline(in, line)) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const size_t page = std::stoul(line.substr(0, blank));
    std::string uri = line.substr(blank + 1);
    // "#page=5&zoom=..." is page 5 wherever on it.
    if (uri.rfind("#page=", 0) == 0) uri = uri.substr(0, uri.find('&'));
    pages.at(page - 1).push_back(uri);
  }
  return pages;
}

// Sorted by name and then page, so a comparison does not depend on the order in which pdfinfo
// lists them.
std::vector<std::pair<std::string, int>> named_destinations(const std::string& pdf_path) {
  RunResult r = run({"pdfinfo", "-dests", pdf_path});
  if (r.status != 0) throw std::runtime_error("pdfinfo cannot read " + pdf_path + ": " + r.err);
  std::vector<std::pair<std::string, int>> names;
  std::istringstream in(r.out);
  std::string line;
  // "   2 [ XYZ  144  755 null      ] "name""
  while (std::getline(in, line)) {
    const size_t q1 = line.find('"'), q2 = line.rfind('"');
    if (q1 == std::string::npos || q2 <= q1 || line.find('[') == std::string::npos) continue;
    // atoi skips the leading blanks and stops after the page number at the start of the line.
    names.emplace_back(line.substr(q1 + 1, q2 - q1 - 1), std::atoi(line.c_str()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Renders one page in colour. No output name is given, so pdftoppm writes the image to standard
// output, where run picks it up.
Raster render(const std::string& pdf_path, int page, int dpi, const std::string& password) {
  std::vector<std::string> argv{"pdftoppm", "-q", "-r", std::to_string(dpi), "-f", std::to_string(page),
                                "-l", std::to_string(page)};
  if (!password.empty()) argv.insert(argv.end(), {"-upw", password});
  argv.push_back(pdf_path);
  RunResult r = run(argv);
  Raster img;
  int maxval = 0, used = 0;
  // A maximum of 255 means one byte per sample, which the size check below relies on.
  if (r.status != 0 ||
      std::sscanf(r.out.c_str(), "P6 %d %d %d%n", &img.width, &img.height, &maxval, &used) != 3 || maxval != 255) {
    throw std::runtime_error("pdftoppm cannot render " + pdf_path);
  }
  img.rgb = r.out.substr(static_cast<size_t>(used) + 1);
  if (img.rgb.size() != 3u * img.width * img.height) throw std::runtime_error("short raster of " + pdf_path);
  return img;
}

// Sorted because the directory's own order is unspecified. Hidden files are listed too, folders
// are not entered, and a missing folder throws.
std::vector<std::string> list_dir(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string corpus(const std::string& relative) { return std::string(CORPUS_DIR) + "/" + relative; }

// Going byte by byte is fine for UTF-8, as these ASCII values never occur inside a longer
// sequence. Other blanks, such as the ideographic space, stay.
std::string without_spaces(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\f' && c != '\t') out += c;
  }
  return out;
}

// The port is left at 0, so the system picks a free one and tests can run side by side;
// getsockname then tells which. The socket does not block, which connections() depends on.
Listener::Listener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 16) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
}

Listener::~Listener() {
  if (fd_ >= 0) close(fd_);
}

// Takes and closes the connections waiting since the last call, so each is counted once. When none
// is left, accept fails at once instead of waiting, and that ends the loop.
int Listener::connections() const {
  int n = 0;
  for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; ++n) close(c);
  return n;
}

// Processes whose command line mentions `text`, by pid.
std::vector<int> processes_mentioning(const std::string& text) {
  // Arguments in cmdline are separated by zero bytes, so text spanning two arguments with a blank
  // between them is not found. The calling process is listed as well if its own command line holds
  // the text.
  std::vector<int> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline;
    try {
      cmdline = read_file(e.path() / "cmdline");
    } catch (const std::exception&) {
      // A process may end between the listing and the read; it is then simply left out.
      continue;
    }
    if (cmdline.find(text) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// Linux cuts comm to 15 characters, so a longer name would never match.
std::vector<int> processes_named(const std::string& name, const std::string& mentioning) {
  std::vector<int> found;
  for (int pid : processes_mentioning(mentioning)) {
    std::string comm;
    try {
      comm = read_file("/proc/" + std::to_string(pid) + "/comm");
    } catch (const std::exception&) {
      continue;
    }
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) found.push_back(pid);
  }
  return found;
}

// Mounting needs privileges; when it fails the folder is an ordinary one and mounted_ stays false,
// which a test should look at before it counts on the size limit.
SmallDisk::SmallDisk(const std::string& dir, const std::string& size, bool read_only) : dir_(dir) {
  fs::create_directories(dir);
  mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, ("size=" + size).c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH takes the mount out of the tree even while a file on it is still open. The empty
  // folder stays.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

// Returns only cells that hold shared strings; others show up as empty strings or, at the end of a
// row, not at all, so rows can differ in length.
std::vector<std::vector<std::string>> sheet_rows(const std::string& xlsx, int sheet) {
  std::string shared = run({"unzip", "-p", xlsx, "xl/sharedStrings.xml"}).out;
  std::string cells = run({"unzip", "-p", xlsx, "xl/worksheets/sheet" + std::to_string(sheet) + ".xml"}).out;
  std::vector<std::string> strings;
  // Cells refer to strings by position, so the items have to be of this plain form, one t element
  // each, for the positions to agree. Entities such as &amp; are left undecoded.
  std::regex si(R"(<si><t[^>]*>([^<]*)</t></si>)");
  for (auto it = std::sregex_iterator(shared.begin(), shared.end(), si); it != std::sregex_iterator(); ++it)
    strings.push_back((*it)[1]);
  std::vector<std::vector<std::string>> rows;
  std::regex cell(R"re(<c r="([A-Z]+)(\d+)"[^>]*t="s"[^>]*><v>(\d+)</v></c>)re");
  for (auto it = std::sregex_iterator(cells.begin(), cells.end(), cell); it != std::sregex_iterator(); ++it) {
    size_t row = std::stoul((*it)[2]) - 1, col = 0;
    // Reads the column letters as a number in base 26 with A as 1: AB gives 1 * 26 + 2 = 28, which
    // becomes index 27.
    for (char c : (*it)[1].str()) col = col * 26 + static_cast<size_t>(c - 'A' + 1);
    --col;
    if (rows.size() <= row) rows.resize(row + 1);
    if (rows[row].size() <= col) rows[row].resize(col + 1);
    rows[row][col] = strings.at(std::stoul((*it)[3]));
  }
  return rows;
}

// Keeps the order of the workbook, and expects name to be the first attribute of each sheet
// element.
std::vector<std::string> sheet_names(const std::string& xlsx) {
  std::string book = run({"unzip", "-p", xlsx, "xl/workbook.xml"}).out;
  std::vector<std::string> names;
  std::regex sheet(R"re(<sheet name="([^"]*)")re");
  for (auto it = std::sregex_iterator(book.begin(), book.end(), sheet); it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1]);
  return names;
}

// Describes each cell as its text followed by its merges, for example "Total/span 2/restart" for
// one that covers two columns and starts a vertical merge. index counts from 0, and one past the
// last table gives no rows.
std::vector<std::vector<std::string>> docx_table_rows(const std::string& xml, size_t index) {
  std::vector<std::vector<std::string>> rows;
  // The dot does not match a line break, so a table has to stand on one line of the XML; the
  // shortest match also means tables must not be nested.
  std::regex tbl("<w:tbl>(.*?)</w:tbl>"), tr("<w:tr>(.*?)</w:tr>"), tc("<w:tc>(.*?)</w:tc>"),
      t("<w:t[^>]*>([^<]*)</w:t>"), span("<w:gridSpan w:val=\"(\\d+)\"/>");
  auto tables = std::sregex_iterator(xml.begin(), xml.end(), tbl);
  for (size_t i = 0; i < index && tables != std::sregex_iterator(); ++i) ++tables;
  if (tables == std::sregex_iterator()) return rows;
  // A named copy, because the regex iterators point into the string they search and it has to live
  // as long as the loop; row and cell are copied for the same reason.
  std::string table = (*tables)[1];
  for (auto r = std::sregex_iterator(table.begin(), table.end(), tr); r != std::sregex_iterator(); ++r) {
    std::string row = (*r)[1];
    rows.emplace_back();
    for (auto c = std::sregex_iterator(row.begin(), row.end(), tc); c != std::sregex_iterator(); ++c) {
      std::string cell = (*c)[1], desc;
      for (auto k = std::sregex_iterator(cell.begin(), cell.end(), t); k != std::sregex_iterator(); ++k) desc += (*k)[1];
      std::smatch m;
      if (std::regex_search(cell, m, span)) {
        desc += "/span ";  // appended piecewise: GCC 12 warns falsely on "literal" + text
        desc += m[1].str();
      }
      if (cell.find("<w:vMerge w:val=\"restart\"/>") != std::string::npos) desc += "/restart";
      if (cell.find("<w:vMerge/>") != std::string::npos) desc += "/continue";
      rows.back().push_back(desc);
    }
  }
  return rows;
}

// Reads the HTML tables inside Markdown text; index counts from 0, and a missing or unclosed table
// gives no rows.
std::vector<std::vector<std::string>> markdown_table_rows(const std::string& md, size_t index) {
  std::vector<std::vector<std::string>> rows;
  size_t start = std::string::npos, end = 0;
  for (size_t i = 0; i <= index; ++i) {
    // Searches on from the end of the previous table, so each round moves one table further.
    start = md.find("<table", end);
    if (start == std::string::npos) return rows;
    end = md.find("</table>", start);
    if (end == std::string::npos) return rows;
  }
  std::string t = md.substr(start, end - start);
  // Rows may span several lines. A cell is matched only with plain text inside and with unquoted
  // spans, colspan before rowspan.
  std::regex tr("<tr[^>]*>([\\s\\S]*?)</tr>"), td("<td( colspan=(\\d+))?( rowspan=(\\d+))?>([^<]*)</td>");
  for (std::sregex_iterator r(t.begin(), t.end(), tr), e; r != e; ++r) {
    std::vector<std::string> cells;
    std::string row = (*r)[1];
    for (std::sregex_iterator c(row.begin(), row.end(), td); c != e; ++c) {
      std::string cell = (*c)[5];
      // A cell with either span gets both numbers, with 1 for the absent one: colspan=2 on A gives
      // "A|2|1", rowspan=3 on B gives "B|1|3".
      if ((*c)[2].matched || (*c)[4].matched) {
        cell += '|';
        cell += (*c)[2].matched ? (*c)[2].str() : "1";
        cell += '|';
        cell += (*c)[4].matched ? (*c)[4].str() : "1";
      }
      cells.push_back(cell);
    }
    rows.push_back(cells);
  }
  return rows;
}

}  // namespace testing_support
