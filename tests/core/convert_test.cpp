#include <gtest/gtest.h>

#include "pdftools/convert.h"
#include "pdftools/doc_tools.h"
#include "pdftools/error.h"
#include "support/test_support.h"

using namespace testing_support;

TEST(ConversionRoutines, TextAndHtmlNamedAfterTheInput) {
  TempDir dir;
  write_file(dir / "a.b.pdf", make_pdf({{612, 792, {"hello text"}}, {612, 792, {"second page"}}}, "Doc"));
  fs::create_directories(dir.path() / "out");
  pdftools::pdf2txt(dir / "a.b.pdf", dir / "out");
  pdftools::pdf_cv_html(dir / "a.b.pdf", dir / "out");
  auto doc = pdftools::get_doc(dir / "a.b.pdf");
  EXPECT_EQ(read_file(dir / "out/a.b.txt"), pdftools::get_text(doc));
  EXPECT_NE(read_file(dir / "out/a.b.txt").find("second page"), std::string::npos);
  EXPECT_EQ(read_file(dir / "out/a.b.html"), pdftools::get_html(doc));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "out"), fs::directory_iterator()), 2);
}

TEST(ConversionRoutines, ImagesStraightIntoTheFolderWithTheirLine) {
  TempDir dir;
  write_file(dir / "a.pdf", make_pdf({{100, 80, {"x"}}, {90, 70, {"y"}}, {60, 50, {"z"}}}));
  fs::create_directories(dir.path() / "out");
  testing::internal::CaptureStdout();
  pdftools::pdf2images(dir / "a.pdf", dir / "out");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "PDF file " + (dir / "a.pdf") + " converted to 3 images.\n");
  EXPECT_EQ(image_size(read_file(dir / "out/3.png")), std::make_pair(60, 50));
}

TEST(ConversionRoutines, MetaPrintsTheInfoRecord) {
  TempDir dir;
  write_file(dir / "a.pdf", make_pdf({{}, {}}, "Title here"));
  testing::internal::CaptureStdout();
  pdftools::pdf_meta(dir / "a.pdf", "ignored");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("title: Title here\n"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 13), "pageCount: 2\n");
}

TEST(ConversionRoutines, FailuresLeaveNoFile) {
  TempDir dir;
  write_file(dir / "a.pdf", make_pdf({{}}));
  EXPECT_THROW(pdftools::pdf2txt(dir / "a.pdf", dir / "missing"), pdftools::Error);
  EXPECT_THROW(pdftools::pdf2txt(dir / "nope.pdf", dir.path().string()), pdftools::Error);
  EXPECT_THROW(pdftools::pdf_cv_html(corpus("encrypted/pypdf__r2-user-password.pdf"), dir.path().string()),
               pdftools::Error);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}
