// Text recognition: scans made here (text drawn by MuPDF, rendered at 300 dpi, the picture wrapped
// as a page's only content) are recognised, and the result is read back with poppler, MuPDF and
// qpdf: the text and its order, where it lies, the fonts, the untouched page content and pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "ocr/engine.h"
#include "ocr/text_layer.h"
#include "pdftools/convert.h"
#include "pdftools/doc_tools.h"
#include "pdftools/error.h"
#include "pdftools/markdown.h"
#include "pdftools/ocr.h"
#include "support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// One line of a test scan: segments alternate between Chinese (set in MuPDF's CJK face) and Latin
// text (Helvetica); `top` is the baseline's distance from the top of the page, in points.
struct ScanLine {
  std::vector<std::pair<bool, std::string>> segments;  // {chinese, text}
  double top = 0;
  double size = 16;
};

std::string utf16_hex(const std::string& utf8) {
  std::string out;
  char buf[8];
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += 1 + extra;
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(cp));
    out += buf;
  }
  return out;
}

// Code points of UTF-8 text, blanks dropped, full-width forms folded to ASCII (as NFKC does).
std::u32string folded(const std::string& utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += 1 + extra;
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    if (cp == ' ' || cp == '\n' || cp == '\r' || cp == '\t' || cp == '\f' || cp == 0x3000) continue;
    out += cp;
  }
  return out;
}

// Share of `got`'s characters beyond the expected ones (a doubled layer gives 1), as multisets.
double surplus(const std::string& expected, const std::string& got) {
  std::map<char32_t, int> want, have;
  for (char32_t c : folded(expected)) ++want[c];
  for (char32_t c : folded(got)) ++have[c];
  int total = 0, extra = 0;
  for (auto [c, n] : want) total += n;
  for (auto [c, n] : have) extra += std::max(0, n - want[c]);
  return total ? static_cast<double>(extra) / total : 0;
}

// Share of the expected characters found in `got`, counted as multisets.
double recovery(const std::string& expected, const std::string& got) {
  std::map<char32_t, int> want, have;
  for (char32_t c : folded(expected)) ++want[c];
  for (char32_t c : folded(got)) ++have[c];
  int total = 0, found = 0;
  for (auto [c, n] : want) {
    total += n;
    found += std::min(n, have[c]);
  }
  return total ? static_cast<double>(found) / total : 0;
}

// A scanned page: the lines drawn on a `width` × `height` page, rendered in grey at 300 dpi, the
// picture placed as the only content of a page of the same size. `rotate` 90 stores the page
// turned (a landscape media box with /Rotate 90) so that it shows upright as drawn.
std::string make_scan_page_file(const TempDir& dir, const std::string& name, double width, double height,
                                const std::vector<ScanLine>& lines, int rotate = 0) {
  std::string text = "%%MediaBox 0 0 " + std::to_string(width) + " " + std::to_string(height) +
                     "\n%%CJKFont F1 zh-Hans H sans\n%%Font F2 Helvetica\n";
  for (const auto& line : lines) {
    text += "BT " + std::to_string(72.0) + " " + std::to_string(height - line.top) + " Td\n";
    for (const auto& [chinese, s] : line.segments) {
      if (chinese) {
        text += "/F1 " + std::to_string(line.size) + " Tf <" + utf16_hex(s) + "> Tj\n";
      } else {
        text += "/F2 " + std::to_string(line.size) + " Tf (" + s + ") Tj\n";
      }
    }
    text += "ET\n";
  }
  write_file(dir / (name + "-text.txt"), text);
  EXPECT_EQ(run({"mutool", "create", "-o", dir / (name + "-text.pdf"), dir / (name + "-text.txt")}).status, 0);
  EXPECT_EQ(run({"mutool", "draw", "-q", "-r", "300", "-c", "gray", "-o", dir / (name + ".png"), dir / (name + "-text.pdf")}).status, 0);
  std::string page;
  const std::string w = std::to_string(width), h = std::to_string(height);
  if (rotate == 90) {
    page = "%%MediaBox 0 0 " + h + " " + w + "\n%%Rotate 90\n%%Image Im0 " + dir / (name + ".png") + "\nq 0 " + w +
           " -" + h + " 0 " + h + " 0 cm /Im0 Do Q\n";
  } else {
    page = "%%MediaBox 0 0 " + w + " " + h + "\n%%Image Im0 " + dir / (name + ".png") + "\nq " + w + " 0 0 " + h +
           " 0 0 cm /Im0 Do Q\n";
  }
  const std::string page_file = dir / (name + "-page.txt");
  write_file(page_file, page);
  return page_file;
}

std::string make_scan(const TempDir& dir, const std::string& name, const std::vector<std::string>& page_files) {
  std::vector<std::string> argv{"mutool", "create", "-o", dir / (name + ".pdf")};
  argv.insert(argv.end(), page_files.begin(), page_files.end());
  EXPECT_EQ(run(argv).status, 0);
  return dir / (name + ".pdf");
}

const std::vector<ScanLine> kReport{
    {{{true, "一、重要提示"}}, 70, 20},
    {{{true, "公司董事会保证季度报告内容的真实、准确、完整。"}}, 110},
    {{{false, "Quarterly report of the company, first quarter 2018."}}, 140},
    {{{true, "本报告期营业收入为"}, {false, " 123,456.78 "}, {true, "元，同比增长"}, {false, " 12.5%"}}, 170},
    {{{false, "The board of directors approved this report."}}, 200},
};

std::string expected_text(const std::vector<ScanLine>& lines) {
  std::string out;
  for (const auto& l : lines) {
    for (const auto& seg : l.segments) out += seg.second;
    out += "\n";
  }
  return out;
}

// Raw (undecoded) bytes of each content stream of page `page` (from 1), as qpdf stores them.
std::vector<std::string> content_streams(const std::string& pdf, int page) {
  RunResult pages = run({"qpdf", "--show-pages", pdf});
  std::istringstream in(pages.out);
  std::string line;
  int current = 0;
  bool in_content = false;
  std::vector<std::string> ids;
  while (std::getline(in, line)) {
    if (line.rfind("page ", 0) == 0) {
      current = std::stoi(line.substr(5));
      in_content = false;
    } else if (line.find("content:") != std::string::npos) {
      in_content = true;
    } else if (in_content && current == page) {
      std::istringstream ref(line);
      int obj = 0, gen = 0;
      if (ref >> obj >> gen) ids.push_back(std::to_string(obj) + "," + std::to_string(gen));
    }
  }
  std::vector<std::string> data;
  for (const auto& id : ids) data.push_back(run({"qpdf", "--show-object=" + id, "--raw-stream-data", pdf}).out);
  return data;
}

// pdftotext -bbox words of page 1: text and box (points, y down from the top of the page as shown).
struct WordBox {
  std::string text;
  double x0, y0, x1, y1;
};
std::vector<WordBox> word_boxes(const std::string& pdf) {
  std::string html = run({"pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"}).out;
  std::vector<WordBox> words;
  size_t at = 0;
  while ((at = html.find("<word ", at)) != std::string::npos) {
    WordBox w{};
    std::sscanf(html.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &w.x0, &w.y0, &w.x1, &w.y1);
    size_t open = html.find('>', at) + 1, close = html.find("</word>", open);
    w.text = html.substr(open, close - open);
    words.push_back(w);
    at = close;
  }
  return words;
}

pdftools::ErrorCode code_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const pdftools::Error& e) {
    return e.code();
  }
  ADD_FAILURE() << "no error";
  return pdftools::ErrorCode::Internal;
}

class OcrTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto langs = pdftools::ocr_languages();
    for (const char* need : {"chi_sim", "eng"}) {
      if (std::find(langs.begin(), langs.end(), need) == langs.end()) GTEST_SKIP() << "Tesseract data for " << need << " is not installed";
    }
  }
  TempDir dir;
};

TEST_F(OcrTest, ChineseAndEnglishTextIsRecognisedInReadingOrderUnderAnInvisibleLayer) {
  const std::string scan = make_scan(dir, "report", {make_scan_page_file(dir, "p1", 595, 300, kReport)});
  const auto before = content_streams(scan, 1);
  fs::create_directory(dir / "out");
  const std::string out = pdftools::ocr_pdf(scan, dir / "out");
  EXPECT_EQ(out, dir / "out/report.pdf");

  // Text: nearly every character back, line by line in reading order (poppler and MuPDF).
  const std::string expected = expected_text(kReport);
  const std::string poppler = page_texts(out).at(0);
  const std::string mupdf = run({"mutool", "draw", "-q", "-F", "txt", out, "1"}).out;
  for (const auto& text : {poppler, mupdf}) {
    EXPECT_GE(recovery(expected, text), 0.9) << text;
    // Every line comes out on a line of its own, in order: a fragment from each, found one after the
    // other, each on a later line than the previous one.
    size_t from = 0;
    for (const char* fragment : {"重要提示", "季度报告", "Quarterly", "营业收入", "directors"}) {
      const size_t at = text.find(fragment, from);
      ASSERT_NE(at, std::string::npos) << fragment << " after " << from << " in\n" << text;
      if (from) EXPECT_NE(text.substr(from, at - from).find('\n'), std::string::npos) << fragment;
      from = at + 1;
    }
    // Latin words are separated by blanks, Chinese characters are not.
    EXPECT_NE(text.find("board of directors"), std::string::npos) << text;
    EXPECT_NE(text.find("季度报告内容"), std::string::npos) << text;
  }

  // The page looks exactly as before, and its own content is kept byte for byte inside q ... Q.
  const GreyImage a = render_grey(scan, 1, 100), b = render_grey(out, 1, 100);
  EXPECT_EQ(mean_difference(a, b), 0.0);
  const auto after = content_streams(out, 1);
  ASSERT_EQ(after.size(), before.size() + 2);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin() + 1));
  EXPECT_EQ(run({"qpdf", "--check", out}).status, 0);

  // The font: a CID TrueType font with Identity-H and a ToUnicode map, embedded; text mode 3.
  const std::string fonts = run({"pdffonts", out}).out;
  bool found = false;
  std::istringstream rows(fonts);
  for (std::string row; std::getline(rows, row);) {
    if (row.find("OcrGlyphless") == std::string::npos) continue;
    found = true;
    EXPECT_NE(row.find("CID TrueType"), std::string::npos) << row;
    EXPECT_NE(row.find("Identity-H"), std::string::npos) << row;
    std::istringstream cols(row.substr(row.find("Identity-H") + 10));
    std::string emb, sub, uni;
    cols >> emb >> sub >> uni;
    EXPECT_EQ(emb, "yes");
    EXPECT_EQ(uni, "yes");
  }
  EXPECT_TRUE(found) << fonts;
  const std::string qdf = run({"qpdf", "--qdf", "--object-streams=disable", out, "-"}).out;
  EXPECT_NE(qdf.find("3 Tr"), std::string::npos);
  EXPECT_NE(qdf.find("/CIDToGIDMap /Identity"), std::string::npos);
}

TEST_F(OcrTest, TextOfARotatedPageLandsOnItsWords) {
  // Drawn upright on a 300 × 420 sheet, stored as a landscape page turned by /Rotate 90.
  const std::vector<ScanLine> lines{
      {{{false, "Rotated page heading"}}, 80, 18},
      {{{true, "旋转页面的中文内容"}}, 200, 18},
  };
  const std::string scan = make_scan(dir, "turned", {make_scan_page_file(dir, "r", 300, 420, lines, 90)});
  fs::create_directory(dir / "out");
  const std::string out = pdftools::ocr_pdf(scan, dir / "out");
  // Upright in the viewer: the words sit where they were drawn (x from 72, baselines at 80 and 200
  // points from the top), as poppler places them on the page as shown.
  const auto words = word_boxes(out);
  auto find = [&](const std::string& text) -> const WordBox* {
    for (const auto& w : words) {
      if (w.text.find(text) != std::string::npos) return &w;
    }
    return nullptr;
  };
  const WordBox* rotated = find("Rotated");
  const WordBox* chinese = find("旋转");
  ASSERT_TRUE(rotated && chinese) << run({"pdftotext", "-bbox", out, "-"}).out;
  for (auto [w, baseline, size] : {std::tuple{rotated, 80.0, 18.0}, std::tuple{chinese, 200.0, 18.0}}) {
    EXPECT_NEAR(w->x0, 72, 6) << w->text;
    EXPECT_GT(w->y1, baseline - 0.5 * size) << w->text;
    EXPECT_LT(w->y0, baseline) << w->text;
    EXPECT_LT(w->y1 - w->y0, 2 * size) << w->text;  // horizontal: one line high, not a column
  }
  EXPECT_GT(rotated->x1 - rotated->x0, 60);  // the whole word's width, not a sliver
  EXPECT_EQ(mean_difference(render_grey(scan, 1, 60), render_grey(out, 1, 60)), 0.0);

  // The same page cut to a crop box whose corner is off the origin: the words stay where they are.
  const std::string qdf = run({"qpdf", "--qdf", "--object-streams=disable", scan, "-"}).out;
  const size_t media = qdf.find("/MediaBox [");
  ASSERT_NE(media, std::string::npos);
  write_file(dir / "cropped-qdf.pdf", qdf.substr(0, media) + "/CropBox [ 25 35 410 290 ] " + qdf.substr(media));
  write_file(dir / "cropped.pdf", run({"fix-qdf", dir / "cropped-qdf.pdf"}).out);
  ASSERT_NE(run({"pdfinfo", "-box", dir / "cropped.pdf"}).out.find("25.00    35.00"), std::string::npos);
  const std::string cropped = pdftools::ocr_pdf(dir / "cropped.pdf", dir / "out");
  const auto cropped_words = word_boxes(cropped);
  for (const WordBox* w : {rotated, chinese}) {
    auto same = std::find_if(cropped_words.begin(), cropped_words.end(),
                             [&](const WordBox& c) { return c.text.find(w->text.substr(0, 6)) == 0; });
    ASSERT_NE(same, cropped_words.end()) << w->text;
    EXPECT_NEAR(same->x0, w->x0, 2) << w->text;
    EXPECT_NEAR(same->y1, w->y1, 2) << w->text;
  }
}

TEST_F(OcrTest, FailuresNameTheirCauseAndWriteNothing) {
  const std::string scan = make_scan(dir, "s", {make_scan_page_file(dir, "p", 595, 300, {kReport[2]})});
  // A page whose only image is not JPEG data at all.
  const std::string broken = dir / "broken.pdf";
  write_file(broken, make_raw_pdf({RawPage{200, 100, "q 200 0 0 100 0 0 cm /Im1 Do Q", "/XObject << /Im1 4 0 R >>"}},
                                  {pdf_stream("/Type /XObject /Subtype /Image /Width 64 /Height 32 /ColorSpace "
                                              "/DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
                                              std::string(300, '\x5a'))}));
  const std::string locked = dir / "locked.pdf";
  ASSERT_EQ(run({"qpdf", "--encrypt", "user", "owner", "256", "--", scan, locked}).status, 0);
  const std::string not_pdf = dir / "notes.pdf";
  write_file(not_pdf, "just some words\n");
  fs::create_directory(dir / "out");
  auto with = [](auto change) {
    pdftools::OcrOptions o;
    change(o);
    return o;
  };
  struct Case {
    const char* what;
    std::string input;
    std::string out_dir;
    pdftools::OcrOptions options;
    pdftools::ErrorCode code;
    const char* message;  // part of the message
  };
  const std::vector<Case> cases{
      {"broken image", broken, dir / "out", {}, pdftools::ErrorCode::Damaged, "page 1 of"},
      {"language not installed", scan, dir / "out", with([](auto& o) { o.languages = "chi_sim+klingon"; }),
       pdftools::ErrorCode::InvalidArgument, "klingon"},
      {"empty language", scan, dir / "out", with([](auto& o) { o.languages = "eng+"; }), pdftools::ErrorCode::InvalidArgument, "eng+"},
      {"resolution too low", scan, dir / "out", with([](auto& o) { o.dpi = 71; }), pdftools::ErrorCode::InvalidArgument, "72"},
      {"resolution too high", scan, dir / "out", with([](auto& o) { o.dpi = 1201; }), pdftools::ErrorCode::InvalidArgument, "1200"},
      {"input missing", dir / "absent.pdf", dir / "out", {}, pdftools::ErrorCode::InputMissing, "absent.pdf"},
      {"not a PDF", not_pdf, dir / "out", {}, pdftools::ErrorCode::NotPdf, "notes.pdf"},
      {"needs a password", locked, dir / "out", {}, pdftools::ErrorCode::WrongPassword, "password"},
      {"output folder missing", scan, dir / "nowhere", {}, pdftools::ErrorCode::OutputNotWritable, "nowhere"},
      {"output would replace the input", scan, dir.path().string(), {}, pdftools::ErrorCode::InvalidArgument, "replace"},
  };
  const std::string scan_bytes = read_file(scan);
  for (const auto& c : cases) {
    try {
      pdftools::ocr_pdf(c.input, c.out_dir, c.options);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const pdftools::Error& e) {
      EXPECT_EQ(e.code(), c.code) << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
    EXPECT_TRUE(list_dir(dir / "out").empty()) << c.what;
  }
  EXPECT_EQ(read_file(scan), scan_bytes);
  // The message for a missing language lists the installed ones.
  try {
    pdftools::OcrOptions o;
    o.languages = "klingon";
    pdftools::ocr_pdf(scan, dir / "out", o);
  } catch (const pdftools::Error& e) {
    EXPECT_NE(std::string(e.what()).find("chi_sim"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("eng"), std::string::npos) << e.what();
  }
}

TEST_F(OcrTest, CancelStopsTheRunAndLeavesNothing) {
  std::vector<std::string> page_files;
  for (int i = 0; i < 3; ++i) page_files.push_back(make_scan_page_file(dir, "p" + std::to_string(i), 595, 300, kReport));
  const std::string scan = make_scan(dir, "three", page_files);
  fs::create_directory(dir / "out");
  std::atomic<bool> cancel{false};
  std::atomic<long long> reports{0};
  pdftools::Progress progress([&](long long done, long long total) {
    EXPECT_EQ(total, 3);
    ++reports;
    if (done >= 1) cancel = true;
  }, &cancel);
  pdftools::OcrOptions one;
  one.threads = 1;
  EXPECT_EQ(code_of([&] { pdftools::ocr_pdf(scan, dir / "out", one, progress); }), pdftools::ErrorCode::Cancelled);
  EXPECT_LE(reports.load(), 3);
  EXPECT_TRUE(list_dir(dir / "out").empty());
}

TEST_F(OcrTest, OwnerPasswordEncryptionIsKept) {
  const std::string scan = make_scan(dir, "s", {make_scan_page_file(dir, "p", 595, 300, {kReport[2]})});
  const std::string protected_pdf = dir / "protected.pdf";
  ASSERT_EQ(run({"qpdf", "--encrypt", "", "owner", "256", "--print=none", "--", scan, protected_pdf}).status, 0);
  fs::create_directory(dir / "out");
  const std::string out = pdftools::ocr_pdf(protected_pdf, dir / "out");
  const std::string info = run({"qpdf", "--show-encryption", out}).out;
  EXPECT_NE(info.find("R = 6"), std::string::npos) << info;
  EXPECT_NE(info.find("print low resolution: not allowed"), std::string::npos) << info;
  EXPECT_NE(page_texts(out).at(0).find("Quarterly"), std::string::npos);
}

// ---- Scans as a scanner writes them: a PNG stating 300 dpi, bound by images2pdf ----

namespace {

// An A4 page: a heading, a ruled table of Chinese labels and numbers (0.8 pt rules, the header row
// shaded), a paragraph.
const std::vector<std::vector<std::string>> kCells{{"项目", "本报告期", "上年同期"},
                                                   {"营业收入", "4,755,785.11", "5,699,227.63"},
                                                   {"净利润", "-4,648,986.52", "-15,563,758.44"},
                                                   {"每股收益", "-0.0053", "-0.0178"}};
const std::string kHeading = "一、主要会计数据和财务指标";
const std::string kParagraph = "公司董事会保证季度报告内容的真实、准确、完整。";

std::string table_page_description() {
  std::string d = "%%MediaBox 0 0 595 842\n%%CJKFont F1 zh-Hans H sans\n%%Font F2 Helvetica\n";
  d += "BT /F1 16 Tf 72 760 Td <" + utf16_hex(kHeading) + "> Tj ET\n0.8 w\n";
  d += "0.82 g 72 690 450 30 re f 0 g\n";
  const int xs[] = {72, 232, 392, 522}, ys[] = {720, 690, 660, 630, 600};
  for (int y : ys) d += "72 " + std::to_string(y) + " m 522 " + std::to_string(y) + " l S\n";
  for (int x : xs) d += std::to_string(x) + " 720 m " + std::to_string(x) + " 600 l S\n";
  for (size_t r = 0; r < kCells.size(); ++r) {
    for (size_t c = 0; c < 3; ++c) {
      const std::string& cell = kCells[r][c];
      const bool latin = static_cast<unsigned char>(cell[0]) < 128;
      d += "BT " + std::string(latin ? "/F2" : "/F1") + " 11 Tf " + std::to_string(xs[c] + 8) + " " +
           std::to_string(ys[r] - 20) + " Td " + (latin ? "(" + cell + ")" : "<" + utf16_hex(cell) + ">") + " Tj ET\n";
    }
  }
  d += "BT /F1 12 Tf 72 560 Td <" + utf16_hex(kParagraph) + "> Tj ET\n";
  return d;
}

// The page drawn (`name`.pdf), and scanned: rendered in grey at 300 dpi, `rotate` degrees clockwise,
// into the folder `name` as 1.png, which states its resolution as scanners write it.
std::string scan_folder(const TempDir& dir, const std::string& name, const std::string& description, int rotate = 0) {
  write_file(dir / (name + ".txt"), description);
  EXPECT_EQ(run({"mutool", "create", "-o", dir / (name + ".pdf"), dir / (name + ".txt")}).status, 0);
  fs::create_directories(dir.path() / name);
  EXPECT_EQ(run({"mutool", "draw", "-q", "-r", "300", "-c", "gray", "-R", std::to_string(rotate), "-o",
                 dir / (name + "/1.png"), dir / (name + ".pdf")})
                .status,
            0);
  return dir / name;
}

// Characters as MuPDF reads a page: text and the centre of its box (points, y down).
struct CharBox {
  std::string text;
  double x, y;
};
std::vector<CharBox> char_boxes(const std::string& pdf) {
  const std::string xml = run({"mutool", "draw", "-q", "-F", "stext", "-o", "-", pdf, "1"}).out;
  std::vector<CharBox> out;
  for (size_t at = 0; (at = xml.find("<char quad=\"", at)) != std::string::npos; ++at) {
    double q[8];
    std::sscanf(xml.c_str() + at, "<char quad=\"%lf %lf %lf %lf %lf %lf %lf %lf\"", &q[0], &q[1], &q[2], &q[3], &q[4],
                &q[5], &q[6], &q[7]);
    const size_t c = xml.find(" c=\"", at) + 4;
    std::string text = xml.substr(c, xml.find('"', c) - c);
    if (text.rfind("&#x", 0) == 0) {
      const unsigned cp = std::stoul(text.substr(3), nullptr, 16);
      text.clear();
      if (cp < 0x800) {
        text += static_cast<char>(0xC0 | (cp >> 6)), text += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        text += static_cast<char>(0xE0 | (cp >> 12)), text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    out.push_back({text, (q[0] + q[2] + q[4] + q[6]) / 4, (q[1] + q[3] + q[5] + q[7]) / 4});
  }
  return out;
}

// Median distance from each Chinese character drawn on `born` (its box scaled by `scale`) to the
// nearest character of the same text in `recognised`'s layer; those farther than 20 points count as
// not found and are left out (`found` says how many were).
double median_offset(const std::string& born, const std::string& recognised, double scale, size_t* found) {
  const auto truth = char_boxes(born), got = char_boxes(recognised);
  std::vector<double> d;
  for (const auto& t : truth) {
    if (static_cast<unsigned char>(t.text[0]) < 0xE4) continue;  // ideographs only
    double best = 1e9;
    for (const auto& g : got) {
      if (g.text == t.text) best = std::min(best, std::hypot(g.x - t.x * scale, g.y - t.y * scale));
    }
    if (best < 20 * scale) d.push_back(best);
  }
  *found = d.size();
  if (d.empty()) return 1e9;
  std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
  return d[d.size() / 2];
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

int layers_in(const std::string& pdf) { return static_cast<int>(count_of(run({"pdffonts", pdf}).out, "OcrGlyphless")); }

}  // namespace

TEST_F(OcrTest, ScannedRuledTableKeepsItsPaperSizeItsCellsAndItsCharacterPlaces) {
  const std::string folder = scan_folder(dir, "table", table_page_description());
  pdftools::make_pdf_from_images(folder, dir / "scan.pdf");
  const auto size = page_sizes(dir / "scan.pdf").at(0);
  EXPECT_NEAR(size.first, 595, 1);  // A4, not three times A4
  EXPECT_NEAR(size.second, 842, 1);
  fs::create_directory(dir / "out");
  const std::string out = pdftools::ocr_pdf(dir / "scan.pdf", dir / "out");
  EXPECT_EQ(mean_difference(render_grey(dir / "scan.pdf", 1, 100), render_grey(out, 1, 100)), 0.0);

  // The text, once: one layer, nothing read from the rules.
  const std::string text = page_texts(out).at(0);
  std::string expected = kHeading + "\n" + kParagraph + "\n";
  for (const auto& row : kCells) {
    for (const auto& cell : row) expected += cell + "\n";
  }
  EXPECT_GE(recovery(expected, text), 0.95) << text;
  EXPECT_LE(surplus(expected, text), 0.1) << text;
  for (const char* stroke : {"|", "丨", "｜"}) EXPECT_EQ(text.find(stroke), std::string::npos) << text;
  EXPECT_EQ(layers_in(out), 1);

  // Markdown and Excel read the table as on a born-digital page: each cell's text in a cell of its
  // own, in order (a character may be misread; a neighbour's text joined to it may not).
  auto holds = [](const std::string& got, const std::string& cell) {
    return recovery(cell, got) >= 0.6 && surplus(cell, got) <= 0.34;
  };
  fs::create_directory(dir / "md");
  pdftools::pdf2markdown(out, dir / "md");
  const std::string md = read_file(dir / "md/scan.md");
  ASSERT_NE(md.find("<table"), std::string::npos) << md;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  std::vector<std::string> tds;
  for (size_t at = 0; (at = md.find("<td>", at)) != std::string::npos; at += 4) {
    tds.push_back(md.substr(at + 4, md.find("</td>", at) - at - 4));
  }
  size_t next = 0;
  for (const auto& row : kCells) {
    for (const auto& cell : row) {
      while (next < tds.size() && !holds(tds[next], cell)) ++next;
      ASSERT_LT(next, tds.size()) << cell << " in\n" << md;
      ++next;
    }
  }
  pdftools::pdf2excel(out, dir / "md");
  const std::string strings = run({"unzip", "-p", dir / "md/scan.xlsx", "xl/sharedStrings.xml"}).out;
  for (const auto& row : kCells) {
    for (const auto& cell : row) {
      bool found = false;
      for (size_t at = 0; !found && (at = strings.find("<t>", at)) != std::string::npos; at += 3) {
        found = holds(strings.substr(at + 3, strings.find("</t>", at) - at - 3), cell);
      }
      EXPECT_TRUE(found) << cell << " in\n" << strings;
    }
  }

  // Each recognised Chinese character lies on the printed one.
  size_t found = 0;
  EXPECT_LE(median_offset(dir / "table.pdf", out, 1, &found), 1.5);
  EXPECT_GE(found, 40u);
}

TEST_F(OcrTest, ScanWithoutAStatedResolutionIsReadOnItsOwnPixels) {
  // The same scan without its pHYs chunk: bound at 100 dpi, a page three times A4. Its image is
  // read as stored, not enlarged three times over: the text comes back as well, where it is drawn.
  const std::string folder = scan_folder(dir, "table", table_page_description());
  write_file(folder + "/1.png", png_with_resolution(read_file(folder + "/1.png"), 0, 0));
  pdftools::make_pdf_from_images(folder, dir / "scan.pdf");
  const auto size = page_sizes(dir / "scan.pdf").at(0);
  EXPECT_NEAR(size.first, 595 * 3, 3);
  EXPECT_NEAR(size.second, 842 * 3, 3);
  fs::create_directory(dir / "out");
  const std::string out = pdftools::ocr_pdf(dir / "scan.pdf", dir / "out");
  std::string expected = kHeading + kParagraph;
  for (const auto& row : kCells) {
    for (const auto& cell : row) expected += cell;
  }
  EXPECT_GE(recovery(expected, page_texts(out).at(0)), 0.95) << page_texts(out).at(0);
  size_t found = 0;
  EXPECT_LE(median_offset(dir / "table.pdf", out, 3, &found), 4.5);
  EXPECT_GE(found, 40u);
}

TEST_F(OcrTest, ASidewaysScanComesOutUprightAndReadable) {
  if (!fs::exists(fs::path(pdftools::ocr::tessdata_folder()) / "osd.traineddata")) {
    GTEST_SKIP() << "Tesseract's orientation data (tesseract-ocr-osd) is not installed";
  }
  std::string description = "%%MediaBox 0 0 595 300\n%%CJKFont F1 zh-Hans H sans\n%%Font F2 Helvetica\n";
  for (const auto& line : kReport) {
    description += "BT 72 " + std::to_string(300 - line.top) + " Td\n";
    for (const auto& [chinese, s] : line.segments) {
      description += chinese ? "/F1 " + std::to_string(line.size) + " Tf <" + utf16_hex(s) + "> Tj\n"
                             : "/F2 " + std::to_string(line.size) + " Tf (" + s + ") Tj\n";
    }
    description += "ET\n";
  }
  const std::string folder = scan_folder(dir, "turned", description, 90);
  pdftools::make_pdf_from_images(folder, dir / "scan.pdf");
  EXPECT_NEAR(page_sizes(dir / "scan.pdf").at(0).first, 300, 1);  // stored standing up
  fs::create_directory(dir / "out");
  const std::string out = pdftools::ocr_pdf(dir / "scan.pdf", dir / "out");
  // Shown upright: a quarter turn back.
  EXPECT_NE(run({"pdfinfo", out}).out.find("Page rot:        270"), std::string::npos) << run({"pdfinfo", out}).out;
  const std::string text = page_texts(out).at(0);
  EXPECT_GE(recovery(expected_text(kReport), text), 0.9) << text;
  size_t from = 0;
  for (const char* fragment : {"重要提示", "季度报告", "Quarterly", "营业收入", "directors"}) {
    const size_t at = text.find(fragment, from);
    ASSERT_NE(at, std::string::npos) << fragment << " in\n" << text;
    from = at + 1;
  }
  // Lines lie across the page as it is shown: as wide as their text, one line high.
  for (const auto& w : word_boxes(out)) {
    if (w.text.find("Quarterly") != std::string::npos) {
      EXPECT_LT(w.y1 - w.y0, 30) << w.text;
    }
  }
}

TEST_F(OcrTest, ForceReplacesAnEarlierInvisibleLayerAndLeavesVisibleTextAlone) {
  // Page 1: born-digital text. Page 2: a scan under a visible stamp, with an earlier recognition's
  // invisible words (wrong ones) in its own content and inside a form it draws.
  const std::string png_folder = scan_folder(dir, "scan", [] {
    std::string d = "%%MediaBox 0 0 595 300\n%%Font F2 Helvetica\n";
    return d + "BT /F2 16 Tf 72 160 Td (Quarterly report of the company, first quarter 2018.) Tj ET\n";
  }());
  const std::string pgm = dir / "scan.pgm";
  ASSERT_EQ(run({"mutool", "draw", "-q", "-r", "100", "-c", "gray", "-o", pgm, dir / "scan.pdf"}).status, 0);
  const std::string raw = read_file(pgm);
  int w = 0, h = 0, maxval = 0, used = 0;
  ASSERT_EQ(std::sscanf(raw.c_str(), "P5 %d %d %d%n", &w, &h, &maxval, &used), 3);
  const std::string samples = raw.substr(static_cast<size_t>(used) + 1);
  const std::string page2 =
      "q 595 0 0 300 0 0 cm /Im1 Do Q\n"
      "BT /F1 12 Tf 3 Tr 72 200 Td (STALE PAGE WORDS) Tj ET\n"
      "/Fm1 Do\n"
      "BT /F1 10 Tf 0 Tr 72 20 Td (Visible stamp 2018) Tj ET\n";
  write_file(dir / "mixed.pdf",
             make_raw_pdf({RawPage{595, 300, "BT /F1 12 Tf 72 200 Td (Already searchable text) Tj ET"},
                           RawPage{595, 300, page2, "/Font << /F1 3 0 R >> /XObject << /Im1 4 0 R /Fm1 5 0 R >>"}},
                          {pdf_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                                          std::to_string(h) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
                                      samples),
                           pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 595 300] /Resources << /Font << /F1 3 0 R >> >>",
                                      "BT /F1 10 Tf 3 Tr 72 120 Td (STALE FORM WORDS) Tj ET")}));
  const std::string mixed = dir / "mixed.pdf";
  const auto text_page = content_streams(mixed, 1), scan_page = content_streams(mixed, 2);

  // Without --force, pages with text (visible or not) are left as they are.
  fs::create_directories(dir / "plain");
  const std::string plain = pdftools::ocr_pdf(mixed, dir / "plain");
  EXPECT_EQ(content_streams(plain, 1), text_page);
  EXPECT_EQ(content_streams(plain, 2), scan_page);

  pdftools::OcrOptions force;
  force.force = true;
  fs::create_directories(dir / "forced");
  const std::string forced = pdftools::ocr_pdf(mixed, dir / "forced", force);
  fs::create_directories(dir / "again");
  const std::string again = pdftools::ocr_pdf(forced, dir / "again", force);
  for (const std::string& out : {forced, again}) {
    const auto texts = page_texts(out);
    // Page 1: its text is not read again, nothing is added.
    EXPECT_EQ(count_of(texts.at(0), "searchable"), 1u) << texts.at(0);
    EXPECT_EQ(content_streams(out, 1), text_page);
    // Page 2: the old words gone, the scan's text once, the visible stamp once and still drawn.
    EXPECT_EQ(texts.at(1).find("STALE"), std::string::npos) << texts.at(1);
    EXPECT_EQ(count_of(texts.at(1), "Quarterly"), 1u) << texts.at(1);
    EXPECT_EQ(count_of(texts.at(1), "stamp"), 1u) << texts.at(1);
    const std::string qdf = run({"qpdf", "--qdf", "--object-streams=disable", out, "-"}).out;
    EXPECT_NE(qdf.find("(Visible stamp 2018) Tj"), std::string::npos);
    EXPECT_EQ(layers_in(out), 1);
    EXPECT_EQ(mean_difference(render_grey(mixed, 2, 60), render_grey(out, 2, 60)), 0.0);
    EXPECT_EQ(run({"qpdf", "--check", out}).status, 0);
  }
}

}  // namespace
