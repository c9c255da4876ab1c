#pragma once
// Adding recognised text layers to a PDF with qpdf. Each page's own content streams stay as they
// are, byte for byte: a "q" stream goes before them, and "Q" with the invisible text after.
#include <memory>
#include <string>

#include "ocr/text_layer.h"
#include "pdftools/progress.h"

namespace pdftools::qp {

class TextLayerWriter {
 public:
  // Opens `path` with `password` (one that needs another fails with WrongPassword; a document
  // without pages with Damaged). The copy keeps the source's encryption.
  explicit TextLayerWriter(const std::string& path, const std::string& password = "");
  TextLayerWriter(const TextLayerWriter&) = delete;
  TextLayerWriter& operator=(const TextLayerWriter&) = delete;
  ~TextLayerWriter();

  int page_count() const;
  // Takes away what an earlier recognition left on page `index` (from 0): the invisible text (text
  // render mode 3, in the page's content and in the forms it draws) and invisible strokes of any
  // maker, and the layer this writer adds, whole, with its font and graphics state. Visible text and
  // everything else stay; content without anything to take away stays byte for byte. Returns
  // whether anything was taken away.
  bool remove_invisible_text(int index);
  // Puts `layer` over page `index` (from 0) in a font of its own, under a resource name the page
  // does not use yet.
  void add_layer(int index, const ocr::TextLayer& layer);
  // Turns page `index` by quarter turns clockwise as shown (/Rotate), its content untouched.
  void turn_page(int index, int quarter_turns);
  // Writes the document to `output` (the caller's temporary path): stream data as the source
  // stores it, nothing decoded or recompressed.
  void write(const std::string& output, const Progress& progress = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pdftools::qp
