#pragma once
// PDF to Markdown: paragraphs with headings and list items recognised by text height, position and
// Chinese enumeration marks (一、 （一） 1、), ruled tables as HTML table markup with merged cells,
// images saved beside the Markdown.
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

struct MarkdownOptions {
  bool gitbook = false;  // the book folder instead of one Markdown file
  std::string password;  // opens an encrypted input; an input that needs none ignores it
};
std::string pdf2markdown(const std::string& in_file, const std::string& out_file, const MarkdownOptions& options,
                         const Progress& progress = {});

// Writes every image that the pages list, page after page, as PNG files "1.png", "2.png" … into
// `folder` (created when missing); an image listed by two pages is written twice.
void save_pics(const std::string& pdf_path, const std::string& folder);

}  // namespace pdftools
