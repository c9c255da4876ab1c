// The ocr command: searchable copies of scanned PDFs.
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "pdftools/file_name.h"
#include "pdftools/ocr.h"

// Declares the ocr subcommand and, once its arguments are parsed, runs recognition over the listed
// PDFs one file at a time. The options live in shared objects that the callback captures by value,
// because parsing fills them after this function has returned. The callback splits the arguments
// into inputs and a folder, then run_files hands each input to ocr_pdf.
void add_ocr_command(CLI::App& app) {
  auto* cmd = app.add_subcommand("ocr", "Recognise the text of scanned pages and write searchable copies of PDFs");
  auto args = std::make_shared<std::vector<std::string>>();
  auto options = std::make_shared<pdftools::OcrOptions>();
  add_files_then_folder(cmd, *args, "The PDFs");
  cmd->add_flag("--overwrite", options->overwrite, "Allow a copy to replace its FILE (when OUTPUT_DIR is FILE's own folder)");
  cmd->add_option("--lang", options->languages, "Tesseract languages joined by \"+\", tried in that order")
      ->capture_default_str();
  cmd->add_option("--dpi", options->dpi, "Resolution pages other than scans are rendered at for recognition (72-1200)")
      ->capture_default_str();
  cmd->add_flag("--force", options->force, "Recognise every page, replacing an earlier invisible text layer");
  cmd->add_option("--threads", options->threads, "Pages recognised at once (0: one per core)")->capture_default_str();
  cmd->add_option("-p,--password", options->password, "Password of encrypted PDFs (the copies keep their protection)");
  cmd->callback([=] {
    const auto [inputs, folder] = files_then_folder(*args);
    pdftools::BatchOptions batch;
    batch.workers = 1;  // the pages of one file are recognised on every core already
    // Lets the batch refuse a second input with the same base name, which would otherwise replace
    // the first one's copy.
    batch.output_of = [=](const std::string& file) { return folder + "/" + pdftools::output_base_name(file) + ".pdf"; };
    run_files(inputs, pdftools::kPdfFiles, [=](const std::string& file, const pdftools::Progress& progress) {
      // The path noted and returned is the one ocr_pdf reports, not the one predicted by
      // output_of.
      const std::string written = pdftools::ocr_pdf(file, folder, *options, progress);
      progress.note(pdftools::Note::Kind::info, written);
      return std::vector<std::string>{written};
    }, batch);
  });
}
