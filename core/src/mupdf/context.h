#pragma once
// MuPDF access for the files of this folder only: the process-wide base context, the per-thread
// clones, RAII handles and the single fz_try choke point. Nothing outside core/src/mupdf includes
// MuPDF; the rest of the library uses mu.h.
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "pdftools/error.h"

namespace pdftools::mu {

// The calling thread's context: a clone of the shared base context (which carries the locks), made
// on first use in each thread and dropped when the thread ends.
fz_context* ctx();

// The error code for a MuPDF failure: its error class (FZ_ERROR_*) and message.
ErrorCode code_for_mupdf_error(int fz_code, std::string_view message);

// Runs `fn(ctx)` inside fz_try. A MuPDF failure becomes a pdftools::Error carrying MuPDF's message
// and the code above (no path: callers that know the file add it).
// `fn` may only call MuPDF and touch trivially destructible locals: a longjmp out of it skips
// destructors, so no C++ object that owns anything may live inside it, and it must not throw.
void guarded_call(void (*fn)(fz_context*, void*), void* arg);

template <class F>
void guarded(F&& fn) {
  guarded_call([](fz_context* c, void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(c); },
               const_cast<void*>(static_cast<const void*>(&fn)));
}

// Owning handle for a MuPDF object; drops it with the current thread's context.
template <class T, void (*Drop)(fz_context*, T*)>
class Handle {
 public:
  Handle() = default;
  explicit Handle(T* p) : p_(p) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  void reset(T* p = nullptr) {
    if (p_) Drop(ctx(), p_);
    p_ = p;
  }
  T* get() const { return p_; }
  T* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

using DocumentHandle = Handle<fz_document, fz_drop_document>;
using PageHandle = Handle<fz_page, fz_drop_page>;
using PixmapHandle = Handle<fz_pixmap, fz_drop_pixmap>;
using BufferHandle = Handle<fz_buffer, fz_drop_buffer>;
using StextHandle = Handle<fz_stext_page, fz_drop_stext_page>;
using ImageHandle = Handle<fz_image, fz_drop_image>;
using OutputHandle = Handle<fz_output, fz_drop_output>;
using PdfDocumentHandle = Handle<pdf_document, pdf_drop_document>;
using PdfObjHandle = Handle<pdf_obj, pdf_drop_obj>;

// Caches the page tree of an unlocked, long, undamaged PDF (nothing for other documents) so that
// loading page i is a lookup, not a walk of the tree: MuPDF walks it for every page, which makes a
// long document with a flat page tree quadratic. Dropped again, while the document lives, when the cache is destroyed.
class PageTreeCache {
 public:
  PageTreeCache() = default;
  explicit PageTreeCache(fz_document* doc);
  PageTreeCache(const PageTreeCache&) = delete;
  PageTreeCache& operator=(const PageTreeCache&) = delete;
  ~PageTreeCache();

 private:
  pdf_document* pdf_ = nullptr;
};

// An output writing the file `path` (created or truncated). MuPDF's own fz_new_output_with_path
// first removes the file, which an unnamed temporary file ("/proc/self/fd/N", see AtomicOutput)
// does not allow. Close it with close_file_output, which reports a failed last write or close.
// Both may throw (fz_throw): call inside guarded.
fz_output* new_file_output(fz_context* c, const char* path);
void close_file_output(fz_context* c, fz_output* out);

// Writes `doc` to the file `path` through new_file_output. Call inside guarded.
void save_pdf(fz_context* c, pdf_document* doc, const char* path, pdf_write_options* opts);

// The failure to open `path` as MuPDF reported it, said in our words: what happened to the file (a
// damaged PDF, or no PDF at all by its header), then MuPDF's.
Error open_failure(const Error& e, const std::string& path);

// Throws (inside MuPDF's guard) when the page tree does not lead to the first and the last of the
// `pages` pages it counts: a tree whose count is right and whose kids are broken would open and
// then fail on every page.
void check_page_tree(fz_context* c, pdf_document* pdf, int pages);

class Document;
// The MuPDF document behind a Document, for the files of this folder.
fz_document* fz_document_of(const Document& doc);

// Bytes of a buffer as a string (a copy).
std::string buffer_to_string(fz_buffer* buf);

// The image's pixels as a PNG file: grey and RGB as they are (alpha kept), other colour spaces
// converted to RGB, stencil masks painted black on white.
std::string image_to_png(fz_image* image);

}  // namespace pdftools::mu
