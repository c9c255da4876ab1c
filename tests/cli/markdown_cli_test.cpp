// pdf_tools pdf2md end to end: a PDF with a heading, a ruled table with a merged cell and a JPEG.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::string report_pdf(const std::string& jpeg) {
  std::string content =
      "BT /F1 20.05 Tf 72 700 Td (Report) Tj ET\n"
      // Rules 0.5 wide/high; the middle vertical only in the lower row, so the top row is one cell.
      "100 500 0.5 100 re f 200 500 0.5 50 re f 300 500 0.5 100 re f\n"
      "100 600 200.5 0.5 re f 100 550 200.5 0.5 re f 100 500 200.5 0.5 re f\n"
      "BT /F1 10 Tf 150 570 Td (Merged) Tj ET\n"
      "BT /F1 10 Tf 110 520 Td (A) Tj ET BT /F1 10 Tf 210 520 Td (B) Tj ET\n"
      "q 120 0 0 60 100 300 cm /Im0 Do Q\n"
      "BT /F1 12 Tf 100 200 Td (End of report.) Tj ET\n";
  std::string img = jpeg_xobject(jpeg, 24, 12);
  return make_raw_pdf({RawPage{612, 792, content, "/Font << /F1 3 0 R >> /XObject << /Im0 4 0 R >>"}}, {img});
}

}  // namespace

TEST(Pdf2mdCli, HeadingTableAndImage) {
  TempDir dir;
  std::string jpeg = make_jpeg(24, 12);
  write_file(dir / "report.pdf", report_pdf(jpeg));
  const std::string out = dir / "out";
  // The fixed rules and the measured ones read this page alike (each into a folder of its own: a
  // later run into the same folder never takes an image name that is there already).
  for (const char* rules : {"fixed", "measured"}) {
    const std::string out = dir / (std::string("out-") + rules);
    auto r = run_pdf_tools({"pdf2md", dir / "report.pdf", "-o", out, "--syntax", rules});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Your markdown is at " + out + "/report.md\n");
    EXPECT_EQ(read_file(out + "/report.md"),
              "# Report\n\n"
              "<table align=\"center\">\n"
              "\t<tr align=\"center\">\n\t\t<td colspan=2>Merged</td>\n\t</tr>\n"
              "\t<tr align=\"center\">\n\t\t<td>A</td>\n\t\t<td>B</td>\n\t</tr>\n"
              "</table>\n\n"
              "![Im0](" + out + "/images/Im0.jpeg)\n\n"
              "End of report.\n\n") << rules;
    EXPECT_TRUE(read_file(out + "/images/Im0.jpeg") == jpeg);  // the stored JPEG, byte for byte
    EXPECT_EQ(image_size(read_file(out + "/images/Im0.jpeg")), std::make_pair(24, 12));
  }

  auto g = run_pdf_tools({"pdf2md", dir / "report.pdf", "-o", out, "--gitbook"});
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(g.out, "Your markdown is at " + out + "/report\n");
  EXPECT_EQ(read_file(out + "/report/SUMMARY.md"), "* [Report](README.md)");
  // Each pile is cut into lines by itself: "# Report\n\n" gives the title and two empty lines.
  EXPECT_EQ(read_file(out + "/report/README.md").rfind("# Report\n\n\n<table", 0), 0u);
}

TEST(Pdf2mdCli, DefaultsToTheInputFolderAndReportsBadInput) {
  TempDir dir;
  write_file(dir / "a.pdf", make_pdf({PageSpec{612, 792, {"Hello"}}}));
  auto r = run_pdf_tools({"pdf2md", "a.pdf"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "a.md"), "Hello\n\n");
  // The fixed rules take every line left of x 90.1 for a list item.
  auto fixed = run_pdf_tools({"pdf2md", "a.pdf", "--syntax", "fixed"}, dir.path().string());
  ASSERT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_EQ(read_file(dir / "a.md"), "- Hello\n\n");
  auto unknown = run_pdf_tools({"pdf2md", "a.pdf", "--syntax", "urban"}, dir.path().string());
  EXPECT_NE(unknown.status, 0);
  EXPECT_NE(unknown.err.find("urban"), std::string::npos) << unknown.err;
  // The output folder is made absolute, so that image links resolve from the Markdown file.
  EXPECT_EQ(r.out, "Your markdown is at " + fs::canonical(dir.path()).string() + "/a.md\n");

  write_file(dir / "bad.pdf", "garbage");
  auto bad = run_pdf_tools({"pdf2md", dir / "bad.pdf", "-o", dir / "o"});
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(bad.err.rfind("Error: ", 0), 0u);
  EXPECT_NE(bad.err.find("bad.pdf"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "o/bad.md"));
}
