#include "pdftools/merge.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"
#include "qpdf/qp.h"

namespace fs = std::filesystem;

namespace pdftools {
namespace {

constexpr const char* kNoNumberKey = "999999999";

void walk(const fs::path& dir, const std::string& rel, const std::vector<std::string>& prop, FileListing& out) {
  std::vector<std::string> files, folders;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    std::string name = it->path().filename().string();
    if (it->is_directory(ec2) && !it->is_symlink(ec2))
      folders.push_back(name);
    else if (!it->is_directory(ec2))
      files.push_back(name);
  }
  if (ec) throw Error("cannot list the folder " + dir.string() + ": " + ec.message());
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  for (const auto& name : files) {
    std::string ext = split_ext(name).second;
    if (std::find(prop.begin(), prop.end(), ext) == prop.end()) continue;
    out.names.push_back(name);
    out.paths.push_back(join_path(dir.string(), name));
    out.folders.push_back(rel);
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

void add_pdf(MergeRun& run) {
  std::error_code ec;
  if (!fs::is_directory(run.path, ec)) throw Error("the source folder does not exist: " + run.path);
  FileListing found = get_all_file_name(run.path, {".pdf"});
  if (found.paths.empty()) throw Error("no PDF file in the folder " + run.path);

  std::vector<size_t> order(found.paths.size());
  std::vector<NameKey> keys;
  keys.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
    keys.push_back(sort_name(found.names[i]));
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<std::string> sources;
  sources.reserve(order.size());
  for (size_t i : order) sources.push_back(found.paths[i]);

  AtomicOutput out(join_path(run.new_path, "merge.pdf"));
  std::vector<int> counts = qp::merge_documents(sources, run.pwd, out.temp_path());
  std::vector<TocEntry> tocs;
  int page = 1;
  for (size_t k = 0; k < order.size(); ++k) {
    const std::string& name = found.names[order[k]];
    // The name without its extension ".pdf" (four bytes).
    tocs.push_back(TocEntry{1, name.substr(0, name.size() - 4), page});
    page += counts[k];
  }
  out.commit();
  run.tocs = std::move(tocs);
}

void add_page_index(const MergeRun& run) {
  std::vector<qp::OutlineItem> items;
  items.reserve(run.tocs.size());
  for (const auto& t : run.tocs) items.push_back(qp::OutlineItem{t.level, t.title, t.page});
  AtomicOutput out(join_path(run.new_path, "merge_bookmark.pdf"));
  qp::append_outline(join_path(run.new_path, "merge.pdf"), items, out.temp_path());
  out.commit();
}

std::optional<std::string> execute_merger(const std::string& path, const std::string& new_path,
                                          const std::string& pwd, const Progress& progress) {
  progress.check();
  MergeRun run{{}, path, new_path, strip(pwd)};
  if (new_path.empty()) throw Error("no output folder given");
  std::error_code ec;
  fs::create_directories(new_path, ec);
  if (ec || !fs::is_directory(new_path)) {
    throw Error("cannot create the output folder " + new_path + (ec ? ": " + ec.message() : ""));
  }
  try {
    add_pdf(run);
    add_page_index(run);
  } catch (const std::exception& e) {
    std::string text = e.what();
    std::cout << text << std::endl;
    return text;
  }
  return std::nullopt;
}

}  // namespace pdftools
