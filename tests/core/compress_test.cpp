#include <gtest/gtest.h>

#include <regex>

#include "pdftools/convert.h"
#include "pdftools/doc_tools.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// Pixel sizes of the images in a PDF, as poppler lists them.
std::vector<std::pair<int, int>> image_sizes(const std::string& pdf) {
  auto r = run({"pdfimages", "-list", pdf});
  std::vector<std::pair<int, int>> sizes;
  std::istringstream in(r.out);
  std::string line;
  std::regex row(R"(^\s*\d+\s+\d+\s+\w+\s+(\d+)\s+(\d+)\s)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, row)) sizes.emplace_back(std::stoi(m[1]), std::stoi(m[2]));
  }
  return sizes;
}

bool linearized(const std::string& pdf) {
  auto r = run({"qpdf", "--check-linearization", pdf});
  return r.status == 0 && r.out.find("no linearization errors") != std::string::npos;
}

}  // namespace

TEST(Compress, DownsamplesAScanAndStaysCloseToTheOriginal) {
  TempDir dir;
  // An A4 page scanned at 300 dpi: 2480 × 3508 pixels over 595 × 842 points.
  write_file(dir / "scan.pdf", make_image_pdf(make_jpeg(2480, 3508), 2480, 3508, 595.2, 841.92));
  fs::create_directories(dir.path() / "out");
  pdftools::compress(dir / "scan.pdf", dir / "out");
  const std::string out = dir / "out/scan.pdf";
  auto sizes = image_sizes(out);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_NEAR(sizes[0].first, 1240, 1);
  EXPECT_NEAR(sizes[0].second, 1754, 1);
  EXPECT_LT(fs::file_size(out), fs::file_size(dir / "scan.pdf") / 2);
  EXPECT_TRUE(linearized(out));
  double diff = mean_difference(render_grey(dir / "scan.pdf", 1, 50), render_grey(out, 1, 50));
  EXPECT_GE(diff, 0);
  EXPECT_LT(diff, 8.0);  // JPEG and resampling noise only; a shifted or recoloured image gives tens
}

TEST(Compress, ImagesAtModestResolutionAreKept) {
  TempDir dir;
  std::string jpeg = make_jpeg(800, 600);
  // 800 px over 400 pt is 144 dpi: below the threshold, so the JPEG stays byte for byte.
  write_file(dir / "photo.pdf", make_image_pdf(jpeg, 800, 600, 400, 300));
  fs::create_directories(dir.path() / "out");
  pdftools::compress(dir / "photo.pdf", dir / "out", {});
  auto sizes = image_sizes(dir / "out/photo.pdf");
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0], std::make_pair(800, 600));
  EXPECT_NE(read_file(dir / "out/photo.pdf").find(jpeg), std::string::npos);
  // A lower threshold makes the same image eligible.
  pdftools::compress(dir / "photo.pdf", dir / "out", {72, 100, 75});
  EXPECT_NEAR(image_sizes(dir / "out/photo.pdf")[0].first, 400, 1);
}

TEST(Compress, NeverLargerThanTheInputAndTextIntact) {
  TempDir dir;
  std::vector<std::string> inputs = {corpus("images/pysamp__inline-image.pdf"), corpus("images/pikepdf__pal.pdf"),
                                     corpus("chinese/mineru__3list_1table.pdf")};
  for (const auto& in : inputs) {
    pdftools::compress(in, dir.path().string());
    std::string out = dir / (pdftools::get_file_name(in) + ".pdf");
    EXPECT_LE(fs::file_size(out), fs::file_size(in)) << in;
    auto before = pdftools::get_doc(in), after = pdftools::get_doc(out);
    EXPECT_EQ(after.page_count(), before.page_count()) << in;
    EXPECT_EQ(pdftools::get_text(after), pdftools::get_text(before)) << in;
  }
}

TEST(Compress, OverItsOwnInput) {
  TempDir dir;
  write_file(dir / "scan.pdf", make_image_pdf(make_jpeg(1200, 1200), 1200, 1200, 200, 200));
  const auto before = fs::file_size(dir / "scan.pdf");
  pdftools::compress(dir / "scan.pdf", dir.path().string());
  EXPECT_LT(fs::file_size(dir / "scan.pdf"), before);
  EXPECT_TRUE(linearized(dir / "scan.pdf"));
  EXPECT_EQ(pdftools::get_doc(dir / "scan.pdf").page_count(), 1);
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Compress, EncryptedInputThatOpensWithoutPasswordKeepsWorking) {
  TempDir dir;
  std::string in = corpus("encrypted/unst__copy-protected.pdf");
  pdftools::compress(in, dir.path().string());
  std::string out = dir / "unst__copy-protected.pdf";
  auto r = run({"qpdf", "--show-encryption", out});
  EXPECT_NE(r.out.find("R = 4"), std::string::npos) << r.out;
  EXPECT_EQ(pdftools::get_text(pdftools::get_doc(out)), pdftools::get_text(pdftools::get_doc(in)));
}

TEST(Compress, BadInputWritesNothing) {
  TempDir dir;
  write_file(dir / "ok.pdf", make_pdf({{}}));
  write_file(dir / "junk.pdf", "not a pdf");
  struct Case {
    std::string in, out_dir, output;
  } cases[] = {
      {corpus("encrypted/pypdf__r4-aes-user-password.pdf"), dir.path().string(), dir / "pypdf__r4-aes-user-password.pdf"},
      {dir / "missing.pdf", dir.path().string(), dir / "missing.pdf"},
      {dir / "junk.pdf", dir / "sub", dir / "sub/junk.pdf"},
      {dir / "ok.pdf", dir / "nofolder", dir / "nofolder/ok.pdf"},
  };
  fs::create_directories(dir.path() / "sub");
  for (const auto& c : cases) {
    EXPECT_THROW(pdftools::compress(c.in, c.out_dir), pdftools::Error) << c.in;
    EXPECT_FALSE(fs::exists(c.output)) << c.output;
  }
  EXPECT_EQ(read_file(dir / "junk.pdf"), "not a pdf");
  EXPECT_TRUE(fs::is_empty(dir.path() / "sub"));
}
