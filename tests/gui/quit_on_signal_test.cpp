// SIGINT, SIGTERM and SIGHUP sent to the window while a job runs: the job is cancelled, its
// temporary output and its helper programs go, and the process ends with 128 + the signal.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

using namespace testing_support;

namespace {

// The helper window, started with its standard output on a pipe.
class Window {
 public:
  // `tmpdir`: its TMPDIR, where core makes its private folders (the HTML renderer's command line
  // names one).
  Window(const std::vector<std::string>& args, const std::string& tmpdir) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      setenv("TMPDIR", tmpdir.c_str(), 1);
      // Qt's own runtime folder, which it would otherwise make in TMPDIR.
      const std::string runtime = tmpdir + "-runtime";
      mkdir(runtime.c_str(), 0700);
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      std::vector<char*> argv;
      std::vector<std::string> copy = args;
      copy.insert(copy.begin(), SIGNAL_WINDOW_EXE);
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~Window() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // The first line it prints, or empty when none comes within `limit`.
  std::string first_line(std::chrono::seconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    return line.substr(0, line.find('\n'));
  }

  void signal(int sig) { kill(pid_, sig); }
  pid_t pid() const { return pid_; }

  // Its exit status (-1: killed by a signal or still running after `limit`, then killed).
  int wait(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

// Whether process `pid` has a file of `folder` open: an output being written, unnamed (O_TMPFILE:
// "FOLDER/#123 (deleted)") or under its temporary name ".pt-XXXXXX".
bool holds_temporary_file(pid_t pid, const fs::path& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(e.path(), link_ec).string();
    if (!link_ec && target.rfind(folder.string() + "/", 0) == 0) return true;
  }
  return false;
}

}  // namespace

// A real HTML conversion (a page whose picture never arrives) and a job that ignores its cancel
// flag: each signal ends the window with 128 + its number, and neither the temporary output nor
// the renderer stays. The stuck job is cut off after the grace period.
TEST(QuitOnSignal, RunningJobIsCancelledAndLeavesNothing) {
  struct Case {
    const char* mode;
    int sig;
  } cases[] = {{"html", SIGTERM}, {"stuck", SIGINT}, {"html", SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + strsignal(c.sig));
    TempDir dir;
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "tmp");
    ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    write_file(dir / "page.html", "<html><body><p>wait</p><img src=\"pipe.png\"></body></html>");
    Window window({c.mode, dir / "out", dir / "page.html"}, dir / "tmp");
    ASSERT_EQ(window.first_line(std::chrono::seconds(30)), "running");
    // The stuck job's temporary output exists, or the HTML renderer runs (it prints into the
    // private folder), before the signal.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    if (std::string(c.mode) == "stuck") {
      while (!holds_temporary_file(window.pid(), dir.path() / "out") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ASSERT_TRUE(holds_temporary_file(window.pid(), dir.path() / "out"));
    } else {
      const std::string tmp = (dir.path() / "tmp").string();
      while (processes_mentioning(tmp).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ASSERT_NE(processes_mentioning(tmp), std::vector<int>{});  // the renderer
    }
    window.signal(c.sig);
    EXPECT_EQ(window.wait(std::chrono::seconds(30)), 128 + c.sig);
    EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
    EXPECT_EQ(processes_mentioning(dir.path().string()), std::vector<int>{});
  }
}

// With no job running the window ends at once with 128 + the signal.
TEST(QuitOnSignal, IdleWindowEndsWithTheSignalsStatus) {
  TempDir dir;
  Window window({"idle", dir.path().string()}, dir / "tmp");
  ASSERT_EQ(window.first_line(std::chrono::seconds(30)), "idle");
  window.signal(SIGTERM);
  EXPECT_EQ(window.wait(std::chrono::seconds(30)), 128 + SIGTERM);
}
