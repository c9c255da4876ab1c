// The command line people can trust: one English line and exit 1 on failure, exit 2 on a usage
// error, help for every command, stdout checked, compress never replaces its input unasked, and
// Ctrl-C or SIGTERM leave no temporary file or folder behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

extern char** environ;

namespace {

std::string small_pdf() { return make_pdf({{612, 792, {"Hello trust"}}, {612, 792, {"Second page"}}}); }

int line_count(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

const std::vector<std::string> kCommands = {"pdfmeta",  "pdf2text", "pdf2html", "pdf2images", "images2pdf",
                                            "pdf2excel", "pdf2word", "word2pdf", "html2pdf",   "compress",
                                            "merge",     "split",    "pages",    "encrypt",  "decrypt",    "watermark",
                                            "pdf2md",    "ocr"};

}  // namespace

TEST(CliTrust, VersionAndHelpForEveryCommandAndOption) {
  auto version = run_pdf_tools({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(std::regex_search(version.out, std::regex(R"(^pdf_tools \d+\.\d+\.\d+\n$)"))) << version.out;

  auto top = run_pdf_tools({"--help"});
  EXPECT_EQ(top.status, 0);
  for (const auto& cmd : kCommands) {
    // Every command is listed with a description on the top-level help.
    EXPECT_TRUE(std::regex_search(top.out, std::regex("\n  " + cmd + " +\\S"))) << cmd << " has no description:\n" << top.out;
    auto help = run_pdf_tools({cmd, "--help"});
    EXPECT_EQ(help.status, 0) << cmd;
    // Each positional and option line carries a text after its name and type: a line of the
    // option list that ends right after the name (and a type word) has none.
    std::vector<std::string> lines;
    {
      std::istringstream in(help.out);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    bool in_list = false;
    int entries = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (line == "Positionals:" || line == "Options:") {
        in_list = true;
        continue;
      }
      if (line.rfind("  ", 0) != 0) {
        in_list = false;
        continue;
      }
      if (!in_list || line.rfind("    ", 0) == 0) continue;  // a description on a line of its own
      ++entries;
      // The text follows the name after a gap, or, for a long name, on the next line.
      const bool same_line = std::regex_search(line, std::regex(R"(^  \S.*\S {2,}\S)"));
      const bool next_line = i + 1 < lines.size() && std::regex_search(lines[i + 1], std::regex(R"(^ {6,}\S)"));
      EXPECT_TRUE(same_line || next_line) << cmd << ": no help text for \"" << line << "\"";
    }
    EXPECT_GE(entries, 2) << cmd << ":\n" << help.out;  // --help and at least one argument
  }
}

TEST(CliTrust, UsageErrorsExitTwoAndFailuresExitOneWithOneLine) {
  TempDir dir;
  write_file(dir / "good.pdf", small_pdf());
  write_file(dir / "notes.pdf", "plain notes, not a PDF\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string start;  // how stderr begins
  } cases[] = {
      {{}, 2, ""},
      {{"no-such-command"}, 2, ""},
      {{"pdf2images"}, 2, ""},
      {{"pdf2images", dir / "good.pdf", "-t", "gif"}, 2, ""},
      {{"images2pdf", dir.path().string()}, 2, ""},
      {{"pdfmeta", dir / "absent.pdf"}, 1, "Error: file not found"},
      {{"pdf2text", dir / "notes.pdf"}, 1, "Error: not a PDF file"},
      {{"decrypt", dir / "notes.pdf", dir.path().string(), "-p", "x"}, 1, "Error: not a PDF file"},
      {{"pdf2html", dir / "good.pdf", "-p", ""}, 0, ""},
  };
  for (const auto& c : cases) {
    auto r = run_pdf_tools(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(r.status, c.status) << joined << "\n" << r.err;
    if (c.status == 2) {
      EXPECT_FALSE(r.err.empty()) << joined;
    }
    if (c.status == 0) {
      EXPECT_EQ(r.err, "") << joined;  // no progress or anything else when stderr is no terminal
    }
    if (c.status == 1) {
      EXPECT_EQ(line_count(r.err), 1) << joined << "\n" << r.err;
      EXPECT_EQ(r.err.rfind(c.start, 0), 0u) << joined << "\n" << r.err;
    }
  }
}

TEST(CliTrust, WritesToAFullStdoutFail) {
  TempDir dir;
  write_file(dir / "good.pdf", small_pdf());
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  for (const char* cmd : {"pdf2text", "pdfmeta", "pdf2html"}) {
    auto r = run({"/bin/sh", "-c", "exec \"$0\" \"$1\" \"$2\" > /dev/full", PDF_TOOLS_EXE, cmd, dir / "good.pdf"});
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(line_count(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the disk is full"), std::string::npos) << r.err;
  }
  // The same command into a working stdout succeeds and prints the text.
  auto ok = run_pdf_tools({"pdf2text", dir / "good.pdf"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_NE(ok.out.find("Hello trust"), std::string::npos);
}

TEST(CliTrust, CompressIntoTheInputsOwnFolderNeedsOverwrite) {
  TempDir dir;
  const std::string input = dir / "report.pdf";
  const std::string original = make_pdf({{612, 792, {"Compress me", "Twice"}}, {612, 792, {"Page two"}}});
  write_file(input, original);
  auto refused = run_pdf_tools({"compress", input, dir.path().string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(line_count(refused.err), 1) << refused.err;
  EXPECT_NE(refused.err.find("--overwrite"), std::string::npos) << refused.err;
  EXPECT_EQ(read_file(input), original);
  EXPECT_EQ(list_dir(dir.path().string()), std::vector<std::string>{"report.pdf"});

  // The same folder named differently is still the input's folder.
  auto refused2 = run_pdf_tools({"compress", input, dir.path().string() + "/./"});
  EXPECT_EQ(refused2.status, 1);
  EXPECT_EQ(read_file(input), original);

  auto allowed = run_pdf_tools({"compress", input, dir.path().string(), "--overwrite"});
  ASSERT_EQ(allowed.status, 0) << allowed.err;
  auto texts = page_texts(input);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("Compress me"), std::string::npos);
  EXPECT_NE(texts[1].find("Page two"), std::string::npos);
}

TEST(CliTrust, OutputsFromHostileNamesStayInTheOutputFolder) {
  TempDir dir;
  fs::create_directories(dir.path() / "in");
  fs::create_directories(dir.path() / "parent/out");
  const std::string readme = dir / "parent/README.md";
  write_file(readme, "the parent's own README\n");
  const std::string input = dir / "in/...pdf";
  RawPage page;
  page.content = "BT /F1 20.05 Tf 72 700 Td (Hostile name) Tj ET\nBT /F1 12 Tf 100 200 Td (Body text of the book.) Tj ET\n";
  write_file(input, make_raw_pdf({page}));

  auto md = run_pdf_tools({"pdf2md", input, "--gitbook", "-o", dir / "parent/out"});
  ASSERT_EQ(md.status, 0) << md.err;
  EXPECT_EQ(read_file(readme), "the parent's own README\n");
  EXPECT_EQ(list_dir(dir / "parent"), (std::vector<std::string>{"README.md", "out"}));
  EXPECT_EQ(list_dir(dir / "parent/out"), std::vector<std::string>{"未命名"});
  EXPECT_NE(read_file(dir / "parent/out/未命名/README.md").find("Hostile name"), std::string::npos);

  // A line feed in the name becomes "_" in the output's name.
  const std::string newline_input = dir / "in/two\nlines.pdf";
  write_file(newline_input, make_pdf({{612, 792, {"Newline name"}}}));
  auto dec = run_pdf_tools({"decrypt", newline_input, dir / "parent/out", "-p", ""});
  ASSERT_EQ(dec.status, 0) << dec.err;
  auto texts = page_texts(dir / "parent/out/two_lines-解密.pdf");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("Newline name"), std::string::npos);
}

namespace {

// A PDF whose compression takes a while: pages showing large smooth images at high resolution,
// which compress decodes, downsamples and re-encodes.
std::string slow_compress_pdf(int pages, int side) {
  std::string raw(static_cast<size_t>(side) * side * 3, '\0');
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      char* px = &raw[(static_cast<size_t>(y) * side + x) * 3];
      px[0] = static_cast<char>(x * 255 / side);
      px[1] = static_cast<char>(y * 255 / side);
      px[2] = static_cast<char>((x ^ y) & 0xff);
    }
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 1);
  packed.resize(size);
  std::vector<RawPage> list;
  std::vector<std::string> objects;
  for (int p = 0; p < pages; ++p) {
    RawPage page;
    page.width = page.height = 200;
    page.content = "q 200 0 0 200 0 0 cm /Im0 Do Q";
    page.resources = "/XObject << /Im0 " + std::to_string(4 + p) + " 0 R >>";
    list.push_back(page);
    objects.push_back(pdf_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
                                     std::to_string(side) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                                 packed));
  }
  return make_raw_pdf(list, objects);
}

// Many pages of text: rendering them all takes a while.
std::string many_pages_pdf(int pages) {
  std::vector<PageSpec> list;
  for (int p = 0; p < pages; ++p) {
    PageSpec page;
    for (int l = 0; l < 50; ++l) page.lines.push_back("Page " + std::to_string(p) + " line " + std::to_string(l) + " of text to draw");
    list.push_back(page);
  }
  return make_pdf(list);
}

// Starts pdf_tools with `args`, its private temporary folders going to `tmpdir` (so none can hide
// among others), stdout and stderr discarded. Returns the pid, or -1.
// `extra_env` entries ("NAME=value") are added.
pid_t spawn_with_tmpdir(const std::vector<std::string>& args, const std::string& tmpdir,
                        const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> env_strings{"TMPDIR=" + tmpdir};
  env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("TMPDIR=", 0) != 0) env_strings.push_back(*e);
  }
  std::vector<char*> envp, argv;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> all{PDF_TOOLS_EXE};
  all.insert(all.end(), args.begin(), args.end());
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Whether process `pid` has a file of `folder` open for writing: an output being written, unnamed
// (O_TMPFILE: "FOLDER/#123 (deleted)") or under its temporary name.
bool writes_into(pid_t pid, const std::string& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(e.path(), link_ec).string();
    if (!link_ec && target.rfind(folder + "/", 0) == 0) return true;
  }
  return false;
}

bool has_entry_starting(const std::string& folder, const std::string& prefix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace

TEST(CliTrust, InterruptedRunsLeaveNoTemporaryFiles) {
  TempDir dir;
  write_file(dir / "images.pdf", slow_compress_pdf(12, 1800));
  write_file(dir / "pages.pdf", many_pages_pdf(1500));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string watch;  // the folder where the run's temporary output appears
    int sig;
    std::vector<std::string> next = {};  // after SIGKILL: the run that clears what is left
  } cases[] = {
      {"compress, SIGINT", {"compress", dir / "images.pdf", dir / "out1"}, dir / "out1", SIGINT},
      {"compress, SIGTERM", {"compress", dir / "images.pdf", dir / "out2"}, dir / "out2", SIGTERM},
      {"pdf2images, SIGINT", {"pdf2images", dir / "pages.pdf", "-o", dir / "out3"}, dir / "out3", SIGINT},
      {"pdf2images, SIGKILL", {"pdf2images", dir / "pages.pdf", "-o", dir / "out4"}, dir / "out4", SIGKILL},
      // Parts are written in a private folder beside them: the interrupted split removes it.
      {"split, SIGTERM", {"split", dir / "pages.pdf", dir / "out5"}, dir / "out5", SIGTERM},
      // A killed split cannot remove that folder: the next split into the same folder does.
      {"split, SIGKILL", {"split", dir / "pages.pdf", dir / "out6"}, dir / "out6", SIGKILL,
       {"split", dir / "pages.pdf", dir / "out6", "--page", "1"}},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.watch);
    const std::string tmp = dir / (std::string("tmp-") + std::to_string(c.sig) + c.name[0]);
    fs::create_directories(tmp);
    const pid_t pid = spawn_with_tmpdir(c.args, tmp);
    ASSERT_GT(pid, 0);

    // Wait until the run has something temporary on disk, then interrupt it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool seen = false;
    int status = 0;
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (writes_into(pid, c.watch)) {
        seen = true;
        break;
      }
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(exited) << c.name << ": finished before it could be interrupted; make the input slower";
    ASSERT_TRUE(seen) << c.name << ": no temporary output appeared";
    kill(pid, c.sig);
    waitpid(pid, &status, 0);
    if (c.sig == SIGKILL) {
      // Nothing can run after SIGKILL: the unnamed outputs go with the process, and its private
      // folder (if any) goes with the next run's first private folder.
      ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
      std::vector<std::string> next = c.next;
      if (next.empty()) {
        EXPECT_TRUE(fs::is_empty(c.watch)) << c.name << ": something of the killed run is left";
        next = {"html2pdf", dir / "none.html", dir / "none.html", c.watch};
      } else {
        EXPECT_TRUE(has_entry_starting(c.watch, ".pt-")) << c.name << ": killed before it wrote anything";
      }
      const pid_t again = spawn_with_tmpdir(next, tmp);
      ASSERT_GT(again, 0);
      waitpid(again, &status, 0);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << c.name << ": killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      EXPECT_EQ(WEXITSTATUS(status), 128 + c.sig) << c.name;
    }
    EXPECT_FALSE(has_entry_starting(c.watch, ".pt-")) << c.name << ": a temporary output file is left";
    EXPECT_TRUE(fs::is_empty(tmp)) << c.name << ": a private temporary folder is left";
  }
}

TEST(CliTrust, InterruptedOfficeConversionLeavesNoHelperRunning) {
  if (access("/usr/bin/soffice", X_OK) != 0) GTEST_SKIP() << "LibreOffice is not installed: helper-process case not run";
  TempDir dir;
  write_file(dir / "source.pdf", make_pdf({{612, 792, {"A document for Word"}}}));
  auto docx = run_pdf_tools({"pdf2word", dir / "source.pdf", dir.path().string()});
  ASSERT_EQ(docx.status, 0) << docx.err;
  const std::string tmp = dir / "tmp";
  fs::create_directories(tmp);
  fs::create_directories(dir.path() / "out");
  const pid_t pid = spawn_with_tmpdir({"word2pdf", dir / "source.docx", dir / "out"}, tmp);
  ASSERT_GT(pid, 0);
  // Interrupt once LibreOffice runs on its private profile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  bool running = false;
  while (std::chrono::steady_clock::now() < deadline && !running) {
    ASSERT_NE(waitpid(pid, &status, WNOHANG), pid) << "word2pdf finished before LibreOffice was seen";
    for (int p : processes_mentioning(tmp)) running = running || p != pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(running) << "LibreOffice never started";
  kill(pid, SIGINT);
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  // SIGKILL is immediate; give the kernel a moment to reap what it killed.
  std::vector<int> left;
  for (int i = 0; i < 100; ++i) {
    left = processes_mentioning(tmp);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(left.empty()) << left.size() << " helper processes still running, e.g. pid " << (left.empty() ? 0 : left[0]);
  EXPECT_TRUE(fs::is_empty(tmp)) << "the private temporary folder is left";
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

// The parent of process `pid`, or 0.
pid_t parent_of(pid_t pid) {
  std::string stat;
  try {
    stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  } catch (const std::exception&) {
    return 0;
  }
  const size_t close = stat.rfind(')');  // the name may hold blanks and parentheses
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// The processes called `name` that `root` started, however deep (others' tests may run the same
// programs meanwhile).
std::vector<int> helpers_of(pid_t root, const std::string& name) {
  std::vector<int> found;
  for (int pid : processes_named(name, "")) {
    for (pid_t p = pid; p > 1; p = parent_of(p)) {
      if (p == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// Those of `pids` still running (zombies count as gone).
std::vector<int> still_running(const std::vector<int>& pids) {
  std::vector<int> alive;
  for (int pid : pids) {
    std::string stat;
    try {
      stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::exception&) {
      continue;
    }
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') alive.push_back(pid);
  }
  return alive;
}

// SIGKILL leaves no time to clean up: the helpers (LibreOffice, the HTML renderer and everything
// they started) must end by themselves, in the sandbox and without it, and the private folder the
// killed run leaves is removed by the next run.
TEST(CliTrust, KilledConversionsLeaveNoHelperRunning) {
  if (access("/usr/bin/soffice", X_OK) != 0) GTEST_SKIP() << "LibreOffice is not installed: helper-process case not run";
  TempDir dir;
  write_file(dir / "source.pdf", make_pdf({{612, 792, {"A document for Word"}}}));
  auto docx = run_pdf_tools({"pdf2word", dir / "source.pdf", dir.path().string()});
  ASSERT_EQ(docx.status, 0) << docx.err;
  // A page whose picture is a named pipe nobody writes to: the renderer waits on it.
  fs::create_directories(dir.path() / "site");
  ASSERT_EQ(mkfifo((dir / "site/pipe.png").c_str(), 0600), 0);
  write_file(dir / "site/wait.html", "<html><body><p>wait</p><img src=\"pipe.png\"></body></html>");
  write_file(dir / "site/tiny.html", "<html><body><p>TINYMARK</p></body></html>");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string helper;  // the program that must be seen running before the kill
    std::string sandbox;  // PDFTOOLS_SANDBOX
  } cases[] = {
      {"word2pdf", {"word2pdf", dir / "source.docx"}, "soffice.bin", "on"},
      {"html2pdf", {"html2pdf", dir / "site/wait.html"}, "QtWebEngineProc", "on"},
      {"word2pdf, no sandbox", {"word2pdf", dir / "source.docx"}, "soffice.bin", "off"},
      {"html2pdf, no sandbox", {"html2pdf", dir / "site/wait.html"}, "QtWebEngineProc", "off"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tmp = dir / ("tmp" + std::to_string(n));
    const std::string out = dir / ("out" + std::to_string(n++));
    fs::create_directories(tmp);
    fs::create_directories(out);
    std::vector<std::string> args = c.args;
    args.push_back(out);
    const pid_t pid = spawn_with_tmpdir(args, tmp, {"PDFTOOLS_SANDBOX=" + c.sandbox});
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline && helpers_of(pid, c.helper).empty()) {
      ASSERT_NE(waitpid(pid, &status, WNOHANG), pid) << "finished before its helper was seen";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into its work
    const std::vector<int> helpers = helpers_of(pid, c.helper);
    ASSERT_FALSE(helpers.empty()) << c.helper << " never started";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Nothing that mentions the run's files or folders, none of the helpers it had started.
    EXPECT_EQ(processes_mentioning(dir.path().string()), std::vector<int>{});
    EXPECT_EQ(still_running(helpers), std::vector<int>{});
    EXPECT_TRUE(fs::is_empty(out)) << list_dir(out).front();
    // The next run removes the killed run's private folder, and its own.
    ASSERT_FALSE(fs::is_empty(tmp));
    const pid_t next = spawn_with_tmpdir({"html2pdf", dir / "site/tiny.html", out}, tmp);
    ASSERT_GT(next, 0);
    waitpid(next, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(without_spaces(page_texts(out + "/tiny.pdf").front()).find("TINYMARK"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(tmp)) << list_dir(tmp).front();
  }
}

// A line feed in the input's name never reaches a file or folder name: the default folder of
// pdf2images and the parts of split get "_" for it.
TEST(CliTrust, LineFeedsOfTheInputsNameStayOutOfOutputNames) {
  TempDir dir;
  const std::string input = dir / "two\nlines.pdf";
  write_file(input, small_pdf());
  fs::create_directories(dir.path() / "parts");
  auto images = run_pdf_tools({"pdf2images", input});
  ASSERT_EQ(images.status, 0) << images.err;
  EXPECT_EQ(list_dir(dir / "two_lines"), (std::vector<std::string>{"1.png", "2.png"}));
  EXPECT_EQ(image_size(read_file(dir / "two_lines/1.png")), std::make_pair(612, 792));
  auto split = run_pdf_tools({"split", input, dir / "parts"});
  ASSERT_EQ(split.status, 0) << split.err;
  EXPECT_EQ(list_dir(dir / "parts"), (std::vector<std::string>{"two_lines_第1页.pdf", "two_lines_第2页.pdf"}));
  EXPECT_NE(page_texts(dir / "parts/two_lines_第2页.pdf").front().find("Second page"), std::string::npos);
  EXPECT_EQ(list_dir(dir.path().string()), (std::vector<std::string>{"parts", "two\nlines.pdf", "two_lines"}));
}

// watermark FILE FILE replaces the input only when asked to, as compress and ocr.
TEST(CliTrust, WatermarkOverItsOwnInputNeedsOverwrite) {
  TempDir dir;
  const std::string input = dir / "report.pdf";
  write_file(input, small_pdf());
  for (const std::string& output : {input, dir.path().string() + "/./report.pdf"}) {
    auto refused = run_pdf_tools({"watermark", input, output, "DRAFTMARK"});
    EXPECT_EQ(refused.status, 1) << output;
    EXPECT_EQ(line_count(refused.err), 1) << refused.err;
    EXPECT_NE(refused.err.find("--overwrite"), std::string::npos) << refused.err;
    EXPECT_EQ(read_file(input), small_pdf());
  }
  auto allowed = run_pdf_tools({"watermark", input, input, "DRAFTMARK", "--overwrite"});
  ASSERT_EQ(allowed.status, 0) << allowed.err;
  const std::string text = run({"pdftotext", "-raw", input, "-"}).out;  // the stamp is at 30 degrees
  EXPECT_EQ(page_texts(input).size(), 2u);
  EXPECT_NE(text.find("DRAFTMARK"), std::string::npos) << text;
  EXPECT_NE(text.find("Hello trust"), std::string::npos) << text;
  EXPECT_EQ(list_dir(dir.path().string()), std::vector<std::string>{"report.pdf"});
}

// html2pdf prints the page's text: when that fails (stdout on a full disk) the file has failed and
// its PDF is not written; an output folder named with ".." works like any other.
TEST(CliTrust, Html2pdfOutputsFollowWhatItReports) {
  TempDir dir;
  for (const char* sub : {"out", "sub"}) fs::create_directories(dir.path() / sub);
  write_file(dir / "page.html", "<html><body><p>DOTDOTMARK</p></body></html>");
  if (fs::exists("/dev/full")) {
    auto full = run({"/bin/sh", "-c", "exec \"$0\" html2pdf \"$1\" \"$2\" > /dev/full", PDF_TOOLS_EXE, dir / "page.html",
                     dir / "out"});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("the disk is full"), std::string::npos) << full.err;
    EXPECT_NE(full.err.find(dir / "page.html"), std::string::npos) << full.err;
    EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
  }
  auto dotdot = run_pdf_tools({"html2pdf", dir / "page.html", dir / "sub/../out"});
  ASSERT_EQ(dotdot.status, 0) << dotdot.err;
  EXPECT_NE(page_texts(dir / "out/page.pdf").front().find("DOTDOTMARK"), std::string::npos);
  EXPECT_EQ(list_dir(dir / "out"), std::vector<std::string>{"page.pdf"});
}

// Scratch files on a full disk: the message names the folder that is full and the input, never a
// private folder's or a temporary output's name.
TEST(CliTrust, FullScratchDiskNamesNoTemporaryFile) {
  TempDir dir;
  SmallDisk disk(dir / "tmp", "64k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): full-disk case not run";
  // An image of noise: nothing compresses it, so the scratch copies outgrow the small disk.
  std::string noise(400 * 400 * 3, '\0');
  unsigned state = 7;
  for (auto& b : noise) b = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
  RawPage page;
  page.content = "q 400 0 0 400 0 0 cm /Im0 Do Q";
  page.resources = "/XObject << /Im0 4 0 R >>";
  write_file(dir / "images.pdf", make_raw_pdf({page}, {pdf_stream("/Type /XObject /Subtype /Image /Width 400 /Height 400 "
                                                                   "/ColorSpace /DeviceRGB /BitsPerComponent 8", noise)}));
  fs::create_directories(dir.path() / "out");
  auto r = run({"/bin/sh", "-c", "TMPDIR=\"$3\" exec \"$0\" compress \"$1\" \"$2\"", PDF_TOOLS_EXE, dir / "images.pdf",
                dir / "out", dir / "tmp"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(line_count(r.err), 1) << r.err;
  EXPECT_EQ(r.err.rfind("Error: the disk is full", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(dir / "tmp"), std::string::npos) << r.err;
  for (const std::string& hidden : {dir / "tmp/", std::string(".pt-"), std::string("/proc/self/fd"), std::string("optimized.pdf")}) {
    EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden << ": " << r.err;
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}
