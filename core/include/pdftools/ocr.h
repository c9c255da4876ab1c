#pragma once
// Text recognition for scanned pages: the page keeps its look and gains an invisible text layer, so
// the text can be searched, copied and read by every converter.
#include <string>
#include <vector>

#include "pdftools/progress.h"

namespace pdftools {

struct OcrOptions {
  // Tesseract language names joined by "+", tried in that order ("chi_sim+eng": Chinese first).
  std::string languages = "chi_sim+eng";
  // Resolution pages are rendered at for recognition (72–1200); a scan (a page that is essentially
  // one image) is read on its image's own pixel grid instead.
  int dpi = 300;
  // Recognise every page, also those that already carry text: invisible text an earlier recognition
  // left is taken away first, the page's own visible text is kept and not read again.
  bool force = false;
  // Worker threads, one recognition engine each; 0 means one per core. Fewer when the memory
  // available would not hold them (about 160 MiB each).
  int threads = 0;
  // Let the copy replace the input when out_dir is the input's own folder (the copy keeps the
  // input's name); refused otherwise, so a scan is never replaced by accident.
  bool overwrite = false;
  // Opens an encrypted input; the copy keeps the input's protection.
  std::string password;
};

// Languages whose trained data is installed, sorted ("chi_sim", "eng", ...). Empty when none is.
std::vector<std::string> ocr_languages();

// Writes out_dir + "/" + base + ".pdf": a copy of `in_file` in which every page without a text layer
// (every page with `force`) is rendered, recognised, and given an invisible text layer (render mode
// 3) placed over its words; a page found turned is also shown upright (/Rotate); everything else of
// the page stays as it was. Returns the path written.
// Fails with InvalidArgument for a language that is not installed, a resolution out of range or an
// output that would replace the input without `overwrite`,
// MissingTool when no recognition data is installed, and the usual codes for the input and the
// output; nothing is written then. Reports pages done; a cancelled run writes nothing.
std::string ocr_pdf(const std::string& in_file, const std::string& out_dir, const OcrOptions& options = {},
                    const Progress& progress = {});

}  // namespace pdftools
