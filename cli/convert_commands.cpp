// Commands of the conversion routines: tables to Excel, PDF to Word, compression, Word and HTML to PDF.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "pdftools/convert.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"

namespace {

// A command FILE OUTPUT_DIR that runs one conversion routine.
void add_routine(CLI::App& app, const char* name, const char* help, const char* input_help,
                 void (*routine)(const std::string&, const std::string&, const pdftools::Progress&)) {
  auto* cmd = app.add_subcommand(name, help);
  auto file = std::make_shared<std::string>();
  auto folder = std::make_shared<std::string>();
  cmd->add_option("file", *file, input_help)->required();
  cmd->add_option("output_dir", *folder, "Existing folder for the output, named after FILE")->required();
  cmd->callback([=] { routine(*file, *folder, cli_progress()); });
}

// html2pdf FILE... OUTPUT_DIR: one file as the routine does it; several in one renderer, each
// failure named on its own line, and exit 1 when any file failed.
void add_html2pdf(CLI::App& app) {
  auto* cmd = app.add_subcommand("html2pdf", "Print HTML files (UTF-8) to PDF on A4 pages");
  auto args = std::make_shared<std::vector<std::string>>();
  cmd->add_option("file", *args, "The HTML files, then the existing folder for the outputs, named after each FILE")
      ->required()
      ->expected(2, CLI::detail::expected_max_vector_size);
  cmd->callback([=] {
    const std::string folder = args->back();
    if (args->size() == 2) {
      pdftools::html2pdf(args->front(), folder, cli_progress());
      return;
    }
    const std::vector<std::string> files(args->begin(), args->end() - 1);
    const auto results = pdftools::html2pdf(files, folder, pdftools::HtmlOptions{}, cli_progress());
    size_t failed = 0;
    for (const auto& result : results) {
      if (!result.failure) continue;
      ++failed;
      std::cerr << "Error: " << pdftools::error_summary(*result.failure) << std::endl;
    }
    if (failed > 0) {
      throw pdftools::Error(pdftools::ErrorCode::Internal, std::to_string(failed) + " of " +
                                                               std::to_string(files.size()) +
                                                               " HTML files were not converted");
    }
  });
}

}  // namespace

void add_convert_commands(CLI::App& app) {
  add_routine(app, "pdf2excel", "Extract the ruled table of every page into one .xlsx workbook", "The PDF",
              pdftools::pdf2excel);
  add_routine(app, "pdf2word", "Rebuild a PDF as a flowing Word document (.docx)", "The PDF", pdftools::pdf2word);
  add_routine(app, "word2pdf", "Convert a Word document (.doc, .docx) to PDF with LibreOffice", "The Word document",
              pdftools::word2pdf);
  add_html2pdf(app);
  auto* cmd = app.add_subcommand("compress", "Write a smaller, linearised copy of a PDF (images downsampled)");
  auto file = std::make_shared<std::string>();
  auto folder = std::make_shared<std::string>();
  auto options = std::make_shared<pdftools::CompressOptions>();
  auto overwrite = std::make_shared<bool>(false);
  cmd->add_option("file", *file, "The PDF to compress")->required();
  cmd->add_option("output_dir", *folder, "Existing folder for the copy, named after FILE")->required();
  cmd->add_flag("--overwrite", *overwrite, "Allow the copy to replace FILE (when OUTPUT_DIR is FILE's own folder)");
  cmd->add_option("--dpi", options->target_dpi, "Resolution of downsampled images")->check(CLI::Range(10, 2400));
  cmd->add_option("--quality", options->jpeg_quality, "JPEG quality of downsampled images")->check(CLI::Range(1, 100));
  cmd->callback([=] {
    options->threshold_dpi = options->target_dpi * 1.5;
    // The copy is named after the input: in the input's own folder it is the input itself.
    std::error_code ec;
    const std::string target = *folder + "/" + pdftools::output_base_name(*file) + ".pdf";
    if (!*overwrite && std::filesystem::equivalent(target, *file, ec)) {
      throw pdftools::Error(pdftools::ErrorCode::InvalidArgument,
                            "the compressed copy would replace " + *file + ": pass --overwrite to allow it, or choose another output folder",
                            *file);
    }
    pdftools::compress(*file, *folder, *options, cli_progress());
  });
}
