// pdf_tools: the command line over the core library. It parses, fills the options, calls core and
// maps failures to a message on stderr and a non-zero exit status.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>

#include "pdftools/doc_tools.h"
#include "pdftools/error.h"

namespace {

void add_doc_tools(CLI::App& app) {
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App app;
  app.name("pdf_tools");
  app.require_subcommand(1);
  add_doc_tools(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "Error: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
