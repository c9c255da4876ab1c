/*
 * Opens documents with MuPDF and turns their pages into text, HTML or pixels, or saves a repaired
 * copy. Document::open settles whether the file is locked and how many pages it has, and puts
 * qpdf's rewrite in place of a PDF that MuPDF cannot read. The page methods start from page_count,
 * which refuses a locked document, so authenticate must succeed first. Handles and plain results
 * are declared outside the guarded lambdas and filled inside them, because a longjmp skips
 * destructors.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "common/files.h"
#include "common/io_error.h"
#include "common/jpeg.h"
#include "common/png.h"
#include "mupdf/context.h"
#include "mupdf/page_budget.h"
#include "mupdf/mu.h"
#include "pdftools/error.h"
#include "qpdf/repair.h"

namespace pdftools::mu {

// ---- Pixmap ----

struct Pixmap::Impl {
  PixmapHandle pix;
  int dpi = 0;  // the resolution it was drawn at, stated in the files written from it
};

Pixmap::Pixmap(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pixmap::Pixmap(Pixmap&&) noexcept = default;
Pixmap& Pixmap::operator=(Pixmap&&) noexcept = default;
Pixmap::~Pixmap() = default;

// A moved-from Pixmap has a null impl_, so the accessors and the save methods need one that still
// holds its image.
int Pixmap::width() const { return fz_pixmap_width(ctx(), impl_->pix.get()); }
int Pixmap::height() const { return fz_pixmap_height(ctx(), impl_->pix.get()); }
int Pixmap::components() const { return fz_pixmap_components(ctx(), impl_->pix.get()); }
int Pixmap::stride() const { return static_cast<int>(fz_pixmap_stride(ctx(), impl_->pix.get())); }
const unsigned char* Pixmap::samples() const { return fz_pixmap_samples(ctx(), impl_->pix.get()); }

void Pixmap::save_png(const std::string& path) const {
  write_png(path, width(), height(), components(), stride(), samples(), impl_->dpi);
}

void Pixmap::save_jpeg(const std::string& path, int quality) const {
  write_jpeg(path, width(), height(), components(), stride(), samples(), quality, impl_->dpi);
}

// ---- Document ----

struct Document::Impl {
  DocumentHandle doc;
  std::string path;  // as opened, for messages
  // Goes from true to false in authenticate and never back.
  bool locked = false;
  std::unique_ptr<PageTreeCache> pages;  // once unlocked; declared after `doc`, so dropped first
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

namespace {

// Opens `path` with MuPDF; `pages` is -1 for a locked document; `repaired` tells whether MuPDF had
// to rebuild a broken cross-reference table to read it.
void open_with_mupdf(const std::string& path, DocumentHandle& doc, int& locked, int& pages, int& repaired) {
  const char* p = path.c_str();
  guarded([&](fz_context* c) {
    // The order matters: pages can be counted only once the document is known to be unlocked, and
    // the repair flag is read after counting because loading the page tree can itself set off a
    // repair.
    doc.reset(fz_open_document(c, p));
    locked = fz_needs_password(c, doc.get());
    pages = locked ? -1 : fz_count_pages(c, doc.get());
    pdf_document* pdf = pdf_document_from_fz_document(c, doc.get());
    repaired = pdf ? pdf_was_repaired(c, pdf) : 0;
    // The test leaves out locked documents (-1) and empty ones (0). A throw here sends a PDF with
    // a broken tree to the qpdf route in open.
    if (pdf && pages > 0) check_page_tree(c, pdf, pages);
  });
}

// Opens PDF bytes held in memory; the document keeps the buffer alive.
void open_pdf_bytes(const std::string& bytes, DocumentHandle& doc, int& pages) {
  BufferHandle buf;
  Handle<fz_stream, fz_drop_stream> stream;
  guarded([&](fz_context* c) {
    // The bytes are copied, so the caller's string may go away while the document lives on.
    buf.reset(fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    stream.reset(fz_open_buffer(c, buf.get()));
    doc.reset(fz_open_document_with_stream(c, "application/pdf", stream.get()));
    pages = fz_count_pages(c, doc.get());
  });
}

}  // namespace

// A missing or wrong password is not an error here: the document comes back locked, and
// needs_password tells the caller.
Document Document::open(const std::string& path, const std::string& password) {
  require_input_file(path);
  std::error_code size_error;
  // When the size cannot be read, file_size returns the largest value and sets the error, so only
  // a file measured at 0 bytes is refused here.
  if (std::filesystem::file_size(path, size_error) == 0 && !size_error) {
    throw Error(ErrorCode::NotPdf, "not a PDF file: " + path + " (the file is empty)", path);
  }
  auto impl = std::make_unique<Impl>();
  int locked = 0, pages = -1, repaired = 0;
  std::optional<Error> mupdf_failure;
  try {
    open_with_mupdf(path, impl->doc, locked, pages, repaired);
  } catch (const Error& e) {
    // These two outcomes end the attempt at once; other failures are kept, so that qpdf can try
    // before they are thrown.
    if (e.code() == ErrorCode::Cancelled || e.code() == ErrorCode::WrongPassword) throw open_failure(e, path);
    mupdf_failure = open_failure(e, path);
  }
  if (!mupdf_failure && locked && !password.empty()) {
    fz_document* d = impl->doc.get();
    const char* pw = password.c_str();
    guarded([&](fz_context* c) {
      if (fz_authenticate_password(c, d, pw)) {
        locked = 0;
        pages = fz_count_pages(c, d);
      }
    });
  }
  // MuPDF's repair fails on some damaged files, or reads them as zero pages, where qpdf reads them
  // whole (or rebuilds their page tree from the page objects): then the document is what qpdf
  // rewrites from them, decrypted in memory.
  if ((mupdf_failure || pages == 0) && has_pdf_header(path)) {
    try {
      const std::string rewritten = qp::repair_to_memory(path, password);
      // A separate handle keeps MuPDF's own result in place until the rewritten bytes prove to
      // have a page.
      DocumentHandle doc;
      int repaired_pages = 0;
      open_pdf_bytes(rewritten, doc, repaired_pages);
      if (repaired_pages > 0) {
        impl->doc = std::move(doc);
        pages = repaired_pages;
        locked = 0;
        mupdf_failure.reset();
      }
    } catch (const Error&) {
      // qpdf cannot read it either: MuPDF's own outcome stands.
    }
  }
  if (mupdf_failure) throw *mupdf_failure;
  // No reader finds a page: nothing can be made of the file.
  if (!locked && pages == 0) {
    throw Error(ErrorCode::Damaged,
                std::string(error_code_text(ErrorCode::Damaged)) + ": " + path +
                    (repaired ? " (no page could be recovered)" : " (it has no page)"),
                path);
  }
  impl->path = path;
  impl->locked = locked != 0;
  impl->path = path;
  // A locked document gets no cache yet; authenticate builds it, since the page tree can be read
  // only after unlocking.
  if (!impl->locked) impl->pages = std::make_unique<PageTreeCache>(impl->doc.get());
  return Document(std::move(impl));
}

fz_document* fz_document_of(const Document& doc) { return doc.impl().doc.get(); }

bool Document::needs_password() const { return impl_->locked; }

const std::string& Document::path() const { return impl_->path; }

// Returns false and leaves the document locked on a wrong password, so the caller may try another.
bool Document::authenticate(const std::string& password) {
  fz_document* d = impl_->doc.get();
  const char* pw = password.c_str();
  int ok = 0;
  guarded([&](fz_context* c) { ok = fz_authenticate_password(c, d, pw); });
  // Never ask MuPDF again once unlocked: its check tries the empty password and resets the key.
  if (ok && impl_->locked) {
    impl_->locked = false;
    impl_->pages = std::make_unique<PageTreeCache>(d);
  }
  return ok != 0;
}

void Document::require_unlocked() const {
  if (impl_->locked) {
    throw Error(ErrorCode::WrongPassword,
                std::string(error_code_text(ErrorCode::WrongPassword)) + ": " + impl_->path, impl_->path);
  }
}

// The lock check comes before MuPDF is asked, and page_text, page_html and render_page rely on it
// through this call.
int Document::page_count() const {
  require_unlocked();
  fz_document* d = impl_->doc.get();
  int n = 0;
  guarded([&](fz_context* c) { n = fz_count_pages(c, d); });
  return n;
}

std::optional<std::string> Document::metadata(const char* key) const {
  fz_document* d = impl_->doc.get();
  std::string value(256, '\0');
  int len = -1;
  for (;;) {
    char* buf = value.data();
    int size = static_cast<int>(value.size());
    // The length returned counts the terminating null, or is negative for an unknown key. A value
    // of 300 characters gives 301, more than the first 256, so the string grows to 301 and the
    // second round fits. The buffer pointer is taken anew each round because assign can move the
    // storage.
    guarded([&](fz_context* c) { len = fz_lookup_metadata(c, d, key, buf, size); });
    if (len < 0) return std::nullopt;
    if (len <= size) break;
    value.assign(static_cast<size_t>(len), '\0');
  }
  value.resize(std::char_traits<char>::length(value.c_str()));
  return value;
}

namespace {

enum class TextForm { Text, Html };

std::string page_as(fz_document* d, const std::string& path, int index, int page_count, TextForm form) {
  // Indexes start at 0 and messages at 1: index 4 of a four-page document is refused as page 5.
  if (index < 0 || index >= page_count) throw Error(ErrorCode::PageOutOfRange, "page " + std::to_string(index + 1) + " does not exist");
  // Destroyed in reverse order, so the output goes before the buffer it writes to.
  PageHandle page;
  StextHandle text;
  BufferHandle buf;
  OutputHandle out;
  PageClock clock;
  fz_cookie* cookie = clock.cookie();
  try {
    guarded([&](fz_context* c) {
      fz_stext_options opts{};
      opts.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;
      if (form == TextForm::Html) opts.flags |= FZ_STEXT_PRESERVE_IMAGES;
      page.reset(fz_load_page(c, d, index));
        text.reset(new_stext_page(c, page.get(), &opts, cookie));
      buf.reset(fz_new_buffer(c, 4096));
      out.reset(fz_new_output_with_buffer(c, buf.get()));
      if (form == TextForm::Html)
        fz_print_stext_page_as_html(c, out.get(), text.get(), index);
      else
        fz_print_stext_page_as_text(c, out.get(), text.get());
      // Closing flushes what the output still holds; without it the buffer could lack the end of
      // the text.
      fz_close_output(c, out.get());
    });
  } catch (const Error& e) {
    clock.check(path, index);
    rethrow_naming_page(e, path, index);
  }
  // Checked after success too: a run stopped through its cookie can return without an error and
  // leave the text cut short.
  clock.check(path, index);
  return buffer_to_string(buf.get());
}

}  // namespace

std::string Document::page_text(int index) const {
  return page_as(impl_->doc.get(), impl_->path, index, page_count(), TextForm::Text);
}

std::string Document::page_html(int index) const {
  return page_as(impl_->doc.get(), impl_->path, index, page_count(), TextForm::Html);
}

Pixmap Document::render_page(int index, float zoom) const {
  int n = page_count();
  if (index < 0 || index >= n) throw Error(ErrorCode::PageOutOfRange, "page " + std::to_string(index + 1) + " does not exist");
  fz_document* d = impl_->doc.get();
  const std::string& path = impl_->path;
  PageHandle page;
  fz_rect bounds{};
  // Loading is guarded apart from drawing because the two checks that follow can throw C++
  // exceptions, which must not happen inside a guarded lambda.
  guarded([&](fz_context* c) {
    page.reset(fz_load_page(c, d, index));
    bounds = fz_bound_page(c, page.get());
  });
  zoom = zoom_within_budget(bounds, zoom, false, path, index);
  check_page_images(page.get(), path, index);
  auto impl = std::make_unique<Pixmap::Impl>();
  Handle<fz_device, fz_drop_device> dev;
  PageClock clock;
  fz_cookie* cookie = clock.cookie();
  try {
    guarded([&](fz_context* c) {
      const fz_matrix ctm = fz_scale(zoom, zoom);
      // The pixmap covers the scaled page box: 595 × 842 points at zoom 2 give 1190 × 1684 pixels.
      // It has RGB and no alpha, so it must be filled with white first, as new samples are
      // uninitialised.
      impl->pix.reset(fz_new_pixmap_with_bbox(c, fz_device_rgb(c), fz_round_rect(fz_transform_rect(bounds, ctm)), nullptr, 0));
      fz_clear_pixmap_with_value(c, impl->pix.get(), 0xFF);
      dev.reset(fz_new_draw_device(c, ctm, impl->pix.get()));
      // The device already carries the scale, so the page runs with the identity; passing the
      // matrix in both places would turn zoom 2 into 4.
      fz_run_page(c, page.get(), dev.get(), fz_identity, cookie);
      fz_close_device(c, dev.get());
    });
  } catch (const Error& e) {
    clock.check(path, index);
    rethrow_naming_page(e, path, index);
  }
  clock.check(path, index);
  // Taken from the zoom really used, after the budget: 1.5 gives 108 dpi.
  impl->dpi = static_cast<int>(std::lround(zoom * 72.0f));
  return Pixmap(std::move(impl));
}

void save_repaired_copy(const std::string& input, const std::string& password, const std::string& output) {
  Document doc = Document::open(input, password);
  // Needed because open returns a locked document instead of throwing.
  doc.require_unlocked();
  fz_document* d = doc.impl().doc.get();
  const char* out = output.c_str();
  guarded([&](fz_context* c) {
    pdf_document* pdf = pdf_specifics(c, d);
    // Raised with fz_throw, since a C++ throw is not allowed here; guarded turns it into an Error.
    if (!pdf) fz_throw(c, FZ_ERROR_GENERIC, "not a PDF document");
    pdf_write_options opts = pdf_default_write_options;
    // Leaves out objects that nothing refers to any more.
    opts.do_garbage = 1;
    save_pdf(c, pdf, out, &opts);
  });
}

}  // namespace pdftools::mu
