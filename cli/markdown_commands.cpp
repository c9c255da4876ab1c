// Command of the Markdown converter: pdf2md FILE... [-o OUTPUT_DIR] [--gitbook] [--syntax measured|fixed]
// [-p PASSWORD].
#include <filesystem>
#include <memory>
#include <string>

#include "commands.h"
#include "pdftools/file_name.h"
#include "pdftools/markdown.h"

namespace {

// The folder a Markdown conversion of `file` writes into: OUTPUT_DIR, or the PDF's own folder.
// Image links are formed with it: an absolute one makes them resolve from the Markdown file
// wherever the command was run.
std::string markdown_folder(const std::string& file, const std::string& output) {
  std::string out = output;
  if (out.empty()) {
    auto slash = file.find_last_of('/');
    out = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
  }
  out = std::filesystem::absolute(std::filesystem::path(out)).lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

void add_markdown_commands(CLI::App& app) {
  auto* cmd = app.add_subcommand("pdf2md", "Convert PDFs to Markdown (tables as HTML, images saved beside it)");
  auto files = std::make_shared<std::vector<std::string>>();
  auto output = std::make_shared<std::string>();
  auto options = std::make_shared<pdftools::MarkdownOptions>();
  auto syntax = std::make_shared<std::string>("measured");
  cmd->add_option("filename", *files, "the PDFs (a folder stands for its PDFs)")->required();
  cmd->add_option("-o,--output", *output, "output folder (default: each PDF's folder)");
  cmd->add_flag("--gitbook", options->gitbook, "write a gitbook folder instead of one Markdown file");
  cmd->add_option("--syntax", *syntax,
                  "how headings, lists and paragraphs are found: measured on the document (default) or the "
                  "fixed rules of the first version")
      ->check(CLI::IsMember({"measured", "fixed"}));
  cmd->add_option("-p,--password", options->password, "password of encrypted PDFs");
  cmd->callback([=] {
    options->rules = *syntax == "fixed" ? pdftools::MarkdownRules::fixed : pdftools::MarkdownRules::measured;
    pdftools::BatchOptions batch;
    batch.output_of = [=](const std::string& file) {
      return markdown_folder(file, *output) + "/" + pdftools::output_base_name(file) + (options->gitbook ? "" : ".md");
    };
    run_files(*files, pdftools::kPdfFiles, [=](const std::string& file, const pdftools::Progress& progress) {
      return std::vector<std::string>{pdftools::pdf2markdown(file, markdown_folder(file, *output), *options, progress)};
    }, batch);
  });
}
