#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>

#include "pdftools/error.h"
#include "pdftools/interrupt.h"

extern char** environ;

namespace pdftools {
namespace {

// Process groups of the helper programs running right now, for an interrupted run to kill.
struct ChildRegistry {
  std::mutex mutex;
  std::set<pid_t> groups;
};

ChildRegistry& children() {
  static ChildRegistry* registry = new ChildRegistry;  // never destroyed: used until the very end
  return *registry;
}

// Registered from fork to reaping: the group is killed even when we are interrupted meanwhile.
class ChildGroup {
 public:
  explicit ChildGroup(pid_t pid) : pid_(pid) {
    std::lock_guard lock(children().mutex);
    children().groups.insert(pid_);
  }
  ~ChildGroup() {
    std::lock_guard lock(children().mutex);
    children().groups.erase(pid_);
  }
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;

 private:
  pid_t pid_;
};

}  // namespace

void kill_child_processes() noexcept {
  try {
    std::lock_guard lock(children().mutex);
    for (pid_t group : children().groups) kill(-group, SIGKILL);
  } catch (...) {
  }
}

std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
  }
  return "";
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          std::chrono::seconds limit, const std::atomic<bool>* cancel,
                          const std::function<void(std::string_view)>& on_output) {
  if (argv.empty()) throw Error(ErrorCode::Internal, "no program to run");
  // Build everything the child needs before fork: only async-signal-safe calls after it.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    if (!env.count(key)) env_strings.push_back(entry);
  }
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) throw Error(ErrorCode::Internal, std::string("cannot create a pipe: ") + std::strerror(errno));
  pid_t pid = fork();
  if (pid < 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    throw Error(ErrorCode::Internal, std::string("cannot start ") + argv[0] + ": " + std::strerror(errno));
  }
  if (pid == 0) {
    setpgid(0, 0);  // its own group, so a time-out kills its children too
    // A front end may block SIGINT/SIGTERM to wait for them on a thread; the helper must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);
  ChildGroup registered(pid);
  close(pipefd[1]);
  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  int status = 0;
  bool reaped = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      result.cancelled = true;
      kill(-pid, SIGKILL);
      break;
    }
    pollfd pfd{pipefd[0], POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), cancel ? 100 : 1000)));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 && !reaped && waitpid(pid, &status, WNOHANG) == pid) {
      // The program is done but something it started still holds the pipe: end it.
      reaped = true;
      kill(-pid, SIGKILL);
    }
    if (r <= 0) continue;
    ssize_t got = read(pipefd[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // every writer closed: the program (and what it started) is done
    result.output.append(buf, static_cast<size_t>(got));
    if (on_output) on_output(std::string_view(buf, static_cast<size_t>(got)));
  }
  close(pipefd[0]);
  if (reaped) {
    kill(-pid, SIGKILL);  // anything still in the group after the program itself ended
  } else {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (!result.timed_out && !result.cancelled && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && result.output.empty()) {
    throw Error(ErrorCode::MissingTool, "cannot start " + argv[0], argv[0]);
  }
  return result;
}

}  // namespace pdftools
