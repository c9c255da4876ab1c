// End-to-end: commands over several files and folders, one "Error:" line per file that failed,
// exit 1 when any failed; the one-file forms as they always were; passwords for every reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::string one_page(const std::string& text) { return make_pdf({{300, 300, {text}}}); }

std::vector<std::string> error_lines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A folder of five good files with a damaged one in the middle.
void fill_folder(const std::string& folder) {
  fs::create_directories(folder);
  for (int i = 1; i <= 6; ++i) write_file(folder + "/" + std::to_string(i) + ".pdf", one_page("file " + std::to_string(i)));
  write_file(folder + "/3.pdf", one_page("file 3").substr(0, 180));  // truncated
}

}  // namespace

// Every per-file command over a folder with a damaged file in the middle: the good ones written
// and readable, one "Error:" line naming the damaged one, exit 1, nothing else in the folder.
TEST(CliBatch, FolderWithADamagedFileInTheMiddle) {
  TempDir dir;
  fill_folder(dir / "in");
  struct Case {
    std::vector<std::string> args;        // "{in}" and "{out}" stand for the folders
    std::vector<std::string> written;     // in {out}, for the good files 1, 2, 4, 5, 6 ("#" for the number)
  } cases[] = {
      {{"compress", "{in}", "{out}"}, {"#.pdf"}},
      {{"pdf2text", "{in}", "-o", "{out}"}, {"#.txt"}},
      {{"pdf2html", "{in}", "-o", "{out}"}, {"#.html"}},
      {{"pdf2word", "{in}", "{out}"}, {"#.docx"}},
      {{"pdf2md", "{in}", "-o", "{out}"}, {"#.md"}},
      {{"split", "{in}", "{out}", "--every", "1"}, {"#_第1-1页.pdf"}},
      {{"encrypt", "{in}", "{out}", "-p", "pw"}, {"#-加密.pdf"}},
      {{"decrypt", "{in}", "{out}", "-p", ""}, {"#-解密.pdf"}},
      {{"watermark", "{in}", "{out}", "DRAFT"}, {"水印-#.pdf"}},
      {{"pdf2images", "{in}", "-o", "{out}"}, {"#/1.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const std::string out = dir / ("out-" + c.args[0]);
    fs::create_directories(out);
    std::vector<std::string> args;
    for (std::string a : c.args) args.push_back(a == "{in}" ? dir / "in" : a == "{out}" ? out : a);
    const RunResult r = run_pdf_tools(args);
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = error_lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("Error: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(dir / "in/3.pdf"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("damaged"), std::string::npos) << lines[0];
    std::vector<std::string> expected;
    for (int i : {1, 2, 4, 5, 6}) {
      for (std::string name : c.written) {
        name.replace(name.find('#'), 1, std::to_string(i));
        const std::string path = out + "/" + name;
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        expected.push_back(name.substr(0, name.find('/')));
      }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_dir(out), expected);  // nothing of the damaged file, no temporary file
  }
  // What was written reads back as its file.
  EXPECT_NE(read_file(dir / "out-pdf2text/5.txt").find("file 5"), std::string::npos);
  EXPECT_EQ(page_texts(dir / "out-encrypt/4-加密.pdf", "pw").at(0).substr(0, 6), "file 4");
  EXPECT_EQ(page_texts(dir / "out-compress/6.pdf").at(0).substr(0, 6), "file 6");
}

TEST(CliBatch, AllGoodIsExitZeroAndOneFileFormsKeepTheirMeaning) {
  TempDir dir;
  fs::create_directories(dir / "out");
  write_file(dir / "a.pdf", one_page("alpha"));
  write_file(dir / "b.pdf", one_page("beta"));
  // Several files before the folder.
  RunResult r = run_pdf_tools({"pdf2text", dir / "a.pdf", dir / "b.pdf", "-o", dir / "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(list_dir(dir / "out"), (std::vector<std::string>{"a.txt", "b.txt"}));
  // Printing several documents prints them in the order given.
  r = run_pdf_tools({"pdf2text", dir / "b.pdf", dir / "a.pdf"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(r.out.find("beta"), r.out.find("alpha")) << r.out;
  // watermark FILE OUTPUT_PDF TEXT still writes OUTPUT_PDF; with an existing folder, the window's name.
  r = run_pdf_tools({"watermark", dir / "a.pdf", dir / "stamped.pdf", "DRAFT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(page_texts(dir / "stamped.pdf").size(), 1u);
  r = run_pdf_tools({"watermark", dir / "a.pdf", dir / "b.pdf", dir / "out", "DRAFT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "out/水印-a.pdf"));
  EXPECT_TRUE(fs::is_regular_file(dir / "out/水印-b.pdf"));
  // Several files into a path that is no folder: refused before anything is written.
  r = run_pdf_tools({"watermark", dir / "a.pdf", dir / "b.pdf", dir / "nowhere", "DRAFT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nowhere"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  // encrypt of one file keeps its one name.
  r = run_pdf_tools({"encrypt", dir / "a.pdf", dir / "out", "-p", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "out/加密.pdf"));
}

// Two files of one name from two folders into one output folder: the first is written, the
// second refused by name rather than written over it.
TEST(CliBatch, TwoFilesOfOneNameDoNotReplaceEachOther) {
  TempDir dir;
  fs::create_directories(dir / "x");
  fs::create_directories(dir / "y");
  fs::create_directories(dir / "out");
  write_file(dir / "x/report.pdf", one_page("from x"));
  write_file(dir / "y/report.pdf", one_page("from y"));
  const RunResult r = run_pdf_tools({"compress", dir / "x/report.pdf", dir / "y/report.pdf", dir / "out"});
  EXPECT_EQ(r.status, 1);
  const auto lines = error_lines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_NE(lines[0].find(dir / "y/report.pdf"), std::string::npos) << lines[0];
  EXPECT_EQ(page_texts(dir / "out/report.pdf").at(0).substr(0, 6), "from x");
}

// A protected file through compress and pdf2md with -p: converted, and the copy protected alike.
TEST(CliBatch, PasswordOpensProtectedFilesForCompressAndMarkdown) {
  const std::string src = corpus("encrypted/pypdf__r4-aes-user-password.pdf");
  if (!fs::exists(src)) GTEST_SKIP() << "corpus file missing: " << src;
  TempDir dir;
  fs::create_directories(dir / "out");
  RunResult r = run_pdf_tools({"compress", src, dir / "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("password"), std::string::npos) << r.err;
  r = run_pdf_tools({"compress", src, dir / "out", "-p", "asdfzxcv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string copy = dir / "out/pypdf__r4-aes-user-password.pdf";
  EXPECT_EQ(run({"qpdf", "--requires-password", copy}).status, 0);
  EXPECT_EQ(page_texts(copy, "asdfzxcv"), page_texts(src, "asdfzxcv"));

  r = run_pdf_tools({"pdf2md", src, "-o", dir / "md", "-p", "asdfzxcv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(dir / "md/pypdf__r4-aes-user-password.md").find("pdf encryption test"), std::string::npos);
  r = run_pdf_tools({"pdf2md", src, "-o", dir / "md2", "-p", "wrong"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("password"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "md2/pypdf__r4-aes-user-password.md"));
}

// Output names over the file system's limit (an 82-character Chinese name gives 250 bytes; its
// copies' names are longer) are said to be too long, not an unwritable folder.
TEST(CliBatch, NameTooLongIsSaidSo) {
  TempDir dir;
  std::string name;
  for (int i = 0; i < 82; ++i) name += "报";
  write_file(dir / (name + ".pdf"), one_page("long"));
  fs::create_directories(dir / "out");
  const RunResult r = run_pdf_tools({"watermark", dir / (name + ".pdf"), dir / "out", "DRAFT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("file name is too long"), std::string::npos) << r.err;
  EXPECT_TRUE(list_dir(dir / "out").empty());
}
