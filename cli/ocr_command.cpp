// The ocr command: a searchable copy of a scanned PDF.
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "pdftools/ocr.h"

void add_ocr_command(CLI::App& app) {
  auto* cmd = app.add_subcommand("ocr", "Recognise the text of scanned pages and write a searchable copy of the PDF");
  auto file = std::make_shared<std::string>();
  auto folder = std::make_shared<std::string>();
  auto options = std::make_shared<pdftools::OcrOptions>();
  cmd->add_option("file", *file, "The PDF")->required();
  cmd->add_option("output_dir", *folder, "Existing folder for the copy, named after FILE")->required();
  cmd->add_flag("--overwrite", options->overwrite, "Allow the copy to replace FILE (when OUTPUT_DIR is FILE's own folder)");
  cmd->add_option("--lang", options->languages, "Tesseract languages joined by \"+\", tried in that order")
      ->capture_default_str();
  cmd->add_option("--dpi", options->dpi, "Resolution pages other than scans are rendered at for recognition (72-1200)")
      ->capture_default_str();
  cmd->add_flag("--force", options->force, "Recognise every page, replacing an earlier invisible text layer");
  cmd->add_option("--threads", options->threads, "Pages recognised at once (0: one per core)")->capture_default_str();
  cmd->callback([=] { std::cout << pdftools::ocr_pdf(*file, *folder, *options, cli_progress()) << std::endl; });
}
