#include "ocr/engine.h"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

Engine::Engine(const std::string& tessdata, const std::string& languages) : impl_(std::make_unique<Impl>()) {
  one_thread_per_engine();
  // Tesseract's own chatter (resolution guesses, empty pages) would mix into our output.
  const std::vector<std::string> names{"debug_file"};
  const std::vector<std::string> values{"/dev/null"};
  if (impl_->api.Init(tessdata.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                      false) != 0) {
    throw Error(ErrorCode::MissingTool, "cannot load the recognition data for " + languages + " from " + tessdata,
                tessdata);
  }
  impl_->api.SetPageSegMode(tesseract::PSM_AUTO);
}

Engine::~Engine() { impl_->api.End(); }

std::vector<Line> Engine::recognise(const GreyImage& image, int dpi, const std::function<bool()>& stop) {
  one_thread_per_engine();
  auto& api = impl_->api;
  api.SetImage(image.samples, image.width, image.height, 1, image.stride);
  api.SetSourceResolution(dpi);
  tesseract::ETEXT_DESC monitor;
  if (stop) {
    monitor.cancel = cancel_requested;
    monitor.cancel_this = const_cast<std::function<bool()>*>(&stop);
  }
  const int status = api.Recognize(&monitor);
  if (stop && stop()) {
    api.Clear();
    throw Error(ErrorCode::Cancelled, "cancelled");
  }
  std::vector<Line> lines;
  if (status != 0) {
    api.Clear();
    throw Error(ErrorCode::Internal, "text recognition failed on a page");
  }
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it && !it->Empty(tesseract::RIL_SYMBOL)) {
    do {
      if (it->Empty(tesseract::RIL_SYMBOL)) continue;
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
      if (!symbol.text.empty()) line.words.back().symbols.push_back(std::move(symbol));
    } while (it->Next(tesseract::RIL_SYMBOL));
  }
  it.reset();
  api.Clear();
  // Drop what holds no text (a word whose symbols were all empty).
  for (auto& line : lines) {
    std::erase_if(line.words, [](const Word& w) { return w.symbols.empty(); });
  }
  std::erase_if(lines, [](const Line& l) { return l.words.empty(); });
  return lines;
}

}  // namespace pdftools::ocr
