#pragma once
// PDF to a flowing Word document (Office Open XML) on the layout analyser: paragraphs rebuilt from
// text lines, headings by the Chinese document rules, ruled tables with merged cells, images.
#include <string>

#include "pdftools/progress.h"

namespace pdftools::docx {

// Analyses `in_file` (opened with `password`, if it needs one) and writes the .docx package to
// `path` (through a temporary name). Throws pdftools::Error when the input is not a readable PDF or
// the file cannot be written, or Error(Cancelled), leaving nothing behind. Progress counts each
// page twice: analysed, written.
void write_docx(const std::string& in_file, const std::string& path, const std::string& password = "",
                const Progress& progress = {});

// `text` made safe for XML character data and attributes: markup characters escaped, characters
// XML 1.0 forbids (controls, lone surrogates, U+FFFE/U+FFFF) and invalid UTF-8 dropped.
std::string xml_text(const std::string& text);

}  // namespace pdftools::docx
