// Word and HTML to PDF through the built pdf_tools, read back with poppler.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "support/test_support.h"

using namespace testing_support;

namespace {

std::string pdf_text(const std::string& pdf) { return run({"pdftotext", "-layout", pdf, "-"}).out; }

// A one-paragraph Word document whose picture is linked to `url`, not stored in it.
void write_docx_with_linked_picture(const TempDir& dir, const std::string& docx, const std::string& url) {
  const fs::path parts = dir.path() / "parts";
  fs::create_directories(parts / "_rels");
  fs::create_directories(parts / "word/_rels");
  write_file((parts / "[Content_Types].xml").string(),
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
  write_file((parts / "_rels/.rels").string(),
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
             "Target=\"word/document.xml\"/></Relationships>");
  write_file((parts / "word/_rels/document.xml.rels").string(),
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId5\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
             "Target=\"" + url + "\" TargetMode=\"External\"/></Relationships>");
  write_file((parts / "word/document.xml").string(),
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
             "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
             "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
             "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
             "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>"
             "<w:p><w:r><w:t>linked picture below</w:t></w:r></w:p><w:p><w:r><w:drawing><wp:inline>"
             "<wp:extent cx=\"952500\" cy=\"952500\"/><wp:docPr id=\"1\" name=\"Picture 1\"/><a:graphic>"
             "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic><pic:nvPicPr>"
             "<pic:cNvPr id=\"1\" name=\"pic.png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:link=\"rId5\"/>"
             "<a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
             "<a:ext cx=\"952500\" cy=\"952500\"/></a:xfrm><a:prstGeom prst=\"rect\"/></pic:spPr></pic:pic>"
             "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p></w:body></w:document>");
  auto r = run({"zip", "-q", "-r", docx, "[Content_Types].xml", "_rels", "word"}, parts.string());
  if (r.status != 0) throw std::runtime_error("zip failed: " + r.err);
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
  EXPECT_NE(without_spaces(pdf_text(dir / "out/report.pdf")).find("居中的大标题"), std::string::npos);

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
  fs::copy(corpus("office/wordext__badfile-01-bad-header.doc"), dir.path() / "worse.doc");
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"word2pdf", dir / "bad.docx", dir / "out"}},
      {{"word2pdf", dir / "worse.doc", dir / "out"}},
      {{"word2pdf", dir / "missing.docx", dir / "out"}},
      {{"word2pdf", corpus("office/wordext__test11.docx"), dir / "nofolder"}},
  };
  for (const auto& c : cases) {
    auto r = run_pdf_tools(c.args);
    EXPECT_NE(r.status, 0) << c.args[1];
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
  EXPECT_FALSE(fs::exists(dir.path() / "worse.docx"));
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
  EXPECT_NE(without_spaces(pdf_text(dir / "out/page.pdf")).find(without_spaces(body + " <b>")), std::string::npos)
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
  EXPECT_NE(r.err.find("Error: cannot write to the output folder: " + (dir / "missing") + " (the folder does not exist)"),
            std::string::npos)
      << r.err;
}

// A ".docx" already beside the ".doc" (someone's own file of that name) is never replaced: the
// intermediate goes to a private folder, and the PDF still comes from the ".doc".
TEST(Word2pdf, DocBesideAnExistingDocxLeavesItByteForByte) {
  TempDir dir;
  fs::create_directories(dir.path() / "in");
  fs::create_directories(dir.path() / "out");
  fs::copy(corpus("office/poi__61490.doc"), dir.path() / "in/report.doc");
  const std::string own = "my own notes, not made from report.doc\n";
  write_file(dir / "in/report.docx", own);
  auto r = run_pdf_tools({"word2pdf", dir / "in/report.doc", dir / "out"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(read_file(dir / "in/report.docx"), own);
  EXPECT_EQ(list_dir((dir.path() / "in").string()), (std::vector<std::string>{"report.doc", "report.docx"}));
  EXPECT_NE(without_spaces(pdf_text(dir / "out/report.pdf")).find("居中的大标题"), std::string::npos);
}

// A picture linked to a web address is not fetched during the conversion (LibreOffice's default
// profile fetches it): nothing arrives at the address, and the text is still converted.
TEST(Word2pdf, LinkedPictureIsNotFetched) {
  TempDir dir;
  fs::create_directories(dir.path() / "out");
  Listener listener;
  write_docx_with_linked_picture(dir, dir / "linked.docx",
                                 "http://127.0.0.1:" + std::to_string(listener.port()) + "/pic.png");
  auto r = run_pdf_tools({"word2pdf", dir / "linked.docx", dir / "out"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(pdf_text(dir / "out/linked.pdf").find("linked picture below"), std::string::npos);
  EXPECT_EQ(listener.connections(), 0);
}

// The ".docx" made beside a ".doc" is a Word document holding the same text as the PDF.
TEST(Word2pdf, DocxMadeBesideADocHoldsItsText) {
  TempDir dir;
  fs::create_directories(dir.path() / "in");
  fs::create_directories(dir.path() / "out");
  fs::copy(corpus("office/poi__61490.doc"), dir.path() / "in/a.b.doc");
  auto r = run_pdf_tools({"word2pdf", dir / "in/a.b.doc", dir / "out"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto xml = run({"unzip", "-p", dir / "in/a.b.docx", "word/document.xml"});
  ASSERT_EQ(xml.status, 0) << xml.err;
  EXPECT_NE(xml.out.find("居中的大标题"), std::string::npos);
  EXPECT_NE(without_spaces(pdf_text(dir / "out/a.b.pdf")).find("居中的大标题"), std::string::npos);
}

// Several files before the output folder: the good ones are printed, each failure has its own
// "Error:" line naming the file, and the exit status is 1.
TEST(Html2pdf, SeveralFilesNameEachFailureAndExitOne) {
  TempDir dir;
  fs::create_directories(dir.path() / "out");
  write_file(dir / "first.html", "<html><head><meta charset=\"utf-8\"></head><body><p>第一 FIRSTMARK</p></body></html>");
  write_file(dir / "second.html", "<html><body><p>SECONDMARK</p></body></html>");
  write_file(dir / "latin1.html", std::string("<html><body><p>caf\xe9</p></body></html>"));
  auto r = run_pdf_tools({"html2pdf", dir / "first.html", dir / "missing.html", dir / "latin1.html",
                          dir / "second.html", dir / "out"});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> v;
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Error: ", 0) == 0) v.push_back(line);
    }
    return v;
  }();
  // One line per file that failed, nothing more.
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_NE(lines[0].find(dir / "missing.html"), std::string::npos) << r.err;
  EXPECT_NE(lines[1].find(dir / "latin1.html"), std::string::npos) << r.err;
  EXPECT_NE(lines[1].find("UTF-8"), std::string::npos) << r.err;
  EXPECT_EQ(list_dir((dir.path() / "out").string()), (std::vector<std::string>{"first.pdf", "second.pdf"}));
  EXPECT_NE(without_spaces(pdf_text(dir / "out/first.pdf")).find("第一FIRSTMARK"), std::string::npos);
  EXPECT_NE(pdf_text(dir / "out/second.pdf").find("SECONDMARK"), std::string::npos);
}
