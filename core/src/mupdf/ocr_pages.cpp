#include "mupdf/ocr_pages.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "mupdf/context.h"
#include "ocr/glyphless_font.h"
#include "pdftools/error.h"

namespace pdftools::mu {
namespace {

bool is_blank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xA0 || c == 0x3000 || c == 0xFEFF ||
         (c >= 0x2000 && c <= 0x200B);
}

// Whether `font` is the recognition layer's font; subset prefixes ("ABCDEF+") are allowed.
bool is_ocr_font(fz_context* c, fz_font* font) {
  const char* name = font ? fz_font_name(c, font) : nullptr;
  if (!name) return false;
  std::string_view n(name);
  if (auto plus = n.find('+'); plus != std::string_view::npos) n.remove_prefix(plus + 1);
  return n == ocr::kGlyphlessFontName;
}

// Warnings MuPDF gives while drawing a page, kept when they tell of image data it could not decode:
// MuPDF then draws the image grey or partly and carries on, which for recognition means text lost
// without a word.
struct DecodeWarnings {
  fz_warning_cb* previous = nullptr;
  void* previous_user = nullptr;
  int count = 0;
  char first[160] = {};
};

void on_warning(void* user, const char* message) {
  auto* w = static_cast<DecodeWarnings*>(user);
  if (w->previous) w->previous(w->previous_user, message);
  static const char* const kDecode[] = {"image", "jpeg", "jpx", "jbig2", "zlib", "flate", "ccitt", "fax", "lzw",
                                        "dct", "decode", "truncated"};
  std::string lower(message);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const char* word : kDecode) {
    if (lower.find(word) == std::string::npos) continue;
    if (w->count++ == 0) std::snprintf(w->first, sizeof w->first, "%s", message);
    return;
  }
}

}  // namespace

PageText page_text_kind(const Document& doc, int index) {
  fz_document* d = fz_document_of(doc);
  PageHandle page;
  StextHandle text;
  int real = 0, ours = 0;
  guarded([&](fz_context* c) {
    fz_stext_options opts{};
    opts.flags = FZ_STEXT_MEDIABOX_CLIP;
    page.reset(fz_load_page(c, d, index));
    text.reset(fz_new_stext_page_from_page(c, page.get(), &opts));
    for (fz_stext_block* b = text.get()->first_block; b; b = b->next) {
      if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
      for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
        for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
          if (is_blank(ch->c)) continue;
          ++real;
          if (is_ocr_font(c, ch->font)) ++ours;
        }
      }
    }
  });
  if (real == 0) return PageText::None;
  return ours > 0 ? PageText::Recognised : PageText::Text;
}

GreyPage render_for_recognition(const Document& doc, int index, int dpi, const std::string& path,
                                const std::atomic<bool>* cancel) {
  fz_document* d = fz_document_of(doc);
  PageHandle page;
  PixmapHandle pix;
  Handle<fz_device, fz_drop_device> dev;
  fz_cookie cookie{};
  fz_matrix to_user{};
  // Drawing one page takes a fraction of recognising it: a cancel is checked before and after.
  if (cancel && cancel->load()) throw Error(ErrorCode::Cancelled, "cancelled");
  const float zoom = static_cast<float>(dpi) / 72.0f;
  DecodeWarnings warnings;
  fz_context* thread_ctx = ctx();
  warnings.previous = fz_warning_callback(thread_ctx, &warnings.previous_user);
  fz_set_warning_callback(thread_ctx, on_warning, &warnings);
  struct Restore {
    fz_context* c;
    DecodeWarnings& w;
    Restore(fz_context* context, DecodeWarnings& warn) : c(context), w(warn) {}
    Restore(const Restore&) = delete;
    ~Restore() {
      fz_flush_warnings(c);
      fz_set_warning_callback(c, w.previous, w.previous_user);
    }
  };
  std::optional<Restore> restore;
  restore.emplace(thread_ctx, warnings);
  guarded([&](fz_context* c) {
    page.reset(fz_load_page(c, d, index));
    const fz_matrix ctm = fz_scale(zoom, zoom);
    const fz_irect box = fz_round_rect(fz_transform_rect(fz_bound_page(c, page.get()), ctm));
    pix.reset(fz_new_pixmap_with_bbox(c, fz_device_gray(c), box, nullptr, 0));
    fz_clear_pixmap_with_value(c, pix.get(), 0xFF);
    dev.reset(fz_new_draw_device(c, ctm, pix.get()));
    fz_run_page(c, page.get(), dev.get(), fz_identity, &cookie);
    fz_close_device(c, dev.get());
    // Pixels start at the box's corner in device space; device space is the page's (y down, crop
    // box corner at the origin, /Rotate applied) scaled: undo both to reach user space.
    fz_matrix page_ctm = fz_identity;
    if (pdf_page* p = pdf_page_from_fz_page(c, page.get())) pdf_page_transform(c, p, nullptr, &page_ctm);
    to_user = fz_concat(fz_translate(static_cast<float>(box.x0), static_cast<float>(box.y0)),
                        fz_invert_matrix(fz_concat(page_ctm, ctm)));
  });
  restore.reset();
  if (cancel && cancel->load()) throw Error(ErrorCode::Cancelled, "cancelled");
  if (cookie.errors > 0 || warnings.count > 0) {
    throw Error(ErrorCode::Damaged,
                "the PDF is damaged: page " + std::to_string(index + 1) + " of " + path +
                    " cannot be drawn completely, so its text cannot be recognised (" +
                    (warnings.count ? std::string(warnings.first) : std::string("broken content")) + ")",
                path);
  }
  GreyPage out;
  fz_pixmap* p = pix.get();
  fz_context* c = ctx();
  out.width = fz_pixmap_width(c, p);
  out.height = fz_pixmap_height(c, p);
  out.stride = out.width;
  out.samples.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
  const unsigned char* src = fz_pixmap_samples(c, p);
  const auto src_stride = static_cast<size_t>(fz_pixmap_stride(c, p));
  for (int y = 0; y < out.height; ++y) {
    std::memcpy(out.samples.data() + static_cast<size_t>(y) * out.width, src + y * src_stride,
                static_cast<size_t>(out.width));
  }
  out.to_user = {to_user.a, to_user.b, to_user.c, to_user.d, to_user.e, to_user.f};
  return out;
}

}  // namespace pdftools::mu
