// The layout analyser on MuPDF: MuPDF's run processor interprets the page into our device, which
// collects glyphs, paths and images; three of the processor's operators are wrapped to learn what a
// device never sees (form XObject boundaries, image resource names and their stored streams).
//
// Error handling: device and processor callbacks are called from C. They never let a C++ exception
// out: C++ work runs in `run_safely`, which records a failure, and the callback raises it as a
// MuPDF error only after every C++ object of its own is gone.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/io_error.h"
#include "layout/cell_boxes.h"
#include "layout/layout.h"
#include "mupdf/context.h"
#include "mupdf/page_budget.h"
#include "pdftools/error.h"
#include "qpdf/repair.h"

namespace pdftools::layout {
namespace {

using mu::ctx;
using mu::guarded;

// The document, shared by the analyser and the decoders of its images.
using SharedDocument = std::shared_ptr<mu::DocumentHandle>;

// Decodes an image XObject when asked, from the document: nothing but the object number is kept
// meanwhile, so a long document's images are not held twice (their stored bytes already are).
class XObjectDecoder : public ImageDecoder {
 public:
  XObjectDecoder(SharedDocument doc, int num) : doc_(std::move(doc)), num_(num) {}
  std::string to_png() const override {
    pdf_document* pdf = nullptr;
    mu::ImageHandle image;
    fz_document* d = doc_->get();
    int num = num_;
    mu::guarded([&](fz_context* c) { pdf = pdf_document_from_fz_document(c, d); });
    mu::check_image_object(pdf, num);  // a JBIG2 image that would take minutes to decode is refused
    mu::guarded([&](fz_context* c) {
      pdf_obj* ref = pdf_new_indirect(c, pdf, num, 0);
      fz_try(c) image.reset(pdf_load_image(c, pdf, ref));
      fz_always(c) pdf_drop_obj(c, ref);
      fz_catch(c) fz_rethrow(c);
    });
    return mu::image_to_png(image.get());
  }

 private:
  SharedDocument doc_;
  int num_;
};

// Keeps a MuPDF image (an inline one) for decoding after the page is done.
class MuImageDecoder : public ImageDecoder {
 public:
  explicit MuImageDecoder(fz_image* image) : image_(image) {}
  std::string to_png() const override { return mu::image_to_png(image_.get()); }

 private:
  mu::ImageHandle image_;
};

std::string_view utf8(int rune, char (&buf)[8]) {
  int n = fz_runetochar(buf, rune);
  return std::string_view(buf, static_cast<size_t>(n));
}

const char* filter_for(int type) {
  switch (type) {
    case FZ_IMAGE_FAX: return "CCITTFaxDecode";
    case FZ_IMAGE_FLATE: return "FlateDecode";
    case FZ_IMAGE_LZW: return "LZWDecode";
    case FZ_IMAGE_RLD: return "RunLengthDecode";
    case FZ_IMAGE_JBIG2: return "JBIG2Decode";
    case FZ_IMAGE_JPEG: return "DCTDecode";
    case FZ_IMAGE_JPX: return "JPXDecode";
    default: return nullptr;
  }
}

// Elements of one nesting level (the page or a form XObject) before text grouping.
struct Level {
  std::vector<Glyph> glyphs;
  std::vector<std::unique_ptr<Element>> others;
};

// What op_Do_image learnt about the image that the device is about to receive.
struct PendingImage {
  bool set = false;
  int num = 0;  // the image XObject's object number
  std::string name;
  std::string raw;
  bool has_raw = false;
  std::vector<std::string> filters;
  int width = 0, height = 0, bpc = 0;
  std::string colorspace;
};

using DoFormFn = void (*)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*);
using DoImageFn = void (*)(fz_context*, pdf_processor*, const char*, fz_image*);
using BIFn = void (*)(fz_context*, pdf_processor*, fz_image*, const char*);

// What tells a text object shown again (fill and stroke of one text) from a new object that MuPDF
// happened to allocate at the freed address of the last one: its transform and its glyphs.
struct TextPrint {
  const fz_text* text = nullptr;
  fz_matrix ctm = fz_identity;
  int spans = 0, items = 0;
  fz_text_item first{}, last{};
};

TextPrint print_of(const fz_text* text, fz_matrix ctm) {
  TextPrint p;
  p.text = text;
  p.ctm = ctm;
  for (const fz_text_span* span = text->head; span; span = span->next) {
    if (span->len > 0) {
      if (p.items == 0) p.first = span->items[0];
      p.last = span->items[span->len - 1];
    }
    ++p.spans;
    p.items += span->len;
  }
  return p;
}

bool same_print(const TextPrint& a, const TextPrint& b) {
  auto same_item = [](const fz_text_item& x, const fz_text_item& y) {
    return x.x == y.x && x.y == y.y && x.gid == y.gid && x.ucs == y.ucs;
  };
  return a.text == b.text && std::memcmp(&a.ctm, &b.ctm, sizeof a.ctm) == 0 && a.spans == b.spans &&
         a.items == b.items && same_item(a.first, b.first) && same_item(a.last, b.last);
}

struct PageState {
  const AnalyseOptions* options = nullptr;
  fz_cookie* cookie = nullptr;  // MuPDF checks it in the page's own content only, not in forms
  SharedDocument doc;
  double page_w = 0, page_h = 0;
  int page_id = 0;
  std::vector<Level> levels;
  std::vector<pdf_obj*> resources;
  PendingImage pending;
  int generated_images = 0;
  // The last fill_path, to drop the stroke of a fill-and-stroke operator that repeats its shapes.
  const fz_path* last_fill = nullptr;
  unsigned long events = 0, last_fill_event = 0;
  // Where the last fill's elements start: a repeating stroke marks them as outlined.
  const Level* last_fill_level = nullptr;
  size_t last_fill_first = 0;
  TextPrint last_text;
  unsigned long last_text_event = 0;
  // Where the glyphs of the last text shown begin: the nesting depth and the index in its level.
  size_t last_text_level = 0, last_text_first = 0;
  DoFormFn orig_Do_form = nullptr;
  DoImageFn orig_Do_image = nullptr;
  BIFn orig_BI = nullptr;
  bool failed = false;
  std::string error;

  Box to_pdf(fz_rect r) const { return Box{r.x0, page_h - r.y1, r.x1, page_h - r.y0}; }
  // Whether a box lies outside the visible page (the crop box): printer's marks, slugs and bleed
  // are drawn there, and a viewer shows none of it.
  bool outside(const Box& b) const { return b.x1 < 0 || b.y1 < 0 || b.x0 > page_w || b.y0 > page_h; }
  bool centre_outside(const Box& b) const {
    double x = (b.x0 + b.x1) / 2, y = (b.y0 + b.y1) / 2;
    return x < 0 || y < 0 || x > page_w || y > page_h;
  }
  Level& level() { return levels.back(); }
};

thread_local PageState* g_state = nullptr;

template <class F>
bool run_safely(PageState* st, F&& fn) noexcept {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    st->failed = true;
    st->error = e.what();
  } catch (...) {
    st->failed = true;
    st->error = "layout analysis failed";
  }
  return false;
}

void raise(fz_context* c, PageState* st) {
  fz_throw(c, FZ_ERROR_GENERIC, "%s", st->error.c_str());
}

// Tables drawn as cell boxes or shaded grids get the rules of their grid (see cell_boxes.h): the
// stroked boxes are replaced by their sides, in the place of the first of them.
void add_box_rules(Level& level) {
  std::vector<const Element*> rects;
  std::vector<size_t> at;
  for (size_t i = 0; i < level.others.size(); ++i)
    if (level.others[i]->kind == Kind::rect) {
      rects.push_back(level.others[i].get());
      at.push_back(i);
    }
  BoxRules found = rules_from_boxes(rects);
  if (found.rules.empty()) return;
  std::vector<char> drop(level.others.size(), 0);
  for (size_t r : found.replaced) drop[at[r]] = 1;
  const size_t insert_at = found.replaced.empty() ? level.others.size() : at[found.replaced.front()];
  std::vector<std::unique_ptr<Element>> out;
  out.reserve(level.others.size() + found.rules.size());
  for (size_t i = 0; i <= level.others.size(); ++i) {
    if (i == insert_at) {
      for (const BoxRule& rule : found.rules) {
        auto e = std::make_unique<Element>();
        e->kind = Kind::rect;
        e->box = rule.box;
        e->stroked = rule.stroked;
        out.push_back(std::move(e));
      }
    }
    if (i < level.others.size() && !drop[i]) out.push_back(std::move(level.others[i]));
  }
  level.others = std::move(out);
}

// Turns a level into elements: text boxes first (top down), then the other elements in order. Text
// is never joined across a thin vertical rule of the level (a cell border).
std::vector<std::unique_ptr<Element>> finish_level(Level& level, const AnalyseOptions& options) {
  add_box_rules(level);
  std::vector<layout::Box> rules;
  for (const auto& e : level.others) {
    if (e->kind == layout::Kind::rect && e->box.width() <= MAX_RULE_WIDTH && e->box.height() > 2 * e->box.width())
      rules.push_back(e->box);
  }
  auto out = group_text(level.glyphs, options, rules);
  for (auto& e : level.others) out.push_back(std::move(e));
  return out;
}

// ---- text ----

// Embedded subsets often lack the style flags: their names still tell ("ABCDEF+Arial-BoldMT",
// "NimbusRomNo9L-Medi", LaTeX's "CMBX10"). Chinese documents set headings in a heavy family where
// Latin ones take a bold face: 黑体 (SimHei, STHeiti, FZHei…; not 微软雅黑, a text face) and the
// 标宋 display faces.
bool heavy_font_name(std::string_view name) {
  auto has = [&](std::string_view w) { return name.find(w) != std::string_view::npos; };
  if (has("Bold") || has("Black") || has("Heavy") || has("Semibold") || has("SemiBold") || has("Demibold") ||
      has("DemiBold") || (has("-Medi") && !has("-Medium")) || has("CMBX") || has("CMSSBX"))
    return true;
  if (has("黑体") || has("粗") || has("标宋") || has("BiaoSong")) return true;
  return (has("Hei") && !has("YaHei")) || has("HTJW");
}

void add_text(fz_context* c, PageState* st, const fz_text* text, fz_matrix ctm) {
  auto& glyphs = st->level().glyphs;
  char buf[8];
  for (const fz_text_span* span = text->head; span; span = span->next) {
    float descent = fz_font_descender(c, span->font);
    const char* name = fz_font_name(c, span->font);
    std::string_view fname = name ? name : "";
    bool bold = fz_font_is_bold(c, span->font) || heavy_font_name(fname);
    bool italic = fz_font_is_italic(c, span->font) || fname.find("Italic") != std::string_view::npos ||
                  fname.find("Oblique") != std::string_view::npos;
    bool kept = false;  // whether the last glyph was kept
    for (int i = 0; i < span->len; ++i) {
      const fz_text_item& it = span->items[i];
      if (it.gid < 0) {
        // The further characters of a ligature share the ligature's glyph.
        if (it.ucs > 0 && kept) glyphs.back().append(utf8(it.ucs, buf));
        continue;
      }
      fz_matrix trm = span->trm;
      trm.e = it.x;
      trm.f = it.y;
      fz_matrix m = fz_concat(trm, ctm);
      float adv = fz_advance_glyph(c, span->font, it.gid, span->wmode);
      // pdfminer's character box: the advance wide, from the descent up by the font size.
      fz_rect r = span->wmode ? fz_rect{-0.5f, -adv, 0.5f, 0.0f} : fz_rect{0.0f, descent, adv, descent + 1.0f};
      fz_rect dev_box;
      if (m.b == 0 && m.c == 0) {  // upright text, the common case: no corner transforms
        float xa = m.a * r.x0 + m.e, xb = m.a * r.x1 + m.e, ya = m.d * r.y0 + m.f, yb = m.d * r.y1 + m.f;
        dev_box = fz_rect{std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb)};
      } else {
        dev_box = fz_transform_rect(r, m);
      }
      const Box box = st->to_pdf(dev_box);
      kept = !st->centre_outside(box);
      if (!kept) continue;
      glyphs.push_back(Glyph::make(box, utf8(it.ucs >= 0 ? it.ucs : 0xFFFD, buf), span->wmode != 0, bold, italic));
    }
  }
}

// ---- paths ----

struct SubPath {
  std::vector<fz_point> pts;  // on-path points, device space
  fz_rect bounds = fz_empty_rect;  // every point, control points included
  bool curve = false;
  bool closed = false;
};

struct PathWalk {
  std::vector<SubPath> subs;
  fz_matrix ctm;
  void point(float x, float y, bool on_path) {
    fz_point p = fz_transform_point(fz_point{x, y}, ctm);
    if (subs.empty()) subs.emplace_back();
    subs.back().bounds = fz_include_point_in_rect(subs.back().bounds, p);
    if (on_path) subs.back().pts.push_back(p);
  }
};

void w_move(fz_context*, void* a, float x, float y) {
  auto* w = static_cast<PathWalk*>(a);
  w->subs.emplace_back();
  w->point(x, y, true);
}
void w_line(fz_context*, void* a, float x, float y) { static_cast<PathWalk*>(a)->point(x, y, true); }
void w_curve(fz_context*, void* a, float x1, float y1, float x2, float y2, float x3, float y3) {
  auto* w = static_cast<PathWalk*>(a);
  w->point(x1, y1, false);
  w->point(x2, y2, false);
  w->point(x3, y3, true);
  w->subs.back().curve = true;
}
void w_close(fz_context*, void* a) {
  auto* w = static_cast<PathWalk*>(a);
  if (!w->subs.empty()) w->subs.back().closed = true;
}
void w_rect(fz_context*, void* a, float x1, float y1, float x2, float y2) {
  auto* w = static_cast<PathWalk*>(a);
  w->subs.emplace_back();
  w->point(x1, y1, true);
  w->point(x2, y1, true);
  w->point(x2, y2, true);
  w->point(x1, y2, true);
  w->subs.back().closed = true;
}

// The path walker's callbacks run inside fz_walk_path; they only append to vectors, and a failed
// allocation there is caught by the caller's run_safely through the walk's own frame.
const fz_path_walker kWalker = {w_move, w_line, w_curve, w_close, nullptr, nullptr, nullptr, w_rect};

bool near(float a, float b) { return std::fabs(a - b) < 1e-3f; }
bool same(fz_point a, fz_point b) { return near(a.x, b.x) && near(a.y, b.y); }

// How a path is painted: by its outline (stroked) or its area (filled, with the fill's lightness).
struct Paint {
  bool stroked = false;
  float fill_light = 0;
};

void add_element(PageState* st, Kind kind, fz_rect r, const Paint& paint = {}) {
  if (st->outside(st->to_pdf(r))) return;
  auto e = std::make_unique<Element>();
  e->kind = kind;
  e->box = st->to_pdf(r);
  if (kind == Kind::rect) {
    e->stroked = paint.stroked;
    e->filled = !paint.stroked;
    e->fill_light = paint.stroked ? 0.0f : paint.fill_light;
  }
  st->level().others.push_back(std::move(e));
}

// A stroked segment: an axis-aligned one becomes a rectangle as wide as its line, so that tables
// drawn with stroked borders have rules like those drawn with thin filled rectangles.
void add_segment(PageState* st, fz_point a, fz_point b, float lw, bool stroked) {
  if (same(a, b)) return;
  fz_rect r{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  if (stroked && (near(a.x, b.x) || near(a.y, b.y))) {
    if (near(a.y, b.y)) {
      r.y0 -= lw / 2;
      r.y1 += lw / 2;
    } else {
      r.x0 -= lw / 2;
      r.x1 += lw / 2;
    }
    add_element(st, Kind::rect, r, Paint{true, 0});
  } else {
    add_element(st, Kind::line, r);
  }
}

void add_path(fz_context* c, PageState* st, const fz_path* path, fz_matrix ctm, const fz_stroke_state* stroke,
              float fill_light) {
  const Paint paint{stroke != nullptr, fill_light};
  PathWalk walk;
  walk.ctm = ctm;
  fz_walk_path(c, path, &kWalker, &walk);
  float lw = stroke ? stroke->linewidth * fz_matrix_expansion(ctm) : 0.0f;
  for (SubPath& s : walk.subs) {
    auto& p = s.pts;
    if (p.empty()) continue;
    if (s.curve) {
      add_element(st, Kind::curve, s.bounds);
      continue;
    }
    if (p.size() == 5 && same(p[4], p[0])) {
      p.pop_back();
      s.closed = true;
    }
    if (p.size() == 4 && (s.closed || !stroke)) {
      bool axis = (near(p[0].x, p[1].x) && near(p[1].y, p[2].y) && near(p[2].x, p[3].x) && near(p[3].y, p[0].y)) ||
                  (near(p[0].y, p[1].y) && near(p[1].x, p[2].x) && near(p[2].y, p[3].y) && near(p[3].x, p[0].x));
      add_element(st, axis ? Kind::rect : Kind::curve, s.bounds, paint);
      continue;
    }
    if (p.size() == 1) continue;
    if (p.size() == 2) {
      add_segment(st, p[0], p[1], lw, stroke != nullptr);
      continue;
    }
    if (!stroke) {
      add_element(st, Kind::curve, s.bounds);
      continue;
    }
    for (size_t i = 1; i < p.size(); ++i) add_segment(st, p[i - 1], p[i], lw, true);
    if (s.closed) add_segment(st, p.back(), p.front(), lw, true);
  }
}

// ---- images ----

void add_image(fz_context* c, PageState* st, fz_image* image, fz_matrix ctm) {
  auto e = std::make_unique<Element>();
  e->kind = Kind::image;
  e->box = st->to_pdf(fz_transform_rect(fz_unit_rect, ctm));
  if (st->outside(e->box)) {
    st->pending.set = false;
    return;
  }
  auto data = std::make_unique<ImageData>();
  int num = 0;
  if (st->pending.set) {
    PendingImage& p = st->pending;
    num = p.num;
    data->name = p.name;
    data->raw = std::move(p.raw);
    data->has_stream = p.has_raw;
    data->filters = p.filters;
    data->width = p.width;
    data->height = p.height;
    data->bits_per_component = p.bpc;
    data->colorspace = p.colorspace;
    p.set = false;
  } else {
    // Inline images and images drawn by glyph procedures have no resource name.
    data->name = "InlineImage" + std::to_string(st->page_id) + "_" + std::to_string(++st->generated_images);
    data->width = image->w;
    data->height = image->h;
    data->bits_per_component = image->bpc;
    if (fz_compressed_buffer* cb = fz_compressed_image_buffer(c, image)) {
      unsigned char* bytes = nullptr;
      size_t len = fz_buffer_storage(c, cb->buffer, &bytes);
      data->raw.assign(reinterpret_cast<const char*>(bytes), len);
      if (const char* f = filter_for(cb->params.type)) data->filters.push_back(f);
    } else {
      data->has_stream = false;
    }
  }
  if (num > 0)
    data->decoder = std::make_shared<XObjectDecoder>(st->doc, num);
  else
    data->decoder = std::make_shared<MuImageDecoder>(fz_keep_image(c, image));
  e->image = std::move(data);
  st->level().others.push_back(std::move(e));
}

// ---- device ----

// A colour's lightness, 0 (black) to 1 (white): its luma in RGB; black when it cannot be converted.
float lightness(fz_context* c, fz_colorspace* cs, const float* color) {
  if (!cs || !color) return 0;
  float rgb[3] = {0, 0, 0};
  fz_try(c) fz_convert_color(c, cs, color, fz_device_rgb(c), rgb, nullptr, fz_default_color_params);
  fz_catch(c) rgb[0] = rgb[1] = rgb[2] = 0;
  return std::clamp(0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2], 0.0f, 1.0f);
}

struct LayoutDevice {
  fz_device super;
  PageState* st;
};

PageState* state_of(fz_device* d) { return reinterpret_cast<LayoutDevice*>(d)->st; }

// `again`: the call may repeat the text just shown (the stroke or clip of a render mode that also
// fills); pdfminer sees such text once. A stroke over the fill thickens the glyphs: the way a bold
// face is faked for fonts that have none, so the text counts as bold.
void d_text(fz_context* c, fz_device* d, const fz_text* text, fz_matrix ctm, bool again, bool stroke = false) {
  PageState* st = state_of(d);
  TextPrint print = print_of(text, ctm);
  bool repeat = again && st->last_text_event == st->events && same_print(st->last_text, print);
  st->last_text = print;
  st->last_text_event = ++st->events;
  if (repeat) {
    auto& glyphs = st->level().glyphs;
    if (stroke && st->last_text_level == st->levels.size())
      for (size_t i = st->last_text_first; i < glyphs.size(); ++i) glyphs[i].bold = true;
    return;
  }
  st->last_text_level = st->levels.size();
  st->last_text_first = st->level().glyphs.size();
  if (!run_safely(st, [&] { add_text(c, st, text, ctm); })) raise(c, st);
}
void d_fill_text(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_colorspace*, const float*, float,
                 fz_color_params) {
  d_text(c, d, t, m, false);
}
void d_stroke_text(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state*, fz_matrix m, fz_colorspace*,
                   const float*, float, fz_color_params) {
  d_text(c, d, t, m, true, true);
}
void d_clip_text(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_rect) { d_text(c, d, t, m, true); }
void d_clip_stroke_text(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state*, fz_matrix m, fz_rect) {
  d_text(c, d, t, m, true);
}
void d_ignore_text(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m) { d_text(c, d, t, m, false); }

void d_fill_path(fz_context* c, fz_device* d, const fz_path* path, int, fz_matrix ctm, fz_colorspace* cs,
                 const float* color, float, fz_color_params) {
  PageState* st = state_of(d);
  st->last_fill = path;
  st->last_fill_event = ++st->events;
  st->last_fill_level = &st->level();
  st->last_fill_first = st->level().others.size();
  const float light = lightness(c, cs, color);
  if (!run_safely(st, [&] { add_path(c, st, path, ctm, nullptr, light); })) raise(c, st);
}
void d_stroke_path(fz_context* c, fz_device* d, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                   fz_colorspace*, const float*, float, fz_color_params) {
  PageState* st = state_of(d);
  bool repeat = st->last_fill == path && st->last_fill_event == st->events;
  ++st->events;
  if (repeat) {  // `B`: the shapes were taken from the fill, and they are outlined too
    if (st->last_fill_level == &st->level())
      for (size_t i = st->last_fill_first; i < st->level().others.size(); ++i)
        if (st->level().others[i]->kind == Kind::rect) st->level().others[i]->stroked = true;
    return;
  }
  if (!run_safely(st, [&] { add_path(c, st, path, ctm, stroke, 0); })) raise(c, st);
}
void d_fill_image(fz_context* c, fz_device* d, fz_image* image, fz_matrix ctm, float, fz_color_params) {
  PageState* st = state_of(d);
  ++st->events;
  if (!run_safely(st, [&] { add_image(c, st, image, ctm); })) raise(c, st);
}
void d_fill_image_mask(fz_context* c, fz_device* d, fz_image* image, fz_matrix ctm, fz_colorspace*, const float*,
                       float, fz_color_params p) {
  d_fill_image(c, d, image, ctm, 1, p);
}

// ---- processor wrappers ----

void p_Do_form(fz_context* c, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* page_res) {
  PageState* st = g_state;
  if (st->cookie && st->cookie->abort) fz_throw(c, FZ_ERROR_ABORT, "page drawing aborted");
  pdf_obj* res = pdf_xobject_resources(c, form);
  if (!res) res = page_res;
  if (!run_safely(st, [&] {
        st->resources.push_back(res);
        st->levels.emplace_back();
      }))
    raise(c, st);
  size_t depth = st->levels.size();
  // A failure inside the form fails the page as a whole; its state is dropped with it.
  st->orig_Do_form(c, proc, name, form, page_res);
  if (!run_safely(st, [&] {
        st->resources.pop_back();
        Level level = std::move(st->levels[depth - 1]);
        st->levels.pop_back();
        auto fig = std::make_unique<Element>();
        fig->kind = Kind::figure;
        fig->children = finish_level(level, *st->options);
        bool first = true;
        for (const auto& ch : fig->children) {
          if (first) fig->box = ch->box;
          fig->box = Box{std::min(fig->box.x0, ch->box.x0), std::min(fig->box.y0, ch->box.y0),
                         std::max(fig->box.x1, ch->box.x1), std::max(fig->box.y1, ch->box.y1)};
          first = false;
        }
        st->level().others.push_back(std::move(fig));
      }))
    raise(c, st);
}

// What the image's stream dictionary says, read where a broken object can fail.
struct XObjectInfo {
  pdf_obj* xobj = nullptr;
  int num = 0;
  fz_buffer* raw = nullptr;
  const char* filters[8] = {};
  const char* cs = nullptr;
  int w = 0, h = 0, bpc = 0;
};

void read_xobject(fz_context* c, pdf_obj* res, const char* name, XObjectInfo* info) {
  fz_try(c) {
    info->xobj = pdf_dict_gets(c, pdf_dict_get(c, res, PDF_NAME(XObject)), name);
    if (info->xobj && pdf_is_stream(c, info->xobj)) {
      pdf_obj* x = info->xobj;
      info->num = pdf_to_num(c, x);
      info->raw = pdf_load_raw_stream(c, x);
      pdf_obj* f = pdf_dict_get(c, x, PDF_NAME(Filter));
      if (pdf_is_name(c, f)) {
        info->filters[0] = pdf_to_name(c, f);
      } else if (pdf_is_array(c, f)) {
        int n = pdf_array_len(c, f);
        for (int i = 0; i < n && i < 8; ++i) info->filters[i] = pdf_to_name(c, pdf_array_get(c, f, i));
      }
      info->w = pdf_dict_get_int(c, x, PDF_NAME(Width));
      info->h = pdf_dict_get_int(c, x, PDF_NAME(Height));
      info->bpc = pdf_dict_get_int(c, x, PDF_NAME(BitsPerComponent));
      pdf_obj* csobj = pdf_dict_get(c, x, PDF_NAME(ColorSpace));
      if (pdf_is_array(c, csobj)) csobj = pdf_array_get(c, csobj, 0);
      if (pdf_is_name(c, csobj)) info->cs = pdf_to_name(c, csobj);
    }
  }
  fz_catch(c) {
    // An unreadable stream: the image keeps its name and has no stored bytes.
    fz_drop_buffer(c, info->raw);
    info->raw = nullptr;
  }
}

void p_Do_image(fz_context* c, pdf_processor* proc, const char* name, fz_image* image) {
  PageState* st = g_state;
  XObjectInfo info;
  read_xobject(c, st->resources.empty() ? nullptr : st->resources.back(), name, &info);
  pdf_obj* xobj = info.xobj;
  fz_buffer* raw = info.raw;
  const auto& filters = info.filters;
  const char* cs = info.cs;
  int w = info.w, h = info.h, bpc = info.bpc;
  bool ok = run_safely(st, [&] {
    PendingImage& p = st->pending;
    p = PendingImage{};
    p.set = xobj != nullptr;
    p.num = info.num;
    p.name = name;
    if (raw) {
      p.raw = mu::buffer_to_string(raw);
      p.has_raw = true;
    }
    for (const char* f : filters)
      if (f && *f) p.filters.emplace_back(f);
    p.width = w;
    p.height = h;
    p.bpc = bpc;
    if (cs) p.colorspace = cs;
  });
  fz_drop_buffer(c, raw);
  if (!ok) raise(c, st);
  st->orig_Do_image(c, proc, name, image);
  st->pending.set = false;
}

void p_BI(fz_context* c, pdf_processor* proc, fz_image* image, const char* cs) {
  g_state->pending.set = false;
  g_state->orig_BI(c, proc, image, cs);
}

}  // namespace

struct Analyser::Impl {
  SharedDocument doc = std::make_shared<mu::DocumentHandle>();
  std::string name;  // the document in messages
  pdf_document* pdf = nullptr;
  AnalyseOptions options;
  // The page level's glyph buffer, kept between pages so that long documents do not grow and
  // release it page after page.
  std::vector<Glyph> spare_glyphs;
  std::unique_ptr<mu::PageTreeCache> pages;  // declared after `doc`, so dropped first
};

namespace {
// Opens with `open` (inside MuPDF's guard) and checks that a readable PDF came out; `name` names the
// document in messages.
template <class Open>
void open_for_analysis(Analyser::Impl& impl, const std::string& name, Open open) {
  int locked = 0;
  const char* password = impl.options.password.c_str();
  try {
    guarded([&](fz_context* c) {
      impl.doc->reset(open(c));
      impl.pdf = pdf_document_from_fz_document(c, impl.doc->get());
      locked = fz_needs_password(c, impl.doc->get());  // tries the empty password first
      if (locked && *password) locked = !fz_authenticate_password(c, impl.doc->get(), password);
    });
  } catch (const Error& e) {
    throw Error(e.code(), "cannot open " + name + " as a PDF: " + e.what(), name);
  }
  if (!impl.pdf) throw Error(ErrorCode::NotPdf, "not a PDF document: " + name, name);
  // Without the key every string and stream would be read as noise.
  if (locked) {
    throw Error(ErrorCode::WrongPassword,
                *password ? "the password does not open " + name
                          : name + " is password-protected: a password is needed to open it",
                name);
  }
  impl.pages = std::make_unique<mu::PageTreeCache>(impl.doc->get());
  impl.name = name;
}
}  // namespace

Analyser::Analyser(const std::string& path, AnalyseOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  require_input_file(path);
  const char* p = path.c_str();
  std::optional<Error> failure;
  try {
    open_for_analysis(*impl_, path, [p](fz_context* c) { return fz_open_document(c, p); });
    const int pages = page_count();
    pdf_document* pdf = impl_->pdf;
    if (pages > 0) {
      guarded([&](fz_context* c) { mu::check_page_tree(c, pdf, pages); });
      return;
    }
  } catch (const Error& e) {
    if (e.code() == ErrorCode::WrongPassword || e.code() == ErrorCode::Cancelled) throw;
    failure = mu::open_failure(e, path);
  }
  // MuPDF's repair fails on some damaged files, or reads them as zero pages, where qpdf reads them
  // whole (or rebuilds their page tree from the page objects): then the pages are those qpdf
  // rewrites from them, decrypted in memory.
  if (has_pdf_header(path)) {
    try {
      AnalyseOptions plain = options;
      plain.password.clear();
      Analyser repaired = from_memory(qp::repair_to_memory(path, options.password), plain);
      if (repaired.page_count() > 0) {
        impl_ = std::move(repaired.impl_);
        return;
      }
    } catch (const Error&) {
      // qpdf cannot read it either: MuPDF's own outcome stands.
    }
  }
  if (failure) throw *failure;
  // No reader finds a page: nothing can be made of the file.
  int repaired = 0;
  pdf_document* pdf = impl_->pdf;
  guarded([&](fz_context* c) { repaired = pdf_was_repaired(c, pdf); });
  throw Error(ErrorCode::Damaged,
              std::string(error_code_text(ErrorCode::Damaged)) + ": " + path +
                  (repaired ? " (no page could be recovered)" : " (it has no page)"),
              path);
}

Analyser Analyser::from_memory(std::string_view pdf, AnalyseOptions options) {
  Analyser a;
  a.impl_->options = options;
  // The stream holds its own copy of the bytes for as long as the document lives.
  mu::BufferHandle buffer;
  mu::Handle<fz_stream, fz_drop_stream> stream;
  guarded([&](fz_context* c) {
    buffer.reset(fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size()));
    stream.reset(fz_open_buffer(c, buffer.get()));
  });
  fz_stream* s = stream.get();
  open_for_analysis(*a.impl_, "the document",
                    [s](fz_context* c) { return fz_open_document_with_stream(c, "application/pdf", s); });
  return a;
}

Analyser::Analyser() : impl_(std::make_unique<Impl>()) {}

Analyser::Analyser(Analyser&&) noexcept = default;
Analyser& Analyser::operator=(Analyser&&) noexcept = default;
Analyser::~Analyser() = default;

int Analyser::page_count() const {
  int n = 0;
  pdf_document* d = impl_->pdf;
  guarded([&](fz_context* c) { n = pdf_count_pages(c, d); });
  return n;
}

std::unique_ptr<PageLayout> Analyser::analyse(int index) const {
  PageState st;
  st.options = &impl_->options;
  st.doc = impl_->doc;
  st.page_id = index + 1;
  st.levels.emplace_back();
  st.levels.front().glyphs = std::move(impl_->spare_glyphs);
  st.levels.front().glyphs.clear();
  st.resources.push_back(nullptr);  // the page's resources, set once the page is loaded
  auto layout = std::make_unique<PageLayout>();
  layout->page_id = index + 1;

  using DeviceHandle = mu::Handle<fz_device, fz_drop_device>;
  using ProcessorHandle = mu::Handle<pdf_processor, pdf_drop_processor>;
  mu::PageHandle page;
  DeviceHandle dev;
  ProcessorHandle proc;
  pdf_document* doc = impl_->pdf;
  PageState* stp = &st;
  Box page_box;

  struct Restore {
    PageState* prev = g_state;
    ~Restore() { g_state = prev; }
  } restore;
  g_state = stp;
  mu::PageClock clock;  // a page that would take minutes to read stops here
  fz_cookie* cookie = clock.cookie();
  st.cookie = cookie;

  try {
    guarded([&](fz_context* c) {
      page.reset(&pdf_load_page(c, doc, index)->super);
      pdf_page* pp = reinterpret_cast<pdf_page*>(page.get());
      fz_rect media;
      fz_matrix page_ctm;
      pdf_page_transform(c, pp, &media, &page_ctm);
      fz_rect bounds = fz_transform_rect(media, page_ctm);
      stp->page_h = bounds.y1;
      stp->page_w = bounds.x1;
      page_box = Box{0, 0, bounds.x1 - bounds.x0, bounds.y1 - bounds.y0};

      fz_context* ctx = c;  // the allocation macro names its context `ctx`
      auto* d = fz_new_derived_device(ctx, LayoutDevice);
      dev.reset(&d->super);
      d->st = stp;
      d->super.fill_path = d_fill_path;
      d->super.stroke_path = d_stroke_path;
      d->super.fill_text = d_fill_text;
      d->super.stroke_text = d_stroke_text;
      d->super.clip_text = d_clip_text;
      d->super.clip_stroke_text = d_clip_stroke_text;
      d->super.ignore_text = d_ignore_text;
      d->super.fill_image = d_fill_image;
      d->super.fill_image_mask = d_fill_image_mask;

      proc.reset(pdf_new_run_processor(c, dev.get(), page_ctm, "View", nullptr, nullptr, nullptr));
      pdf_processor* pr = proc.get();
      stp->orig_Do_form = pr->op_Do_form;
      stp->orig_Do_image = pr->op_Do_image;
      stp->orig_BI = pr->op_BI;
      pr->op_Do_form = p_Do_form;
      pr->op_Do_image = p_Do_image;
      pr->op_BI = p_BI;

      pdf_obj* resources = pdf_page_resources(c, pp);
      stp->resources[0] = resources;
      pdf_obj* contents = pdf_page_contents(c, pp);
      if (contents) pdf_process_contents(c, pr, doc, resources, contents, cookie);
      pdf_close_processor(c, pr);
      fz_close_device(c, dev.get());
    });
  } catch (const Error& e) {
    clock.check(impl_->name, index);
    mu::rethrow_naming_page(e, impl_->name, index);
  }
  clock.check(impl_->name, index);
  layout->box = page_box;
  layout->children = finish_level(st.levels.front(), impl_->options);
  impl_->spare_glyphs = std::move(st.levels.front().glyphs);
  return layout;
}

}  // namespace pdftools::layout
