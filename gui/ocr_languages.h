#pragma once
// The window's choice of recognition languages: the usual pair first, then each installed language
// alone, captioned in the language's own name ("简体中文+English").
#include <string>
#include <vector>

class QComboBox;
class QString;

namespace pdftools::gui {

// What the window offers, given the installed Tesseract languages ("chi_sim", "eng", ...): Chinese
// with English first (also Traditional Chinese with English), then every installed language alone.
// Empty when none is installed.
std::vector<std::string> ocr_language_choices(const std::vector<std::string>& installed);

// "chi_sim+eng" as "简体中文+English"; unknown codes stand as they are.
QString ocr_language_caption(const std::string& languages);

// A box offering those choices, each item's data its codes ("chi_sim+eng"), the first chosen; with
// nothing installed it offers "简体中文+English" all the same (recognition then says what is missing).
QComboBox* make_ocr_language_box(const std::vector<std::string>& installed);

}  // namespace pdftools::gui
