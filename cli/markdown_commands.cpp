// Command of the Markdown converter: pdf2md FILE [-o OUTPUT_DIR] [--gitbook] [--syntax measured|fixed].
#include <filesystem>
#include <memory>
#include <string>

#include "commands.h"
#include "pdftools/markdown.h"

void add_markdown_commands(CLI::App& app) {
  auto* cmd = app.add_subcommand("pdf2md", "Convert a PDF to Markdown (tables as HTML, images saved beside it)");
  auto filename = std::make_shared<std::string>();
  auto output = std::make_shared<std::string>();
  auto gitbook = std::make_shared<bool>(false);
  auto syntax = std::make_shared<std::string>("measured");
  cmd->add_option("filename", *filename, "the PDF")->required();
  cmd->add_option("-o,--output", *output, "output folder (default: the PDF's folder)");
  cmd->add_flag("--gitbook", *gitbook, "write a gitbook folder instead of one Markdown file");
  cmd->add_option("--syntax", *syntax,
                  "how headings, lists and paragraphs are found: measured on the document (default) or the "
                  "fixed rules of the first version")
      ->check(CLI::IsMember({"measured", "fixed"}));
  cmd->callback([=] {
    std::string out = *output;
    if (out.empty()) {
      auto slash = filename->find_last_of('/');
      out = slash == std::string::npos ? "." : (slash == 0 ? "/" : filename->substr(0, slash));
    }
    // Image links are formed with the output folder: an absolute one makes them resolve from the
    // Markdown file wherever the command was run.
    out = std::filesystem::absolute(std::filesystem::path(out)).lexically_normal().string();
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    pdftools::MarkdownOptions options;
    options.gitbook = *gitbook;
    options.rules = *syntax == "fixed" ? pdftools::MarkdownRules::fixed : pdftools::MarkdownRules::measured;
    pdftools::pdf2markdown(*filename, out, options, cli_progress());
  });
}
