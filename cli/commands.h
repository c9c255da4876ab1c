#pragma once
// Each feature registers its commands on the `pdf_tools` app. A command's callback calls core and
// prints; failures propagate as exceptions and main() turns them into one stderr line and exit 1.
#include <CLI/CLI.hpp>

#include <exception>
#include <string>
#include <vector>

#include "pdftools/batch.h"
#include "pdftools/progress.h"

void add_doc_commands(CLI::App& app);
void add_convert_commands(CLI::App& app);
void add_page_commands(CLI::App& app);
void add_markdown_commands(CLI::App& app);
void add_ocr_command(CLI::App& app);

// The Progress every command passes to core: "k/n" on stderr while stderr is a terminal (nothing
// otherwise), the cancel flag that Ctrl-C and SIGTERM set, and notes printed as lines on stdout.
const pdftools::Progress& cli_progress();
// Ends the progress line on stderr, if one shows, so the next message starts a line of its own.
void end_progress();

// Some files of a run failed; each has had its "Error:" line. main() exits 1 without more.
class FilesFailed : public std::exception {
 public:
  const char* what() const noexcept override { return "some files failed"; }
};

// A command's positional arguments FILE... OUTPUT_DIR: the inputs and the folder after them.
struct FilesThenFolder {
  std::vector<std::string> inputs;
  std::string folder;
};
FilesThenFolder files_then_folder(const std::vector<std::string>& args);

// Adds the positional arguments FILE... OUTPUT_DIR (at least one file) to `cmd`.
void add_files_then_folder(CLI::App* cmd, std::vector<std::string>& args, const std::string& files_help);

// Runs `task` on the files `paths` stand for (a folder by its files of `kinds`), then prints one
// "Error: " line per file that failed, in the order of the files, and throws FilesFailed when any
// did. A cancelled run ends as main() ends every interrupted command.
void run_files(const std::vector<std::string>& paths, const std::vector<std::string>& kinds,
               const pdftools::FileTask& task, const pdftools::BatchOptions& options = {});
