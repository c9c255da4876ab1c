// Password protection and removal: read back with qpdf, MuPDF and poppler.
#include <gtest/gtest.h>

#include <atomic>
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

  // A document without pages gives no encrypted copy: refused, the earlier result left alone.
  write_file(dir / "none.pdf", make_pdf({}));
  try {
    pdftools::add_encrypt(dir / "none.pdf", dir.path().string(), "pw");
    ADD_FAILURE() << "a document without pages was encrypted";
  } catch (const pdftools::Error& e) {
    EXPECT_EQ(e.code(), pdftools::ErrorCode::Damaged) << e.what();
  }
  EXPECT_EQ(page_texts(dir / "加密.pdf", "c"), page_texts(dir / "three.pdf"));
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
  try {
    pdftools::remove_pwd(src, dir.path().string(), "密码123");
    ADD_FAILURE() << "a wrong Chinese password was accepted";
  } catch (const pdftools::Error& e) {
    EXPECT_EQ(e.code(), pdftools::ErrorCode::WrongPassword) << e.what();
  }
  EXPECT_THROW(pdftools::remove_pwd(src, dir / "missing", "asdfzxcv"), pdftools::Error);
  EXPECT_THROW(pdftools::remove_pwd(dir / "missing.pdf", dir.path().string(), ""), pdftools::Error);
  EXPECT_TRUE(list_dir(dir.path().string()).empty());
  // A file with an empty user password opens with the empty text.
  pdftools::remove_pwd(corpus("encrypted/unst__copy-protected.pdf"), dir.path().string(), "");
  EXPECT_EQ(requires_password(dir / "unst__copy-protected-解密.pdf"), 2);
}

// Passwords beyond ASCII: AES-256 with the password as UTF-8, which qpdf, MuPDF and poppler agree
// on; ASCII ones keep AES-128.
TEST(AddEncrypt, NonAsciiPasswordsOpenInEveryReader) {
  struct Case {
    std::string password;
    const char* revision;
    const char* cipher;
  } cases[] = {
      {"密码123", "R = 6", "AESv3"},
      {"mot de passe é", "R = 6", "AESv3"},
      {"tab\there", "R = 6", "AESv3"},  // a control character is no printable ASCII either
      {"plain ascii 123", "R = 4", "AESv2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    TempDir dir;
    write_file(dir / "two.pdf", numbered_pdf(2));
    pdftools::add_encrypt(dir / "two.pdf", dir.path().string(), c.password);
    std::string out = dir / "加密.pdf";
    // qpdf
    EXPECT_EQ(requires_password(out), 0);
    RunResult shown = run({"qpdf", "--show-encryption", "--password=" + c.password, out});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find(c.revision), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find(c.cipher), std::string::npos) << shown.out;
    // MuPDF, through the library and through mutool.
    EXPECT_TRUE(pdftools::get_doc(out).is_locked());
    EXPECT_EQ(pdftools::get_doc(out, c.password).page_count(), 2);
    RunResult mu = run({"mutool", "info", "-p", c.password, out});
    EXPECT_EQ(mu.status, 0) << mu.err;
    EXPECT_NE(mu.out.find("Pages: 2"), std::string::npos) << mu.out;
    EXPECT_NE(run({"mutool", "info", "-p", "wrong", out}).status, 0);
    // poppler
    RunResult info = run({"pdfinfo", "-upw", c.password, out});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\nPages:           2\n"), std::string::npos) << info.out;
    EXPECT_NE(run({"pdfinfo", "-upw", "wrong", out}).status, 0);
    EXPECT_EQ(page_texts(out, c.password), page_texts(dir / "two.pdf"));
    // And back: the password removed with the same text.
    fs::create_directories(dir / "out");
    pdftools::remove_pwd(out, dir / "out", c.password);
    EXPECT_EQ(requires_password(dir / "out/加密-解密.pdf"), 2);
    EXPECT_EQ(page_texts(dir / "out/加密-解密.pdf"), page_texts(dir / "two.pdf"));
  }
}

// 128-bit files protected by other programs with a Chinese password hold it as UTF-8 bytes or in
// the Chinese Windows code page; the typed password opens both.
TEST(RemovePwd, ChinesePasswordsOfOtherPrograms) {
  const std::string typed = "密码123";
  const std::string gbk = "\xC3\xDC\xC2\xEB" "123";  // 密码 in GBK / GB18030
  struct Case {
    const char* name;
    std::vector<std::string> encrypt;
  } cases[] = {
      {"AES-256", {"qpdf", "--encrypt", typed, typed, "256", "--"}},
      {"AES-128, UTF-8 bytes", {"qpdf", "--password-mode=bytes", "--encrypt", typed, typed, "128", "--use-aes=y", "--"}},
      {"AES-128, GB18030 bytes", {"qpdf", "--password-mode=bytes", "--encrypt", gbk, gbk, "128", "--use-aes=y", "--"}},
      {"RC4-128, GB18030 bytes", {"qpdf", "--password-mode=bytes", "--allow-weak-crypto", "--encrypt", gbk, gbk, "128", "--use-aes=n", "--"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "plain.pdf", numbered_pdf(3));
    auto argv = c.encrypt;
    argv.push_back(dir / "plain.pdf");
    argv.push_back(dir / "locked.pdf");
    RunResult made = run(argv);
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(requires_password(dir / "locked.pdf"), 0);
    pdftools::remove_pwd(dir / "locked.pdf", dir.path().string(), typed);
    EXPECT_EQ(requires_password(dir / "locked-解密.pdf"), 2);
    EXPECT_EQ(page_texts(dir / "locked-解密.pdf"), page_texts(dir / "plain.pdf"));
  }
}

// Progress in pages, and a cancel that leaves nothing behind.
TEST(Passwords, ReportProgressAndCancelCleanly) {
  TempDir dir;
  write_file(dir / "doc.pdf", numbered_pdf(40));
  for (bool encrypt : {true, false}) {
    SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
    fs::create_directories(dir / "out");
    std::vector<std::pair<long long, long long>> seen;
    pdftools::Progress watch([&](long long done, long long total) { seen.emplace_back(done, total); });
    if (encrypt)
      pdftools::add_encrypt(dir / "doc.pdf", dir / "out", "pw", watch);
    else
      pdftools::remove_pwd(dir / "doc.pdf", dir / "out", "", watch);
    ASSERT_FALSE(seen.empty());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].second, 40);
      EXPECT_LE(seen[i].first, 40);
      if (i) {
        EXPECT_GE(seen[i].first, seen[i - 1].first);
      }
    }
    EXPECT_EQ(seen.back().first, 40);
    fs::remove_all(dir / "out");

    fs::create_directories(dir / "out");
    std::atomic<bool> cancel{false};
    int calls = 0;
    pdftools::Progress stop([&](long long, long long) {
      if (++calls == 2) cancel = true;
    }, &cancel);
    try {
      if (encrypt)
        pdftools::add_encrypt(dir / "doc.pdf", dir / "out", "pw", stop);
      else
        pdftools::remove_pwd(dir / "doc.pdf", dir / "out", "", stop);
      ADD_FAILURE() << "not cancelled";
    } catch (const pdftools::Error& e) {
      EXPECT_EQ(e.code(), pdftools::ErrorCode::Cancelled) << e.what();
    }
    EXPECT_TRUE(list_dir(dir / "out").empty());
    fs::remove_all(dir / "out");
  }
}
