// HTML character references in arbitrary bytes: one pass, no crash, no runaway output.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pdftools/html_unescape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out = pdftools::html_unescape(text);
  // The longest expansion is a short name standing for two code points: bounded growth.
  if (out.size() > 4 * size + 16) std::abort();
  // Text without "&" comes back as it is.
  if (text.find('&') == std::string_view::npos && out != text) std::abort();
  pdftools::neutralize_font_families(out);
  return 0;
}
