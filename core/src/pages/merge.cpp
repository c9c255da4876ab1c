#include "pdftools/merge.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/files.h"
#include "common/io_error.h"
#include "common/text.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"
#include "qpdf/page_assembly.h"

namespace fs = std::filesystem;

namespace pdftools {
namespace {

constexpr const char* kNoNumberKey = "999999999";

void walk(const fs::path& dir, const std::string& rel, const std::vector<std::string>& prop, FileListing& out) {
  std::vector<std::string> files, folders, others;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    std::string name = it->path().filename().string();
    if (it->is_directory(ec2) && !it->is_symlink(ec2))
      folders.push_back(name);
    else if (it->is_regular_file(ec2))
      files.push_back(name);
    else if (!it->is_directory(ec2))
      others.push_back(name);  // a named pipe, a device, a socket, a dangling link
  }
  if (ec) throw io_error(ec.value(), IoSide::Input, "cannot list the folder", dir.string());
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  for (const auto& name : files) {
    std::string ext = split_ext(name).second;
    if (std::find(prop.begin(), prop.end(), ext) == prop.end()) continue;
    out.names.push_back(name);
    out.paths.push_back(join_path(dir.string(), name));
    out.folders.push_back(rel);
  }
  std::sort(others.begin(), others.end());
  for (const auto& name : others) {
    if (std::find(prop.begin(), prop.end(), split_ext(name).second) != prop.end()) {
      out.skipped.push_back(join_path(dir.string(), name));
    }
  }
  for (const auto& name : folders) walk(dir / name, rel.empty() ? name : rel + "/" + name, prop, out);
}

}  // namespace

bool NameKey::operator<(const NameKey& other) const { return compare_decimal(number, other.number) < 0; }

NameKey sort_name(std::string_view name) {
  std::string base = get_file_name(name);
  const auto* s = reinterpret_cast<const uint8_t*>(base.data());
  const auto n = static_cast<int32_t>(base.size());
  int32_t i = 0, start = -1, end = -1;
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    bool digit = c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
    if (digit && start < 0) start = at;
    if (!digit && start >= 0) {
      end = at;
      break;
    }
  }
  if (start < 0) return NameKey{kNoNumberKey};
  if (end < 0) end = n;
  auto value = decimal_value(std::string_view(base).substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  return NameKey{value ? *value : kNoNumberKey};
}

FileListing get_all_file_name(const std::string& file_dir, const std::vector<std::string>& prop) {
  FileListing out;
  std::error_code ec;
  if (fs::is_directory(file_dir, ec)) walk(fs::path(file_dir), "", prop, out);
  return out;
}

namespace {

constexpr const char* kMergeName = "merge.pdf";
constexpr const char* kBookmarkName = "merge_bookmark.pdf";

// True when `path` is one of the two outputs of a merge into `output_folder`: an output folder
// inside the source folder must not feed the previous run's results into the next one.
bool is_own_output(const std::string& path, const std::string& output_folder) {
  std::string name = base_name(path);
  if (name != kMergeName && name != kBookmarkName) return false;
  std::error_code ec;
  return fs::equivalent(fs::path(path).parent_path(), output_folder, ec) && !ec;
}

// Collects and sorts the sources of `run.path`, adds their pages to `merged` and fills
// `run.tocs`; returns the number of sources. Files that cannot be sources (not regular files, the
// previous run's outputs) and sources without pages are skipped, each with a note, and listed in
// `skipped`.
long long build(MergeRun& run, qp::PageAssembly& merged, const Progress& progress, std::vector<std::string>& skipped) {
  std::error_code ec;
  if (!fs::is_directory(run.path, ec)) throw Error(ErrorCode::InputMissing, "the source folder does not exist: " + run.path, run.path);
  FileListing found = get_all_file_name(run.path, {".pdf"});
  const auto skip = [&](const char* why, const std::string& path) {
    skipped.push_back(path);
    progress.note(Note::Kind::skipped, why + path, path);
  };
  for (const auto& path : found.skipped) skip("跳过不是普通文件的条目: ", path);

  std::vector<size_t> order;
  std::vector<NameKey> keys(found.paths.size());
  for (size_t i = 0; i < found.paths.size(); ++i) {
    if (is_own_output(found.paths[i], run.new_path)) {
      skip("跳过上次合并的输出: ", found.paths[i]);
      continue;
    }
    order.push_back(i);
    keys[i] = sort_name(found.names[i]);
  }
  if (order.empty()) throw Error(ErrorCode::InputMissing, "no PDF file in the folder " + run.path, run.path);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });

  std::vector<TocEntry> tocs;
  const auto total = static_cast<long long>(order.size());
  long long done = 0;
  for (size_t i : order) {
    progress.report(done++, total);
    int first = merged.page_count() + 1;
    int pages = merged.add(found.paths[i], run.pwd, nullptr, progress);
    if (pages == 0) {
      skip("跳过没有页面的文件: ", found.paths[i]);
      continue;
    }
    // The name without its extension ".pdf" (four bytes).
    const std::string& name = found.names[i];
    tocs.push_back(TocEntry{1, name.substr(0, name.size() - 4), first});
  }
  progress.report(total, total);
  if (tocs.empty()) {
    throw Error(ErrorCode::Unsupported, "no PDF file in the folder " + run.path + " has any page", run.path);
  }
  run.tocs = std::move(tocs);
  return total;
}

qp::PageAssembly::Ending bookmarks_of(const MergeRun& run) {
  qp::PageAssembly::Ending ending;
  for (const auto& t : run.tocs) ending.bookmarks.push_back(qp::OutlineItem{t.level, t.title, t.page});
  return ending;
}

}  // namespace

void add_pdf(MergeRun& run) {
  AtomicOutput out(join_path(run.new_path, kMergeName));
  qp::PageAssembly merged({out.temp_path()});
  std::vector<std::string> skipped;
  build(run, merged, {}, skipped);
  merged.finish(0);
  out.commit();
}

void add_page_index(const MergeRun& run) {
  AtomicOutput out(join_path(run.new_path, kBookmarkName));
  qp::PageAssembly bookmarked({out.temp_path()});
  bookmarked.add(join_path(run.new_path, kMergeName), "", nullptr, {});
  bookmarked.finish(0, bookmarks_of(run));
  out.commit();
}

MergeResult merge_folder(const std::string& path, const std::string& new_path, const std::string& pwd,
                         const Progress& progress) {
  progress.check();
  MergeRun run{{}, path, new_path, strip(pwd)};
  make_output_folder(new_path);
  MergeResult result{join_path(new_path, kMergeName), join_path(new_path, kBookmarkName), {}};
  // Both outputs are written in one pass, source after source: "merge.pdf" and the same body with
  // the bookmarks added at the end. Memory holds one source at a time.
  AtomicOutput plain(result.merged);
  AtomicOutput bookmarked(result.bookmarked);
  qp::PageAssembly merged({plain.temp_path(), bookmarked.temp_path()});
  build(run, merged, progress, result.skipped);
  merged.finish(0);
  // Both files appear together: a cancel leaves neither. When only the bookmarked file fails,
  // "merge.pdf" stays as the plain merge.
  try {
    merged.finish(1, bookmarks_of(run));
  } catch (const Error& e) {
    if (e.code() != ErrorCode::Cancelled) plain.commit();
    throw;
  } catch (const std::exception&) {
    plain.commit();
    throw;
  }
  plain.commit();
  bookmarked.commit();
  return result;
}

std::optional<std::string> execute_merger(const std::string& path, const std::string& new_path,
                                          const std::string& pwd, const Progress& progress) {
  progress.check();
  make_output_folder(new_path);  // failures outside the merging stage are thrown, not returned
  try {
    merge_folder(path, new_path, pwd, progress);
  } catch (const Error& e) {
    if (e.code() == ErrorCode::Cancelled) throw;
    progress.note(Note::Kind::info, e.what());
    return std::string(e.what());
  } catch (const std::exception& e) {
    progress.note(Note::Kind::info, e.what());
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace pdftools
