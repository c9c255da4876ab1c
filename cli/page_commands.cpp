// Commands of the page operations: folder merge with bookmarks, splitting, passwords, watermark.
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "commands.h"
#include "pdftools/crypt.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"
#include "pdftools/merge.h"
#include "pdftools/split.h"
#include "pdftools/watermark.h"

namespace {

// The split's target is a prefix: the folder and its separator.
std::string folder_prefix(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

void add_merge(CLI::App& app) {
  auto* cmd = app.add_subcommand("merge", "Merge every .pdf under a folder into merge.pdf and merge_bookmark.pdf");
  auto source = std::make_shared<std::string>();
  auto output = std::make_shared<std::string>();
  auto password = std::make_shared<std::string>();
  cmd->add_option("source", *source, "Folder of the PDF files (subfolders included)")->required();
  cmd->add_option("output", *output, "Folder for merge.pdf and merge_bookmark.pdf (made when missing)")->required();
  cmd->add_option("-p,--password", *password, "Password of the encrypted sources");
  cmd->callback([=] {
    pdftools::merge_folder(*source, *output, *password, cli_progress());
    std::cout << "Merged into " << *output << "/merge.pdf and " << *output << "/merge_bookmark.pdf\n";
  });
}

void add_split(CLI::App& app) {
  auto* cmd = app.add_subcommand("split", "Split PDFs into single pages, one page, or runs of pages");
  auto args = std::make_shared<std::vector<std::string>>();
  auto page = std::make_shared<int>(0);
  auto every = std::make_shared<int>(0);
  auto password = std::make_shared<std::string>();
  add_files_then_folder(cmd, *args, "The PDFs to split");
  auto* page_opt = cmd->add_option("--page", *page, "Write only this page (1-based)");
  auto* every_opt = cmd->add_option("--every", *every, "Write runs of this many pages");
  cmd->add_option("-p,--password", *password, "Password of encrypted PDFs (the parts keep their protection)");
  page_opt->excludes(every_opt);
  cmd->callback([=] {
    // Page 0 is the core's "every page"; asked for by number, a page starts at 1.
    if (page_opt->count() > 0 && *page < 1) {
      throw pdftools::Error(pdftools::ErrorCode::InvalidArgument,
                            "--page must be 1 or more, not " + std::to_string(*page));
    }
    const auto [inputs, folder] = files_then_folder(*args);
    const bool runs = every_opt->count() > 0;
    const std::string target = folder_prefix(folder);
    run_files(inputs, pdftools::kPdfFiles, [=](const std::string& file, const pdftools::Progress& progress) {
      if (runs)
        pdftools::split_pdf2(file, target, *every, *password, progress);
      else
        pdftools::split_pdf(file, target, *page, *password, progress);
      return std::vector<std::string>{};
    });
  });
}

void add_encrypt(CLI::App& app) {
  auto* cmd = app.add_subcommand(
      "encrypt", "Protect PDFs by a password: OUTPUT_DIR/加密.pdf (several files: OUTPUT_DIR/<name>-加密.pdf)");
  auto args = std::make_shared<std::vector<std::string>>();
  auto password = std::make_shared<std::string>();
  auto source_password = std::make_shared<std::string>();
  add_files_then_folder(cmd, *args, "The PDFs to protect");
  cmd->add_option("-p,--password", *password, "The password readers will ask for (may be empty)")->required();
  cmd->add_option("--source-password", *source_password, "Password that opens protected inputs");
  cmd->callback([=] {
    const auto [paths, folder] = files_then_folder(*args);
    const auto inputs = pdftools::expand_inputs(paths, pdftools::kPdfFiles);
    // One fixed name would have each file replace the one before it.
    const bool several = inputs.size() > 1;
    pdftools::BatchOptions options;
    options.output_of = [=](const std::string& file) {
      return folder + "/" + (several ? pdftools::encrypted_name(file) : std::string("加密.pdf"));
    };
    run_files(inputs, pdftools::kPdfFiles, [=](const std::string& file, const pdftools::Progress& progress) {
      pdftools::EncryptOptions encrypt;
      encrypt.source_password = *source_password;
      if (several) encrypt.output_name = pdftools::encrypted_name(file);
      pdftools::add_encrypt(file, folder, *password, encrypt, progress);
      progress.note(pdftools::Note::Kind::info, "Written " + folder + "/" + encrypt.output_name);
      return std::vector<std::string>{folder + "/" + encrypt.output_name};
    }, options);
  });
}

void add_decrypt(CLI::App& app) {
  auto* cmd = app.add_subcommand("decrypt", "Write OUTPUT_DIR/<name>-解密.pdf: each FILE without its password");
  auto args = std::make_shared<std::vector<std::string>>();
  auto password = std::make_shared<std::string>();
  add_files_then_folder(cmd, *args, "The protected PDFs");
  cmd->add_option("-p,--password", *password, "The password that opens the files")->required();
  cmd->callback([=] {
    const auto [inputs, folder] = files_then_folder(*args);
    pdftools::BatchOptions options;
    options.output_of = [=](const std::string& file) {
      return folder + "/" + pdftools::output_base_name(file) + "-解密.pdf";
    };
    run_files(inputs, pdftools::kPdfFiles, [=](const std::string& file, const pdftools::Progress& progress) {
      pdftools::remove_pwd(file, folder, *password, progress);
      const std::string written = folder + "/" + pdftools::output_base_name(file) + "-解密.pdf";
      progress.note(pdftools::Note::Kind::info, "Written " + written);
      return std::vector<std::string>{written};
    }, options);
  });
}

// watermark FILE OUTPUT_PDF TEXT stamps one file into OUTPUT_PDF, as it always did. When OUTPUT is
// an existing folder, every FILE (a folder stands for its PDFs) is stamped into it as
// "水印-<file name>", as the window names it.
void add_watermark(CLI::App& app) {
  auto* cmd = app.add_subcommand("watermark", "Stamp a line of text at 30 degrees over every page");
  auto args = std::make_shared<std::vector<std::string>>();
  auto opacity = std::make_shared<double>(0.3);
  auto color = std::make_shared<std::string>();
  auto password = std::make_shared<std::string>();
  cmd->add_option("args", *args,
                  "The PDF, the PDF to write (may be FILE itself) and the watermark text; or several PDFs (a folder "
                  "stands for its PDFs), an existing output folder and the text")
      ->required()
      ->expected(3, CLI::detail::expected_max_vector_size)
      ->type_name("ARG");
  cmd->add_option("--opacity", *opacity, "Fill opacity, 0 to 1 (default 0.3)")->check(CLI::Range(0.0, 1.0));
  cmd->add_option("--color", *color, "Text colour as #rrggbb (default black)");
  cmd->add_option("-p,--password", *password, "Password of encrypted PDFs (the copies keep their protection)");
  cmd->callback([=] {
    const std::string text = args->back();
    const std::string output = (*args)[args->size() - 2];
    const std::vector<std::string> paths(args->begin(), args->end() - 2);
    std::optional<pdftools::ColorPair> pair;
    if (!color->empty()) pair = pdftools::color_from_hex(*color);
    std::error_code ec;
    const bool into_folder = std::filesystem::is_directory(output, ec);
    if (!into_folder && (paths.size() > 1 || std::filesystem::is_directory(paths.front(), ec))) {
      throw pdftools::Error(pdftools::ErrorCode::OutputNotWritable,
                            "the output folder does not exist: " + output + " (several PDFs go into a folder)", output);
    }
    const auto target = [=](const std::string& file) {
      return into_folder ? output + "/" + pdftools::watermark_name(file) : output;
    };
    pdftools::BatchOptions options;
    options.output_of = target;
    run_files(paths, pdftools::kPdfFiles, [=](const std::string& file, const pdftools::Progress& progress) {
      pdftools::add_watermark(file, target(file), text, *opacity, pair, *password, progress);
      progress.note(pdftools::Note::Kind::info, "Written " + target(file));
      return std::vector<std::string>{target(file)};
    }, options);
  });
}

}  // namespace

void add_page_commands(CLI::App& app) {
  add_merge(app);
  add_split(app);
  add_encrypt(app);
  add_decrypt(app);
  add_watermark(app);
}
