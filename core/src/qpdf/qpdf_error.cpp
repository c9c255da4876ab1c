#include "qpdf/qpdf_error.h"

#include <qpdf/QPDFExc.hh>

#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "common/io_error.h"

namespace pdftools::qp {

Error read_error(const std::exception& e, const std::string& path) {
  if (auto* ours = dynamic_cast<const Error*>(&e)) return *ours;
  const auto* q = dynamic_cast<const QPDFExc*>(&e);
  // qpdf prefixes its messages with the file name; ours name the file once, in our own words.
  const std::string detail = q ? q->getMessageDetail() : e.what();
  std::string_view text(e.what());
  auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
  if (q && q->getErrorCode() == qpdf_e_password) {
    return Error(ErrorCode::WrongPassword, "the password does not open " + path, path);
  }
  ErrorCode code;
  if (has("No space left") || has("Disk quota")) {
    code = ErrorCode::DiskFull;
  } else if (q && q->getErrorCode() == qpdf_e_unsupported) {
    code = ErrorCode::Unsupported;
  } else if (has("No such file")) {
    code = ErrorCode::InputMissing;
  } else {
    // Whatever else went wrong while reading comes from the file's content: a damaged PDF, unless
    // the file does not even look like one.
    std::error_code ec;
    const bool not_pdf = std::filesystem::is_regular_file(path, ec) && !has_pdf_header(path);
    code = not_pdf ? ErrorCode::NotPdf : ErrorCode::Damaged;
  }
  return Error(code, std::string(error_code_text(code)) + ": " + path + " (" + detail + ")", path);
}

}  // namespace pdftools::qp
