#pragma once
// Runs helper programs (LibreOffice, our HTML renderer) without a shell: arguments as a list,
// output captured, a time limit, and the whole process group killed when it runs over. Helpers that
// read untrusted files run inside a bubblewrap sandbox where this system allows one.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pdftools {

struct ProcessResult {
  int exit_code = -1;      // -1 when killed for the time limit or a cancel; 128 + N when it died of signal N
  bool timed_out = false;
  bool cancelled = false;  // `cancel` was set: the process group was killed
  std::string output;      // standard output and standard error together
};

// What a sandboxed helper sees of the file system besides the system itself (/usr, /etc, read
// only): every path at its own place. Nothing else of the user's files is there, the network is a
// namespace of its own with nothing in it, and the helper runs as an unprivileged user.
struct SandboxView {
  std::vector<std::string> read_only;  // folders or files, e.g. the input's folder, the helper itself
  std::vector<std::string> writable;   // the private work folder
  std::vector<std::string> hidden;     // paths inside a read-only folder shown empty (dot files and folders)
};

// `env` entries are set (or replaced) in the child's environment. Throws when it cannot start.
// When `cancel` (may be null) becomes true the whole process group is killed. Once the program
// itself has exited, whatever it left running in its group is killed too. `on_output` (may be
// empty) sees the output as it arrives, in pieces, on the caller's thread; it must not throw.
// The group also dies with us: a small guard process leads it and kills it when this process ends,
// however it ends (SIGKILL included).
// With `sandbox` (may be null) the program runs inside bubblewrap with that view when the sandbox
// works here (sandbox_available), and as it is otherwise.
ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          std::chrono::seconds limit, const std::atomic<bool>* cancel = nullptr,
                          const std::function<void(std::string_view)>& on_output = {},
                          const SandboxView* sandbox = nullptr);

// Whether helpers run sandboxed here: bubblewrap is installed and can make its namespaces (user
// namespaces may be off, or the container may forbid them), and PDFTOOLS_SANDBOX is not "off".
// Checked once; when the sandbox is not available helpers run behind their own gates only.
bool sandbox_available();
// Why helpers run without the sandbox, in a few words; empty when they run in it.
const std::string& sandbox_missing_reason();

// Whether a program in the sandbox can make namespaces of its own (Chromium's sandbox needs to):
// user namespaces may be limited to one level.
bool sandbox_nests_namespaces();

// Full path of a program found on PATH, or empty.
std::string find_program(const std::string& name);

}  // namespace pdftools
