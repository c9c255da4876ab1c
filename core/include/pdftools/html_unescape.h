#pragma once
#include <string>
#include <string_view>

namespace pdftools {

// Replaces every HTML character reference (the full HTML5 named list, decimal and hexadecimal
// numeric references) in one pass, exactly as Python's html.unescape does: legacy names without ";"
// and the longest known prefix of an unknown name are replaced; a reference produced by the
// replacement is not replaced again ("&amp;lt;" gives "&lt;"). Text is UTF-8; other bytes pass through.
std::string html_unescape(std::string_view text);

// Every exact, case-sensitive "font-family:" becomes "custom:", so no declaration names a face and
// text takes the renderer's default one. "Font-Family:" and "font-family :" stay as they are.
std::string neutralize_font_families(std::string html);

}  // namespace pdftools
