#pragma once
// The operations the window's actions start, as one injectable table: the window never names a core
// function itself, so tests can put recording or failing fakes in its place. Arguments come in the
// order the actions pass them (target first, output folder second, then the options and the
// password that opens the input), and every operation takes the run's Progress last: it reports
// units done (pages; files for the merge) from a worker thread, passes notes on, and throws
// Error(Cancelled) once the window's cancel flag is set. Any member may throw; a pdftools::Error's
// code chooses the Chinese text the window shows.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "colour_pair.h"
#include "pdftools/page_render.h"
#include "pdftools/pages.h"
#include "pdftools/batch.h"
#include "pdftools/crypt.h"
#include "pdftools/progress.h"

namespace pdftools::gui {

struct Operations {
  using S = const std::string&;
  using P = const Progress&;
  // One PDF (or Word or HTML document) into the output folder; `password` opens an encrypted PDF.
  using Conversion = std::function<void(S in_file, S out_folder, S password, P progress)>;

  // Folder merge; a returned text reports a failure of the merging stage.
  std::function<std::optional<std::string>(S path, S new_path, S pwd, P progress)> execute_merger;
  // target is the output folder followed by "/"; page 0 splits every page.
  std::function<void(S source, S target, int page, S password, P progress)> split_pdf;
  std::function<void(S source, S target, int pages, S password, P progress)> split_pdf2;
  // `password` protects the copy; `options` name it and open a protected source.
  std::function<void(S file, S out_folder, S password, const EncryptOptions& options, P progress)> add_encrypt;
  std::function<void(S file, S out_folder, S password, P progress)> remove_pwd;
  // out_file is the complete output path; opacity 0 to 1.
  std::function<void(S in_file, S out_file, S content, double opacity, const ColourPair& colour, S password,
                     P progress)>
      add_watermark;

  Conversion pdf2txt, pdf2word, pdf_to_excel, pdf2markdown, pdf_cv_html, word2pdf;
  // Page images into a folder of out_folder named after the input; returns that folder (empty:
  // named as output_names.h says).
  std::function<std::string(S in_file, S out_folder, S password, P progress)> pdf2images;
  // Returns the renderer's error count, which the window does not look at.
  std::function<int(S in_file, S out_folder, P progress)> html2pdf;
  Conversion compress;
  // A searchable copy of a scanned PDF (out_folder + "/" + base + ".pdf") in the given recognition
  // languages ("chi_sim+eng"); `password` opens an encrypted PDF.
  std::function<void(S in_file, S out_folder, S password, S languages, P progress)> ocr;
  // The installed recognition languages; unset means none.
  std::function<std::vector<std::string>()> ocr_languages;

  // The 编辑 tab: a PDF opened for its thumbnails (renders from up to `parallel` threads at once),
  // the writer of the edited pages, and image files bound into a PDF so their pages can be inserted.
  std::function<std::shared_ptr<PageRenderer>(const std::string& path, const std::string& password, int parallel)>
      open_pages;
  std::function<void(const PagePlan& plan, const std::string& output, const Progress& progress)> assemble_pages;
  std::function<void(const std::vector<std::string>& images, const std::string& output, const Progress& progress)>
      images_to_pdf;
  // Runs over many files, and the files a folder stands for (core's, unless a test puts others in).
  std::function<std::vector<FileOutcome>(const std::vector<std::string>& inputs, const FileTask& task,
                                         const BatchOptions& options, P progress)>
      run_batch;
  std::function<std::vector<std::string>(const std::vector<std::string>& paths, const std::vector<std::string>& kinds)>
      expand_inputs;
};

// The table bound to the core library (core_operations.cpp).
Operations core_operations();

// `ops` with core's runner and folder expansion where it has none.
Operations with_core_batch(Operations ops);

}  // namespace pdftools::gui
