// The ceiling on drawing a page: a page too large at the asked resolution and a JBIG2 image that
// would decode to more than a page may hold are refused at once, naming the file and the page;
// the same page at a resolution that fits, and an ordinary JBIG2 scan, are drawn as before.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "pdftools/doc_tools.h"
#include "pdftools/error.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A JBIG2 segment as PDF embeds it: number, type, no referred segments, page 1, data length, data.
std::string segment(std::uint32_t number, int type, const std::string& data) {
  return be32(number) + static_cast<char>(type) + '\0' + '\1' + be32(static_cast<std::uint32_t>(data.size())) + data;
}

// One page showing a 1-bit JBIG2 image whose page and generic region are `side` × `side` pixels:
// a few hundred bytes that would keep the decoder busy for a minute at side 60,000.
std::string jbig2_pdf(std::uint32_t side) {
  const std::string page_info = be32(side) + be32(side) + be32(0) + be32(0) + std::string(3, '\0');
  const std::string region = be32(side) + be32(side) + be32(0) + be32(0) + '\0';
  const std::string generic = std::string(1, '\0') + "\x03\xff\xfd\xff\x02\xfe\xfe\xfe" + std::string(200, '\x5a');
  const std::string data = segment(0, 48, page_info) + segment(1, 38, region + generic);
  RawPage page;
  page.width = 595;
  page.height = 842;
  page.content = "q 595 0 0 842 0 0 cm /Im1 Do Q";
  page.resources = "/XObject << /Im1 4 0 R >>";
  return make_raw_pdf({page}, {pdf_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
                                              std::to_string(side) +
                                              " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode",
                                          data)});
}

}  // namespace

TEST(PageBudget, OverLargePagesAreRefusedAtOnceNamingFileAndPage) {
  TempDir dir;
  RawPage huge;
  huge.width = huge.height = 14400;  // the largest page PDF allows
  huge.content = "0 0 1 rg 1000 1000 5000 5000 re f";
  write_file(dir / "huge.pdf", make_raw_pdf({huge}));
  write_file(dir / "jbig2.pdf", jbig2_pdf(60000));
  write_file(dir / "small-jbig2.pdf", jbig2_pdf(800));
  struct Case {
    const char* file;
    int dpi;
    std::string refusal;  // empty: drawn
    std::pair<int, int> size;
  } cases[] = {
      {"huge.pdf", 150, "30000 x 30000 pixels at 150 dpi", {}},
      {"huge.pdf", 20, "", {4000, 4000}},  // 16 million pixels: drawn
      {"jbig2.pdf", 72, "JBIG2 image paints 60000 x 60000 pixels", {}},
      {"small-jbig2.pdf", 72, "", {595, 842}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.dpi) + " dpi");
    const std::string out = dir / (std::string(c.file) + std::to_string(c.dpi));
    pdftools::PageImageOptions options;
    options.output = out;
    options.dpi = c.dpi;
    const auto start = std::chrono::steady_clock::now();
    std::optional<pdftools::Error> failure;
    try {
      pdftools::convert_pdf_to_images(dir / c.file, options);
    } catch (const pdftools::Error& e) {
      failure = e;
    }
    if (c.refusal.empty()) {
      ASSERT_FALSE(failure) << failure->what();
      EXPECT_EQ(image_size(read_file(out + "/1.png")), c.size);
      continue;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), pdftools::ErrorCode::Unsupported) << failure->what();
    EXPECT_EQ(failure->path(), dir / c.file);
    const std::string text = pdftools::error_summary(*failure);
    EXPECT_NE(text.find("page 1 of " + dir / c.file), std::string::npos) << text;
    EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // refused unread
    EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << list_dir(out).front();
  }
}

// An ordinary JBIG2 scan whose symbols live in a shared globals stream still draws.
TEST(PageBudget, OrdinaryJbig2ScanIsDrawn) {
  const std::string scan = corpus("images/pikepdf__jbig2global.pdf");
  if (!fs::exists(scan)) GTEST_SKIP() << "corpus file missing: " << scan;
  TempDir dir;
  pdftools::PageImageOptions options;
  options.output = dir / "out";
  const auto written = pdftools::convert_pdf_to_images(scan, options);
  ASSERT_EQ(written.size(), 1u);
  const auto size = image_size(read_file(written[0]));
  const auto pages = page_sizes(scan);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NEAR(size.first, pages[0].first, 1);
  EXPECT_NEAR(size.second, pages[0].second, 1);
  // Not blank: a page of scanned text does not compress to the few kilobytes of a white page.
  EXPECT_GT(read_file(written[0]).size(), 20000u);
}
