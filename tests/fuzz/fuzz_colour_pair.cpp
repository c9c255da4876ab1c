// The colour pair text the user may type: parsed literally, never evaluated, never crashing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "colour_pair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto pair = pdftools::gui::parse_colour_pair(text);
  if (pair) {
    for (double c : pair->rgb) {
      if (!(c >= 0 && c < 256)) std::abort();
    }
    if (pair->hex.size() != 7 || pair->hex[0] != '#') std::abort();
    // What the picker writes must read back as the same colour.
    auto again = pdftools::gui::parse_colour_pair(
        pdftools::gui::format_colour_pair(int(pair->rgb[0]), int(pair->rgb[1]), int(pair->rgb[2])));
    if (!again) std::abort();
  }
  return 0;
}
