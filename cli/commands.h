#pragma once
// Each feature registers its commands on the `pdf_tools` app. A command's callback calls core and
// prints; failures propagate as exceptions and main() turns them into one stderr line and exit 1.
#include <CLI/CLI.hpp>

#include "pdftools/progress.h"

void add_doc_commands(CLI::App& app);
void add_convert_commands(CLI::App& app);
void add_page_commands(CLI::App& app);
void add_markdown_commands(CLI::App& app);
void add_ocr_command(CLI::App& app);

// The Progress every command passes to core: "k/n" on stderr while stderr is a terminal (nothing
// otherwise), and the cancel flag that Ctrl-C and SIGTERM set.
const pdftools::Progress& cli_progress();
