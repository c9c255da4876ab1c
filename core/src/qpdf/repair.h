#pragma once
// qpdf's reading as a second chance for files MuPDF misreads.
#include <string>

namespace pdftools::qp {

// The PDF at `path` (opened with `password`, if any) rewritten by qpdf, in memory and without
// encryption: a fresh cross-reference table, every object qpdf could recover, and a page tree
// rebuilt from the page objects when the file's own gives no page. Some damaged files (an appended
// cross-reference section that points at itself, a broken page tree) open in MuPDF as zero pages
// while this gives them whole. Throws the mapped read error (NotPdf, Damaged, WrongPassword) when
// qpdf cannot read it or finds no page.
std::string repair_to_memory(const std::string& path, const std::string& password = "");

}  // namespace pdftools::qp
