#include "common/fonts.h"

#include <fontconfig/fontconfig.h>
#include <hb-subset.h>
#include <hb.h>
#include <unicode/utf8.h>

#include <memory>

#include "common/owned.h"
#include "pdftools/error.h"

namespace pdftools {
namespace {

std::string pattern_string(FcPattern* p, const char* key) {
  FcChar8* s = nullptr;
  return FcPatternGetString(p, key, 0, &s) == FcResultMatch && s ? reinterpret_cast<const char*>(s) : "";
}

}  // namespace

std::optional<FontFace> find_bold_chinese_font() {
  if (!FcInit()) return std::nullopt;
  Owned<FcPattern, FcPatternDestroy> pattern(FcPatternCreate());
  Owned<FcLangSet, FcLangSetDestroy> langs(FcLangSetCreate());
  FcLangSetAdd(langs.get(), reinterpret_cast<const FcChar8*>("zh-cn"));
  FcPatternAddLangSet(pattern.get(), FC_LANG, langs.get());
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_BOLD);
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Owned<FcPattern, FcPatternDestroy> match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match || result != FcResultMatch) return std::nullopt;
  // fontconfig always answers with something; only a face that really covers Chinese will do.
  FcLangSet* have = nullptr;
  if (FcPatternGetLangSet(match.get(), FC_LANG, 0, &have) != FcResultMatch ||
      FcLangSetHasLang(have, reinterpret_cast<const FcChar8*>("zh-cn")) == FcLangDifferentLang) {
    return std::nullopt;
  }
  FontFace face;
  face.file = pattern_string(match.get(), FC_FILE);
  if (face.file.empty()) return std::nullopt;
  int index = 0;
  if (FcPatternGetInteger(match.get(), FC_INDEX, 0, &index) == FcResultMatch) face.index = index;
  face.name = pattern_string(match.get(), FC_FAMILY) + " " + pattern_string(match.get(), FC_STYLE);
  return face;
}

FontSubset subset_font(const FontFace& face, const std::string& utf8) {
  Owned<hb_blob_t, hb_blob_destroy> blob(hb_blob_create_from_file_or_fail(face.file.c_str()));
  if (!blob) throw Error(ErrorCode::Internal, "cannot read the font file " + face.file);
  Owned<hb_face_t, hb_face_destroy> hbface(hb_face_create(blob.get(), static_cast<unsigned>(face.index)));
  if (hb_face_get_glyph_count(hbface.get()) == 0) throw Error(ErrorCode::Internal, "no usable font in " + face.file);
  Owned<hb_font_t, hb_font_destroy> font(hb_font_create(hbface.get()));
  Owned<hb_subset_input_t, hb_subset_input_destroy> input(hb_subset_input_create_or_fail());
  if (!input) throw Error(ErrorCode::Internal, "out of memory while preparing the font");
  // Glyph ids must not move: the text is written with the original ids, and in a CID-keyed CFF face
  // (Noto CJK) readers disagree on renumbered glyphs (MuPDF reads codes as CIDs, poppler as ids).
  hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING |
                                             HB_SUBSET_FLAGS_DESUBROUTINIZE);
  // A PDF shows the glyphs by id: layout, vertical-metrics and colour tables are dead weight, and
  // closing the layout tables of a large CJK face is most of the subsetting time.
  hb_set_t* drop = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (const char* tag : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "vhea", "vmtx", "VORG", "DSIG",
                          "kern", "morx", "COLR", "CPAL", "SVG ", "CBDT", "CBLC", "sbix", "EBDT", "EBLC", "EBSC"}) {
    hb_set_add(drop, hb_tag_from_string(tag, 4));
  }
  hb_set_t* unicodes = hb_subset_input_unicode_set(input.get());

  FontSubset out;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto n = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) c = 0xFFFD;
    hb_codepoint_t gid = 0;
    if (!hb_font_get_nominal_glyph(font.get(), static_cast<hb_codepoint_t>(c), &gid)) gid = 0;
    out.glyphs.push_back(static_cast<uint16_t>(gid));
    hb_set_add(unicodes, static_cast<hb_codepoint_t>(c));
  }
  Owned<hb_face_t, hb_face_destroy> subset(hb_subset_or_fail(hbface.get(), input.get()));
  if (!subset) throw Error(ErrorCode::Internal, "cannot take the glyphs of the text out of " + face.file);
  Owned<hb_blob_t, hb_blob_destroy> data(hb_face_reference_blob(subset.get()));
  unsigned len = 0;
  const char* bytes = hb_blob_get_data(data.get(), &len);
  out.data.assign(bytes, len);
  return out;
}

}  // namespace pdftools
