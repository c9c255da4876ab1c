// Password protection and removal: read back with qpdf, MuPDF and poppler.
#include <gtest/gtest.h>

#include <filesystem>

#include "pdftools/crypt.h"
#include "pdftools/doc_tools.h"
#include "pdftools/error.h"
#include "support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::string numbered_pdf(int pages, const std::string& title = "") {
  std::vector<PageSpec> page_list;
  for (int k = 1; k <= pages; ++k) page_list.push_back(PageSpec{612, 792, {"page " + std::to_string(k)}});
  return make_pdf(page_list, title);
}

// qpdf --requires-password: 0 needs a password, 2 not encrypted, 3 encrypted but opens without one.
int requires_password(const std::string& pdf) { return run({"qpdf", "--requires-password", pdf}).status; }

}  // namespace

TEST(AddEncrypt, NeedsThePasswordInEveryReader) {
  TempDir dir;
  std::string src = corpus("outlines/pdfjs__nested_outline.pdf");  // 9 pages with an outline
  pdftools::add_encrypt(src, dir.path().string(), "Secret 42!");
  std::string out = dir / "加密.pdf";
  EXPECT_EQ(list_dir(dir.path().string()), std::vector<std::string>{"加密.pdf"});

  // qpdf: needs a password; with it: R4, AES-128, every permission.
  EXPECT_EQ(requires_password(out), 0);
  RunResult shown = run({"qpdf", "--show-encryption", "--password=Secret 42!", out});
  EXPECT_NE(shown.out.find("R = 4"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("AESv2"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("P = -4"), std::string::npos) << shown.out;
  EXPECT_NE(run({"qpdf", "--check", "--password=wrong", out}).status, 0);
  // MuPDF: locked without it, 9 pages with it.
  EXPECT_TRUE(pdftools::get_doc(out).is_locked());
  EXPECT_TRUE(pdftools::get_doc(out, "secret 42!").is_locked());
  EXPECT_EQ(pdftools::get_doc(out, "Secret 42!").page_count(), 9);
  // poppler: refuses without it; the pages read as the source's with it.
  EXPECT_NE(run({"pdfinfo", out}).status, 0);
  EXPECT_EQ(page_texts(out, "Secret 42!"), page_texts(src));
  // Only the pages travel: no outline.
  RunResult outline = run({"mutool", "show", "-p", "Secret 42!", out, "outline"});
  EXPECT_EQ(outline.status, 0) << outline.err;
  EXPECT_EQ(outline.out, "");
  EXPECT_FALSE(outline_of(src).empty());
}

TEST(AddEncrypt, EmptyPasswordSameFileZeroPagesAndRepeatedRuns) {
  TempDir dir;
  write_file(dir / "three.pdf", numbered_pdf(3));
  pdftools::add_encrypt(dir / "three.pdf", dir.path().string(), "");
  EXPECT_EQ(requires_password(dir / "加密.pdf"), 3);  // encrypted, opens without asking
  auto doc = pdftools::get_doc(dir / "加密.pdf");
  EXPECT_FALSE(doc.is_locked());
  EXPECT_EQ(doc.page_count(), 3);

  // The previous result (it opens without a password) as the source: read before it is replaced.
  pdftools::add_encrypt(dir / "加密.pdf", dir.path().string(), "c");
  EXPECT_EQ(requires_password(dir / "加密.pdf"), 0);
  EXPECT_EQ(pdftools::get_doc(dir / "加密.pdf", "c").page_count(), 3);
  EXPECT_EQ(page_texts(dir / "加密.pdf", "c"), page_texts(dir / "three.pdf"));

  // A second source into the same folder leaves only the second result.
  write_file(dir / "none.pdf", make_pdf({}));
  pdftools::add_encrypt(dir / "none.pdf", dir.path().string(), "pw");
  EXPECT_EQ(requires_password(dir / "加密.pdf"), 0);
  EXPECT_EQ(run({"qpdf", "--show-npages", "--password=pw", dir / "加密.pdf"}).out, "0\n");
  EXPECT_EQ(list_dir(dir.path().string()), (std::vector<std::string>{"none.pdf", "three.pdf", "加密.pdf"}));
}

TEST(AddEncrypt, RefusesBadInputAndLeavesNothing) {
  TempDir dir;
  write_file(dir / "two.pdf", numbered_pdf(2));
  auto expect_refused = [&](const std::string& src, const std::string& folder, const std::string& pw) {
    EXPECT_THROW(pdftools::add_encrypt(src, folder, pw), pdftools::Error) << src << " " << folder;
  };
  expect_refused(dir / "missing.pdf", dir.path().string(), "x");
  expect_refused(corpus("broken/qpdf__bad1.pdf"), dir.path().string(), "x");
  expect_refused(corpus("encrypted/pypdf__r4-aes-user-password.pdf"), dir.path().string(), "x");
  expect_refused(dir / "two.pdf", dir / "missing", "x");
  expect_refused(dir / "two.pdf", dir.path().string(), "密码");  // readers disagree on such passwords
  expect_refused(dir / "two.pdf", dir.path().string(), "mot de passe é");
  EXPECT_EQ(list_dir(dir.path().string()), std::vector<std::string>{"two.pdf"});
}

TEST(RemovePwd, WritesAnUnprotectedCopyKeepingOutlineAndMetadata) {
  TempDir dir;
  // An AES-128 copy of a document with an outline and a title, made by qpdf itself.
  std::string src = corpus("outlines/pdfjs__nested_outline.pdf");
  write_file(dir / "plain.pdf", numbered_pdf(2, "季度报告"));
  ASSERT_EQ(run({"qpdf", "--encrypt", "user pw", "owner", "128", "--use-aes=y", "--", src, dir / "报告.pdf"}).status, 0);
  fs::create_directories(dir / "out");
  pdftools::remove_pwd(dir / "报告.pdf", dir / "out", "user pw");
  std::string out = dir / "out/报告-解密.pdf";
  EXPECT_EQ(requires_password(out), 2);
  EXPECT_EQ(outline_of(out), outline_of(src));
  EXPECT_EQ(page_texts(out), page_texts(src));

  // An unencrypted source is copied; its metadata stays.
  pdftools::remove_pwd(dir / "plain.pdf", dir / "out", "anything");
  auto info = pdftools::get_info(pdftools::get_doc(dir / "out/plain-解密.pdf"));
  bool titled = false;
  for (const auto& e : info) titled |= e.key == "title" && e.value_text() == "季度报告";
  EXPECT_TRUE(titled);

  // Corpus files with their passwords, a non-ASCII one included.
  pdftools::remove_pwd(corpus("encrypted/pdfjs__issue6010_2.pdf"), dir / "out", "æøå");
  EXPECT_EQ(requires_password(dir / "out/pdfjs__issue6010_2-解密.pdf"), 2);
  pdftools::remove_pwd(corpus("encrypted/pypdf__r2-user-password.pdf"), dir / "out", "asdfzxcv");
  EXPECT_EQ(page_texts(dir / "out/pypdf__r2-user-password-解密.pdf"), page_texts(corpus("encrypted/pypdf__unencrypted.pdf")));
}

TEST(RemovePwd, RefusesWrongPasswordsAndMissingFolders) {
  TempDir dir;
  std::string src = corpus("encrypted/pypdf__r4-aes-user-password.pdf");
  try {
    pdftools::remove_pwd(src, dir.path().string(), "wrong");
    ADD_FAILURE() << "a wrong password was accepted";
  } catch (const pdftools::Error& e) {
    EXPECT_NE(std::string(e.what()).find("password"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("wrong"), std::string::npos) << "the password is shown: " << e.what();
  }
  EXPECT_THROW(pdftools::remove_pwd(src, dir.path().string(), ""), pdftools::Error);
  EXPECT_THROW(pdftools::remove_pwd(src, dir / "missing", "asdfzxcv"), pdftools::Error);
  EXPECT_THROW(pdftools::remove_pwd(dir / "missing.pdf", dir.path().string(), ""), pdftools::Error);
  EXPECT_TRUE(list_dir(dir.path().string()).empty());
  // A file with an empty user password opens with the empty text.
  pdftools::remove_pwd(corpus("encrypted/unst__copy-protected.pdf"), dir.path().string(), "");
  EXPECT_EQ(requires_password(dir / "unst__copy-protected-解密.pdf"), 2);
}
