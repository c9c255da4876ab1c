// Commands of the document tools: metadata, text, HTML, page images, images to PDF.
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "pdftools/doc_tools.h"

void add_doc_commands(CLI::App& app) {
  {
    auto* cmd = app.add_subcommand("pdfmeta");
    auto filename = std::make_shared<std::string>();
    auto password = std::make_shared<std::string>();
    cmd->add_option("filename", *filename)->required();
    cmd->add_option("-p,--password", *password);
    cmd->callback([=] {
      auto doc = pdftools::get_doc(*filename, *password);
      for (const auto& entry : pdftools::get_info(doc)) std::cout << entry.key << ": " << entry.value_text() << '\n';
    });
  }
  {
    auto* cmd = app.add_subcommand("pdf2text");
    auto filename = std::make_shared<std::string>();
    auto password = std::make_shared<std::string>();
    cmd->add_option("filename", *filename)->required();
    cmd->add_option("-p,--password", *password);
    cmd->callback([=] {
      auto doc = pdftools::get_doc(*filename, *password);
      std::cout << pdftools::get_text(doc) << '\n';
    });
  }
  {
    auto* cmd = app.add_subcommand("pdf2html");
    auto filename = std::make_shared<std::string>();
    auto password = std::make_shared<std::string>();
    cmd->add_option("filename", *filename)->required();
    cmd->add_option("-p,--password", *password);
    cmd->callback([=] {
      auto doc = pdftools::get_doc(*filename, *password);
      std::cout << pdftools::get_html(doc) << '\n';
    });
  }
  {
    auto* cmd = app.add_subcommand("pdf2images");
    auto filename = std::make_shared<std::string>();
    auto password = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    auto type = std::make_shared<std::string>("png");
    cmd->add_option("filename", *filename)->required();
    cmd->add_option("-p,--password", *password);
    cmd->add_option("-o,--output", *output);
    cmd->add_option("-t,--type", *type)->check(CLI::IsMember({"png", "jpg"}));
    cmd->callback([=] {
      auto images = pdftools::convert_pdf_to_images(*filename, *output, *type, *password);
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

