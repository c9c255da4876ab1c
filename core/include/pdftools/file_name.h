#pragma once
#include <string>
#include <string_view>

namespace pdftools {

// Base name of a path: the text after the later of its last "/" and last "\" (both separate
// folders here, whatever the platform), up to but not including its last "."; a last component
// without "." is the base name whole.
//   "D:/in/a.b.pdf" -> "a.b", "D:\in/report.pdf" -> "report", "D:/my.docs/report" -> "report"
std::string get_file_name(std::string_view path);

// The base name to build output names from: get_file_name(path), with every control character
// (line feeds included), separator ("/", "\\") and byte that is not valid UTF-8 replaced by "_",
// and "未命名" ("untitled") for a base name that is "", "." or "..". An output named
// folder + "/" + output_base_name(input) + suffix therefore always lies inside its folder, whatever
// the input is called ("...pdf", ".pdf", "a\nb.pdf").
std::string output_base_name(std::string_view path);

// `name` with the same replacements as output_base_name, for a name taken whole (no extension cut
// off): "未命名" when it is "", "." or "..".
std::string safe_file_name(std::string_view name);

}  // namespace pdftools
