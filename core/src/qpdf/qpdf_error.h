#pragma once
// qpdf failures mapped to error codes, once, in the qpdf wrappers' catch points. Only for files of
// this folder (it names qpdf's exception types through std::exception).
#include <exception>
#include <string>

#include "pdftools/error.h"

namespace pdftools::qp {

// The Error for a failure while reading `path`: a wrong password, a file that is not a PDF, a
// damaged PDF (also qpdf's internal errors and overflows on hostile files: they come from the
// file), a full disk. The text says what happened to `path`; qpdf's own message follows it.
// A pdftools::Error passes through unchanged.
Error read_error(const std::exception& e, const std::string& path);

}  // namespace pdftools::qp
