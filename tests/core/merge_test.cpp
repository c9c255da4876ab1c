// Folder merge with one bookmark per file: order, bookmark targets, titles, passwords, bad input.
#include <gtest/gtest.h>

#include <algorithm>


#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>

#include "pdftools/doc_tools.h"
#include "pdftools/error.h"
#include "pdftools/merge.h"
#include "support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// A PDF whose page k carries the text "<tag> page k".
std::string tagged_pdf(const std::string& tag, int pages) {
  // Zero pages is a legal argument: the loop does not run and the result is a document without
  // pages, which the test for skipped sources relies on.
  std::vector<PageSpec> page_list;
  for (int k = 1; k <= pages; ++k) page_list.push_back(PageSpec{612, 792, {tag + " page " + std::to_string(k)}});
  return make_pdf(page_list);
}

// Without a line break find returns npos, and substr then yields the whole text, so a page of one
// line needs no special case.
std::string first_line(const std::string& page_text) {
  std::string s = page_text.substr(0, page_text.find('\n'));
  return s;
}

// One string per page, in page order. Comparing this list with the expected tags shows wrong
// order, lost pages and doubled pages in one check.
std::vector<std::string> first_lines(const std::string& pdf) {
  std::vector<std::string> lines;
  for (const auto& t : page_texts(pdf)) lines.push_back(first_line(t));
  return lines;
}

}  // namespace

// The sort key is the first run of digits in the base name, kept as decimal text without leading
// zeros. Digits of other scripts are turned into ASCII ones first, so "００７" and "7" give the same
// key.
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
  // Comparison goes by value and not by character: as plain text "10" would come before "9".
  EXPECT_TRUE(sort_name("9.pdf") < sort_name("10.pdf"));
  EXPECT_TRUE(sort_name("第2章.pdf") < sort_name("第10章.pdf"));
  EXPECT_TRUE(sort_name("２.pdf") < sort_name("10.pdf"));
  // A name without digits gets the key 999999999, which is an ordinary value and no special
  // marker. 999999998 still comes before it.
  EXPECT_TRUE(sort_name("999999998.pdf") < sort_name("x.pdf"));
  // A file really numbered 999999999 ties with one that has no digits, so neither is less than the
  // other; the two checks together state that equality.
  EXPECT_FALSE(sort_name("x.pdf") < sort_name("999999999.pdf"));
  EXPECT_FALSE(sort_name("999999999.pdf") < sort_name("x.pdf"));
  // The default key is no upper bound: a number above 999999999 sorts after the names without
  // digits.
  EXPECT_TRUE(sort_name("x.pdf") < sort_name("1000000000.pdf"));
  // Exact for any length: these differ only in the last of 31 digits.
  EXPECT_TRUE(sort_name("1000000000000000000000000000000.pdf") < sort_name("1000000000000000000000000000001.pdf"));
}

// The files are created in mixed order, so the expected lists show the order the walk itself
// produces: names sorted within a folder, and a folder's own files before those of its subfolders.
TEST(GetAllFileName, WalksTopDownWithExactExtensions) {
  TempDir dir;
  fs::create_directories(dir / "b/deeper");
  fs::create_directories(dir / "a");
  for (const char* f : {"z.pdf", "y.PDF", "x.pd", "noext", ".pdf", "w.pdf", "a/1.pdf", "b/2.pdf", "b/deeper/3.pdf"}) {
    write_file(dir / f, "x");
  }
  // The extension is compared with its case, which leaves out "y.PDF". A bare ".pdf" is left out
  // as well, being a name without an extension.
  auto found = pdftools::get_all_file_name(dir.path().string(), {".pdf"});
  EXPECT_EQ(found.names, (std::vector<std::string>{"w.pdf", "z.pdf", "1.pdf", "2.pdf", "3.pdf"}));
  // names, folders and paths run in parallel, one index per file. The folder is relative to the
  // root that was searched, so files lying directly in the root have an empty one.
  EXPECT_EQ(found.folders, (std::vector<std::string>{"", "", "a", "b", "b/deeper"}));
  EXPECT_EQ(found.paths[4], (dir.path() / "b" / "deeper" / "3.pdf").string());
  // A folder that does not exist gives empty lists and no exception; execute_merger is the one
  // that turns a missing source into an error text.
  EXPECT_TRUE(pdftools::get_all_file_name(dir / "missing", {".pdf"}).names.empty());
}

TEST(ExecuteMerger, MergesInNumberOrderWithOneBookmarkPerFile) {
  TempDir dir;
  // Neither "out" nor "nested" exists yet, so the merger has to create the whole output path.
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

  // An empty optional means success; a failed merge returns its message in it.
  EXPECT_EQ(pdftools::execute_merger(src, out, ""), std::nullopt);

  // The expected page order mixes top folder and subfolder, because sorting by number runs over
  // all files found and not folder by folder. Files with equal numbers keep the order in which the
  // walk found them, which puts "10" before "v10".
  std::vector<std::string> expected;
  for (auto [tag, n] : std::vector<std::pair<std::string, int>>{{"one", 3}, {"two", 4}, {"chapter", 2}, {"ten", 5}, {"sub ten", 1}, {"chinese", 1}}) {
    for (int k = 1; k <= n; ++k) expected.push_back(tag + " page " + std::to_string(k));
  }
  EXPECT_EQ(first_lines(out + "/merge.pdf"), expected);
  EXPECT_EQ(first_lines(out + "/merge_bookmark.pdf"), expected);
  // The plain merge must stay without bookmarks: it is the input from which the bookmarked file is
  // made, so entries there would show up in both.
  EXPECT_TRUE(outline_of(out + "/merge.pdf").empty());
  // Each bookmark points at the first page of its source, a running sum of page counts: with 3, 4,
  // 2, 5, 1 and 1 pages the sources start at 1, 4, 8, 10, 15 and 16.
  EXPECT_EQ(outline_of(out + "/merge_bookmark.pdf"),
            (std::vector<OutlineEntry>{{1, "1", 1}, {1, "2", 4}, {1, "第3章", 8}, {1, "10", 10}, {1, "v10", 15}, {1, "中文报告", 16}}));
  // Exactly the two results remain, so temporary files have to be gone once the run ends.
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
  // The sources of 3, 4 and 5 pages start at 1, 1 + 3 = 4 and 4 + 4 = 8.
  EXPECT_EQ(outline_of(dir / "out/merge_bookmark.pdf"),
            (std::vector<OutlineEntry>{{1, "1", 1}, {1, "2", 4}, {1, "10", 8}}));
  // A second run replaces both files.
  write_file(src + "/0.pdf", tagged_pdf("z", 1));
  ASSERT_EQ(pdftools::execute_merger(src, dir / "out", ""), std::nullopt);
  // The new one-page file sorts first and moves the others back by one page, to 2, 5 and 9. Old
  // outputs left in place would still show the earlier numbers.
  EXPECT_EQ(outline_of(dir / "out/merge_bookmark.pdf"),
            (std::vector<OutlineEntry>{{1, "0", 1}, {1, "1", 2}, {1, "2", 5}, {1, "10", 9}}));
}

TEST(AddPageIndex, KeepsTheExistingOutlineBeforeTheNewEntries) {
  TempDir dir;
  std::string existing = corpus("outlines/pdfjs__nested_outline.pdf");
  // add_page_index gets a folder, not a file: it reads "merge.pdf" there and writes
  // "merge_bookmark.pdf" beside it, so the copy has to carry exactly this name.
  fs::copy_file(existing, dir / "merge.pdf");
  pdftools::MergeRun merge_run;
  merge_run.new_path = dir.path().string();
  // Each entry is a level, a title and a page counted from 1, the same form in which outline_of
  // gives it back.
  merge_run.tocs = {{1, "第一份", 1}, {1, "second", 6}};
  pdftools::add_page_index(merge_run);
  auto before = outline_of(existing);
  ASSERT_EQ(before.size(), 9u);
  auto after = outline_of(dir / "merge_bookmark.pdf");
  ASSERT_EQ(after.size(), 11u);
  // The nine entries the document already had come through unchanged, levels and targets included,
  // and the two new ones follow at indices 9 and 10.
  EXPECT_EQ(std::vector<OutlineEntry>(after.begin(), after.begin() + 9), before);
  EXPECT_EQ(after[9], (OutlineEntry{1, "第一份", 1}));
  EXPECT_EQ(after[10], (OutlineEntry{1, "second", 6}));
  // Chinese titles are stored as UTF-16 text strings (BOM FE FF), which every reader decodes.
  RunResult r = run({"qpdf", "--qdf", "--object-streams=disable", dir / "merge_bookmark.pdf", "-"});
  // The hex string is the byte order mark feff followed by 7b2c, 4e00 and 4efd, the three
  // characters of the first title. The qdf form is asked for so that the string can be found as
  // plain text in the output.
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
  // Blanks and tabs around the password are dropped before it is tried. One password serves the
  // whole run, and the plain source must not be disturbed by it.
  ASSERT_EQ(pdftools::execute_merger(src, dir / "out", "  asdfzxcv\t"), std::nullopt);
  std::string merged = dir / "out/merge_bookmark.pdf";
  EXPECT_EQ(run({"qpdf", "--requires-password", merged}).status, 2);  // not encrypted
  auto texts = page_texts(merged);
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(first_line(texts[0]), "plain page 1");
  // The whole text of the decrypted page is compared with that of its source, read with the
  // password, so a page that opens but decrypts to noise would fail here.
  EXPECT_EQ(texts[1], page_texts(corpus("encrypted/pypdf__r4-aes-user-password.pdf"), "asdfzxcv")[0]);
  // The copy-protected source's own outline comes first, at its pages in the merge.
  auto expected = outline_of(corpus("encrypted/unst__copy-protected.pdf"));
  ASSERT_FALSE(expected.empty());
  // Three sources of one page each come before this one, so each target in its own outline moves
  // back by 3.
  for (auto& e : expected) e.page += 3;
  // The entries per file are put after the outline taken over from the source, although some of
  // them point at earlier pages: the merged outline keeps what existed first and adds the new
  // bookmarks behind it.
  for (const OutlineEntry& e : std::vector<OutlineEntry>{{1, "1 plain", 1}, {1, "2 secret", 2}, {1, "3 rc4", 3},
                                                         {1, "4 copy-protected", 4}}) {
    expected.push_back(e);
  }
  EXPECT_EQ(outline_of(merged), expected);
}

TEST(ExecuteMerger, ReturnsTheErrorTextAndLeavesNothing) {
  TempDir dir;
  std::string src = dir / "src", out = dir / "out";
  fs::create_directories(src);
  // The first source is good, so the failure comes after the run has already taken in pages;
  // nothing of them may reach the output folder.
  write_file(src + "/1.pdf", tagged_pdf("a", 2));
  fs::copy_file(corpus("encrypted/pypdf__r4-aes-user-password.pdf"), src + "/2.pdf");

  NoteLog log;
  // The same message goes two ways: as the return value and, with a line break added, to the
  // progress notes. It has to name both the cause and the file.
  auto error = pdftools::execute_merger(src, out, "wrong", log.progress());
  std::string console = log.text();
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("password"), std::string::npos) << *error;
  EXPECT_NE(error->find("2.pdf"), std::string::npos) << *error;
  EXPECT_EQ(console, *error + "\n");
  EXPECT_TRUE(list_dir(out).empty());

  // A file no reader can open: the text names it; nothing written.
  fs::remove(src + "/2.pdf");
  fs::copy_file(corpus("broken/qpdf__bad1.pdf"), src + "/3.pdf");
  // Capturing keeps whatever the run prints out of the test's output. GoogleTest allows one
  // capture of stdout at a time, so each capture must be collected before the next one starts.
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
  // The folder holds a file, but its upper-case extension does not count, so for the merger it is
  // as empty as a folder without files.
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
  // The repaired document brings 8 pages, so the second source starts at page 9, which is also the
  // last page of the merge.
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
    // Round 1 starts with no outputs for the first spelling; from round 2 on the earlier results
    // lie inside the source folder. A merger that read them would grow the page list from round to
    // round.
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(out + " round " + std::to_string(round));
      NoteLog log;
      auto error = pdftools::execute_merger(src, out, "", log.progress());
      std::string console = log.text();
      // The message dereferences error, which is fine because the streamed part is evaluated just
      // when the check fails, and then error holds a text.
      ASSERT_EQ(error, std::nullopt) << *error;
      EXPECT_EQ(first_lines(src + "/out/merge.pdf"), (std::vector<std::string>{"a page 1", "b page 1"}));
      EXPECT_EQ(outline_of(src + "/out/merge_bookmark.pdf"), expected);
      if (round > 1) {
        // Leaving a file out is not silent: the notes must name the earlier output that was passed
        // over.
        EXPECT_NE(console.find("merge_bookmark.pdf"), std::string::npos) << console;
      }
    }
  }
  // Outputs of that name elsewhere in the source folder are ordinary sources.
  fs::create_directories(src + "/other");
  // The name alone does not exclude a file. This one lies outside the output folder, so it is
  // merged, and having no digit in its name it comes last, at page 3.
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
    NoteLog log;
    auto error = pdftools::execute_merger(dir / "src", dir / "out", "", log.progress());
    std::string console = log.text();
    // With no page in any source there is nothing to merge. The run reports that as a text and
    // writes no file, so the checks on outputs below are passed over.
    if (c.outline.empty()) {
      ASSERT_TRUE(error.has_value());
      EXPECT_NE(error->find("page"), std::string::npos) << *error;
      EXPECT_TRUE(list_dir(dir / "out").empty());
      continue;
    }
    ASSERT_EQ(error, std::nullopt) << *error;
    EXPECT_EQ(outline_of(dir / "out/merge_bookmark.pdf"), c.outline);
    // The merge must hold the sum of the sources' pages, where an empty one adds 0: for the first
    // row 2 + 0 + 1 = 3.
    EXPECT_EQ(static_cast<int>(page_texts(dir / "out/merge.pdf").size()), c.outline.empty() ? 0 : [&] {
      int n = 0;
      for (const auto& f : c.files) n += f.second;
      return n;
    }());
    for (const auto& [name, pages] : c.files) {
      if (pages == 0) {
        EXPECT_NE(console.find(name), std::string::npos) << console;
        // Told as a source left out, so the window can say so.
        const auto notes = log.notes();
        // The note carries a kind and the full path, so a caller can recognise a skipped source
        // without searching the message text.
        EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const pdftools::Note& note) {
          return note.kind == pdftools::Note::Kind::skipped && note.path == dir / ("src/" + name);
        })) << console;
      }
    }
  }
}

TEST(ExecuteMerger, ReportsFilesAndCancelLeavesNothing) {
  TempDir dir;
  fs::create_directories(dir / "src");
  // Thirty pages per file give the run some work in each source and each output, so that
  // cancelling can strike at different stages.
  for (int i = 1; i <= 4; ++i) write_file(dir / ("src/" + std::to_string(i) + ".pdf"), tagged_pdf("f", 30));
  std::vector<std::pair<long long, long long>> seen;
  // Records each report of an undisturbed run. The number of reports seen here sets the points at
  // which the cancelled runs below are stopped.
  pdftools::Progress watch([&](long long done, long long total) { seen.emplace_back(done, total); });
  ASSERT_EQ(pdftools::execute_merger(dir / "src", dir / "out", "", watch), std::nullopt);
  ASSERT_FALSE(seen.empty());
  for (size_t i = 0; i < seen.size(); ++i) {
    // Progress counts files and not pages: the total is 4 although 120 pages are merged, and it
    // stays the same from the first report to the last. The done count may repeat but must not
    // fall.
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
    // Each round needs an empty start, or files left by an earlier round could hide or fake a
    // failure.
    fs::remove_all(dir / "out2");
    std::atomic<bool> cancel{false};
    size_t calls = 0;
    pdftools::Progress stop([&](long long, long long) {
      // The flag is set from inside the report, and the run has to notice it by itself afterwards.
      // The equality sets it once, at the chosen report.
      if (++calls == stop_at) cancel = true;
    }, &cancel);
    try {
      auto error = pdftools::execute_merger(dir / "src", dir / "out2", "", stop);
      ADD_FAILURE() << "not cancelled" << (error ? ": " + *error : "");
    } catch (const pdftools::Error& e) {
      // Cancelling is thrown as an error with its own code. It is not returned as a text, so a
      // caller can tell a stopped run from a failed merge.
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
  // 256-bit encryption stores passwords as UTF-8, which is how this source file spells the text,
  // so the password as given opens the file.
  ASSERT_EQ(run({"qpdf", "--encrypt", pw, pw, "256", "--", dir / "plain.pdf", dir / "src/1 strong.pdf"}).status, 0);
  // The bytes C3 DC C2 EB are the same two characters in GBK, passed to qpdf untouched. The merger
  // receives UTF-8 and so has to try this encoding as well. The literal is split before "123"
  // because a hex escape would otherwise swallow the digits that follow it.
  ASSERT_EQ(run({"qpdf", "--password-mode=bytes", "--encrypt", "\xC3\xDC\xC2\xEB" "123", "x", "128", "--use-aes=y",
                 "--", dir / "plain.pdf", dir / "src/2 weak.pdf"}).status, 0);
  // One password, with a blank on each side, must open both files in the same run.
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
  // The content is left uncompressed, so it can be searched for in the merged file as plain text;
  // recompressing it would make the search fail.
  write_file(dir / "src/2.pdf", make_raw_pdf({RawPage{612, 792, plain_text, "", ""}}));
  testing::internal::CaptureStdout();
  ASSERT_EQ(pdftools::execute_merger(dir / "src", dir / "out", ""), std::nullopt);
  testing::internal::GetCapturedStdout();
  // Asks qpdf for the stream's bytes as they are stored, without decoding, which gives the exact
  // string that must turn up in both outputs.
  RunResult raw = run({"qpdf", "--show-object=5", "--raw-stream-data", damaged});
  ASSERT_EQ(raw.status, 0) << raw.err;
  // Guards the search below: an empty or very short string would be found in nearly any file and
  // prove nothing.
  ASSERT_GT(raw.out.size(), 16u);
  for (const char* name : {"merge.pdf", "merge_bookmark.pdf"}) {
    std::string merged = read_file(dir / ("out/" + std::string(name)));
    EXPECT_NE(merged.find(raw.out), std::string::npos) << name;
    EXPECT_NE(merged.find(plain_text), std::string::npos) << name;
  }
  EXPECT_EQ(page_texts(dir / "out/merge.pdf").size(), 2u);
}

namespace {

// The cast matters where char is signed: a white byte of 255 would read as -1 there and count as
// dark. Looking at single channels is enough because the test pages draw in black on white.
bool has_dark_pixel(const Raster& r) {
  for (size_t i = 0; i < r.rgb.size(); ++i) {
    if (static_cast<unsigned char>(r.rgb[i]) < 64) return true;
  }
  return false;
}

}  // namespace

TEST(ExecuteMerger, PagesKeepWhatTheyInheritFromTheirPageTree) {
  // Resources, media box and rotation on the root of the page tree, a second level that sets its
  // own media and crop box, a page that sets its own rotation.
  const std::string source = assemble_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 2 /MediaBox [0 0 200 100] /Rotate 90 "
      "/Resources << /Font << /F1 3 0 R >> /XObject << /Box 4 0 R >> >> >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 300 150]", "0 0 50 50 re f"),
      "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R] /Count 1 /MediaBox [0 0 300 150] /CropBox [0 0 150 150] >>",
      "<< /Type /Page /Parent 6 0 R /Rotate 0 /Contents 9 0 R >>",
      pdf_stream("", "q /Box Do Q BT /F1 12 Tf 60 40 Td (inherited) Tj ET"),
      pdf_stream("", "q /Box Do Q BT /F1 12 Tf 60 40 Td (nested) Tj ET"),
  });
  TempDir dir;
  fs::create_directories(dir / "src");
  // One page in front shifts the numbering, so a page that kept its old position or took the wrong
  // parent would not match by chance.
  write_file(dir / "src/1.pdf", tagged_pdf("first", 1));
  write_file(dir / "src/2.pdf", source);
  ASSERT_EQ(pdftools::execute_merger(dir / "src", dir / "out", ""), std::nullopt);

  for (const char* name : {"merge.pdf", "merge_bookmark.pdf"}) {
    SCOPED_TRACE(name);
    const std::string merged = dir / ("out/" + std::string(name));
    auto texts = page_texts(merged);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(first_line(texts[1]), "inherited");  // the font came from the page tree
    EXPECT_EQ(first_line(texts[2]), "nested");
    auto sizes = page_sizes(merged);
    ASSERT_EQ(sizes.size(), 3u);
    // The size is that of the page box before rotation, so the inherited quarter turn does not
    // swap the two numbers here; the rendered image below does show it.
    EXPECT_EQ(sizes[1], (std::pair<double, double>{200, 100}));
    EXPECT_EQ(sizes[2], (std::pair<double, double>{150, 150}));  // the crop box of the second level
    // Page k of the second source is page k + 1 of the merge, as the first source has one page.
    for (int page : {1, 2}) {
      // Source and merge are drawn at the same resolution, so equal pages give equal bytes. The
      // check for dark pixels comes first because two blank pages would also be equal.
      Raster before = render(dir / "src/2.pdf", page, 72), after = render(merged, page + 1, 72);
      EXPECT_TRUE(has_dark_pixel(after)) << "page " << page + 1 << ": the inherited form is not drawn";
      EXPECT_EQ(after.width, before.width) << "page " << page + 1;
      EXPECT_EQ(after.height, before.height) << "page " << page + 1;
      EXPECT_TRUE(after.rgb == before.rgb) << "page " << page + 1 << " is drawn otherwise than in its source";
    }
    // Turned a quarter: the 200 × 100 page shows upright as 100 wide, 200 high.
    Raster turned = render(merged, 2, 72);
    // Catches a lost rotation, which a comparison of page boxes alone would miss.
    EXPECT_LT(turned.width, turned.height);
  }
}

TEST(ExecuteMerger, LinksBetweenPagesOfOneSourceLeadToTheirPagesInTheMerge) {
  // Page 1 links to page 3, page 2 back to page 1 through an action, page 3 to a page outside the
  // page tree (its destination must go, not pull that page in) and to a web address.
  const std::string source = assemble_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R] /Count 3 /MediaBox [0 0 300 300] "
      "/Resources << /Font << /F1 3 0 R >> >> >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Page /Parent 2 0 R /Contents 8 0 R /Annots [10 0 R] /StructParents 0 >>",
      "<< /Type /Page /Parent 2 0 R /Contents 9 0 R /Annots [11 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /Contents 12 0 R /Annots [13 0 R 14 0 R] >>",
      "<< /Type /Page /MediaBox [0 0 300 300] /Contents 15 0 R >>",
      pdf_stream("", "BT /F1 12 Tf 20 250 Td (linked one) Tj ET"),
      pdf_stream("", "BT /F1 12 Tf 20 250 Td (linked two) Tj ET"),
      "<< /Type /Annot /Subtype /Link /Rect [0 0 100 100] /Dest [6 0 R /XYZ 0 300 0] >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 0 100 100] /A << /S /GoTo /D [4 0 R /Fit] >> >>",
      pdf_stream("", "BT /F1 12 Tf 20 250 Td (linked three) Tj ET"),
      "<< /Type /Annot /Subtype /Link /Rect [0 0 100 100] /Dest [7 0 R /Fit] >>",
      "<< /Type /Annot /Subtype /Link /Rect [100 100 200 200] /A << /S /URI /URI (https://example.com/) >> >>",
      pdf_stream("", "BT /F1 12 Tf 20 250 Td (outside the tree) Tj ET"),
  });
  TempDir dir;
  fs::create_directories(dir / "src");
  // Two pages in front move the source's pages 1 to 3 to places 3 to 5, and the links have to move
  // by the same amount.
  write_file(dir / "src/1.pdf", tagged_pdf("first", 2));
  write_file(dir / "src/2.pdf", source);
  write_file(dir / "src/3.pdf", tagged_pdf("last", 1));
  ASSERT_EQ(pdftools::execute_merger(dir / "src", dir / "out", ""), std::nullopt);

  // One list of link targets per merged page. Source page 1 leads to page 3 + 2 = 5 and source
  // page 2 to 1 + 2 = 3. Source page 3 keeps the web address alone, because the target of its
  // other link is not part of the merge.
  const std::vector<std::vector<std::string>> expected{
      {}, {}, {"#page=5"}, {"#page=3"}, {"https://example.com/"}, {}};
  for (const char* name : {"merge.pdf", "merge_bookmark.pdf"}) {
    SCOPED_TRACE(name);
    const std::string merged = dir / ("out/" + std::string(name));
    EXPECT_EQ(links_of(merged), expected);
    EXPECT_EQ(first_lines(merged), (std::vector<std::string>{"first page 1", "first page 2", "linked one", "linked two",
                                                             "linked three", "last page 1"}));
    // The page outside the tree came nowhere along.
    EXPECT_EQ(read_file(merged).find("outside the tree"), std::string::npos);
    // qpdf checks the structure of the whole file; a reference to an object that was dropped or
    // numbered wrongly should not pass unnoticed.
    RunResult check = run({"qpdf", "--check", merged});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
}

TEST(ExecuteMerger, SourcesWithObjectStreamsAndEncryption) {
  TempDir dir;
  fs::create_directories(dir / "src");
  // The sources are made from one document, so text and page count are known and any difference in
  // the result comes from the way a file was packed or encrypted.
  write_file(dir / "plain.pdf", tagged_pdf("packed", 2));
  // Objects in object streams with a cross-reference stream, plain and under each kind of
  // encryption the password opens.
  struct Case {
    const char* file;
    std::vector<std::string> encrypt;  // qpdf's arguments before "--"
  } cases[] = {
      {"1 packed.pdf", {}},
      {"2 aes256.pdf", {"--encrypt", "pw", "pw", "256"}},
      {"3 aes128.pdf", {"--encrypt", "pw", "pw", "128", "--use-aes=y"}},
      {"4 rc4.pdf", {"--allow-weak-crypto", "--encrypt", "pw", "pw", "128", "--use-aes=n"}},
  };
  std::vector<std::string> expected;
  std::vector<OutlineEntry> outline;
  int page = 1;
  for (const auto& c : cases) {
    std::vector<std::string> argv{"qpdf", "--object-streams=generate"};
    argv.insert(argv.end(), c.encrypt.begin(), c.encrypt.end());
    // The "--" closes qpdf's encryption options. It belongs there just when such options were
    // given, so the plain case goes without it.
    if (!c.encrypt.empty()) argv.push_back("--");
    argv.insert(argv.end(), {dir / "plain.pdf", dir / ("src/" + std::string(c.file))});
    RunResult made = run(argv);
    ASSERT_EQ(made.status, 0) << made.err;
    // Makes sure the source really holds object streams; without them the test would pass without
    // trying what it is meant for.
    ASSERT_NE(read_file(dir / ("src/" + std::string(c.file))).find("/ObjStm"), std::string::npos) << c.file;
    expected.insert(expected.end(), {"packed page 1", "packed page 2"});
    std::string title = c.file;
    // The title is the file name without its last four characters, ".pdf". Each source has two
    // pages, so the bookmarks point at 1, 3, 5 and 7.
    outline.push_back({1, title.substr(0, title.size() - 4), page});
    page += 2;
  }
  // The password is given for the run as a whole, so it also meets the first source, which needs
  // none.
  ASSERT_EQ(pdftools::execute_merger(dir / "src", dir / "out", "pw"), std::nullopt);
  for (const char* name : {"merge.pdf", "merge_bookmark.pdf"}) {
    SCOPED_TRACE(name);
    const std::string merged = dir / ("out/" + std::string(name));
    EXPECT_EQ(first_lines(merged), expected);
    RunResult check = run({"qpdf", "--check", merged});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(run({"qpdf", "--requires-password", merged}).status, 2);  // not encrypted
    // The header names the newest version among the sources (256-bit AES is 1.7).
    EXPECT_EQ(read_file(merged).substr(0, 8), "%PDF-1.7");
  }
  EXPECT_EQ(outline_of(dir / "out/merge_bookmark.pdf"), outline);
  EXPECT_TRUE(outline_of(dir / "out/merge.pdf").empty());
}

TEST(ExecuteMerger, AFullDiskLeavesNothingHalfWritten) {
  // One page holding 1.2 MB of incompressible image data: each output is about that size.
  std::string pixels(800 * 500 * 3, '\0');
  // A fixed seed gives the same bytes in each run, and random bytes keep compression from
  // shrinking the file below the size the two disks are chosen for.
  std::mt19937 rng(11);
  for (auto& b : pixels) b = static_cast<char>(rng());
  RawPage big{400, 250, "q 400 0 0 250 0 0 cm /Im0 Do Q", "/XObject << /Im0 4 0 R >>", ""};
  TempDir dir;
  fs::create_directories(dir / "src");
  write_file(dir / "src/1.pdf", tagged_pdf("small", 1));
  write_file(dir / "src/2.pdf",
             make_raw_pdf({big}, {pdf_stream("/Type /XObject /Subtype /Image /Width 800 /Height 500 /ColorSpace "
                                             "/DeviceRGB /BitsPerComponent 8",
                                             pixels)}));
  struct Case {
    const char* size;
    std::vector<std::string> left;  // what the output folder holds afterwards
  } cases[] = {
      {"1m", {}},              // not even one output fits: neither appears
      {"2m", {"merge.pdf"}},   // one fits: the plain merge is kept whole, as when bookmarking fails
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string out = dir / ("disk-" + std::string(c.size));
    SmallDisk disk(out, c.size);
    // The skip leaves the whole test, not just this case, since a machine that cannot mount one
    // small disk will not mount the next.
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): full-disk case not run";
    testing::internal::CaptureStdout();
    auto error = pdftools::execute_merger(dir / "src", out, "");
    testing::internal::GetCapturedStdout();
    // A full disk comes back as a text like other failed merges, unlike an output folder that
    // cannot be made, which throws.
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("the disk is full"), std::string::npos) << *error;
    EXPECT_EQ(list_dir(out), c.left);
    if (!c.left.empty()) {
      // The file that stays must be complete: it passes qpdf's check and holds both pages, so it
      // is no torso cut off where the space ran out.
      RunResult check = run({"qpdf", "--check", out + "/merge.pdf"});
      EXPECT_EQ(check.status, 0) << check.out << check.err;
      EXPECT_EQ(first_lines(out + "/merge.pdf").size(), 2u);
    }
  }
}

TEST(ExecuteMerger, LongStreamsGoThroughWhole) {
  // A 5 MB image: beyond what is held in memory whole, it is copied through as it is read, its
  // length written after it; stored plain and under 256-bit AES (whose stored length is not the
  // data's).
  std::string pixels(1300 * 1300 * 3, '\0');
  // 1300 × 1300 × 3 makes 5,070,000 bytes. Random content from a fixed seed occurs nowhere else in
  // the file by chance, so finding it proves that the stream came through whole.
  std::mt19937 rng(5);
  for (auto& b : pixels) b = static_cast<char>(rng());
  RawPage page{100, 100, "q 100 0 0 100 0 0 cm /Im0 Do Q", "/XObject << /Im0 4 0 R >>", ""};
  TempDir dir;
  fs::create_directories(dir / "src");
  write_file(dir / "image.pdf",
             make_raw_pdf({page}, {pdf_stream("/Type /XObject /Subtype /Image /Width 1300 /Height 1300 /ColorSpace "
                                              "/DeviceRGB /BitsPerComponent 8",
                                              pixels)}));
  fs::copy_file(dir / "image.pdf", dir / "src/1 plain.pdf");
  // Compression is switched off so that the decrypted stream is the raw image again. AES puts 16
  // bytes in front and pads to full blocks, so 5,070,000 bytes are stored as 5,070,032; a length
  // taken over from the source would be wrong for the decrypted copy.
  ASSERT_EQ(run({"qpdf", "--compress-streams=n", "--encrypt", "pw", "pw", "256", "--", dir / "image.pdf",
                 dir / "src/2 aes.pdf"}).status,
            0);
  // A small source behind the long ones shows that the writer still knows its position in the file
  // after copying them.
  write_file(dir / "src/3 after.pdf", tagged_pdf("after", 1));
  ASSERT_EQ(pdftools::execute_merger(dir / "src", dir / "out", "pw"), std::nullopt);
  const Raster source = render(dir / "image.pdf", 1, 36);
  for (const char* name : {"merge.pdf", "merge_bookmark.pdf"}) {
    SCOPED_TRACE(name);
    const std::string merged = dir / ("out/" + std::string(name));
    RunResult check = run({"qpdf", "--check", merged});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const std::string bytes = read_file(merged);
    // Both copies (the second decrypted), each read back by qpdf as exactly the image's bytes.
    size_t at = 0;
    // The extra step of at moves past the start of the copy just found, so the next search meets
    // the second one and not the same one again.
    for (int copy = 1; copy <= 2; ++copy, ++at) {
      at = bytes.find(pixels, at);
      ASSERT_NE(at, std::string::npos) << "copy " << copy;
      // Finds the number of the object that holds the data: the nearest " 0 obj" before it, then
      // the start of that line. From a line "12 0 obj" the text "12" goes to qpdf.
      const size_t obj = bytes.rfind(" 0 obj\n", at);
      ASSERT_NE(obj, std::string::npos);
      const size_t line = bytes.rfind('\n', obj) + 1;
      // Searching the bytes shows the data is there; reading it through qpdf also shows that the
      // length written after the stream is right, since a wrong one would cut the data or add to
      // it.
      RunResult raw = run({"qpdf", "--show-object=" + bytes.substr(line, obj - line), "--raw-stream-data", merged});
      EXPECT_TRUE(raw.out == pixels) << "copy " << copy << ": " << raw.out.size() << " bytes";
    }
    for (int p : {1, 2}) EXPECT_TRUE(render(merged, p, 36).rgb == source.rgb) << "page " << p;
    EXPECT_EQ(first_line(page_texts(merged)[2]), "after page 1");
  }
}

TEST(ExecuteMerger, ALongSourceIsReadInStretchesWithoutCopiesOrLostLinks) {
  // 1,100 pages: read in several stretches. A resource dictionary inherited from the page tree, a
  // font every page uses, links forward and back across the stretches.
  const int pages = 1100;
  // Objects are numbered by their place in this list, starting at 1. The second entry is held free
  // for the page tree, whose list of kids is not known until the pages have been made.
  std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>", "",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
  // Each page takes three numbers in a row: page 1 has 4, 5 and 6, page 2 starts at 7 and page
  // 1100 at 4 + 3 × 1099 = 3301. The three push_back calls in the loop must keep this order.
  auto page_object = [](int page) { return 4 + 3 * (page - 1); };  // then its content, its link
  // Maps a page to the page its link leads to. The pairs reach from the first page to the last and
  // back, so a target may be read long before or long after the page that names it.
  const std::map<int, int> links{{1, 1100}, {1100, 2}, {600, 3}, {3, 1001}};
  std::string kids;
  for (int p = 1; p <= pages; ++p) {
    const int self = page_object(p);
    kids += std::to_string(self) + " 0 R ";
    std::string page = "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(self + 1) + " 0 R";
    if (links.count(p)) page += " /Annots [" + std::to_string(self + 2) + " 0 R]";
    objects.push_back(page + " >>");
    objects.push_back(pdf_stream("", "BT /F1 12 Tf 20 250 Td (long page " + std::to_string(p) + ") Tj ET"));
    // A page without a link still gets a null object in the third place; leaving it out would
    // shift the numbers of all pages behind it.
    objects.push_back(links.count(p) ? "<< /Type /Annot /Subtype /Link /Rect [0 0 100 100] /Dest [" +
                                           std::to_string(page_object(links.at(p))) + " 0 R /Fit] >>"
                                     : "null");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
               " /MediaBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> >> >>";
  TempDir dir;
  fs::create_directories(dir / "src");
  write_file(dir / "src/1.pdf", tagged_pdf("first", 2));
  write_file(dir / "src/2.pdf", assemble_pdf(objects));
  ASSERT_EQ(pdftools::execute_merger(dir / "src", dir / "out", ""), std::nullopt);

  const std::string merged = dir / "out/merge_bookmark.pdf";
  auto lines = first_lines(merged);
  ASSERT_EQ(lines.size(), 2u + pages);
  // Page p stands at index p + 1, behind the two pages of the first source. ASSERT stops at the
  // first wrong page, which avoids a thousand messages for one slip.
  for (int p = 1; p <= pages; ++p) ASSERT_EQ(lines[static_cast<size_t>(p + 1)], "long page " + std::to_string(p));
  auto found = links_of(merged);
  for (int p = 1; p <= pages; ++p) {
    std::vector<std::string> expected;
    // Targets move by the two pages in front: the link from page 1 to page 1100 becomes
    // "#page=1102".
    if (links.count(p)) expected.push_back("#page=" + std::to_string(links.at(p) + 2));
    ASSERT_EQ(found[static_cast<size_t>(p + 1)], expected) << "page " << p;
  }
  // The shared font and the inherited resources are written once, not once per stretch.
  const std::string bytes = read_file(merged);
  // Counts how often a text occurs in the stored bytes. That works because the objects looked for
  // are written as plain text and not packed into object streams.
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("/BaseFont /Helvetica"), 2u);  // this source's and the first source's
  // The inherited media box is written on each page, since the pages no longer hang under their
  // old page tree. This is the one place where repeating is expected.
  EXPECT_EQ(count("/MediaBox [0 0 300 300]"), static_cast<size_t>(pages));
  RunResult check = run({"qpdf", "--check", merged});
  EXPECT_EQ(check.status, 0) << check.out.substr(0, 2000) << check.err;
  EXPECT_EQ(outline_of(merged), (std::vector<OutlineEntry>{{1, "1", 1}, {1, "2", 3}}));
}

TEST(ExecuteMerger, LinksThroughNamedDestinationsAndFormFieldsSurvive) {
  // Two copies of a LaTeX document (links through named destinations, the same names in both)
  // and two copies of a form (the same field names in both).
  const std::string latex = corpus("chinese/tlzh__zhlipsum.pdf"), form = corpus("misc/pysamp__pdflatex-forms.pdf");
  for (const auto& f : {latex, form}) {
    if (!fs::exists(f)) GTEST_SKIP() << "corpus file missing: " << f;
  }
  TempDir dir;
  fs::create_directories(dir / "src");
  fs::copy_file(latex, dir / "src/1.pdf");
  fs::copy_file(latex, dir / "src/2.pdf");
  fs::copy_file(form, dir / "src/3.pdf");
  fs::copy_file(form, dir / "src/4.pdf");
  ASSERT_EQ(pdftools::execute_merger(dir / "src", dir / "out", ""), std::nullopt);

  const auto source = links_of(latex);
  // The page count of the LaTeX document is taken from its link lists, one per page, and serves as
  // the shift for the second copy.
  const int n = static_cast<int>(source.size());
  size_t internal = 0;
  for (const char* name : {"merge.pdf", "merge_bookmark.pdf"}) {
    SCOPED_TRACE(name);
    const std::string merged = dir / ("out/" + std::string(name));
    const auto links = links_of(merged);
    // Two copies of n pages, then two forms of one page each.
    ASSERT_EQ(links.size(), 2u * n + 2u);
    // Every link of each copy leads to the same page of that copy.
    for (int copy = 0; copy < 2; ++copy) {
      for (int p = 0; p < n; ++p) {
        std::vector<std::string> want;
        for (const auto& uri : source[static_cast<size_t>(p)]) {
          // A web address is the same wherever its page lands, so it is expected unchanged; just
          // links to pages are shifted.
          if (uri.rfind("#page=", 0) != 0) {
            want.push_back(uri);
            continue;
          }
          ++internal;
          // The number starts after the six characters of "#page=". In the first copy it stays as
          // it is, in the second it grows by n, so a target of 3 becomes 3 + n.
          want.push_back("#page=" + std::to_string(std::stoi(uri.substr(6)) + copy * n));
        }
        ASSERT_EQ(links[static_cast<size_t>(copy * n + p)], want) << "copy " << copy + 1 << " page " << p + 1;
      }
    }
    // Every copy's names are there, distinct.
    EXPECT_EQ(named_destinations(merged).size(), 2 * (named_destinations(latex).size() + named_destinations(form).size()));
    // Six fields with six names, filled in as in their sources.
    RunResult form_json = run({"qpdf", "--json", "--json-key=acroform", merged});
    // A set drops repeated names, so fields that still shared a name across the two forms would
    // bring the count below six.
    std::set<std::string> names;
    // Picks the full field names out of qpdf's JSON as text; the group catches what stands between
    // the quotes after "fullname".
    const std::regex full(R"re("fullname": "([^"]*)")re");
    for (std::sregex_iterator it(form_json.out.begin(), form_json.out.end(), full), end; it != end; ++it) {
      names.insert((*it)[1]);
    }
    EXPECT_EQ(names.size(), 6u) << form_json.out.substr(0, 2000);
  }
  // Guards against an empty success: if no page links were read from the source, the comparisons
  // above would pass without having tested any. The count adds up both copies in both outputs.
  EXPECT_GT(internal, 100u);
}
