#pragma once
// Cutting embedded TrueType fonts down to the glyphs the document shows: those a producer kept whole,
// and subsets holding far more than is shown (Word's)
// (for the compressor; qpdf types, used only inside this folder).
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <memory>
#include <vector>

#include "pdftools/progress.h"

namespace pdftools::qp {

// Finds the TrueType programs of Type0 fonts with Identity-H/V and of simple TrueType fonts (a
// program already tagged as a subset too: kept only when the cut is smaller), collects the codes shown with them in every content stream that can draw text
// (pages, forms, annotation appearances, patterns, soft masks, Type3 glyphs) and works out the
// subsets. A program is left whole when any font using it is shown somewhere that cannot be read,
// is a form's default font, or is one whose codes cannot be tied to glyphs for sure. Glyph ids
// stay, so content streams, widths and ToUnicode maps stay valid as they are.
class FontSubsetter {
 public:
  FontSubsetter(QPDF& pdf, const std::vector<QPDFPageObjectHelper>& pages);
  ~FontSubsetter();

  // Looks for programs to cut (cheap: page and form resources only); false when there is none.
  bool has_candidates() const;
  // Parses the content streams and cuts the programs in memory; reports pages done.
  void analyse(const Progress& progress);
  // Bytes the stored (deflated) programs are expected to shrink by.
  long long expected_gain() const;
  // Puts the cut programs into the document and gives their fonts fresh subset names.
  int apply();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pdftools::qp
