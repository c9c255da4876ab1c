/*
 * Runs the PDF conversion routines on small documents built in a temporary folder, then checks the
 * files, return values and errors that result. Each test creates its own TempDir, so folder counts
 * and listings see just what that test wrote. Text and HTML are compared with what the
 * document-level getters return for the same PDF, and images are told apart by page size. Failure
 * cases also look at the output folder, since a refused conversion must leave nothing behind.
 */
#include <gtest/gtest.h>

#include "pdftools/convert.h"
#include "pdftools/doc_tools.h"
#include "pdftools/error.h"
#include "pdftools/markdown.h"
#include "support/test_support.h"

using namespace testing_support;

TEST(ConversionRoutines, TextAndHtmlNamedAfterTheInput) {
  TempDir dir;
  // The inner dot shows that just the last extension is dropped: a.b.pdf gives a.b.txt, not a.txt.
  write_file(dir / "a.b.pdf", make_pdf({{612, 792, {"hello text"}}, {612, 792, {"second page"}}}, "Doc"));
  fs::create_directories(dir.path() / "out");
  pdftools::pdf2txt(dir / "a.b.pdf", dir / "out");
  pdftools::pdf_cv_html(dir / "a.b.pdf", dir / "out");
  auto doc = pdftools::get_doc(dir / "a.b.pdf");
  EXPECT_EQ(read_file(dir / "out/a.b.txt"), pdftools::get_text(doc));
  // Equality with get_text alone would also hold if both stopped after page one, so text from the
  // second page is looked for too.
  EXPECT_NE(read_file(dir / "out/a.b.txt").find("second page"), std::string::npos);
  EXPECT_EQ(read_file(dir / "out/a.b.html"), pdftools::get_html(doc));
  // Two entries, the .txt and the .html, so no temporary or extra file stays beside the results.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "out"), fs::directory_iterator()), 2);
}

// Page images go into a folder named after the PDF; an earlier run's images are never replaced.
TEST(ConversionRoutines, ImagesIntoAFolderOfTheirOwnWithTheirLine) {
  TempDir dir;
  write_file(dir / "a.pdf", make_pdf({{100, 80, {"x"}}, {90, 70, {"y"}}, {60, 50, {"z"}}}));
  fs::create_directories(dir.path() / "out");
  NoteLog log;
  EXPECT_EQ(pdftools::pdf2images(dir / "a.pdf", dir / "out", log.progress()), dir / "out/a");
  EXPECT_EQ(log.text(), "PDF file " + (dir / "a.pdf") + " converted to 3 images.\n");
  // Images are numbered from 1 in page order, and a point becomes one pixel here: the third page,
  // 60 by 50 points, gives a 60x50 3.png.
  EXPECT_EQ(image_size(read_file(dir / "out/a/3.png")), std::make_pair(60, 50));
  // A second run, and a folder of that name holding someone's file: new folders each time.
  write_file(dir / "a.pdf", make_pdf({{40, 30, {"new"}}}));
  EXPECT_EQ(pdftools::pdf2images(dir / "a.pdf", dir / "out"), dir / "out/a-2");
  // Still the 100x80 first page of the earlier run; the new PDF's 40x30 page went to a-2.
  EXPECT_EQ(image_size(read_file(dir / "out/a/1.png")), std::make_pair(100, 80));
  EXPECT_EQ(image_size(read_file(dir / "out/a-2/1.png")), std::make_pair(40, 30));
  EXPECT_EQ(list_dir(dir / "out/a"), (std::vector<std::string>{"1.png", "2.png", "3.png"}));
  // An empty folder of the name is used.
  fs::create_directories(dir.path() / "out2/a");
  EXPECT_EQ(pdftools::pdf2images(dir / "a.pdf", dir / "out2"), dir / "out2/a");
}

TEST(ConversionRoutines, MetaGivesTheInfoRecord) {
  TempDir dir;
  write_file(dir / "a.pdf", make_pdf({{}, {}}, "Title here"));
  const std::string out = pdftools::pdf_meta(dir / "a.pdf", "ignored");
  EXPECT_NE(out.find("title: Title here\n"), std::string::npos);
  // "pageCount: 2\n" is 13 characters long, so this pins the page count as the last line of the
  // output.
  EXPECT_EQ(out.substr(out.size() - 13), "pageCount: 2\n");
}

TEST(ConversionRoutines, FailuresLeaveNoFile) {
  TempDir dir;
  write_file(dir / "a.pdf", make_pdf({{}}));
  EXPECT_THROW(pdftools::pdf2txt(dir / "a.pdf", dir / "missing"), pdftools::Error);
  EXPECT_THROW(pdftools::pdf2txt(dir / "nope.pdf", dir.path().string()), pdftools::Error);
  EXPECT_THROW(pdftools::pdf_cv_html(corpus("encrypted/pypdf__r2-user-password.pdf"), dir.path().string()),
               pdftools::Error);
  // The one entry is a.pdf itself, so the failed calls neither left partial output nor created the
  // "missing" folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A scan (a page that is only an image) has no text: refused by name rather than an empty file
// that looks like a result; the Markdown still takes the image.
TEST(ConversionRoutines, NoTextIsSaidNotWrittenEmpty) {
  TempDir dir;
  // 200x280 pixels on a page of 144 by 201.6 points is 100 pixels per inch (200 / 144 * 72).
  write_file(dir / "scan.pdf", make_image_pdf(make_jpeg(200, 280), 200, 280, 144, 201.6));
  write_file(dir / "blank.pdf", make_raw_pdf({{300, 300, ""}}));
  fs::create_directories(dir.path() / "out");
  for (const std::string in : {dir / "scan.pdf", dir / "blank.pdf"}) {
    try {
      pdftools::pdf2txt(in, dir / "out");
      // ADD_FAILURE records the failure without leaving the test, so the second input is still
      // tried.
      ADD_FAILURE() << in << ": an empty text was written";
    } catch (const pdftools::Error& e) {
      EXPECT_EQ(e.code(), pdftools::ErrorCode::NoText) << e.what();
      EXPECT_EQ(e.path(), in);
    }
  }
  try {
    pdftools::pdf2markdown(dir / "blank.pdf", dir / "out");
    ADD_FAILURE() << "an empty Markdown was written";
  } catch (const pdftools::Error& e) {
    EXPECT_EQ(e.code(), pdftools::ErrorCode::NoText) << e.what();
  }
  // Has to come before the scan's Markdown conversion, which writes into this same folder.
  EXPECT_TRUE(list_dir(dir / "out").empty());
  const std::string md = read_file(pdftools::pdf2markdown(dir / "scan.pdf", dir / "out"));
  EXPECT_NE(md.find("images/"), std::string::npos) << md;
}
