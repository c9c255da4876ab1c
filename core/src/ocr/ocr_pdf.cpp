// Making scanned pages searchable: pages without text are rendered, recognised in parallel (one
// MuPDF document and one Tesseract engine per worker), and get an invisible text layer written
// with qpdf over their untouched content.
#include <algorithm>
#include <atomic>
#include <functional>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/files.h"
#include "mupdf/mu.h"
#include "mupdf/ocr_pages.h"
#include "ocr/engine.h"
#include "ocr/ink_fit.h"
#include "ocr/latin_runs.h"
#include "ocr/rules.h"
#include "ocr/text_layer.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"
#include "pdftools/ocr.h"
#include "qpdf/ocr_layer.h"

namespace pdftools {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> split_languages(const std::string& languages) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t plus = languages.find('+', start);
    std::string name = languages.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (name.empty()) throw Error(ErrorCode::InvalidArgument, "not a list of recognition languages: \"" + languages + "\"");
    names.push_back(std::move(name));
    if (plus == std::string::npos) return names;
    start = plus + 1;
  }
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The trained data folder, once every language asked for is known to be in it.
std::string checked_tessdata(const std::string& languages) {
  const std::string folder = ocr::tessdata_folder();
  if (folder.empty()) {
    throw Error(ErrorCode::MissingTool,
                "no text recognition data is installed (Tesseract's tessdata, e.g. the packages tesseract-ocr-chi-sim "
                "and tesseract-ocr-eng)");
  }
  const auto installed = ocr::languages_in(folder);
  for (const auto& name : split_languages(languages)) {
    if (std::find(installed.begin(), installed.end(), name) == installed.end()) {
      throw Error(ErrorCode::InvalidArgument,
                  "the recognition language \"" + name + "\" is not installed; installed: " + joined(installed));
    }
  }
  return folder;
}

// Runs `work(worker, index)` for every index below `count` on `threads` threads, each with a worker
// state of its own made in (and dropped by) its thread. The first failure stops the others and is
// rethrown; `stop` tells the work to give up early.
template <class State, class Work>
void run_parallel(int count, int threads, std::atomic<bool>& stop, const Work& work) {
  std::atomic<int> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto run = [&] {
    try {
      State state;
      for (int i = next++; i < count && !stop; i = next++) work(state, i);
    } catch (...) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      stop = true;
    }
  };
  threads = std::max(1, std::min(threads, count));
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(run);
  run();
  for (auto& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

// Turning a page image by quarter turns clockwise. The pixel at (x, y) of the turned image was at
// `from(x, y)` before: for one turn (x, y) <- (y, H - x), two (W - x, H - y), three (W - y, x), in
// pixel corners (W, H the size before).
std::array<double, 6> turn_matrix(int turns, int w, int h) {
  switch (turns & 3) {
    case 1: return {0, -1, 1, 0, 0, double(h)};
    case 2: return {-1, 0, 0, -1, double(w), double(h)};
    case 3: return {0, 1, -1, 0, double(w), 0};
    default: return {1, 0, 0, 1, 0, 0};
  }
}

// a then b, as PDF matrices [a b c d e f] compose.
std::array<double, 6> concat(const std::array<double, 6>& a, const std::array<double, 6>& b) {
  return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
          a[2] * b[1] + a[3] * b[3], a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
}

mu::GreyPage turned(const mu::GreyPage& in, int turns) {
  turns &= 3;
  mu::GreyPage out;
  const int w = in.width, h = in.height;
  out.width = turns % 2 ? h : w;
  out.height = turns % 2 ? w : h;
  out.stride = out.width;
  out.dpi = in.dpi;
  out.image_grid = in.image_grid;
  out.samples.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
  for (int y = 0; y < out.height; ++y) {
    unsigned char* row = out.samples.data() + static_cast<size_t>(y) * static_cast<size_t>(out.stride);
    for (int x = 0; x < out.width; ++x) {
      const int sx = turns == 1 ? y : turns == 2 ? w - 1 - x : turns == 3 ? w - 1 - y : x;
      const int sy = turns == 1 ? h - 1 - x : turns == 2 ? h - 1 - y : turns == 3 ? x : y;
      row[x] = in.samples[static_cast<size_t>(sy) * static_cast<size_t>(in.stride) + static_cast<size_t>(sx)];
    }
  }
  out.to_user = concat(turn_matrix(turns, w, h), in.to_user);
  return out;
}

// A page read: its lines fitted to their ink, the rules found in the same image, and how that
// image's pixels map to the page.
struct Reading {
  ocr::Recognition found;
  std::vector<ocr::Rule> rules;
  std::array<double, 6> to_user{};
};

bool has_ink(const ocr::GreyImage& image, const ocr::Box& box) {
  int dark = 0;
  for (int y = box.top; y < box.bottom; ++y) {
    const unsigned char* row = image.samples + static_cast<size_t>(y) * static_cast<size_t>(image.stride);
    for (int x = box.left; x < box.right; ++x) dark += row[x] < 128;
    if (dark >= 8) return true;
  }
  return false;
}

// Rules first: the cells of ruled tables are read one by one (a line of text never runs from one
// cell into the next, shaded cells get a threshold of their own), then the rest of the page.
Reading read_page(ocr::Engine& engine, ocr::LatinReader* latin, const mu::GreyPage& image,
                  const std::function<bool()>& stop) {
  Reading reading;
  const ocr::GreyImage view{image.width, image.height, image.stride, image.samples.data()};
  reading.rules = ocr::find_rules(view, image.dpi);
  std::vector<ocr::Box> cells = ocr::find_cells(reading.rules, image.width, image.height, image.dpi);
  std::erase_if(cells, [&](const ocr::Box& b) { return !has_ink(view, b); });
  reading.found = engine.recognise(view, image.dpi, cells, stop);
  ocr::fit_to_ink(reading.found.lines, view, reading.rules);
  if (latin) {
    // What the CJK model read as Latin text, read again by the Latin languages.
    const auto runs = ocr::latin_runs(reading.found.lines, reading.rules, image.width, image.height);
    std::vector<ocr::Line> again = latin->read(view, image.dpi, [&] {
      std::vector<ocr::Box> boxes;
      for (const auto& run : runs) boxes.push_back(run.box);
      return boxes;
    }(), stop);
    // The new words' boxes are Tesseract's again: every line is fitted anew (the others stay put).
    if (!ocr::take_rereads(reading.found.lines, runs, std::move(again)).empty()) {
      ocr::fit_to_ink(reading.found.lines, view, reading.rules);
    }
  }
  ocr::pair_brackets(reading.found.lines);
  reading.to_user = image.to_user;
  return reading;
}

// Whether what came back reads like a page that does not stand upright: mostly text Tesseract
// itself found turned, or much it is unsure of (a page upside down reads as low-confidence noise;
// a few words say too little to tell).
bool looks_turned(const ocr::Recognition& found) {
  return found.sideways * 2 > found.symbols || (found.symbols >= 20 && found.confidence < 70);
}

// Whether the reading of the turned page is the better one.
bool reads_better(const ocr::Recognition& turned_page, const ocr::Recognition& as_drawn) {
  if (turned_page.symbols == 0) return false;
  if (as_drawn.sideways * 2 > as_drawn.symbols && turned_page.sideways * 2 <= turned_page.symbols) return true;
  return turned_page.confidence > as_drawn.confidence + 5;
}

// Memory a worker needs at most for an A4 scan at 300 dpi (its engine, the page's pixels and
// Tesseract's copies of them), and the process beside it, in MiB.
constexpr long kWorkerMiB = 160, kBaseMiB = 80;

// Fewer workers than asked when the memory free for them would not hold them (a worker more than
// memory allows slows every worker down by swapping, or ends the run); one at least.
int workers_for_memory(int wanted) {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  long kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") {
      const long fit = (kib / 1024 - kBaseMiB) / kWorkerMiB;
      return static_cast<int>(std::clamp<long>(fit, 1, wanted));
    }
  }
  return wanted;  // not known: as asked
}

}  // namespace

std::vector<std::string> ocr_languages() {
  const std::string folder = ocr::tessdata_folder();
  return folder.empty() ? std::vector<std::string>{} : ocr::languages_in(folder);
}

std::string ocr_pdf(const std::string& in_file, const std::string& out_dir, const OcrOptions& options,
                    const Progress& progress) {
  progress.check();
  if (options.dpi < 72 || options.dpi > 1200) {
    throw Error(ErrorCode::InvalidArgument,
                "the recognition resolution must be between 72 and 1200 dpi, not " + std::to_string(options.dpi));
  }
  if (options.threads < 0) throw Error(ErrorCode::InvalidArgument, "the number of threads cannot be negative");
  const std::string tessdata = checked_tessdata(options.languages);
  std::error_code ec;
  require_input_file(in_file);
  require_output_folder(out_dir);
  const std::string output = output_file(out_dir, output_base_name(in_file) + ".pdf");
  // The searchable copy is named after the input: in the input's own folder it replaces the scan,
  // only when asked to (the copy is written aside and renamed over it at the end).
  if (!options.overwrite && fs::equivalent(output, in_file, ec)) {
    throw Error(ErrorCode::InvalidArgument,
                "the searchable copy would replace " + in_file + ": allow it, or choose another output folder",
                in_file);
  }

  // Both readers must accept the file before any work: MuPDF draws the pages, qpdf writes them.
  int pages = 0;
  {
    mu::Document doc = mu::Document::open(in_file, options.password);
    if (doc.needs_password()) {
      throw Error(ErrorCode::WrongPassword,
                  options.password.empty() ? in_file + " is password-protected: a password is needed to open it"
                                           : "the password does not open " + in_file,
                  in_file);
    }
    pages = doc.page_count();
  }
  qp::TextLayerWriter writer(in_file, options.password);
  if (writer.page_count() != pages) {
    throw Error(ErrorCode::Damaged,
                "the PDF is damaged: " + in_file + " (its page tree reads as " + std::to_string(pages) + " and " +
                    std::to_string(writer.page_count()) + " pages)",
                in_file);
  }
  AtomicOutput out(output);  // a folder that cannot be written fails here, before the long work

  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int threads = workers_for_memory(options.threads > 0 ? options.threads : cores);
  std::atomic<bool> stop{false};
  auto stopped = [&] { return stop.load(std::memory_order_relaxed) || progress.cancelled(); };

  struct Reader {
    std::optional<mu::Document> doc;
    std::unique_ptr<ocr::Engine> engine;
  };
  auto open = [&](Reader& r) -> const mu::Document& {
    if (!r.doc) r.doc = mu::Document::open(in_file, options.password);
    return *r.doc;
  };

  // Which pages to recognise: with `force` every page (an earlier invisible layer is replaced),
  // otherwise those without text.
  std::vector<char> todo(static_cast<size_t>(pages), options.force);
  if (!options.force) {
    run_parallel<Reader>(pages, threads, stop, [&](Reader& r, int i) {
      progress.check();
      todo[static_cast<size_t>(i)] = !mu::page_has_text(open(r), i);
    });
  }
  progress.check();
  std::vector<int> jobs;
  for (int i = 0; i < pages; ++i) {
    if (todo[static_cast<size_t>(i)]) jobs.push_back(i);
  }

  // Recognition: each worker renders, recognises and drops one page image at a time.
  const auto total = static_cast<long long>(jobs.size());
  std::vector<ocr::TextLayer> layers(jobs.size());
  std::vector<int> page_turns(jobs.size(), 0);
  ocr::OrientationDetector orientation(tessdata);
  // Chinese (or another CJK language) first: the languages after it read Latin text apart, one
  // reader for all workers.
  const auto split = ocr::split_cjk_first(options.languages);
  const std::unique_ptr<ocr::LatinReader> latin =
      split ? std::make_unique<ocr::LatinReader>(tessdata, split->second) : nullptr;
  std::atomic<long long> done{0};
  progress.report(0, total);
  run_parallel<Reader>(static_cast<int>(jobs.size()), threads, stop, [&](Reader& r, int j) {
    const int page = jobs[static_cast<size_t>(j)];
    const mu::Document& doc = open(r);
    if (!r.engine) r.engine = std::make_unique<ocr::Engine>(tessdata, split ? split->first : options.languages);
    Reading reading;
    {
      // Forced over text: what is text already is not read again (a second copy of it).
      const mu::GreyPage image = mu::render_for_recognition(doc, page, options.dpi, options.force, in_file, &stop);
      progress.check();
      reading = read_page(*r.engine, latin.get(), image, stopped);
      // A page scanned sideways or upside down: read again the way up Tesseract's orientation
      // data says, and shown that way (/Rotate) when that reads better.
      if (looks_turned(reading.found)) {
        const std::optional<int> turns =
            orientation.turns_to_upright({image.width, image.height, image.stride, image.samples.data()}, image.dpi);
        if (turns && *turns != 0) {
          progress.check();
          Reading again = read_page(*r.engine, latin.get(), turned(image, *turns), stopped);
          if (reads_better(again.found, reading.found)) {
            reading = std::move(again);
            page_turns[static_cast<size_t>(j)] = *turns;
          }
        }
      }
    }
    auto& layer = layers[static_cast<size_t>(j)];
    layer = ocr::build_text_layer(reading.found.lines, reading.to_user, reading.rules);
    layer.rule_paths = ocr::rule_paths(reading.rules, reading.to_user);
    progress.report(++done, total);
  });
  progress.check();

  for (size_t j = 0; j < jobs.size(); ++j) {
    if (options.force) writer.remove_invisible_text(jobs[j]);
    writer.add_layer(jobs[j], layers[j]);
    if (page_turns[j]) writer.turn_page(jobs[j], page_turns[j]);
  }
  writer.write(out.temp_path(), progress);
  progress.check();
  out.commit();
  return output;
}

}  // namespace pdftools
