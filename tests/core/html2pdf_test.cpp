#include <gtest/gtest.h>

#include "pdftools/convert.h"
#include "support/test_support.h"

using namespace testing_support;

TEST(Html2pdf, CountsResourcesThatFailToLoadOnceEach) {
  TempDir dir;
  write_file(dir / "pic.png", make_png(10, 10));
  write_file(dir / "ok.html", "<html><body><p>fine</p><img src=\"pic.png\"></body></html>");
  write_file(dir / "bad.html",
             "<html><head><link rel=\"stylesheet\" href=\"gone.css\"></head><body><img src=\"a.png\">"
             "<img src=\"a.png\"><img src=\"pic.png\"><img src=\"b.png\"></body></html>");
  testing::internal::CaptureStdout();
  int ok = pdftools::html2pdf(dir / "ok.html", dir.path().string());
  int bad = pdftools::html2pdf(dir / "bad.html", dir.path().string());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(bad, 3);  // gone.css, a.png (twice, counted once), b.png
  EXPECT_EQ(page_sizes(dir / "bad.pdf").size(), 1u);
}
