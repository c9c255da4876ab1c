#pragma once
// PDF to Markdown: paragraphs, headings and list items (by the measured or the fixed rules below),
// ruled tables as HTML table markup with merged cells, images saved beside the Markdown.
#include <string>

#include "pdftools/progress.h"

namespace pdftools {

// Converts the PDF `in_file` into the folder `out_file` (created when missing) and notes
// "Your markdown is at <location>". The simple layout writes out_file/<base name>.md with images in
// out_file/images (JPEG images byte for byte as ".jpeg", others decoded to ".png"); `gitbook`
// writes the book folder out_file/<base name> (SUMMARY.md, README.md, chapter-i/…) instead, which
// needs a level-1 heading. Returns the location. Throws pdftools::Error when the input is not a
// readable PDF, gives neither text nor images (NoText: an empty file would look like a result), or
// an output cannot be written; an existing output is replaced only once the new one is complete.
std::string pdf2markdown(const std::string& in_file, const std::string& out_file, bool gitbook = false, const Progress& progress = {});

// How lines become headings, list items and paragraphs.
enum class MarkdownRules {
  // Measured on the document first: its body text size and line pitch, where its lines start and
  // end, its running headers and footers, the looks and numbering (第一节, 一、, 1.1, Chapter 2 …)
  // of its headings, ranked into at most four levels. Bullets and list numbers make list items,
  // rows that run on to the right edge join into paragraphs, marks stay in the text. The gitbook
  // layout then has a chapter per level-1 heading.
  measured,
  // The fixed rules of the first version: heading heights 20.05/15.95/18.0, list items left of
  // x 90.1, lines joined past x 505, marks 一、 （一） 1、 stripped.
  fixed,
};

struct MarkdownOptions {
  bool gitbook = false;  // the book folder instead of one Markdown file
  MarkdownRules rules = MarkdownRules::measured;
  std::string password;  // opens an encrypted input; an input that needs none ignores it
};

std::string pdf2markdown(const std::string& in_file, const std::string& out_file, const MarkdownOptions& options,
                         const Progress& progress = {});

// Writes every image that the pages list, page after page, as PNG files "1.png", "2.png" … into
// `folder` (created when missing); an image listed by two pages is written twice.
void save_pics(const std::string& pdf_path, const std::string& folder);

}  // namespace pdftools
