// PDF tables → one Excel workbook.
#include <xlsxwriter.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "common/files.h"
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

void write_workbook(const std::string& path, const std::vector<std::string>& header, const std::vector<Row>& rows) {
  AtomicOutput out(path);
  lxw_workbook* book = workbook_new(out.temp_path().c_str());
  if (!book) throw Error(ErrorCode::OutputNotWritable, "cannot write " + path, path);
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
  bool ok = sheet != nullptr;
  auto put = [&](lxw_row_t r, lxw_col_t c, const std::string& text) {
    if (ok && worksheet_write_string(sheet, r, c, text.c_str(), nullptr) != LXW_NO_ERROR) ok = false;
  };
  for (size_t c = 0; c < header.size(); ++c) put(0, static_cast<lxw_col_t>(c), header[c]);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      if (rows[r][c]) put(static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c), *rows[r][c]);
    }
  }
  lxw_error closed = workbook_close(book);
  if (!ok) throw Error(ErrorCode::Unsupported, "cannot write " + path + ": a cell could not be stored (text too long?)", path);
  if (closed != LXW_NO_ERROR) throw Error(ErrorCode::OutputNotWritable, "cannot write " + path + ": " + lxw_strerror(closed), path);
  out.commit();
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
  TableExtractor tables(in_file, options.password);
  std::vector<std::string> header;
  std::vector<Row> rows;
  const int n = tables.page_count();
  for (int p = 0; p < n; ++p) {
    progress.note(Note::Kind::info, std::to_string(p));
    std::optional<PageTable> table = tables.page_table(p);
    if (p == 0) {
      if (!table || table->rows.empty()) {
        throw Error(ErrorCode::NoTable, "the first page holds no table, so there is no header row", in_file);
      }
      // A merged header cell labels every column it spans.
      const auto& labels = table->covering.front();
      for (size_t c = 0; c < labels.size(); ++c) {
        if (!labels[c]) {
          throw Error(ErrorCode::Unsupported,
                      "the header cell in column " + std::to_string(c + 1) + " of the first page is empty", in_file);
        }
        header.push_back(without_line_feeds(*labels[c]));
      }
      table->rows.erase(table->rows.begin());
    } else {
      const size_t columns = table && !table->rows.empty() ? table->rows.front().size() : 0;
      if (columns != header.size()) {
        progress.note(Note::Kind::warning, "page " + std::to_string(p) + ": the table has " + std::to_string(columns) +
                                               " columns, the header " + std::to_string(header.size()) + " labels");
        if (columns != 1) {
          throw Error(ErrorCode::Unsupported,
                      "page " + std::to_string(p) + " has " +
                          (table ? "a table of " + std::to_string(columns) + " columns" : std::string("no table")) +
                          ", which does not fit the header of " + std::to_string(header.size()) + " columns",
                      in_file);
        }
      }
    }
    if (table) {
      for (auto& row : table->rows) {
        Row out(header.size());
        for (size_t c = 0; c < row.size() && c < out.size(); ++c) {
          if (row[c]) out[c] = without_line_feeds(std::move(*row[c]));
        }
        rows.push_back(std::move(out));
      }
    }
    progress.report(p + 1, n);
  }
  progress.check();
  write_workbook(output, header, rows);
}

void pdf_to_excel(const std::string& in_file, const std::string& out_file, const Progress& progress) {
  pdf2excel(in_file, out_file, progress);
}

void pdf_to_excel(const std::string& in_file, const std::string& out_file, const ConvertOptions& options,
                  const Progress& progress) {
  pdf2excel(in_file, out_file, options, progress);
}

}  // namespace pdftools
