/*
 * Turns error codes and exceptions into words for people and programs, and passes progress, notes
 * and cancellation between running work and its caller. error_summary combines a code's general
 * meaning, the path and the detail into one line, after flattening control characters in the last
 * two. A cancelled run leaves through an Error thrown by Progress::check, so it unwinds the work
 * as a failure does and gets its wording from the same tables.
 */
#include "pdftools/error.h"
#include "pdftools/progress.h"

namespace pdftools {

// There is no default case, so a compiler that warns about unhandled enumerators can point at a
// code missing here; the return after the switch covers values outside the listed ones.
std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::Internal: return "internal";
    case ErrorCode::InputMissing: return "input-missing";
    case ErrorCode::NotPdf: return "not-pdf";
    case ErrorCode::Damaged: return "damaged";
    case ErrorCode::WrongPassword: return "wrong-password";
    case ErrorCode::OutputNotWritable: return "output-not-writable";
    case ErrorCode::DiskFull: return "disk-full";
    case ErrorCode::Unsupported: return "unsupported";
    case ErrorCode::InvalidArgument: return "invalid-argument";
    case ErrorCode::MissingTool: return "missing-tool";
    case ErrorCode::Timeout: return "timeout";
    case ErrorCode::Cancelled: return "cancelled";
    case ErrorCode::InputNotReadable: return "input-not-readable";
    case ErrorCode::NameTooLong: return "name-too-long";
    case ErrorCode::PageOutOfRange: return "page-out-of-range";
    case ErrorCode::TooFewPages: return "too-few-pages";
    case ErrorCode::NoTable: return "no-table";
    case ErrorCode::SameOutput: return "same-output";
    case ErrorCode::NoText: return "no-text";
  }
  return "internal";
}

// error_summary compares the detail with this wording to avoid saying it twice, so a changed text
// here also changes which details are dropped.
std::string_view error_code_text(ErrorCode code) {
  switch (code) {
    case ErrorCode::Internal: return "internal error";
    case ErrorCode::InputMissing: return "file not found";
    case ErrorCode::NotPdf: return "not a PDF file";
    case ErrorCode::Damaged: return "the PDF is damaged and cannot be read";
    case ErrorCode::WrongPassword: return "wrong or missing password";
    case ErrorCode::OutputNotWritable: return "cannot write to the output folder";
    case ErrorCode::DiskFull: return "the disk is full";
    case ErrorCode::Unsupported: return "not supported";
    case ErrorCode::InvalidArgument: return "invalid argument";
    case ErrorCode::MissingTool: return "a required program is not installed";
    case ErrorCode::Timeout: return "timed out";
    case ErrorCode::Cancelled: return "cancelled";
    case ErrorCode::InputNotReadable: return "the file may not be read";
    case ErrorCode::NameTooLong: return "the output's file name is too long";
    case ErrorCode::PageOutOfRange: return "no such page";
    case ErrorCode::TooFewPages: return "the document has too few pages";
    case ErrorCode::NoTable: return "no table found";
    case ErrorCode::SameOutput: return "another file of the run is written to the same output";
    case ErrorCode::NoText: return "no text found (scanned pages need text recognition first)";
  }
  return "internal error";
}

namespace {

// Line breaks and other control characters of a library message kept on one line.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters;
    // the cast keeps UTF-8 text intact.
    unsigned char u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u == 0x7f) {
      // A run of control characters becomes one space and a leading run vanishes: "a\r\nb" gives
      // "a b".
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += ch;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::string error_summary(const Error& error) {
  const std::string detail = one_line(error.what());
  // Flattened like the detail, or a path with a control character in it would not be found there.
  const std::string path = one_line(error.path());
  // Our own texts name the file already ("the password does not open /in/a.pdf"): said as they are.
  if (!path.empty() && detail.find(path) != std::string::npos) return detail;
  if (error.code() == ErrorCode::Internal && path.empty()) return detail.empty() ? "internal error" : detail;
  const std::string_view meaning = error_code_text(error.code());
  std::string line(meaning);
  if (!path.empty()) line += ": " + path;
  // DiskFull with path "/out/b.pdf" and detail "write failed" gives "the disk is full: /out/b.pdf
  // (write failed)"; a Cancelled error whose detail is just "cancelled" stays "cancelled".
  if (!detail.empty() && detail != meaning) line += " (" + detail + ")";
  return line;
}

// The callback runs before the check, so the figures are delivered even when this call then throws
// Cancelled.
void Progress::report(long long done, long long total) const {
  if (callback_) callback_(done, total);
  check();
}

void Progress::note(Note::Kind kind, std::string text, std::string path) const {
  if (notes_) notes_(Note{kind, std::move(text), std::move(path)});
}

void Progress::check() const {
  if (cancelled()) throw Error(ErrorCode::Cancelled, "cancelled");
}

}  // namespace pdftools
