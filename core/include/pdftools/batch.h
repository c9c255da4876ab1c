#pragma once
// One operation over many files: the inputs a list of files and folders stands for, and a run that
// works on several files at once, keeps going past a file that fails, and says for each file what
// it wrote or why it wrote nothing. Shared by the window and `pdf_tools`.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pdftools/error.h"
#include "pdftools/progress.h"

namespace pdftools {

// The kinds of file a folder stands for, by extension (letter case ignored).
inline const std::vector<std::string> kPdfFiles{".pdf"};
inline const std::vector<std::string> kWordFiles{".doc", ".docx"};
inline const std::vector<std::string> kHtmlFiles{".html", ".htm"};

// The files `paths` stand for, in order: a file as it is given (also one that does not exist: its
// operation says so), a folder by its own files of the given kinds (not those of its subfolders,
// nor hidden ones), in the order of the first number in their names, then by name. A file named
// twice is taken once. Throws InputMissing for a folder without any such file, and the mapped
// error for a folder that cannot be listed.
std::vector<std::string> expand_inputs(const std::vector<std::string>& paths, const std::vector<std::string>& kinds);

// What became of one file of a run.
struct FileOutcome {
  std::string input;
  std::vector<std::string> outputs;  // what the operation wrote for it
  std::optional<Error> failure;      // why it wrote nothing; Cancelled when the run stopped first
};

// Works on one file and returns the paths it wrote. It reports within its file through the
// Progress it is given (passed on only in a run of one file) and is cancelled through it.
using FileTask = std::function<std::vector<std::string>(const std::string& input, const Progress& progress)>;

struct BatchOptions {
  // Files worked on at once; 0 means one per core. Operations that already use every core for one
  // file (page images, text recognition) run with 1.
  unsigned workers = 0;
  // The output an input is written to, when known beforehand: a file whose output is that of an
  // earlier file of the run fails at once (SameOutput) instead of replacing it.
  std::function<std::string(const std::string& input)> output_of;
};

// Runs `task` on every input; on several workers the larger files start first (a large one
// started last would leave the other cores idle), on one worker they start in order. A failing file costs the
// others nothing: its error (with the file as its path when it names none) goes into its outcome.
// `progress` counts files done of all (in a run of one file, the file's own units instead) and
// gets every note, with the file as its path when the note names none. A cancel stops the run:
// files under way stop as their operations do (leaving nothing of their own), later ones do not
// start; both carry Error(Cancelled), and what finished stays. Returns one outcome per input, in
// the inputs' order.
std::vector<FileOutcome> run_batch(const std::vector<std::string>& inputs, const FileTask& task,
                                   const BatchOptions& options = {}, const Progress& progress = {});

}  // namespace pdftools
