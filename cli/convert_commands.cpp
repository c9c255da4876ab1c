// Commands of the conversion routines: tables to Excel, PDF to Word, compression, Word and HTML to PDF.
#include <memory>
#include <string>

#include "commands.h"
#include "pdftools/convert.h"

namespace {

// A command FILE OUTPUT_DIR that runs one conversion routine.
void add_routine(CLI::App& app, const char* name, void (*routine)(const std::string&, const std::string&, const pdftools::Progress&)) {
  auto* cmd = app.add_subcommand(name);
  auto file = std::make_shared<std::string>();
  auto folder = std::make_shared<std::string>();
  cmd->add_option("file", *file)->required();
  cmd->add_option("output_dir", *folder)->required();
  cmd->callback([=] { routine(*file, *folder, {}); });
}

}  // namespace

void add_convert_commands(CLI::App& app) {
  add_routine(app, "pdf2excel", pdftools::pdf2excel);
  add_routine(app, "pdf2word", pdftools::pdf2word);
  add_routine(app, "word2pdf", pdftools::word2pdf);
  add_routine(app, "html2pdf", [](const std::string& in, const std::string& out, const pdftools::Progress& progress) {
    pdftools::html2pdf(in, out, progress);
  });
  auto* cmd = app.add_subcommand("compress");
  auto file = std::make_shared<std::string>();
  auto folder = std::make_shared<std::string>();
  auto options = std::make_shared<pdftools::CompressOptions>();
  cmd->add_option("file", *file)->required();
  cmd->add_option("output_dir", *folder)->required();
  cmd->add_option("--dpi", options->target_dpi, "Resolution of downsampled images")->check(CLI::Range(10, 2400));
  cmd->add_option("--quality", options->jpeg_quality, "JPEG quality of downsampled images")->check(CLI::Range(1, 100));
  cmd->callback([=] {
    options->threshold_dpi = options->target_dpi * 1.5;
    pdftools::compress(*file, *folder, *options);
  });
}
