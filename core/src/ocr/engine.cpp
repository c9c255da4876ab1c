#include "ocr/engine.h"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "pdftools/error.h"

namespace pdftools::ocr {
namespace fs = std::filesystem;

namespace {

bool has_trained_data(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".traineddata") return true;
  }
  return false;
}

// Tesseract's LSTM runs OpenMP teams of its own inside each page; with one engine per core they
// would only fight over the cores (twice the time on two cores). Making the calling thread's
// OpenMP regions serial keeps one thread per engine; the setting belongs to each thread, so every
// worker makes it. Looked up at run time: a Tesseract built without OpenMP has nothing to limit.
void one_thread_per_engine() {
  using SetLevels = void (*)(int);
  static const auto set = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set) set(0);
}

bool cancel_requested(void* stop, int) { return (*static_cast<const std::function<bool()>*>(stop))(); }

std::string text_at(tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
  std::unique_ptr<char[]> text(it.GetUTF8Text(level));
  return text ? std::string(text.get()) : std::string();
}

Box box_at(tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
  Box b;
  it.BoundingBox(level, &b.left, &b.top, &b.right, &b.bottom);
  return b;
}

}  // namespace

std::string tessdata_folder() {
  std::vector<fs::path> candidates;
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) {
    candidates.emplace_back(prefix);
    candidates.emplace_back(fs::path(prefix) / "tessdata");
  }
  for (const char* p : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                        "/usr/share/tessdata", "/usr/local/share/tessdata"}) {
    candidates.emplace_back(p);
  }
  for (const auto& folder : candidates) {
    if (has_trained_data(folder)) return folder.string();
  }
  return {};
}

std::vector<std::string> languages_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".traineddata") continue;
    std::string name = it->path().stem().string();
    if (name != "osd") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Engine::Impl {
  tesseract::TessBaseAPI api;
};

namespace {

void init(tesseract::TessBaseAPI& api, const std::string& tessdata, const std::string& languages) {
  // Tesseract's own chatter (resolution guesses, empty pages) would mix into our output.
  const std::vector<std::string> names{"debug_file"};
  const std::vector<std::string> values{"/dev/null"};
  if (api.Init(tessdata.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
    throw Error(ErrorCode::MissingTool, "cannot load the recognition data for " + languages + " from " + tessdata,
                tessdata);
  }
  api.SetPageSegMode(tesseract::PSM_AUTO);
}

bool is_cjk_language(const std::string& code) {
  return code.rfind("chi_", 0) == 0 || code.rfind("jpn", 0) == 0 || code.rfind("kor", 0) == 0;
}

// The white margin a block is read on: Tesseract reads a line cut off at its edges worse ("6" as "0").
int margin_for(int dpi) { return std::max(8, dpi / 20); }

// The paper of `b`: the grey most common on its edges (a shaded cell's shade).
unsigned char paper_of(const GreyImage& image, const Box& b) {
  std::array<int, 256> count{};
  auto at = [&](int x, int y) { return image.samples[static_cast<size_t>(y) * image.stride + static_cast<size_t>(x)]; };
  for (int x = b.left; x < b.right; ++x) ++count[at(x, b.top)], ++count[at(x, b.bottom - 1)];
  for (int y = b.top; y < b.bottom; ++y) ++count[at(b.left, y)], ++count[at(b.right - 1, y)];
  return static_cast<unsigned char>(std::max_element(count.begin(), count.end()) - count.begin());
}

// `b` of `image` copied onto a margin of its own paper all round (white round a shaded cell would
// make the whole cell one dark blot).
std::vector<unsigned char> on_margin(const GreyImage& image, const Box& b, int margin) {
  const int w = b.width() + 2 * margin, h = b.height() + 2 * margin;
  std::vector<unsigned char> out(static_cast<size_t>(w) * static_cast<size_t>(h), paper_of(image, b));
  for (int y = 0; y < b.height(); ++y) {
    std::memcpy(out.data() + static_cast<size_t>(y + margin) * w + margin,
                image.samples + static_cast<size_t>(b.top + y) * image.stride + b.left, static_cast<size_t>(b.width()));
  }
  return out;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> split_cjk_first(const std::string& languages) {
  const size_t plus = languages.find('+');
  if (plus == std::string::npos || !is_cjk_language(languages.substr(0, plus))) return std::nullopt;
  return std::pair{languages.substr(0, plus), languages.substr(plus + 1)};
}

Engine::Engine(const std::string& tessdata, const std::string& languages) : impl_(std::make_unique<Impl>()) {
  one_thread_per_engine();
  init(impl_->api, tessdata, languages);
}

Engine::~Engine() { impl_->api.End(); }

namespace {

// Appends what Tesseract recognised last to `page`: its lines, words and symbols, and the counts.
void collect(tesseract::TessBaseAPI& api, Recognition& page, double& confidence) {
  std::vector<Line> lines;
  bool block_sideways = false;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it && !it->Empty(tesseract::RIL_SYMBOL)) {
    do {
      if (it->Empty(tesseract::RIL_SYMBOL)) continue;
      if (lines.empty() || it->IsAtBeginningOf(tesseract::RIL_BLOCK)) {
        tesseract::Orientation orientation = tesseract::ORIENTATION_PAGE_UP;
        tesseract::WritingDirection direction{};
        tesseract::TextlineOrder order{};
        float deskew = 0;
        it->Orientation(&orientation, &direction, &order, &deskew);
        // A page turned a quarter reads as columns of text written downwards.
        block_sideways = orientation != tesseract::ORIENTATION_PAGE_UP ||
                         direction == tesseract::WRITING_DIRECTION_TOP_TO_BOTTOM;
      }
      if (lines.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
        Line line;
        line.box = box_at(*it, tesseract::RIL_TEXTLINE);
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        if (it->Baseline(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2)) {
          line.baseline_x1 = x1, line.baseline_y1 = y1, line.baseline_x2 = x2, line.baseline_y2 = y2;
        } else {
          line.baseline_x1 = line.box.left, line.baseline_x2 = line.box.right;
          line.baseline_y1 = line.baseline_y2 = line.box.bottom;
        }
        float row_height = 0, descenders = 0, ascenders = 0;
        it->RowAttributes(&row_height, &descenders, &ascenders);
        line.text_height = row_height;
        lines.push_back(std::move(line));
      }
      Line& line = lines.back();
      if (line.words.empty() || it->IsAtBeginningOf(tesseract::RIL_WORD)) {
        Word word;
        word.box = box_at(*it, tesseract::RIL_WORD);
        word.confidence = it->Confidence(tesseract::RIL_WORD);
        line.words.push_back(std::move(word));
      }
      Symbol symbol;
      symbol.box = box_at(*it, tesseract::RIL_SYMBOL);
      symbol.text = text_at(*it, tesseract::RIL_SYMBOL);
      symbol.confidence = it->Confidence(tesseract::RIL_SYMBOL);
      // Nothing but blanks: Tesseract's reading of a stray rule.
      if (symbol.text.find_first_not_of(" \t\n\r") != std::string::npos) {
        ++page.symbols;
        confidence += line.words.back().confidence;
        if (block_sideways) ++page.sideways;
        line.words.back().symbols.push_back(std::move(symbol));
      }
    } while (it->Next(tesseract::RIL_SYMBOL));
  }
  // Drop what holds no text (a word whose symbols were all empty).
  for (auto& line : lines) {
    std::erase_if(line.words, [](const Word& w) { return w.symbols.empty(); });
    if (!line.words.empty()) page.lines.push_back(std::move(line));
  }
}

void shift(Box& b, int dx, int dy) { b.left += dx, b.right += dx, b.top += dy, b.bottom += dy; }

void shift(Line& line, int dx, int dy) {
  shift(line.box, dx, dy);
  line.baseline_x1 += dx, line.baseline_x2 += dx, line.baseline_y1 += dy, line.baseline_y2 += dy;
  for (Word& w : line.words) {
    shift(w.box, dx, dy);
    for (Symbol& s : w.symbols) shift(s.box, dx, dy);
  }
}

}  // namespace

// Recognition of the images set on `api` one after the other, `stop` polled while it works; the
// results and the image are dropped at the end.
class Pass {
 public:
  Pass(tesseract::TessBaseAPI& api, const std::function<bool()>& stop) : api_(api), stop_(stop) {
    one_thread_per_engine();
    if (stop) {
      monitor_.cancel = cancel_requested;
      monitor_.cancel_this = const_cast<std::function<bool()>*>(&stop);
    }
  }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;
  ~Pass() { api_.Clear(); }

  // Whether Tesseract read the image set; a cancel throws Error Cancelled.
  bool recognise() {
    const int status = api_.Recognize(&monitor_);
    if (stop_ && stop_()) throw Error(ErrorCode::Cancelled, "cancelled");
    return status == 0;
  }

 private:
  tesseract::TessBaseAPI& api_;
  const std::function<bool()>& stop_;
  tesseract::ETEXT_DESC monitor_;
};

Recognition Engine::recognise(const GreyImage& image, int dpi, const std::vector<Box>& blocks,
                              const std::function<bool()>& stop) {
  auto& api = impl_->api;
  Pass pass(api, stop);
  auto run = [&] {
    if (!pass.recognise()) throw Error(ErrorCode::Internal, "text recognition failed on a page");
  };
  Recognition page;
  double confidence = 0;
  std::vector<unsigned char> rest;
  if (!blocks.empty()) {
    // Each block on its own: one thresholding for its own background (shaded cells), lines that
    // end at its edges. Then the page without them.
    api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    const int margin = margin_for(dpi);
    for (const Box& b : blocks) {
      const int w = b.width() + 2 * margin, h = b.height() + 2 * margin;
      const std::vector<unsigned char> cell = on_margin(image, b, margin);
      api.SetImage(cell.data(), w, h, 1, w);
      api.SetSourceResolution(dpi);
      run();
      const size_t before = page.lines.size();
      collect(api, page, confidence);
      // Back to the page's pixels.
      const int dx = b.left - margin, dy = b.top - margin;
      for (size_t i = before; i < page.lines.size(); ++i) shift(page.lines[i], dx, dy);
    }
    rest.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
      std::memcpy(rest.data() + static_cast<size_t>(y) * image.width,
                  image.samples + static_cast<size_t>(y) * image.stride, static_cast<size_t>(image.width));
    }
    for (const Box& b : blocks) {
      for (int y = std::max(0, b.top); y < std::min(image.height, b.bottom); ++y) {
        unsigned char* row = rest.data() + static_cast<size_t>(y) * image.width;
        std::fill(row + std::max(0, b.left), row + std::max(std::max(0, b.left), std::min(image.width, b.right)),
                  static_cast<unsigned char>(255));
      }
    }
  }
  const size_t in_blocks = page.lines.size();
  api.SetPageSegMode(tesseract::PSM_AUTO);
  if (rest.empty()) {
    api.SetImage(image.samples, image.width, image.height, 1, image.stride);
  } else {
    api.SetImage(rest.data(), image.width, image.height, 1, image.width);
    std::vector<unsigned char>().swap(rest);  // Tesseract keeps a copy of its own
  }
  api.SetSourceResolution(dpi);
  run();
  collect(api, page, confidence);
  page.confidence = page.symbols ? confidence / page.symbols : 0;
  // Reading order: the page's lines as Tesseract found them, each block's lines where the first of
  // the page's lines below the block's top stands (blocks come in rows, top to bottom).
  if (in_blocks > 0) {
    std::vector<Line> ordered;
    ordered.reserve(page.lines.size());
    size_t b = 0;
    for (size_t i = in_blocks; i < page.lines.size(); ++i) {
      while (b < in_blocks && page.lines[b].box.top <= page.lines[i].box.top) ordered.push_back(std::move(page.lines[b++]));
      ordered.push_back(std::move(page.lines[i]));
    }
    while (b < in_blocks) ordered.push_back(std::move(page.lines[b++]));
    page.lines = std::move(ordered);
  }
  return page;
}

struct LatinReader::Impl {
  std::mutex mutex;
  tesseract::TessBaseAPI api;
};

LatinReader::LatinReader(const std::string& tessdata, const std::string& languages) : impl_(std::make_unique<Impl>()) {
  one_thread_per_engine();
  init(impl_->api, tessdata, languages);
}

LatinReader::~LatinReader() { impl_->api.End(); }

std::vector<Line> LatinReader::read(const GreyImage& image, int dpi, const std::vector<Box>& runs,
                                    const std::function<bool()>& stop) {
  std::vector<Line> out(runs.size());
  auto& api = impl_->api;
  const int margin = margin_for(dpi);
  for (size_t i = 0; i < runs.size(); ++i) {
    const Box& b = runs[i];
    const int w = b.width() + 2 * margin, h = b.height() + 2 * margin;
    const std::vector<unsigned char> piece = on_margin(image, b, margin);
    // A run at a time: the workers' turns stay short.
    std::lock_guard lock(impl_->mutex);
    Pass pass(api, stop);
    api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    api.SetImage(piece.data(), w, h, 1, w);
    api.SetSourceResolution(dpi);
    if (!pass.recognise()) continue;
    Recognition read;
    double confidence = 0;
    collect(api, read, confidence);
    for (Line& line : read.lines) {
      shift(line, b.left - margin, b.top - margin);
      if (out[i].words.empty()) {
        out[i] = std::move(line);
      } else {  // one line expected; a second one's words follow on
        for (Word& word : line.words) out[i].words.push_back(std::move(word));
      }
    }
  }
  return out;
}

// ---- Orientation ----

// Tesseract's own confidence scale: ocrmypdf turns pages from 14 up; upright pages of Chinese
// reports come out near 15-20, pages turned by a quarter near 12-20.
constexpr float kSureOrientation = 8;

struct OrientationDetector::Impl {
  std::string tessdata;
  std::mutex mutex;
  std::unique_ptr<tesseract::TessBaseAPI> api;
  bool loaded = false;
  bool failed = false;
};

OrientationDetector::OrientationDetector(std::string tessdata) : impl_(std::make_unique<Impl>()) {
  impl_->tessdata = std::move(tessdata);
}

OrientationDetector::~OrientationDetector() {
  if (impl_->api) impl_->api->End();
}

bool OrientationDetector::available() const {
  std::error_code ec;
  return fs::exists(fs::path(impl_->tessdata) / "osd.traineddata", ec);
}

std::optional<int> OrientationDetector::turns_to_upright(const GreyImage& image, int dpi) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->failed || !available()) return std::nullopt;
  one_thread_per_engine();
  if (!impl_->loaded) {
    impl_->api = std::make_unique<tesseract::TessBaseAPI>();
    const std::vector<std::string> names{"debug_file"};
    const std::vector<std::string> values{"/dev/null"};
    // The orientation data is for Tesseract's older engine only.
    if (impl_->api->Init(impl_->tessdata.c_str(), "osd", tesseract::OEM_TESSERACT_ONLY, nullptr, 0, &names, &values,
                         false) != 0) {
      impl_->failed = true;
      impl_->api.reset();
      return std::nullopt;
    }
    impl_->loaded = true;
  }
  auto& api = *impl_->api;
  api.SetPageSegMode(tesseract::PSM_OSD_ONLY);
  api.SetImage(image.samples, image.width, image.height, 1, image.stride);
  api.SetSourceResolution(dpi);
  int degrees = 0;
  float confidence = 0, script_confidence = 0;
  const char* script = nullptr;
  const bool found = api.DetectOrientationScript(&degrees, &confidence, &script, &script_confidence);
  api.Clear();
  if (!found || confidence < kSureOrientation) return std::nullopt;
  // `degrees` is how far the page stands turned clockwise; turning it back anticlockwise makes it
  // upright, which is three quarter turns clockwise per quarter.
  return ((360 - degrees) / 90) % 4;
}

}  // namespace pdftools::ocr
