/*
 * Keeps the texts of the window's fields and tells the bound widgets when one changes. Writes
 * store the value first and then emit changed, so a listener can read the new state back. A write
 * of the same text emits nothing, which ends the circle between a widget and the form. Several
 * target files live in a separate list behind the field's shown text.
 */
#include "form.h"

namespace pdftools::gui {
namespace {

// What the user knows a whole-number field by, for the message when its text is refused.
QString field_caption(Field field) {
  // The cases match those of is_whole_number_field; a field added there needs a caption here, or
  // its refusal message starts with nothing.
  switch (field) {
    case Field::watermark_num:
      return QStringLiteral("水印透明度");
    case Field::pdf_split_v:
      return QStringLiteral("拆分方式");
    case Field::pdf_split_v_pages2:
      return QStringLiteral("指定页码");
    case Field::pdf_split_v_pages3:
      return QStringLiteral("间隔页码");
    case Field::pdf_trans_v:
      return QStringLiteral("转换方式");
    default:
      return {};
  }
}

}  // namespace

bool is_whole_number_field(Field field) {
  switch (field) {
    case Field::watermark_num:
    case Field::pdf_split_v:
    case Field::pdf_split_v_pages2:
    case Field::pdf_split_v_pages3:
    case Field::pdf_trans_v:
      return true;
    default:
      return false;
  }
}

const char* field_name(Field field) {
  // Indexed by the enum's value, so the order must be that of Field. The names also end up in the
  // object names of the entries.
  static const char* const names[kFieldCount] = {
      "pdf_path",     "merger_pdf_path",    "pdf_path_file",      "pwd",
      "encrypt_text", "watermark_content",  "watermark_color",    "watermark_num",
      "pdf_split_v",  "pdf_split_v_pages2", "pdf_split_v_pages3", "pdf_trans_v"};
  return names[static_cast<int>(field)];
}

QString initial_value(Field field) {
  if (field == Field::watermark_num) return QString::number(kDefaultOpacity);
  if (field == Field::watermark_color) return QString::fromUtf8(kDefaultColour);
  return is_whole_number_field(field) ? QStringLiteral("0") : QString();
}

Form::Form(QObject* parent) : QObject(parent) {
  // Written directly, without a signal: nothing can be connected to the form during its
  // construction, so widgets read their first value themselves.
  for (int i = 0; i < kFieldCount; ++i) values_[i] = initial_value(static_cast<Field>(i));
}

int Form::number(Field field) const {
  bool ok = false;
  // Blanks around the number are allowed: " 12 " gives 12. An empty text, "1.5" or a number too
  // large for int is refused, and the message quotes the text as typed.
  const int value = text(field).trimmed().toInt(&ok);
  if (!ok)
    throw FormError(QStringLiteral("%1必须是整数，现在是“%2”。").arg(field_caption(field), text(field)).toStdString());
  return value;
}

void Form::set_text(Field field, const QString& value) {
  // Dropped before the comparison below, so that the list goes even when the new text equals the
  // shown one.
  if (field == Field::pdf_path_file) files_.clear();
  QString& slot = values_[index(field)];
  if (slot == value) return;
  slot = value;
  emit changed(field, value);
}

void Form::clear() {
  for (int i = 0; i < kFieldCount; ++i) set_text(static_cast<Field>(i), initial_value(static_cast<Field>(i)));
}

void Form::set_files(const QStringList& files) {
  // An empty list gives an empty text through value(0), so it empties the field.
  if (files.size() <= 1) return set_text(Field::pdf_path_file, files.value(0));
  // The list first: whoever is told of the change may read it.
  files_ = files;
  // Written past set_text, which would clear the list just stored.
  values_[index(Field::pdf_path_file)] = QStringLiteral("%1 个文件").arg(files.size());
  // Sent even when the text is the same: two lists of three files both show "3 个文件", yet the
  // tooltip has to follow the new one.
  emit changed(Field::pdf_path_file, values_[index(Field::pdf_path_file)]);
}

QStringList Form::files() const {
  if (!files_.isEmpty()) return files_;
  const QString text = values_[index(Field::pdf_path_file)];
  return text.isEmpty() ? QStringList() : QStringList{text};
}

}  // namespace pdftools::gui
