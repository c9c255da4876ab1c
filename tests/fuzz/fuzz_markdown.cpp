// Damaged and hostile PDFs through the Markdown converter, all in memory: open, analyse the first
// pages, cut into piles, write the Markdown text, decode the images. Errors are fine; crashes,
// hangs, leaks and runaway memory are not.
#include <cstdint>
#include <memory>
#include <string_view>

#include "markdown/parser.h"
#include "markdown/syntax.h"
#include "markdown/writer.h"
#include "pdftools/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pdftools;
  try {
    markdown::Parser parser(layout::Analyser::from_memory(std::string_view(reinterpret_cast<const char*>(data), size)));
    parser.extract(8);  // enough pages to reach every code path, few enough to stay fast
    std::vector<markdown::Pile> piles;
    for (const auto& [id, page] : parser.pages())  // as the converter does: loose lines placed per page
      for (markdown::Pile& p : markdown::place_loose_lines(parser._parse_page(*page))) piles.push_back(std::move(p));
    markdown::Writer writer;
    writer.set_syntax(std::make_shared<markdown::UrbanSyntax>());
    std::string text = writer.markdown_text(piles, false);
    for (const markdown::Pile& p : piles) {
      const layout::Element* image = p.kind() == markdown::PileKind::image ? p.get_image() : nullptr;
      if (!image || !image->image || !image->image->decoder) continue;
      try {
        image->image->decoder->to_png();
      } catch (const Error&) {
      }
    }
  } catch (const Error&) {
  }
  return 0;
}
