// Commands of the document tools: metadata, text, HTML, page images, images to PDF.
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "pdftools/doc_tools.h"

namespace {

// A command FILENAME [-p PASSWORD] that opens the document and prints what `show` makes of it.
template <class Show>
void add_document_command(CLI::App& app, const char* name, Show show) {
  auto* cmd = app.add_subcommand(name);
  auto filename = std::make_shared<std::string>();
  auto password = std::make_shared<std::string>();
  cmd->add_option("filename", *filename)->required();
  cmd->add_option("-p,--password", *password);
  cmd->callback([=] { show(pdftools::get_doc(*filename, *password)); });
}

}  // namespace

void add_doc_commands(CLI::App& app) {
  add_document_command(app, "pdfmeta", [](const pdftools::Document& doc) {
    for (const auto& entry : pdftools::get_info(doc)) std::cout << entry.key << ": " << entry.value_text() << '\n';
  });
  add_document_command(app, "pdf2text", [](const pdftools::Document& doc) { std::cout << pdftools::get_text(doc) << '\n'; });
  add_document_command(app, "pdf2html", [](const pdftools::Document& doc) { std::cout << pdftools::get_html(doc) << '\n'; });
  {
    auto* cmd = app.add_subcommand("pdf2images");
    auto filename = std::make_shared<std::string>();
    auto password = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    auto type = std::make_shared<std::string>("png");
    auto dpi = std::make_shared<int>(72);
    cmd->add_option("filename", *filename)->required();
    cmd->add_option("-p,--password", *password);
    cmd->add_option("-o,--output", *output);
    cmd->add_option("-t,--type", *type)->check(CLI::IsMember({"png", "jpg"}));
    cmd->add_option("--dpi", *dpi, "Resolution of the images in dots per inch (default 72).")
        ->check(CLI::Range(pdftools::kMinPageImageDpi, pdftools::kMaxPageImageDpi));
    cmd->callback([=] {
      pdftools::PageImageOptions options;
      options.output = *output;
      options.type = *type;
      options.password = *password;
      options.dpi = *dpi;
      auto images = pdftools::convert_pdf_to_images(*filename, options);
      std::cout << "PDF file " << *filename << " converted to " << images.size() << " images.\n";
    });
  }
  {
    auto* cmd = app.add_subcommand("images2pdf");
    auto folder = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    cmd->add_option("folder", *folder)->required();
    cmd->add_option("-o,--output", *output, "PDF filename.")->required();
    cmd->callback([=] {
      pdftools::make_pdf_from_images(*folder, *output);
      std::cout << "PDF file " << *output << " created.\n";
    });
  }
}

