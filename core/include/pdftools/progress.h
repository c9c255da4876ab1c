#pragma once
// Progress and cancel for long operations, in the spirit of qpdf's ProgressReporter and MuPDF's
// fz_cookie. The operation reports "done of total" units (pages, files, images) and checks between
// units whether it should stop; a cancelled operation throws Error(ErrorCode::Cancelled) and removes
// its partial output like any other failure.
//
// A default-constructed Progress reports to nobody and never cancels, so callers that do not care
// pass `{}`. The callback runs on the operation's thread (a worker may call it from several threads
// at once when the operation is parallel: it must be thread-safe) and must not throw.
#include <atomic>
#include <functional>
#include <memory>

namespace pdftools {

class Progress {
 public:
  using Callback = std::function<void(long long done, long long total)>;

  Progress() = default;
  // `cancel` may be null; when set it must outlive the operation.
  explicit Progress(Callback callback, const std::atomic<bool>* cancel = nullptr)
      : callback_(std::move(callback)), cancel_(cancel) {}

  // Reports progress, then throws Error(Cancelled) when cancellation was asked for.
  void report(long long done, long long total) const;
  // True when cancellation was asked for (for code that must clean up before throwing).
  bool cancelled() const noexcept { return cancel_ && cancel_->load(std::memory_order_relaxed); }
  // Throws Error(Cancelled) when cancellation was asked for.
  void check() const;
  // The flag itself, for engines that poll one (MuPDF's cookie); null when there is none.
  const std::atomic<bool>* cancel_flag() const noexcept { return cancel_; }

 private:
  Callback callback_;
  const std::atomic<bool>* cancel_ = nullptr;
};

}  // namespace pdftools
