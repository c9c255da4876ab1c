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

using Routine = void (*)(const std::string&, const std::string&, const pdftools::ConvertOptions&,
                         const pdftools::Progress&);

// A command FILE... OUTPUT_DIR [-p PASSWORD] that runs one conversion of PDFs per file.
void add_pdf_routine(CLI::App& app, const char* name, const char* help, const char* suffix, Routine routine) {
  auto* cmd = app.add_subcommand(name, help);
  // The option stores into this string list when the command line is parsed, which is after this
  // function has returned. Shared ownership with the callback keeps the storage alive until then;
  // a local vector would leave both with a dangling reference.
  auto args = std::make_shared<std::vector<std::string>>();
  auto password = std::make_shared<std::string>();
  add_files_then_folder(cmd, *args, "The PDFs");
  cmd->add_option("-p,--password", *password, "Password of encrypted PDFs");
  // Copies the shared pointers, not the values, so the callback sees what parsing stored. `suffix`
  // is copied as a bare pointer too and must outlive the registration, as a string literal does.
  cmd->callback([=] {
    const auto [inputs, folder] = files_then_folder(*args);
    pdftools::BatchOptions options;
    options.output_of = [=](const std::string& file) { return folder + "/" + pdftools::output_base_name(file) + suffix; };
    run_files(inputs, pdftools::kPdfFiles, [=](const std::string& file, const pdftools::Progress& progress) {
      routine(file, folder, pdftools::ConvertOptions{*password}, progress);
      // The routine returns nothing, so the path is put together here. It has to be the same as
      // the one `output_of` gives, and `suffix` has to match what the routine really writes.
      return std::vector<std::string>{folder + "/" + pdftools::output_base_name(file) + suffix};
    }, options);
  });
}

// One line on standard error when the helper programs cannot run in their sandbox here.
void say_sandbox_note() {
  // An empty note means there is nothing to say. A note goes to stderr so that stdout keeps just
  // the command's own lines.
  const std::string note = pdftools::helper_sandbox_note();
  if (!note.empty()) std::cerr << note << std::endl;
}

void add_word2pdf(CLI::App& app) {
  auto* cmd = app.add_subcommand("word2pdf", "Convert Word documents (.doc, .docx) to PDF with LibreOffice");
  auto args = std::make_shared<std::vector<std::string>>();
  add_files_then_folder(cmd, *args, "The Word documents");
  cmd->callback([=] {
    const auto [inputs, folder] = files_then_folder(*args);
    // "a.doc" and "a.docx" both give "a.pdf".
    pdftools::BatchOptions options;
    options.output_of = [=](const std::string& file) { return folder + "/" + pdftools::output_base_name(file) + ".pdf"; };
    // Said once per run, before the first file, because the callback runs once while the task
    // below runs for each file.
    say_sandbox_note();
    run_files(inputs, pdftools::kWordFiles, [=](const std::string& file, const pdftools::Progress& progress) {
      pdftools::word2pdf(file, folder, progress);
      // Hands back no path, unlike the PDF routines; the expected output is stated by `output_of`
      // alone.
      return std::vector<std::string>{};
    }, options);
  });
}

// html2pdf FILE... OUTPUT_DIR: all files printed by one renderer, each failure named on its own
// line, and exit 1 when any file failed.
void add_html2pdf(CLI::App& app) {
  auto* cmd = app.add_subcommand("html2pdf", "Print HTML files (UTF-8) to PDF on A4 pages");
  auto args = std::make_shared<std::vector<std::string>>();
  add_files_then_folder(cmd, *args, "The HTML files");
  cmd->callback([=] {
    const auto [paths, folder] = files_then_folder(*args);
    // Folders are expanded before the count is taken, so a folder holding a single HTML file takes
    // the one-file branch below.
    const auto files = pdftools::expand_inputs(paths, pdftools::kHtmlFiles);
    say_sandbox_note();
    if (files.size() == 1) {
      // A failure here leaves as an exception and main() prints its "Error:" line, so this branch
      // needs no result list.
      pdftools::html2pdf(files.front(), folder, cli_progress());
      return;
    }
    const auto results = pdftools::html2pdf(files, folder, pdftools::HtmlOptions{}, cli_progress());
    size_t failed = 0;
    for (const auto& result : results) {
      if (!result.failure) continue;
      ++failed;
      // Without this the message would continue the progress line, as in "3/10Error: ...".
      end_progress();
      std::cerr << "Error: " << pdftools::error_summary(*result.failure) << std::endl;
    }
    // Thrown after every failure has had its line: main() then sets exit status 1 and prints
    // nothing more.
    if (failed > 0) throw FilesFailed();
  });
}

void add_compress(CLI::App& app) {
  auto* cmd = app.add_subcommand("compress", "Write smaller, linearised copies of PDFs (images downsampled)");
  auto args = std::make_shared<std::vector<std::string>>();
  auto options = std::make_shared<pdftools::CompressOptions>();
  auto overwrite = std::make_shared<bool>(false);
  add_files_then_folder(cmd, *args, "The PDFs to compress");
  cmd->add_flag("--overwrite", *overwrite, "Allow a copy to replace its FILE (when OUTPUT_DIR is FILE's own folder)");
  // A value outside the range is refused during parsing, before the callback runs, and so ends as
  // a usage error with exit status 2.
  cmd->add_option("--dpi", options->target_dpi, "Resolution of downsampled images")->check(CLI::Range(10, 2400));
  cmd->add_option("--quality", options->jpeg_quality, "JPEG quality of downsampled images")->check(CLI::Range(1, 100));
  cmd->add_option("-p,--password", options->password, "Password of encrypted PDFs (the copies keep their protection)");
  cmd->callback([=] {
    // Worked out in the callback because --dpi has its final value only after parsing: --dpi 100
    // gives a threshold of 150. Set at registration, it would follow the default resolution
    // whatever the user asked for.
    options->threshold_dpi = options->target_dpi * 1.5;
    const auto [inputs, folder] = files_then_folder(*args);
    // One lambda serves the batch, the overwrite check and the returned path, so the three can't
    // disagree about where the copy goes.
    const auto target = [=](const std::string& file) {
      return folder + "/" + pdftools::output_base_name(file) + ".pdf";
    };
    pdftools::BatchOptions batch;
    batch.output_of = target;
    run_files(inputs, pdftools::kPdfFiles, [=](const std::string& file, const pdftools::Progress& progress) {
      // The copy is named after the input: in the input's own folder it is the input itself.
      std::error_code ec;
      // Compares the files themselves rather than the spelling of their paths, so "./a.pdf" and a
      // symbolic link to it count as the same file. A target that does not exist yet gives false
      // instead of an exception, thanks to `ec`, and the compression goes ahead. The check must
      // come before compress() writes anything.
      if (!*overwrite && std::filesystem::equivalent(target(file), file, ec)) {
        throw pdftools::Error(pdftools::ErrorCode::InvalidArgument,
                              "the compressed copy would replace " + file +
                                  ": pass --overwrite to allow it, or choose another output folder",
                              file);
      }
      pdftools::compress(file, folder, *options, progress);
      return std::vector<std::string>{target(file)};
    }, batch);
  });
}

}  // namespace

void add_convert_commands(CLI::App& app) {
  // Each suffix belongs to its routine: it names the output for the batch and in the returned
  // list, so a routine that changes its format needs a new suffix here.
  add_pdf_routine(app, "pdf2excel", "Extract the ruled table of every page into one .xlsx workbook per PDF", ".xlsx",
                  pdftools::pdf2excel);
  add_pdf_routine(app, "pdf2word", "Rebuild PDFs as flowing Word documents (.docx)", ".docx", pdftools::pdf2word);
  add_word2pdf(app);
  add_html2pdf(app);
  add_compress(app);
}
