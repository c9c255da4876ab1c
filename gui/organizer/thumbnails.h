#pragma once
// Thumbnails of the organizer's pages: drawn by worker threads (never the window's thread), only
// for the pages the view asks for, most wanted first, and kept in a cache bounded by bytes (the
// least recently shown go first). Everything here except the workers lives on the window's thread.
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace pdftools {
class PageRenderer;
}

namespace pdftools::gui {

// A page of a source document: what a thumbnail shows.
struct ThumbKey {
  int source = 0;  // the organizer's source id
  int page = 0;
  bool operator==(const ThumbKey&) const = default;
};
inline size_t qHash(const ThumbKey& key, size_t seed = 0) {
  return ::qHash((static_cast<quint64>(static_cast<quint32>(key.source)) << 32) | static_cast<quint32>(key.page), seed);
}

class Thumbnailer : public QObject {
  Q_OBJECT
 public:
  // `workers` threads draw; the cache holds up to `budget_bytes` of images.
  Thumbnailer(int workers, qint64 budget_bytes, QObject* parent = nullptr);
  // Stops the renders in progress and waits for the workers.
  ~Thumbnailer() override;

  void add_source(int id, std::shared_ptr<PageRenderer> renderer);
  // Forgets every source, drops the cache and what was asked for; renders in progress are stopped.
  void clear();

  // The thumbnails the view needs now, most wanted first, drawn to fit `box` × `box` pixels. It
  // replaces the previous wish: pages asked for before and not begun are no longer drawn.
  void request(const QList<ThumbKey>& keys, int box);

  // What the cache holds for `key` (null when nothing); marks it as recently shown.
  struct Shown {
    QImage image;
    bool failed = false;  // the page cannot be drawn
    bool sharp = false;   // drawn for this box size or a larger one
  };
  Shown find(const ThumbKey& key, int box);

  qint64 cached_bytes() const { return bytes_; }
  int cached_count() const { return static_cast<int>(cache_.size()); }
  // Renders asked for and not yet done (queued or running).
  int pending() const;
  // Replaces how a page is drawn (tests: slow or failing renders). Called on worker threads.
  using Draw = std::function<QImage(const PageRenderer&, int page, int box, const std::atomic<bool>* cancel)>;
  void set_draw(Draw draw) { draw_ = std::move(draw); }

 signals:
  // A thumbnail arrived (or failed) for `key`.
  void ready(pdftools::gui::ThumbKey key);
  // Every render asked for is done.
  void idle();

 private:
  struct Job {
    ThumbKey key;
    int box = 0;
  };
  struct Entry {
    QImage image;
    int box = 0;
    bool failed = false;
    std::list<ThumbKey>::iterator lru;
  };
  void start_workers();
  void work();
  void store(quint64 generation, ThumbKey key, int box, QImage image, bool failed);
  void evict();

  const qint64 budget_;
  Draw draw_;
  QThreadPool pool_;
  int workers_;

  // Shared with the workers.
  mutable std::mutex mutex_;
  QList<Job> queue_;
  QHash<ThumbKey, int> running_;  // key -> box being drawn
  QHash<int, std::shared_ptr<PageRenderer>> sources_;
  quint64 generation_ = 0;  // bumped by clear(): results of an older generation are dropped
  int active_workers_ = 0;
  std::atomic<bool> stopping_{false};

  // The window's thread only.
  QHash<ThumbKey, Entry> cache_;
  std::list<ThumbKey> lru_;  // most recent first
  qint64 bytes_ = 0;
};

// The default drawing: the core renderer's RGB image as a QImage.
QImage draw_page(const PageRenderer& renderer, int page, int box, const std::atomic<bool>* cancel);

}  // namespace pdftools::gui

Q_DECLARE_METATYPE(pdftools::gui::ThumbKey)
