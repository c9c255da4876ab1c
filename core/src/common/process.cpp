#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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

// The guard's life, after fork: only async-signal-safe calls. It leads the process group, starts
// the program in it and waits. When the thread that started it ends (this process killed, even by
// SIGKILL) the kernel sends it SIGUSR1 and it kills the whole group, itself included; when the
// program ends it ends with the program's status.
[[noreturn]] void guard(pid_t parent, char* const* args, char* const* envp, int out_fd) {
  setpgid(0, 0);  // its own group, so a time-out kills its children too
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGUSR1);
  sigaddset(&watched, SIGCHLD);
  sigprocmask(SIG_SETMASK, &watched, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGUSR1);
  if (getppid() != parent) {  // the parent was gone before the request took hold
    kill(0, SIGKILL);
    _exit(137);
  }
  const pid_t program = fork();
  if (program == 0) {
    // A front end may block SIGINT/SIGTERM to wait for them on a thread; the helper must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(out_fd, 1);
    dup2(out_fd, 2);
    execve(args[0], args, envp);
    _exit(127);
  }
  close(out_fd);  // the pipe ends when the program and what it started are done, not the guard
  if (program < 0) _exit(127);
  for (;;) {
    siginfo_t info;
    const int sig = sigwaitinfo(&watched, &info);
    if (sig == SIGUSR1) {
      kill(0, SIGKILL);
      _exit(137);
    }
    int status = 0;
    if (sig == SIGCHLD && waitpid(program, &status, WNOHANG) == program) {
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
  }
}

bool is_symlink(const char* path) {
  struct stat st {};
  return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// bubblewrap's arguments for `view`, up to the program's own.
std::vector<std::string> sandbox_arguments(const std::string& bwrap, const SandboxView& view) {
  std::vector<std::string> a{bwrap, "--unshare-all", "--unshare-user", "--die-with-parent", "--new-session"};
  // Root outside is an unprivileged user inside: nothing of root's power carries over, and
  // Chromium keeps its own sandbox (it refuses one as root).
  if (geteuid() == 0) a.insert(a.end(), {"--uid", "65534", "--gid", "65534"});
  a.insert(a.end(), {"--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc"});
  // Debian's merged /usr: /bin, /lib… are links into it; elsewhere they are folders of their own.
  for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    std::error_code ec;
    if (is_symlink(top)) {
      a.insert(a.end(), {"--symlink", std::filesystem::read_symlink(top, ec).string(), top});
    } else {
      a.insert(a.end(), {"--ro-bind-try", top, top});
    }
  }
  a.insert(a.end(), {"--ro-bind-try", "/var/cache/fontconfig", "/var/cache/fontconfig", "--proc", "/proc", "--dev",
                     "/dev", "--tmpfs", "/tmp", "--tmpfs", "/run"});
  for (const auto& path : view.read_only) a.insert(a.end(), {"--ro-bind", path, path});
  for (const auto& path : view.hidden) {
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(path, ec).type();
    if (type == std::filesystem::file_type::directory) {
      a.insert(a.end(), {"--tmpfs", path, "--remount-ro", path});
    } else if (type == std::filesystem::file_type::regular) {
      a.insert(a.end(), {"--ro-bind", "/dev/null", path});
    }
  }
  for (const auto& path : view.writable) a.insert(a.end(), {"--bind", path, path});
  a.insert(a.end(), {"--chdir", view.writable.empty() ? "/" : view.writable.front(), "--"});
  return a;
}

}  // namespace

namespace {

// Checked once: why the sandbox cannot be used here, or empty.
const std::string& sandbox_check() {
  static const std::string reason = [] {
    const char* setting = std::getenv("PDFTOOLS_SANDBOX");
    std::string why;
    const std::string bwrap = find_program("bwrap");
    if (setting && std::string(setting) == "off") {
      why = "PDFTOOLS_SANDBOX=off";
    } else if (bwrap.empty()) {
      why = "bubblewrap (bwrap) is not installed";
    } else {
      std::vector<std::string> probe = sandbox_arguments(bwrap, {});
      probe.push_back("/usr/bin/true");
      try {
        ProcessResult r = run_process(probe, {}, std::chrono::seconds(20));
        if (r.exit_code != 0) {
          std::string detail = r.output;
          while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
          detail = detail.substr(detail.rfind('\n') + 1);
          why = "bubblewrap cannot make its namespaces here" + (detail.empty() ? "" : " (" + detail + ")");
        }
      } catch (const std::exception& e) {
        why = std::string("bubblewrap does not start: ") + e.what();
      }
    }
    return why;
  }();
  return reason;
}

}  // namespace

bool sandbox_available() { return sandbox_check().empty(); }

const std::string& sandbox_missing_reason() { return sandbox_check(); }

bool sandbox_nests_namespaces() {
  static const bool nests = [] {
    if (!sandbox_available()) return false;
    const std::string unshare = find_program("unshare");
    if (unshare.empty()) return false;
    std::vector<std::string> probe = sandbox_arguments(find_program("bwrap"), {});
    probe.insert(probe.end(), {unshare, "--user", "--pid", "--fork", "/usr/bin/true"});
    try {
      return run_process(probe, {}, std::chrono::seconds(20)).exit_code == 0;
    } catch (const std::exception&) {
      return false;
    }
  }();
  return nests;
}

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
                          const std::function<void(std::string_view)>& on_output, const SandboxView* sandbox) {
  if (argv.empty()) throw Error(ErrorCode::Internal, "no program to run");
  if (sandbox && sandbox_available()) {
    std::vector<std::string> wrapped = sandbox_arguments(find_program("bwrap"), *sandbox);
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return run_process(wrapped, env, limit, cancel, on_output, nullptr);
  }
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
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    throw Error(ErrorCode::Internal, std::string("cannot start ") + argv[0] + ": " + std::strerror(errno));
  }
  if (pid == 0) {
    close(pipefd[0]);
    guard(parent, args.data(), envp.data(), pipefd[1]);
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
  if (result.timed_out || result.cancelled) {
    // Killed: wait until every process that holds the pipe has gone (a process closes its files
    // after giving back its memory), so that none is still ending when we return. Those in a
    // sandbox's own process namespace end with it, a moment after the group.
    const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(gone_by - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd pfd{pipefd[0], POLLIN, 0};
      const int r = poll(&pfd, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      const ssize_t got = read(pipefd[0], buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
    }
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
