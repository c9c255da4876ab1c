#pragma once
// The one error type every operation throws. It carries a code (what kind of failure, so each front
// end can choose its own words: Chinese in the window, English on the command line), the path
// concerned when there is one, and an English text with the detail. Failures of qpdf, MuPDF and the
// file system are mapped to a code once, where they are caught.
#include <stdexcept>
#include <string>
#include <string_view>

namespace pdftools {

enum class ErrorCode {
  Internal,           // a fault of ours or an engine's we cannot name better
  InputMissing,       // the input file or folder does not exist
  NotPdf,             // the input is not a PDF (or not the kind of file the operation reads)
  Damaged,            // a PDF that no reader can repair
  WrongPassword,      // the password is missing or does not open the document
  OutputNotWritable,  // the output folder is missing or the output cannot be created
  DiskFull,           // a write failed for lack of space
  Unsupported,        // valid input the operation cannot handle (no table, no pages, a bad option)
  InvalidArgument,    // an option or value the user gave is out of range or empty
  MissingTool,        // a helper program (LibreOffice, the HTML renderer) is not installed
  Timeout,            // a helper program or page took too long
  Cancelled,          // the user cancelled
  InputNotReadable,   // the input exists but may not be read (permissions)
  NameTooLong,        // an output's file name would be longer than the file system allows
  PageOutOfRange,     // a page number the document does not have
  TooFewPages,        // the document has too few pages for the operation (splitting one page)
  NoTable,            // a table conversion found no table to take the columns from
  SameOutput,         // two inputs of one run would be written to one output, the later over the earlier
  NoText,             // a text conversion found nothing to write (scanned pages need recognising first)
};

// Every error names its code: there is no constructor without one, so a failure can always be told
// in the person's words.
class Error : public std::runtime_error {
 public:
  Error(ErrorCode code, const std::string& what, std::string path = {})
      : std::runtime_error(what), code_(code), path_(std::move(path)) {}

  ErrorCode code() const noexcept { return code_; }
  // The file or folder concerned; empty when the failure concerns none.
  const std::string& path() const noexcept { return path_; }

 private:
  ErrorCode code_;
  std::string path_;
};

// A stable English name of the code ("disk-full", "wrong-password" …), for logs and tests.
std::string_view error_code_name(ErrorCode code);

// What the code means, in a few English words for people ("the disk is full").
std::string_view error_code_text(ErrorCode code);

// One English line for people: what happened, to which file, then the detail ("the PDF is damaged:
// /in/a.pdf (cannot find startxref)"). Never more than one line; an Internal error without a path
// is its own text.
std::string error_summary(const Error& error);

}  // namespace pdftools
