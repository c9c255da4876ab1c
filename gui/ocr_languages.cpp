/*
 * Turns the installed language codes into a filled combo box. The choices are built first, then
 * each is captioned for display while its raw code string goes along as item data, so rewording a
 * caption leaves the selected value unchanged.
 */
#include "ocr_languages.h"

#include <QComboBox>
#include <QString>
#include <QStringList>
#include <algorithm>

namespace pdftools::gui {
namespace {

bool has(const std::vector<std::string>& installed, const char* code) {
  return std::find(installed.begin(), installed.end(), code) != installed.end();
}

}  // namespace

std::vector<std::string> ocr_language_choices(const std::vector<std::string>& installed) {
  std::vector<std::string> choices;
  for (const char* chinese : {"chi_sim", "chi_tra"}) {
    // A pair needs both halves installed: {"eng", "chi_sim"} gives "chi_sim+eng", "eng",
    // "chi_sim", while {"chi_sim"} alone gives just "chi_sim".
    if (has(installed, chinese) && has(installed, "eng")) choices.push_back(std::string(chinese) + "+eng");
  }
  for (const auto& code : installed) choices.push_back(code);
  return choices;
}

QString ocr_language_caption(const std::string& languages) {
  static const struct {
    const char* code;
    const char* name;
  } kNames[] = {{"chi_sim", "简体中文"}, {"chi_tra", "繁體中文"}, {"chi_sim_vert", "简体中文(竖排)"},
                {"chi_tra_vert", "繁體中文(直排)"}, {"eng", "English"}, {"jpn", "日本語"}, {"kor", "한국어"},
                {"fra", "Français"}, {"deu", "Deutsch"}, {"rus", "Русский"}, {"spa", "Español"}};
  QStringList parts;
  // Each part must match a table code in full, so "chi_sim_vert" does not pick up the caption of
  // "chi_sim"; "eng+xyz" becomes "English+xyz".
  for (const QString& code : QString::fromStdString(languages).split(QLatin1Char('+'))) {
    QString caption = code;
    for (const auto& n : kNames) {
      if (code == QLatin1String(n.code)) caption = QString::fromUtf8(n.name);
    }
    parts << caption;
  }
  return parts.join(QLatin1Char('+'));
}

QComboBox* make_ocr_language_box(const std::vector<std::string>& installed) {
  auto* box = new QComboBox;
  std::vector<std::string> choices = ocr_language_choices(installed);
  // Guarantees at least one item, so index 0 below exists and carries data.
  if (choices.empty()) choices.push_back("chi_sim+eng");
  for (const auto& codes : choices) box->addItem(ocr_language_caption(codes), QString::fromStdString(codes));
  box->setCurrentIndex(0);
  box->setToolTip(QStringLiteral("文字识别的语言"));
  return box;
}

}  // namespace pdftools::gui
