#include "pdftools/split.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "common/files.h"
#include "common/io_error.h"
#include "common/text.h"
#include "pdftools/file_name.h"
#include "pdftools/error.h"
#include "pdftools/pages.h"
#include "qpdf/page_assembly.h"

namespace fs = std::filesystem;

namespace pdftools {
namespace {

// The text after the last "/", without one trailing ".pdf", made safe for a file name (a line feed
// in the input's name becomes "_").
std::string split_base_name(const std::string& source) {
  std::string name = base_name(source);
  const std::string ext = ".pdf";
  if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
    name.resize(name.size() - ext.size());
  }
  return safe_file_name(name);
}

// Notes the line every split starts with and gives the page count. A document without any page is
// damaged: no part could be made of it.
int count_pages_of(const qp::SourceDocument& doc, const std::string& source, const Progress& progress) {
  if (doc.page_count() == 0) {
    throw Error(ErrorCode::Damaged,
                std::string(error_code_text(ErrorCode::Damaged)) + ": " + source + " (no page could be found in it)",
                source);
  }
  progress.note(Note::Kind::info, "分割前的PDF页数:  " + std::to_string(doc.page_count()));
  return doc.page_count();
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The parts of one split. Each is written into a private folder beside its place; the complete
// ones are renamed into place in groups, each group synced to the disk once (a sync per part made
// splitting into thousands of files crawl), at most half a second after the first was written. A
// cancel or a failure keeps every part complete before it and removes the one in progress: it
// stops at once, with nothing half-written or temporary left.
class Parts {
 public:
  // Writes `pages` (0-based) of `doc` as the part `path`. Before the first part, a missing output
  // folder is refused with a clear message.
  void write(const qp::SourceDocument& doc, const std::vector<int>& pages, const std::string& path,
             const Progress& progress) {
    const std::string folder = parent_folder(path);
    if (!staging_) {
      require_output_folder(folder);
      staging_.emplace(folder);
    }
    output_file(folder, fs::path(path).filename().string());  // a name the file system cannot hold fails here
    const std::string staged = join_path(staging_->path(), std::to_string(++written_) + ".pdf");
    try {
      std::vector<qp::Placement> places;
      for (size_t i = 0; i < pages.size(); ++i) places.push_back({pages[i], static_cast<int>(i), 0});
      qp::PageAssembly part({staged});
      part.keep_protection();
      part.reserve(static_cast<int>(pages.size()));
      part.add(doc, places, progress);
      part.finish(0);
    } catch (const Error& e) {
      std::remove(staged.c_str());
      // Named as the part asked for, never by its place in the private folder.
      if (e.path() != staged) throw;
      throw Error(e.code(), replaced(e.what(), staged, path), path);
    } catch (...) {
      std::remove(staged.c_str());
      throw;
    }
    if (group_.empty()) group_started_ = std::chrono::steady_clock::now();
    group_.emplace_back(staged, path);
    if (std::chrono::steady_clock::now() - group_started_ > kGroupTime) commit();
  }

  // Shows the parts written so far.
  void commit() {
    if (group_.empty()) return;
    // On the disk before any name points at them.
    const int fd = ::open(staging_->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int failed = fd < 0 || ::syncfs(fd) != 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    if (failed) throw io_error(failed, IoSide::Output, "cannot write", group_.front().second);
    for (const auto& [staged, path] : group_) {
      if (std::rename(staged.c_str(), path.c_str()) != 0) throw io_error(errno, IoSide::Output, "cannot write", path);
    }
    group_.clear();
  }

 private:
  static constexpr std::chrono::milliseconds kGroupTime{500};
  std::optional<PrivateTempDir> staging_;
  long long written_ = 0;
  std::vector<std::pair<std::string, std::string>> group_;  // written, final name
  std::chrono::steady_clock::time_point group_started_;
};

// Runs `cut` over `parts`, then shows every part complete, also when it fails or is cancelled.
template <class Cut>
void run_split(Cut cut) {
  Parts parts;
  try {
    cut(parts);
  } catch (...) {
    parts.commit();
    throw;
  }
  parts.commit();
}

// Pages first..last (0-based, inclusive; backwards when last < first).
std::vector<int> run_of(int first, int last) {
  std::vector<int> pages;
  const int step = last >= first ? 1 : -1;
  for (int p = first;; p += step) {
    pages.push_back(p);
    if (p == last) break;
  }
  return pages;
}

}  // namespace

void split_pdf(const std::string& source, const std::string& target, int page, const Progress& progress) {
  split_pdf(source, target, page, std::string(), progress);
}

void split_pdf(const std::string& source, const std::string& target, int page, const std::string& password,
               const Progress& progress) {
  progress.check();
  std::string base = split_base_name(source);
  require_input_file(source);
  const qp::SourceDocument doc(source, password);
  const int n = count_pages_of(doc, source, progress);
  if (n == 1) {
    progress.note(Note::Kind::info, "分割失败，原文档页数为1页!");
    throw Error(ErrorCode::TooFewPages, "cannot split " + source + ": it has only one page", source);
  }
  if (page < 0 || page > n) {
    throw Error(ErrorCode::PageOutOfRange,
                "page " + std::to_string(page) + " does not exist: " + source + " has " + std::to_string(n) +
                    (n == 1 ? " page" : " pages"),
                source);
  }
  run_split([&](Parts& parts) {
    for (int p = 1; p <= n; ++p) {
      if (page != 0 && p != page) continue;
      progress.report(p - 1, n);
      parts.write(doc, {p - 1}, target + base + "_第" + std::to_string(p) + "页.pdf", progress);
    }
    progress.report(n, n);
  });
}

void split_pdf2(const std::string& source, const std::string& target, int pages, const Progress& progress) {
  split_pdf2(source, target, pages, std::string(), progress);
}

void split_pdf2(const std::string& source, const std::string& target, int pages, const std::string& password,
                const Progress& progress) {
  progress.check();
  std::string base = split_base_name(source);
  require_input_file(source);
  const qp::SourceDocument doc(source, password);
  const int n = count_pages_of(doc, source, progress);
  if (pages <= 0) {
    throw Error(ErrorCode::InvalidArgument, "the number of pages per file must be at least 1, not " + std::to_string(pages));
  }
  run_split([&](Parts& parts) {
    for (int first = 1; first <= n; first += pages) {
      // In 64 bits: a run length near INT_MAX must not overflow.
      const int last = static_cast<int>(std::min<long long>(n, static_cast<long long>(first) + pages - 1));
      progress.report(first - 1, n);
      parts.write(doc, run_of(first - 1, last - 1),
                  target + base + "_第" + std::to_string(first) + "-" + std::to_string(last) + "页.pdf", progress);
      if (last == n) break;  // before `first += pages` could overflow
    }
    progress.report(n, n);
  });
}

void split_pages(const std::string& source, const std::string& target, std::string_view ranges,
                 const Progress& progress) {
  split_pages(source, target, ranges, std::string(), progress);
}

void split_pages(const std::string& source, const std::string& target, std::string_view ranges,
                 const std::string& password, const Progress& progress) {
  progress.check();
  std::string base = split_base_name(source);
  require_input_file(source);
  const qp::SourceDocument doc(source, password);
  const int n = count_pages_of(doc, source, progress);
  const auto parts_asked = parse_page_range_list(ranges, n);
  long long total = 0;
  for (const auto& r : parts_asked) total += std::abs(r.last - r.first) + 1;
  run_split([&](Parts& parts) {
    long long done = 0;
    for (const auto& r : parts_asked) {
      progress.report(done, total);
      std::string pages = std::to_string(r.first + 1);
      if (r.last != r.first) {
        pages += '-';
        pages += std::to_string(r.last + 1);
      }
      parts.write(doc, run_of(r.first, r.last), target + base + "_第" + pages + "页.pdf", progress);
      done += std::abs(r.last - r.first) + 1;
    }
    progress.report(total, total);
  });
}

void merge_pdf(const std::string& source, const std::string& target, const Progress& progress) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) throw Error(ErrorCode::InvalidArgument, "合并失败，文件已经存在！", target);
  if (!fs::is_directory(source, ec)) throw Error(ErrorCode::InputMissing, "the source folder does not exist: " + source, source);
  fs::path folder = fs::absolute(source, ec);
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) throw io_error(ec.value(), IoSide::Input, "cannot list the folder", folder.string());
  std::sort(names.begin(), names.end());
  std::string dir = folder.string();
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  std::vector<std::string> paths;
  std::string line = "[";
  for (const auto& name : names) {
    paths.push_back(dir + "/" + name);
    line += (paths.size() > 1 ? ", '" : "'") + paths.back() + "'";
  }
  progress.note(Note::Kind::info, line + "]");
  AtomicOutput out(target);
  qp::PageAssembly merged({out.temp_path()});
  for (const auto& path : paths) merged.add(path, "", nullptr, {});
  merged.finish(0);
  out.commit();
  progress.note(Note::Kind::info, "合并PDF文件数:  " + std::to_string(paths.size()));
}

}  // namespace pdftools
