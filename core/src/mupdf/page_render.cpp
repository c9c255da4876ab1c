// Thumbnails of PDF pages: one document read once for its page sizes, copies of it for renders in
// parallel (MuPDF lets one thread at a time into a document; every thread has its own context).
#include "pdftools/page_render.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include "common/limits.h"
#include "mupdf/context.h"
#include "mupdf/mu.h"
#include "mupdf/page_budget.h"
#include "pdftools/error.h"

namespace pdftools {
namespace {

// What identifies the file on disk: a copy opened later must read the same file, not one that has
// been written over it since (the organizer may save over its own input).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

bool identify(const std::string& path, FileIdentity* out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *out = {st.st_dev, st.st_ino, st.st_size,
          static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
  return true;
}

constexpr PageSize kA4{595.28, 841.89};

}  // namespace

struct PageRenderer::Impl {
  struct Copy {
    mu::Document doc;
    bool busy = false;
  };

  std::string path;
  std::string password;
  FileIdentity identity;
  std::vector<PageSize> sizes;
  int max_copies = 1;

  std::mutex mutex;
  std::condition_variable freed;
  std::vector<std::unique_ptr<Copy>> copies;
  bool opening = false;  // a copy is being opened (outside the lock)
  bool stale = false;    // the file changed: no more copies
  std::atomic<bool> cancelled{false};
  std::set<fz_cookie*> running;  // cookies of the renders in progress

  // A free copy of the document, opening one more when all are busy and fewer than max_copies exist.
  Copy* acquire();
  void release(Copy* copy);
};

PageRenderer::Impl::Copy* PageRenderer::Impl::acquire() {
  std::unique_lock lock(mutex);
  for (;;) {
    if (cancelled) throw Error(ErrorCode::Cancelled, "cancelled");
    for (auto& copy : copies) {
      if (!copy->busy) {
        copy->busy = true;
        return copy.get();
      }
    }
    if (!opening && !stale && static_cast<int>(copies.size()) < max_copies) {
      opening = true;
      lock.unlock();
      std::unique_ptr<Copy> copy;
      try {
        FileIdentity before, after;
        if (identify(path, &before) && before == identity) {
          auto doc = mu::Document::open(path);
          if (doc.needs_password()) doc.authenticate(password);
          if (!doc.needs_password() && identify(path, &after) && after == identity &&
              doc.page_count() == static_cast<int>(sizes.size()))
            copy = std::make_unique<Copy>(Copy{std::move(doc), true});
        }
      } catch (const Error&) {
        // The first copy serves alone.
      }
      lock.lock();
      opening = false;
      if (copy) {
        copies.push_back(std::move(copy));
        freed.notify_all();
        return copies.back().get();
      }
      stale = true;
      freed.notify_all();
      continue;
    }
    freed.wait(lock);
  }
}

void PageRenderer::Impl::release(Copy* copy) {
  {
    std::lock_guard lock(mutex);
    copy->busy = false;
  }
  freed.notify_one();
}

PageRenderer::PageRenderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PageRenderer::~PageRenderer() = default;

std::shared_ptr<PageRenderer> PageRenderer::open(const std::string& path, const std::string& password,
                                                 int max_parallel) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->password = password;
  impl->max_copies = std::clamp(max_parallel, 1, 16);
  FileIdentity identity;
  const bool known = identify(path, &identity);
  mu::Document doc = mu::Document::open(path);
  if (doc.needs_password()) {
    if (password.empty() || !doc.authenticate(password))
      throw Error(
          ErrorCode::WrongPassword,
          std::string(password.empty() ? "a password is needed to open " : "the password does not open ") + path, path);
  }
  fz_document* d = mu::fz_document_of(doc);
  pdf_document* pdf = nullptr;
  mu::guarded([&](fz_context* c) { pdf = pdf_document_from_fz_document(c, d); });
  if (!pdf) throw Error(ErrorCode::NotPdf, "not a PDF document: " + path, path);
  const int count = doc.page_count();
  impl->sizes.assign(static_cast<size_t>(count), kA4);
  PageSize* sizes = impl->sizes.data();
  // Read from the page objects: loading every page of a long document would take seconds.
  mu::guarded([&](fz_context* c) {
    for (int i = 0; i < count; ++i) {
      fz_try(c) {
        fz_rect box;
        fz_matrix ctm;
        pdf_page_obj_transform(c, pdf_lookup_page_obj(c, pdf, i), &box, &ctm);
        const fz_rect shown = fz_transform_rect(box, ctm);
        sizes[i].width = shown.x1 - shown.x0;
        sizes[i].height = shown.y1 - shown.y0;
      }
      fz_catch(c) {
        // A broken page object: the page keeps the A4 size, its render will tell the rest.
      }
    }
  });
  impl->identity = identity;
  if (!known) impl->stale = true;  // no way to check a second copy: the first serves alone
  impl->copies.push_back(std::make_unique<Impl::Copy>(Impl::Copy{std::move(doc), false}));
  return std::shared_ptr<PageRenderer>(new PageRenderer(std::move(impl)));
}

const std::string& PageRenderer::path() const { return impl_->path; }

int PageRenderer::page_count() const { return static_cast<int>(impl_->sizes.size()); }

PageSize PageRenderer::page_size(int index) const {
  if (index < 0 || index >= page_count())
    throw Error(ErrorCode::InvalidArgument, "page " + std::to_string(index + 1) + " does not exist");
  return impl_->sizes[static_cast<size_t>(index)];
}

PageImage PageRenderer::render(int index, int box_width, int box_height, int rotate,
                               const std::atomic<bool>* cancel) const {
  if (index < 0 || index >= page_count())
    throw Error(ErrorCode::InvalidArgument, "page " + std::to_string(index + 1) + " does not exist");
  if (box_width < 1 || box_height < 1 || image_too_large(box_width, box_height, 3))
    throw Error(ErrorCode::InvalidArgument,
                "no thumbnail fits in " + std::to_string(box_width) + " x " + std::to_string(box_height) + " pixels");
  if (rotate % 90 != 0) throw Error(ErrorCode::InvalidArgument, "pages turn by multiples of 90 degrees");
  rotate = ((rotate % 360) + 360) % 360;
  if (cancel && cancel->load()) throw Error(ErrorCode::Cancelled, "cancelled");

  Impl& impl = *impl_;
  Impl::Copy* copy = impl.acquire();
  struct Release {
    Impl& impl;
    Impl::Copy* copy;
    ~Release() { impl.release(copy); }
  } release{impl, copy};

  // The page's clock is also the cookie cancel_all aborts: one flag stops the drawing either way.
  mu::PageClock clock;
  fz_cookie& cookie = *clock.cookie();
  {
    std::lock_guard lock(impl.mutex);
    if (impl.cancelled) throw Error(ErrorCode::Cancelled, "cancelled");
    impl.running.insert(&cookie);
  }
  struct Unregister {
    Impl& impl;
    fz_cookie* cookie;
    ~Unregister() {
      std::lock_guard lock(impl.mutex);
      impl.running.erase(cookie);
    }
  } unregister{impl, &cookie};

  fz_document* d = mu::fz_document_of(copy->doc);
  mu::PageHandle page;
  mu::PixmapHandle pix;
  mu::Handle<fz_device, fz_drop_device> dev;
  const float turn = static_cast<float>(rotate);
  const int box_w = box_width, box_h = box_height;
  // The one place thumbnails are drawn.
  mu::guarded([&](fz_context* c) { page.reset(fz_load_page(c, d, index)); });
  mu::check_page_images(page.get(), impl.path, index);  // a JBIG2 bomb is refused before it is decoded
  try {
    mu::guarded([&](fz_context* c) {
      const fz_rect bounds = fz_transform_rect(fz_bound_page(c, page.get()), fz_rotate(turn));
      const float w = std::max(bounds.x1 - bounds.x0, 1.0f), h = std::max(bounds.y1 - bounds.y0, 1.0f);
      const float scale = std::min(static_cast<float>(box_w) / w, static_cast<float>(box_h) / h);
      const int pw = std::clamp(static_cast<int>(std::lround(w * scale)), 1, box_w);
      const int ph = std::clamp(static_cast<int>(std::lround(h * scale)), 1, box_h);
      // Page space, turned, moved to the origin, scaled to the pixmap.
      const fz_matrix ctm = fz_concat(fz_concat(fz_rotate(turn), fz_translate(-bounds.x0, -bounds.y0)),
                                      fz_scale(static_cast<float>(pw) / w, static_cast<float>(ph) / h));
      pix.reset(fz_new_pixmap(c, fz_device_rgb(c), pw, ph, nullptr, 0));
      fz_clear_pixmap_with_value(c, pix.get(), 0xFF);
      dev.reset(fz_new_draw_device(c, ctm, pix.get()));
      fz_run_page(c, page.get(), dev.get(), fz_identity, &cookie);
      fz_close_device(c, dev.get());
    });
  } catch (const Error& e) {
    if (impl.cancelled || (cancel && cancel->load())) throw Error(ErrorCode::Cancelled, "cancelled");
    clock.check(impl.path, index);
    mu::rethrow_naming_page(e, impl.path, index);
  }
  if (impl.cancelled || (cancel && cancel->load())) throw Error(ErrorCode::Cancelled, "cancelled");
  clock.check(impl.path, index);

  PageImage out;
  fz_context* c = mu::ctx();
  fz_pixmap* p = pix.get();
  out.width = fz_pixmap_width(c, p);
  out.height = fz_pixmap_height(c, p);
  const size_t row = static_cast<size_t>(out.width) * 3;
  out.rgb.resize(row * static_cast<size_t>(out.height));
  const unsigned char* src = fz_pixmap_samples(c, p);
  const auto stride = static_cast<size_t>(fz_pixmap_stride(c, p));
  for (int y = 0; y < out.height; ++y) std::memcpy(out.rgb.data() + row * y, src + stride * y, row);
  return out;
}

void PageRenderer::cancel_all() {
  std::lock_guard lock(impl_->mutex);
  impl_->cancelled = true;
  // MuPDF polls the cookie's flag between drawing operations.
  for (fz_cookie* cookie : impl_->running) std::atomic_ref<int>(cookie->abort).store(1);
  impl_->freed.notify_all();
}

}  // namespace pdftools
