// Folder merge with one bookmark per file: order, bookmark targets, titles, passwords, bad input.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "pdftools/doc_tools.h"
#include "pdftools/error.h"
#include "pdftools/merge.h"
#include "support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// A PDF whose page k carries the text "<tag> page k".
std::string tagged_pdf(const std::string& tag, int pages) {
  std::vector<PageSpec> page_list;
  for (int k = 1; k <= pages; ++k) page_list.push_back(PageSpec{612, 792, {tag + " page " + std::to_string(k)}});
  return make_pdf(page_list);
}

std::string first_line(const std::string& page_text) {
  std::string s = page_text.substr(0, page_text.find('\n'));
  return s;
}

std::vector<std::string> first_lines(const std::string& pdf) {
  std::vector<std::string> lines;
  for (const auto& t : page_texts(pdf)) lines.push_back(first_line(t));
  return lines;
}

}  // namespace

TEST(SortName, ReadsTheFirstNumberByValue) {
  struct Case {
    const char* name;
    const char* number;
  } cases[] = {
      {"9.pdf", "9"},
      {"10.pdf", "10"},
      {"第2章.pdf", "2"},
      {"第10章.pdf", "10"},
      {"ch1-part3.pdf", "1"},
      {"D:/2020/report 7.pdf", "7"},       // folders do not count
      {"D:\\2020\\report.pdf", "999999999"},  // nor do backslash folders
      {"００７号.pdf", "7"},               // full-width digits, leading zeros
      {"١٢.pdf", "12"},                    // Arabic-Indic digits
      {"v2.5.pdf", "2"},                   // base name "v2.5" (last dot ends it)
      {"no digits.pdf", "999999999"},
      {"0.pdf", "0"},
      {"123456789012345678901234567890.pdf", "123456789012345678901234567890"},
  };
  for (const auto& c : cases) EXPECT_EQ(pdftools::sort_name(c.name).number, c.number) << c.name;

  using pdftools::sort_name;
  EXPECT_TRUE(sort_name("9.pdf") < sort_name("10.pdf"));
  EXPECT_TRUE(sort_name("第2章.pdf") < sort_name("第10章.pdf"));
  EXPECT_TRUE(sort_name("２.pdf") < sort_name("10.pdf"));
  EXPECT_TRUE(sort_name("999999998.pdf") < sort_name("x.pdf"));
  EXPECT_FALSE(sort_name("x.pdf") < sort_name("999999999.pdf"));
  EXPECT_FALSE(sort_name("999999999.pdf") < sort_name("x.pdf"));
  EXPECT_TRUE(sort_name("x.pdf") < sort_name("1000000000.pdf"));
  // Exact for any length: these differ only in the last of 31 digits.
  EXPECT_TRUE(sort_name("1000000000000000000000000000000.pdf") < sort_name("1000000000000000000000000000001.pdf"));
}

TEST(GetAllFileName, WalksTopDownWithExactExtensions) {
  TempDir dir;
  fs::create_directories(dir / "b/deeper");
  fs::create_directories(dir / "a");
  for (const char* f : {"z.pdf", "y.PDF", "x.pd", "noext", ".pdf", "w.pdf", "a/1.pdf", "b/2.pdf", "b/deeper/3.pdf"}) {
    write_file(dir / f, "x");
  }
  auto found = pdftools::get_all_file_name(dir.path().string(), {".pdf"});
  EXPECT_EQ(found.names, (std::vector<std::string>{"w.pdf", "z.pdf", "1.pdf", "2.pdf", "3.pdf"}));
  EXPECT_EQ(found.folders, (std::vector<std::string>{"", "", "a", "b", "b/deeper"}));
  EXPECT_EQ(found.paths[4], (dir.path() / "b" / "deeper" / "3.pdf").string());
  EXPECT_TRUE(pdftools::get_all_file_name(dir / "missing", {".pdf"}).names.empty());
}

TEST(ExecuteMerger, MergesInNumberOrderWithOneBookmarkPerFile) {
  TempDir dir;
  std::string src = dir / "src", out = dir / "out/nested";
  fs::create_directories(src + "/sub");
  write_file(src + "/10.pdf", tagged_pdf("ten", 5));
  write_file(src + "/1.pdf", tagged_pdf("one", 3));
  write_file(src + "/sub/2.pdf", tagged_pdf("two", 4));
  write_file(src + "/中文报告.pdf", tagged_pdf("chinese", 1));  // no digit: last
  write_file(src + "/sub/第3章.pdf", tagged_pdf("chapter", 2));
  write_file(src + "/11.PDF", tagged_pdf("upper", 1));          // not ".pdf": skipped
  write_file(src + "/sub/v10.pdf", tagged_pdf("sub ten", 1));   // same number as 10.pdf: after it
  write_file(src + "/12.txt", "not a pdf");

  EXPECT_EQ(pdftools::execute_merger(src, out, ""), std::nullopt);

  std::vector<std::string> expected;
  for (auto [tag, n] : std::vector<std::pair<std::string, int>>{{"one", 3}, {"two", 4}, {"chapter", 2}, {"ten", 5}, {"sub ten", 1}, {"chinese", 1}}) {
    for (int k = 1; k <= n; ++k) expected.push_back(tag + " page " + std::to_string(k));
  }
  EXPECT_EQ(first_lines(out + "/merge.pdf"), expected);
  EXPECT_EQ(first_lines(out + "/merge_bookmark.pdf"), expected);
  EXPECT_TRUE(outline_of(out + "/merge.pdf").empty());
  EXPECT_EQ(outline_of(out + "/merge_bookmark.pdf"),
            (std::vector<OutlineEntry>{{1, "1", 1}, {1, "2", 4}, {1, "第3章", 8}, {1, "10", 10}, {1, "v10", 15}, {1, "中文报告", 16}}));
  EXPECT_EQ(list_dir(out), (std::vector<std::string>{"merge.pdf", "merge_bookmark.pdf"}));
}

TEST(ExecuteMerger, BookmarksOfSourcesOfThreeFourAndFivePages) {
  TempDir dir;
  std::string src = dir / "src";
  fs::create_directories(src);
  write_file(src + "/1.pdf", tagged_pdf("a", 3));
  write_file(src + "/2.pdf", tagged_pdf("b", 4));
  write_file(src + "/10.pdf", tagged_pdf("c", 5));
  ASSERT_EQ(pdftools::execute_merger(src, dir / "out", ""), std::nullopt);
  EXPECT_EQ(outline_of(dir / "out/merge_bookmark.pdf"),
            (std::vector<OutlineEntry>{{1, "1", 1}, {1, "2", 4}, {1, "10", 8}}));
  // A second run replaces both files.
  write_file(src + "/0.pdf", tagged_pdf("z", 1));
  ASSERT_EQ(pdftools::execute_merger(src, dir / "out", ""), std::nullopt);
  EXPECT_EQ(outline_of(dir / "out/merge_bookmark.pdf"),
            (std::vector<OutlineEntry>{{1, "0", 1}, {1, "1", 2}, {1, "2", 5}, {1, "10", 9}}));
}

TEST(AddPageIndex, KeepsTheExistingOutlineBeforeTheNewEntries) {
  TempDir dir;
  std::string existing = corpus("outlines/pdfjs__nested_outline.pdf");
  fs::copy_file(existing, dir / "merge.pdf");
  pdftools::MergeRun merge_run;
  merge_run.new_path = dir.path().string();
  merge_run.tocs = {{1, "第一份", 1}, {1, "second", 6}};
  pdftools::add_page_index(merge_run);
  auto before = outline_of(existing);
  ASSERT_EQ(before.size(), 9u);
  auto after = outline_of(dir / "merge_bookmark.pdf");
  ASSERT_EQ(after.size(), 11u);
  EXPECT_EQ(std::vector<OutlineEntry>(after.begin(), after.begin() + 9), before);
  EXPECT_EQ(after[9], (OutlineEntry{1, "第一份", 1}));
  EXPECT_EQ(after[10], (OutlineEntry{1, "second", 6}));
  // Chinese titles are stored as UTF-16 text strings (BOM FE FF), which every reader decodes.
  RunResult r = run({"qpdf", "--qdf", "--object-streams=disable", dir / "merge_bookmark.pdf", "-"});
  EXPECT_NE(r.out.find("<feff7b2c4e004efd>"), std::string::npos);
}

TEST(ExecuteMerger, OpensEncryptedSourcesWithTheTrimmedPassword) {
  TempDir dir;
  std::string src = dir / "src";
  fs::create_directories(src);
  fs::copy_file(corpus("encrypted/pypdf__r4-aes-user-password.pdf"), src + "/2 secret.pdf");
  fs::copy_file(corpus("encrypted/pypdf__r3-user-password.pdf"), src + "/3 rc4.pdf");
  fs::copy_file(corpus("encrypted/unst__copy-protected.pdf"), src + "/4 copy-protected.pdf");
  write_file(src + "/1 plain.pdf", tagged_pdf("plain", 1));
  ASSERT_EQ(pdftools::execute_merger(src, dir / "out", "  asdfzxcv\t"), std::nullopt);
  std::string merged = dir / "out/merge_bookmark.pdf";
  EXPECT_EQ(run({"qpdf", "--requires-password", merged}).status, 2);  // not encrypted
  auto texts = page_texts(merged);
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(first_line(texts[0]), "plain page 1");
  EXPECT_EQ(texts[1], page_texts(corpus("encrypted/pypdf__r4-aes-user-password.pdf"), "asdfzxcv")[0]);
  EXPECT_EQ(outline_of(merged), (std::vector<OutlineEntry>{{1, "1 plain", 1}, {1, "2 secret", 2}, {1, "3 rc4", 3},
                                                         {1, "4 copy-protected", 4}}));
}

TEST(ExecuteMerger, ReturnsTheErrorTextAndLeavesNothing) {
  TempDir dir;
  std::string src = dir / "src", out = dir / "out";
  fs::create_directories(src);
  write_file(src + "/1.pdf", tagged_pdf("a", 2));
  fs::copy_file(corpus("encrypted/pypdf__r4-aes-user-password.pdf"), src + "/2.pdf");

  testing::internal::CaptureStdout();
  auto error = pdftools::execute_merger(src, out, "wrong");
  std::string console = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("password"), std::string::npos) << *error;
  EXPECT_NE(error->find("2.pdf"), std::string::npos) << *error;
  EXPECT_EQ(console, *error + "\n");
  EXPECT_TRUE(list_dir(out).empty());

  // A file no reader can open: the text names it; nothing written.
  fs::remove(src + "/2.pdf");
  fs::copy_file(corpus("broken/qpdf__bad1.pdf"), src + "/3.pdf");
  testing::internal::CaptureStdout();
  error = pdftools::execute_merger(src, out, "");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("3.pdf"), std::string::npos) << *error;
  EXPECT_TRUE(list_dir(out).empty());

  // Missing and empty source folders.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(pdftools::execute_merger(dir / "missing", out, "").has_value());
  fs::create_directories(dir / "empty");
  write_file(dir / "empty/A.PDF", tagged_pdf("a", 1));
  EXPECT_TRUE(pdftools::execute_merger(dir / "empty", out, "").has_value());
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(list_dir(out).empty());

  // An output folder that cannot be made is a failure, not a text.
  EXPECT_THROW(pdftools::execute_merger(src, "", ""), pdftools::Error);
  EXPECT_THROW(pdftools::execute_merger(src, src + "/1.pdf/out", ""), pdftools::Error);
}

TEST(ExecuteMerger, RepairsDamagedSources) {
  TempDir dir;
  std::string src = dir / "src";
  fs::create_directories(src);
  fs::copy_file(corpus("broken/plumber__issue-848.pdf"), src + "/1.pdf");  // wrong startxref
  write_file(src + "/2.pdf", tagged_pdf("b", 1));
  ASSERT_EQ(pdftools::execute_merger(src, dir / "out", ""), std::nullopt);
  EXPECT_EQ(outline_of(dir / "out/merge_bookmark.pdf"), (std::vector<OutlineEntry>{{1, "1", 1}, {1, "2", 9}}));
  EXPECT_EQ(pdftools::get_doc(dir / "out/merge.pdf").page_count(), 9);
}

TEST(ExecuteMerger, ReRunIntoASubfolderDoesNotTakeItsOwnOutputs) {
  TempDir dir;
  std::string src = dir / "src";
  fs::create_directories(src + "/out");
  write_file(src + "/1.pdf", tagged_pdf("a", 1));
  write_file(src + "/2.pdf", tagged_pdf("b", 1));
  const std::vector<OutlineEntry> expected{{1, "1", 1}, {1, "2", 2}};
  // The output folder inside the source folder, named as the window's picker gives it and with a
  // detour: both must be recognised.
  for (const std::string& out : {src + "/out", src + "/out/../out/"}) {
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(out + " round " + std::to_string(round));
      testing::internal::CaptureStdout();
      auto error = pdftools::execute_merger(src, out, "");
      std::string console = testing::internal::GetCapturedStdout();
      ASSERT_EQ(error, std::nullopt) << *error;
      EXPECT_EQ(first_lines(src + "/out/merge.pdf"), (std::vector<std::string>{"a page 1", "b page 1"}));
      EXPECT_EQ(outline_of(src + "/out/merge_bookmark.pdf"), expected);
      if (round > 1) {
        EXPECT_NE(console.find("merge_bookmark.pdf"), std::string::npos) << console;
      }
    }
  }
  // Outputs of that name elsewhere in the source folder are ordinary sources.
  fs::create_directories(src + "/other");
  write_file(src + "/other/merge.pdf", tagged_pdf("c", 1));
  testing::internal::CaptureStdout();
  ASSERT_EQ(pdftools::execute_merger(src, src + "/out", ""), std::nullopt);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(outline_of(src + "/out/merge_bookmark.pdf"),
            (std::vector<OutlineEntry>{{1, "1", 1}, {1, "2", 2}, {1, "merge", 3}}));
}

TEST(ExecuteMerger, SourcesWithoutPagesAreSkippedWithANote) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> files;  // name, pages
    std::vector<OutlineEntry> outline;               // empty: the merge fails
  } cases[] = {
      {"in the middle", {{"1.pdf", 2}, {"2.pdf", 0}, {"3.pdf", 1}}, {{1, "1", 1}, {1, "3", 3}}},
      {"first", {{"1.pdf", 0}, {"2.pdf", 3}}, {{1, "2", 1}}},
      {"last", {{"1.pdf", 1}, {"9.pdf", 0}}, {{1, "1", 1}}},
      {"all", {{"1.pdf", 0}, {"2.pdf", 0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir / "src");
    for (const auto& [name, pages] : c.files) write_file(dir / ("src/" + name), tagged_pdf(name, pages));
    testing::internal::CaptureStdout();
    auto error = pdftools::execute_merger(dir / "src", dir / "out", "");
    std::string console = testing::internal::GetCapturedStdout();
    if (c.outline.empty()) {
      ASSERT_TRUE(error.has_value());
      EXPECT_NE(error->find("page"), std::string::npos) << *error;
      EXPECT_TRUE(list_dir(dir / "out").empty());
      continue;
    }
    ASSERT_EQ(error, std::nullopt) << *error;
    EXPECT_EQ(outline_of(dir / "out/merge_bookmark.pdf"), c.outline);
    EXPECT_EQ(static_cast<int>(page_texts(dir / "out/merge.pdf").size()), c.outline.empty() ? 0 : [&] {
      int n = 0;
      for (const auto& f : c.files) n += f.second;
      return n;
    }());
    for (const auto& [name, pages] : c.files) {
      if (pages == 0) {
        EXPECT_NE(console.find(name), std::string::npos) << console;
      }
    }
  }
}

TEST(ExecuteMerger, ReportsFilesAndCancelLeavesNothing) {
  TempDir dir;
  fs::create_directories(dir / "src");
  for (int i = 1; i <= 4; ++i) write_file(dir / ("src/" + std::to_string(i) + ".pdf"), tagged_pdf("f", 30));
  std::vector<std::pair<long long, long long>> seen;
  pdftools::Progress watch([&](long long done, long long total) { seen.emplace_back(done, total); });
  ASSERT_EQ(pdftools::execute_merger(dir / "src", dir / "out", "", watch), std::nullopt);
  ASSERT_FALSE(seen.empty());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].second, 4);
    if (i) {
      EXPECT_GE(seen[i].first, seen[i - 1].first);
    }
  }
  EXPECT_EQ(seen.back().first, 4);

  // Cancelled at each point of the run in turn: while reading sources and while writing each
  // output. Nothing appears, no temporary file stays.
  for (size_t stop_at = 1; stop_at <= seen.size(); stop_at += std::max<size_t>(1, seen.size() / 6)) {
    SCOPED_TRACE("cancel at report " + std::to_string(stop_at));
    fs::remove_all(dir / "out2");
    std::atomic<bool> cancel{false};
    size_t calls = 0;
    pdftools::Progress stop([&](long long, long long) {
      if (++calls == stop_at) cancel = true;
    }, &cancel);
    try {
      auto error = pdftools::execute_merger(dir / "src", dir / "out2", "", stop);
      ADD_FAILURE() << "not cancelled" << (error ? ": " + *error : "");
    } catch (const pdftools::Error& e) {
      EXPECT_EQ(e.code(), pdftools::ErrorCode::Cancelled) << e.what();
    }
    EXPECT_TRUE(list_dir(dir / "out2").empty());
  }
}

TEST(ExecuteMerger, ChinesePasswordsOfBothStrengths) {
  TempDir dir;
  fs::create_directories(dir / "src");
  write_file(dir / "plain.pdf", tagged_pdf("secret", 2));
  const std::string pw = "密码123";
  ASSERT_EQ(run({"qpdf", "--encrypt", pw, pw, "256", "--", dir / "plain.pdf", dir / "src/1 strong.pdf"}).status, 0);
  ASSERT_EQ(run({"qpdf", "--password-mode=bytes", "--encrypt", "\xC3\xDC\xC2\xEB" "123", "x", "128", "--use-aes=y",
                 "--", dir / "plain.pdf", dir / "src/2 weak.pdf"}).status, 0);
  ASSERT_EQ(pdftools::execute_merger(dir / "src", dir / "out", " " + pw + " "), std::nullopt);
  EXPECT_EQ(first_lines(dir / "out/merge_bookmark.pdf"),
            (std::vector<std::string>{"secret page 1", "secret page 2", "secret page 1", "secret page 2"}));
  EXPECT_EQ(outline_of(dir / "out/merge_bookmark.pdf"), (std::vector<OutlineEntry>{{1, "1 strong", 1}, {1, "2 weak", 3}}));
}

TEST(ExecuteMerger, CopiesStreamDataAsStored) {
  // An LZW stream that does not decode, and an uncompressed one: both reach the merged file byte
  // for byte, neither decoded nor recompressed.
  std::string damaged = corpus("broken/qpdf__damaged-stream.pdf");
  if (!fs::exists(damaged)) GTEST_SKIP() << "corpus file missing: " << damaged;
  TempDir dir;
  fs::create_directories(dir / "src");
  fs::copy_file(damaged, dir / "src/1.pdf");
  const std::string plain_text = "BT /F1 12 Tf 72 700 Td (stored as it is) Tj ET";
  write_file(dir / "src/2.pdf", make_raw_pdf({RawPage{612, 792, plain_text, "", ""}}));
  testing::internal::CaptureStdout();
  ASSERT_EQ(pdftools::execute_merger(dir / "src", dir / "out", ""), std::nullopt);
  testing::internal::GetCapturedStdout();
  RunResult raw = run({"qpdf", "--show-object=5", "--raw-stream-data", damaged});
  ASSERT_EQ(raw.status, 0) << raw.err;
  ASSERT_GT(raw.out.size(), 16u);
  for (const char* name : {"merge.pdf", "merge_bookmark.pdf"}) {
    std::string merged = read_file(dir / ("out/" + std::string(name)));
    EXPECT_NE(merged.find(raw.out), std::string::npos) << name;
    EXPECT_NE(merged.find(plain_text), std::string::npos) << name;
  }
  EXPECT_EQ(page_texts(dir / "out/merge.pdf").size(), 2u);
}
