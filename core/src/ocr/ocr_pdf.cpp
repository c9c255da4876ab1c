// Making scanned pages searchable: pages without text are rendered, recognised in parallel (one
// MuPDF document and one Tesseract engine per worker), and get an invisible text layer written
// with qpdf over their untouched content.
#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/files.h"
#include "mupdf/mu.h"
#include "mupdf/ocr_pages.h"
#include "ocr/engine.h"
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
  const int threads = options.threads > 0 ? options.threads : cores;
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

  // Which pages to recognise.
  std::vector<char> todo(static_cast<size_t>(pages), 0);
  run_parallel<Reader>(pages, threads, stop, [&](Reader& r, int i) {
    progress.check();
    const mu::PageText kind = mu::page_text_kind(open(r), i);
    // With `force` every page is recognised but those whose text came from an earlier
    // recognition: a second invisible layer would only double the text.
    todo[static_cast<size_t>(i)] = kind == mu::PageText::None || (options.force && kind == mu::PageText::Text);
  });
  progress.check();
  std::vector<int> jobs;
  for (int i = 0; i < pages; ++i) {
    if (todo[static_cast<size_t>(i)]) jobs.push_back(i);
  }

  // Recognition: each worker renders, recognises and drops one page image at a time.
  const auto total = static_cast<long long>(jobs.size());
  std::vector<ocr::TextLayer> layers(jobs.size());
  std::atomic<long long> done{0};
  progress.report(0, total);
  run_parallel<Reader>(static_cast<int>(jobs.size()), threads, stop, [&](Reader& r, int j) {
    const int page = jobs[static_cast<size_t>(j)];
    const mu::Document& doc = open(r);
    if (!r.engine) r.engine = std::make_unique<ocr::Engine>(tessdata, options.languages);
    std::vector<ocr::Line> lines;
    std::vector<ocr::Rule> rules;
    std::array<double, 6> to_user{};
    {
      const mu::GreyPage image = mu::render_for_recognition(doc, page, options.dpi, in_file, &stop);
      progress.check();
      to_user = image.to_user;
      const ocr::GreyImage view{image.width, image.height, image.stride, image.samples.data()};
      rules = ocr::find_rules(view, options.dpi);
      lines = r.engine->recognise(view, options.dpi, stopped);
    }
    auto& layer = layers[static_cast<size_t>(j)];
    layer = ocr::build_text_layer(lines, to_user);
    layer.rule_paths = ocr::rule_paths(rules, to_user);
    progress.report(++done, total);
  });
  progress.check();

  for (size_t j = 0; j < jobs.size(); ++j) writer.add_layer(jobs[j], layers[j]);
  writer.write(out.temp_path(), progress);
  progress.check();
  out.commit();
  return output;
}

}  // namespace pdftools
