/*
 * Reads an embedded font through HarfBuzz, answers which glyph a character code or glyph name
 * stands for, and cuts the font down to chosen glyphs. The constructor builds blob, face and font
 * over one byte string and indexes the cmap subtables by platform and encoding. Lookups then
 * decode a subtable in place on each call, while glyph names and subsetting are left to HarfBuzz.
 * Glyph 0 means that nothing was found, and an empty optional that the question could not be
 * answered.
 */
#include "common/font_program.h"

#include <hb-subset.h>
#include <hb.h>

#include <map>
#include <utility>

#include "common/owned.h"

namespace pdftools {
namespace {

uint32_t be16(const unsigned char* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t be32(const unsigned char* p) { return be16(p) << 16 | be16(p + 2); }

// One cmap subtable, read in place (bounds checked on every access).
class CmapSubtable {
 public:
  CmapSubtable(const unsigned char* data, size_t size) : d_(data), n_(size) {}

  // Must be true before glyph() is called, which reads the format field without a size check of
  // its own. It looks at the format only; a truncated table passes and yields 0 where its data
  // ends.
  bool readable() const {
    if (n_ < 2) return false;
    const uint32_t format = be16(d_);
    return format == 0 || format == 4 || format == 6 || format == 12;
  }

  unsigned glyph(uint32_t code) const {
    switch (be16(d_)) {
      case 0:
        return code < 256 && 6 + code < n_ ? d_[6 + code] : 0;
      case 6: {
        if (n_ < 10) return 0;
        const uint32_t first = be16(d_ + 6), count = be16(d_ + 8);
        // Testing code < first beforehand keeps the subtraction from wrapping. With first 32 and
        // count 95, code 65 is entry 33, read at byte 10 + 66 = 76.
        if (code < first || code - first >= count) return 0;
        const size_t at = 10 + 2 * static_cast<size_t>(code - first);
        return at + 2 <= n_ ? be16(d_ + at) : 0;
      }
      case 4: return format4(code);
      case 12: {
        if (n_ < 16) return 0;
        const uint32_t groups = be32(d_ + 12);
        // The group count comes from the font, so the loop also ends where the bytes do.
        for (uint32_t i = 0; i < groups && 16 + 12 * static_cast<size_t>(i) + 12 <= n_; ++i) {
          const unsigned char* g = d_ + 16 + 12 * static_cast<size_t>(i);
          const uint32_t start = be32(g), end = be32(g + 4);
          // A group maps consecutive codes to consecutive glyphs: start 0x4E00 with first glyph
          // 100 gives 105 for 0x4E05.
          if (code >= start && code <= end) return be32(g + 8) + (code - start);
        }
        return 0;
      }
      default: return 0;
    }
  }

 private:
  const unsigned char* d_;
  size_t n_;

  unsigned format4(uint32_t code) const {
    if (code > 0xFFFF || n_ < 14) return 0;
    const size_t segs = be16(d_ + 6) / 2;
    // Four parallel arrays, with two padding bytes after the first. Two segments put them at 14,
    // 20, 24 and 28, so the table needs at least 32 bytes.
    const size_t ends = 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs, ranges = deltas + 2 * segs;
    if (ranges + 2 * segs > n_) return 0;
    for (size_t i = 0; i < segs; ++i) {
      // Segments are sorted by end code, so the first one ending at or after the code decides; if
      // it starts later, the code lies in a gap.
      if (code > be16(d_ + ends + 2 * i)) continue;
      const uint32_t start = be16(d_ + starts + 2 * i);
      if (code < start) return 0;
      const uint32_t delta = be16(d_ + deltas + 2 * i);
      const uint32_t range = be16(d_ + ranges + 2 * i);
      // The delta works modulo 65536, which allows negative shifts: code 65 with delta 0xFFC2
      // gives 65539, masked to 3.
      if (range == 0) return (code + delta) & 0xFFFF;
      // The range offset counts from the position of its own entry, not from the start of the
      // table.
      const size_t at = ranges + 2 * i + range + 2 * (code - start);
      if (at + 2 > n_) return 0;
      const uint32_t g = be16(d_ + at);
      // A stored 0 means no glyph and must not be shifted by the delta into a real one.
      return g == 0 ? 0 : (g + delta) & 0xFFFF;
    }
    return 0;
  }
};

}  // namespace

// Member order matters: destruction runs backwards, so the HarfBuzz objects go before the bytes in
// `data` that they read. `subtables` points into `cmap`, which must be held as long as the map is
// used.
struct FontProgram::Impl {
  std::string data;
  Owned<hb_blob_t, hb_blob_destroy> blob;
  Owned<hb_face_t, hb_face_destroy> face;
  Owned<hb_font_t, hb_font_destroy> font;
  Owned<hb_blob_t, hb_blob_destroy> cmap;
  // (platform, encoding) -> the subtable's bytes; the first record of a pair wins, as in viewers.
  std::map<std::pair<int, int>, std::pair<const unsigned char*, size_t>> subtables;

  void read_cmap() {
    cmap.reset(hb_face_reference_table(face.get(), HB_TAG('c', 'm', 'a', 'p')));
    unsigned len = 0;
    const auto* d = reinterpret_cast<const unsigned char*>(hb_blob_get_data(cmap.get(), &len));
    if (!d || len < 4) return;
    const uint32_t records = be16(d + 2);
    for (uint32_t i = 0; i < records && 4 + 8 * static_cast<size_t>(i) + 8 <= len; ++i) {
      const unsigned char* r = d + 4 + 8 * static_cast<size_t>(i);
      const uint32_t offset = be32(r + 4);
      if (offset >= len) continue;
      // The size runs to the end of the whole cmap, not to the length the subtable states; it is
      // the bound CmapSubtable checks against.
      subtables.try_emplace({static_cast<int>(be16(r)), static_cast<int>(be16(r + 2))}, d + offset, len - offset);
    }
  }
};

FontProgram::FontProgram(std::string data) : impl_(std::make_unique<Impl>()) {
  impl_->data = std::move(data);
  // The blob refers to the string's bytes without copying them, so `data` must be in its final
  // place first and never change afterwards.
  impl_->blob.reset(hb_blob_create(impl_->data.data(), static_cast<unsigned>(impl_->data.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr));
  impl_->face.reset(hb_face_create(impl_->blob.get(), 0));
  impl_->font.reset(hb_font_create(impl_->face.get()));
  impl_->read_cmap();
}

FontProgram::~FontProgram() = default;

bool FontProgram::usable() const { return glyph_count() > 0; }

unsigned FontProgram::glyph_count() const { return hb_face_get_glyph_count(impl_->face.get()); }

// Empty when the subtable is absent or in a format not read here; 0 when it was read but does not
// map the code. cmap_unreadable tells the two empty cases apart.
std::optional<unsigned> FontProgram::cmap_glyph(int platform, int encoding, uint32_t code) const {
  auto it = impl_->subtables.find({platform, encoding});
  if (it == impl_->subtables.end()) return std::nullopt;
  CmapSubtable table(it->second.first, it->second.second);
  if (!table.readable()) return std::nullopt;
  return table.glyph(code);
}

bool FontProgram::cmap_unreadable(int platform, int encoding) const {
  auto it = impl_->subtables.find({platform, encoding});
  return it != impl_->subtables.end() && !CmapSubtable(it->second.first, it->second.second).readable();
}

unsigned FontProgram::glyph_by_name(const std::string& name) const {
  hb_codepoint_t gid = 0;
  if (!hb_font_get_glyph_from_name(impl_->font.get(), name.data(), static_cast<int>(name.size()), &gid)) return 0;
  return gid;
}

std::optional<std::string> FontProgram::subset(const std::vector<unsigned>& glyphs, bool keep_cmap, bool keep_names) const {
  Owned<hb_subset_input_t, hb_subset_input_destroy> input(hb_subset_input_create_or_fail());
  if (!input) return std::nullopt;
  // Kept glyphs retain their numbers, so glyph 500 is still 500 in the cut font and ids already
  // used in a document stay valid.
  unsigned flags = HB_SUBSET_FLAGS_RETAIN_GIDS;
  if (keep_names) flags |= HB_SUBSET_FLAGS_GLYPH_NAMES;
  hb_subset_input_set_flags(input.get(), flags);
  hb_set_t* keep = hb_subset_input_glyph_set(input.get());
  const unsigned count = glyph_count();
  // Ids outside the face are skipped, and duplicates merge in the set.
  for (unsigned g : glyphs)
    if (g < count) hb_set_add(keep, g);
  // A PDF viewer places glyphs by id and draws outlines: layout, device-metric and bitmap tables
  // are dead weight (and closing the layout tables over a large face is slow).
  hb_set_t* drop = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
  // Tags are exactly four bytes, hence the trailing space in "SVG ".
  for (const char* tag : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "morx", "mort", "kerx", "kern", "DSIG", "EBDT",
                          "EBLC", "EBSC", "CBDT", "CBLC", "sbix", "SVG ", "hdmx", "VDMX", "LTSH", "PCLT"}) {
    hb_set_add(drop, hb_tag_from_string(tag, 4));
  }
  // Unicode values to keep in the cmap: none asked for, so only those of the kept glyphs remain.
  if (keep_cmap) hb_set_add(hb_subset_input_set(input.get(), HB_SUBSET_SETS_NO_SUBSET_TABLE_TAG), HB_TAG('c', 'm', 'a', 'p'));
  Owned<hb_face_t, hb_face_destroy> cut(hb_subset_or_fail(impl_->face.get(), input.get()));
  if (!cut) return std::nullopt;
  Owned<hb_blob_t, hb_blob_destroy> blob(hb_face_reference_blob(cut.get()));
  unsigned len = 0;
  const char* bytes = hb_blob_get_data(blob.get(), &len);
  if (!bytes || len == 0) return std::nullopt;
  // Copied out, because the bytes belong to the blob released on return.
  return std::string(bytes, len);
}

}  // namespace pdftools
