// Failures people can act on: each kind of failure from a real failing input carries its code,
// a full disk loses nothing, damaged files that MuPDF misreads are read through qpdf, and names
// taken from input files never place an output outside its folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pdftools/convert.h"
#include "pdftools/crypt.h"
#include "pdftools/doc_tools.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"
#include "pdftools/markdown.h"
#include "pdftools/progress.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;
using pdftools::ErrorCode;

namespace {

// The code of the Error `fn` throws; a test fails when it throws nothing or something else.
std::optional<ErrorCode> code_of(const std::function<void()>& fn, std::string* text = nullptr) {
  try {
    fn();
  } catch (const pdftools::Error& e) {
    if (text) *text = pdftools::error_summary(e);
    return e.code();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not a pdftools::Error: " << e.what();
    return ErrorCode::Internal;
  }
  return std::nullopt;
}

std::string small_pdf() { return make_pdf({{612, 792, {"Hello trust"}}, {612, 792, {"Second page"}}}); }

// A PDF whose last cross-reference section (an appended update) lists no objects and names itself
// as the previous one: MuPDF reads it as a document of zero pages, qpdf and poppler reconstruct it.
std::string looping_xref_pdf(const std::vector<std::string>& page_texts) {
  std::string good = make_pdf([&] {
    std::vector<PageSpec> pages;
    for (const auto& t : page_texts) pages.push_back({300, 300, {t}});
    return pages;
  }());
  const size_t at = good.size();
  good += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1 /Root 1 0 R /Prev " + std::to_string(at) +
          " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
  return good;
}

}  // namespace

TEST(ErrorCodes, EachCodeFromARealFailingInput) {
  TempDir dir;
  const std::string good = dir / "good.pdf";
  write_file(good, small_pdf());
  const std::string text_as_pdf = dir / "notes.pdf";
  write_file(text_as_pdf, "These are plain notes, not a PDF at all.\nSecond line.\n");
  const std::string truncated = dir / "truncated.pdf";
  write_file(truncated, small_pdf().substr(0, 40));
  const std::string encrypted = corpus("encrypted/pypdf__r6-user-password.pdf");
  const std::string a_file = dir / "plain-file";
  write_file(a_file, "x");
  std::atomic<bool> cancel{true};
  const pdftools::Progress cancelled({}, &cancel);

  struct Case {
    const char* name;
    std::function<void()> run;
    ErrorCode expected;
    std::string path_in_text;  // the file the message must name
    const char* start = nullptr;  // how the message begins, when not with the code's own words
  } cases[] = {
      {"missing input", [&] { pdftools::get_doc(dir / "absent.pdf"); }, ErrorCode::InputMissing, dir / "absent.pdf"},
      {"text named .pdf (MuPDF)", [&] { pdftools::get_doc(text_as_pdf); }, ErrorCode::NotPdf, text_as_pdf},
      {"text named .pdf (qpdf)", [&] { pdftools::remove_pwd(text_as_pdf, dir.path().string(), ""); },
       ErrorCode::NotPdf, text_as_pdf},
      {"truncated PDF (MuPDF)", [&] { pdftools::get_doc(truncated); }, ErrorCode::Damaged, truncated},
      {"truncated PDF (qpdf)", [&] { pdftools::remove_pwd(truncated, dir.path().string(), ""); }, ErrorCode::Damaged,
       truncated},
      {"wrong password (MuPDF)", [&] { pdftools::get_text(pdftools::get_doc(encrypted, "wrong")); },
       ErrorCode::WrongPassword, ""},
      {"wrong password (qpdf)", [&] { pdftools::remove_pwd(encrypted, dir.path().string(), "wrong"); },
       ErrorCode::WrongPassword, encrypted, "the password does not open"},
      {"missing output folder", [&] { pdftools::pdf2txt(good, dir / "no/such/folder"); },
       ErrorCode::OutputNotWritable, dir / "no/such/folder"},
      {"output folder under a file", [&] { pdftools::pdf2txt(good, a_file + "/sub"); }, ErrorCode::OutputNotWritable,
       a_file + "/sub"},
      {"cancelled", [&] { pdftools::pdf2txt(good, dir.path().string(), cancelled); }, ErrorCode::Cancelled, ""},
  };
  if (!fs::exists(encrypted)) GTEST_SKIP() << "corpus file missing: " << encrypted;
  for (const auto& c : cases) {
    std::string text;
    auto code = code_of(c.run, &text);
    ASSERT_TRUE(code.has_value()) << c.name << ": no failure";
    EXPECT_EQ(pdftools::error_code_name(*code), pdftools::error_code_name(c.expected)) << c.name << ": " << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << c.name << ": " << text;
    if (!c.path_in_text.empty()) {
      EXPECT_NE(text.find(c.path_in_text), std::string::npos) << c.name << ": " << text;
    }
    // The main text is ours: it starts with what happened, not with a library's words.
    const std::string start = c.start ? c.start : std::string(pdftools::error_code_text(*code));
    EXPECT_EQ(text.rfind(start, 0), 0u) << c.name << ": " << text;
  }
  // No failed run left anything behind in the folder it wrote into.
  EXPECT_EQ(list_dir(dir.path().string()), (std::vector<std::string>{"good.pdf", "notes.pdf", "plain-file", "truncated.pdf"}));
}

TEST(ErrorCodes, SummaryIsOneLineWithMeaningPathAndDetail) {
  struct Case {
    pdftools::Error error;
    std::string expected;
  } cases[] = {
      {pdftools::Error(ErrorCode::Damaged, "cannot find startxref\nat offset 10", "/in/a.pdf"),
       "the PDF is damaged and cannot be read: /in/a.pdf (cannot find startxref at offset 10)"},
      {pdftools::Error(ErrorCode::DiskFull, "No space left on device", "/out/b.pdf"),
       "the disk is full: /out/b.pdf (No space left on device)"},
      // A text of ours that names the file is said as it is.
      {pdftools::Error(ErrorCode::WrongPassword, "the password does not open /in/c.pdf", "/in/c.pdf"),
       "the password does not open /in/c.pdf"},
      {pdftools::Error(ErrorCode::Internal, "an internal fault"), "an internal fault"},
      {pdftools::Error(ErrorCode::Cancelled, "cancelled"), "cancelled"},
  };
  for (const auto& c : cases) EXPECT_EQ(pdftools::error_summary(c.error), c.expected);
}

TEST(DamagedFiles, ZeroPagesInMupdfAreReadThroughQpdf) {
  TempDir dir;
  const std::string path = dir / "loop.pdf";
  write_file(path, looping_xref_pdf({"First looped", "Second looped", "Third looped"}));
  // The fixture shows the fault: MuPDF's own tool reads no page of it.
  auto info = run({"mutool", "info", path});
  ASSERT_NE(info.out.find("Pages: 0"), std::string::npos) << info.out << info.err;

  auto doc = pdftools::get_doc(path);
  ASSERT_EQ(doc.page_count(), 3);
  const std::string text = pdftools::get_text(doc);
  for (const char* line : {"First looped", "Second looped", "Third looped"}) {
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
  auto meta = pdftools::get_info(doc);
  ASSERT_FALSE(meta.empty());
  EXPECT_EQ(meta.back().key, "pageCount");
  EXPECT_EQ(meta.back().value_text(), "3");
  // The Markdown converter reads the same pages (it opens documents through its own analyser).
  const std::string md_dir = dir / "md";
  pdftools::pdf2markdown(path, md_dir);
  const std::string md = read_file(md_dir + "/loop.md");
  for (const char* line : {"First looped", "Second looped", "Third looped"}) {
    EXPECT_NE(md.find(line), std::string::npos) << md;
  }
  // The input is only read.
  EXPECT_EQ(read_file(path), looping_xref_pdf({"First looped", "Second looped", "Third looped"}));
}

// A damaged file MuPDF repairs into no page at all, and qpdf cannot read: an error for every reader,
// never an empty success.
TEST(DamagedFiles, NoPageRecoveredIsDamagedForTextAndMarkdown) {
  const std::string broken = corpus("broken/qpdf__issue-335a.pdf");
  if (!fs::exists(broken)) GTEST_SKIP() << "corpus file missing: " << broken;
  TempDir dir;
  EXPECT_EQ(code_of([&] { pdftools::pdf2txt(broken, dir.path().string()); }), ErrorCode::Damaged);
  EXPECT_EQ(code_of([&] { pdftools::pdf2markdown(broken, dir / "md"); }), ErrorCode::Damaged);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A document without pages is as unusable as one no reader can repair: nothing could be written
// from it but an empty result.
TEST(DamagedFiles, AnEmptyButValidPdfIsRefusedAsUnreadableFilesAre) {
  TempDir dir;
  const std::string empty = dir / "empty.pdf";
  write_file(empty,
             "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\n"
             "endobj\nxref\n0 3\n0000000000 65535 f \n0000000009 00000 n \n0000000058 00000 n \ntrailer\n"
             "<< /Size 3 /Root 1 0 R >>\nstartxref\n109\n%%EOF\n");
  EXPECT_EQ(code_of([&] { pdftools::get_doc(empty); }), ErrorCode::Damaged);
  const std::string garbage = dir / "garbage.pdf";
  write_file(garbage, "%PDF-1.7\n" + std::string(2000, 'z') + "\n%%EOF\n");
  EXPECT_EQ(code_of([&] { pdftools::get_doc(garbage).page_count(); }), ErrorCode::Damaged);
}

TEST(OutputNames, NamesFromFilesStayInsideTheFolder) {
  struct Case {
    const char* path;
    const char* base;
  } cases[] = {
      {"D:/in/a.b.pdf", "a.b"},  // ordinary names as get_file_name gives them
      {"D:\\in/report.pdf", "report"},
      {"/tmp/x/年度报告.pdf", "年度报告"},
      {"/in/...pdf", "未命名"},  // base ".."
      {"/in/..pdf", "未命名"},   // base "."
      {"/in/.pdf", "未命名"},    // base ""
      {"/in/", "未命名"},
      {"/in/a\nb.pdf", "a_b"},
      {"/in/tab\there\r.pdf", "tab_here_"},
      {"/in/bad\xff\xfe.pdf", "bad__"},
      {"/in/cut\xe5\xb9.pdf", "cut__"},     // a multi-byte sequence that ends early
      {"/in/\xed\xa0\x80x.pdf", "___x"},    // an encoded surrogate is not UTF-8
      {"/in/..hidden.pdf", "..hidden"},     // dots inside a name are harmless
  };
  for (const auto& c : cases) {
    const std::string base = pdftools::output_base_name(c.path);
    EXPECT_EQ(base, c.base) << c.path;
    EXPECT_EQ((fs::path("/out") / (base + ".md")).lexically_normal().parent_path(), fs::path("/out")) << c.path;
  }
}

namespace {

// A one-page PDF carrying an uncompressible 300×300 RGB image (270 kB): bigger than the small disk.
std::string big_image_pdf() {
  std::string pixels(300 * 300 * 3, '\0');
  std::mt19937 rng(7);
  for (auto& b : pixels) b = static_cast<char>(rng());
  RawPage page;
  page.width = page.height = 300;
  page.content = "q 300 0 0 300 0 0 cm /Im0 Do Q";
  page.resources = "/XObject << /Im0 4 0 R >>";
  return make_raw_pdf({page}, {pdf_stream("/Type /XObject /Subtype /Image /Width 300 /Height 300 /ColorSpace "
                                          "/DeviceRGB /BitsPerComponent 8",
                                          pixels)});
}

}  // namespace

TEST(FullDisk, FailedWritesSayDiskFullAndKeepTheOldFile) {
  TempDir dir;
  SmallDisk disk(dir / "disk", "200k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): full-disk case not run";
  const std::string out = dir / "disk";

  // A PDF written by qpdf (password removal) and a text output, each over an older file of the same name.
  const std::string pdf_in = dir / "big.pdf";
  write_file(pdf_in, big_image_pdf());
  std::vector<PageSpec> pages;
  for (int p = 0; p < 60; ++p) {
    PageSpec page;
    for (int l = 0; l < 50; ++l) page.lines.push_back("line " + std::to_string(l) + " of page " + std::to_string(p) + std::string(60, 'x'));
    pages.push_back(page);
  }
  const std::string text_in = dir / "long.pdf";
  write_file(text_in, make_pdf(pages));

  // A folder with one incompressible JPEG, bound into a PDF by MuPDF's writer.
  const std::string images_in = dir / "images";
  fs::create_directories(images_in);
  std::string noise(600 * 600 * 3, '\0');
  std::mt19937 rng(11);
  for (auto& b : noise) b = static_cast<char>(rng());
  write_file(images_in + "/1.jpg", encode_jpeg(600, 600, 3, noise, 95));

  struct Case {
    const char* name;
    std::string target;
    std::function<void()> run;
  } cases[] = {
      {"qpdf writer", out + "/big-解密.pdf", [&] { pdftools::remove_pwd(pdf_in, out, ""); }},
      // Encrypting stacks pipelines of qpdf's over ours that still write while the failure unwinds.
      {"qpdf encrypting writer", out + "/加密.pdf", [&] { pdftools::add_encrypt(pdf_in, out, "secret"); }},
      {"qpdf encrypting writer, AES-256", out + "/加密.pdf", [&] { pdftools::add_encrypt(pdf_in, out, "密码123"); }},
      {"text writer", out + "/long.txt", [&] { pdftools::pdf2txt(text_in, out); }},
      {"MuPDF writer", out + "/images.pdf", [&] { pdftools::img2pdf(images_in, out + "/images.pdf"); }},
  };
  for (const auto& c : cases) {
    const std::string old_bytes = "old content of " + c.target + "\n";
    write_file(c.target, old_bytes);
    std::string text;
    EXPECT_EQ(code_of(c.run, &text), ErrorCode::DiskFull) << c.name << ": " << text;
    // The failure names the file asked for, not the temporary file it was being written as.
    try {
      c.run();
    } catch (const pdftools::Error& e) {
      EXPECT_EQ(e.path(), c.target) << c.name << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).find(".pt-"), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_NE(text.find(c.target), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(read_file(c.target), old_bytes) << c.name;
    // Nothing but the old file: the temporary output is gone.
    EXPECT_EQ(list_dir(out), std::vector<std::string>{fs::path(c.target).filename().string()}) << c.name;
    fs::remove(c.target);
  }
}

TEST(OutputNames, FinalNamesNearTheFileNameLimitWork) {
  TempDir dir;
  // Base names whose ".txt" output is 251 to 255 bytes long: the longest names a folder takes.
  for (size_t length : {247u, 251u}) {
    const std::string base(length, 'n');
    const std::string input = dir / (base + ".pdf");
    write_file(input, make_pdf({{612, 792, {"Long name " + std::to_string(length)}}}));
    pdftools::pdf2txt(input, dir.path().string());
    EXPECT_NE(read_file(dir / (base + ".txt")).find("Long name " + std::to_string(length)), std::string::npos);
  }
}
