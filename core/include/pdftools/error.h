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
};

class Error : public std::runtime_error {
 public:
  // Kept for failures that have no better code yet: Internal.
  explicit Error(const std::string& what) : std::runtime_error(what) {}
  explicit Error(const char* what) : std::runtime_error(what) {}
  Error(ErrorCode code, const std::string& what, std::string path = {})
      : std::runtime_error(what), code_(code), path_(std::move(path)) {}

  ErrorCode code() const noexcept { return code_; }
  // The file or folder concerned; empty when the failure concerns none.
  const std::string& path() const noexcept { return path_; }

 private:
  ErrorCode code_ = ErrorCode::Internal;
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
