#include "mupdf/ocr_pages.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "mupdf/context.h"
#include "mupdf/page_budget.h"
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

// Failures MuPDF reports while drawing a page and then carries on past, kept when they tell of image
// data it could not decode: MuPDF then draws the image grey or partly, which for recognition means
// text lost without a word. An image merely a few bytes short ("padding truncated image" alone) is
// drawn with its last rows blank, as every reader does, and passes.
struct DecodeFailures {
  fz_warning_cb* previous_warning = nullptr;
  void* previous_warning_user = nullptr;
  fz_error_cb* previous_error = nullptr;
  void* previous_error_user = nullptr;
  int count = 0;
  char first[160] = {};

  void note(const char* message) {
    static const char* const kDecode[] = {"image", "jpeg", "jpx", "jbig2", "zlib", "flate", "ccitt", "fax", "lzw",
                                          "dct", "decode", "read error"};
    if (std::string_view(message).rfind("padding truncated image", 0) == 0) return;
    std::string lower(message);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const char* word : kDecode) {
      if (lower.find(word) == std::string::npos) continue;
      if (count++ == 0) std::snprintf(first, sizeof first, "%s", message);
      return;
    }
  }
};

void on_warning(void* user, const char* message) {
  auto* f = static_cast<DecodeFailures*>(user);
  if (f->previous_warning) f->previous_warning(f->previous_warning_user, message);
  f->note(message);
}

// Every error MuPDF raises passes here, also those it catches itself and draws past.
void on_error(void* user, const char* message) {
  auto* f = static_cast<DecodeFailures*>(user);
  if (f->previous_error) f->previous_error(f->previous_error_user, message);
  f->note(message);
}

}  // namespace

PageText page_text_kind(const Document& doc, int index) {
  fz_document* d = fz_document_of(doc);
  PageHandle page;
  StextHandle text;
  int real = 0, ours = 0;
  PageClock clock;
  fz_cookie* cookie = clock.cookie();
  try {
    guarded([&](fz_context* c) {
      fz_stext_options opts{};
      opts.flags = FZ_STEXT_MEDIABOX_CLIP;
      page.reset(fz_load_page(c, d, index));
      text.reset(new_stext_page(c, page.get(), &opts, cookie));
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
  } catch (const Error&) {
    clock.check(doc.path(), index);
    throw;
  }
  clock.check(doc.path(), index);
  if (real == 0) return PageText::None;
  return ours > 0 ? PageText::Recognised : PageText::Text;
}

GreyPage render_for_recognition(const Document& doc, int index, int dpi, const std::string& path,
                                const std::atomic<bool>* cancel) {
  fz_document* d = fz_document_of(doc);
  PageHandle page;
  PixmapHandle pix;
  Handle<fz_device, fz_drop_device> dev;
  fz_matrix to_user{};
  // Drawing one page takes a fraction of recognising it: a cancel is checked before and after.
  if (cancel && cancel->load()) throw Error(ErrorCode::Cancelled, "cancelled");
  // A page too large for the pixel budget at `dpi` is refused: recognising even the largest image the
  // budget allows takes Tesseract minutes; a lower --dpi is the user's choice to make.
  fz_rect bounds{};
  guarded([&](fz_context* c) {
    page.reset(fz_load_page(c, d, index));
    bounds = fz_bound_page(c, page.get());
  });
  const float zoom = zoom_within_budget(bounds, static_cast<float>(dpi) / 72.0f, false, path, index);
  check_page_images(page.get(), path, index);
  PageClock clock;
  fz_cookie& cookie = *clock.cookie();
  DecodeFailures failures;
  fz_context* thread_ctx = ctx();
  failures.previous_warning = fz_warning_callback(thread_ctx, &failures.previous_warning_user);
  failures.previous_error = fz_error_callback(thread_ctx, &failures.previous_error_user);
  fz_set_warning_callback(thread_ctx, on_warning, &failures);
  fz_set_error_callback(thread_ctx, on_error, &failures);
  struct Restore {
    fz_context* c;
    DecodeFailures& f;
    Restore(fz_context* context, DecodeFailures& failures) : c(context), f(failures) {}
    Restore(const Restore&) = delete;
    ~Restore() {
      fz_flush_warnings(c);
      fz_set_warning_callback(c, f.previous_warning, f.previous_warning_user);
      fz_set_error_callback(c, f.previous_error, f.previous_error_user);
    }
  };
  std::optional<Restore> restore;
  restore.emplace(thread_ctx, failures);
  try {
    guarded([&](fz_context* c) {
      const fz_matrix ctm = fz_scale(zoom, zoom);
      const fz_irect box = fz_round_rect(fz_transform_rect(bounds, ctm));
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
  } catch (const Error&) {
    clock.check(path, index);
    throw;
  }
  clock.check(path, index);
  restore.reset();
  if (cancel && cancel->load()) throw Error(ErrorCode::Cancelled, "cancelled");
  if (cookie.errors > 0 || failures.count > 0) {
    throw Error(ErrorCode::Damaged,
                "the PDF is damaged: page " + std::to_string(index + 1) + " of " + path +
                    " cannot be drawn completely, so its text cannot be recognised (" +
                    (failures.count ? std::string(failures.first) : std::string("broken content")) + ")",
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
