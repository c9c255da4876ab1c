// Commands of the page operations: folder merge with bookmarks, splitting, passwords, watermark.
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "pdftools/error.h"
#include "pdftools/merge.h"
#include "pdftools/split.h"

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
      if (auto error = pdftools::execute_merger(*source, *output, *password)) throw pdftools::Error(*error);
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
      if (every_opt->count() > 0)
        pdftools::split_pdf2(*source, folder_prefix(*output), *every);
      else
        pdftools::split_pdf(*source, folder_prefix(*output), *page);
    });
  }
}
