// One operation over many files: what a folder stands for, a run that keeps going past a damaged
// file, outputs that would collide, and a cancel that keeps what finished.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pdftools/batch.h"
#include "pdftools/convert.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"
#include "pdftools/markdown.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;
using pdftools::ErrorCode;

namespace {

std::string one_page(const std::string& text) { return make_pdf({{300, 300, {text}}}); }

// The text conversion as a task: returns the .txt it wrote.
std::vector<std::string> to_text(const std::string& input, const std::string& out, const pdftools::Progress& p) {
  pdftools::pdf2txt(input, out, p);
  return {out + "/" + pdftools::output_base_name(input) + ".txt"};
}

}  // namespace

TEST(ExpandInputs, AFolderStandsForItsOwnFilesOfTheKind) {
  TempDir dir;
  fs::create_directories(dir / "in/sub");
  for (const char* name : {"10.pdf", "2.pdf", "B.PDF", "a.pdf", ".hidden.pdf", "notes.txt", "sub/3.pdf"})
    write_file(dir / ("in/" + std::string(name)), one_page(name));
  fs::create_directories(dir / "in/folder.pdf");  // a folder named like a PDF is no PDF
  const auto files = pdftools::expand_inputs({dir / "in", dir / "in/a.pdf", dir / "missing.pdf"}, pdftools::kPdfFiles);
  // By the first number in the name, then by name; a file named twice once; a missing file kept
  // (its operation says it is missing).
  EXPECT_EQ(files, (std::vector<std::string>{dir / "in/2.pdf", dir / "in/10.pdf", dir / "in/B.PDF", dir / "in/a.pdf",
                                             dir / "missing.pdf"}));
}

TEST(ExpandInputs, AFolderWithoutSuchFilesIsAnError) {
  TempDir dir;
  fs::create_directories(dir / "words");
  write_file(dir / "words/a.pdf", one_page("a"));
  try {
    pdftools::expand_inputs({dir / "words"}, pdftools::kWordFiles);
    FAIL() << "an empty run was accepted";
  } catch (const pdftools::Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::InputMissing) << e.what();
    EXPECT_EQ(e.path(), dir / "words");
    EXPECT_NE(std::string(e.what()).find(".doc or .docx"), std::string::npos) << e.what();
  }
}

// A folder of good files with a damaged one in the middle, on two workers: every good file is
// converted, the damaged one is named with its cause, nothing else is left behind.
TEST(RunBatch, DamagedFileInTheMiddleCostsTheOthersNothing) {
  TempDir dir;
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  for (int i = 1; i <= 7; ++i) write_file(dir / ("in/" + std::to_string(i) + ".pdf"), one_page("file " + std::to_string(i)));
  write_file(dir / "in/4.pdf", one_page("file 4").substr(0, 200));  // truncated
  const auto inputs = pdftools::expand_inputs({dir / "in"}, pdftools::kPdfFiles);
  ASSERT_EQ(inputs.size(), 7u);

  std::mutex mutex;
  std::vector<std::pair<long long, long long>> seen;
  std::set<std::thread::id> threads;
  pdftools::BatchOptions options;
  options.workers = 2;
  const auto outcomes = pdftools::run_batch(
      inputs,
      [&](const std::string& input, const pdftools::Progress& p) {
        {
          std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
        }
        return to_text(input, dir / "out", p);
      },
      options, pdftools::Progress([&](long long d, long long t) {
        std::lock_guard lock(mutex);
        seen.emplace_back(d, t);
      }));
  ASSERT_EQ(outcomes.size(), 7u);
  for (size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(outcomes[i].input);
    EXPECT_EQ(outcomes[i].input, inputs[i]);  // in the inputs' order
    if (i == 3) {
      ASSERT_TRUE(outcomes[i].failure.has_value());
      EXPECT_EQ(outcomes[i].failure->code(), ErrorCode::Damaged) << outcomes[i].failure->what();
      EXPECT_EQ(outcomes[i].failure->path(), dir / "in/4.pdf");
      EXPECT_TRUE(outcomes[i].outputs.empty());
      continue;
    }
    ASSERT_FALSE(outcomes[i].failure.has_value()) << outcomes[i].failure->what();
    EXPECT_NE(read_file(outcomes[i].outputs.at(0)).find("file " + std::to_string(i + 1)), std::string::npos);
  }
  EXPECT_EQ(list_dir(dir / "out"), (std::vector<std::string>{"1.txt", "2.txt", "3.txt", "5.txt", "6.txt", "7.txt"}));
  // Files counted, from 0 to all, never going back.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), std::make_pair(0LL, 7LL));
  EXPECT_EQ(seen.back(), std::make_pair(7LL, 7LL));
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first, seen[i - 1].first);
  EXPECT_EQ(threads.size(), 2u);
}

TEST(RunBatch, NotesNameTheirFileAndOneFileKeepsItsOwnUnits) {
  TempDir dir;
  write_file(dir / "a.pdf", make_pdf({{300, 300, {"x"}}, {300, 300, {"y"}}, {300, 300, {"z"}}}));
  write_file(dir / "b.pdf", one_page("b"));
  const auto task = [](const std::string& input, const pdftools::Progress& p) {
    p.note(pdftools::Note::Kind::info, "working on it");
    p.report(1, 3);
    return std::vector<std::string>{input};
  };
  NoteLog many;
  pdftools::run_batch({dir / "a.pdf", dir / "b.pdf"}, task, {}, many.progress());
  std::set<std::string> paths;
  for (const auto& note : many.notes()) paths.insert(note.path);
  EXPECT_EQ(paths, (std::set<std::string>{dir / "a.pdf", dir / "b.pdf"}));

  std::vector<std::pair<long long, long long>> seen;
  pdftools::run_batch({dir / "a.pdf"}, task, {},
                      pdftools::Progress([&](long long d, long long t) { seen.emplace_back(d, t); }));
  EXPECT_EQ(seen, (std::vector<std::pair<long long, long long>>{{1, 3}}));  // the file's pages, not files
}

// Two inputs with one output: the second fails before it runs, the first is written.
TEST(RunBatch, AnOutputTwoFilesWouldShareIsRefusedForTheSecond) {
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "out");
  write_file(dir / "a/report.pdf", one_page("from a"));
  write_file(dir / "b/report.pdf", one_page("from b"));
  pdftools::BatchOptions options;
  options.output_of = [&](const std::string& input) { return dir / "out" + "/" + pdftools::output_base_name(input) + ".txt"; };
  std::atomic<int> ran{0};
  const auto outcomes = pdftools::run_batch(
      {dir / "a/report.pdf", dir / "b/report.pdf"},
      [&](const std::string& input, const pdftools::Progress& p) {
        ++ran;
        return to_text(input, dir / "out", p);
      },
      options);
  EXPECT_FALSE(outcomes[0].failure);
  ASSERT_TRUE(outcomes[1].failure);
  EXPECT_EQ(outcomes[1].failure->code(), ErrorCode::SameOutput) << outcomes[1].failure->what();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_NE(read_file(dir / "out/report.txt").find("from a"), std::string::npos);
}

// Cancelled after two files: they stay whole; the one under way leaves nothing; later ones never start.
TEST(RunBatch, CancelKeepsWhatFinishedAndLeavesNothingOfTheRest) {
  TempDir dir;
  fs::create_directories(dir / "out");
  std::vector<std::string> inputs;
  for (int i = 1; i <= 6; ++i) {
    inputs.push_back(dir / (std::to_string(i) + ".pdf"));
    write_file(inputs.back(), make_pdf(std::vector<PageSpec>(5, PageSpec{300, 300, {"f" + std::to_string(i)}})));
  }
  std::atomic<bool> cancel{false};
  std::atomic<int> started{0};
  pdftools::BatchOptions options;
  options.workers = 1;
  const auto outcomes = pdftools::run_batch(
      inputs,
      [&](const std::string& input, const pdftools::Progress& p) {
        // The third file is cancelled while it works, between its pages.
        if (++started == 3) {
          const pdftools::Progress stopping([&](long long done, long long) { cancel = done >= 2; }, p.cancel_flag());
          return to_text(input, dir / "out", stopping);
        }
        return to_text(input, dir / "out", p);
      },
      options, pdftools::Progress({}, &cancel));
  EXPECT_FALSE(outcomes[0].failure);
  EXPECT_FALSE(outcomes[1].failure);
  for (size_t i = 2; i < outcomes.size(); ++i) {
    ASSERT_TRUE(outcomes[i].failure) << i;
    EXPECT_EQ(outcomes[i].failure->code(), ErrorCode::Cancelled) << i;
  }
  EXPECT_EQ(started.load(), 3);
  EXPECT_EQ(list_dir(dir / "out"), (std::vector<std::string>{"1.txt", "2.txt"}));
  EXPECT_NE(read_file(dir / "out/2.txt").find("f2"), std::string::npos);
}

// Two documents whose images have one name, converted into one folder at once: each Markdown links
// its own picture, neither replaced by the other's; a later run keeps the earlier ones too.
TEST(RunBatch, MarkdownOfSeveralFilesIntoOneFolderKeepsEachImage) {
  TempDir dir;
  const std::string first = make_jpeg(120, 80), second = make_jpeg(60, 90);
  write_file(dir / "a.pdf", make_image_pdf(first, 120, 80, 120, 80));  // both name theirs /Im0
  write_file(dir / "b.pdf", make_image_pdf(second, 60, 90, 60, 90));
  pdftools::BatchOptions options;
  options.workers = 2;
  const auto outcomes = pdftools::run_batch(
      {dir / "a.pdf", dir / "b.pdf"},
      [&](const std::string& input, const pdftools::Progress& p) {
        return std::vector<std::string>{pdftools::pdf2markdown(input, dir / "out", false, p)};
      },
      options);
  const auto linked = [&](const std::string& md) {
    const std::string text = read_file(md);
    const size_t at = text.find("](") + 2;
    return read_file(text.substr(at, text.find(')', at) - at));
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(linked(dir / "out/a.md"), first);
    EXPECT_EQ(linked(dir / "out/b.md"), second);
    if (round == 0) pdftools::pdf2markdown(dir / "b.pdf", dir / "out");  // again, into the same folder
  }
  EXPECT_EQ(list_dir(dir / "out/images").size(), 3u);
}
