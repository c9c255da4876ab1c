/*
 * Checks over a table of paths that get_file_name returns what follows the last slash of either
 * kind, cut at that part's last dot.
 */
#include <gtest/gtest.h>

#include "pdftools/file_name.h"

TEST(GetFileName, TableOfPaths) {
  struct Case {
    const char* path;
    const char* base;
  } cases[] = {
      {"D:/in/a.b.pdf", "a.b"},
      {"D:\\in/report.pdf", "report"},
      {"D:/in/report", "report"},
      {"D:/my.docs/report", "report"},
      {"report.pdf", "report"},
      {"report", "report"},
      {"/tmp/x/年度报告.pdf", "年度报告"},
      {"C:\\a\\b\\c.tar.gz", "c.tar"},
      {"dir/.hidden", ""},  // the text before the last dot, which is empty here
      {"dir/name.", "name"},
      {"dir/", ""},
      {"", ""},
      {"a/b\\c/d.e.f", "d.e"},
  };
  // A mismatch doesn't end the loop, so the streamed path is what tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(pdftools::get_file_name(c.path), c.base) << c.path;
}
