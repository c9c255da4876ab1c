#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "pdftools/convert.h"
#include "pdftools/error.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// A ruled table drawn with thin filled rules, rows top to bottom. Each cell's text may have several
// lines ("\n"). A cell whose text is "<" is merged into the cell on its left (no rule between).
std::string table_page(const std::vector<std::vector<std::string>>& rows, double col_width = 120) {
  std::ostringstream c;
  const double left = 50, top = 700, row_height = 40;
  const size_t ncols = rows.empty() ? 0 : rows[0].size();
  const double right = left + col_width * ncols;
  for (size_t r = 0; r <= rows.size(); ++r) {
    c << left << " " << top - r * row_height << " " << right - left << " 0.5 re f\n";
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    const double y0 = top - (r + 1) * row_height;
    for (size_t k = 0; k <= ncols; ++k) {
      if (k > 0 && k < ncols && rows[r][k] == "<") continue;
      c << left + k * col_width << " " << y0 << " 0.5 " << row_height << " re f\n";
    }
    for (size_t k = 0; k < ncols; ++k) {
      if (rows[r][k] == "<") continue;
      std::istringstream lines(rows[r][k]);
      std::string line;
      double y = y0 + row_height - 14;
      while (std::getline(lines, line)) {
        c << "BT /F1 9 Tf " << left + k * col_width + 4 << " " << y << " Td (" << line << ") Tj ET\n";
        y -= 12;
      }
    }
  }
  return c.str();
}

struct Captured {
  std::string out;  // the notes, as the command line prints them
  bool failed = false;
  std::string error;
  pdftools::ErrorCode code = pdftools::ErrorCode::Internal;
};

Captured convert(const std::string& pdf, const std::string& folder) {
  Captured c;
  NoteLog log;
  try {
    pdftools::pdf2excel(pdf, folder, log.progress());
  } catch (const pdftools::Error& e) {
    c.failed = true;
    c.error = e.what();
    c.code = e.code();
  }
  c.out = log.text();
  return c;
}

using Rows = std::vector<std::vector<std::string>>;

}  // namespace

TEST(Pdf2excel, ThreePagesUnderTheFirstPagesHeader) {
  TempDir dir;
  write_file(dir / "t.pdf",
             make_raw_pdf({{612, 792, table_page({{"Name", "Amount\n(yuan)", "Note"}, {"a", "1", "two\nlines"}})},
                           {612, 792, table_page({{"Other", "Head", "Row"}, {"b", "2", "x"}})},
                           {612, 792, table_page({{"c", "3", "y"}})}}));
  auto c = convert(dir / "t.pdf", dir.path().string());
  ASSERT_FALSE(c.failed) << c.error;
  EXPECT_EQ(c.out, "0\n1\n2\n");
  EXPECT_EQ(sheet_rows(dir / "t.xlsx"), (Rows{{"Name", "Amount(yuan)", "Note"},
                                               {"a", "1", "twolines"},
                                               {"Other", "Head", "Row"},
                                               {"b", "2", "x"},
                                               {"c", "3", "y"}}));
}

TEST(Pdf2excel, MergedCellTextStandsInItsFirstColumn) {
  TempDir dir;
  write_file(dir / "m.pdf", make_raw_pdf({{612, 792, table_page({{"A", "B", "C"}, {"wide", "<", "z"}, {"p", "q", "r"}})}}));
  auto c = convert(dir / "m.pdf", dir.path().string());
  ASSERT_FALSE(c.failed) << c.error;
  EXPECT_EQ(sheet_rows(dir / "m.xlsx"), (Rows{{"A", "B", "C"}, {"wide", "", "z"}, {"p", "q", "r"}}));
}

TEST(Pdf2excel, OneColumnLaterPageGoesUnderTheFirstLabel) {
  TempDir dir;
  write_file(dir / "o.pdf", make_raw_pdf({{612, 792, table_page({{"A", "B"}, {"1", "2"}})},
                                          {612, 792, table_page({{"only"}, {"more"}})}}));
  auto c = convert(dir / "o.pdf", dir.path().string());
  ASSERT_FALSE(c.failed) << c.error;
  EXPECT_EQ(c.out.substr(0, 4), "0\n1\n");
  EXPECT_NE(c.out.find("1 columns"), std::string::npos) << c.out;  // the labelling failure is printed
  EXPECT_EQ(sheet_rows(dir / "o.xlsx"), (Rows{{"A", "B"}, {"1", "2"}, {"only"}, {"more"}}));
}

TEST(Pdf2excel, StopsWithoutWritingAnything) {
  TempDir dir;
  struct Case {
    std::string name;
    std::vector<RawPage> pages;
    std::string printed_start;
    pdftools::ErrorCode code = pdftools::ErrorCode::Unsupported;
  } cases[] = {
      {"other-count", {{612, 792, table_page({{"A", "B", "C"}, {"1", "2", "3"}})}, {612, 792, table_page({{"x", "y"}})}}, "0\n1\n"},
      {"later-no-table", {{612, 792, table_page({{"A", "B"}})}, {612, 792, "BT /F1 9 Tf 72 700 Td (prose) Tj ET"}}, "0\n1\n"},
      // Nothing to take the columns from: no table, not merely one that does not fit.
      {"first-no-table", {{612, 792, "BT /F1 9 Tf 72 700 Td (prose) Tj ET"}}, "0\n", pdftools::ErrorCode::NoTable},
  };
  for (const auto& c : cases) {
    write_file(dir / (c.name + ".pdf"), make_raw_pdf(c.pages));
    auto r = convert(dir / (c.name + ".pdf"), dir.path().string());
    EXPECT_TRUE(r.failed) << c.name;
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.error;
    EXPECT_EQ(r.out.substr(0, c.printed_start.size()), c.printed_start) << c.name;
    EXPECT_FALSE(fs::exists(dir / (c.name + ".xlsx"))) << c.name;
  }
  auto missing = convert(dir / "other-count.pdf", dir / "nofolder");
  EXPECT_TRUE(missing.failed);
  EXPECT_EQ(missing.code, pdftools::ErrorCode::OutputNotWritable) << missing.error;
}

TEST(Pdf2excel, ZeroPagesAndHeaderOnly) {
  TempDir dir;
  // No page, no workbook: an empty one would look like a conversion that worked.
  write_file(dir / "zero.pdf", make_raw_pdf({}));
  auto z = convert(dir / "zero.pdf", dir.path().string());
  EXPECT_TRUE(z.failed);
  EXPECT_EQ(z.code, pdftools::ErrorCode::Damaged) << z.error;
  EXPECT_FALSE(fs::exists(dir / "zero.xlsx"));

  write_file(dir / "head.pdf", make_raw_pdf({{612, 792, table_page({{"Only", "Header"}})}}));
  ASSERT_FALSE(convert(dir / "head.pdf", dir.path().string()).failed);
  EXPECT_EQ(sheet_rows(dir / "head.xlsx"), (Rows{{"Only", "Header"}}));
}

TEST(Pdf2excel, ChineseHeaderOfARealTable) {
  TempDir dir;
  auto c = convert(corpus("chinese/mineru__3list_1table.pdf"), dir.path().string());
  ASSERT_FALSE(c.failed) << c.error;
  auto rows = sheet_rows(dir / "mineru__3list_1table.xlsx");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"职位", "人数", "工作职责"}));
  EXPECT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[1][0], "工会主席");
}

// A narrow first column whose text nearly touches the next cell's: without the rule between them
// the analyser would join both into one line that lies in no cell, and the text would be lost.
TEST(Pdf2excel, TextOfTightNeighbouringCellsStaysInItsCells) {
  TempDir dir;
  std::string content;
  for (double y : {700, 660, 620}) content += "50 " + std::to_string(y) + " 70 0.5 re f\n";
  for (double x : {50, 62, 120}) content += std::to_string(x) + " 620 0.5 80 re f\n";
  const char* cells[][2] = {{"1", "lead"}, {"2", "audit"}};
  for (int r = 0; r < 2; ++r) {
    const int y = 686 - 40 * r;
    content += "BT /F1 9 Tf 54 " + std::to_string(y) + " Td (" + cells[r][0] + ") Tj ET\n";
    content += "BT /F1 9 Tf 66 " + std::to_string(y) + " Td (" + cells[r][1] + ") Tj ET\n";
  }
  write_file(dir / "tight.pdf", make_raw_pdf({{612, 792, content}}));
  auto c = convert(dir / "tight.pdf", dir.path().string());
  ASSERT_FALSE(c.failed) << c.error;
  EXPECT_EQ(sheet_rows(dir / "tight.xlsx"), (Rows{{"1", "lead"}, {"2", "audit"}}));
}

namespace {

enum class Border { filled, stroked, per_cell };

// A ruled table whose borders are `width` points wide, drawn as filled rectangles or stroked lines
// centred on the grid, or (per_cell) as each cell's own four stroked sides, as Word draws them.
// Columns are 100 pt wide, rows 30 pt; text starts 3 pt right of the left border.
std::string bordered_page(const std::vector<std::vector<std::string>>& rows, double width, Border border) {
  std::ostringstream c;
  const double left = 60, top = 700, cw = 100, rh = 30;
  const size_t ncols = rows.front().size(), nrows = rows.size();
  auto line = [&](double x0, double y0, double x1, double y1) {
    if (border == Border::filled) {
      if (y0 == y1)
        c << x0 - width / 2 << " " << y0 - width / 2 << " " << x1 - x0 + width << " " << width << " re f\n";
      else
        c << x0 - width / 2 << " " << y0 - width / 2 << " " << width << " " << y1 - y0 + width << " re f\n";
    } else {
      c << width << " w " << x0 << " " << y0 << " m " << x1 << " " << y1 << " l S\n";
    }
  };
  if (border == Border::per_cell) {
    for (size_t r = 0; r < nrows; ++r)
      for (size_t k = 0; k < ncols; ++k) {
        double x0 = left + k * cw, y1 = top - r * rh, x1 = x0 + cw, y0 = y1 - rh;
        line(x0, y0, x1, y0);
        line(x0, y1, x1, y1);
        line(x0, y0, x0, y1);
        line(x1, y0, x1, y1);
      }
  } else {
    for (size_t r = 0; r <= nrows; ++r) line(left, top - r * rh, left + ncols * cw, top - r * rh);
    for (size_t k = 0; k <= ncols; ++k) line(left + k * cw, top - nrows * rh, left + k * cw, top);
  }
  for (size_t r = 0; r < nrows; ++r)
    for (size_t k = 0; k < ncols; ++k)
      c << "BT /F1 9 Tf " << left + k * cw + 3 << " " << top - r * rh - 18 << " Td (" << rows[r][k] << ") Tj ET\n";
  return c.str();
}

}  // namespace

// Borders of PDF's default width and wider, filled or stroked, still make a table.
TEST(Pdf2excel, BordersUpToTwoPointsWideMakeATable) {
  const Rows rows = {{"Name", "Qty", "Price"}, {"bolt", "12", "0.40"}, {"nut", "30", "0.10"}};
  struct Case {
    double width;
    Border border;
  } cases[] = {{0.5, Border::filled},  {1.0, Border::filled},  {1.5, Border::filled}, {2.0, Border::filled},
               {1.0, Border::stroked}, {1.5, Border::stroked}, {2.0, Border::stroked}, {1.0, Border::per_cell},
               {1.5, Border::per_cell}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string name = "w" + std::to_string(static_cast<int>(c.width * 10)) + "-" +
                             std::to_string(static_cast<int>(c.border));
    write_file(dir / (name + ".pdf"), make_raw_pdf({{612, 792, bordered_page(rows, c.width, c.border)}}));
    auto r = convert(dir / (name + ".pdf"), dir.path().string());
    ASSERT_FALSE(r.failed) << name << ": " << r.error;
    EXPECT_EQ(sheet_rows(dir / (name + ".xlsx")), rows) << name;
  }
}

// A header cell merged over two columns labels both; a merged data cell keeps its text in its first
// column. The per-cell borders of Word leave the row line under the merged cell in pieces.
TEST(Pdf2excel, MergedHeaderCellLabelsEveryColumnItSpans) {
  TempDir dir;
  std::ostringstream c;
  auto seg = [&](double x0, double y0, double x1, double y1) {
    c << "1 w " << x0 << " " << y0 << " m " << x1 << " " << y1 << " l S\n";
  };
  // Columns at 60, 160, 260, 360; rows at 700, 670, 640. "Amount" spans columns 2 and 3.
  seg(60, 700, 160, 700), seg(160, 700, 360, 700);
  seg(60, 670, 160, 670), seg(160, 670, 260, 670), seg(260, 670, 360, 670);
  seg(60, 640, 160, 640), seg(160, 640, 260, 640), seg(260, 640, 360, 640);
  seg(60, 670, 60, 700), seg(160, 670, 160, 700), seg(360, 670, 360, 700);
  seg(60, 640, 60, 670), seg(160, 640, 160, 670), seg(260, 640, 260, 670), seg(360, 640, 360, 670);
  c << "BT /F1 9 Tf 63 682 Td (Item) Tj ET BT /F1 9 Tf 240 682 Td (Amount) Tj ET\n"
    << "BT /F1 9 Tf 63 652 Td (rent) Tj ET BT /F1 9 Tf 163 652 Td (2023) Tj ET BT /F1 9 Tf 263 652 Td (2024) Tj ET\n";
  write_file(dir / "merged.pdf", make_raw_pdf({{612, 792, c.str()}}));
  auto r = convert(dir / "merged.pdf", dir.path().string());
  ASSERT_FALSE(r.failed) << r.error;
  EXPECT_EQ(sheet_rows(dir / "merged.xlsx"), (Rows{{"Item", "Amount", "Amount"}, {"rent", "2023", "2024"}}));
}

// Text that touches or crosses a 1-pt border stays in the cell that holds it, every line of it.
TEST(Pdf2excel, TextTouchingABorderIsKept) {
  TempDir dir;
  std::ostringstream c;
  c << "1 w 60 700 m 360 700 l S 60 670 m 360 670 l S 60 610 m 360 610 l S\n"
    << "60 610 m 60 700 l S 160 610 m 160 700 l S 360 610 m 360 700 l S\n"
    << "BT /F1 9 Tf 63 682 Td (From) Tj ET BT /F1 9 Tf 163 682 Td (To) Tj ET\n"
    // Three lines: the second (68 pt of glyphs and a blank) ends on the border on its right, its
    // blank past it; the third starts on the border on its left; the next cell's text is 3 pt on.
    << "BT /F1 9 Tf 63 655 Td (LONDON) Tj ET BT /F1 9 Tf 91.5 643 Td (KINGS CROSS - ) Tj ET\n"
    << "BT /F1 9 Tf 59.6 631 Td (YORK) Tj ET BT /F1 9 Tf 163 643 Td (EDINBURGH) Tj ET\n";
  write_file(dir / "touch.pdf", make_raw_pdf({{612, 792, c.str()}}));
  auto r = convert(dir / "touch.pdf", dir.path().string());
  ASSERT_FALSE(r.failed) << r.error;
  EXPECT_EQ(sheet_rows(dir / "touch.xlsx"), (Rows{{"From", "To"}, {"LONDONKINGS CROSS -YORK", "EDINBURGH"}}));
}

TEST(Pdf2excel, ReportsEveryPageAndACancelledRunWritesNothing) {
  TempDir dir;
  write_file(dir / "three.pdf", make_raw_pdf({{612, 792, table_page({{"A", "B"}, {"1", "2"}})},
                                              {612, 792, table_page({{"3", "4"}})},
                                              {612, 792, table_page({{"5", "6"}})}}));
  std::vector<std::pair<long long, long long>> seen;
  pdftools::pdf2excel(dir / "three.pdf", dir.path().string(),
                      pdftools::Progress([&](long long d, long long t) { seen.emplace_back(d, t); }));
  EXPECT_EQ(seen, (std::vector<std::pair<long long, long long>>{{1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(sheet_rows(dir / "three.xlsx"), (Rows{{"A", "B"}, {"1", "2"}, {"3", "4"}, {"5", "6"}}));

  fs::remove(dir / "three.xlsx");
  std::atomic<bool> cancel{false};
  NoteLog log(&cancel, [&](long long d, long long) { cancel = d == 2; });
  try {
    pdftools::pdf2excel(dir / "three.pdf", dir.path().string(), log.progress());
    ADD_FAILURE() << "not cancelled";
  } catch (const pdftools::Error& e) {
    EXPECT_EQ(e.code(), pdftools::ErrorCode::Cancelled) << e.what();
  }
  EXPECT_EQ(log.text(), "0\n1\n");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir.path()), fs::directory_iterator()),
            std::vector<fs::path>{dir / "three.pdf"});
}

// Of two ruled shapes on a page, a larger grid without text (a form's empty frame, a chart's grid)
// gives way to the table that holds text.
TEST(Pdf2excel, TheLargestTableWithTextIsTaken) {
  TempDir dir;
  std::string content = table_page({{"Key", "Value"}, {"k", "v"}});
  // An empty 3 × 3 grid below, larger than the table.
  for (int i = 0; i <= 3; ++i) {
    content += "50 " + std::to_string(100 + 120 * i) + " 450 0.5 re f\n";
    content += std::to_string(50 + 150 * i) + " 100 0.5 360 re f\n";
  }
  write_file(dir / "two.pdf", make_raw_pdf({{612, 792, content}}));
  auto r = convert(dir / "two.pdf", dir.path().string());
  ASSERT_FALSE(r.failed) << r.error;
  EXPECT_EQ(sheet_rows(dir / "two.xlsx"), (Rows{{"Key", "Value"}, {"k", "v"}}));
}

// A full disk: one failure of ours that says so, nothing printed by the spreadsheet library,
// nothing left behind.
TEST(Pdf2excel, FullDiskIsOneErrorAndTheLibraryPrintsNothing) {
  TempDir dir;
  SmallDisk disk(dir / "disk", "4k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): full-disk case not run";
  std::vector<std::vector<std::string>> rows{{"Name", "Amount", "Note"}};
  for (int r = 0; r < 40; ++r) rows.push_back({"row " + std::to_string(r), std::to_string(r * 37), "note " + std::to_string(r)});
  write_file(dir / "t.pdf", make_raw_pdf({{612, 792, table_page(rows)}}));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::optional<pdftools::Error> failure;
  try {
    pdftools::pdf2excel(dir / "t.pdf", dir / "disk");
  } catch (const pdftools::Error& e) {
    failure = e;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code(), pdftools::ErrorCode::DiskFull) << failure->what();
  EXPECT_EQ(failure->path(), dir / "disk/t.xlsx");
  EXPECT_EQ(err, "");
  EXPECT_TRUE(fs::is_empty(dir.path() / "disk"));
}
