#include "mupdf/context.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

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

fz_context* base_context() {
  // Lives for the whole process on purpose: clones in other threads may outlive any static.
  static fz_context* base = [] {
    static fz_locks_context locks{nullptr, lock_cb, unlock_cb};
    fz_context* c = fz_new_context(nullptr, &locks, FZ_STORE_DEFAULT);
    if (!c) throw Error("cannot create the MuPDF context");
    fz_set_error_callback(c, quiet_cb, nullptr);
    fz_set_warning_callback(c, quiet_cb, nullptr);
    fz_try(c) fz_register_document_handlers(c);
    fz_catch(c) {
      fz_drop_context(c);
      c = nullptr;
    }
    if (!c) throw Error("cannot register the MuPDF document handlers");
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
    if (!tc.c) throw Error("cannot clone the MuPDF context");
  }
  return tc.c;
}

void guarded_call(void (*fn)(fz_context*, void*), void* arg) {
  fz_context* c = ctx();
  const char* failed = nullptr;
  fz_try(c) fn(c, arg);
  fz_catch(c) failed = fz_caught_message(c);
  if (failed) throw Error(failed);
}

std::string buffer_to_string(fz_buffer* buf) {
  unsigned char* data = nullptr;
  size_t len = fz_buffer_storage(ctx(), buf, &data);
  return std::string(reinterpret_cast<const char*>(data), len);
}

}  // namespace pdftools::mu
