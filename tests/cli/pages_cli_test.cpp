// End-to-end: pdf_tools merge and split on fixtures and corpus files, outputs read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Runs the pdf_tools program as a separate process and judges it by its exit status, by what it
// prints and by the files it leaves. Each test works in a TempDir of its own, filled with
// generated pages or taking corpus files as input, and reads the results back through the support
// helpers or through tools such as qpdf and pdfinfo. Runs within a test build on one another:
// later ones may reuse a folder or a file that an earlier one wrote, so their order matters.
// ASSERT guards results that the next steps index or depend on, while EXPECT lets the rest of the
// test go on.
std::string one_page(const std::string& text) { return make_pdf({PageSpec{300, 300, {text}}}); }

}  // namespace

TEST(MergeCommand, MergesWithoutTouchingTheWorkingDirectory) {
  TempDir dir, cwd;
  fs::create_directories(dir / "src/sub");
  // This file sits one folder deeper than the other two and is still expected as the second part
  // of the merge, so the search for sources has to go into subfolders.
  fs::copy_file(corpus("encrypted/pypdf__r4-aes-user-password.pdf"), dir / "src/sub/2.pdf");
  fs::copy_file(corpus("outlines/pdfjs__nested_outline.pdf"), dir / "src/1.pdf");
  fs::copy_file(corpus("chinese/tlzh__zhlipsum.pdf"), dir / "src/中文.pdf");
  fs::create_directories(cwd / "temp");
  write_file(cwd / "temp/mine.txt", "a user's file");  // a folder "temp" is none of our business
  // The blanks around the password are deliberate: the merge has to succeed with them. The output
  // is then searched for the bare word, which would match whether or not the blanks were printed.
  auto r = run_pdf_tools({"merge", dir / "src", dir / "out", "-p", " asdfzxcv "}, cwd.path().string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("asdfzxcv"), std::string::npos);
  // Run from a separate working folder, the merge may add nothing there: both the listing of the
  // folder and that of its "temp" have to be as they were set up.
  EXPECT_EQ(list_dir(cwd.path().string()), std::vector<std::string>{"temp"});
  EXPECT_EQ(list_dir(cwd / "temp"), std::vector<std::string>{"mine.txt"});
  // The sources' own outlines (at their pages in the merge), then one entry per file.
  auto expected = outline_of(dir / "src/1.pdf");
  ASSERT_EQ(expected.size(), 9u);
  for (auto e : outline_of(dir / "src/中文.pdf")) {
    // Ten pages come before this source in the merge, nine from 1.pdf and one from 2.pdf, so an
    // entry for its page 1 has to point at page 11.
    e.page += 10;
    expected.push_back(e);
  }
  // Makes sure the second source brought at least one outline entry; without one the page shift
  // above would go untested.
  ASSERT_GT(expected.size(), 9u);
  // Each file's entry points at its first page: 1, then 1 + 9 = 10, then 10 + 1 = 11. These
  // entries follow all the sources' own entries, and the comparison below depends on that order.
  for (const OutlineEntry& e : std::vector<OutlineEntry>{{1, "1", 1}, {1, "2", 10}, {1, "中文", 11}}) expected.push_back(e);
  EXPECT_EQ(outline_of(dir / "out/merge_bookmark.pdf"), expected);
  EXPECT_EQ(page_sizes(dir / "out/merge.pdf").size(), 9u + 1u + 15u);

  // A wrong password: exit 1, one error line without the password, nothing written.
  r = run_pdf_tools({"merge", dir / "src", dir / "out2", "-p", "s3cret-guess"}, cwd.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: the password does not open"), std::string::npos) << r.err;
  EXPECT_EQ((r.out + r.err).find("s3cret-guess"), std::string::npos);
  EXPECT_TRUE(list_dir(dir / "out2").empty());
}

TEST(MergeCommand, NoOpenFileLimit) {
  TempDir dir;
  fs::create_directories(dir / "src");
  const int files = 1500;
  // The numbers are not padded with zeros, so sorting by text and sorting by number give different
  // orders; the checks below hold only for the numeric one.
  for (int i = 1; i <= files; ++i) write_file(dir / ("src/" + std::to_string(i) + ".pdf"), one_page("file " + std::to_string(i)));
  // Far fewer descriptors than sources.
  auto r = run({"prlimit", "--nofile=64", PDF_TOOLS_EXE, "merge", dir / "src", dir / "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto outline = outline_of(dir / "out/merge_bookmark.pdf");
  ASSERT_EQ(outline.size(), static_cast<size_t>(files));
  // Index 1499 is the last entry. In text order "1500" would come long before "999" and this would
  // fail.
  EXPECT_EQ(outline[1499], (OutlineEntry{1, "1500", 1500}));
  auto texts = page_texts(dir / "out/merge.pdf");
  ASSERT_EQ(texts.size(), static_cast<size_t>(files));
  // Index 999 is page 1000. Only the first nine characters are compared, the length of "file
  // 1000", so whatever the text extraction adds after them does not matter.
  EXPECT_EQ(texts[999].substr(0, 9), "file 1000");
}

TEST(SplitCommand, EveryPageOnePageAndRuns) {
  TempDir dir;
  std::string src = corpus("outlines/pdfjs__nested_outline.pdf");  // 9 pages
  fs::create_directories(dir / "all");
  auto r = run_pdf_tools({"split", src, dir / "all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "分割前的PDF页数:  9\n");
  EXPECT_EQ(list_dir(dir / "all").size(), 9u);
  // File names count pages from 1 and the vector counts from 0, so the file for page 5 is compared
  // with element 4.
  EXPECT_EQ(page_texts(dir / "all/pdfjs__nested_outline_第5页.pdf")[0], page_texts(src)[4]);

  fs::create_directories(dir / "one");
  // The output folder is given with a trailing slash here, and the page asked for is the last one,
  // the upper limit of what is valid.
  r = run_pdf_tools({"split", src, dir / "one/", "--page", "9"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(list_dir(dir / "one"), std::vector<std::string>{"pdfjs__nested_outline_第9页.pdf"});

  fs::create_directories(dir / "runs");
  // Nine pages in runs of four give 1-4, 5-8 and a short last run. That run holds one page and is
  // still named as a range, 9-9.
  r = run_pdf_tools({"split", src, dir / "runs", "--every", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(list_dir(dir / "runs"), (std::vector<std::string>{"pdfjs__nested_outline_第1-4页.pdf",
                                                              "pdfjs__nested_outline_第5-8页.pdf",
                                                              "pdfjs__nested_outline_第9-9页.pdf"}));

  // The refused runs below reuse the folder that already holds three files, so the count at the
  // end of the test shows whether one of them wrote something there.
  r = run_pdf_tools({"split", src, dir / "runs", "--every", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: "), std::string::npos);
  r = run_pdf_tools({"split", src, dir / "missing", "--every", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
  // A missing output folder is an error for split, and the failed run must not create it either.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  r = run_pdf_tools({"split", src, dir / "runs", "--every", "2", "--page", "1"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(list_dir(dir / "runs").size(), 3u);
}

namespace {

// Sets an environment variable for the programs started while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // getenv returns null for a variable that is not set, which leaves old_ empty; a variable set
    // to "" is remembered as such. The value is copied because setenv may invalidate the pointer.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // Puts back the state found by the constructor. A variable that did not exist is removed rather
  // than set to "", since programs can tell the two apart. The environment belongs to the whole
  // process, so later tests would otherwise inherit the change.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(WatermarkCommand, LeavesNoTemplateBehindAndKeepsTheSource) {
  TempDir dir, cwd, tmp;
  std::string src = corpus("chinese/mineru__3list_1table.pdf");
  std::string before = read_file(src);
  // Declared outside the block so that the result outlives the ScopedEnv, whose setting is meant
  // for the first run alone.
  RunResult r;
  {
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    r = run_pdf_tools({"watermark", src, dir / "水印-out.pdf", "内部资料", "--opacity", "0.4", "--color", "#ff0000"},
                      cwd.path().string());
  }
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(list_dir(cwd.path().string()).empty());  // no mark2.pdf here
  EXPECT_TRUE(list_dir(tmp.path().string()).empty());  // and none left in the scratch folder
  EXPECT_EQ(read_file(src), before);
  // Equal lists mean the same number of pages with the same sizes, so the stamp neither adds a
  // page nor resizes one.
  EXPECT_EQ(page_sizes(dir / "水印-out.pdf"), page_sizes(src));
  RunResult text = run_pdf_tools({"pdf2text", dir / "水印-out.pdf"});
  EXPECT_NE(text.out.find("内部资料"), std::string::npos);

  // For an opacity out of range any failing status will do, whereas the bad colour below must give
  // exactly 1 and name the expected form. Both runs share one output name, so a single check at
  // the end covers them.
  r = run_pdf_tools({"watermark", src, dir / "x.pdf", "t", "--opacity", "2"});
  EXPECT_NE(r.status, 0);
  r = run_pdf_tools({"watermark", src, dir / "x.pdf", "t", "--color", "blue"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("#rrggbb"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "x.pdf"));
}

TEST(WatermarkCommand, FallsBackToHelveticaWithoutChineseFonts) {
  TempDir dir;
  // A fontconfig file that lists no font folders: programs that look for fonts through it find
  // none, whatever is installed on the machine.
  write_file(dir / "empty-fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
  write_file(dir / "src.pdf", make_pdf({PageSpec{595, 842, {"body"}}}));  // A4: the stamp falls on it
  RunResult r;
  {
    ScopedEnv conf("FONTCONFIG_FILE", dir / "empty-fonts.conf");
    r = run_pdf_tools({"watermark", dir / "src.pdf", dir / "out.pdf", "DRAFT (v2)"});
  }
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Helvetica"), std::string::npos) << r.out;
  RunResult fonts = run({"pdffonts", dir / "out.pdf"});
  EXPECT_NE(fonts.out.find("Helvetica"), std::string::npos) << fonts.out;
  // The qdf form stores the page content uncompressed, so its drawing operators can be searched as
  // plain text; "-" sends the result to stdout.
  std::string qdf = run({"qpdf", "--qdf", "--object-streams=disable", dir / "out.pdf", "-"}).out;
  EXPECT_NE(qdf.find("/F1 30 Tf"), std::string::npos);
  RunResult text = run_pdf_tools({"pdf2text", dir / "out.pdf"});
  // Parentheses delimit strings in PDF page content, so reading this text back shows that they
  // came through the stamp intact.
  EXPECT_NE(text.out.find("DRAFT (v2)"), std::string::npos) << text.out;
}

TEST(PasswordCommands, EncryptThenDecryptRealFiles) {
  TempDir dir;
  std::string src = corpus("chinese/tlzh__zhlipsum.pdf");
  RunResult r = run_pdf_tools({"encrypt", src, dir.path().string(), "-p", "open sesame"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ((r.out + r.err).find("open sesame"), std::string::npos);
  // With --requires-password qpdf answers by exit status: 0 means a password is needed to open the
  // file, 2 means the file is not encrypted at all. The checks after decrypting expect 2.
  EXPECT_EQ(run({"qpdf", "--requires-password", dir / "加密.pdf"}).status, 0);
  r = run_pdf_tools({"pdfmeta", dir / "加密.pdf"});
  // Without a password the encrypted file must not open in pdf_tools itself either.
  EXPECT_NE(r.status, 0);

  r = run_pdf_tools({"decrypt", dir / "加密.pdf", dir.path().string(), "-p", "open sesame"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run({"qpdf", "--requires-password", dir / "加密-解密.pdf"}).status, 2);
  EXPECT_EQ(page_texts(dir / "加密-解密.pdf"), page_texts(src));

  r = run_pdf_tools({"decrypt", corpus("encrypted/pypdf__r6-both-passwords.pdf"), dir.path().string(), "-p", "bad"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: the password does not open"), std::string::npos) << r.err;
  // The output is named after the input with a suffix, and a wrong password must not leave even an
  // empty file under that name. The run below then writes it with a password that works.
  EXPECT_FALSE(fs::exists(dir / "pypdf__r6-both-passwords-解密.pdf"));
  r = run_pdf_tools({"decrypt", corpus("encrypted/pypdf__r6-both-passwords.pdf"), dir.path().string(), "-p", "foo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run({"qpdf", "--requires-password", dir / "pypdf__r6-both-passwords-解密.pdf"}).status, 2);
}

TEST(MergeCommand, SkipsANamedPipeCalledPdf) {
  TempDir dir;
  fs::create_directories(dir / "src");
  write_file(dir / "src/1.pdf", one_page("first"));
  write_file(dir / "src/3.pdf", one_page("third"));
  ASSERT_EQ(run({"mkfifo", dir / "src/2.pdf"}).status, 0);
  // Nobody writes to the pipe: reading it would wait for ever, hence the time limit.
  RunResult r = run({"timeout", "60", PDF_TOOLS_EXE, "merge", dir / "src", dir / "out"});
  // timeout exits with 124 when it has to stop the program, so 0 also shows that the merge ended
  // by itself.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2.pdf"), std::string::npos) << r.out;
  // The skipped pipe takes up no page and no outline entry: 3.pdf follows directly on page 2.
  EXPECT_EQ(outline_of(dir / "out/merge_bookmark.pdf"), (std::vector<OutlineEntry>{{1, "1", 1}, {1, "3", 2}}));
  auto texts = page_texts(dir / "out/merge.pdf");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].substr(0, 5), "third");
}

TEST(SplitCommand, ImpossibleSplitsFailWithOneLine) {
  TempDir dir;
  write_file(dir / "one.pdf", one_page("only"));
  write_file(dir / "three.pdf", make_pdf({PageSpec{}, PageSpec{}, PageSpec{}}));
  // Each case must exit with 1 and print exactly one line on stderr. "-2" has to be read as the
  // value of --page, not as another option, to reach the range message.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"split", dir / "one.pdf", dir.path().string()}, "only one page"},
      {{"split", dir / "one.pdf", dir.path().string(), "--page", "1"}, "only one page"},
      {{"split", dir / "three.pdf", dir.path().string(), "--page", "4"}, "page 4 does not exist"},
      {{"split", dir / "three.pdf", dir.path().string(), "--page", "0"}, "--page must be 1 or more"},
      {{"split", dir / "three.pdf", dir.path().string(), "--page", "-2"}, "--page must be 1 or more"},
  };
  for (const auto& c : cases) {
    RunResult r = run_pdf_tools(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // The inputs' own folder is also the output folder of every case, so this one listing proves
  // that none of them left a part behind.
  EXPECT_EQ(list_dir(dir.path().string()), (std::vector<std::string>{"one.pdf", "three.pdf"}));
}

TEST(PasswordCommands, ChinesePasswordThroughTheThreeReaders) {
  TempDir dir;
  std::string src = corpus("outlines/pdfjs__nested_outline.pdf");
  RunResult r = run_pdf_tools({"encrypt", src, dir.path().string(), "-p", "密码123"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string out = dir / "加密.pdf";
  // Three independent readers open the file with the same password, so its characters must have
  // been encoded the way other software expects and not just in a way decrypt can undo.
  EXPECT_EQ(run({"qpdf", "--show-npages", "--password=密码123", out}).out, "9\n");
  EXPECT_NE(run({"mutool", "info", "-p", "密码123", out}).out.find("Pages: 9"), std::string::npos);
  // The line feeds on both sides tie the match to a whole line, so a count such as 19 cannot pass.
  EXPECT_NE(run({"pdfinfo", "-upw", "密码123", out}).out.find("\nPages:           9\n"), std::string::npos);
  // One character short of the real password: a password that is cut off somewhere on the way
  // would be accepted here.
  r = run_pdf_tools({"decrypt", out, dir.path().string(), "-p", "密码12"});
  EXPECT_EQ(r.status, 1);
  r = run_pdf_tools({"decrypt", out, dir.path().string(), "-p", "密码123"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(page_texts(dir / "加密-解密.pdf"), page_texts(src));
}

namespace {

// Pages saying "p1" … "pN".
std::string numbered(int pages) {
  std::vector<PageSpec> list;
  for (int p = 1; p <= pages; ++p) list.push_back(PageSpec{300, 400, {"p" + std::to_string(p)}});
  return make_pdf(list);
}

std::vector<std::string> words_of(const std::string& pdf) {
  std::vector<std::string> words;
  // Blanks and line ends from the extraction are dropped, so a page compares as a bare word such
  // as "p1" and a blank page as "".
  for (const auto& t : page_texts(pdf)) words.push_back(without_spaces(t));
  return words;
}

}  // namespace

TEST(PagesCommand, SelectsDeletesRotatesAppendsAndInsertsBlankPages) {
  TempDir dir;
  write_file(dir / "in.pdf", numbered(6));
  write_file(dir / "more.pdf", make_pdf({PageSpec{200, 200, {"more"}}}));
  // The third case in steps: "z-1" turns the six pages into p6 to p1, deleting places 1 and 3
  // drops p6 and p4, and p5, p3, p2, p1 remain. The rotations count in that list: 1 and z are p5
  // and p1 at 90, and 2 is p3, where -90 reads back as 270.
  struct Case {
    // In the last case both --blank numbers count places without the blank pages: 0 is before the
    // first page and 3 is after "more". Counted after the first insertion, 3 would land before
    // "more".
    std::vector<std::string> options;
    std::vector<std::string> pages;  // texts; "" for a blank page
    std::vector<int> turns;          // pdfinfo's rot per page
  } cases[] = {
      {{}, {"p1", "p2", "p3", "p4", "p5", "p6"}, {0, 0, 0, 0, 0, 0}},
      {{"--select", "3,1-2,4-z"}, {"p3", "p1", "p2", "p4", "p5", "p6"}, {0, 0, 0, 0, 0, 0}},
      // Delete names places of the selection, rotate places of what is left.
      {{"--select", "z-1", "--delete", "1,3", "--rotate", "1,z:90", "--rotate", "2:-90"},
       {"p5", "p3", "p2", "p1"}, {90, 270, 0, 90}},
      {{"--select", "2,2", "--append", dir / "more.pdf", "--blank", "0", "--blank", "3"},
       {"", "p2", "p2", "more", ""}, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // The cases share one output file and give no --overwrite, so from the second on an existing
    // file that is not the input has to be replaced without asking.
    std::vector<std::string> args{"pages", dir / "in.pdf", "-o", dir / "out.pdf"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(testing::PrintToString(c.options));
    auto r = run_pdf_tools(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Written " + dir / "out.pdf" + " (" + std::to_string(c.pages.size()) + " pages)\n");
    EXPECT_EQ(words_of(dir / "out.pdf"), c.pages);
    RunResult info = run({"pdfinfo", "-f", "1", "-l", "99", dir / "out.pdf"});
    std::vector<int> turns;
    std::istringstream in(info.out);
    std::string line;
    while (std::getline(in, line)) {
      // The first colon of such a line is the one after "rot", and atoi skips the blanks before
      // the number.
      if (line.find(" rot:") != std::string::npos) turns.push_back(std::atoi(line.c_str() + line.find(':') + 1));
    }
    EXPECT_EQ(turns, c.turns);
  }
}

TEST(PagesCommand, RefusesBadSelectionsAndReplacingItsInputUnasked) {
  TempDir dir;
  write_file(dir / "in.pdf", numbered(3));
  const std::string before = read_file(dir / "in.pdf");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"--select", "4"}, 1, "\"4\" is not a page of the document: it has 3 pages"},
      {{"--select", "1,x"}, 1, "cannot read \"x\""},
      {{"--delete", "1-z"}, 1, "no page left"},
      {{"--rotate", "1:45"}, 1, "multiple of 90"},
      {{"--rotate", "90"}, 1, "PAGES:DEGREES"},
      {{"--blank", "9"}, 1, "--blank 9"},
      {{"-o", dir / "in.pdf"}, 1, "add --overwrite"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"pages", dir / "in.pdf"};
    // The last case brings its own -o, which names the input, so the usual output is left out
    // there.
    if (c.args[0] != "-o") args.insert(args.end(), {"-o", dir / "out.pdf"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    auto r = run_pdf_tools(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Checked after each case: a refused run may leave neither out.pdf nor a temporary file beside
    // the input.
    EXPECT_EQ(list_dir(dir.path().string()), std::vector<std::string>{"in.pdf"});
  }
  EXPECT_EQ(read_file(dir / "in.pdf"), before);
  // Asked to: the input is replaced by its pages backwards.
  auto r = run_pdf_tools({"pages", dir / "in.pdf", "-o", dir / "in.pdf", "--select", "z-1", "--overwrite"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(words_of(dir / "in.pdf"), (std::vector<std::string>{"p3", "p2", "p1"}));
  EXPECT_EQ(list_dir(dir.path().string()), std::vector<std::string>{"in.pdf"});
}

TEST(SplitCommand, PagesWritesOneFilePerPart) {
  TempDir dir;
  write_file(dir / "doc.pdf", numbered(9));
  fs::create_directories(dir / "out");
  // The list has a blank after a comma, and z stands for page 9. The last part is therefore 9-8,
  // named with the resolved number and written backwards.
  auto r = run_pdf_tools({"split", dir / "doc.pdf", dir / "out", "--pages", "1-3, 5,z-8"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "分割前的PDF页数:  9\n");
  EXPECT_EQ(list_dir(dir / "out"), (std::vector<std::string>{"doc_第1-3页.pdf", "doc_第5页.pdf", "doc_第9-8页.pdf"}));
  EXPECT_EQ(words_of(dir / "out/doc_第1-3页.pdf"), (std::vector<std::string>{"p1", "p2", "p3"}));
  EXPECT_EQ(words_of(dir / "out/doc_第9-8页.pdf"), (std::vector<std::string>{"p9", "p8"}));
  // The folder out2 was never created, yet the message expected is the one about the page number.
  // The valid 2 in the list does not save the run.
  r = run_pdf_tools({"split", dir / "doc.pdf", dir / "out2", "--pages", "2,10"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\"10\" is not a page"), std::string::npos) << r.err;
  // Two ways of splitting at once are a usage error, hence exit 2 instead of the 1 given for a
  // page that does not exist.
  r = run_pdf_tools({"split", dir / "doc.pdf", dir / "out", "--pages", "2", "--every", "2"});
  EXPECT_EQ(r.status, 2);
}
