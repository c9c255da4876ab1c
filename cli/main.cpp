// pdf_tools: the command line over the core library. It parses, fills the options, calls core and
// maps failures to a message on stderr and a non-zero exit status.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>

#include "commands.h"
#include "pdftools/error.h"

int main(int argc, char** argv) {
  CLI::App app;
  app.name("pdf_tools");
  app.require_subcommand(1);
  add_doc_commands(app);
  add_convert_commands(app);
  add_page_commands(app);
  add_markdown_commands(app);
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
