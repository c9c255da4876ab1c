#include "mupdf/context.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <new>

#include "common/files.h"
#include "common/io_error.h"
#include "pdftools/error.h"

namespace pdftools::mu {
namespace {

std::mutex g_locks[FZ_LOCK_MAX];

void lock_cb(void*, int lock) { g_locks[lock].lock(); }
void unlock_cb(void*, int lock) { g_locks[lock].unlock(); }

// MuPDF reports repairs and recoverable problems as it goes; a user gets one clear message from the
// failure itself, so these stay quiet unless asked for.
void quiet_cb(void*, const char* message) {
  static const bool verbose = std::getenv("PDFTOOLS_MUPDF_WARNINGS") != nullptr;
  if (verbose) std::fprintf(stderr, "mupdf: %s\n", message);
}

// MuPDF allocates through here: a running total with a ceiling, so that a hostile page (a huge
// image, millions of path segments) fails with a clear "out of memory" error instead of exhausting
// the machine. Each block carries its size in a header.
struct Budget {
  std::atomic<size_t> used{0};
  size_t limit = 0;
  Budget() {
    long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
    size_t physical = pages > 0 && page_size > 0 ? static_cast<size_t>(pages) * static_cast<size_t>(page_size) : 0;
    // Enough for two workers' largest pages (kMaxPagePixels in RGB) and the store beside them;
    // half the memory on a small machine.
    const size_t cap = size_t(3) << 30;
    limit = physical ? std::min(physical / 2, cap) : cap;
  }
};

Budget& budget() {
  static Budget b;
  return b;
}

constexpr size_t kHeader = alignof(std::max_align_t);

void* budget_malloc(void*, size_t size) {
  Budget& b = budget();
  if (size > b.limit || b.used.fetch_add(size) + size > b.limit) {
    if (size <= b.limit) b.used.fetch_sub(size);
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!block) {
    b.used.fetch_sub(size);
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  return block + kHeader;
}

void budget_free(void*, void* ptr) {
  if (!ptr) return;
  auto* block = static_cast<unsigned char*>(ptr) - kHeader;
  size_t size;
  std::memcpy(&size, block, sizeof size);
  budget().used.fetch_sub(size);
  std::free(block);
}

void* budget_realloc(void* user, void* old, size_t size) {
  if (!old) return budget_malloc(user, size);
  if (size == 0) {
    budget_free(user, old);
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(old) - kHeader;
  size_t old_size;
  std::memcpy(&old_size, block, sizeof old_size);
  Budget& b = budget();
  if (size > old_size) {
    size_t grow = size - old_size;
    if (size > b.limit || b.used.fetch_add(grow) + grow > b.limit) {
      if (size <= b.limit) b.used.fetch_sub(grow);
      return nullptr;
    }
  }
  auto* fresh = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
  if (!fresh) {
    if (size > old_size) b.used.fetch_sub(size - old_size);
    return nullptr;
  }
  if (size < old_size) b.used.fetch_sub(old_size - size);
  std::memcpy(fresh, &size, sizeof size);
  return fresh + kHeader;
}

fz_context* base_context() {
  // Lives for the whole process on purpose: clones in other threads may outlive any static.
  static fz_context* base = [] {
    static fz_locks_context locks{nullptr, lock_cb, unlock_cb};
    static fz_alloc_context alloc{nullptr, budget_malloc, budget_realloc, budget_free};
    fz_context* c = fz_new_context(&alloc, &locks, FZ_STORE_DEFAULT);
    if (!c) throw Error(ErrorCode::Internal, "cannot create the MuPDF context");
    fz_set_error_callback(c, quiet_cb, nullptr);
    fz_set_warning_callback(c, quiet_cb, nullptr);
    fz_try(c) fz_register_document_handlers(c);
    fz_catch(c) {
      fz_drop_context(c);
      c = nullptr;
    }
    if (!c) throw Error(ErrorCode::Internal, "cannot register the MuPDF document handlers");
    return c;
  }();
  return base;
}

struct ThreadContext {
  fz_context* c = nullptr;
  ~ThreadContext() {
    if (c) fz_drop_context(c);
  }
};

}  // namespace

fz_context* ctx() {
  thread_local ThreadContext tc;
  if (!tc.c) {
    tc.c = fz_clone_context(base_context());
    if (!tc.c) throw Error(ErrorCode::Internal, "cannot clone the MuPDF context");
  }
  return tc.c;
}

ErrorCode code_for_mupdf_error(int fz_code, std::string_view message) {
  auto has = [&](std::string_view part) { return message.find(part) != std::string_view::npos; };
  if (fz_code == FZ_ERROR_ABORT) return ErrorCode::Cancelled;
  if (has("No space left") || has("Disk quota")) return ErrorCode::DiskFull;
  if (has("cannot open output") || has("cannot create") || has("cannot write")) return ErrorCode::OutputNotWritable;
  if (has("cannot open") && (has("No such file") || has("Permission denied") || has("Not a directory")))
    return ErrorCode::InputMissing;
  if (has("password")) return ErrorCode::WrongPassword;
  if (has("no objects found") || has("cannot recognize") || has("unknown document") || has("no document handler"))
    return ErrorCode::NotPdf;
  if (fz_code == FZ_ERROR_MEMORY) return ErrorCode::Unsupported;  // over our memory budget: too large to handle
  // Syntax errors, failed repairs, streams that end early (TRYLATER), broken objects: damage in the file.
  return ErrorCode::Damaged;
}

void guarded_call(void (*fn)(fz_context*, void*), void* arg) {
  fz_context* c = ctx();
  const char* failed = nullptr;
  int code = FZ_ERROR_NONE;
  fz_try(c) fn(c, arg);
  fz_catch(c) {
    failed = fz_caught_message(c);
    code = fz_caught(c);
  }
  if (!failed) return;
  // MuPDF's write failures name no file: they concern the output being written on this thread.
  const ErrorCode mapped = code_for_mupdf_error(code, failed);
  const bool writing = mapped == ErrorCode::DiskFull || mapped == ErrorCode::OutputNotWritable;
  throw Error(mapped, failed, writing ? output_in_progress() : std::string());
}

Error open_failure(const Error& e, const std::string& path) {
  ErrorCode code = e.code();
  // MuPDF calls many unreadable files "damaged" or "not a document"; the header tells which it is.
  if (code == ErrorCode::Damaged || code == ErrorCode::NotPdf || code == ErrorCode::Internal) {
    code = has_pdf_header(path) ? ErrorCode::Damaged : ErrorCode::NotPdf;
  }
  return Error(code, std::string(error_code_text(code)) + ": " + path + " (" + e.what() + ")", path);
}

void check_page_tree(fz_context* c, pdf_document* pdf, int pages) {
  pdf_lookup_page_obj(c, pdf, 0);
  pdf_lookup_page_obj(c, pdf, pages - 1);
}

PageTreeCache::PageTreeCache(fz_document* doc) {
  pdf_document* pdf = nullptr;
  try {
    guarded([&](fz_context* c) {
      pdf = pdf_document_from_fz_document(c, doc);
      // Only where it pays, and not on a repaired file: MuPDF leaks page objects when a repair
      // happens while the tree is cached (found by fuzzing).
      if (pdf && (pdf_was_repaired(c, pdf) || pdf_count_pages(c, pdf) < 1000)) pdf = nullptr;
      if (pdf) pdf_load_page_tree(c, pdf);
    });
  } catch (const Error&) {
    pdf = nullptr;  // a damaged page tree is no reason to fail: pages are then found the slow way
  }
  pdf_ = pdf;
}

PageTreeCache::~PageTreeCache() {
  if (!pdf_) return;
  pdf_document* pdf = pdf_;
  try {
    guarded([&](fz_context* c) { pdf_drop_page_tree(c, pdf); });
  } catch (const Error&) {
  }
}

namespace {

// The state of a file output: its descriptor, -1 once closed.
struct FileOutput {
  int fd = -1;
};

void file_write(fz_context* c, void* state, const void* data, size_t n) {
  auto* f = static_cast<FileOutput*>(state);
  if (const int err = write_fully(f->fd, data, n)) fz_throw(c, FZ_ERROR_GENERIC, "cannot fwrite: %s", std::strerror(err));
}

void file_seek(fz_context* c, void* state, int64_t offset, int whence) {
  if (::lseek(static_cast<FileOutput*>(state)->fd, offset, whence) < 0) {
    fz_throw(c, FZ_ERROR_GENERIC, "cannot lseek: %s", std::strerror(errno));
  }
}

int64_t file_tell(fz_context* c, void* state) {
  const off_t at = ::lseek(static_cast<FileOutput*>(state)->fd, 0, SEEK_CUR);
  if (at < 0) fz_throw(c, FZ_ERROR_GENERIC, "cannot lseek: %s", std::strerror(errno));
  return at;
}

void file_close(fz_context* c, void* state) {
  auto* f = static_cast<FileOutput*>(state);
  const int fd = f->fd;
  f->fd = -1;
  if (fd >= 0 && ::close(fd) != 0) fz_throw(c, FZ_ERROR_GENERIC, "cannot fclose: %s", std::strerror(errno));
}

void file_drop(fz_context*, void* state) {
  auto* f = static_cast<FileOutput*>(state);
  if (f->fd >= 0) ::close(f->fd);
  delete f;
}

}  // namespace

fz_output* new_file_output(fz_context* c, const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fz_throw(c, FZ_ERROR_GENERIC, "cannot open output %s: %s", path, std::strerror(errno));
  auto* state = new (std::nothrow) FileOutput{fd};
  if (!state) {
    ::close(fd);
    fz_throw(c, FZ_ERROR_MEMORY, "out of memory");
  }
  fz_output* out = nullptr;
  fz_try(c) out = fz_new_output(c, 1 << 16, state, file_write, file_close, file_drop);
  fz_catch(c) {
    file_drop(c, state);
    fz_rethrow(c);
  }
  out->seek = file_seek;
  out->tell = file_tell;
  return out;
}

void close_file_output(fz_context* c, fz_output* out) { fz_close_output(c, out); }

void save_pdf(fz_context* c, pdf_document* doc, const char* path, pdf_write_options* opts) {
  fz_output* out = new_file_output(c, path);
  fz_try(c) {
    pdf_write_document(c, doc, out, opts);
    close_file_output(c, out);
  }
  fz_always(c) fz_drop_output(c, out);
  fz_catch(c) fz_rethrow(c);
}

std::string buffer_to_string(fz_buffer* buf) {
  unsigned char* data = nullptr;
  size_t len = fz_buffer_storage(ctx(), buf, &data);
  return std::string(reinterpret_cast<const char*>(data), len);
}

}  // namespace pdftools::mu
