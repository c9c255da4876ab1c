#include "pdftools/file_name.h"

namespace pdftools {

std::string get_file_name(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
  size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) last = last.substr(0, dot);
  return std::string(last);
}

}  // namespace pdftools
