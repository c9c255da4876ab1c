// File names from folders the user picks: base names, the image sort key and the merge sort key.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdftools/doc_tools.h"
#include "pdftools/file_name.h"
#include "pdftools/merge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path(reinterpret_cast<const char*>(data), size);
  std::string base = pdftools::get_file_name(path);
  if (base.size() > path.size() || base.find('/') != std::string::npos || base.find('\\') != std::string::npos) {
    std::abort();
  }
  auto key = pdftools::_filename_key(path);
  if (key.numeric) {
    if (key.digits.empty() || (key.digits.size() > 1 && key.digits[0] == '0')) std::abort();
    for (char c : key.digits) {
      if (c < '0' || c > '9') std::abort();
    }
    if (key < key) std::abort();
  }
  // The merge order: digits only, no leading zero, a strict weak order.
  auto merge_key = pdftools::sort_name(path);
  const std::string& n = merge_key.number;
  if (n.empty() || (n.size() > 1 && n[0] == '0')) std::abort();
  for (char c : n) {
    if (c < '0' || c > '9') std::abort();
  }
  if (merge_key < merge_key) std::abort();
  // Only the base name counts: a folder in front changes nothing.
  if (!(pdftools::sort_name("1 folder 2/" + path) == merge_key)) std::abort();
  return 0;
}
