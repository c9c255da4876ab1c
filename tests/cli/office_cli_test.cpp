// Word and HTML to PDF through the built pdf_tools, read back with poppler.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <thread>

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

namespace {

// Successful opens of any of `paths` (or of anything under them) in an strace log of open calls.
std::vector<std::string> opened(const std::string& log, const std::vector<std::string>& paths) {
  std::vector<std::string> found;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" = -1 ") != std::string::npos || line.find("<unfinished") != std::string::npos) continue;
    for (const auto& p : paths) {
      if (line.find("\"" + p) != std::string::npos) found.push_back(line);
    }
  }
  return found;
}

}  // namespace

// Hostile inputs of both converters, run under strace: nothing reaches the network (a listener on
// the loopback sees no connection) and no file outside the input's folder, nor a dot file, nor a
// hard link to such a file, is ever opened; the benign parts still come out right. The documents:
// an HTML page named ".docx" and an RTF file named ".doc" with remote and file:// references
// (refused: not Word documents), a real ".docx" whose pictures link to the network and to a file
// outside its folder, and a page in a folder with a dot folder, a hard link to a secret and a
// symbolic link swapped between an inside file and the secret all through the conversion.
TEST(Sandbox, HostileInputsReachNeitherTheNetworkNorOtherFiles) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed: hostile-input case not run";
  if (access("/usr/bin/bwrap", X_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed: hostile-input case not run";
  TempDir dir;
  Listener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port());
  const std::string secret = "SECRETZQX" + std::to_string(getpid());
  write_file(dir / "secret.css", "body { background: red } /* " + secret + " */\n");
  write_file(dir / "secret.txt", secret + "\n");
  const std::string secret_url = "file://" + (dir / "secret.txt");
  for (const char* sub : {"in", "out", "site/.ssh", "site/sub"}) fs::create_directories(dir.path() / sub);
  write_file(dir / "in/page.docx",
             "<html><head><link rel=\"stylesheet\" href=\"" + url + "/h2-link.css\"><link rel=\"stylesheet\" href=\"file://" +
                 (dir / "secret.css") + "\"></head><body background=\"" + url + "/h2-bg.png\"><p>html as docx</p>"
                 "<img src=\"" + secret_url + "\"></body></html>");
  write_file(dir / "in/notes.doc", "{\\rtf1\\ansi{\\field{\\*\\fldinst INCLUDEPICTURE \"" + url +
                                       "/rtf.png\" \\\\d}}rtf as doc\\par}");
  write_docx_with_linked_picture(dir, dir / "in/linked.docx", url + "/pic.png");
  write_docx_with_linked_picture(dir, dir / "in/local.docx", secret_url);
  fs::remove_all(dir.path() / "parts");

  write_file(dir / "site/.ssh/id_rsa", secret + "\n");
  write_file(dir / "site/inside.txt", "INSIDEOKMARK\n");
  write_file(dir / "site/plain.txt", "PLAINSWAPMARK\n");
  fs::create_hard_link(dir / "secret.txt", dir / "site/hard.txt");
  fs::create_symlink("plain.txt", dir / "site/swap.txt");
  std::string frames;
  for (int i = 0; i < 30; ++i) frames += "<iframe src=\"swap.txt?" + std::to_string(i) + "\"></iframe>";
  write_file(dir / "site/page.html",
             "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"" + url +
                 "/s.css\"><link rel=\"stylesheet\" href=\"file://" + (dir / "secret.css") +
                 "\"></head><body><p>visible</p><iframe src=\"inside.txt\"></iframe><iframe src=\".ssh/id_rsa\"></iframe>"
                 "<iframe src=\"hard.txt\"></iframe><iframe src=\"" + secret_url + "\"></iframe>"
                 "<iframe src=\"sub/../.ssh/id_rsa\"></iframe><img src=\"" + url + "/i.png\">" + frames + "</body></html>");
  // The swap: swap.txt points at the inside file, then at the secret, over and over.
  std::atomic<bool> swapping{true};
  std::thread swapper([&] {
    const std::string link = dir / "site/swap.txt", next = dir / "site/swap.next";
    for (bool out = true; swapping; out = !out) {
      fs::remove(next);
      fs::create_symlink(out ? dir / "secret.txt" : "plain.txt", next);
      fs::rename(next, link);
    }
  });

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string output;         // the PDF expected (empty: none)
    std::vector<std::string> marks;  // text it must hold
    std::string error;           // what stderr must say
  } cases[] = {
      {"HTML named .docx", {"word2pdf", dir / "in/page.docx", dir / "out"}, 1, "", {}, "not a Word document"},
      {"RTF named .doc", {"word2pdf", dir / "in/notes.doc", dir / "out"}, 1, "", {}, "not a Word document"},
      {"docx, picture on the network", {"word2pdf", dir / "in/linked.docx", dir / "out"}, 0, dir / "out/linked.pdf",
       {"linkedpicturebelow"}, ""},
      {"docx, picture outside its folder", {"word2pdf", dir / "in/local.docx", dir / "out"}, 0, dir / "out/local.pdf",
       {"linkedpicturebelow"}, ""},
      {"page with a dot folder, a hard link and a swapped link", {"html2pdf", dir / "site/page.html", dir / "out"}, 0,
       dir / "out/page.pdf", {"visible", "INSIDEOKMARK"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = dir / "strace.log";
    std::vector<std::string> argv{"strace", "-f", "-qq", "-e", "trace=open,openat,openat2,creat", "-e", "signal=none",
                                  "-o", log, PDF_TOOLS_EXE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run(argv);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.error.empty()) {
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    if (c.output.empty()) {
      EXPECT_TRUE(fs::is_empty(dir.path() / "out")) << list_dir(dir / "out").front();
    } else {
      const std::string text = without_spaces(run({"pdftotext", c.output, "-"}).out);
      for (const auto& mark : c.marks) EXPECT_NE(text.find(mark), std::string::npos) << text;
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
    const auto reads = opened(read_file(log), {dir / "secret", dir / "site/.ssh", dir / "site/hard.txt"});
    EXPECT_TRUE(reads.empty()) << reads.size() << " opens outside the input's folder, e.g. " << reads.front();
    // The log itself shows the conversion was traced: the input was opened.
    EXPECT_FALSE(opened(read_file(log), {c.args[1]}).empty());
  }
  swapping = false;
  swapper.join();
  EXPECT_EQ(listener.connections(), 0);
}

// Without the sandbox (no bubblewrap, no user namespaces, or PDFTOOLS_SANDBOX=off) the conversion
// still works behind the converters' own gates, and one line says so; with it, nothing is said.
TEST(Sandbox, WithoutItOneLineSaysSoAndConversionsStillWork) {
  TempDir dir;
  fs::create_directories(dir.path() / "out");
  write_file(dir / "page.html", "<html><body><p>GATEONLYMARK</p></body></html>");
  struct Case {
    std::string setting;
    bool note;
  } cases[] = {{"off", true}, {"on", access("/usr/bin/bwrap", X_OK) != 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    auto r = run({"/bin/sh", "-c", "PDFTOOLS_SANDBOX=\"$3\" exec \"$0\" html2pdf \"$1\" \"$2\"", PDF_TOOLS_EXE,
                  dir / "page.html", dir / "out", c.setting});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(without_spaces(pdf_text(dir / "out/page.pdf")).find("GATEONLYMARK"), std::string::npos);
    if (c.note) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.err.rfind("Note: helper programs run without a sandbox", 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}
