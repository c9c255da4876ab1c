/*
 * Reads facts, text and HTML out of an open PDF, renders its pages to numbered image files, and
 * binds a folder of images back into one PDF. Document wraps one MuPDF document, and the reading
 * functions walk its pages in order and report after each. Rendering spreads pages over threads,
 * holds the results in temporary files and commits them only once the threads have joined without
 * an error or a cancellation. Page images are named by page number, and the folder listing sorts
 * such names by value, so a rendered folder binds back in page order.
 */
#include "pdftools/doc_tools.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/files.h"
#include "common/io_error.h"
#include "common/text.h"
#include "mupdf/mu.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"

namespace fs = std::filesystem;

namespace pdftools {

// The one thing a Document owns; the functions here reach MuPDF through impl().doc. The move
// operations and the destructor are defaulted below this definition because unique_ptr needs the
// complete type to delete it.
struct Document::Impl {
  mu::Document doc;
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

int Document::page_count() const { return impl_->doc.page_count(); }
bool Document::is_locked() const { return impl_->doc.needs_password(); }

Document get_doc(const std::string& filename, const std::string& password) {
  return Document(std::make_unique<Document::Impl>(Document::Impl{mu::Document::open(filename, password)}));
}

// The value is either a string or a long long; get_info uses the number for pageCount only, and
// that comes out here as decimal text.
std::string InfoEntry::value_text() const {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return std::to_string(std::get<long long>(value));
}

InfoRecord get_info(const Document& doc) {
  // Pairs of the name handed to the caller and the key MuPDF is asked for. The order here is the
  // order of the record, with pageCount appended after them.
  static const std::pair<const char*, const char*> kKeys[] = {
      {"format", "format"},         {"title", "info:Title"},
      {"author", "info:Author"},    {"subject", "info:Subject"},
      {"keywords", "info:Keywords"}, {"creator", "info:Creator"},
      {"producer", "info:Producer"}, {"creationDate", "info:CreationDate"},
      {"modDate", "info:ModDate"},  {"trapped", "info:Trapped"},
      {"encryption", "encryption"},
  };
  const mu::Document& d = doc.impl().doc;
  InfoRecord info;
  for (const auto& [key, mupdf_key] : kKeys) {
    auto v = d.metadata(mupdf_key);
    // MuPDF names an unencrypted file's encryption "None"; an absent entry reads as empty.
    if (v && std::string_view(key) == "encryption" && *v == "None") v.reset();
    info.push_back({key, v.value_or("")});
  }
  info.push_back({"pageCount", static_cast<long long>(d.page_count())});
  return info;
}

// The pages' texts are joined with nothing put between them, so any break at a page's end has to
// come from page_text itself.
std::string get_text(const Document& doc, const Progress& progress) {
  progress.check();
  const mu::Document& d = doc.impl().doc;
  std::string text;
  for (int i = 0, n = d.page_count(); i < n; ++i) {
    text += d.page_text(i);
    progress.report(i + 1, n);
  }
  return text;
}

const char* const HTML_TEMPLATE =
    "<!DOCTYPE html>\n<html>\n<head>\n<title>{title}</title>\n"
    "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">\n</head>\n<body>\n{divs}\n</body>\n</html> \n";

std::string get_html(const Document& doc, const Progress& progress) {
  progress.check();
  const mu::Document& d = doc.impl().doc;
  std::string title = d.metadata("info:Title").value_or("");
  std::string divs;
  for (int i = 0, n = d.page_count(); i < n; ++i) {
    divs += d.page_html(i);
    progress.report(i + 1, n);
  }
  // Fill both places in one pass, so braces inside the title or the text stay as they are.
  std::string_view tpl(HTML_TEMPLATE);
  std::string out;
  // An upper bound, since both placeholders drop out of the result; the loop below appends without
  // reallocating.
  out.reserve(tpl.size() + title.size() + divs.size());
  size_t pos = 0;
  while (pos < tpl.size()) {
    // compare cuts its range at the end of the template, so asking for 7 characters with fewer
    // left is merely unequal and never reads past the end.
    if (tpl.compare(pos, 7, "{title}") == 0) {
      out += title;
      pos += 7;
    } else if (tpl.compare(pos, 6, "{divs}") == 0) {
      out += divs;
      pos += 6;
    } else {
      out += tpl[pos++];
    }
  }
  return out;
}

namespace {

// The folder _get_output_folder settles on, without creating it.
std::string output_folder_path(const std::string& output, const std::string& filename) {
  if (!output.empty()) return output;
  fs::path input(filename);
  // Named like the input without its extension; a name such as "...pdf" must not make the folder
  // "..", nor a name with separators one elsewhere, nor one with a line feed a folder named so.
  std::string stem = split_ext(input.filename().string()).first;
  // Where the backslash is no path separator, filename() leaves it inside the name, so the name is
  // taken again from the whole path.
  if (stem.find('\\') != std::string::npos) stem = get_file_name(filename);
  stem = safe_file_name(stem);
  std::string folder = join_path(input.parent_path().string(), stem);
  // Without an extension to drop, the folder would have the path of the input file itself:
  // "docs/scan" gives "docs/scan" again and so becomes "docs/scan.images".
  if (folder == filename) folder += ".images";
  return folder;
}

}  // namespace

std::string _get_output_folder(const std::string& output, const std::string& filename) {
  std::string folder = output_folder_path(output, filename);
  make_output_folder(folder);
  return folder;
}

namespace {

// Renders one page into a temporary file beside its final name; the caller commits it.
std::unique_ptr<AtomicOutput> render_one(const mu::Document& doc, int index, const std::string& path, bool jpeg,
                                         float zoom) try {
  // Rendering comes before the output object is made, so a page that fails to render has no
  // temporary file to clean up. The try covers the whole function body, saving included.
  mu::Pixmap pix = doc.render_page(index, zoom);
  auto out = std::make_unique<AtomicOutput>(path);
  if (jpeg)
    pix.save_jpeg(out->temp_path(), 95);
  else
    pix.save_png(out->temp_path());
  return out;
} catch (const std::bad_alloc&) {
  throw Error(ErrorCode::Unsupported,
              "not enough memory to render page " + std::to_string(index + 1) + " of " + doc.path(), doc.path());
}

}  // namespace

std::vector<std::string> convert_pdf_to_images(const std::string& filename, const std::string& output,
                                               const std::string& type, const std::string& password, const Progress& progress) {
  return convert_pdf_to_images(filename, output, type, password, 0u, progress);
}

std::vector<std::string> convert_pdf_to_images(const std::string& filename, const std::string& output,
                                               const std::string& type, const std::string& password,
                                               unsigned workers, const Progress& progress) {
  PageImageOptions options;
  options.output = output;
  options.type = type;
  options.password = password;
  options.workers = workers;
  return convert_pdf_to_images(filename, options, progress);
}

// Runs in three stages: check the options and open the file, render every page to a temporary
// file, then commit them all. The returned paths are in page order whatever order the threads
// finished in.
std::vector<std::string> convert_pdf_to_images(const std::string& filename, const PageImageOptions& options,
                                               const Progress& progress) {
  progress.check();
  const std::string& type = options.type;
  if (type != "png" && type != "jpg") {
    throw Error(ErrorCode::InvalidArgument, "unsupported image type: " + type + " (png or jpg)");
  }
  if (options.dpi < kMinPageImageDpi || options.dpi > kMaxPageImageDpi) {
    throw Error(ErrorCode::InvalidArgument, "resolution " + std::to_string(options.dpi) + " dpi is out of range (" +
                                                std::to_string(kMinPageImageDpi) + " to " +
                                                std::to_string(kMaxPageImageDpi) + ")");
  }
  const bool jpeg = type == "jpg";
  // PDF units are 1/72 inch, so 144 dpi gives a zoom of 2.
  const float zoom = static_cast<float>(options.dpi / 72.0);
  // Opened before the output folder is made, so a file that cannot be opened leaves no new folder
  // behind.
  Document first = get_doc(filename, options.password);
  const int pages = first.page_count();  // a password that does not open it fails here
  std::error_code ec;
  // Must be asked before _get_output_folder creates the folder; discard later removes only a
  // folder that this run made.
  const bool folder_existed = fs::exists(output_folder_path(options.output, filename), ec);
  const std::string folder = _get_output_folder(options.output, filename);

  std::vector<std::string> paths;
  paths.reserve(static_cast<size_t>(pages));
  for (int i = 0; i < pages; ++i) paths.push_back(join_path(folder, std::to_string(i + 1) + "." + type));
  // Each page waits under a temporary name until every page is done, so that a failed or cancelled
  // run never leaves a half set of images that looks complete.
  std::vector<std::unique_ptr<AtomicOutput>> rendered(static_cast<size_t>(pages));

  unsigned workers = options.workers;
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  // More workers than pages would open the document for nothing: 8 workers on 3 pages become 3.
  // The inner max keeps one worker for a document with no pages.
  workers = std::min<unsigned>(workers, static_cast<unsigned>(std::max(pages, 1)));

  // Pages are handed out one at a time from a shared counter; each worker has its own MuPDF
  // context (per thread) and its own open document, so nothing is shared while rendering.
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  // Starts above every page index, so the first page failure is always recorded.
  int error_page = pages;
  std::mutex progress_mutex;
  long long done = 0;
  auto work = [&](const mu::Document* doc) {
    try {
      // Declared outside the if because doc points into it for the whole loop.
      std::optional<Document> own;
      if (!doc) {
        own.emplace(get_doc(filename, options.password));
        doc = &own->impl().doc;
      }
      // The atomic increment gives each index to one worker only. A failure or cancellation stops
      // workers from starting further pages, while pages already being rendered run to their end.
      for (int i = next++; i < pages && !failed && !progress.cancelled(); i = next++) {
        try {
          // Each worker writes only the slot of its own page and the vector is never resized
          // meanwhile, so no lock is needed.
          rendered[static_cast<size_t>(i)] = render_one(*doc, i, paths[static_cast<size_t>(i)], jpeg, zoom);
          // One report at a time, so the caller's counts only grow.
          std::lock_guard lock(progress_mutex);
          progress.report(++done, pages);
        } catch (...) {
          // Pages can fail out of order: if index 4 fails first and index 2, still rendering,
          // fails after it, the error of index 2 replaces the other.
          std::lock_guard lock(error_mutex);
          if (i < error_page) {  // report the first failing page, as a one-thread run would
            error_page = i;
            error = std::current_exception();
          }
          failed = true;
        }
      }
    } catch (...) {
      std::lock_guard lock(error_mutex);
      // Reached when a worker cannot open its own document. error_page is left alone, so a page
      // failure recorded later still takes the place of this error.
      if (!error) error = std::current_exception();
      failed = true;
    }
  };
  auto discard = [&] {
    rendered.clear();  // removes the temporary files
    // The error code overload does not throw, so a folder that cannot be removed does not hide the
    // error that led here.
    if (!folder_existed) fs::remove(folder, ec);  // only when empty
  };
  std::vector<std::thread> threads;
  // Counting starts at 1 because the calling thread is a worker too, using the document already
  // open: 4 workers mean 3 new threads.
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(work, nullptr);
  work(&first.impl().doc);
  // After the joins, error and rendered can be read without a lock.
  for (auto& t : threads) t.join();
  if (error || progress.cancelled()) {
    discard();
    // A recorded error takes precedence over a cancellation.
    if (error) std::rethrow_exception(error);
    progress.check();
  }
  try {
    for (auto& out : rendered) out->commit();
  } catch (...) {
    discard();
    throw;
  }
  return paths;
}

// Numeric names compare by value, so "2" comes before "10", which plain text order would reverse.
// Keys of different kinds have no order and throw.
bool FilenameKey::operator<(const FilenameKey& other) const {
  if (numeric != other.numeric) throw Error(ErrorCode::Unsupported, "cannot sort the images: the folder mixes numeric and text file names");
  return numeric ? compare_decimal(digits, other.digits) < 0 : text < other.text;
}

// Only the name without folder and extension counts: "pages/12.png" is keyed by "12".
FilenameKey _filename_key(const std::string& path) {
  std::string stem = split_ext(base_name(path)).first;
  FilenameKey key;
  if (auto v = decimal_value(stem)) {
    key.numeric = true;
    key.digits = *v;
  } else {
    key.text = stem;
  }
  return key;
}

// A path that is not a folder gives an empty list rather than an error. Names starting with a dot
// are skipped; every other entry counts whatever its extension, so "notes.txt" beside "1.png" is
// refused as a mix.
std::vector<std::string> get_images(const std::string& folder) {
  std::vector<std::pair<FilenameKey, std::string>> entries;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) {
    fs::directory_iterator it(folder, ec);
    if (ec) throw io_error(ec.value(), IoSide::Input, "cannot list the folder", folder);
    for (const auto& entry : it) {
      std::string name = entry.path().filename().string();
      if (name.empty() || name[0] == '.') continue;
      std::string path = join_path(folder, name);
      entries.emplace_back(_filename_key(path), path);
    }
  }
  bool has_number = false, has_text = false;
  for (const auto& e : entries) (e.first.numeric ? has_number : has_text) = true;
  // Checked before sorting, because the key comparison would otherwise throw from inside the sort
  // with a message that does not name the folder.
  if (has_number && has_text) {
    throw Error(ErrorCode::Unsupported, "cannot sort the images of " + folder + ": it mixes numeric and text file names");
  }
  // Names with equal keys, such as "1.png" and "1.jpg", stay in the order the folder listing gave
  // them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (auto& e : entries) paths.push_back(std::move(e.second));
  return paths;
}

void make_pdf_from_images(const std::string& folder, const std::string& output, const Progress& progress) {
  progress.check();
  std::vector<std::string> images = get_images(folder);
  if (images.empty()) throw Error(ErrorCode::InputMissing, "no image found in " + folder, folder);
  make_pdf_from_image_files(images, output, progress);
}

void make_pdf_from_image_files(const std::vector<std::string>& images, const std::string& output,
                               const Progress& progress) {
  progress.check();
  if (images.empty()) throw Error(ErrorCode::InvalidArgument, "no image to bind into " + output, output);
  AtomicOutput out(output);
  mu::write_images_as_pdf(images, out.temp_path(), 100.0, progress);
  // Last chance to cancel: after this the finished file is committed to its final name.
  progress.check();
  out.commit();
}

}  // namespace pdftools
