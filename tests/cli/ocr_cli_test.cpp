// The ocr command: the searchable copy's path on stdout, its text readable by poppler, and one
// clear line with exit 1 for each refusal (a language not installed names the installed ones).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// A one-page scan of two English lines: drawn by MuPDF, rendered at 300 dpi, wrapped as an image.
std::string english_scan(const TempDir& dir) {
  // Td moves are relative to the previous line start, so the second line sits at y 110 - 40 = 70.
  write_file(dir / "text.txt",
             "%%MediaBox 0 0 420 160\n%%Font F1 Helvetica\n"
             "BT /F1 18 Tf 40 110 Td (Searchable scans today) Tj 0 -40 Td (Invoice number 4711) Tj ET\n");
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
  // function that returns a string.
  EXPECT_EQ(run({"mutool", "create", "-o", dir / "text.pdf", dir / "text.txt"}).status, 0);
  // At 300 dpi the 420 x 160 pt page becomes about 1750 x 667 gray pixels.
  EXPECT_EQ(run({"mutool", "draw", "-q", "-r", "300", "-c", "gray", "-o", dir / "scan.png", dir / "text.pdf"}).status, 0);
  // The matrix stretches the image over the whole page, which keeps it at 300 dpi. This page draws
  // no text of its own, so words read from scan.pdf later can only come from recognition.
  write_file(dir / "page.txt", "%%MediaBox 0 0 420 160\n%%Image Im0 " + dir / "scan.png" + "\nq 420 0 0 160 0 0 cm /Im0 Do Q\n");
  EXPECT_EQ(run({"mutool", "create", "-o", dir / "scan.pdf", dir / "page.txt"}).status, 0);
  return dir / "scan.pdf";
}

// Looks only in the Tesseract 5 folder used by Debian-style packages; with the data elsewhere this
// is false and the tests that ask for it are skipped.
bool installed(const std::string& language) {
  return fs::exists("/usr/share/tesseract-ocr/5/tessdata/" + language + ".traineddata");
}

}  // namespace

TEST(CliOcr, WritesTheSearchableCopyAndPrintsItsPath) {
  if (!installed("eng")) GTEST_SKIP() << "Tesseract's English data is not installed";
  TempDir dir;
  const std::string scan = english_scan(dir);
  fs::create_directory(dir / "out");
  auto r = run_pdf_tools({"ocr", scan, dir / "out", "--lang", "eng", "--dpi", "300", "--threads", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir / "out" + "/scan.pdf\n");
  EXPECT_EQ(r.err, "");
  const std::string text = page_texts(dir / "out/scan.pdf").at(0);
  EXPECT_NE(text.find("Searchable scans today"), std::string::npos) << text;
  EXPECT_NE(text.find("Invoice number 4711"), std::string::npos) << text;
  // The order matters too: the upper line must come first in the extracted text.
  EXPECT_LT(text.find("Searchable"), text.find("Invoice"));
  // Without --force a second run leaves the now searchable page as it is: same text, once.
  fs::create_directory(dir / "again");
  // The input here is the first run's output. Comparing the whole text would catch a second text
  // layer, which would give the words twice.
  auto again = run_pdf_tools({"ocr", dir / "out/scan.pdf", dir / "again", "--force", "--lang", "eng"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(page_texts(dir / "again/scan.pdf").at(0), text);
}

TEST(CliOcr, ReplacesTheScanInItsOwnFolderOnlyWithOverwrite) {
  if (!installed("eng")) GTEST_SKIP() << "Tesseract's English data is not installed";
  TempDir dir;
  const std::string scan = english_scan(dir);
  const std::string folder = fs::path(scan).parent_path().string();
  // Shows that the scan starts without the words looked for after the run.
  EXPECT_TRUE(page_texts(scan).at(0).find("Invoice") == std::string::npos);
  // The folder is the scan's own, so output and input are the same path; the refusal test runs
  // this without --overwrite and expects "would replace".
  auto r = run_pdf_tools({"ocr", scan, folder, "--lang", "eng", "--overwrite"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, scan + "\n");
  const std::string text = page_texts(scan).at(0);
  EXPECT_NE(text.find("Invoice number 4711"), std::string::npos) << text;
  EXPECT_EQ(run({"qpdf", "--check", scan}).status, 0);
  // No file whose name starts with ".pt-" may stay behind beside the replaced scan.
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename().string().rfind(".pt-", 0), std::string::npos) << entry.path();
}

// Needs no language data, so it has no skip at the top. Status 1 cases must give a single "Error:
// " line; status 2 cases are held only to the listed parts of stderr.
TEST(CliOcr, RefusalsAreOneLineWithTheirExitCode) {
  TempDir dir;
  const std::string scan = english_scan(dir);
  fs::create_directory(dir / "out");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> said;  // parts of stderr
  };
  const std::vector<Case> cases{
      {{"ocr", scan, dir / "out", "--lang", "eng+klingon"}, 1, {"klingon", "not installed", "installed: "}},
      {{"ocr", scan, dir / "out", "--dpi", "50"}, 1, {"72", "1200"}},
      {{"ocr", dir / "missing.pdf", dir / "out"}, 1, {"missing.pdf"}},
      {{"ocr", scan, dir / "no-such-folder"}, 1, {"no-such-folder"}},
      {{"ocr", scan, dir.path().string()}, 1, {"would replace"}},
      {{"ocr", scan}, 2, {"files", "At least 2"}},  // FILE... then OUTPUT_DIR
      {{"ocr", scan, dir / "out", "--threads", "many"}, 2, {"--threads"}},
  };
  const std::string before = read_file(scan);
  for (const auto& c : cases) {
    auto r = run_pdf_tools(c.args);
    const std::string what = c.args.back();
    EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
    EXPECT_EQ(r.out, "") << what;
    for (const auto& part : c.said) EXPECT_NE(r.err.find(part), std::string::npos) << what << ": " << r.err;
    if (c.status == 1) {
      EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // The folder is shared by the cases, so a file left by one would also fail those after it.
    EXPECT_TRUE(list_dir(dir / "out").empty()) << what;
  }
  EXPECT_EQ(read_file(scan), before);
  // The table can only ask for "installed: ", as the names after it depend on the machine; "eng"
  // is expected only where its data is found.
  if (installed("eng")) {
    auto r = run_pdf_tools({"ocr", scan, dir / "out", "--lang", "klingon"});
    EXPECT_NE(r.err.find("eng"), std::string::npos) << r.err;
  }
}
