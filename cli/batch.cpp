// Commands over many files: FILE... OUTPUT_DIR, folders standing for their files, one "Error:" line
// per file that failed.
#include <iostream>

#include "commands.h"
#include "pdftools/error.h"

FilesThenFolder files_then_folder(const std::vector<std::string>& args) {
  FilesThenFolder out;
  if (args.empty()) return out;
  out.inputs.assign(args.begin(), args.end() - 1);
  out.folder = args.back();
  return out;
}

void add_files_then_folder(CLI::App* cmd, std::vector<std::string>& args, const std::string& files_help) {
  cmd->add_option("files", args,
                  files_help + " (a folder stands for its files), then the existing folder for the outputs")
      ->required()
      ->expected(2, CLI::detail::expected_max_vector_size)
      ->type_name("PATH");
}

void run_files(const std::vector<std::string>& paths, const std::vector<std::string>& kinds,
               const pdftools::FileTask& task, const pdftools::BatchOptions& options) {
  const auto inputs = pdftools::expand_inputs(paths, kinds);
  const auto outcomes = pdftools::run_batch(inputs, task, options, cli_progress());
  cli_progress().check();  // an interrupted run: main() says nothing more per file
  size_t failed = 0;
  for (const auto& outcome : outcomes) {
    if (!outcome.failure) continue;
    if (inputs.size() == 1) throw *outcome.failure;  // as a command of one file always did
    ++failed;
    std::cout.flush();
    end_progress();
    std::cerr << "Error: " << pdftools::error_summary(*outcome.failure) << std::endl;
  }
  if (failed > 0) throw FilesFailed();
}
