#pragma once
// qpdf's reading as a second chance for files MuPDF misreads.
#include <string>

namespace pdftools::qp {

// The PDF at `path` (opened without a password) rewritten by qpdf, in memory: a fresh
// cross-reference table and every object qpdf could recover. Some damaged files (an appended
// cross-reference section that points at itself) open in MuPDF as zero pages while qpdf reads them
// whole. Throws the mapped read error (NotPdf, Damaged, WrongPassword) when qpdf cannot read it.
std::string repair_to_memory(const std::string& path);

}  // namespace pdftools::qp
