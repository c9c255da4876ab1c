/*
 * Draws page pictures on a thread pool and hands them to the window's thread, which keeps them in
 * a least-recently-used cache. request() replaces the queue and starts workers; work() takes a job
 * under the mutex, draws without holding it and posts the result to store(), which caches it and
 * emits ready. clear() raises a generation number that each job carries along, so late results for
 * closed documents are recognised. The mutex guards the queue, the running jobs and the sources,
 * but not the cache.
 */
#include "organizer/thumbnails.h"

#include <QMetaObject>

#include "pdftools/error.h"
#include "pdftools/page_render.h"

namespace pdftools::gui {

QImage draw_page(const PageRenderer& renderer, int page, int box, const std::atomic<bool>* cancel) {
  const PageImage drawn = renderer.render(page, box, box, 0, cancel);
  // The view only borrows the buffer of `drawn`, so it must not leave this function. The row
  // length is given because rows are packed: at width 5 a row has 15 bytes, where QImage would
  // otherwise assume 16.
  const QImage view(drawn.rgb.data(), drawn.width, drawn.height, drawn.width * 3, QImage::Format_RGB888);
  return view.convertToFormat(QImage::Format_RGB32);  // a copy, in the format painting is fastest with
}

// At least one worker, since with none start_workers() would never start a thread and requests
// would wait forever.
Thumbnailer::Thumbnailer(int workers, qint64 budget_bytes, QObject* parent)
    : QObject(parent), budget_(budget_bytes), draw_(draw_page), workers_(std::max(workers, 1)) {
  pool_.setMaxThreadCount(workers_);
}

Thumbnailer::~Thumbnailer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    for (const auto& renderer : std::as_const(sources_)) renderer->cancel_all();
  }
  // Waits without the lock, since a worker must take the mutex once more before it can return.
  pool_.waitForDone();
}

void Thumbnailer::add_source(int id, std::shared_ptr<PageRenderer> renderer) {
  std::lock_guard lock(mutex_);
  sources_.insert(id, std::move(renderer));
}

void Thumbnailer::clear() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    queue_.clear();
    // Renders of the old documents in progress stop; their results are dropped (older generation).
    for (const auto& renderer : std::as_const(sources_)) renderer->cancel_all();
    sources_.clear();
    running_.clear();
  }
  cache_.clear();
  lru_.clear();
  bytes_ = 0;
}

void Thumbnailer::request(const QList<ThumbKey>& keys, int box) {
  std::lock_guard lock(mutex_);
  queue_.clear();
  for (const ThumbKey& key : keys) {
    const auto cached = cache_.constFind(key);
    // An image drawn for 256 serves a wish for 128 but not one for 512; a failed page is not tried
    // again at any size.
    if (cached != cache_.constEnd() && (cached->failed || cached->box >= box)) continue;
    if (running_.value(key, 0) >= box) continue;
    if (!sources_.contains(key.source)) continue;
    queue_ << Job{key, box};
  }
  start_workers();
}

// Called with the lock held.
void Thumbnailer::start_workers() {
  while (!stopping_ && active_workers_ < workers_ && active_workers_ < queue_.size()) {
    // Counted here under the lock, not in work(), so a worker the pool has not begun yet already
    // counts against the limit.
    ++active_workers_;
    pool_.start([this] { work(); });
  }
}

int Thumbnailer::pending() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(queue_.size() + running_.size());
}

void Thumbnailer::work() {
  for (;;) {
    Job job;
    std::shared_ptr<PageRenderer> renderer;
    quint64 generation = 0;
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || queue_.isEmpty()) {
        --active_workers_;
        // Each worker posts its results before it comes back here, so the last one's idle is
        // delivered after them.
        if (active_workers_ == 0 && !stopping_)
          QMetaObject::invokeMethod(this, &Thumbnailer::idle, Qt::QueuedConnection);
        return;
      }
      job = queue_.takeFirst();
      renderer = sources_.value(job.key.source);
      generation = generation_;
      if (!renderer) continue;
      running_.insert(job.key, job.box);
    }
    QImage image;
    bool failed = false, cancelled = false;
    try {
      image = draw_(*renderer, job.key.page, job.box, &stopping_);
    } catch (const Error& e) {
      (e.code() == ErrorCode::Cancelled ? cancelled : failed) = true;
    } catch (...) {
      failed = true;  // a page that cannot be drawn shows as such; the others go on
    }
    {
      std::lock_guard lock(mutex_);
      // After clear() the same key may already be running for the new generation, and that entry
      // must stay.
      if (generation == generation_) running_.remove(job.key);
    }
    if (cancelled) continue;
    QMetaObject::invokeMethod(
        this,
        [this, generation, key = job.key, box = job.box, image = std::move(image), failed] {
          store(generation, key, box, image, failed);
        },
        Qt::QueuedConnection);
  }
}

void Thumbnailer::store(quint64 generation, ThumbKey key, int box, QImage image, bool failed) {
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;  // a document since closed
  }
  auto it = cache_.find(key);
  if (it != cache_.end()) {
    bytes_ -= it->image.sizeInBytes();
    lru_.erase(it->lru);
    cache_.erase(it);
  }
  lru_.push_front(key);
  bytes_ += image.sizeInBytes();
  cache_.insert(key, Entry{std::move(image), box, failed, lru_.begin()});
  evict();
  emit ready(key);
}

void Thumbnailer::evict() {
  // The one just stored always stays.
  while (bytes_ > budget_ && lru_.size() > 1) {
    const ThumbKey oldest = lru_.back();
    lru_.pop_back();
    const auto it = cache_.find(oldest);
    bytes_ -= it->image.sizeInBytes();
    cache_.erase(it);
  }
}

Thumbnailer::Shown Thumbnailer::find(const ThumbKey& key, int box) {
  const auto it = cache_.find(key);
  if (it == cache_.end()) return {};
  // splice moves the node without invalidating the iterator kept in the entry.
  lru_.splice(lru_.begin(), lru_, it->lru);
  return {it->image, it->failed, !it->failed && it->box >= box};
}

}  // namespace pdftools::gui
