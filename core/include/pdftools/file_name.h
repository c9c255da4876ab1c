#pragma once
#include <string>
#include <string_view>

namespace pdftools {

// Base name of a path: the text after the later of its last "/" and last "\" (both separate
// folders here, whatever the platform), up to but not including its last "."; a last component
// without "." is the base name whole.
//   "D:/in/a.b.pdf" -> "a.b", "D:\in/report.pdf" -> "report", "D:/my.docs/report" -> "report"
std::string get_file_name(std::string_view path);

}  // namespace pdftools
