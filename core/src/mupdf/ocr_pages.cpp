#include "mupdf/ocr_pages.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "mupdf/context.h"
#include "mupdf/page_budget.h"
#include "pdftools/error.h"

namespace pdftools::mu {
namespace {

bool is_blank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xA0 || c == 0x3000 || c == 0xFEFF ||
         (c >= 0x2000 && c <= 0x200B);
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

// ---- What a page draws: is it a scan? ----

// Whether `text` draws pictures rather than characters (Type 3 glyphs: scans stored as glyphs).
bool drawn_as_pictures(fz_context* c, const fz_text* text) {
  for (const fz_text_span* span = text->head; span; span = span->next) {
    if (fz_font_t3_procs(c, span->font)) return true;
  }
  return false;
}


struct PlacedImage {
  fz_matrix ctm;  // the image's unit square onto the page as shown (points, y down)
  int w = 0, h = 0;
  double area = 0;  // of its box on the page
};

// Records the images a page draws and how much else it paints (visible text, paths, shadings;
// white fills and anything with no opacity, such as an earlier recognition's layer, left out).
struct SurveyDevice {
  fz_device super;
  fz_rect page;
  std::vector<PlacedImage>* images;
  double other_area;
  bool without_text;  // text is left out of the drawing
};

double clipped_area(const SurveyDevice* d, fz_rect r) {
  r = fz_intersect_rect(r, d->page);
  return fz_is_empty_rect(r) ? 0 : double(r.x1 - r.x0) * double(r.y1 - r.y0);
}

bool is_white(fz_context* c, fz_colorspace* cs, const float* colour, fz_color_params params) {
  if (!cs || !colour) return false;
  float grey = 0;
  fz_convert_color(c, cs, colour, fz_device_gray(c), &grey, nullptr, params);
  return grey > 0.95f;
}

void s_fill_path(fz_context* c, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_colorspace* cs,
                 const float* colour, float alpha, fz_color_params params) {
  auto* d = reinterpret_cast<SurveyDevice*>(dev);
  if (alpha > 0 && !is_white(c, cs, colour, params)) d->other_area += clipped_area(d, fz_bound_path(c, path, nullptr, ctm));
}
void s_stroke_path(fz_context* c, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                   fz_colorspace* cs, const float* colour, float alpha, fz_color_params params) {
  auto* d = reinterpret_cast<SurveyDevice*>(dev);
  if (alpha > 0 && !is_white(c, cs, colour, params)) d->other_area += clipped_area(d, fz_bound_path(c, path, stroke, ctm));
}
void s_fill_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace*, const float*,
                 float alpha, fz_color_params) {
  auto* d = reinterpret_cast<SurveyDevice*>(dev);
  if (alpha > 0 && (!d->without_text || drawn_as_pictures(c, text))) {
    d->other_area += clipped_area(d, fz_bound_text(c, text, nullptr, ctm));
  }
}
void s_stroke_text(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                   fz_colorspace*, const float*, float alpha, fz_color_params) {
  auto* d = reinterpret_cast<SurveyDevice*>(dev);
  if (alpha > 0 && (!d->without_text || drawn_as_pictures(c, text))) {
    d->other_area += clipped_area(d, fz_bound_text(c, text, stroke, ctm));
  }
}
void s_fill_shade(fz_context* c, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params) {
  auto* d = reinterpret_cast<SurveyDevice*>(dev);
  if (alpha > 0) d->other_area += clipped_area(d, fz_bound_shade(c, shade, ctm));
}
void s_fill_image(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha, fz_color_params) {
  auto* d = reinterpret_cast<SurveyDevice*>(dev);
  if (!(alpha > 0) || image->w <= 0 || image->h <= 0) return;
  const double area = clipped_area(d, fz_transform_rect(fz_unit_rect, ctm));
  // Called from C: nothing may throw through MuPDF.
  try {
    d->images->push_back({ctm, image->w, image->h, area});
  } catch (...) {
    fz_throw(c, FZ_ERROR_GENERIC, "out of memory");
  }
}
void s_fill_image_mask(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace*, const float*,
                       float alpha, fz_color_params params) {
  s_fill_image(c, dev, image, ctm, alpha, params);
}

// ---- Drawing without the page's own text ----

// Passes everything on to `target` but text, which needs no reading.
struct TextlessDevice {
  fz_device super;
  fz_device* target;
};
fz_device* target_of(fz_device* d) { return reinterpret_cast<TextlessDevice*>(d)->target; }

void t_fill_path(fz_context* c, fz_device* d, const fz_path* p, int eo, fz_matrix m, fz_colorspace* cs, const float* col,
                 float a, fz_color_params cp) {
  fz_fill_path(c, target_of(d), p, eo, m, cs, col, a, cp);
}
void t_stroke_path(fz_context* c, fz_device* d, const fz_path* p, const fz_stroke_state* st, fz_matrix m,
                   fz_colorspace* cs, const float* col, float a, fz_color_params cp) {
  fz_stroke_path(c, target_of(d), p, st, m, cs, col, a, cp);
}
void t_clip_path(fz_context* c, fz_device* d, const fz_path* p, int eo, fz_matrix m, fz_rect r) {
  fz_clip_path(c, target_of(d), p, eo, m, r);
}
void t_clip_stroke_path(fz_context* c, fz_device* d, const fz_path* p, const fz_stroke_state* st, fz_matrix m, fz_rect r) {
  fz_clip_stroke_path(c, target_of(d), p, st, m, r);
}
void t_fill_text(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_colorspace* cs, const float* col,
                 float a, fz_color_params cp) {
  if (drawn_as_pictures(c, t)) fz_fill_text(c, target_of(d), t, m, cs, col, a, cp);
}
void t_stroke_text(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state* st, fz_matrix m,
                   fz_colorspace* cs, const float* col, float a, fz_color_params cp) {
  if (drawn_as_pictures(c, t)) fz_stroke_text(c, target_of(d), t, st, m, cs, col, a, cp);
}
// Text as a clip still cuts what is drawn through it.
void t_clip_text(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_rect r) {
  fz_clip_text(c, target_of(d), t, m, r);
}
void t_clip_stroke_text(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state* st, fz_matrix m, fz_rect r) {
  fz_clip_stroke_text(c, target_of(d), t, st, m, r);
}
void t_fill_shade(fz_context* c, fz_device* d, fz_shade* s, fz_matrix m, float a, fz_color_params cp) {
  fz_fill_shade(c, target_of(d), s, m, a, cp);
}
void t_fill_image(fz_context* c, fz_device* d, fz_image* i, fz_matrix m, float a, fz_color_params cp) {
  fz_fill_image(c, target_of(d), i, m, a, cp);
}
void t_fill_image_mask(fz_context* c, fz_device* d, fz_image* i, fz_matrix m, fz_colorspace* cs, const float* col,
                       float a, fz_color_params cp) {
  fz_fill_image_mask(c, target_of(d), i, m, cs, col, a, cp);
}
void t_clip_image_mask(fz_context* c, fz_device* d, fz_image* i, fz_matrix m, fz_rect r) {
  fz_clip_image_mask(c, target_of(d), i, m, r);
}
void t_pop_clip(fz_context* c, fz_device* d) { fz_pop_clip(c, target_of(d)); }
void t_begin_mask(fz_context* c, fz_device* d, fz_rect r, int lum, fz_colorspace* cs, const float* bc, fz_color_params cp) {
  fz_begin_mask(c, target_of(d), r, lum, cs, bc, cp);
}
void t_end_mask(fz_context* c, fz_device* d) { fz_end_mask(c, target_of(d)); }
void t_begin_group(fz_context* c, fz_device* d, fz_rect r, fz_colorspace* cs, int iso, int ko, int bm, float a) {
  fz_begin_group(c, target_of(d), r, cs, iso, ko, bm, a);
}
void t_end_group(fz_context* c, fz_device* d) { fz_end_group(c, target_of(d)); }
int t_begin_tile(fz_context* c, fz_device* d, fz_rect area, fz_rect view, float xs, float ys, fz_matrix m, int id) {
  return fz_begin_tile_id(c, target_of(d), area, view, xs, ys, m, id);
}
void t_end_tile(fz_context* c, fz_device* d) { fz_end_tile(c, target_of(d)); }
void t_render_flags(fz_context* c, fz_device* d, int set, int clear) { fz_render_flags(c, target_of(d), set, clear); }
void t_set_default_colorspaces(fz_context* c, fz_device* d, fz_default_colorspaces* dcs) {
  fz_set_default_colorspaces(c, target_of(d), dcs);
}
void t_begin_layer(fz_context* c, fz_device* d, const char* name) { fz_begin_layer(c, target_of(d), name); }
void t_end_layer(fz_context* c, fz_device* d) { fz_end_layer(c, target_of(d)); }

fz_device* new_textless_device(fz_context* ctx, fz_device* target) {
  auto* d = fz_new_derived_device(ctx, TextlessDevice);
  d->target = target;
  d->super.fill_path = t_fill_path;
  d->super.stroke_path = t_stroke_path;
  d->super.clip_path = t_clip_path;
  d->super.clip_stroke_path = t_clip_stroke_path;
  d->super.fill_text = t_fill_text;
  d->super.stroke_text = t_stroke_text;
  d->super.clip_text = t_clip_text;
  d->super.clip_stroke_text = t_clip_stroke_text;
  d->super.fill_shade = t_fill_shade;
  d->super.fill_image = t_fill_image;
  d->super.fill_image_mask = t_fill_image_mask;
  d->super.clip_image_mask = t_clip_image_mask;
  d->super.pop_clip = t_pop_clip;
  d->super.begin_mask = t_begin_mask;
  d->super.end_mask = t_end_mask;
  d->super.begin_group = t_begin_group;
  d->super.end_group = t_end_group;
  d->super.begin_tile = t_begin_tile;
  d->super.end_tile = t_end_tile;
  d->super.render_flags = t_render_flags;
  d->super.set_default_colorspaces = t_set_default_colorspaces;
  d->super.begin_layer = t_begin_layer;
  d->super.end_layer = t_end_layer;
  return &d->super;
}

// How a page is drawn for recognition: device = page as shown (points) scaled by (sx, sy), then
// moved by (tx, ty).
struct Grid {
  double sx = 1, sy = 1, tx = 0, ty = 0;
  int dpi = 72;
  bool image = false;
};

// Scale s (pixels per point) reduced by the smallest whole factor that brings it to `highest`.
double reduced(double s, double highest) { return s <= highest ? s : s / std::ceil(s / highest - 1e-9); }

// The grid of a page whose content is essentially one image, if it is such a page.
std::optional<Grid> image_grid(const std::vector<PlacedImage>& images, double other_area, fz_rect page) {
  const double page_area = double(page.x1 - page.x0) * double(page.y1 - page.y0);
  if (!(page_area > 0) || images.empty()) return std::nullopt;
  // The image that carries the page: one that holds most of what is drawn, the finest of those (the
  // text layer of a mixed raster scan over its coarser background); all else drawn is small beside it.
  double drawn = other_area;
  for (const auto& im : images) drawn += im.area;
  const PlacedImage* best = nullptr;
  double best_scale = 0, rest = other_area;
  for (const auto& im : images) {
    const double det = std::abs(double(im.ctm.a) * im.ctm.d - double(im.ctm.b) * im.ctm.c);
    const double scale = det > 0 ? std::sqrt(double(im.w) * im.h / det) : 0;
    if (im.area >= 0.5 * drawn) {
      if (scale > best_scale) best = &im, best_scale = scale;
    } else {
      rest += im.area;
    }
  }
  if (!best) {
    // A scan stored in strips: images of one resolution that hold what is drawn together. Their
    // grid is the largest one's.
    double scale0 = 0, strips = 0;
    for (const auto& im : images) {
      const double det = std::abs(double(im.ctm.a) * im.ctm.d - double(im.ctm.b) * im.ctm.c);
      const double scale = det > 0 ? std::sqrt(double(im.w) * im.h / det) : 0;
      if (scale0 == 0) scale0 = scale;
      if (!(scale > 0) || std::abs(scale - scale0) > 0.01 * scale0) return std::nullopt;
      strips += im.area;
      if (!best || im.area > best->area) best = &im;
    }
    if (strips < 0.9 * drawn || strips < 0.05 * page_area) return std::nullopt;
    rest = other_area;
  } else if (best->area < 0.05 * page_area || rest > 0.1 * best->area) {
    return std::nullopt;
  }

  const fz_matrix m = best->ctm;
  const double tol = 1e-3 * (std::abs(m.a) + std::abs(m.b) + std::abs(m.c) + std::abs(m.d));
  Grid g;
  g.image = true;
  double sx = best_scale, sy = best_scale;
  bool upright = std::abs(m.b) <= tol && std::abs(m.c) <= tol;
  bool turned = std::abs(m.a) <= tol && std::abs(m.d) <= tol;
  if (upright) sx = best->w / std::abs(m.a), sy = best->h / std::abs(m.d);
  if (turned) sx = best->h / std::abs(m.c), sy = best->w / std::abs(m.b);
  // Square pixels for the recogniser: a fax's coarser direction takes the finer one's scale.
  const double s = reduced(std::max(sx, sy), kHighestRecognitionDpi / 72.0);
  g.sx = g.sy = s;
  const fz_rect box = fz_transform_rect(fz_unit_rect, m);
  if (paper_sized(page.x1 - page.x0, page.y1 - page.y0)) {
    g.dpi = std::max(kLowestRecognitionDpi, static_cast<int>(std::lround(s * 72)));
  } else {
    // A page larger than paper does not tell the scan's resolution (an image bound at a guessed
    // resolution): taken as a scan of A4 (11.69 inches long), which its pixels then tell.
    const double long_side = std::max(box.x1 - box.x0, box.y1 - box.y0) * s;
    g.dpi = std::clamp(static_cast<int>(std::lround(long_side / 11.69)), kLowestRecognitionDpi, kHighestRecognitionDpi);
  }
  if (upright || turned) {
    // The image's corner on a pixel corner: each stored pixel then covers exactly one pixel.
    g.tx = std::round(box.x0 * s) - box.x0 * s;
    g.ty = std::round(box.y0 * s) - box.y0 * s;
  }
  return g;
}

}  // namespace

bool page_has_text(const Document& doc, int index) {
  fz_document* d = fz_document_of(doc);
  PageHandle page;
  StextHandle text;
  bool found = false;
  PageClock clock;
  fz_cookie* cookie = clock.cookie();
  try {
    guarded([&](fz_context* c) {
      fz_stext_options opts{};
      opts.flags = FZ_STEXT_MEDIABOX_CLIP;
      page.reset(fz_load_page(c, d, index));
      text.reset(new_stext_page(c, page.get(), &opts, cookie));
      for (fz_stext_block* b = text.get()->first_block; b && !found; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* l = b->u.t.first_line; l && !found; l = l->next) {
          for (fz_stext_char* ch = l->first_char; ch && !found; ch = ch->next) found = !is_blank(ch->c);
        }
      }
    });
  } catch (const Error&) {
    clock.check(doc.path(), index);
    throw;
  }
  clock.check(doc.path(), index);
  return found;
}

GreyPage render_for_recognition(const Document& doc, int index, int dpi, bool without_text, const std::string& path,
                                const std::atomic<bool>* cancel) {
  fz_document* d = fz_document_of(doc);
  PageHandle page;
  PixmapHandle pix;
  Handle<fz_device, fz_drop_device> dev, textless;
  PageClock clock;
  fz_cookie& cookie = *clock.cookie();
  fz_matrix to_user{};
  // Drawing one page takes a fraction of recognising it: a cancel is checked before and after.
  if (cancel && cancel->load()) throw Error(ErrorCode::Cancelled, "cancelled");
  const float zoom = static_cast<float>(dpi) / 72.0f;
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
  std::vector<PlacedImage> images;
  Handle<fz_device, fz_drop_device> survey;
  fz_rect bounds{};
  double other_area = 0;
  guarded([&](fz_context* c) {
    page.reset(fz_load_page(c, d, index));
    bounds = fz_bound_page(c, page.get());
  });
  check_page_images(page.get(), path, index);  // a JBIG2 bomb is refused before it is decoded
  Grid grid;
  try {
    guarded([&](fz_context* c) {
      fz_context* ctx = c;  // the allocation macro names its context `ctx`
      auto* s = fz_new_derived_device(ctx, SurveyDevice);
      survey.reset(&s->super);
      s->page = bounds;
      s->images = &images;
      s->without_text = without_text;
      s->super.fill_path = s_fill_path;
      s->super.stroke_path = s_stroke_path;
      s->super.fill_text = s_fill_text;
      s->super.stroke_text = s_stroke_text;
      s->super.fill_shade = s_fill_shade;
      s->super.fill_image = s_fill_image;
      s->super.fill_image_mask = s_fill_image_mask;
      fz_run_page(c, page.get(), survey.get(), fz_identity, &cookie);
      fz_close_device(c, survey.get());
      other_area = s->other_area;
    });
    survey.reset();
    if (auto own = image_grid(images, other_area, bounds)) {
      grid = *own;
    } else {
      // A drawn page too large for the pixel budget at `dpi` is refused: recognising even the largest
      // image the budget allows takes Tesseract minutes; a lower --dpi is the user's choice to make.
      grid.sx = grid.sy = zoom_within_budget(bounds, zoom, false, path, index);
      grid.dpi = dpi;
    }
    // A page too large for the budget is drawn coarser.
    const double pixels = double(bounds.x1 - bounds.x0) * grid.sx * double(bounds.y1 - bounds.y0) * grid.sy;
    if (pixels > kMaxRecognitionPixels) {
      const double f = std::sqrt(kMaxRecognitionPixels / pixels);
      grid = Grid{grid.sx * f, grid.sy * f, 0, 0, std::max(kLowestRecognitionDpi, int(grid.dpi * f)), false};
    }
    guarded([&](fz_context* c) {
      const fz_matrix ctm = fz_concat(fz_scale(float(grid.sx), float(grid.sy)), fz_translate(float(grid.tx), float(grid.ty)));
      const fz_irect box = fz_round_rect(fz_transform_rect(bounds, ctm));
      pix.reset(fz_new_pixmap_with_bbox(c, fz_device_gray(c), box, nullptr, 0));
      fz_clear_pixmap_with_value(c, pix.get(), 0xFF);
      dev.reset(fz_new_draw_device(c, ctm, pix.get()));
      if (without_text) {
        textless.reset(new_textless_device(c, dev.get()));
        fz_run_page(c, page.get(), textless.get(), fz_identity, &cookie);
        fz_close_device(c, textless.get());
      } else {
        fz_run_page(c, page.get(), dev.get(), fz_identity, &cookie);
      }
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
  // MuPDF keeps decoded images in its store for the next drawing; a scan's image is drawn once, and
  // kept it would hold every page's pixels (tens of megabytes a page) till the store is full.
  page.reset();
  guarded([](fz_context* c) { fz_empty_store(c); });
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
  out.dpi = grid.dpi;
  out.image_grid = grid.image;
  return out;
}

}  // namespace pdftools::mu
