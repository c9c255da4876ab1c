#pragma once
// Runs helper programs (LibreOffice, our HTML renderer) without a shell: arguments as a list,
// output captured, a time limit, and the whole process group killed when it runs over.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pdftools {

struct ProcessResult {
  int exit_code = -1;      // -1 when killed by a signal or the time limit
  bool timed_out = false;
  bool cancelled = false;  // `cancel` was set: the process group was killed
  std::string output;      // standard output and standard error together
};

// `env` entries are set (or replaced) in the child's environment. Throws when it cannot start.
// When `cancel` (may be null) becomes true the whole process group is killed. Once the program
// itself has exited, whatever it left running in its group is killed too. `on_output` (may be
// empty) sees the output as it arrives, in pieces, on the caller's thread; it must not throw.
ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          std::chrono::seconds limit, const std::atomic<bool>* cancel = nullptr,
                          const std::function<void(std::string_view)>& on_output = {});

// Full path of a program found on PATH, or empty.
std::string find_program(const std::string& name);

}  // namespace pdftools
