#pragma once
// The watermark colour as the window carries it, and its text form
//   ((r, g, b), '#rrggbb')
// with r, g, b on a 0 to 255 scale (whole or with a fraction) and blanks allowed between the parts.
// Plain C++ without Qt, so that the parser can be exercised on its own.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pdftools::gui {

struct ColourPair {
  std::array<double, 3> rgb{};  // red, green, blue, 0 to 255
  std::string hex;              // "#" and six hexadecimal digits, as written
  bool operator==(const ColourPair&) const = default;
};

// Reads the text form above and nothing else: the text is parsed literally, never evaluated.
// Components must lie in [0, 256) (older pickers gave fractions such as 255.99609375).
// Anything else, the empty text included, gives nullopt.
std::optional<ColourPair> parse_colour_pair(std::string_view text);

// The text form the colour picker writes: whole numbers and lower-case hexadecimal digits.
std::string format_colour_pair(int red, int green, int blue);

// What the picker writes when it is closed without a choice; it does not read as a colour pair.
inline constexpr std::string_view kNoColour = "(None, None)";

}  // namespace pdftools::gui
