// End-to-end: the built pdf_tools on small fixtures, outputs read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "support/test_support.h"

using namespace testing_support;

namespace {

// A final newline adds no empty entry: "a\nb\n" gives two lines. Blank lines in between are kept,
// so indexes match the printed lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Counts newline characters, not pieces of text: "a\nb" gives 1. A check for exactly one line
// therefore also requires the message to end with a newline.
size_t count_lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

TEST(Pdfmeta, PrintsMetadataThenPageCount) {
  TempDir dir;
  write_file(dir / "a.pdf", make_pdf({{}, {}, {}}, "Quarterly"));
  auto r = run_pdf_tools({"pdfmeta", dir / "a.pdf"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  // Fatal on a mismatch, because the checks below index into the list and would read past the end
  // of a shorter one.
  ASSERT_EQ(lines.size(), 12u) << r.out;
  EXPECT_EQ(lines.front(), "format: PDF 1.4");
  EXPECT_EQ(lines[1], "title: Quarterly");
  EXPECT_EQ(lines.back(), "pageCount: 3");
}

// The right password opens the file; no password, a wrong one and an empty one must each fail with
// a single line that mentions the password.
TEST(Pdfmeta, PasswordOpensEncryptedFile) {
  std::string file = corpus("encrypted/pypdf__r6-user-password.pdf");
  auto ok = run_pdf_tools({"pdfmeta", file, "-p", "asdfzxcv"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(lines_of(ok.out).back(), "pageCount: 1");
  EXPECT_NE(ok.out.find("encryption: "), std::string::npos);
  // Only the first list names its type; the other two are converted to the type deduced from it.
  for (auto args : {std::vector<std::string>{"pdfmeta", file}, {"pdfmeta", file, "--password", "nope"},
                    {"pdfmeta", file, "-p", ""}}) {
    auto bad = run_pdf_tools(args);
    EXPECT_NE(bad.status, 0);
    EXPECT_EQ(count_lines(bad.err), 1u) << bad.err;
    EXPECT_NE(bad.err.find("password"), std::string::npos) << bad.err;
  }
}

TEST(Pdf2text, PrintsTheTextOfEveryPageInOrder) {
  TempDir dir;
  write_file(dir / "a.pdf", make_pdf({{612, 792, {"alpha line"}}, {612, 792, {"beta line", "gamma line"}}}));
  auto r = run_pdf_tools({"pdf2text", dir / "a.pdf"});
  ASSERT_EQ(r.status, 0) << r.err;
  size_t a = r.out.find("alpha line"), b = r.out.find("beta line"), g = r.out.find("gamma line");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(g, std::string::npos);
  // `b` needs no check of its own: if "beta line" were missing, `b` would be npos, the largest
  // size_t, and the next comparison would fail because `g` is known to be found.
  EXPECT_LT(a, b);
  EXPECT_LT(b, g);
}

// The marker searched for uses full-width brackets, so it is found only if the characters come out
// as the same UTF-8 bytes.
TEST(Pdf2text, ChineseTextOfARealReport) {
  auto r = run_pdf_tools({"pdf2text", corpus("chinese/mineru__3list_1table.pdf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("（一）"), std::string::npos);
}

// Compares the fixed start and end of the page exactly and leaves the markup of the fragments
// between them open. The expected head stops right after the first div's id, so attributes that
// follow it are not pinned down.
TEST(Pdf2html, PageAroundFragments) {
  TempDir dir;
  write_file(dir / "a.pdf", make_pdf({{612, 792, {"one & <two>"}}}, "T"));
  auto r = run_pdf_tools({"pdf2html", dir / "a.pdf"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string head =
      "<!DOCTYPE html>\n<html>\n<head>\n<title>T</title>\n<meta http-equiv=\"X-UA-Compatible\" "
      "content=\"IE=edge\">\n</head>\n<body>\n<div id=\"page0\"";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  // 26 is the length of the expected ending, including the space after the closing html tag and
  // the two newlines.
  EXPECT_EQ(r.out.substr(r.out.size() - 26), "</div>\n\n</body>\n</html> \n\n");
  // The page text holds characters that have a meaning in HTML, so they must arrive escaped.
  EXPECT_NE(r.out.find("one &amp; &lt;two&gt;"), std::string::npos) << r.out;
}

// Without --dpi one point becomes one pixel, so a page of 100 by 150 points gives a picture of 100
// by 150 pixels. Three different page sizes also show that each picture carries the number of its
// own page.
TEST(Pdf2images, OnePicturePerPageAtPageSize) {
  TempDir dir;
  write_file(dir / "a.pdf", make_pdf({{100, 150, {"x"}}, {200, 120, {"y"}}, {612, 792, {"z"}}}));
  auto r = run_pdf_tools({"pdf2images", dir / "a.pdf", "-o", dir / "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "PDF file " + (dir / "a.pdf") + " converted to 3 images.\n");
  EXPECT_EQ(image_size(read_file(dir / "out/1.png")), std::make_pair(100, 150));
  EXPECT_EQ(image_size(read_file(dir / "out/2.png")), std::make_pair(200, 120));
  EXPECT_EQ(image_size(read_file(dir / "out/3.png")), std::make_pair(612, 792));
  // Counts the folder's entries, so a leftover temporary file would fail the test as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "out"), fs::directory_iterator()), 3);
}

// No -o is given: the pictures go into a folder named after the PDF. The command runs inside the
// temporary folder with a relative path, so the derived folder lands there and the message repeats
// the path as it was typed.
TEST(Pdf2images, JpegIntoTheDerivedFolder) {
  TempDir dir;
  write_file(dir / "report.pdf", make_pdf({{100, 100, {"x"}}, {50, 60, {"y"}}}));
  auto r = run_pdf_tools({"pdf2images", "report.pdf", "--type", "jpg"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "PDF file report.pdf converted to 2 images.\n");
  std::string jpg = read_file(dir / "report/2.jpg");
  // FF D8 is the marker that opens a JPEG stream; it shows that the content, and not just the
  // file's ending, follows --type.
  EXPECT_EQ(jpg.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(image_size(jpg), std::make_pair(50, 60));
}

// The names are chosen to tell number order from text order: sorted as text, 10.png would come
// before 2.jpg. The .DS_Store file must be passed over, which the count of three pages confirms.
TEST(Images2pdf, PagesFollowImagesInOrderAndKeepJpegBytes) {
  TempDir dir;
  fs::create_directories(dir.path() / "imgs");
  std::string jpeg = make_jpeg(1000, 1400);
  write_file(dir / "imgs/2.jpg", jpeg);
  write_file(dir / "imgs/1.png", make_png(300, 200));
  write_file(dir / "imgs/10.png", make_png(50, 100, true));
  write_file(dir / "imgs/.DS_Store", "junk");
  auto r = run_pdf_tools({"images2pdf", dir / "imgs", "-o", dir / "book"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "PDF file " + (dir / "book") + " created.\n");
  auto sizes = page_sizes(dir / "book");
  ASSERT_EQ(sizes.size(), 3u);
  // The pages are sized at 100 dpi: 300 by 200 pixels become 300 * 72 / 100 = 216 by 144 points.
  // The JPEG's 1000 by 1400 gives 720 by 1008 in second place, and 10.png comes last.
  EXPECT_EQ(sizes[0], std::make_pair(216.0, 144.0));
  EXPECT_EQ(sizes[1], std::make_pair(720.0, 1008.0));
  EXPECT_EQ(sizes[2], std::make_pair(36.0, 72.0));
  std::string pdf = read_file(dir / "book");
  // Looks for the whole JPEG file as one run of bytes inside the PDF, which holds only if it was
  // embedded unchanged.
  EXPECT_NE(pdf.find(jpeg), std::string::npos) << "JPEG data was re-encoded";
  // A PDF keeps transparency in a separate soft mask image, referred to as /SMask.
  EXPECT_NE(pdf.find("/SMask"), std::string::npos) << "alpha channel lost";
}

// 37 pixels at 100 dpi make a page 26.64 points wide, and rendering that at 100 dpi must give 37
// pixels again. Odd, small sizes make a rounding error in the page size show up.
TEST(Images2pdf, PngPixelsSurviveLosslessly) {
  TempDir dir;
  fs::create_directories(dir.path() / "imgs");
  write_file(dir / "imgs/1.png", make_png(37, 23));
  ASSERT_EQ(run_pdf_tools({"images2pdf", dir / "imgs", "-o", dir / "a.pdf"}).status, 0);
  // Render back at 100 dpi: one pixel per image pixel.
  auto r = run({"pdftoppm", "-r", "100", "-png", dir / "a.pdf", dir / "page"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(image_size(read_file(dir / "page-1.png")), std::make_pair(37, 23));
}

// Covers a missing command, missing arguments, an unsupported picture type and an unknown command.
// a.pdf exists and is valid, so the cases that use it cannot fail merely for want of a readable
// input.
TEST(CommandLine, ParserRejectsBeforeRunning) {
  TempDir dir;
  write_file(dir / "a.pdf", make_pdf({{}}));
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{}},
      {{"pdfmeta"}},
      {{"pdf2text"}},
      {{"pdf2images", dir / "a.pdf", "--type", "gif", "-o", dir / "out"}},
      {{"images2pdf", dir.path().string()}},
      {{"nosuchcommand", dir / "a.pdf"}},
  };
  for (const auto& c : cases) {
    auto r = run_pdf_tools(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(r.err.empty());
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // The refused picture type must be noticed before the output folder is created.
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

// Each case is well-formed on the command line but meets a bad file or folder while running. It
// must then fail with one line on stderr, print nothing on stdout and, where an output path is
// listed, leave no file there.
TEST(CommandLine, BadInputGivesOneLineAndNoOutput) {
  TempDir dir;
  write_file(dir / "text.pdf", "this is not a PDF at all");
  fs::create_directories(dir.path() / "folder.pdf");
  write_file(dir / "ok.pdf", make_pdf({{}}));
  fs::create_directories(dir.path() / "mixed");
  write_file(dir / "mixed/1.png", make_png(4, 4));
  write_file(dir / "mixed/a.png", make_png(4, 4));
  fs::create_directories(dir.path() / "empty");
  fs::create_directories(dir.path() / "readonly");
  // Mode 0555 allows listing and entering the folder but not creating files in it.
  chmod((dir / "readonly").c_str(), 0555);
  const bool root = geteuid() == 0;  // root writes anywhere; skip that one case then
  struct Case {
    std::vector<std::string> args;
    std::string must_not_exist;
  } cases[] = {
      {{"pdfmeta", dir / "missing.pdf"}, ""},
      {{"pdf2text", dir / "folder.pdf"}, ""},
      {{"pdf2html", dir / "text.pdf"}, ""},
      {{"pdf2text", corpus("broken/plumber__empty.pdf")}, ""},
      {{"pdf2images", dir / "missing.pdf", "-o", dir / "o1"}, dir / "o1/1.png"},
      {{"pdf2images", dir / "ok.pdf", "-o", dir / "ok.pdf/sub"}, ""},
      {{"images2pdf", dir / "mixed", "-o", dir / "m.pdf"}, dir / "m.pdf"},
      {{"images2pdf", dir / "empty", "-o", dir / "e.pdf"}, dir / "e.pdf"},
      {{"images2pdf", dir / "nope", "-o", dir / "n.pdf"}, dir / "n.pdf"},
      {{"images2pdf", dir / "mixed", "-o", dir / "nofolder/x.pdf"}, dir / "nofolder/x.pdf"},
  };
  for (const auto& c : cases) {
    auto r = run_pdf_tools(c.args);
    EXPECT_NE(r.status, 0) << c.args[1];
    EXPECT_EQ(count_lines(r.err), 1u) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    // An empty path marks a case with no output file to look for.
    if (!c.must_not_exist.empty()) {
      EXPECT_FALSE(fs::exists(c.must_not_exist)) << c.must_not_exist;
    }
  }
  if (!root) {
    fs::create_directories(dir.path() / "imgs");
    write_file(dir / "imgs/1.png", make_png(4, 4));
    auto r = run_pdf_tools({"images2pdf", dir / "imgs", "-o", dir / "readonly/x.pdf"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(count_lines(r.err), 1u);
  }
}

// Files that are damaged but still hold their pages must open with status 0, unlike the unreadable
// ones in the tests around this one.
TEST(CommandLine, DamagedPdfIsRepaired) {
  for (std::string name : {"broken/plumber__issue-848.pdf", "broken/pdfjs__helloworld-bad.pdf",
                           "broken/qpdf__leading-junk.pdf"}) {
    auto r = run_pdf_tools({"pdfmeta", corpus(name)});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    // rfind with position 0 can match only at the very start, so this asks whether the last line
    // begins with "pageCount: ".
    EXPECT_EQ(lines_of(r.out).back().rfind("pageCount: ", 0), 0u) << name;
  }
  auto r = run_pdf_tools({"pdfmeta", corpus("broken/plumber__issue-848.pdf")});
  // The exact count shows that the repair recovered the document's pages and did not just produce
  // something that opens.
  EXPECT_EQ(lines_of(r.out).back(), "pageCount: 8");
}

// Page images are valid PNG files another reader decodes to the same pixels: bind them back into a
// PDF (MuPDF decodes them; the PNG states 72 dpi, so the page keeps its size) and render that at
// 72 dpi, one pixel per image pixel (poppler), against poppler's own rendering of the original page.
TEST(Pdf2images, PngRoundTripKeepsThePixels) {
  TempDir dir;
  write_file(dir / "a.pdf", make_pdf({{150, 100, {"round trip"}}, {80, 60, {"y"}}}));
  // The pictures are written as 1.png and 2.png, the numbered names that images2pdf puts in page
  // order.
  ASSERT_EQ(run_pdf_tools({"pdf2images", dir / "a.pdf", "-o", dir / "img"}).status, 0);
  ASSERT_EQ(run_pdf_tools({"images2pdf", dir / "img", "-o", dir / "back.pdf"}).status, 0);
  auto sizes = page_sizes(dir / "back.pdf");
  ASSERT_EQ(sizes.size(), 2u);
  // PNG stores its density in whole pixels per metre, so 72 dpi is written as 2835, which is about
  // 72.009 dpi. A 150 point page can thus read back as 149.98, and the tolerance allows for that.
  EXPECT_NEAR(sizes[0].first, 150.0, 0.05);
  EXPECT_NEAR(sizes[0].second, 100.0, 0.05);
  GreyImage original = render_grey(dir / "a.pdf", 1, 72);
  GreyImage again = render_grey(dir / "back.pdf", 1, 72);
  // Comparing pixel by pixel means something only at equal sizes, so a wrong width ends the test
  // here.
  ASSERT_EQ(again.width, 150);
  // Two renderers anti-alias text differently (about 2 levels); scrambled pixels give tens.
  EXPECT_LT(mean_difference(original, again), 6.0);
}

// The scale is dpi / 72: 144 doubles the 100 by 150 page to 200 by 300 pixels, and 36 halves it to
// 50 by 75.
TEST(Pdf2images, DpiOptionScalesAndRefusesNonsense) {
  TempDir dir;
  write_file(dir / "a.pdf", make_pdf({{100, 150, {"x"}}, {200, 120, {"y"}}}));
  auto r = run_pdf_tools({"pdf2images", dir / "a.pdf", "-o", dir / "out", "--dpi", "144"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "PDF file " + (dir / "a.pdf") + " converted to 2 images.\n");
  EXPECT_EQ(image_size(read_file(dir / "out/1.png")), std::make_pair(200, 300));
  EXPECT_EQ(image_size(read_file(dir / "out/2.png")), std::make_pair(400, 240));
  auto jpg = run_pdf_tools({"pdf2images", dir / "a.pdf", "-o", dir / "jpg", "-t", "jpg", "--dpi", "36"});
  ASSERT_EQ(jpg.status, 0) << jpg.err;
  EXPECT_EQ(image_size(read_file(dir / "jpg/1.jpg")), std::make_pair(50, 75));
  // Zero, a negative number, a value far too large, text that is no number and an empty value are
  // all refused.
  for (std::string dpi : {"0", "-10", "100000", "abc", ""}) {
    auto bad = run_pdf_tools({"pdf2images", dir / "a.pdf", "-o", dir / "bad", "--dpi", dpi});
    EXPECT_NE(bad.status, 0) << dpi;
    EXPECT_NE(bad.status, 1) << dpi << ": a usage error, not a failed run";
    EXPECT_TRUE(bad.out.empty()) << bad.out;
    EXPECT_FALSE(bad.err.empty()) << dpi;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "bad"));
}

// Half of a JPEG still starts like a proper one, so the damage shows only when the data is read
// further. The intact 1.jpg comes first, which means the failure arrives after a usable page.
TEST(Images2pdf, DamagedJpegIsNamedAndNothingIsWritten) {
  TempDir dir;
  fs::create_directories(dir.path() / "imgs");
  std::string jpeg = make_jpeg(300, 200);
  write_file(dir / "imgs/1.jpg", jpeg);
  write_file(dir / "imgs/2.jpg", jpeg.substr(0, jpeg.size() / 2));
  auto r = run_pdf_tools({"images2pdf", dir / "imgs", "-o", dir / "out.pdf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_lines(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find(dir / "imgs/2.jpg"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  // The whole listing is compared, so neither out.pdf nor a temporary file beside it may remain.
  EXPECT_EQ(list_dir(dir.path().string()), std::vector<std::string>{"imgs"});
}

// Three commands run on two files with nothing to recover. The status must be exactly 1, a failed
// run, which the --dpi test tells apart from a usage error.
TEST(Pdf2text, UnreadableFileIsAnErrorWithoutOutput) {
  TempDir dir;
  write_file(dir / "letter.pdf", "Dear reader,\nthis is not a PDF.\n");
  // Nine bytes are just enough for the header "%PDF-1.4" and one more character, so no object or
  // page is left for a repair to find.
  write_file(dir / "cut.pdf", make_pdf({{612, 792, {"lost"}}}).substr(0, 9));
  for (std::string cmd : {"pdf2text", "pdf2html", "pdfmeta"}) {
    for (std::string file : {"letter.pdf", "cut.pdf"}) {
      auto r = run_pdf_tools({cmd, dir / file});
      EXPECT_EQ(r.status, 1) << cmd << " " << file;
      EXPECT_TRUE(r.out.empty()) << cmd << " " << file << ": " << r.out;
      EXPECT_EQ(count_lines(r.err), 1u) << r.err;
    }
  }
}
