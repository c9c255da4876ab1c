/*
 * Turns a mix of files and folders into one list of distinct inputs, then runs a task over such a
 * list on several threads and returns one outcome per input, in input order. Folders are expanded
 * first and duplicates dropped by resolved path; the same resolved path later detects two inputs
 * that would write one output. During the run the workers share an atomic index that hands out the
 * files and a locked counter that reports progress. A task's failure is stored in its own outcome,
 * so the other files still run.
 */
#include "pdftools/batch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "common/files.h"
#include "common/io_error.h"
#include "common/text.h"
#include "pdftools/merge.h"

namespace fs = std::filesystem;

namespace pdftools {
namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// `kinds` must hold lower-case extensions, since only the name's extension is lowered before the
// comparison. Names starting with a dot are left out whatever their extension.
bool of_kind(const std::string& name, const std::vector<std::string>& kinds) {
  if (name.empty() || name[0] == '.') return false;
  const std::string ext = lower(split_ext(name).second);
  return std::find(kinds.begin(), kinds.end(), ext) != kinds.end();
}

std::string kinds_text(const std::vector<std::string>& kinds) {
  std::string text;
  for (const auto& kind : kinds) text += (text.empty() ? "" : " or ") + kind;
  return text;
}

// A folder's own files of the kinds, by the first number in their names, then by name.
std::vector<std::string> files_of(const std::string& folder, const std::vector<std::string>& kinds) {
  std::vector<std::pair<NameKey, std::string>> found;
  std::error_code ec;
  // The error_code overloads keep a listing error from throwing; it ends the loop and is raised
  // after it. An entry whose type cannot be read is merely skipped.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_error;
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(type_error) && of_kind(name, kinds)) found.emplace_back(sort_name(name), name);
  }
  if (ec) throw io_error(ec.value(), IoSide::Input, "cannot list the folder", folder);
  if (found.empty()) {
    throw Error(ErrorCode::InputMissing, "no " + kinds_text(kinds) + " file in the folder " + folder, folder);
  }
  // Directory order is unspecified, so names with equal keys are compared as text to give the same
  // order on each run.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first < b.first) return true;
    if (b.first < a.first) return false;
    return a.second < b.second;
  });
  std::vector<std::string> paths;
  for (const auto& [key, name] : found) paths.push_back(join_path(folder, name));
  return paths;
}

// Two spellings of one file compare equal.
std::string identity(const std::string& path) {
  // weakly_canonical also accepts a path whose last parts do not exist yet, which outputs need. If
  // resolving fails, the spelling itself is compared.
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path : p.string();
}

}  // namespace

std::vector<std::string> expand_inputs(const std::vector<std::string>& paths, const std::vector<std::string>& kinds) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  // The first spelling of a file wins and keeps its place, so a file named alone and again through
  // its folder appears once.
  auto take = [&](const std::string& path) {
    if (seen.insert(identity(path)).second) out.push_back(path);
  };
  for (const auto& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      for (const auto& file : files_of(path, kinds)) take(file);
    } else {
      take(path);
    }
  }
  return out;
}

std::vector<FileOutcome> run_batch(const std::vector<std::string>& inputs, const FileTask& task,
                                   const BatchOptions& options, const Progress& progress) {
  std::vector<FileOutcome> outcomes(inputs.size());
  const size_t n = inputs.size();
  for (size_t i = 0; i < n; ++i) outcomes[i].input = inputs[i];
  if (n == 0) return outcomes;

  // Outputs known beforehand: the second file that would write one fails rather than replace it.
  std::vector<char> runnable(n, 1);
  if (options.output_of) {
    std::map<std::string, size_t> taken;
    for (size_t i = 0; i < n; ++i) {
      const std::string output = options.output_of(inputs[i]);
      if (output.empty()) continue;
      // If inputs 0 and 2 both map to x.pdf, 0 keeps it and 2 fails with SameOutput before any
      // work starts.
      const auto [at, fresh] = taken.emplace(identity(output), i);
      if (fresh) continue;
      outcomes[i].failure = Error(ErrorCode::SameOutput,
                                  inputs[i] + " would be written to " + output + " as " + inputs[at->second] + " is",
                                  inputs[i]);
      runnable[i] = 0;
    }
  }

  const bool one = n == 1;
  std::mutex report_mutex;
  long long done = 0;
  // Counts whole files. With a single input it stays silent, because the task then gets the
  // caller's Progress and reports its own units. Calling back under the lock keeps the reported
  // numbers in rising order.
  const auto count = [&](long long add) {
    if (one || !progress.callback()) return;
    std::lock_guard lock(report_mutex);
    done += add;
    progress.callback()(done, static_cast<long long>(n));
  };
  const auto& notes = progress.note_callback();
  const std::atomic<bool>* cancel = progress.cancel_flag();

  // Needs no lock: each index is claimed by one worker, and `outcomes` is not resized while the
  // threads run.
  const auto work_on = [&](size_t i) {
    FileOutcome& outcome = outcomes[i];
    if (!runnable[i]) return;
    if (progress.cancelled()) {
      outcome.failure = Error(ErrorCode::Cancelled, "cancelled before " + inputs[i] + " was begun", inputs[i]);
      return;
    }
    const std::string& input = inputs[i];
    // With several inputs a task gets no progress callback, as its units would mix with the file
    // count, but it shares the cancel flag, and its notes gain the input's path when they name
    // none.
    const Progress own = one ? progress
                             : Progress(Progress::Callback(), cancel, [&notes, &input](const Note& note) {
                                 if (!notes) return;
                                 Note named = note;
                                 if (named.path.empty()) named.path = input;
                                 notes(named);
                               });
    try {
      outcome.outputs = task(input, own);
    } catch (const Error& e) {
      outcome.failure = e.path().empty() ? Error(e.code(), e.what(), input) : e;
    } catch (const std::exception& e) {
      outcome.failure = Error(ErrorCode::Internal, e.what(), input);
    }
  };

  count(0);
  // hardware_concurrency may return 0, hence the lower bound of 1. Three files with eight workers
  // allowed use three.
  unsigned workers = options.workers == 0 ? std::max(1u, std::thread::hardware_concurrency()) : options.workers;
  workers = static_cast<unsigned>(std::min<size_t>(workers, n));
  // Larger files first: a large file started last would keep one core busy while the others
  // wait. Outcomes stay in the inputs' order.
  std::vector<size_t> order(n);
  std::vector<std::uintmax_t> sizes(n, 0);
  for (size_t i = 0; i < n; ++i) {
    order[i] = i;
    std::error_code ec;
    const auto size = fs::file_size(inputs[i], ec);
    if (!ec) sizes[i] = size;
  }
  // Sizes 5, 90, 20 give the order 1, 2, 0. A size that could not be read counts as 0. A lone
  // worker keeps the input order.
  if (workers > 1) std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
  std::atomic<size_t> next{0};
  const auto worker = [&] {
    // After a cancel the remaining indices are still claimed, so each file gets a Cancelled
    // outcome and the count still reaches n.
    for (size_t k = next++; k < n; k = next++) {
      work_on(order[k]);
      count(1);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(worker);
  // The calling thread is a worker too, which is why the loop above starts at 1. The joins must
  // come before the return, as the threads use locals by reference.
  worker();
  for (auto& t : threads) t.join();
  return outcomes;
}

}  // namespace pdftools
