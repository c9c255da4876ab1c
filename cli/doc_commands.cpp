// Commands of the document tools: metadata, text, HTML, page images, images to PDF.
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "pdftools/doc_tools.h"

namespace {

// A command FILENAME [-p PASSWORD] that opens the document and prints what `show` makes of it.
template <class Show>
void add_document_command(CLI::App& app, const char* name, const char* help, Show show) {
  auto* cmd = app.add_subcommand(name, help);
  auto filename = std::make_shared<std::string>();
  auto password = std::make_shared<std::string>();
  cmd->add_option("filename", *filename, "The document (PDF or any format MuPDF reads)")->required();
  cmd->add_option("-p,--password", *password, "Password of an encrypted document");
  cmd->callback([=] { show(pdftools::get_doc(*filename, *password)); });
}

}  // namespace

void add_doc_commands(CLI::App& app) {
  add_document_command(app, "pdfmeta", "Print the metadata and the page count", [](const pdftools::Document& doc) {
    for (const auto& entry : pdftools::get_info(doc)) std::cout << entry.key << ": " << entry.value_text() << '\n';
  });
  add_document_command(app, "pdf2text", "Print the plain text of every page", [](const pdftools::Document& doc) {
    std::cout << pdftools::get_text(doc, cli_progress()) << '\n';
  });
  add_document_command(app, "pdf2html", "Print one HTML page holding the text of every page", [](const pdftools::Document& doc) {
    std::cout << pdftools::get_html(doc, cli_progress()) << '\n';
  });
  {
    auto* cmd = app.add_subcommand("pdf2images", "Render every page at 72 dpi as 1.png, 2.png, ... (or .jpg)");
    auto filename = std::make_shared<std::string>();
    auto password = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    auto type = std::make_shared<std::string>("png");
    auto dpi = std::make_shared<int>(72);
    cmd->add_option("filename", *filename, "The document to render")->required();
    cmd->add_option("-p,--password", *password, "Password of an encrypted document");
    cmd->add_option("-o,--output", *output, "Folder for the images (default: beside the document, named after it)");
    cmd->add_option("-t,--type", *type, "Image format: png (default) or jpg")->check(CLI::IsMember({"png", "jpg"}));
    cmd->add_option("--dpi", *dpi, "Resolution of the images in dots per inch (default 72)")
        ->check(CLI::Range(pdftools::kMinPageImageDpi, pdftools::kMaxPageImageDpi));
    cmd->callback([=] {
      pdftools::PageImageOptions options;
      options.output = *output;
      options.type = *type;
      options.password = *password;
      options.dpi = *dpi;
      auto images = pdftools::convert_pdf_to_images(*filename, options, cli_progress());
      std::cout << "PDF file " << *filename << " converted to " << images.size() << " images.\n";
    });
  }
  {
    auto* cmd = app.add_subcommand("images2pdf", "Bind the images of a folder into one PDF, one page per image at 100 dpi");
    auto folder = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    cmd->add_option("folder", *folder, "Folder of the images (taken in the order of their names)")->required();
    cmd->add_option("-o,--output", *output, "PDF filename.")->required();
    cmd->callback([=] {
      pdftools::make_pdf_from_images(*folder, *output, cli_progress());
      std::cout << "PDF file " << *output << " created.\n";
    });
  }
}

