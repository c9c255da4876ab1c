#pragma once
// Progress and cancel for long operations, in the spirit of qpdf's ProgressReporter and MuPDF's
// fz_cookie. The operation reports "done of total" units (pages, files, images) and checks between
// units whether it should stop; a cancelled operation throws Error(ErrorCode::Cancelled) and removes
// its partial output like any other failure.
//
// The same channel carries notes: what an operation has to tell the person besides its result (the
// page count before a split, where the Markdown went, a source the merge left out, a font that
// stood in for another). The library never prints; the command line prints notes as its console
// lines, the window shows warnings in its end box.
//
// A default-constructed Progress reports to nobody and never cancels, so callers that do not care
// pass `{}`. The callbacks run on the operation's thread (a worker may call them from several
// threads at once when the operation is parallel: they must be thread-safe). The progress callback
// must not throw; the note callback may throw a pdftools::Error when the note could not reach the
// person (a full standard output), and the operation then fails with it.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace pdftools {

struct Note {
  enum class Kind {
    info,     // a console line of the command (a count, where the result went)
    warning,  // something the person should know: the result is not all they may expect
    skipped,  // an input left out of the result (`path`); the run went on without it
  };
  Kind kind = Kind::info;
  std::string text;  // one line, as the command line prints it
  std::string path;  // the file concerned, if any
};

class Progress {
 public:
  using Callback = std::function<void(long long done, long long total)>;
  using NoteCallback = std::function<void(const Note& note)>;

  Progress() = default;
  // `cancel` may be null; when set it must outlive the operation.
  explicit Progress(Callback callback, const std::atomic<bool>* cancel = nullptr, NoteCallback notes = {})
      : callback_(std::move(callback)), cancel_(cancel), notes_(std::move(notes)) {}

  // Reports progress, then throws Error(Cancelled) when cancellation was asked for.
  void report(long long done, long long total) const;
  // True when cancellation was asked for (for code that must clean up before throwing).
  bool cancelled() const noexcept { return cancel_ && cancel_->load(std::memory_order_relaxed); }
  // Throws Error(Cancelled) when cancellation was asked for.
  void check() const;
  // The flag itself, for engines that poll one (MuPDF's cookie); null when there is none.
  const std::atomic<bool>* cancel_flag() const noexcept { return cancel_; }

  // Passes a note on to whoever listens (nobody by default).
  void note(Note::Kind kind, std::string text, std::string path = {}) const;
  // The listeners, for an operation that hands its work to others (a run over many files).
  const Callback& callback() const noexcept { return callback_; }
  const NoteCallback& note_callback() const noexcept { return notes_; }

 private:
  Callback callback_;
  const std::atomic<bool>* cancel_ = nullptr;
  NoteCallback notes_;
};

}  // namespace pdftools
