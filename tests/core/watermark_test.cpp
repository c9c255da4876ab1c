// The text watermark: geometry, colour and opacity read back from pixels and from the content
// stream, the text read back, pages kept as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <sstream>

#include "pdftools/doc_tools.h"
#include "pdftools/error.h"
#include "pdftools/watermark.h"
#include "support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const double kA4W = 595.28, kA4H = 841.89;

std::string a4_pages(int pages) {
  std::vector<PageSpec> page_list(static_cast<size_t>(pages), PageSpec{kA4W, kA4H, {}});
  return make_pdf(page_list);
}

std::string stamp(const std::string& src, const std::string& out, const std::string& text, double opacity,
                  std::optional<pdftools::ColorPair> color) {
  testing::internal::CaptureStdout();
  std::string result;
  try {
    result = pdftools::add_watermark(src, out, text, opacity, color);
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  testing::internal::GetCapturedStdout();
  return result;
}

bool red(const Raster& img, double x_pt, double y_pt, double radius_pt) {
  // 72 dpi: one pixel per point; PDF y grows upward.
  for (int dy = -static_cast<int>(radius_pt); dy <= radius_pt; ++dy) {
    for (int dx = -static_cast<int>(radius_pt); dx <= radius_pt; ++dx) {
      int x = static_cast<int>(x_pt) + dx, y = static_cast<int>(img.height - y_pt) + dy;
      if (x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
      const unsigned char* p = img.at(x, y);
      if (p[0] > 200 && p[1] < 80 && p[2] < 80) return true;
    }
  }
  return false;
}

// The uncompressed form of a PDF, for reading content streams.
std::string qdf(const std::string& pdf) { return run({"qpdf", "--qdf", "--object-streams=disable", pdf, "-"}).out; }

std::vector<std::vector<double>> operands_of(const std::string& text, const std::string& op) {
  std::vector<std::vector<double>> found;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() <= op.size() || line.compare(line.size() - op.size(), op.size(), op) != 0) continue;
    std::istringstream nums(line.substr(0, line.size() - op.size()));
    std::vector<double> v;
    for (double d; nums >> d;) v.push_back(d);
    found.push_back(v);
  }
  return found;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 5e-4) << "operand " << i;
}

}  // namespace

TEST(AddWatermark, RedTextAlongTheThirtyDegreeBaseline) {
  TempDir dir;
  write_file(dir / "white.pdf", a4_pages(1));
  EXPECT_EQ(stamp(dir / "white.pdf", dir / "out.pdf", "机密文件", 1.0, pdftools::color_from_hex("#FF0000")), "");
  Raster img = render(dir / "out.pdf", 1, 72);
  ASSERT_GE(img.width, 595);
  // Baseline from (5 cm, 10 cm) + rotation of (0, 5 cm): (2.5 cm, 14.33 cm) on the page.
  const double cm = 72 / 2.54, sx = 5 * cm - 0.5 * 5 * cm, sy = 10 * cm + std::sqrt(3.0) / 2 * 5 * cm;
  EXPECT_NEAR(sx, 70.87, 0.01);
  EXPECT_NEAR(sy, 406.21, 0.01);
  const double dx = std::cos(std::numbers::pi / 6), dy = std::sin(std::numbers::pi / 6);
  auto along = [&](double s, double up) { return std::pair{sx + s * dx - up * dy, sy + s * dy + up * dx}; };
  // Each of the four 50 pt glyphs has red around its middle; nothing before the start, nothing
  // well below the baseline, nothing at the page's corners.
  for (int k = 0; k < 4; ++k) {
    auto [x, y] = along(50 * k + 25, 20);
    EXPECT_TRUE(red(img, x, y, 10)) << "glyph " << k;
  }
  auto [bx, by] = along(-25, 20);
  EXPECT_FALSE(red(img, bx, by, 10));
  auto [ux, uy] = along(100, -35);
  EXPECT_FALSE(red(img, ux, uy, 8));
  EXPECT_FALSE(red(img, 20, 20, 15));
  EXPECT_FALSE(red(img, 500, 800, 15));
}

TEST(AddWatermark, ContentStreamCarriesTheMatricesColourAndOpacity) {
  TempDir dir;
  write_file(dir / "white.pdf", a4_pages(2));
  stamp(dir / "white.pdf", dir / "out.pdf", "内部 use", 0.35, pdftools::ColorPair{51, 102, 255, "#3366ff"});
  std::string text = qdf(dir / "out.pdf");
  auto cms = operands_of(text, " cm");
  ASSERT_EQ(cms.size(), 2u);
  const double c = std::sqrt(3.0) / 2;
  expect_near(cms[0], {1, 0, 0, 1, 141.7323, 283.4646});
  expect_near(cms[1], {c, 0.5, -0.5, c, 0, 0});
  auto tms = operands_of(text, " Tm");
  ASSERT_EQ(tms.size(), 1u);
  expect_near(tms[0], {1, 0, 0, 1, 0, 141.7323});
  auto rgs = operands_of(text, " rg");
  ASSERT_EQ(rgs.size(), 1u);
  expect_near(rgs[0], {0.2, 0.4, 1.0});
  size_t ca = text.find("/ca ");
  ASSERT_NE(ca, std::string::npos);
  EXPECT_DOUBLE_EQ(std::strtod(text.c_str() + ca + 4, nullptr), 0.35);
  EXPECT_EQ(text.find("/ca ", ca + 1), std::string::npos);  // one ExtGState, shared by both pages
  auto tfs = operands_of(text, " Tf");
  ASSERT_EQ(tfs.size(), 1u);
  EXPECT_NE(text.find("/F1 50 Tf"), std::string::npos);
  // Each page: its own content wrapped in q ... Q, then the stamp.
  EXPECT_EQ(count_of(text, " Do Q\n"), 2u);
}

TEST(AddWatermark, TextReadsBackExactly) {
  TempDir dir;
  write_file(dir / "white.pdf", a4_pages(1));
  const std::string mark = "机密文件 Confidential 第1版";
  stamp(dir / "white.pdf", dir / "out.pdf", mark, 0.5, std::nullopt);
  std::string text = pdftools::get_text(pdftools::get_doc(dir / "out.pdf"));
  text.erase(text.find_last_not_of(" \n") + 1);
  EXPECT_EQ(text, mark);
  // Black when no colour is given.
  auto rgs = operands_of(qdf(dir / "out.pdf"), " rg");
  ASSERT_EQ(rgs.size(), 1u);
  expect_near(rgs[0], {0, 0, 0});
  // The font is embedded (a subset, not the whole face) with a ToUnicode map.
  RunResult fonts = run({"pdffonts", dir / "out.pdf"});
  EXPECT_NE(fonts.out.find("Identity-H       yes"), std::string::npos) << fonts.out;
  EXPECT_LT(fs::file_size(dir / "out.pdf"), 1000000u);
}

TEST(AddWatermark, OpacityZeroLooksUnchangedAndPagesKeepTheirShape) {
  TempDir dir;
  // A text page, a small page, and a page turned by /Rotate.
  write_file(dir / "plain.pdf", make_pdf({PageSpec{kA4W, kA4H, {"Quarterly report", "第二行"}},
                                          PageSpec{300, 200, {"small"}}, PageSpec{kA4W, kA4H, {"turned"}}}));
  ASSERT_EQ(run({"qpdf", "--rotate=+90:3", dir / "plain.pdf", dir / "src.pdf"}).status, 0);
  stamp(dir / "src.pdf", dir / "out.pdf", "看不见", 0.0, pdftools::color_from_hex("#00ff00"));
  EXPECT_EQ(page_sizes(dir / "out.pdf"), page_sizes(dir / "src.pdf"));
  for (int page = 1; page <= 3; ++page) {
    EXPECT_EQ(render(dir / "out.pdf", page, 50).rgb, render(dir / "src.pdf", page, 50).rgb) << "page " << page;
  }
  RunResult info = run({"pdfinfo", "-f", "3", "-l", "3", dir / "out.pdf"});
  EXPECT_NE(info.out.find("rot:   90"), std::string::npos) << info.out;
  // An empty text draws nothing either.
  stamp(dir / "src.pdf", dir / "empty.pdf", "", 1.0, std::nullopt);
  EXPECT_EQ(render(dir / "empty.pdf", 1, 50).rgb, render(dir / "src.pdf", 1, 50).rgb);
  // Content streams are compressed: the page text is not found in the file as written.
  ASSERT_NE(read_file(dir / "plain.pdf").find("Quarterly report"), std::string::npos);
  std::string raw = read_file(dir / "out.pdf");
  EXPECT_EQ(raw.find("Quarterly report"), std::string::npos);
}

TEST(AddWatermark, SameFileZeroPagesAndBadInput) {
  TempDir dir;
  write_file(dir / "doc.pdf", a4_pages(2));
  stamp(dir / "doc.pdf", dir / "doc.pdf", "再次", 1.0, std::nullopt);
  EXPECT_EQ(count_of(qdf(dir / "doc.pdf"), " Do Q\n"), 2u);
  EXPECT_EQ(page_sizes(dir / "doc.pdf").size(), 2u);

  write_file(dir / "none.pdf", make_pdf({}));
  stamp(dir / "none.pdf", dir / "none-out.pdf", "x", 1.0, std::nullopt);
  EXPECT_EQ(run({"qpdf", "--show-npages", dir / "none-out.pdf"}).out, "0\n");

  auto before = list_dir(dir.path().string());
  EXPECT_THROW(stamp(dir / "missing.pdf", dir / "a.pdf", "x", 1, std::nullopt), pdftools::Error);
  EXPECT_THROW(stamp(corpus("broken/qpdf__issue-335a.pdf"), dir / "a.pdf", "x", 1, std::nullopt), pdftools::Error);
  EXPECT_THROW(stamp(corpus("encrypted/pypdf__r4-aes-user-password.pdf"), dir / "a.pdf", "x", 1, std::nullopt),
               pdftools::Error);
  EXPECT_THROW(stamp(dir / "doc.pdf", dir / "missing/a.pdf", "x", 1, std::nullopt), pdftools::Error);
  EXPECT_THROW(stamp(dir / "doc.pdf", dir / "a.pdf", "x", 1.5, std::nullopt), pdftools::Error);
  EXPECT_THROW(stamp(dir / "doc.pdf", dir / "a.pdf", "x", std::nan(""), std::nullopt), pdftools::Error);
  EXPECT_EQ(list_dir(dir.path().string()), before);
}

TEST(ColorFromHex, ReadsSixHexDigits) {
  auto c = pdftools::color_from_hex("#FF8000");
  EXPECT_EQ(c.r, 255);
  EXPECT_EQ(c.g, 128);
  EXPECT_EQ(c.b, 0);
  EXPECT_EQ(pdftools::color_from_hex("0a0B0c").b, 12);
  for (const char* bad : {"", "#fff", "#ff00zz", "#ff000000", "red", "#-10000"}) {
    EXPECT_THROW(pdftools::color_from_hex(bad), pdftools::Error) << bad;
  }
}
