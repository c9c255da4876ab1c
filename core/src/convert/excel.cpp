// PDF tables → one Excel workbook.
#include <xlsxwriter.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/files.h"
#include "common/io_error.h"
#include "convert/table_extractor.h"
#include "pdftools/convert.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"

namespace fs = std::filesystem;

namespace pdftools {
namespace {

using Row = std::vector<std::optional<std::string>>;

std::string without_line_feeds(std::string text) {
  std::erase(text, '\n');
  return text;
}

// libxlsxwriter prints its failures on standard error besides returning them; the person gets one
// line from us, so its standard error goes to /dev/null while a workbook is written (nested and
// concurrent writers share one redirection).
class QuietStderr {
 public:
  QuietStderr() {
    std::lock_guard lock(mutex());
    if (depth()++ > 0) return;
    std::fflush(stderr);
    saved() = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, 2);
      ::close(null);
    }
  }
  ~QuietStderr() {
    std::lock_guard lock(mutex());
    if (--depth() > 0 || saved() < 0) return;
    std::fflush(stderr);
    ::dup2(saved(), 2);
    ::close(saved());
    saved() = -1;
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static int& depth() {
    static int d = 0;
    return d;
  }
  static int& saved() {
    static int fd = -1;
    return fd;
  }
};

// One worksheet: its name (empty for the workbook's default), its first row and its data rows.
struct Sheet {
  std::string name;
  std::vector<std::string> header;
  std::vector<Row> rows;
};

void write_workbook(const std::string& path, const std::vector<Sheet>& sheets) {
  AtomicOutput out(path);
  QuietStderr quiet;
  lxw_workbook* book = workbook_new(out.temp_path().c_str());
  if (!book) throw Error(ErrorCode::OutputNotWritable, "cannot write " + path, path);
  bool ok = true;
  for (const Sheet& s : sheets) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, s.name.empty() ? nullptr : s.name.c_str());
    ok = ok && sheet != nullptr;
    auto put = [&](lxw_row_t r, lxw_col_t c, const std::string& text) {
      if (ok && worksheet_write_string(sheet, r, c, text.c_str(), nullptr) != LXW_NO_ERROR) ok = false;
    };
    for (size_t c = 0; c < s.header.size(); ++c) put(0, static_cast<lxw_col_t>(c), s.header[c]);
    for (size_t r = 0; r < s.rows.size(); ++r) {
      for (size_t c = 0; c < s.rows[r].size(); ++c) {
        if (s.rows[r][c]) put(static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c), *s.rows[r][c]);
      }
    }
  }
  errno = 0;
  lxw_error closed = workbook_close(book);
  const int err = errno;
  if (!ok) throw Error(ErrorCode::Unsupported, "cannot write " + path + ": a cell could not be stored (text too long?)", path);
  if (closed != LXW_NO_ERROR) {
    if (err == ENOSPC || err == EDQUOT) throw io_error(err, IoSide::Output, "cannot write", path);
    throw Error(ErrorCode::OutputNotWritable, "cannot write " + path + ": " + lxw_strerror(closed), path);
  }
  out.commit();
}

// The row's cells with their line feeds removed, as many as `width` (cells beyond are dropped,
// missing ones stay empty).
Row data_row(Row row, size_t width) {
  Row out(width);
  for (size_t c = 0; c < row.size() && c < width; ++c)
    if (row[c]) out[c] = without_line_feeds(std::move(*row[c]));
  return out;
}

// The page's main table: the largest, as when a page had one table only.
size_t main_table(const std::vector<PageTable>& tables) {
  size_t best = 0;
  for (size_t k = 1; k < tables.size(); ++k)
    if (tables[k].area() > tables[best].area()) best = k;
  return best;
}

}  // namespace

void pdf2excel(const std::string& in_file, const std::string& out_file, const Progress& progress) {
  pdf2excel(in_file, out_file, ConvertOptions{}, progress);
}

void pdf2excel(const std::string& in_file, const std::string& out_file, const ConvertOptions& options,
               const Progress& progress) {
  progress.check();
  require_output_folder(out_file);
  const std::string output = output_file(out_file, output_base_name(in_file) + ".xlsx");
  TableExtractor extractor(in_file, options.password);
  std::vector<Sheet> sheets(1);
  std::vector<std::string>& header = sheets[0].header;
  std::vector<Row>& rows = sheets[0].rows;
  std::vector<Sheet> extra;  // tables that do not fit the header: one worksheet each
  const int n = extractor.page_count();
  for (int p = 0; p < n; ++p) {
    progress.note(Note::Kind::info, std::to_string(p));
    std::vector<PageTable> tables = extractor.page_tables(p);
    const size_t main = main_table(tables);
    if (p == 0) {
      if (tables.empty() || tables[main].rows.empty()) {
        throw Error(ErrorCode::NoTable, "the first page holds no table, so there is no header row", in_file);
      }
      // A merged header cell labels every column it spans; a cell no rule closes gets an empty label.
      for (const auto& label : tables[main].covering.front()) header.push_back(label ? without_line_feeds(*label) : "");
      tables[main].rows.erase(tables[main].rows.begin());
    } else {
      const size_t columns = tables.empty() || tables[main].rows.empty() ? 0 : tables[main].rows.front().size();
      if (columns != header.size()) {
        progress.note(Note::Kind::warning, "page " + std::to_string(p) + ": the table has " + std::to_string(columns) +
                                               " columns, the header " + std::to_string(header.size()) + " labels");
        if (columns != 1) {
          throw Error(ErrorCode::Unsupported,
                      "page " + std::to_string(p) + " has " +
                          (tables.empty() ? std::string("no table")
                                          : "a table of " + std::to_string(columns) + " columns") +
                          ", which does not fit the header of " + std::to_string(header.size()) + " columns",
                      in_file);
        }
      }
    }
    // Every table of the page, top down: under the header when it fits (or has one column, which
    // goes under the first label), else on a worksheet of its own.
    for (size_t k = 0; k < tables.size(); ++k) {
      PageTable& t = tables[k];
      const size_t columns = t.rows.empty() ? 0 : t.rows.front().size();
      if (k != main && columns != header.size() && columns != 1) {
        Sheet own;
        own.name = "第" + std::to_string(p + 1) + "页表" + std::to_string(k + 1);
        for (const auto& label : t.covering.front()) own.header.push_back(label ? without_line_feeds(*label) : "");
        for (size_t r = 1; r < t.rows.size(); ++r) own.rows.push_back(data_row(std::move(t.rows[r]), columns));
        extra.push_back(std::move(own));
        continue;
      }
      for (auto& row : t.rows) rows.push_back(data_row(std::move(row), header.size()));
    }
    progress.report(p + 1, n);
  }
  progress.check();
  for (Sheet& s : extra) sheets.push_back(std::move(s));
  write_workbook(output, sheets);
}

void pdf_to_excel(const std::string& in_file, const std::string& out_file, const Progress& progress) {
  pdf2excel(in_file, out_file, progress);
}

void pdf_to_excel(const std::string& in_file, const std::string& out_file, const ConvertOptions& options,
                  const Progress& progress) {
  pdf2excel(in_file, out_file, options, progress);
}

}  // namespace pdftools
