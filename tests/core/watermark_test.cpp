// The text watermark: geometry, colour and opacity read back from pixels and from the content
// stream, the text read back, pages kept as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdio>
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

// The four 50 pt glyphs of "机密文件" drawn from (sx, sy) at 30°: red around each glyph's middle,
// nothing before the start, nothing well below the baseline, nothing at the top-left corner.
void expect_stamp_from(const Raster& img, double sx, double sy) {
  const double dx = std::cos(std::numbers::pi / 6), dy = std::sin(std::numbers::pi / 6);
  auto along = [&](double s, double up) { return std::pair{sx + s * dx - up * dy, sy + s * dy + up * dx}; };
  for (int k = 0; k < 4; ++k) {
    auto [x, y] = along(50 * k + 25, 20);
    EXPECT_TRUE(red(img, x, y, 10)) << "glyph " << k;
  }
  auto [bx, by] = along(-25, 20);
  EXPECT_FALSE(red(img, bx, by, 10));
  auto [ux, uy] = along(100, -35);
  EXPECT_FALSE(red(img, ux, uy, 8));
  EXPECT_FALSE(red(img, 20, 20, 15));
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
  expect_stamp_from(img, sx, sy);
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

TEST(AddWatermark, PagesKeepTheirLookShapeAndRotation) {
  TempDir dir;
  // A text page, a small page, and a page turned by /Rotate.
  write_file(dir / "plain.pdf", make_pdf({PageSpec{kA4W, kA4H, {"Quarterly report", "第二行"}},
                                          PageSpec{300, 200, {"small"}}, PageSpec{kA4W, kA4H, {"turned"}}}));
  ASSERT_EQ(run({"qpdf", "--rotate=+90:3", dir / "plain.pdf", dir / "src.pdf"}).status, 0);
  // Nearly transparent: the pages must look as before, their own content untouched by the stamp.
  stamp(dir / "src.pdf", dir / "out.pdf", "看不见", 0.01, pdftools::color_from_hex("#00ff00"));
  EXPECT_EQ(page_sizes(dir / "out.pdf"), page_sizes(dir / "src.pdf"));
  for (int page = 1; page <= 3; ++page) {
    GreyImage before = render_grey(dir / "src.pdf", page, 50), after = render_grey(dir / "out.pdf", page, 50);
    double diff = mean_difference(after, before);
    EXPECT_GE(diff, 0) << "page " << page << " changed size";
    EXPECT_LT(diff, 0.5) << "page " << page;
  }
  RunResult info = run({"pdfinfo", "-f", "3", "-l", "3", dir / "out.pdf"});
  EXPECT_NE(info.out.find("rot:   90"), std::string::npos) << info.out;
  // Content streams are compressed: the page text is not found in the file as written.
  ASSERT_NE(read_file(dir / "plain.pdf").find("Quarterly report"), std::string::npos);
  std::string raw = read_file(dir / "out.pdf");
  EXPECT_EQ(raw.find("Quarterly report"), std::string::npos);
}

TEST(AddWatermark, RefusesAnInvisibleWatermark) {
  TempDir dir;
  write_file(dir / "doc.pdf", a4_pages(1));
  struct Case {
    const char* why;
    std::string text;
    double opacity;
  } cases[] = {{"empty text", "", 1.0}, {"opacity 0", "机密", 0.0}, {"both", "", 0.0}, {"negative", "x", -0.2}};
  for (const auto& c : cases) {
    try {
      stamp(dir / "doc.pdf", dir / "out.pdf", c.text, c.opacity, std::nullopt);
      ADD_FAILURE() << c.why << ": no error";
    } catch (const pdftools::Error& e) {
      EXPECT_EQ(e.code(), pdftools::ErrorCode::InvalidArgument) << c.why << ": " << e.what();
    }
  }
  EXPECT_EQ(list_dir(dir.path().string()), std::vector<std::string>{"doc.pdf"});
}

namespace {

// The direction of the first text line as MuPDF reads it, in device space (y down).
std::pair<double, double> mupdf_line_dir(const std::string& pdf) {
  RunResult r = run({"mutool", "draw", "-F", "stext", "-o", "-", pdf, "1"});
  size_t at = r.out.find("<line ");
  if (at == std::string::npos) return {0, 0};
  at = r.out.find("dir=\"", at);
  if (at == std::string::npos) return {0, 0};
  std::istringstream in(r.out.substr(at + 5));
  double x = 0, y = 0;
  in >> x >> y;
  return {x, y};
}

// Page 1 as the viewer sees it (poppler, the crop box only, rotated), at 72 dpi.
Raster render_visible(const std::string& pdf) {
  RunResult r = run({"pdftoppm", "-q", "-cropbox", "-r", "72", "-f", "1", "-l", "1", pdf});
  Raster img;
  int maxval = 0, used = 0;
  if (r.status != 0 ||
      std::sscanf(r.out.c_str(), "P6 %d %d %d%n", &img.width, &img.height, &maxval, &used) != 3 || maxval != 255) {
    throw std::runtime_error("pdftoppm cannot render " + pdf);
  }
  img.rgb = r.out.substr(static_cast<size_t>(used) + 1);
  if (img.rgb.size() != 3u * img.width * img.height) throw std::runtime_error("short raster of " + pdf);
  return img;
}

// Page size, rotation and boxes of the first page as poppler reads them.
std::string boxes_of(const std::string& pdf) {
  std::istringstream in(run({"pdfinfo", "-box", pdf}).out);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Page", 0) == 0 || line.find("Box:") != std::string::npos) kept += line + "\n";
  }
  return kept;
}

// Share of clearly red pixels.
double red_share(const Raster& img) {
  size_t n = 0;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const unsigned char* p = img.at(x, y);
      if (p[0] > 200 && p[1] < 80 && p[2] < 80) ++n;
    }
  }
  return img.width && img.height ? static_cast<double>(n) / (static_cast<double>(img.width) * img.height) : 0;
}

}  // namespace

// Every page below shows the viewer an upright sheet of about A4 size, whatever its /Rotate, boxes
// and origin: the stamp must appear there exactly as on a plain A4 page, rising at 30° on screen.
TEST(AddWatermark, UprightOnTheVisiblePageWhateverRotationAndCropBox) {
  struct Case {
    const char* name;
    RawPage page;
    double view_w, view_h;
  } cases[] = {
      {"rotate 0", {kA4W, kA4H, "", "", ""}, kA4W, kA4H},
      {"rotate 90", {kA4H, kA4W, "", "", "/Rotate 90"}, kA4W, kA4H},
      {"rotate 180", {kA4W, kA4H, "", "", "/Rotate 180"}, kA4W, kA4H},
      {"rotate 270", {kA4H, kA4W, "", "", "/Rotate 270"}, kA4W, kA4H},
      {"rotate -90", {kA4H, kA4W, "", "", "/Rotate -90"}, kA4W, kA4H},
      {"offset crop box", {800, 7000, "", "", "/CropBox [31 5409 704 6570]"}, 673, 1161},
      {"offset crop box, rotate 90", {7000, 800, "", "", "/CropBox [5409 31 6570 704] /Rotate 90"}, 673, 1161},
  };
  const double cm = 72 / 2.54, sx = 2.5 * cm, sy = 10 * cm + std::sqrt(3.0) / 2 * 5 * cm;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "src.pdf", make_raw_pdf({c.page}));
    stamp(dir / "src.pdf", dir / "out.pdf", "机密文件", 1.0, pdftools::color_from_hex("#FF0000"));
    Raster img = render_visible(dir / "out.pdf");
    ASSERT_NEAR(img.width, c.view_w, 1.5);
    ASSERT_NEAR(img.height, c.view_h, 1.5);
    expect_stamp_from(img, sx, sy);
    auto [line_x, line_y] = mupdf_line_dir(dir / "out.pdf");
    EXPECT_NEAR(line_x, 0.866, 0.01);
    EXPECT_NEAR(line_y, -0.5, 0.01);
    // The page keeps its boxes and rotation.
    EXPECT_EQ(boxes_of(dir / "out.pdf"), boxes_of(dir / "src.pdf"));
  }
}

TEST(AddWatermark, GrowsWithAVeryLargePage) {
  // A 200-inch drawing seen at a size comparable with A4 must carry a stamp of comparable size,
  // not a speck in one corner.
  TempDir dir;
  write_file(dir / "a4.pdf", make_raw_pdf({RawPage{kA4W, kA4H, "", "", ""}}));
  write_file(dir / "big.pdf", make_raw_pdf({RawPage{14400, 14400, "", "", ""}}));
  stamp(dir / "a4.pdf", dir / "a4-out.pdf", "机密文件", 1.0, pdftools::color_from_hex("#FF0000"));
  stamp(dir / "big.pdf", dir / "big-out.pdf", "机密文件", 1.0, pdftools::color_from_hex("#FF0000"));
  double a4 = red_share(render(dir / "a4-out.pdf", 1, 72));
  double big = red_share(render(dir / "big-out.pdf", 1, 4));
  ASSERT_GT(a4, 0.002);
  EXPECT_GT(big, a4 / 4) << "A4 " << a4 << ", 200 inches " << big;
  auto [line_x, line_y] = mupdf_line_dir(dir / "big-out.pdf");
  EXPECT_NEAR(line_x, 0.866, 0.01);
  EXPECT_NEAR(line_y, -0.5, 0.01);
}

TEST(AddWatermark, NumbersDoNotFollowTheLocale) {
  // A decimal-comma locale must not turn 141.73 into "141,73" in the content stream.
  const char* found = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8", "es_ES.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name)) {
      found = name;
      break;
    }
  }
  if (!found) GTEST_SKIP() << "no decimal-comma locale installed (locale-gen de_DE.UTF-8 to run this test)";
  struct Restore {
    ~Restore() { std::setlocale(LC_NUMERIC, "C"); }
  } restore;
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_EQ(std::string(probe), "1,5") << found;

  TempDir dir;
  write_file(dir / "src.pdf", make_raw_pdf({RawPage{7000, 800, "", "", "/CropBox [5409 31.5 6570 704] /Rotate 90"},
                                            RawPage{kA4W, kA4H, "", "", ""}}));
  stamp(dir / "src.pdf", dir / "out.pdf", "机密", 0.35, pdftools::ColorPair{51, 102, 255, "#3366ff"});
  std::setlocale(LC_NUMERIC, "C");
  std::string text = qdf(dir / "out.pdf");
  const double c = std::sqrt(3.0) / 2;
  auto cms = operands_of(text, " cm");
  ASSERT_EQ(cms.size(), 2u);
  expect_near(cms[0], {1, 0, 0, 1, 141.7323, 283.4646});
  expect_near(cms[1], {c, 0.5, -0.5, c, 0, 0});
  expect_near(operands_of(text, " rg").at(0), {0.2, 0.4, 1.0});
  size_t ca = text.find("/ca ");
  ASSERT_NE(ca, std::string::npos);
  EXPECT_DOUBLE_EQ(std::strtod(text.c_str() + ca + 4, nullptr), 0.35);
  // The first page's placement: a quarter turn onto the offset crop box.
  size_t place = text.find(" cm /Fx");
  ASSERT_NE(place, std::string::npos);
  std::string line = text.substr(text.rfind('\n', place) + 1, place - text.rfind('\n', place) - 1);
  EXPECT_EQ(line.find(','), std::string::npos) << line;
  std::istringstream nums(line.substr(line.find('q') + 1));
  std::vector<double> m;
  for (double d; nums >> d;) m.push_back(d);
  expect_near(m, {0, 1, -1, 0, 6570, 31.5});
  // The stamp shows on both pages (blue on white).
  for (int page : {1, 2}) {
    Raster img = render(dir / "out.pdf", page, 36);
    EXPECT_NE(img.rgb.find_first_not_of('\xff'), std::string::npos) << "page " << page;
  }
}

TEST(AddWatermark, SameFileZeroPagesAndBadInput) {
  TempDir dir;
  write_file(dir / "doc.pdf", a4_pages(2));
  stamp(dir / "doc.pdf", dir / "doc.pdf", "再次", 1.0, std::nullopt);
  EXPECT_EQ(count_of(qdf(dir / "doc.pdf"), " Do Q\n"), 2u);
  EXPECT_EQ(page_sizes(dir / "doc.pdf").size(), 2u);

  // No page to stamp: refused, never a stamped copy without pages.
  write_file(dir / "none.pdf", make_pdf({}));
  try {
    stamp(dir / "none.pdf", dir / "none-out.pdf", "x", 1.0, std::nullopt);
    ADD_FAILURE() << "a document without pages was stamped";
  } catch (const pdftools::Error& e) {
    EXPECT_EQ(e.code(), pdftools::ErrorCode::Damaged) << e.what();
  }
  EXPECT_FALSE(fs::exists(dir / "none-out.pdf"));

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

TEST(AddWatermark, ReportsPagesAndCancelLeavesNothing) {
  TempDir dir;
  write_file(dir / "doc.pdf", a4_pages(40));
  std::vector<std::pair<long long, long long>> seen;
  testing::internal::CaptureStdout();
  pdftools::add_watermark(dir / "doc.pdf", dir / "out.pdf", "机密", 0.5, std::nullopt,
                          pdftools::Progress([&](long long d, long long t) { seen.emplace_back(d, t); }));
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(seen.empty());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].second, 40);
    if (i) {
      EXPECT_GE(seen[i].first, seen[i - 1].first);
    }
  }
  EXPECT_EQ(seen.back().first, 40);
  EXPECT_EQ(page_sizes(dir / "out.pdf").size(), 40u);

  // Cancelled while stamping and while writing: no output, no temporary file.
  for (long long stop_at : {0LL, 25LL}) {
    SCOPED_TRACE(stop_at);
    fs::create_directories(dir / "cancel");
    std::atomic<bool> cancel{false};
    pdftools::Progress stop([&](long long done, long long) {
      if (done >= stop_at) cancel = true;
    }, &cancel);
    testing::internal::CaptureStdout();
    try {
      pdftools::add_watermark(dir / "doc.pdf", dir / "cancel/out.pdf", "机密", 0.5, std::nullopt, stop);
      ADD_FAILURE() << "not cancelled";
    } catch (const pdftools::Error& e) {
      EXPECT_EQ(e.code(), pdftools::ErrorCode::Cancelled) << e.what();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(list_dir(dir / "cancel").empty());
    fs::remove_all(dir / "cancel");
  }
}
