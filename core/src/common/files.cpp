#include "common/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include <system_error>

#include "common/io_error.h"
#include "pdftools/error.h"
#include "pdftools/interrupt.h"

namespace fs = std::filesystem;

namespace pdftools {
namespace {

// Every temporary file and folder that exists right now, for an interrupted run to remove, with
// the output a temporary file stands for (empty for a private folder).
struct TempRegistry {
  std::mutex mutex;
  std::map<std::string, std::string> paths;
};

TempRegistry& temps() {
  static TempRegistry* registry = new TempRegistry;  // never destroyed: used until the very end
  return *registry;
}

void register_temp(const std::string& path, const std::string& output = {}) {
  std::lock_guard lock(temps().mutex);
  temps().paths.emplace(path, output);
}

// The outputs being written, each with the thread that made it, newest last: an engine that fails
// while writing one and does not say which file (MuPDF's "cannot fwrite") is taken to be writing
// the newest of its thread. Kept under the registry's lock: an output may end on another thread.
struct OutputInProgress {
  const AtomicOutput* output;
  std::thread::id thread;
  std::string final_path;
};
std::vector<OutputInProgress>& outputs_in_progress() {
  static auto* outputs = new std::vector<OutputInProgress>;  // never destroyed, like the registry
  return *outputs;
}

void unregister_temp(const std::string& path) {
  std::lock_guard lock(temps().mutex);
  temps().paths.erase(path);
}

bool ends_with_pdf(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return tail == ".pdf";
}

// A written PDF is whole when its last kilobyte holds "%%EOF". Our writers all start the file with
// the "%PDF-" header; a file that does not is a byte copy of a damaged input (a compressor keeps the
// input when it cannot do better) and is taken as it is, as long as it is not empty.
bool pdf_is_whole(int fd, off_t size) {
  if (size <= 0) return false;
  char head[5];
  if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) || std::string_view(head, 5) != "%PDF-") {
    return true;
  }
  char tail[1024];
  const off_t from = size > static_cast<off_t>(sizeof tail) ? size - static_cast<off_t>(sizeof tail) : 0;
  ssize_t got = pread(fd, tail, static_cast<size_t>(size - from), from);
  return got > 0 && std::string_view(tail, static_cast<size_t>(got)).find("%%EOF") != std::string_view::npos;
}

constexpr std::string_view kUnnamedPrefix = "/proc/self/fd/";

bool is_unnamed(const std::string& path) { return path.rfind(kUnnamedPrefix, 0) == 0; }

}  // namespace

void remove_temporary_files() noexcept {
  try {
    std::lock_guard lock(temps().mutex);
    for (const auto& entry : temps().paths) {
      if (is_unnamed(entry.first)) continue;  // the kernel drops it with the process
      std::error_code ec;
      fs::remove_all(entry.first, ec);
    }
    temps().paths.clear();
  } catch (...) {
  }
}

std::string output_name(const std::string& path) {
  std::lock_guard lock(temps().mutex);
  const auto found = temps().paths.find(path);
  if (found != temps().paths.end() && !found->second.empty()) return found->second;
  for (const auto& [temp, output] : temps().paths) {
    if (output.empty() && path.size() > temp.size() && path.compare(0, temp.size(), temp) == 0 && path[temp.size()] == '/') {
      return parent_folder(temp);  // a scratch file: where the space ran out is what matters
    }
  }
  return path;
}

std::string output_in_progress() {
  std::lock_guard lock(temps().mutex);
  const auto& outputs = outputs_in_progress();
  const auto mine = std::find_if(outputs.rbegin(), outputs.rend(),
                                 [](const OutputInProgress& o) { return o.thread == std::this_thread::get_id(); });
  return mine == outputs.rend() ? std::string() : mine->final_path;
}

std::string parent_folder(const std::string& path) {
  fs::path p = fs::path(path).parent_path();
  return p.empty() ? std::string(".") : p.string();
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return (fs::path(folder) / name).string();
}

AtomicOutput::AtomicOutput(std::string final_path) : final_(std::move(final_path)) {
  const std::string folder = parent_folder(final_);
  // Unnamed first (mode 0666 less the umask, as any new file); a file system without O_TMPFILE
  // says so at once and gets a named file instead.
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd_ >= 0) {
    temp_ = std::string(kUnnamedPrefix) + std::to_string(fd_);
  } else {
    std::string tmpl = join_path(folder, ".pt-XXXXXX");
    int fd = mkstemp(tmpl.data());
    if (fd < 0) {
      const int err = errno;
      throw io_error(err, IoSide::Output, "cannot create a file in", folder);
    }
    // mkstemp makes the file owner-only; a finished output gets the usual permissions.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    temp_ = tmpl;
  }
  register_temp(temp_, final_);
  std::lock_guard lock(temps().mutex);
  outputs_in_progress().push_back({this, std::this_thread::get_id(), final_});
}

AtomicOutput::~AtomicOutput() {
  if (fd_ >= 0) {
    ::close(fd_);
  } else if (!committed_) {
    std::remove(temp_.c_str());
  }
  unregister_temp(temp_);
  std::lock_guard lock(temps().mutex);
  std::erase_if(outputs_in_progress(), [this](const OutputInProgress& o) { return o.output == this; });
}

// An unnamed file gets its name by a hard link. A link cannot replace a file, so when the final
// name is taken it is linked under a short temporary name beside it and renamed over the old file.
void AtomicOutput::link_into_place() {
  if (::linkat(AT_FDCWD, temp_.c_str(), AT_FDCWD, final_.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
  if (errno != EEXIST) throw io_error(errno, IoSide::Output, "cannot write", final_);
  const std::string folder = parent_folder(final_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = join_path(folder, ".pt-XXXXXX");
    const int fd = mkstemp(name.data());  // a fresh name, freed again for the link
    if (fd < 0) throw io_error(errno, IoSide::Output, "cannot write", final_);
    ::close(fd);
    ::unlink(name.c_str());
    if (::linkat(AT_FDCWD, temp_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      throw io_error(errno, IoSide::Output, "cannot write", final_);
    }
    if (std::rename(name.c_str(), final_.c_str()) != 0) {
      const int err = errno;
      ::unlink(name.c_str());
      throw io_error(err, IoSide::Output, "cannot write", final_);
    }
    return;
  }
  throw io_error(EEXIST, IoSide::Output, "cannot write", final_);
}

void AtomicOutput::copy_from(const std::string& file) {
  std::error_code ec;
  fs::copy_file(file, temp_, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    const int err = ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value() : EIO;
    throw io_error(err, IoSide::Output, "cannot write", final_);
  }
}

void AtomicOutput::commit() {
  int fd = fd_ >= 0 ? fd_ : ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw io_error(errno, IoSide::Output, "cannot write", final_);
  const auto close_own = [&] {
    if (fd != fd_) ::close(fd);
  };
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  // The data must be on the disk before the name points at it: a full disk shows here at the latest.
  if (ok && ::fsync(fd) != 0) {
    const int err = errno;
    close_own();
    throw io_error(err, IoSide::Output, "cannot write", final_);
  }
  const bool pdf = ok && ends_with_pdf(final_);
  const bool whole = ok && (!pdf || pdf_is_whole(fd, st.st_size));
  close_own();
  if (!whole) throw Error(ErrorCode::Internal, "the PDF written to " + final_ + " is incomplete", final_);
  if (fd_ >= 0) {
    link_into_place();
  } else if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
    throw io_error(errno, IoSide::Output, "cannot write", final_);
  }
  // The folder is not synced: after a crash the name points at the old file or at the complete new
  // one, and syncing every folder made writing many small files (split, page images) slow.
  committed_ = true;
}

namespace {

// Private folders are named "<prefix>PID-XXXXXX" ("pdftools-" in the temporary folder, ".pt-"
// beside outputs). Those of processes that no longer run (killed, or crashed), and that belong to
// us, are removed; a folder whose process still runs (or that is not ours) stays.
void remove_stale_folders(const fs::path& base, const std::string& prefix) {
  const size_t at = prefix.size();
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const size_t dash = name.find('-', at);
    if (dash == std::string::npos || dash == at || name.find_first_not_of("0123456789", at) != dash) continue;
    const long pid = std::strtol(name.c_str() + at, nullptr, 10);
    if (pid <= 0 || pid == getpid()) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code removed;
    fs::remove_all(it->path(), removed);
  }
}

}  // namespace

PrivateTempDir::PrivateTempDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  static std::once_flag cleaned;
  std::call_once(cleaned, [&] { remove_stale_folders(base, "pdftools-"); });
  std::string tmpl = (base / ("pdftools-" + std::to_string(getpid()) + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) {  // mkdtemp creates the folder with mode 0700
    const int err = errno;
    throw Error(code_for_errno(err, IoSide::Output),
                std::string("cannot create a private temporary folder: ") + std::strerror(err), base.string());
  }
  register_temp(tmpl);
  path_ = tmpl;
}

PrivateTempDir::PrivateTempDir(const std::string& parent) {
  {
    // Once per folder and process: an output folder may hold many files.
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    std::lock_guard<std::mutex> lock(mutex);
    if (cleaned.insert(parent).second) remove_stale_folders(parent, ".pt-");
  }
  std::string tmpl = join_path(parent, ".pt-" + std::to_string(getpid()) + "-XXXXXX");
  if (!mkdtemp(tmpl.data())) throw io_error(errno, IoSide::Output, "cannot create a folder in", parent);
  register_temp(tmpl);
  path_ = tmpl;
}

PrivateTempDir::~PrivateTempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  unregister_temp(path_);
}

bool pdf_file_is_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool whole = ::fstat(fd, &st) == 0 && pdf_is_whole(fd, st.st_size);
  ::close(fd);
  return whole;
}

void require_input_file(const std::string& path) {
  if (path.empty()) throw Error(ErrorCode::InputMissing, "no input file given");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw io_error(errno, IoSide::Input, "cannot open", path);
  if (S_ISDIR(st.st_mode)) throw Error(ErrorCode::NotPdf, "not a file but a folder: " + path, path);
  if (!S_ISREG(st.st_mode)) throw Error(ErrorCode::NotPdf, "not a regular file: " + path, path);
  if (::access(path.c_str(), R_OK) != 0) throw io_error(errno, IoSide::Input, "cannot read", path);
}

void require_output_folder(const std::string& folder) {
  const std::string meaning(error_code_text(ErrorCode::OutputNotWritable));
  if (folder.empty()) throw Error(ErrorCode::OutputNotWritable, meaning + " (no output folder given)");
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      throw Error(ErrorCode::OutputNotWritable, meaning + ": " + folder + " (the folder does not exist)", folder);
    }
    throw io_error(err, IoSide::Output, "cannot use the output folder", folder);
  }
  if (!S_ISDIR(st.st_mode)) {
    throw Error(ErrorCode::OutputNotWritable, meaning + ": " + folder + " (it is a file, not a folder)", folder);
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    const int err = errno;
    throw Error(ErrorCode::OutputNotWritable,
                meaning + ": " + folder + " (the folder is read-only: " + std::strerror(err) + ")", folder);
  }
}

void make_output_folder(const std::string& folder) {
  if (folder.empty()) throw Error(ErrorCode::OutputNotWritable, "no output folder given");
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) {
      const int err = ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value() : EIO;
      throw io_error(err, IoSide::Output, "cannot create the output folder", folder);
    }
  }
  require_output_folder(folder);
}

std::string output_file(const std::string& folder, const std::string& name) {
  long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = 255;
  if (name.size() > static_cast<size_t>(limit)) {
    const std::string path = join_path(folder, name);
    throw Error(ErrorCode::NameTooLong,
                "the output's file name is too long (" + std::to_string(name.size()) + " bytes, at most " +
                    std::to_string(limit) + "): " + path,
                path);
  }
  return join_path(folder, name);
}

void write_bytes(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw io_error(errno, IoSide::Output, "cannot write", path);
  bool ok = std::fwrite(data, 1, size, f) == size;
  int err = ok ? 0 : errno;
  if (ok && std::fflush(f) != 0) {
    ok = false;
    err = errno;
  }
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) throw io_error(err ? err : EIO, IoSide::Output, "cannot write", path);
}

void write_file_atomically(const std::string& path, const std::string& data) {
  AtomicOutput out(path);
  write_bytes(out.temp_path(), data.data(), data.size());
  out.commit();
}

}  // namespace pdftools
