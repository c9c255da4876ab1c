#pragma once
// The operations the window's actions start, as one injectable table: the window never names a core
// function itself, so tests can put recording or failing fakes in its place. Arguments come in the
// order the actions pass them (target first, output folder second, then the options). Any member may
// throw (pdftools::Error for a readable failure); the window shows the text in its error box.
#include <functional>
#include <optional>
#include <string>

#include "colour_pair.h"

namespace pdftools::gui {

struct Operations {
  // in_file, out_folder
  using Conversion = std::function<void(const std::string& in_file, const std::string& out_file)>;

  // Folder merge; a returned text reports a failure of the merging stage.
  std::function<std::optional<std::string>(const std::string& path, const std::string& new_path,
                                           const std::string& pwd)>
      execute_merger;
  // target is the output folder followed by "/"; page 0 splits every page.
  std::function<void(const std::string& source, const std::string& target, int page)> split_pdf;
  std::function<void(const std::string& source, const std::string& target, int pages)> split_pdf2;
  using PasswordOperation =
      std::function<void(const std::string& file, const std::string& out_folder, const std::string& password)>;
  PasswordOperation add_encrypt;
  PasswordOperation remove_pwd;
  // out_file is the complete output path; opacity 0 to 1.
  std::function<void(const std::string& in_file, const std::string& out_file, const std::string& content,
                     double opacity, const ColourPair& colour)>
      add_watermark;

  Conversion pdf2txt, pdf2word, pdf_to_excel, pdf2markdown, pdf_cv_html, pdf2images, word2pdf;
  // Returns the renderer's error count, which the window does not look at.
  std::function<int(const std::string& in_file, const std::string& out_file)> html2pdf;
  Conversion compress;
};

// The table bound to the core library (core_operations.cpp).
Operations core_operations();

}  // namespace pdftools::gui
