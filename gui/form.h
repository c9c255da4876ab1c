#pragma once
// The window's shared form: twelve fields, each shown by every widget bound to it. A whole-number
// field holds the text its entry shows (as a typed entry may hold anything); reading it as a number
// is where a wrong text is refused. The target field may stand for several files. The watermark's
// colour and opacity start (and are reset) at a visible default, not at nothing.
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <stdexcept>

namespace pdftools::gui {

enum class Field {
  pdf_path,            // source folder of the merge
  merger_pdf_path,     // output folder of every working tab
  pdf_path_file,       // target file
  pwd,                 // password of encrypted merge sources
  encrypt_text,        // password to encrypt with / to open the file whose password is removed
  watermark_content,   // watermark text
  watermark_color,     // colour pair text
  watermark_num,       // opacity in percent, 0 to 100
  pdf_split_v,         // split mode 0 (none), 1, 2, 3
  pdf_split_v_pages2,  // page to extract in mode 2
  pdf_split_v_pages3,  // pages per run in mode 3
  pdf_trans_v,         // conversion choice 0 (none) or 1 to 9 (9: text recognition)
};
inline constexpr int kFieldCount = 12;

bool is_whole_number_field(Field field);
// The value a field starts with and `clear` gives it: "0" for whole numbers, empty for texts, but
// a visible watermark (kDefaultOpacity percent of kDefaultColour).
QString initial_value(Field field);
inline constexpr int kDefaultOpacity = 30;
inline constexpr const char* kDefaultColour = "((128, 128, 128), '#808080')";
// The field's name in code ("pdf_path", ...), used to name the widgets bound to it.
const char* field_name(Field field);

// A value of the form that an action cannot use. Its text is already the Chinese sentence the window
// shows.
class FormError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Form : public QObject {
  Q_OBJECT
 public:
  explicit Form(QObject* parent = nullptr);

  QString text(Field field) const { return values_[index(field)]; }
  std::string utf8(Field field) const { return text(field).toStdString(); }
  // The field read as a whole number; throws FormError when its text is not one.
  int number(Field field) const;

  void set_text(Field field, const QString& value);
  void set_number(Field field, int value) { set_text(field, QString::number(value)); }
  // Every field to its initial value.
  void clear();

  // Several files in the target field (pdf_path_file): it shows "N 个文件" and files() lists them.
  // One file is put in as its path. Any other text put into the field forgets the list.
  void set_files(const QStringList& files);
  // What the target field stands for: the files set together, else its text (a file or a folder;
  // nothing when it is empty).
  QStringList files() const;

 signals:
  void changed(pdftools::gui::Field field, const QString& value);

 private:
  static std::size_t index(Field field) { return static_cast<std::size_t>(field); }
  std::array<QString, kFieldCount> values_;
  QStringList files_;  // the target field's files when it holds several
};

}  // namespace pdftools::gui
