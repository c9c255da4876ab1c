#include "pdftools/split.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "common/files.h"
#include "common/io_error.h"
#include "common/text.h"
#include "pdftools/error.h"
#include "qpdf/qp.h"

namespace fs = std::filesystem;

namespace pdftools {
namespace {

// The text after the last "/", without one trailing ".pdf".
std::string split_base_name(const std::string& source) {
  std::string name = base_name(source);
  const std::string ext = ".pdf";
  if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
    name.resize(name.size() - ext.size());
  }
  return name;
}

qp::Source open_and_count(const std::string& source, const std::string& password, const Progress& progress) {
  require_input_file(source);
  qp::Source doc(source, password);
  progress.note(Note::Kind::info, "分割前的PDF页数:  " + std::to_string(doc.page_count()));
  return doc;
}

// The parts of one split, each complete under a temporary name. They appear under their names
// together at the end; a cancelled split leaves none, a failing one keeps those complete before it.
class Parts {
 public:
  // Writes pages first..last of `doc` to `path`. Before the first part, a missing output folder is
  // refused with a clear message instead of a failed temporary file.
  void write(const qp::Source& doc, int first, int last, const std::string& path, const Progress& progress) {
    const std::string folder = parent_folder(path);
    if (parts_.empty()) require_output_folder(folder);
    auto out = std::make_unique<AtomicOutput>(output_file(folder, fs::path(path).filename().string()));
    doc.write_pages(first, last, out->temp_path(), progress);
    parts_.push_back(std::move(out));
  }
  void commit() {
    for (auto& part : parts_) part->commit();
  }

 private:
  std::vector<std::unique_ptr<AtomicOutput>> parts_;
};

// Runs `cut` over `parts`, then shows every part; on failure only the complete ones unless cancelled.
template <class Cut>
void run_split(Cut cut) {
  Parts parts;
  try {
    cut(parts);
  } catch (const Error& e) {
    if (e.code() != ErrorCode::Cancelled) parts.commit();
    throw;
  } catch (...) {
    parts.commit();
    throw;
  }
  parts.commit();
}

}  // namespace

void split_pdf(const std::string& source, const std::string& target, int page, const Progress& progress) {
  split_pdf(source, target, page, std::string(), progress);
}

void split_pdf(const std::string& source, const std::string& target, int page, const std::string& password,
               const Progress& progress) {
  progress.check();
  std::string base = split_base_name(source);
  qp::Source doc = open_and_count(source, password, progress);
  int n = doc.page_count();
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
      parts.write(doc, p, p, target + base + "_第" + std::to_string(p) + "页.pdf", progress);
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
  qp::Source doc = open_and_count(source, password, progress);
  int n = doc.page_count();
  if (pages <= 0) {
    throw Error(ErrorCode::InvalidArgument, "the number of pages per file must be at least 1, not " + std::to_string(pages));
  }
  run_split([&](Parts& parts) {
    for (int first = 1; first <= n; first += pages) {
      // In 64 bits: a run length near INT_MAX must not overflow.
      const int last = static_cast<int>(std::min<long long>(n, static_cast<long long>(first) + pages - 1));
      parts.write(doc, first, last,
                  target + base + "_第" + std::to_string(first) + "-" + std::to_string(last) + "页.pdf", progress);
      if (last == n) break;  // before `first += pages` could overflow
    }
    progress.report(n, n);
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
  qp::Merger merger;
  for (const auto& path : paths) merger.add(path, "");
  AtomicOutput out(target);
  merger.save(out.temp_path());
  out.commit();
  progress.note(Note::Kind::info, "合并PDF文件数:  " + std::to_string(paths.size()));
}

}  // namespace pdftools
