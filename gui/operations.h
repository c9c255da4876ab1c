#pragma once
// The operations the window's actions start, as one injectable table: the window never names a core
// function itself, so tests can put recording or failing fakes in its place. Arguments come in the
// order the actions pass them (target first, output folder second, then the options), and every
// operation takes the run's Progress last: it reports units done (pages; files for the merge) from
// the worker thread and throws Error(Cancelled) once the window's cancel flag is set. Any member may
// throw; a pdftools::Error's code chooses the Chinese text the window shows.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "colour_pair.h"
#include "pdftools/progress.h"

namespace pdftools::gui {

struct Operations {
  using Conversion =
      std::function<void(const std::string& in_file, const std::string& out_folder, const Progress& progress)>;

  // Folder merge; a returned text reports a failure of the merging stage.
  std::function<std::optional<std::string>(const std::string& path, const std::string& new_path,
                                           const std::string& pwd, const Progress& progress)>
      execute_merger;
  // target is the output folder followed by "/"; page 0 splits every page.
  std::function<void(const std::string& source, const std::string& target, int page, const Progress& progress)>
      split_pdf;
  std::function<void(const std::string& source, const std::string& target, int pages, const Progress& progress)>
      split_pdf2;
  using PasswordOperation = std::function<void(const std::string& file, const std::string& out_folder,
                                               const std::string& password, const Progress& progress)>;
  PasswordOperation add_encrypt;
  PasswordOperation remove_pwd;
  // out_file is the complete output path; opacity 0 to 1.
  std::function<void(const std::string& in_file, const std::string& out_file, const std::string& content,
                     double opacity, const ColourPair& colour, const Progress& progress)>
      add_watermark;

  Conversion pdf2txt, pdf2word, pdf_to_excel, pdf2markdown, pdf_cv_html, pdf2images, word2pdf;
  // Returns the renderer's error count, which the window does not look at.
  std::function<int(const std::string& in_file, const std::string& out_folder, const Progress& progress)> html2pdf;
  Conversion compress;
  // A searchable copy of a scanned PDF (out_folder + "/" + base + ".pdf") in the given recognition
  // languages ("chi_sim+eng").
  std::function<void(const std::string& in_file, const std::string& out_folder, const std::string& languages,
                     const Progress& progress)>
      ocr;
  // The installed recognition languages; unset means none.
  std::function<std::vector<std::string>()> ocr_languages;
};

// The table bound to the core library (core_operations.cpp).
Operations core_operations();

}  // namespace pdftools::gui
