/*
 * Keeps a page from costing too much, in pixels before drawing and in seconds while it runs. The
 * checks walk a page's resources down through nested forms, read the segment headers of each JBIG2
 * image they reach without decoding it, and fail through fz_throw inside guarded, which reaches
 * the caller as an Error naming the page. Time is kept by one background thread that shares a
 * mutex-guarded list of cookies with every PageClock. Running out of time only sets a flag, so
 * whoever draws with the clock has to call check afterwards.
 */
#include "mupdf/page_budget.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "common/limits.h"
#include "pdftools/error.h"

namespace pdftools::mu {
namespace {

// ---- the time limit ----

// One thread for the whole process aborts the cookies whose time has run out.
class Watchdog {
 public:
  // The cookie is kept by address, so it has to stay in place until forget is called. The thread
  // starts with the first cookie, under the lock, so two first callers cannot start two.
  void watch(fz_cookie* cookie, std::chrono::steady_clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      std::thread([this] { run(); }).detach();
      started_ = true;
    }
    watched_.push_back({cookie, deadline});
    // The thread may be asleep until a later deadline, or with none at all; waking it makes it
    // pick the earliest again.
    changed_.notify_one();
  }

  // Once this returns the thread cannot touch the cookie, since it writes to cookies only while
  // holding the same lock. A cookie whose time already ran out is no longer listed, and nothing
  // happens.
  void forget(fz_cookie* cookie) {
    std::lock_guard lock(mutex_);
    std::erase_if(watched_, [cookie](const Watched& w) { return w.cookie == cookie; });
  }

 private:
  struct Watched {
    fz_cookie* cookie;
    std::chrono::steady_clock::time_point deadline;
  };

  [[noreturn]] void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (watched_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const auto first = std::min_element(watched_.begin(), watched_.end(),
                                          [](const Watched& a, const Watched& b) { return a.deadline < b.deadline; });
      if (std::chrono::steady_clock::now() < first->deadline) {
        // The wait gives up the lock, so entries may be added or erased meanwhile and `first` may
        // dangle. Starting over finds the earliest deadline afresh, whatever ended the wait.
        changed_.wait_until(lock, first->deadline);
        continue;
      }
      first->cookie->abort = 1;  // MuPDF's interpreter looks at it between operators
      // Without this the expired entry would stay the earliest and the loop would spin on it.
      watched_.erase(first);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Watched> watched_;
  bool started_ = false;
};

Watchdog& watchdog() {
  static auto* dog = new Watchdog;  // never destroyed: its thread runs until the process ends
  return *dog;
}

std::string page_of(const std::string& path, int index) {
  return "page " + std::to_string(index + 1) + (path.empty() ? std::string() : " of " + path);
}

// ---- JBIG2 images ----

// What a JBIG2 stream (PDF's embedded form: segments without a file header) asks the decoder to
// paint: the largest page or region, and whether a text region places more symbols than it has
// pixels. Read from the segment headers alone; a truncated stream ends the reading quietly.
struct Jbig2Demand {
  // Both sides belong to the same area, the one with the most pixels, not the widest and the
  // tallest of different ones.
  std::uint64_t width = 0, height = 0;  // of the largest page or region
  bool crowded = false;                 // a text region with more symbol instances than pixels
};

// The caller makes sure four bytes are there. The casts come before the shifts because a byte of
// 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The sides come from 32-bit fields, so their product fits 64 bits without wrapping.
void note_area(Jbig2Demand& d, std::uint64_t w, std::uint64_t h) {
  if (w * h > d.width * d.height) {
    d.width = w;
    d.height = h;
  }
}

void read_jbig2(const unsigned char* data, size_t size, Jbig2Demand& d) {
  size_t at = 0;
  // Six bytes reach through the segment number, the flags and the first byte of the reference
  // count.
  while (at + 6 <= size) {
    const std::uint32_t number = be32(data + at);
    const int type = data[at + 4] & 0x3f;
    const size_t page_size = (data[at + 4] & 0x40) ? 4 : 1;
    at += 5;
    std::uint64_t referred = data[at] >> 5;
    if (referred == 7) {  // the long form: a 29-bit count, then retention bits
      if (at + 4 > size) return;
      referred = be32(data + at) & 0x1fffffff;
      // Ten references, for example, take 4 bytes of count and (10 + 8) / 8 = 2 of retention bits,
      // so 6 are skipped.
      at += 4 + (referred + 8) / 8;
    } else {
      at += 1;
    }
    // References are as wide as the segment's own number requires: segment 300 stores each in 2
    // bytes.
    const size_t ref_size = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
    at += referred * ref_size + page_size;
    if (at + 4 > size) return;
    const std::uint32_t length = be32(data + at);
    at += 4;
    const unsigned char* body = data + at;
    const size_t avail = size - at;
    const bool region = type == 4 || type == 6 || type == 7 || type == 20 || type == 22 || type == 23 ||
                        type == 36 || type == 38 || type == 39 || type == 40 || type == 42 || type == 43;
    if ((region || type == 48) && avail >= 8) {
      const std::uint32_t h = be32(body + 4);
      // A striped page of unknown height (0xffffffff) grows with its regions, which are counted.
      note_area(d, be32(body), h == 0xffffffff ? 0 : h);
    }
    if ((type == 4 || type == 6 || type == 7) && avail >= 19) {
      const unsigned flags = (unsigned(body[17]) << 8) | body[18];
      // The instance count follows optional fields, so its place depends on the flags: 19 with
      // neither present, 21 with the first, 23 with the second, 25 with both.
      size_t field = 19 + ((flags & 1) ? 2 : 0) + (((flags & 2) && !(flags & 0x8000)) ? 4 : 0);
      if (avail >= field + 4) {
        const std::uint64_t instances = be32(body + field);
        if (instances > std::uint64_t(be32(body)) * be32(body + 4)) d.crowded = true;
      }
    }
    if ((type == 20 || type == 22 || type == 23) && avail >= 26) {
      note_area(d, be32(body + 18), be32(body + 22));  // the halftone grid: one pattern per cell
    }
    if (length == 0xffffffff) return;  // an immediate generic region of unknown length: the last one read
    // Tested only after the header was noted, so a last segment cut short still counts with the
    // size it claims.
    if (length > avail) return;
    at += length;
  }
}

bool is_jbig2(fz_context* c, pdf_obj* image) {
  pdf_obj* filter = pdf_dict_get(c, image, PDF_NAME(Filter));
  if (pdf_is_array(c, filter)) filter = pdf_array_len(c, filter) == 1 ? pdf_array_get(c, filter, 0) : nullptr;
  return pdf_name_eq(c, filter, PDF_NAME(JBIG2Decode));
}

// The demand of an image XObject's JBIG2 data and its globals; fz_throw when it is over budget.
void check_jbig2(fz_context* c, pdf_obj* image) {
  if (!is_jbig2(c, image)) return;
  Jbig2Demand demand;
  pdf_obj* globals = pdf_dict_get(c, pdf_dict_get(c, image, PDF_NAME(DecodeParms)), PDF_NAME(JBIG2Globals));
  // Both streams add to one demand, since segments in the globals are decoded along with the
  // image's own. Missing globals are not a stream and are skipped.
  for (pdf_obj* stream : {globals, image}) {
    if (!pdf_is_stream(c, stream)) continue;
    fz_buffer* raw = pdf_load_raw_stream(c, stream);
    unsigned char* data = nullptr;
    const size_t size = fz_buffer_storage(c, raw, &data);
    read_jbig2(data, size, demand);
    fz_drop_buffer(c, raw);
  }
  if (double(demand.width) * double(demand.height) > kMaxPagePixels) {
    fz_throw(c, FZ_ERROR_GENERIC, "its JBIG2 image paints %u x %u pixels, more than %.0f million",
             static_cast<unsigned>(demand.width), static_cast<unsigned>(demand.height),
             kMaxPagePixels / 1e6);
  }
  if (demand.crowded) fz_throw(c, FZ_ERROR_GENERIC, "its JBIG2 image places more symbols than it has pixels");
}

// `up` links the forms being descended through, one list node per call on the stack. A form that
// contains itself is skipped, while one used by two siblings is checked under both.
void check_resources(fz_context* c, pdf_obj* resources, pdf_cycle_list* up) {
  pdf_obj* xobjects = pdf_dict_get(c, resources, PDF_NAME(XObject));
  const int n = pdf_dict_len(c, xobjects);
  for (int i = 0; i < n; ++i) {
    pdf_obj* x = pdf_dict_get_val(c, xobjects, i);
    pdf_obj* subtype = pdf_dict_get(c, x, PDF_NAME(Subtype));
    if (pdf_name_eq(c, subtype, PDF_NAME(Image))) {
      check_jbig2(c, x);
    } else if (pdf_name_eq(c, subtype, PDF_NAME(Form))) {
      pdf_cycle_list cycle;
      if (pdf_cycle(c, &cycle, up, x)) continue;
      check_resources(c, pdf_dict_get(c, x, PDF_NAME(Resources)), &cycle);
    }
  }
}

// A failure of the checks above as the caller's message: Unsupported, naming the page.
[[noreturn]] void refuse(const Error& e, const std::string& path, int index) {
  if (e.code() == ErrorCode::Cancelled) throw e;
  throw Error(ErrorCode::Unsupported, page_of(path, index) + " cannot be drawn: " + e.what(), path);
}

}  // namespace

// An empty or inverted box counts as 0 pixels and keeps its zoom. Pixels grow with the square of
// the zoom, hence the root: at four times the budget, zoom 2 becomes 2 x 0.5 x 0.999 = 0.999, the
// last factor leaving room for rounding to float.
float zoom_within_budget(fz_rect bounds, float zoom, bool may_lower, const std::string& path, int index) {
  const double w = std::max(0.0f, bounds.x1 - bounds.x0), h = std::max(0.0f, bounds.y1 - bounds.y0);
  const double pixels = w * zoom * h * zoom;
  if (pixels <= kMaxPagePixels) return zoom;
  if (may_lower) return static_cast<float>(zoom * std::sqrt(kMaxPagePixels / pixels) * 0.999);
  char size[160];
  std::snprintf(size, sizeof size, "%.0f x %.0f pixels at %.0f dpi (%.0f x %.0f pt)", std::ceil(w * zoom),
                std::ceil(h * zoom), zoom * 72.0, w, h);
  throw Error(ErrorCode::Unsupported,
              page_of(path, index) + " would be " + size + ", more than the " +
                  std::to_string(static_cast<long long>(kMaxPagePixels / 1e6)) +
                  " million pixels a page may have: choose a lower resolution",
              path);
}

void check_page_images(fz_page* page, const std::string& path, int index) {
  try {
    guarded([&](fz_context* c) {
      pdf_page* p = pdf_page_from_fz_page(c, page);
      // A page that is not from a PDF gives null and passes unchecked. Resources may sit on a
      // parent node of the page tree, hence the inheritable lookup.
      if (p) check_resources(c, pdf_dict_get_inheritable(c, p->obj, PDF_NAME(Resources)), nullptr);
    });
  } catch (const Error& e) {
    refuse(e, path, index);
  }
}

// No page is known here, so a failure leaves as guarded reports it, without the Unsupported
// wording of refuse.
void check_image_object(pdf_document* doc, int num) {
  guarded([&](fz_context* c) {
    pdf_obj* ref = pdf_new_indirect(c, doc, num, 0);
    fz_try(c) check_jbig2(c, ref);
    fz_always(c) pdf_drop_obj(c, ref);
    fz_catch(c) fz_rethrow(c);
  });
}

// The caller owns the result and drops it; on failure it is dropped here before the error goes on.
fz_stext_page* new_stext_page(fz_context* c, fz_page* page, const fz_stext_options* opts, fz_cookie* cookie) {
  fz_stext_page* text = fz_new_stext_page(c, fz_bound_page(c, page));
  fz_device* dev = nullptr;
  // `dev` is assigned inside fz_try, which leaves by longjmp; without this its value could be lost
  // and the device not dropped.
  fz_var(dev);
  fz_try(c) {
    dev = fz_new_stext_device(c, text, opts);
    fz_run_page(c, page, dev, fz_identity, cookie);
    fz_close_device(c, dev);
  }
  fz_always(c) fz_drop_device(c, dev);
  fz_catch(c) {
    fz_drop_stext_page(c, text);
    fz_rethrow(c);
  }
  return text;
}

void rethrow_naming_page(const Error& e, const std::string& path, int index) {
  if (!e.path().empty() || path.empty() || e.code() == ErrorCode::Cancelled) throw e;
  throw Error(e.code(), std::string(error_code_text(e.code())) + ": " + page_of(path, index) + " (" + e.what() + ")",
              path);
}

// Time runs from construction, so in PageRenderer::render loading the page and checking its images
// use up part of the limit.
PageClock::PageClock() { watchdog().watch(&cookie_, std::chrono::steady_clock::now() + kPageTimeLimit); }

PageClock::~PageClock() { watchdog().forget(&cookie_); }

// True for an abort set by anyone, cancel_all included, which is why render tests for a cancel
// before it calls check.
bool PageClock::expired() const { return cookie_.abort != 0; }

void PageClock::check(const std::string& path, int index) const {
  if (!expired()) return;
  throw Error(ErrorCode::Damaged,
              "the PDF is damaged: " + page_of(path, index) + " took longer than " +
                  std::to_string(kPageTimeLimit.count()) + " s to read (stopped there)",
              path);
}

}  // namespace pdftools::mu
