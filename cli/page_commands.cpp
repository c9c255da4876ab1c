// Commands of the page operations: folder merge with bookmarks, splitting, passwords, watermark.
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"
#include "pdftools/crypt.h"
#include "pdftools/merge.h"
#include "pdftools/split.h"
#include "pdftools/watermark.h"

namespace {

// The split's target is a prefix: the folder and its separator.
std::string folder_prefix(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

}  // namespace

void add_page_commands(CLI::App& app) {
  {
    auto* cmd = app.add_subcommand("merge", "Merge every .pdf under a folder into merge.pdf and merge_bookmark.pdf");
    auto source = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    auto password = std::make_shared<std::string>();
    cmd->add_option("source", *source, "Folder of the PDF files (subfolders included)")->required();
    cmd->add_option("output", *output, "Folder for merge.pdf and merge_bookmark.pdf (made when missing)")->required();
    cmd->add_option("-p,--password", *password, "Password of the encrypted sources");
    cmd->callback([=] {
      if (auto error = pdftools::execute_merger(*source, *output, *password, cli_progress())) throw pdftools::Error(*error);
      std::cout << "Merged into " << *output << "/merge.pdf and " << *output << "/merge_bookmark.pdf\n";
    });
  }
  {
    auto* cmd = app.add_subcommand("split", "Split a PDF into single pages, one page, or runs of pages");
    auto source = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    auto page = std::make_shared<int>(0);
    auto every = std::make_shared<int>(0);
    cmd->add_option("file", *source, "The PDF to split")->required();
    cmd->add_option("output", *output, "Existing folder for the parts")->required();
    auto* page_opt = cmd->add_option("--page", *page, "Write only this page (1-based)");
    auto* every_opt = cmd->add_option("--every", *every, "Write runs of this many pages");
    page_opt->excludes(every_opt);
    cmd->callback([=] {
      // Page 0 is the core's "every page"; asked for by number, a page starts at 1.
      if (page_opt->count() > 0 && *page < 1) {
        throw pdftools::Error(pdftools::ErrorCode::InvalidArgument,
                              "--page must be 1 or more, not " + std::to_string(*page));
      }
      if (every_opt->count() > 0)
        pdftools::split_pdf2(*source, folder_prefix(*output), *every, cli_progress());
      else
        pdftools::split_pdf(*source, folder_prefix(*output), *page, cli_progress());
    });
  }
  {
    auto* cmd = app.add_subcommand("encrypt", "Write OUTPUT_DIR/加密.pdf: the pages of FILE protected by a password");
    auto source = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    auto password = std::make_shared<std::string>();
    cmd->add_option("file", *source, "The PDF to protect")->required();
    cmd->add_option("output", *output, "Existing output folder")->required();
    cmd->add_option("-p,--password", *password, "The password readers will ask for (may be empty)")->required();
    cmd->callback([=] {
      pdftools::add_encrypt(*source, *output, *password, cli_progress());
      std::cout << "Written " << *output << "/加密.pdf\n";
    });
  }
  {
    auto* cmd = app.add_subcommand("decrypt", "Write OUTPUT_DIR/<name>-解密.pdf: FILE without its password");
    auto source = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    auto password = std::make_shared<std::string>();
    cmd->add_option("file", *source, "The protected PDF")->required();
    cmd->add_option("output", *output, "Existing output folder")->required();
    cmd->add_option("-p,--password", *password, "The password that opens FILE")->required();
    cmd->callback([=] {
      pdftools::remove_pwd(*source, *output, *password, cli_progress());
      std::cout << "Written " << *output << "/" << pdftools::output_base_name(*source) << "-解密.pdf\n";
    });
  }
  {
    auto* cmd = app.add_subcommand("watermark", "Stamp a line of text at 30 degrees over every page");
    auto source = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    auto text = std::make_shared<std::string>();
    auto opacity = std::make_shared<double>(0.3);
    auto color = std::make_shared<std::string>();
    cmd->add_option("file", *source, "The PDF to stamp")->required();
    auto overwrite = std::make_shared<bool>(false);
    cmd->add_option("output", *output, "The PDF to write (FILE itself only with --overwrite)")->required();
    cmd->add_option("text", *text, "The watermark text")->required();
    cmd->add_option("--opacity", *opacity, "Fill opacity, 0 to 1 (default 0.3)")->check(CLI::Range(0.0, 1.0));
    cmd->add_option("--color", *color, "Text colour as #rrggbb (default black)");
    cmd->add_flag("--overwrite", *overwrite, "Allow OUTPUT to be FILE itself (the stamped copy replaces it)");
    cmd->callback([=] {
      // As compress and ocr: replacing the input is never what a slip of the keyboard should do.
      std::error_code ec;
      if (!*overwrite && std::filesystem::equivalent(*output, *source, ec)) {
        throw pdftools::Error(pdftools::ErrorCode::InvalidArgument,
                              "the stamped copy would replace " + *source +
                                  ": pass --overwrite to allow it, or choose another output",
                              *source);
      }
      std::optional<pdftools::ColorPair> pair;
      if (!color->empty()) pair = pdftools::color_from_hex(*color);
      pdftools::add_watermark(*source, *output, *text, *opacity, pair, cli_progress());
      std::cout << "Written " << *output << "\n";
    });
  }
}
