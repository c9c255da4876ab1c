// PDF to Word: the .docx package read back (unzip), and its text through LibreOffice to PDF.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>

#include "convert/docx.h"
#include "pdftools/convert.h"
#include "pdftools/error.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

std::string part(const std::string& docx, const std::string& name) {
  // unzip takes names as patterns: brackets are escaped.
  std::string pattern;
  for (char c : name) {
    if (c == '[' || c == ']') pattern += '\\';
    pattern += c;
  }
  auto r = run({"unzip", "-p", docx, pattern});
  EXPECT_EQ(r.status, 0) << name << r.err;
  return r.out;
}

// The text of every paragraph of the body outside tables, in order, with its style ("Heading1").
struct Para {
  std::string style, text, xml;
};
std::vector<Para> body_paragraphs(std::string xml) {
  xml = std::regex_replace(xml, std::regex("<w:tbl>.*?</w:tbl>"), "");
  std::vector<Para> out;
  std::regex p("<w:p>(.*?)</w:p>"), t("<w:t[^>]*>([^<]*)</w:t>"), style("<w:pStyle w:val=\"([^\"]*)\"/>");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), p); it != std::sregex_iterator(); ++it) {
    std::string inner = (*it)[1];
    Para para{"", "", inner};
    std::smatch m;
    if (std::regex_search(inner, m, style)) para.style = m[1];
    for (auto k = std::sregex_iterator(inner.begin(), inner.end(), t); k != std::sregex_iterator(); ++k)
      para.text += (*k)[1];
    if (!para.text.empty()) out.push_back(para);
  }
  return out;
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Whether the pieces appear in `text` in this order.
bool in_order(const std::string& text, const std::vector<std::string>& pieces) {
  size_t at = 0;
  for (const auto& p : pieces) {
    at = text.find(p, at);
    if (at == std::string::npos) return false;
    at += p.size();
  }
  return true;
}

std::string squeeze(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\f' && c != '\r') out += c;
  return out;
}

std::string rule(double x, double y, double w, double h) {
  return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h) + " re f\n";
}
std::string text(const char* font, double size, double x, double y, const std::string& s) {
  return "BT /" + std::string(font) + " " + std::to_string(size) + " Tf " + std::to_string(x) + " " + std::to_string(y) +
         " Td (" + s + ") Tj ET\n";
}

// Page 1: a heading, a paragraph of three lines, a bold and an italic line, a ruled table with a
// cell over two columns and one over two rows, a JPEG and an uncompressed RGB image. Pages 2 and 3:
// landscape, one line each.
std::string sample_pdf(const std::string& jpeg) {
  std::string page1 = text("F1", 20.05, 72, 700, "Annual Report");
  page1 += text("F1", 12, 72, 660, "one two three four five six seven eight nine ten");
  page1 += text("F1", 12, 72, 646, "ten nine eight seven six five four three two one");
  page1 += text("F1", 12, 72, 632, "end of the first paragraph.");
  page1 += text("F2", 12, 72, 600, "Bold words");
  page1 += text("F3", 12, 72, 570, "Slanted words");
  // Grid x 100 200 300 400, y 420 400 380 360: no rule at x 200 in the top row, none at y 380 under
  // the first column.
  page1 += rule(100, 360, 0.5, 60) + rule(200, 360, 0.5, 40) + rule(300, 360, 0.5, 60) + rule(400, 360, 0.5, 60);
  page1 += rule(100, 420, 300.5, 0.5) + rule(100, 400, 300.5, 0.5) + rule(200, 380, 200.5, 0.5) +
           rule(100, 360, 300.5, 0.5);
  page1 += text("F1", 10, 110, 405, "Alpha") + text("F1", 10, 310, 405, "Bravo");
  page1 += text("F1", 10, 110, 385, "Charlie") + text("F1", 10, 210, 385, "Delta") + text("F1", 10, 310, 385, "Echo");
  page1 += text("F1", 10, 210, 365, "Foxtrot") + text("F1", 10, 310, 365, "Golf");
  page1 += text("F1", 12, 72, 300, "Caption above the pictures");
  page1 += "q 160 0 0 80 72 200 cm /Im0 Do Q\nq 20 0 0 20 300 200 cm /Im1 Do Q\n";
  page1 += text("F1", 12, 72, 150, "Closing line");
  std::string res = "/Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R >> /XObject << /Im0 6 0 R /Im1 7 0 R >>";
  std::string rgb = pdf_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                               std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12));
  return make_raw_pdf({{612, 792, page1, res},
                       {842, 595, text("F1", 12, 72, 500, "Landscape page"), ""},
                       {842, 595, text("F1", 12, 72, 500, "Third page"), ""}},
                      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>",
                       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Oblique >>", jpeg_xobject(jpeg, 16, 8), rgb});
}

}  // namespace

TEST(PdfToWord, ParagraphsHeadingsTablesImagesAndSections) {
  TempDir dir;
  const std::string jpeg = make_jpeg(16, 8);
  write_file(dir / "report.pdf", sample_pdf(jpeg));
  fs::create_directories(dir.path() / "out");
  pdftools::pdf2word(dir / "report.pdf", dir / "out");
  const std::string docx = dir / "out/report.docx";
  const std::string xml = part(docx, "word/document.xml");

  auto paras = body_paragraphs(xml);
  std::vector<std::string> texts;
  for (const auto& p : paras) texts.push_back(p.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Annual Report",
                                             "one two three four five six seven eight nine ten ten nine eight seven "
                                             "six five four three two one end of the first paragraph.",
                                             "Bold words", "Slanted words", "Caption above the pictures",
                                             "Closing line", "Landscape page", "Third page"}));
  ASSERT_EQ(paras.size(), 8u);
  EXPECT_EQ(paras[0].style, "Heading1");
  EXPECT_EQ(paras[1].style, "");
  // Size from the text height (half-points), bold and italic from the fonts.
  EXPECT_NE(paras[1].xml.find("<w:sz w:val=\"24\"/>"), std::string::npos);
  EXPECT_EQ(paras[1].xml.find("<w:b/>"), std::string::npos);
  EXPECT_NE(paras[2].xml.find("<w:b/>"), std::string::npos);
  EXPECT_EQ(paras[2].xml.find("<w:i/>"), std::string::npos);
  EXPECT_NE(paras[3].xml.find("<w:i/>"), std::string::npos);
  const std::string styles = part(docx, "word/styles.xml");
  EXPECT_NE(styles.find("w:styleId=\"Heading1\""), std::string::npos);
  EXPECT_NE(styles.find("w:eastAsia=\"SimSun\""), std::string::npos);

  // The table between the italic line and the images, merged cells as spans.
  EXPECT_EQ(docx_table_rows(xml), (std::vector<std::vector<std::string>>{{"Alpha/span 2", "Bravo"},
                                                                      {"Charlie/restart", "Delta", "Echo"},
                                                                      {"/continue", "Foxtrot", "Golf"}}));
  // The images between the lines above and below them, though one text pile holds both lines.
  EXPECT_TRUE(in_order(xml, {"Slanted words", "<w:tbl>", "</w:tbl>", "Caption above the pictures", "r:embed=\"rId2\"",
                             "r:embed=\"rId3\"", "Closing line", "Landscape page"}));

  // Images: the JPEG as stored at 160 × 80 points, the raw RGB one as PNG.
  EXPECT_EQ(part(docx, "word/media/image1.jpeg"), jpeg);
  EXPECT_EQ(image_size(part(docx, "word/media/image2.png")), std::make_pair(2, 2));
  EXPECT_NE(xml.find("<wp:extent cx=\"2032000\" cy=\"1016000\"/>"), std::string::npos);
  const std::string rels = part(docx, "word/_rels/document.xml.rels");
  EXPECT_NE(rels.find("Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                      "Target=\"media/image1.jpeg\""),
            std::string::npos);
  EXPECT_NE(rels.find("Target=\"media/image2.png\""), std::string::npos);
  const std::string types = part(docx, "[Content_Types].xml");
  EXPECT_NE(types.find("Extension=\"jpeg\" ContentType=\"image/jpeg\""), std::string::npos);
  EXPECT_NE(types.find("/word/document.xml"), std::string::npos);

  // Two sections (portrait, then the two landscape pages); the landscape pages flow on as one, with
  // no page break between them.
  EXPECT_EQ(count(xml, "<w:sectPr>"), 2u);
  EXPECT_TRUE(in_order(xml, {"<w:pgSz w:w=\"12240\" w:h=\"15840\"/>", "Landscape page", "Third page",
                             "<w:pgSz w:w=\"16840\" w:h=\"11900\" w:orient=\"landscape\"/>"}));
  EXPECT_EQ(count(xml, "<w:br w:type=\"page\"/>"), 0u);

  // LibreOffice opens it; its PDF keeps the text in reading order and the page sizes.
  fs::create_directories(dir.path() / "back");
  pdftools::word2pdf(docx, dir / "back");
  // Layout mode reads the table row by row.
  std::string back = run({"pdftotext", "-layout", dir / "back/report.pdf", "-"}).out;
  EXPECT_TRUE(in_order(back, {"Annual Report", "one two three", "end of the first paragraph.", "Bold words",
                              "Slanted words", "Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf",
                              "Caption above the pictures", "Closing line", "Landscape page", "Third page"}))
      << back;
  auto sizes = page_sizes(dir / "back/report.pdf");
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_NEAR(sizes.front().first, 612, 1);
  EXPECT_NEAR(sizes.back().first, 842, 1);
}

TEST(PdfToWord, ChineseDocumentWithARuledTable) {
  TempDir dir;
  fs::create_directories(dir.path() / "out");
  pdftools::pdf2word(corpus("chinese/mineru__3list_1table.pdf"), dir / "out");
  const std::string docx = dir / "out/mineru__3list_1table.docx";
  const std::string xml = part(docx, "word/document.xml");
  std::string all;
  std::map<std::string, std::string> style_of;
  for (const auto& p : body_paragraphs(xml)) {
    all += p.text + "\n";
    style_of[p.text] = p.style;
  }
  // A clause over two lines is one paragraph, its lines joined without a blank; the clauses keep
  // their marks and stay body text; the chapters (第三章, larger and bold) are level-1 headings.
  EXPECT_NE(all.find("（一）   组织职工选举职工代表。\n"), std::string::npos) << all;
  EXPECT_NE(all.find("由符合相应条件的女性工会委员担任。"), std::string::npos) << all;
  EXPECT_EQ(style_of["（一）   组织职工选举职工代表。"], "");
  EXPECT_EQ(style_of["第三章  职工代表大会与工会委员会"], "Heading1") << all;
  EXPECT_EQ(style_of["第四章  工作职责"], "Heading1") << all;
  // The table: numbers and duties that the text lines run across are cut at the rules.
  auto rows = docx_table_rows(xml);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"职位", "人数", "工作职责"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"工会主席", "1", "全面负责工会工作"}));
  EXPECT_EQ(rows[7], (std::vector<std::string>{"宣传委员", "1", "负责工会宣传工作"}));
  EXPECT_TRUE(in_order(all, {"表1 工会委员介绍表", "第四章"}));
  EXPECT_TRUE(in_order(xml, {"表1 工会委员介绍表", "<w:tbl>", "</w:tbl>", "第四章"}));

  fs::create_directories(dir.path() / "back");
  pdftools::word2pdf(docx, dir / "back");
  std::string back = squeeze(run({"pdftotext", "-layout", dir / "back/mineru__3list_1table.pdf", "-"}).out);
  EXPECT_TRUE(in_order(back, {"第十四条", "由符合相应条件的女性工会委员担任", "表1工会委员介绍表", "职位", "工会主席",
                              "全面负责工会工作", "宣传委员", "第四章工作职责"}))
      << back;
}

TEST(PdfToWord, BadInputsFailClearlyAndWriteNothing) {
  TempDir dir;
  fs::create_directories(dir.path() / "out");
  write_file(dir / "bad.pdf", "%PDF-1.4 this is not really a PDF");
  write_file(dir / "good.pdf", make_pdf({{612, 792, {"hello"}}}));
  struct Case {
    std::string input, folder, message;
  };
  const std::vector<Case> cases = {
      {dir / "missing.pdf", dir / "out", "file not found"},
      {dir / "bad.pdf", dir / "out", "bad.pdf"},
      {corpus("encrypted/pypdf__r6-user-password.pdf"), dir / "out", "password"},
      {dir / "good.pdf", dir / "no-such-folder", "the folder does not exist"},
  };
  for (const auto& c : cases) {
    try {
      pdftools::pdf2word(c.input, c.folder);
      ADD_FAILURE() << c.input;
    } catch (const pdftools::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
  EXPECT_FALSE(fs::exists(dir.path() / "no-such-folder"));
}

TEST(PdfToWord, XmlTextEscapesAndDropsWhatXmlForbids) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a<b&c>\"'", "a&lt;b&amp;c&gt;&quot;&apos;"},
      {"tab\tline\nend", "tab\tline\nend"},
      {std::string("\x01x\x0b\x00y", 5), "xy"},
      {"\xff\xfeok", "ok"},                   // invalid UTF-8
      {"\xef\xbf\xbe\xef\xbf\xbf|", "|"},     // U+FFFE, U+FFFF
      {"\xed\xa0\x80z", "z"},                 // a lone surrogate
      {"中文\xf0\x9f\x98\x80", "中文\xf0\x9f\x98\x80"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(pdftools::docx::xml_text(in), want) << in;
}

// Line pitch and the space between paragraphs come from the page: 12-pt lines 18 pt apart, a second
// paragraph 24 pt further down, a third at single spacing (14 pt) after 10 pt more.
TEST(PdfToWord, ParagraphSpacingFromTheSource) {
  TempDir dir;
  const std::string words = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen";
  std::string page;
  for (int i = 0; i < 3; ++i) page += text("F1", 12, 72, 700 - 18 * i, words);
  page += text("F1", 12, 72, 664 - 18 - 24, "Second paragraph, one line.");
  for (int i = 0; i < 2; ++i) page += text("F1", 12, 72, 622 - 14 - 10 - 14 * i, words);
  write_file(dir / "s.pdf", make_raw_pdf({{612, 792, page}}));
  fs::create_directories(dir.path() / "out");
  pdftools::pdf2word(dir / "s.pdf", dir / "out");
  const std::string xml = part(dir / "out/s.docx", "word/document.xml");
  auto paras = body_paragraphs(xml);
  ASSERT_EQ(paras.size(), 3u) << xml;
  auto spacing = [](const std::string& p) {
    std::smatch m;
    std::regex_search(p, m, std::regex("<w:spacing w:before=\"(\\d+)\" w:after=\"(\\d+)\" w:line=\"(\\d+)\""));
    return m.empty() ? std::vector<int>{} : std::vector<int>{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
  };
  // Twips: the first paragraph starts the page; the one-line paragraph keeps the last pitch seen.
  EXPECT_EQ(spacing(paras[0].xml), (std::vector<int>{0, 0, 18 * 20}));
  EXPECT_EQ(spacing(paras[1].xml), (std::vector<int>{24 * 20, 0, 18 * 20}));
  EXPECT_EQ(spacing(paras[2].xml), (std::vector<int>{10 * 20, 0, 14 * 20}));
  // No fixed space after every paragraph.
  EXPECT_EQ(part(dir / "out/s.docx", "word/styles.xml").find("w:after=\"120\"/></w:pPr></w:pPrDefault>"),
            std::string::npos);
}

// Pages of one size flow on as one section: no page break, and LibreOffice lays three short pages
// out on one.
TEST(PdfToWord, PagesOfOneSizeFlowWithoutBreaks) {
  TempDir dir;
  write_file(dir / "f.pdf", make_raw_pdf({{612, 792, text("F1", 12, 72, 700, "First page line")},
                                          {612, 792, text("F1", 12, 72, 700, "Second page line")},
                                          {612, 792, text("F1", 12, 72, 700, "Third page line")}}));
  fs::create_directories(dir.path() / "out");
  pdftools::pdf2word(dir / "f.pdf", dir / "out");
  const std::string xml = part(dir / "out/f.docx", "word/document.xml");
  EXPECT_EQ(count(xml, "<w:sectPr>"), 1u);
  EXPECT_EQ(count(xml, "w:type=\"page\""), 0u);
  EXPECT_TRUE(in_order(xml, {"First page line", "Second page line", "Third page line"}));
  fs::create_directories(dir.path() / "back");
  pdftools::word2pdf(dir / "out/f.docx", dir / "back");
  EXPECT_EQ(page_sizes(dir / "back/f.pdf").size(), 1u);
}

// A Word-made annual report round-trips through LibreOffice to about its own length (a page break
// per source page and a fixed space after every paragraph once doubled it).
TEST(PdfToWord, ReportRoundTripKeepsItsLength) {
  TempDir dir;
  const std::string name = "fincode__贵州茅台2020年年度报告";
  const std::string pdf = corpus("chinese/" + name + ".pdf");
  if (!fs::exists(pdf)) GTEST_SKIP() << "corpus file missing: " << pdf;
  const size_t source_pages = page_sizes(pdf).size();
  fs::create_directories(dir.path() / "out");
  pdftools::pdf2word(pdf, dir / "out");
  fs::create_directories(dir.path() / "back");
  pdftools::word2pdf(dir / ("out/" + name + ".docx"), dir / "back");
  const size_t pages = page_sizes(dir / ("back/" + name + ".pdf")).size();
  EXPECT_GT(pages, source_pages / 2);  // nothing lost on the way
  EXPECT_LE(pages, source_pages * 12 / 10);
}

TEST(PdfToWord, ReportsEveryPageAndACancelledRunWritesNothing) {
  TempDir dir;
  write_file(dir / "p.pdf", make_raw_pdf({{612, 792, text("F1", 12, 72, 700, "one")},
                                          {612, 792, text("F1", 12, 72, 700, "two")}}));
  fs::create_directories(dir.path() / "out");
  std::vector<std::pair<long long, long long>> seen;
  pdftools::pdf2word(dir / "p.pdf", dir / "out",
                     pdftools::Progress([&](long long d, long long t) { seen.emplace_back(d, t); }));
  EXPECT_EQ(seen, (std::vector<std::pair<long long, long long>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
  fs::remove(dir / "out/p.docx");
  std::atomic<bool> cancel{false};
  try {
    pdftools::pdf2word(dir / "p.pdf", dir / "out",
                       pdftools::Progress([&](long long d, long long) { cancel = d == 3; }, &cancel));
    ADD_FAILURE() << "not cancelled";
  } catch (const pdftools::Error& e) {
    EXPECT_EQ(e.code(), pdftools::ErrorCode::Cancelled) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

// Running headers and page numbers recur at the top and bottom of every page: the flowing document
// leaves them out, and keeps a line that only one page has there.
TEST(PdfToWord, RunningHeadersAndPageNumbersAreLeftOut) {
  TempDir dir;
  std::vector<RawPage> pages;
  for (int i = 1; i <= 4; ++i) {
    std::string page = text("F1", 9, 72, 760, "Annual Report 2020") + text("F1", 12, 72, 700, "Body of page " + std::to_string(i)) +
                       text("F1", 9, 290, 30, "Page " + std::to_string(i) + " of 4");
    if (i == 2) page += text("F1", 9, 72, 45, "A footnote on one page");
    pages.push_back({612, 792, page});
  }
  write_file(dir / "r.pdf", make_raw_pdf(pages));
  fs::create_directories(dir.path() / "out");
  pdftools::pdf2word(dir / "r.pdf", dir / "out");
  std::vector<std::string> texts;
  for (const auto& p : body_paragraphs(part(dir / "out/r.docx", "word/document.xml"))) texts.push_back(p.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Body of page 1", "Body of page 2", "A footnote on one page",
                                             "Body of page 3", "Body of page 4"}));
}

// Pieces of one printed line that the analyser keeps apart (a wide gap, a formula's parts) stay on
// one line of one paragraph.
TEST(PdfToWord, PiecesOfOneRowStayOnOneLine) {
  TempDir dir;
  // "Total" ends near x = 100; "(yuan)" starts 15 pt (1.25 em) on, on the same baseline.
  std::string page = text("F1", 12, 72, 700, "Total") + text("F1", 12, 115, 700, "(yuan)") +
                     text("F1", 12, 72, 660, "Next paragraph");
  write_file(dir / "row.pdf", make_raw_pdf({{612, 792, page}}));
  fs::create_directories(dir.path() / "out");
  pdftools::pdf2word(dir / "row.pdf", dir / "out");
  std::vector<std::string> texts;
  for (const auto& p : body_paragraphs(part(dir / "out/row.docx", "word/document.xml"))) texts.push_back(p.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Total (yuan)", "Next paragraph"}));
}
