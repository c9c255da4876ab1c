#pragma once
// The text watermark: one line of text, turned 30 degrees, coloured and translucent, drawn over
// every page of a PDF. Shared by the window's watermark tab and `pdf_tools watermark`.
#include <optional>
#include <string>

#include "pdftools/progress.h"

namespace pdftools {

// The colour pair of the window: an RGB triple on a 0 to 255 scale and its "#rrggbb" text. The
// watermark reads only the triple.
struct ColorPair {
  double r = 0, g = 0, b = 0;
  std::string hex;
};

// "#rrggbb" (the "#" optional, hex digits in either case) as a colour pair; throws pdftools::Error
// for any other text.
ColorPair color_from_hex(const std::string& text);

// Writes the watermark template "mark2.pdf" into `folder` and returns its path: one page of
// 850.39 × 850.39 pt (30 cm) showing `content` as one line under the matrices
// [1 0 0 1 141.73 283.46] then [0.8660 0.5 -0.5 0.8660 0 0], baseline from (0, 141.73), so on the
// page it starts at (70.87, 406.21) and rises at 30°. Fill colour r/255 g/255 b/255 of `color`
// (black when absent), fill opacity `watermark_num` (0 to 1). Font: C:/Windows/Fonts/msyhbd.ttc
// ("yahei", on Windows) at 50 pt; else a bold Simplified Chinese system font (fontconfig) at 50 pt;
// else Helvetica at 30 pt (Latin-1 text only). Each fallback is noted through `progress`. The font is
// embedded as a subset with a ToUnicode map, so the text copies out as given.
std::string create_watermark(const std::string& content, double watermark_num, const std::optional<ColorPair>& color,
                             const std::string& folder, const Progress& progress = {});

// The name the window gives the stamped copy of `input`: "水印-" + its file name (the text after its
// last "/", extension included).
std::string watermark_name(const std::string& input);

// Writes `pdf_file_out`: every page of `pdf_file_in` (read without a password; damaged files
// repaired where possible, a file without any page refused as Damaged), in order, with the template drawn over it as the page is seen: its
// origin on the lower left of the visible (crop) box, turned against the page's /Rotate so that the
// text rises at 30° on screen, scaled to the visible size (an upright page of about A4 or Letter
// size at the origin gets it exactly as drawn); page sizes, boxes and /Rotate kept, content
// streams compressed. Outline and document information are not
// carried. The template lives in a private temporary folder removed afterwards. The output appears
// by rename when complete, so it may be the source itself. Returns the empty text; every failure
// throws pdftools::Error and leaves no output: a missing, damaged or password-protected source, a
// missing output folder, and (InvalidArgument, before anything is read) an opacity outside 0 to 1,
// an opacity of 0 or an empty text, which would write an invisible watermark. Progress in pages.
std::string add_watermark(const std::string& pdf_file_in, const std::string& pdf_file_out, const std::string& content,
                          double watermark_num, const std::optional<ColorPair>& color, const Progress& progress = {});
// The same for a source opened with `password` (one that opens without needs none); the stamped
// copy keeps the source's protection.
std::string add_watermark(const std::string& pdf_file_in, const std::string& pdf_file_out, const std::string& content,
                          double watermark_num, const std::optional<ColorPair>& color, const std::string& password,
                          const Progress& progress = {});

}  // namespace pdftools
