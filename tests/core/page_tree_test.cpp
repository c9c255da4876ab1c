// Broken page trees give their pages back in every operation (rebuilt from the page objects, as
// poppler would), a file without any page is refused instead of giving an empty result, and a
// written PDF keeps its source's protection.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pdftools/convert.h"
#include "pdftools/crypt.h"
#include "pdftools/doc_tools.h"
#include "pdftools/error.h"
#include "pdftools/markdown.h"
#include "pdftools/split.h"
#include "pdftools/watermark.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;
using pdftools::ErrorCode;

namespace {

// Four pages "Page 1" … "Page 4", objects 3 onwards, whose tree is given by the catalog (object 1)
// and the node at object 2. Their media box and resources are inherited from object 2.
std::string four_pages(const std::string& catalog, const std::string& node, const std::string& parent = "2 0 R") {
  std::vector<std::string> objects{catalog, node, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  for (int i = 0; i < 4; ++i) {
    const int page = 4 + 2 * i;
    objects.push_back("<< /Type /Page /Parent " + parent + " /Contents " + std::to_string(page + 1) + " 0 R >>");
    objects.push_back(pdf_stream("", "BT /F1 24 Tf 40 150 Td (Page " + std::to_string(i + 1) + ") Tj ET"));
  }
  return assemble_pdf(objects);
}

const std::string kInherited = "/MediaBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> >>";
const std::string kKids = "[4 0 R 6 0 R 8 0 R 10 0 R]";

// How many pages each reader finds: qpdf, MuPDF, poppler.
std::vector<std::string> readers_pages(const std::string& pdf) {
  std::string mutool = run({"mutool", "info", pdf}).out;
  const size_t at = mutool.find("Pages: ");
  std::string poppler = run({"pdfinfo", pdf}).out;
  const size_t pat = poppler.find("Pages:");
  return {run({"qpdf", "--show-npages", pdf}).out,
          at == std::string::npos ? "" : mutool.substr(at + 7, mutool.find('\n', at) - at - 7),
          pat == std::string::npos ? "" : std::to_string(std::atoi(poppler.c_str() + pat + 6))};
}

}  // namespace

TEST(PageTree, BrokenTreesGiveTheirPagesBack) {
  struct Case {
    const char* name;
    std::string pdf;
  } cases[] = {
      // The kids are there but the count says none: every reader goes by the count.
      {"count of zero", four_pages("<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids " + kKids +
                                                                             " /Count 0 " + kInherited + " >>")},
      // The tree lost its kids; the pages still name their parent.
      {"no kids", four_pages("<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 " + kInherited + " >>")},
      // The catalog points at an object that is not there.
      {"tree missing", four_pages("<< /Type /Catalog /Pages 40 0 R >>", "<< /Type /Pages /Kids " + kKids +
                                                                             " /Count 4 " + kInherited + " >>")},
      // The catalog points at a page instead of the tree.
      {"tree is a page", four_pages("<< /Type /Catalog /Pages 4 0 R >>", "<< /Type /Pages /Kids " + kKids +
                                                                              " /Count 4 " + kInherited + " >>")},
      // Kids that are no array, and a count that is right.
      {"kids not an array", four_pages("<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids 5 /Count 4 " + kInherited + " >>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string in = dir / "tree.pdf";
    write_file(in, c.pdf);
    // The fixture shows the fault: some reader finds no page, or cannot draw them.
    const auto before = readers_pages(in);
    EXPECT_TRUE(before != (std::vector<std::string>{"4\n", "4", "4"}) ||
                run({"mutool", "draw", "-o", dir / "x%d.png", in}).status != 0)
        << before[0] << before[1] << before[2];

    // Reading: MuPDF through the repaired copy, and the layout analyser.
    auto doc = pdftools::get_doc(in);
    ASSERT_EQ(doc.page_count(), 4);
    const std::string text = pdftools::get_text(doc);
    EXPECT_LT(text.find("Page 1"), text.find("Page 4")) << text;
    fs::create_directories(dir / "md");
    const std::string md = read_file(pdftools::pdf2markdown(in, dir / "md"));
    EXPECT_LT(md.find("Page 2"), md.find("Page 3")) << md;

    // Writing: every reader sees the four pages in the copies, in their order, at their size.
    pdftools::add_watermark(in, dir / "stamped.pdf", "DRAFT", 0.3, std::nullopt);
    pdftools::add_encrypt(in, dir.path().string(), "");
    for (const std::string out : {dir / "stamped.pdf", dir / "加密.pdf"}) {
      EXPECT_EQ(readers_pages(out), (std::vector<std::string>{"4\n", "4", "4"})) << out;
      const auto texts = page_texts(out);
      ASSERT_EQ(texts.size(), 4u) << out;
      for (int i = 0; i < 4; ++i) EXPECT_NE(texts[i].find("Page " + std::to_string(i + 1)), std::string::npos) << out;
      EXPECT_EQ(page_sizes(out)[3], std::make_pair(300.0, 300.0)) << out;
    }
    pdftools::split_pdf(in, dir / "part_", 3);
    EXPECT_EQ(page_texts(dir / "part_tree_第3页.pdf").at(0).substr(0, 6), "Page 3");
  }
}

// Without a page anywhere in the file there is nothing to recover: each operation refuses it, and
// nothing is written.
TEST(PageTree, NoPageAnywhereIsDamagedForEveryOperation) {
  TempDir dir;
  const std::string in = dir / "none.pdf";
  write_file(in, assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}));
  fs::create_directories(dir / "out");
  const std::string out = dir / "out";
  const struct {
    const char* name;
    std::function<void()> call;
  } calls[] = {
      {"text", [&] { pdftools::pdf2txt(in, out); }},
      {"html", [&] { pdftools::pdf_cv_html(in, out); }},
      {"images", [&] { pdftools::pdf2images(in, out); }},
      {"word", [&] { pdftools::pdf2word(in, out); }},
      {"excel", [&] { pdftools::pdf2excel(in, out); }},
      {"markdown", [&] { pdftools::pdf2markdown(in, out); }},
      {"compress", [&] { pdftools::compress(in, out); }},
      {"encrypt", [&] { pdftools::add_encrypt(in, out, "pw"); }},
      {"decrypt", [&] { pdftools::remove_pwd(in, out, ""); }},
      {"watermark", [&] { pdftools::add_watermark(in, out + "/w.pdf", "x", 0.5, std::nullopt); }},
      {"split", [&] { pdftools::split_pdf(in, out + "/"); }},
  };
  for (const auto& c : calls) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": succeeded";
    } catch (const pdftools::Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::Damaged) << c.name << ": " << e.what();
      EXPECT_EQ(e.path(), in) << c.name << ": " << e.what();
    }
  }
  EXPECT_TRUE(list_dir(out).empty());
}

// Copies of a protected PDF are protected alike: the user password still opens them, and only it.
TEST(Protection, CopiesKeepTheirSourcesPassword) {
  const std::string src = corpus("encrypted/pypdf__r4-aes-user-password.pdf");  // user password asdfzxcv
  if (!fs::exists(src)) GTEST_SKIP() << "corpus file missing: " << src;
  TempDir dir;
  const std::string pw = "asdfzxcv";
  pdftools::add_watermark(src, dir / "stamped.pdf", "机密", 0.5, std::nullopt, pw);
  pdftools::CompressOptions compress;
  compress.password = pw;
  fs::create_directories(dir / "small");
  pdftools::compress(src, dir / "small", compress);
  write_file(dir / "two.pdf", make_pdf({{300, 300, {"one"}}, {300, 300, {"two"}}}));
  run({"qpdf", "--encrypt", pw, "owner", "256", "--", dir / "two.pdf", dir / "two-locked.pdf"});
  pdftools::split_pdf(dir / "two-locked.pdf", dir / "part_", 0, pw);
  for (const std::string out : {dir / "stamped.pdf", dir / "small/pypdf__r4-aes-user-password.pdf",
                                dir / "part_two-locked_第2页.pdf"}) {
    SCOPED_TRACE(out);
    EXPECT_EQ(run({"qpdf", "--requires-password", out}).status, 0);  // needs a password
    EXPECT_NE(run({"qpdf", "--check", "--password=" + pw, out}).status, 2);
    EXPECT_FALSE(page_texts(out, pw).empty());
    EXPECT_TRUE(pdftools::get_doc(out).is_locked());
    EXPECT_FALSE(pdftools::get_doc(out, pw).is_locked());
  }
  EXPECT_NE(without_spaces(page_texts(dir / "stamped.pdf", pw)[0]).find("机密"), std::string::npos);
  // A wrong password opens none of it, and writes nothing.
  EXPECT_THROW(pdftools::add_watermark(src, dir / "x.pdf", "x", 0.5, std::nullopt, "nope"), pdftools::Error);
  EXPECT_FALSE(fs::exists(dir / "x.pdf"));
}

// pypdf leaves the key length out of AES encryption dictionaries. Every reader opens such a file;
// compressing it must too, and its copy must open as well (qpdf writes the missing length as 0).
TEST(Protection, AesWithoutKeyLengthCompresses) {
  const std::string src = corpus("chinese/mineru__3list_1table.pdf");
  if (!fs::exists(src)) GTEST_SKIP() << "corpus file missing: " << src;
  TempDir dir;
  ASSERT_EQ(run({"qpdf", "--encrypt", "", "owner", "128", "--use-aes=y", "--", src, dir / "aes.pdf"}).status, 0);
  std::string bytes = read_file(dir / "aes.pdf");
  const size_t at = bytes.find(" /Length 128 /O");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 12, std::string(12, ' '));  // the same offsets, no /Length
  write_file(dir / "nolength.pdf", bytes);
  ASSERT_EQ(readers_pages(dir / "nolength.pdf"), (std::vector<std::string>{"1\n", "1", "1"}));  // every reader opens it
  fs::create_directories(dir / "out");
  pdftools::compress(dir / "nolength.pdf", dir / "out");
  EXPECT_EQ(readers_pages(dir / "out/nolength.pdf"), (std::vector<std::string>{"1\n", "1", "1"}));
  EXPECT_EQ(without_spaces(page_texts(dir / "out/nolength.pdf")[0]), without_spaces(page_texts(src)[0]));
  EXPECT_EQ(run({"qpdf", "--requires-password", dir / "out/nolength.pdf"}).status, 3);  // still encrypted
}
