#include <gtest/gtest.h>
#include <unistd.h>

#include "pdftools/doc_tools.h"
#include "pdftools/error.h"
#include "support/test_support.h"

using namespace testing_support;
using pdftools::Error;

namespace {

std::vector<std::string> names_of(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const auto& p : paths) names.push_back(fs::path(p).filename().string());
  return names;
}

std::vector<std::string> sorted_images(const std::vector<std::string>& files) {
  TempDir dir;
  for (const auto& f : files) write_file(dir / f, "x");
  return names_of(pdftools::get_images(dir.path().string()));
}

}  // namespace

TEST(FilenameKey, DigitsOfAnyScriptAreNumbers) {
  struct Case {
    const char* path;
    bool numeric;
    const char* value;
  } cases[] = {
      {"/a/007.png", true, "7"},
      {"/a/10.jpg", true, "10"},
      {"/a/０１２.png", true, "12"},  // full-width digits
      {"/a/٣.png", true, "3"},        // Arabic-Indic digit
      {"/a/0.png", true, "0"},
      {"/a/123456789012345678901234567890.png", true, "123456789012345678901234567890"},
      {"/a/1a.png", false, "1a"},
      {"/a/².png", false, "²"},  // a superscript is a digit but not a decimal digit
      {"/a/1.2.png", false, "1.2"},
      {"/a/-1.png", false, "-1"},
      {"/a/b.png", false, "b"},
  };
  for (const auto& c : cases) {
    auto key = pdftools::_filename_key(c.path);
    EXPECT_EQ(key.numeric, c.numeric) << c.path;
    EXPECT_EQ(key.numeric ? key.digits : key.text, c.value) << c.path;
  }
}

TEST(GetImages, OrdersNumbersByValueAndTextByCode) {
  EXPECT_EQ(sorted_images({"10.png", "2.png", "1.png"}), (std::vector<std::string>{"1.png", "2.png", "10.png"}));
  EXPECT_EQ(sorted_images({"b.png", "a.png", "A.png"}), (std::vector<std::string>{"A.png", "a.png", "b.png"}));
  EXPECT_EQ(sorted_images({"３.png", "12.png", "1.png"}), (std::vector<std::string>{"1.png", "３.png", "12.png"}));
  EXPECT_EQ(sorted_images({"100000000000000000001.png", "99999999999999999999.png"}),
            (std::vector<std::string>{"99999999999999999999.png", "100000000000000000001.png"}));
  // Hidden entries are not listed; subfolders are.
  EXPECT_EQ(sorted_images({".hidden.png", "2.png"}), (std::vector<std::string>{"2.png"}));
  EXPECT_TRUE(sorted_images({}).empty());
}

TEST(GetImages, MixedNumericAndTextNamesFail) {
  EXPECT_THROW(sorted_images({"1.png", "cover.png"}), Error);
}

TEST(GetImages, MissingFolderListsNothing) {
  TempDir dir;
  EXPECT_TRUE(pdftools::get_images(dir / "nope").empty());
}

TEST(OutputFolder, DerivedFromTheInputAndCreated) {
  TempDir dir;
  struct Case {
    std::string output, input, expected;
  } cases[] = {
      {"", dir / "report.pdf", dir / "report"},
      {"", dir / "report.tar.pdf", dir / "report.tar"},
      {"", dir / "report", dir / "report.images"},
      {"", dir / ".hidden", dir / ".hidden.images"},
      {"", dir / "sub/deeper/x.pdf", dir / "sub/deeper/x"},
      {dir / "given/nested", dir / "a.pdf", dir / "given/nested"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pdftools::_get_output_folder(c.output, c.input), c.expected) << c.input;
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.expected;
  }
}

TEST(OutputFolder, BareNameIsRelativeToTheWorkingDirectory) {
  TempDir dir;
  auto old = fs::current_path();
  fs::current_path(dir.path());
  std::string plain = pdftools::_get_output_folder("", "report");
  std::string with_ext = pdftools::_get_output_folder("", "report.pdf");
  fs::current_path(old);
  EXPECT_EQ(plain, "report.images");
  EXPECT_EQ(with_ext, "report");
  EXPECT_TRUE(fs::is_directory(dir.path() / "report.images"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "report"));
}

TEST(OutputFolder, UncreatableFolderFails) {
  TempDir dir;
  write_file(dir / "file", "x");
  EXPECT_THROW(pdftools::_get_output_folder(dir / "file/sub", dir / "a.pdf"), Error);
}

TEST(DocTools, InfoTextAndHtmlOfASmallDocument) {
  TempDir dir;
  write_file(dir / "a.pdf", make_pdf({{612, 792, {"First page"}}, {300, 400, {"Second {page}"}}}, "My {divs} Title"));
  auto doc = pdftools::get_doc(dir / "a.pdf");
  auto info = pdftools::get_info(doc);
  std::vector<std::string> keys;
  for (const auto& e : info) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "title", "author", "subject", "keywords", "creator",
                                            "producer", "creationDate", "modDate", "trapped", "encryption",
                                            "pageCount"}));
  EXPECT_EQ(info[1].value_text(), "My {divs} Title");
  EXPECT_EQ(info.back().value_text(), "2");
  EXPECT_EQ(info[0].value_text(), "PDF 1.4");

  std::string text = pdftools::get_text(doc);
  EXPECT_LT(text.find("First page"), text.find("Second {page}"));

  std::string html = pdftools::get_html(doc);
  const std::string head = "<!DOCTYPE html>\n<html>\n<head>\n<title>My {divs} Title</title>\n";
  EXPECT_EQ(html.substr(0, head.size()), head);
  EXPECT_EQ(html.substr(html.size() - 18), "\n</body>\n</html> \n");
  EXPECT_NE(html.find("id=\"page0\""), std::string::npos);
  EXPECT_NE(html.find("id=\"page1\""), std::string::npos);
  EXPECT_NE(html.find("Second {page}"), std::string::npos);
}

TEST(DocTools, ZeroPages) {
  TempDir dir;
  write_file(dir / "empty.pdf", make_pdf({}));
  auto doc = pdftools::get_doc(dir / "empty.pdf");
  EXPECT_EQ(pdftools::get_text(doc), "");
  std::string expected = pdftools::HTML_TEMPLATE;
  expected.replace(expected.find("{divs}"), 6, "");
  expected.replace(expected.find("{title}"), 7, "");
  EXPECT_EQ(pdftools::get_html(doc), expected);
  auto images = pdftools::convert_pdf_to_images(dir / "empty.pdf", dir / "out");
  EXPECT_TRUE(images.empty());
  EXPECT_TRUE(fs::is_directory(dir.path() / "out"));
}

TEST(DocTools, ParallelRenderingIsByteIdenticalToOneThread) {
  TempDir dir;
  std::vector<PageSpec> pages;
  for (int i = 0; i < 7; ++i) pages.push_back({200.0 + 10 * i, 300, {"Page " + std::to_string(i + 1), "more text"}});
  write_file(dir / "doc.pdf", make_pdf(pages));
  for (std::string type : {"png", "jpg"}) {
    auto one = pdftools::convert_pdf_to_images(dir / "doc.pdf", dir / ("one-" + type), type, "", 1);
    auto many = pdftools::convert_pdf_to_images(dir / "doc.pdf", dir / ("many-" + type), type, "", 4);
    ASSERT_EQ(one.size(), 7u);
    ASSERT_EQ(many.size(), 7u);
    for (size_t i = 0; i < one.size(); ++i) {
      EXPECT_EQ(read_file(one[i]), read_file(many[i])) << one[i];
      EXPECT_EQ(image_size(read_file(one[i])), std::make_pair(200 + 10 * static_cast<int>(i), 300));
    }
  }
}

TEST(DocTools, LockedDocumentIsRefusedClearly) {
  std::string file = corpus("encrypted/pypdf__r4-aes-user-password.pdf");
  auto locked = pdftools::get_doc(file, "wrong");
  EXPECT_TRUE(locked.is_locked());
  try {
    pdftools::get_text(locked);
    FAIL() << "a locked document gave text";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("password"), std::string::npos);
  }
  auto open = pdftools::get_doc(file, "asdfzxcv");
  EXPECT_FALSE(open.is_locked());
  EXPECT_EQ(open.page_count(), 1);
  EXPECT_FALSE(pdftools::get_text(open).empty());
}

TEST(MakePdfFromImages, FailuresWriteNothing) {
  TempDir dir;
  fs::create_directories(dir.path() / "empty");
  fs::create_directories(dir.path() / "mixed");
  write_file(dir / "mixed/1.png", make_png(4, 4));
  write_file(dir / "mixed/cover.png", make_png(4, 4));
  fs::create_directories(dir.path() / "notimage");
  write_file(dir / "notimage/1.png", make_png(4, 4));
  write_file(dir / "notimage/2.png", "this is text");
  fs::create_directories(dir.path() / "subfolder/2");
  write_file(dir / "subfolder/1.png", make_png(4, 4));
  for (std::string folder : {"empty", "mixed", "notimage", "subfolder", "missing"}) {
    std::string out = dir / (folder + ".pdf");
    EXPECT_THROW(pdftools::make_pdf_from_images(dir / folder, out), Error) << folder;
    EXPECT_FALSE(fs::exists(out)) << folder;
  }
  // No temporary file is left beside the outputs either.
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_TRUE(e.is_directory()) << e.path();
}
