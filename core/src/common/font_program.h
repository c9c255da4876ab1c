#pragma once
// An embedded TrueType (or OpenType) font program as HarfBuzz reads it: which glyph a viewer finds
// for a code, and the program cut down to the glyphs a document shows. No PDF types here.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pdftools {

class FontProgram {
 public:
  explicit FontProgram(std::string data);
  ~FontProgram();
  FontProgram(const FontProgram&) = delete;
  FontProgram& operator=(const FontProgram&) = delete;

  // Whether HarfBuzz found glyphs in the data.
  bool usable() const;
  unsigned glyph_count() const;

  // The glyph of `code` in the cmap subtable for (platform, encoding): 0 when the code is not
  // mapped, nullopt when the font has no such subtable. Formats 0, 4, 6 and 12 are read.
  std::optional<unsigned> cmap_glyph(int platform, int encoding, uint32_t code) const;
  // Whether the font has a subtable for (platform, encoding) in a format cmap_glyph cannot read.
  bool cmap_unreadable(int platform, int encoding) const;
  // The glyph named `name` in the 'post' table (or a CFF charset); 0 when there is none.
  unsigned glyph_by_name(const std::string& name) const;

  // The program holding only `glyphs` and .notdef, every glyph at its old id (nothing that refers to
  // glyph ids needs to change), hinting kept, layout and bitmap tables dropped. `keep_cmap` copies
  // the cmap table as it is (viewers pick glyphs of simple fonts through it, subtable by subtable);
  // `keep_names` keeps the glyph names of the shown glyphs. nullopt when HarfBuzz cannot cut it.
  std::optional<std::string> subset(const std::vector<unsigned>& glyphs, bool keep_cmap, bool keep_names) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pdftools
