// Page splitting: names, page contents, the one-page rule, runs, and the plain folder merge.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "pdftools/error.h"
#include "pdftools/split.h"
#include "support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Page k carries the single text "page k", counting from 1, so a split part can be traced back to
// its source pages. numbers_on relies on this exact wording.
std::string numbered_pdf(int pages) {
  std::vector<PageSpec> page_list;
  for (int k = 1; k <= pages; ++k) page_list.push_back(PageSpec{612, 792, {"page " + std::to_string(k)}});
  return make_pdf(page_list);
}

// The pages of a PDF as the numbers written on them.
std::vector<int> numbers_on(const std::string& pdf) {
  std::vector<int> numbers;
  // The offset 5 skips "page ", and atoi stops at the first character that is not a digit, so
  // "page 12" gives 12 whatever follows it. Each text must hold at least those five characters, so
  // use this only on pages that come from numbered_pdf.
  for (const auto& text : page_texts(pdf)) numbers.push_back(std::atoi(text.c_str() + 5));
  return numbers;
}

// Runs `fn` with a Progress and returns the lines it noted, as the command line prints them.
template <class F>
std::string console_of(F&& fn) {
  NoteLog log;
  // An exception from `fn` passes straight through and the noted text is lost with it. Tests that
  // expect a failure therefore keep their own NoteLog outside the try block.
  fn(log.progress());
  return log.text();
}

using P = const pdftools::Progress&;

}  // namespace

TEST(SplitPdf, WritesEveryPageOrTheChosenOne) {
  TempDir dir;
  std::string src = dir / "report.pdf", out = dir / "out/";
  write_file(src, numbered_pdf(4));
  fs::create_directories(out);

  // Page 0 asks for every page; the total is noted once, not once per part.
  EXPECT_EQ(console_of([&](P p) { pdftools::split_pdf(src, out, 0, p); }), "分割前的PDF页数:  4\n");
  EXPECT_EQ(list_dir(out), (std::vector<std::string>{"report_第1页.pdf", "report_第2页.pdf", "report_第3页.pdf",
                                                     "report_第4页.pdf"}));
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(numbers_on(out + "report_第" + std::to_string(k) + "页.pdf"), std::vector<int>{k});

  // Start from an empty folder again, or the four parts of the first call would hide what the
  // single-page call writes.
  fs::remove_all(out);
  fs::create_directories(out);
  pdftools::split_pdf(src, out, 3);
  EXPECT_EQ(list_dir(out), std::vector<std::string>{"report_第3页.pdf"});
  EXPECT_EQ(numbers_on(out + "report_第3页.pdf"), std::vector<int>{3});

  // Page numbers outside the document write nothing and fail with a clear message: never a
  // silent success.
  fs::remove_all(out);
  fs::create_directories(out);
  // 5 is the first number past the end of the four pages. 0 is left out because it means every
  // page.
  for (int page : {5, 99, -1}) {
    NoteLog log;
    try {
      pdftools::split_pdf(src, out, page, log.progress());
      ADD_FAILURE() << "page " << page << " accepted";
    } catch (const pdftools::Error& e) {
      EXPECT_EQ(e.code(), pdftools::ErrorCode::PageOutOfRange) << e.what();
      EXPECT_NE(std::string(e.what()).find("4 pages"), std::string::npos) << e.what();
    }
    // The page count is noted before the page number is checked, so this line appears even though
    // the call fails.
    EXPECT_EQ(log.text(), "分割前的PDF页数:  4\n");
  }
  EXPECT_TRUE(list_dir(out).empty());
}

TEST(SplitPdf, OnePageSourceWritesNothingAndFails) {
  TempDir dir;
  write_file(dir / "one.pdf", numbered_pdf(1));
  // Every page, the one that exists, and one past the end all give TooFewPages: the one-page rule
  // is applied before the range check, otherwise 2 would give PageOutOfRange.
  for (int page : {0, 1, 2}) {
    NoteLog log;
    try {
      pdftools::split_pdf(dir / "one.pdf", dir / "", page, log.progress());
      ADD_FAILURE() << "a one-page split succeeded";
    } catch (const pdftools::Error& e) {
      EXPECT_EQ(e.code(), pdftools::ErrorCode::TooFewPages) << e.what();
      EXPECT_NE(std::string(e.what()).find("one page"), std::string::npos) << e.what();
    }
    EXPECT_EQ(log.text(), "分割前的PDF页数:  1\n分割失败，原文档页数为1页!\n");
  }
  EXPECT_EQ(list_dir(dir.path().string()), std::vector<std::string>{"one.pdf"});
  // The run split has no such rule.
  pdftools::split_pdf2(dir / "one.pdf", dir / "", 4);
  // A run of 4 is clipped to the one page there is, and the name gives the clipped range, 1-1.
  EXPECT_EQ(numbers_on(dir / "one_第1-1页.pdf"), std::vector<int>{1});
}

TEST(SplitPdf2, CutsRunsAndALeftover) {
  // `parts` holds the first and last page of each expected file, both inclusive: 10 pages in runs
  // of 3 leave 10-10 over. The run of 2147483647 is the largest 32-bit int, so adding it to a page
  // number in int would overflow.
  struct Case {
    int pages, run;
    std::vector<std::pair<int, int>> parts;
  } cases[] = {
      {9, 3, {{1, 3}, {4, 6}, {7, 9}}},
      {10, 3, {{1, 3}, {4, 6}, {7, 9}, {10, 10}}},
      {5, 8, {{1, 5}}},
      {4, 1, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
      {3, 2147483647, {{1, 3}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "doc.pdf", numbered_pdf(c.pages));
    // The output argument is a prefix put straight before the name: "out_" gives out_doc_第1-3页.pdf
    // beside the source. To name a folder it has to end in a slash.
    pdftools::split_pdf2(dir / "doc.pdf", dir / "out_", c.run);
    // The parts land beside the source, so the source belongs in the listing too.
    std::vector<std::string> expected{"doc.pdf"};
    for (auto [first, last] : c.parts) {
      std::string name = "out_doc_第" + std::to_string(first) + "-" + std::to_string(last) + "页.pdf";
      expected.push_back(name);
      std::vector<int> want;
      for (int p = first; p <= last; ++p) want.push_back(p);
      EXPECT_EQ(numbers_on(dir / name), want) << c.pages << " pages in runs of " << c.run;
    }
    // Page order is not name order: the part 10-10 sorts before 4-6.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_dir(dir.path().string()), expected) << c.pages << " pages in runs of " << c.run;
  }
}

TEST(SplitPdf2, RefusesRunLengthsBelowOneBeforeWriting) {
  TempDir dir;
  write_file(dir / "doc.pdf", numbered_pdf(3));
  for (int run : {0, -2}) {
    NoteLog log;
    try {
      pdftools::split_pdf2(dir / "doc.pdf", dir / "", run, log.progress());
      ADD_FAILURE() << "runs of " << run << " accepted";
    } catch (const pdftools::Error& e) {
      EXPECT_EQ(e.code(), pdftools::ErrorCode::InvalidArgument) << e.what();
    }
    // The run length, too, is checked only after the page count has been noted.
    EXPECT_EQ(log.text(), "分割前的PDF页数:  3\n");
  }
  EXPECT_EQ(list_dir(dir.path().string()), std::vector<std::string>{"doc.pdf"});
  // A document without pages is no document to split: refused, nothing written.
  write_file(dir / "empty.pdf", make_pdf({}));
  // A run of 0 is invalid by itself, yet the error expected is Damaged: the missing pages are
  // detected before the run length is looked at.
  for (int run : {0, 1}) {
    try {
      pdftools::split_pdf2(dir / "empty.pdf", dir / "", run);
      ADD_FAILURE() << "a document without pages was split";
    } catch (const pdftools::Error& e) {
      EXPECT_EQ(e.code(), pdftools::ErrorCode::Damaged) << e.what();
    }
  }
  EXPECT_THROW(pdftools::split_pdf(dir / "empty.pdf", dir / ""), pdftools::Error);
  EXPECT_EQ(list_dir(dir.path().string()), (std::vector<std::string>{"doc.pdf", "empty.pdf"}));
}

TEST(SplitPdf, NamesAndBadInput) {
  TempDir dir;
  // Only a trailing lower-case ".pdf" goes; other dots stay.
  write_file(dir / "map.v2.PDF", numbered_pdf(2));
  pdftools::split_pdf(dir / "map.v2.PDF", dir / "", 2);
  EXPECT_TRUE(fs::exists(dir / "map.v2.PDF_第2页.pdf"));
  write_file(dir / "中文 报告.pdf", numbered_pdf(2));
  pdftools::split_pdf(dir / "中文 报告.pdf", dir / "", 1);
  EXPECT_EQ(numbers_on(dir / "中文 报告_第1页.pdf"), std::vector<int>{1});

  // A missing output folder: a clear error, nothing written anywhere.
  auto before = list_dir(dir.path().string());
  EXPECT_THROW(pdftools::split_pdf(dir / "中文 报告.pdf", dir / "missing/"), pdftools::Error);
  EXPECT_THROW(pdftools::split_pdf2(dir / "中文 报告.pdf", dir / "missing/", 1), pdftools::Error);
  EXPECT_THROW(pdftools::split_pdf(dir / "nothing.pdf", dir / ""), pdftools::Error);
  EXPECT_THROW(pdftools::split_pdf(corpus("broken/qpdf__issue-335a.pdf"), dir / ""), pdftools::Error);
  // `before` was taken after the successful splits above, so equality means that the four failing
  // calls added nothing, not even the missing folder.
  EXPECT_EQ(list_dir(dir.path().string()), before);
}

TEST(SplitPdf, RealDocuments) {
  TempDir dir;
  // Damaged but repairable, and one with an outline and page labels.
  pdftools::split_pdf2(corpus("broken/plumber__issue-848.pdf"), dir / "", 5);
  // Eight pages in runs of 5 give 1-5 and a shorter 6-8.
  EXPECT_EQ(page_sizes(dir / "plumber__issue-848_第1-5页.pdf").size(), 5u);
  EXPECT_EQ(page_sizes(dir / "plumber__issue-848_第6-8页.pdf").size(), 3u);
  std::string src = corpus("chinese/tlzh__zhlipsum.pdf");
  pdftools::split_pdf(src, dir / "", 7);
  // The part has one page, at index 0; page 7 of the source is at index 6.
  EXPECT_EQ(page_texts(dir / "tlzh__zhlipsum_第7页.pdf")[0], page_texts(src)[6]);
}

TEST(MergePdf, AppendsEveryEntryAndRefusesAnExistingTarget) {
  TempDir dir;
  fs::create_directories(dir / "src");
  write_file(dir / "src/b.pdf", numbered_pdf(2));
  write_file(dir / "src/a.pdf", numbered_pdf(1));
  std::string console = console_of([&](P p) { pdftools::merge_pdf(dir / "src", dir / "all.pdf", p); });
  // b.pdf was written first, but a.pdf comes first here: entries are merged by name. The leading 1
  // is from a.pdf, and 1, 2 are from b.pdf.
  EXPECT_EQ(numbers_on(dir / "all.pdf"), (std::vector<int>{1, 1, 2}));
  std::string abs = fs::absolute(dir / "src").string();
  EXPECT_EQ(console, "['" + abs + "/a.pdf', '" + abs + "/b.pdf']\n合并PDF文件数:  2\n");

  try {
    // The target lies outside the source folder, so the first result is not an input of this
    // second call.
    pdftools::merge_pdf(dir / "src", dir / "all.pdf");
    ADD_FAILURE() << "an existing target was replaced";
  } catch (const pdftools::Error& e) {
    EXPECT_STREQ(e.what(), "合并失败，文件已经存在！");
  }
  // An entry that is no PDF: an error, no target.
  fs::create_directories(dir / "src/sub");
  // The subfolder counts as an entry and makes the merge fail; it is not skipped.
  EXPECT_THROW(pdftools::merge_pdf(dir / "src", dir / "other.pdf"), pdftools::Error);
  EXPECT_FALSE(fs::exists(dir / "other.pdf"));
  EXPECT_EQ(list_dir(dir.path().string()), (std::vector<std::string>{"all.pdf", "src"}));
}

TEST(Split, ReportsPagesAndACancelKeepsOnlyCompleteParts) {
  TempDir dir;
  write_file(dir / "doc.pdf", numbered_pdf(12));
  struct Case {
    const char* name;
    // Takes the Progress as a parameter so that each case can run twice, once to the end and once
    // cancelled.
    std::function<void(const pdftools::Progress&)> call;
    // In runs of 5 the first part leaves the count at 5, below 6, so 6-10 is still written. In
    // "z-9,2-3,5,7", z is the last page: 12-9 is four pages backwards and 2-3 two more, which
    // makes 6, so 5 and 7 are never written.
    std::vector<std::string> kept;  // cancelled once 6 pages are reported done
  } cases[] = {
      {"every page", [&](const pdftools::Progress& p) { pdftools::split_pdf(dir / "doc.pdf", dir / "out/", 0, p); },
       {"doc_第1页.pdf", "doc_第2页.pdf", "doc_第3页.pdf", "doc_第4页.pdf", "doc_第5页.pdf", "doc_第6页.pdf"}},
      {"runs of 5", [&](const pdftools::Progress& p) { pdftools::split_pdf2(dir / "doc.pdf", dir / "out/", 5, p); },
       {"doc_第1-5页.pdf", "doc_第6-10页.pdf"}},
      {"chosen parts", [&](const pdftools::Progress& p) { pdftools::split_pages(dir / "doc.pdf", dir / "out/", "z-9,2-3,5,7", p); },
       {"doc_第12-9页.pdf", "doc_第2-3页.pdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(dir / "out");
    std::vector<std::pair<long long, long long>> seen;
    c.call(pdftools::Progress([&](long long d, long long t) { seen.emplace_back(d, t); }));
    // Fatal on purpose: the checks below call seen.back(), which needs at least one report.
    ASSERT_FALSE(seen.empty());
    for (size_t i = 0; i < seen.size(); ++i) {
      // The total must be the same in every report, while the done count may repeat but never
      // fall.
      EXPECT_EQ(seen[i].second, seen.back().second);
      if (i) {
        EXPECT_GE(seen[i].first, seen[i - 1].first);
      }
    }
    EXPECT_EQ(seen.back().first, seen.back().second);
    EXPECT_FALSE(list_dir(dir / "out").empty());
    fs::remove_all(dir / "out");

    // Cancelled half way: the parts complete before the cancel are there, whole; nothing else,
    // no temporary file or folder.
    fs::create_directories(dir / "out");
    // Declared before `stop`, which holds its address, so it outlives every use. The callback only
    // raises the flag; the split has to notice it and throw Cancelled itself.
    std::atomic<bool> cancel{false};
    pdftools::Progress stop([&](long long done, long long) {
      // At least 6, not exactly 6, because the count may jump past it when a part has several
      // pages.
      if (done >= 6) cancel = true;
    }, &cancel);
    try {
      c.call(stop);
      ADD_FAILURE() << "not cancelled";
    } catch (const pdftools::Error& e) {
      EXPECT_EQ(e.code(), pdftools::ErrorCode::Cancelled) << e.what();
    }
    EXPECT_EQ(list_dir(dir / "out"), c.kept);
    for (const auto& name : c.kept) {
      // qpdf exits with a nonzero status for warnings as well as errors, so a part that is merely
      // repairable fails here too.
      RunResult check = run({"qpdf", "--check", dir / ("out/" + name)});
      EXPECT_EQ(check.status, 0) << name << ": " << check.out;
    }
    fs::remove_all(dir / "out");
  }
}
