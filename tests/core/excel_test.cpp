#include <gtest/gtest.h>

#include <map>
#include <regex>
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

// The first worksheet of an .xlsx as rows of cells ("" where a cell is absent).
std::vector<std::vector<std::string>> read_sheet(const std::string& xlsx) {
  std::string shared = run({"unzip", "-p", xlsx, "xl/sharedStrings.xml"}).out;
  std::string sheet = run({"unzip", "-p", xlsx, "xl/worksheets/sheet1.xml"}).out;
  std::vector<std::string> strings;
  std::regex si(R"(<si><t[^>]*>([^<]*)</t></si>)");
  for (auto it = std::sregex_iterator(shared.begin(), shared.end(), si); it != std::sregex_iterator(); ++it) {
    strings.push_back((*it)[1]);
  }
  std::vector<std::vector<std::string>> rows;
  std::regex cell(R"re(<c r="([A-Z]+)(\d+)"[^>]*t="s"[^>]*><v>(\d+)</v></c>)re");
  for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), cell); it != std::sregex_iterator(); ++it) {
    size_t row = std::stoul((*it)[2]) - 1, col = static_cast<size_t>((*it)[1].str()[0] - 'A');
    if (rows.size() <= row) rows.resize(row + 1);
    if (rows[row].size() <= col) rows[row].resize(col + 1);
    rows[row][col] = strings.at(std::stoul((*it)[3]));
  }
  return rows;
}

struct Captured {
  std::string out;
  bool failed = false;
  std::string error;
};

Captured convert(const std::string& pdf, const std::string& folder) {
  Captured c;
  testing::internal::CaptureStdout();
  try {
    pdftools::pdf2excel(pdf, folder);
  } catch (const pdftools::Error& e) {
    c.failed = true;
    c.error = e.what();
  }
  c.out = testing::internal::GetCapturedStdout();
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
  EXPECT_EQ(read_sheet(dir / "t.xlsx"), (Rows{{"Name", "Amount(yuan)", "Note"},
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
  EXPECT_EQ(read_sheet(dir / "m.xlsx"), (Rows{{"A", "B", "C"}, {"wide", "", "z"}, {"p", "q", "r"}}));
}

TEST(Pdf2excel, OneColumnLaterPageGoesUnderTheFirstLabel) {
  TempDir dir;
  write_file(dir / "o.pdf", make_raw_pdf({{612, 792, table_page({{"A", "B"}, {"1", "2"}})},
                                          {612, 792, table_page({{"only"}, {"more"}})}}));
  auto c = convert(dir / "o.pdf", dir.path().string());
  ASSERT_FALSE(c.failed) << c.error;
  EXPECT_EQ(c.out.substr(0, 4), "0\n1\n");
  EXPECT_NE(c.out.find("1 columns"), std::string::npos) << c.out;  // the labelling failure is printed
  EXPECT_EQ(read_sheet(dir / "o.xlsx"), (Rows{{"A", "B"}, {"1", "2"}, {"only"}, {"more"}}));
}

TEST(Pdf2excel, StopsWithoutWritingAnything) {
  TempDir dir;
  struct Case {
    std::string name;
    std::vector<RawPage> pages;
    std::string printed_start;
  } cases[] = {
      {"other-count", {{612, 792, table_page({{"A", "B", "C"}, {"1", "2", "3"}})}, {612, 792, table_page({{"x", "y"}})}}, "0\n1\n"},
      {"later-no-table", {{612, 792, table_page({{"A", "B"}})}, {612, 792, "BT /F1 9 Tf 72 700 Td (prose) Tj ET"}}, "0\n1\n"},
      {"first-no-table", {{612, 792, "BT /F1 9 Tf 72 700 Td (prose) Tj ET"}}, "0\n"},
      {"merged-header", {{612, 792, table_page({{"A", "<", "C"}, {"1", "2", "3"}})}}, "0\n"},
  };
  for (const auto& c : cases) {
    write_file(dir / (c.name + ".pdf"), make_raw_pdf(c.pages));
    auto r = convert(dir / (c.name + ".pdf"), dir.path().string());
    EXPECT_TRUE(r.failed) << c.name;
    EXPECT_EQ(r.out.substr(0, c.printed_start.size()), c.printed_start) << c.name;
    EXPECT_FALSE(fs::exists(dir / (c.name + ".xlsx"))) << c.name;
  }
  auto missing = convert(dir / "other-count.pdf", dir / "nofolder");
  EXPECT_TRUE(missing.failed);
}

TEST(Pdf2excel, ZeroPagesAndHeaderOnly) {
  TempDir dir;
  write_file(dir / "zero.pdf", make_raw_pdf({}));
  auto z = convert(dir / "zero.pdf", dir.path().string());
  ASSERT_FALSE(z.failed) << z.error;
  EXPECT_EQ(z.out, "");
  EXPECT_TRUE(read_sheet(dir / "zero.xlsx").empty());
  EXPECT_NE(run({"unzip", "-l", dir / "zero.xlsx"}).out.find("xl/worksheets/sheet1.xml"), std::string::npos);

  write_file(dir / "head.pdf", make_raw_pdf({{612, 792, table_page({{"Only", "Header"}})}}));
  ASSERT_FALSE(convert(dir / "head.pdf", dir.path().string()).failed);
  EXPECT_EQ(read_sheet(dir / "head.xlsx"), (Rows{{"Only", "Header"}}));
}

TEST(Pdf2excel, ChineseHeaderOfARealTable) {
  TempDir dir;
  auto c = convert(corpus("chinese/mineru__3list_1table.pdf"), dir.path().string());
  ASSERT_FALSE(c.failed) << c.error;
  auto rows = read_sheet(dir / "mineru__3list_1table.xlsx");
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
  EXPECT_EQ(read_sheet(dir / "tight.xlsx"), (Rows{{"1", "lead"}, {"2", "audit"}}));
}
