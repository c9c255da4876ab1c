#include "pdftools/error.h"
#include "pdftools/progress.h"

namespace pdftools {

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
  }
  return "internal";
}

void Progress::report(long long done, long long total) const {
  if (callback_) callback_(done, total);
  check();
}

void Progress::check() const {
  if (cancelled()) throw Error(ErrorCode::Cancelled, "cancelled");
}

}  // namespace pdftools
