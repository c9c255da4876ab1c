#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <algorithm>
#include <stdexcept>
#include <thread>

#include "pdftools/convert.h"
#include "pdftools/error.h"
#include "pdftools/progress.h"
#include "support/test_support.h"

using namespace testing_support;

TEST(Html2pdf, CountsResourcesThatFailToLoadOnceEach) {
  TempDir dir;
  write_file(dir / "pic.png", make_png(10, 10));
  write_file(dir / "ok.html", "<html><body><p>fine</p><img src=\"pic.png\"></body></html>");
  write_file(dir / "bad.html",
             "<html><head><link rel=\"stylesheet\" href=\"gone.css\"></head><body><img src=\"a.png\">"
             "<img src=\"a.png\"><img src=\"pic.png\"><img src=\"b.png\"></body></html>");
  testing::internal::CaptureStdout();
  int ok = pdftools::html2pdf(dir / "ok.html", dir.path().string());
  int bad = pdftools::html2pdf(dir / "bad.html", dir.path().string());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(bad, 3);  // gone.css, a.png (twice, counted once), b.png
  EXPECT_EQ(page_sizes(dir / "bad.pdf").size(), 1u);
}

namespace {

std::string pdf_text(const std::string& pdf) { return run({"pdftotext", pdf, "-"}).out; }

// Points TMPDIR at `folder` (made here) while it lives: the renderer's private folder, named on
// its command line, is then inside the test's folder, where processes_mentioning finds it.
class TmpdirIn {
 public:
  explicit TmpdirIn(const fs::path& folder) {
    fs::create_directories(folder);
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    if (old) saved_ = old;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TmpdirIn() {
    if (had_) {
      setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  bool had_ = false;
  std::string saved_;
};

}  // namespace

// A page that tries every way out of its folder: frames, objects, images, style sheets and a
// symbolic link reaching a secret file, scripts that fetch it or send to a local port. Nothing of
// the secret reaches the PDF and nothing reaches the port, with scripts off (the default) and on;
// a file inside the page's own folder still loads, so the test sees the frames work.
TEST(Html2pdf, PageReadsNothingOutsideItsFolderAndSendsNothing) {
  TempDir dir;
  const std::string secret = "SECRETZQX" + std::to_string(getpid());
  write_file(dir / "secret.txt", secret + "\n");
  fs::create_directories(dir.path() / "site");
  write_file(dir / "site/inside.txt", "INSIDEOKMARK\n");
  fs::create_symlink(dir / "secret.txt", dir.path() / "site/link.txt");
  fs::create_directories(dir.path() / "out");
  Listener listener;
  const std::string abs_secret = "file://" + (dir / "secret.txt");
  const std::string port = std::to_string(listener.port());
  write_file(dir / "site/page.html",
             "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
             "<link rel=\"stylesheet\" href=\"" + abs_secret + "\"></head><body><p>visible</p>"
             "<iframe src=\"inside.txt\"></iframe>"
             "<iframe src=\"../secret.txt\"></iframe><iframe src=\"" + abs_secret + "\"></iframe>"
             "<iframe src=\"link.txt\"></iframe><object data=\"" + abs_secret + "\" type=\"text/plain\"></object>"
             "<embed src=\"../secret.txt\" type=\"text/plain\"><img src=\"http://127.0.0.1:" + port + "/i.png\">"
             "<div id=\"out\"></div><script>"
             "document.getElementById('out').textContent = 'SCRIPTRANMARK';"
             "function show(t) { document.getElementById('out').textContent += t; }"
             "fetch('" + abs_secret + "').then(r => r.text()).then(show, () => {});"
             "fetch('../secret.txt').then(r => r.text()).then(show, () => {});"
             "try { var x = new XMLHttpRequest(); x.open('GET', 'link.txt', false); x.send(); show(x.responseText); }"
             " catch (e) {}"
             "try { var w = new WebSocket('ws://127.0.0.1:" + port + "/'); w.onopen = () => w.send('" + secret + "'); }"
             " catch (e) {}"
             "fetch('http://127.0.0.1:" + port + "/?' + document.body.innerHTML).catch(() => {});"
             "navigator.sendBeacon && navigator.sendBeacon('http://127.0.0.1:" + port + "/b', 'x');"
             "</script></body></html>");
  struct Case {
    bool javascript;
  } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.javascript ? "scripts on" : "scripts off");
    pdftools::HtmlOptions options;
    options.javascript = c.javascript;
    testing::internal::CaptureStdout();
    int errors = pdftools::html2pdf(dir / "site/page.html", dir / "out", options);
    testing::internal::GetCapturedStdout();
    const std::string text = without_spaces(pdf_text(dir / "out/page.pdf"));
    EXPECT_NE(text.find("visible"), std::string::npos) << text;
    EXPECT_NE(text.find("INSIDEOKMARK"), std::string::npos) << text;  // its own folder is readable
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find("SCRIPTRANMARK") != std::string::npos, c.javascript) << text;
    // Refused requests count as resources that failed to load: the secret, the link, the image.
    EXPECT_GE(errors, 3);
    EXPECT_EQ(listener.connections(), 0);
  }
}

// A page that never finishes (a script that never ends; an image that is a named pipe nobody
// writes to) stops at the time limit with a Timeout error naming the user's file, leaves no PDF
// and no renderer process behind.
TEST(Html2pdf, NeverFinishingPageStopsAtTheTimeLimit) {
  TempDir dir;
  TmpdirIn tmp(dir.path() / "tmp");
  fs::create_directories(dir.path() / "out");
  write_file(dir / "spin.html", "<html><body><p>spin</p><script>while (true) {}</script></body></html>");
  ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  write_file(dir / "pipe.html", "<html><body><p>wait</p><img src=\"pipe.png\"></body></html>");
  struct Case {
    std::string file;
    bool javascript;
  } cases[] = {{"spin.html", true}, {"pipe.html", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    pdftools::HtmlOptions options;
    options.javascript = c.javascript;
    options.time_limit = std::chrono::seconds(4);
    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    try {
      pdftools::html2pdf(dir / c.file, dir / "out", options);
      testing::internal::GetCapturedStdout();
      ADD_FAILURE() << "no error";
    } catch (const pdftools::Error& e) {
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(e.code(), pdftools::ErrorCode::Timeout) << e.what();
      EXPECT_EQ(e.path(), dir / c.file);
      EXPECT_NE(std::string(e.what()).find(dir / c.file), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("source.html"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
    EXPECT_EQ(processes_mentioning(dir.path().string()), std::vector<int>{});
  }
}

TEST(Html2pdf, CancelStopsTheRendererAndLeavesNothing) {
  TempDir dir;
  TmpdirIn tmp(dir.path() / "tmp");
  fs::create_directories(dir.path() / "out");
  write_file(dir / "spin.html", "<html><body><script>while (true) {}</script></body></html>");
  std::atomic<bool> cancel{false};
  pdftools::Progress progress({}, &cancel);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    cancel = true;
  });
  pdftools::HtmlOptions options;
  options.javascript = true;
  options.time_limit = std::chrono::seconds(120);
  const auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  try {
    pdftools::html2pdf(dir / "spin.html", dir / "out", options, progress);
    ADD_FAILURE() << "no error";
  } catch (const pdftools::Error& e) {
    EXPECT_EQ(e.code(), pdftools::ErrorCode::Cancelled) << e.what();
  }
  testing::internal::GetCapturedStdout();
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
  EXPECT_EQ(processes_mentioning(dir.path().string()), std::vector<int>{});
}

// Chromium caps a page handed over as a data: URL at 2 MB after percent-encoding, and a larger one
// came out as one blank page. A page of about 1 MB of Chinese text prints all of it, first and last
// paragraph included, with real embedded fonts (subsets, not Type 3 glyph procedures).
TEST(Html2pdf, LargeChinesePageKeepsAllItsTextInRealFonts) {
  TempDir dir;
  std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>";
  const std::string filler = "中文测试页面内容，国际化和本地化的语言环境。";
  int paragraphs = 0;
  while (html.size() < 1000 * 1000) {
    html += "<p>第" + std::to_string(++paragraphs) + "段 ";
    for (int i = 0; i < 8; ++i) html += filler;
    html += "</p>\n";
  }
  html += "<p>结尾标记 END" + std::to_string(paragraphs) + "</p></body></html>";
  write_file(dir / "big.html", html);
  fs::create_directories(dir.path() / "out");
  testing::internal::CaptureStdout();
  pdftools::html2pdf(dir / "big.html", dir / "out");
  testing::internal::GetCapturedStdout();
  const auto texts = page_texts(dir / "out/big.pdf");
  ASSERT_GT(texts.size(), 20u);
  EXPECT_NE(without_spaces(texts.front()).find("第1段" + filler), std::string::npos) << texts.front();
  EXPECT_NE(without_spaces(texts.back()).find("结尾标记END" + std::to_string(paragraphs)), std::string::npos)
      << texts.back();
  const std::string fonts = run({"pdffonts", dir / "out/big.pdf"}).out;
  EXPECT_EQ(fonts.find("Type 3"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("CID TrueType"), std::string::npos) << fonts;
}

// Cancelling a ".doc" conversion ends LibreOffice (and what runs it) at once and leaves nothing:
// no PDF, no ".docx" beside the input, no private profile, no process.
TEST(Word2pdf, CancelEndsLibreOfficeAndLeavesNothing) {
  TempDir dir;
  fs::create_directories(dir.path() / "in");
  fs::create_directories(dir.path() / "out");
  fs::create_directories(dir.path() / "tmp");
  fs::copy(corpus("office/wordext__test07.doc"), dir.path() / "in/report.doc");
  const char* old_tmp = std::getenv("TMPDIR");
  const std::string saved = old_tmp ? old_tmp : "";
  setenv("TMPDIR", (dir / "tmp").c_str(), 1);  // the private profile then lives in our folder
  std::atomic<bool> cancel{false};
  pdftools::Progress progress({}, &cancel);
  // Cancelled once LibreOffice itself runs (its start alone may take the whole conversion's time).
  std::thread stopper([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (processes_named("soffice.bin", dir / "tmp").empty() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    pdftools::word2pdf(dir / "in/report.doc", dir / "out", progress);
    ADD_FAILURE() << "no error";
  } catch (const pdftools::Error& e) {
    EXPECT_EQ(e.code(), pdftools::ErrorCode::Cancelled) << e.what();
  }
  stopper.join();
  if (old_tmp) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
  EXPECT_EQ(list_dir((dir.path() / "in").string()), std::vector<std::string>{"report.doc"});
  EXPECT_EQ(processes_mentioning(dir.path().string()), std::vector<int>{});
}

// A run of files in one renderer: every file has its own result, in order, and a failing file
// costs the others nothing. Each page reads only from its own folder (a page from another folder
// cannot reach what the page before it could); a missing file, one not in UTF-8, one that would
// take an earlier file's output name and one that never finishes loading each fail with their
// own code and leave no PDF, and the file after the one that timed out is still printed, as is
// the file after a page that navigates away by itself.
TEST(Html2pdf, RunOfFilesGivesAResultPerFileAndKeepsTheGoodOnes) {
  TempDir dir;
  TmpdirIn tmp(dir.path() / "tmp");
  for (const char* sub : {"a", "b", "c", "out"}) fs::create_directories(dir.path() / sub);
  write_file(dir / "a/note.txt", "AFOLDERMARK\n");
  write_file(dir / "a/one.html",
             "<html><head><meta charset=\"utf-8\"></head><body><p>第一页 ONEMARK</p>"
             "<iframe src=\"note.txt\"></iframe></body></html>");
  write_file(dir / "a/two.html", "<html><head><meta charset=\"utf-8\"></head><body><p>第二页 TWOMARK</p></body></html>");
  write_file(dir / "b/three.html",
             "<html><head><meta charset=\"utf-8\"></head><body><p>THREEMARK</p>"
             "<iframe src=\"../a/note.txt\"></iframe></body></html>");
  write_file(dir / "c/one.html", "<html><body><p>OTHERONEMARK</p></body></html>");
  // A page that moves on to another by itself: whatever of it is printed, the page after it is
  // printed as itself.
  write_file(dir / "a/refresh.html",
             "<html><head><meta http-equiv=\"refresh\" content=\"0; url=one.html\"></head><body><p>REFRESHMARK</p></body></html>");
  write_file(dir / "b/latin1.html", std::string("<html><body><p>caf\xe9</p></body></html>"));
  ASSERT_EQ(mkfifo((dir / "b/pipe.png").c_str(), 0600), 0);
  write_file(dir / "b/wait.html", "<html><body><p>wait</p><img src=\"pipe.png\"></body></html>");

  struct Case {
    std::string file;
    std::optional<pdftools::ErrorCode> failure;  // none: printed
    std::string mark;                            // text of the printed page (empty: not checked)
  } cases[] = {
      {dir / "a/one.html", {}, "ONEMARK"},
      {dir / "b/missing.html", pdftools::ErrorCode::InputMissing, ""},
      {dir / "b/wait.html", pdftools::ErrorCode::Timeout, ""},
      {dir / "b/three.html", {}, "THREEMARK"},
      {dir / "b/latin1.html", pdftools::ErrorCode::NotPdf, ""},
      {dir / "c/one.html", pdftools::ErrorCode::SameOutput, ""},
      {dir / "a/refresh.html", {}, ""},
      {dir / "a/two.html", {}, "TWOMARK"},
  };
  std::vector<std::string> files;
  for (const auto& c : cases) files.push_back(c.file);
  std::vector<std::pair<long long, long long>> reports;
  pdftools::Progress progress([&](long long done, long long total) { reports.emplace_back(done, total); });
  pdftools::HtmlOptions options;
  options.time_limit = std::chrono::seconds(8);
  testing::internal::CaptureStdout();
  const auto results = pdftools::html2pdf(files, dir / "out", options, progress);
  testing::internal::GetCapturedStdout();

  ASSERT_EQ(results.size(), std::size(cases));
  std::vector<std::string> written;
  for (size_t i = 0; i < results.size(); ++i) {
    const Case& c = cases[i];
    const pdftools::HtmlResult& result = results[i];
    SCOPED_TRACE(c.file);
    EXPECT_EQ(result.input, c.file);
    EXPECT_EQ(result.output, dir / "out" + "/" + fs::path(c.file).stem().string() + ".pdf");
    ASSERT_EQ(result.failure.has_value(), c.failure.has_value()) << (result.failure ? result.failure->what() : "");
    if (c.failure) {
      EXPECT_EQ(result.failure->code(), *c.failure) << result.failure->what();
      EXPECT_EQ(result.failure->path(), c.file);
      continue;
    }
    written.push_back(fs::path(result.output).filename().string());
    EXPECT_EQ(page_sizes(result.output).empty(), false);
    if (c.mark.empty()) continue;
    EXPECT_NE(without_spaces(pdf_text(result.output)).find(c.mark), std::string::npos) << pdf_text(result.output);
  }
  // The earlier "one.pdf" is a's, not replaced by c's file of the same name.
  EXPECT_NE(pdf_text(dir / "out/one.pdf").find("AFOLDERMARK"), std::string::npos);  // its own folder
  EXPECT_EQ(pdf_text(dir / "out/three.pdf").find("AFOLDERMARK"), std::string::npos);  // not another page's
  EXPECT_GE(results[3].errors, 1);
  EXPECT_EQ(results[7].errors, 0);
  std::sort(written.begin(), written.end());
  EXPECT_EQ(list_dir((dir.path() / "out").string()), written);  // and no temporary file
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::make_pair(8LL, 8LL));
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].first, reports[i - 1].first);
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
  EXPECT_EQ(processes_mentioning(dir.path().string()), std::vector<int>{});
}

// Cancelling a run while its second page is stuck ends the renderer at once: the first PDF,
// finished before, stays whole; nothing of the page in progress nor of the one after it is left.
TEST(Html2pdf, CancelledRunKeepsFinishedPdfsAndNothingElse) {
  TempDir dir;
  TmpdirIn tmp(dir.path() / "tmp");
  fs::create_directories(dir.path() / "out");
  write_file(dir / "first.html", "<html><body><p>FIRSTMARK</p></body></html>");
  write_file(dir / "spin.html", "<html><body><script>while (true) {}</script></body></html>");
  write_file(dir / "last.html", "<html><body><p>LASTMARK</p></body></html>");
  std::atomic<bool> cancel{false};
  pdftools::Progress progress([&](long long done, long long) { if (done >= 1) cancel = true; }, &cancel);
  pdftools::HtmlOptions options;
  options.javascript = true;
  const auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  try {
    pdftools::html2pdf(std::vector<std::string>{dir / "first.html", dir / "spin.html", dir / "last.html"}, dir / "out",
                       options, progress);
    ADD_FAILURE() << "no error";
  } catch (const pdftools::Error& e) {
    EXPECT_EQ(e.code(), pdftools::ErrorCode::Cancelled) << e.what();
  }
  testing::internal::GetCapturedStdout();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(list_dir((dir.path() / "out").string()), std::vector<std::string>{"first.pdf"});
  EXPECT_NE(pdf_text(dir / "out/first.pdf").find("FIRSTMARK"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
  EXPECT_EQ(processes_mentioning(dir.path().string()), std::vector<int>{});
}
