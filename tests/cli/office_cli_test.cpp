// Word and HTML to PDF through the built pdf_tools, read back with poppler.
#include <gtest/gtest.h>

#include "support/test_support.h"

using namespace testing_support;

namespace {

std::string pdf_text(const std::string& pdf) { return run({"pdftotext", "-layout", pdf, "-"}).out; }

std::string squeeze(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\f' && c != '\t') out += c;
  }
  return out;
}

}  // namespace

TEST(Word2pdf, DocxAndDocGiveTheSameNameAndKeepTheText) {
  TempDir dir;
  fs::create_directories(dir.path() / "in");
  fs::create_directories(dir.path() / "out");
  fs::copy(corpus("office/poi__61490.doc"), dir.path() / "in/report.doc");
  fs::copy(corpus("office/wordext__test11.docx"), dir.path() / "in/chinese.docx");
  const std::string doc_bytes = read_file(dir / "in/report.doc");

  auto r = run_pdf_tools({"word2pdf", dir / "in/report.doc", dir / "out"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(read_file(dir / "in/report.doc"), doc_bytes);       // input untouched
  EXPECT_TRUE(fs::exists(dir.path() / "in/report.docx"));        // the .docx step stays beside it
  EXPECT_NE(squeeze(pdf_text(dir / "out/report.pdf")).find("居中的大标题"), std::string::npos);

  r = run_pdf_tools({"word2pdf", dir / "in/chinese.docx", dir / "out"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto sizes = page_sizes(dir / "out/chinese.pdf");
  EXPECT_EQ(sizes.size(), 1u);
  std::string text = pdf_text(dir / "out/chinese.pdf");
  EXPECT_NE(text.find_first_of("\xE4\xE5\xE6\xE7\xE8\xE9"), std::string::npos) << text;  // CJK present
}

TEST(Word2pdf, BadInputIsOneClearErrorAndNoFile) {
  TempDir dir;
  fs::create_directories(dir.path() / "out");
  fs::copy(corpus("office/wordext__badfile-01-bad-header.doc"), dir.path() / "bad.docx");
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"word2pdf", dir / "bad.docx", dir / "out"}},
      {{"word2pdf", dir / "missing.docx", dir / "out"}},
      {{"word2pdf", corpus("office/wordext__test11.docx"), dir / "nofolder"}},
  };
  for (const auto& c : cases) {
    auto r = run_pdf_tools(c.args);
    EXPECT_NE(r.status, 0) << c.args[1];
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

TEST(Html2pdf, ChineseTextComesBackFromThePdf) {
  TempDir dir;
  const std::string body = "一、总则 上一页 第12页 中文测试 UTF-8";
  write_file(dir / "page.html",
             "<html><head><meta charset=\"utf-8\"><style>p{font-family:Arial}</style></head><body><p>" + body +
                 " &amp;lt;b&amp;gt;</p><img src=\"missing.png\"></body></html>");
  fs::create_directories(dir.path() / "out");
  auto r = run_pdf_tools({"html2pdf", dir / "page.html", dir / "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The unescaped source is printed after the font line.
  EXPECT_NE(r.out.find("&lt;b&gt;"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("&amp;"), std::string::npos);
  auto sizes = page_sizes(dir / "out/page.pdf");
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_NEAR(sizes[0].first, 595.3, 1.0);  // A4
  EXPECT_NEAR(sizes[0].second, 841.9, 1.0);
  EXPECT_NE(squeeze(pdf_text(dir / "out/page.pdf")).find(squeeze(body + " <b>")), std::string::npos)
      << pdf_text(dir / "out/page.pdf");
}

TEST(Html2pdf, NonUtf8InputIsRefused) {
  TempDir dir;
  fs::create_directories(dir.path() / "out");
  auto r = run_pdf_tools({"html2pdf", corpus("office/unst__fake-html-cp1252.html"), dir / "out"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("UTF-8"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

TEST(Pdf2word, WritesTheDocxOrFailsWithAnError) {
  TempDir dir;
  fs::create_directories(dir.path() / "out");
  write_file(dir / "note.pdf", make_pdf({{612, 792, {"first line of the note"}}}));
  auto r = run_pdf_tools({"pdf2word", dir / "note.pdf", dir / "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto xml = run({"unzip", "-p", dir / "out/note.docx", "word/document.xml"});
  EXPECT_NE(xml.out.find("first line of the note"), std::string::npos) << xml.out;

  r = run_pdf_tools({"pdf2word", dir / "note.pdf", dir / "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: the output folder does not exist"), std::string::npos) << r.err;
}
