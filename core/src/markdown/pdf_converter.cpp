// The Markdown conversion driver: page by page, analyse, cut into piles, make Markdown; write once
// every page is done. Only one page's layout is held at a time, so memory does not grow with the
// document; images wait in a staging folder until the conversion has succeeded.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "common/files.h"
#include "markdown/measure.h"
#include "markdown/measured_syntax.h"
#include "common/text.h"
#include "markdown/parser.h"
#include "markdown/syntax.h"
#include "markdown/writer.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"
#include "pdftools/markdown.h"

namespace pdftools {

namespace fs = std::filesystem;

namespace {

// The output folder, created when missing, and a staging folder inside it for the images. Unless
// committed, the staging folder goes, and so does the output folder when this run created it and
// left it empty: a failed or cancelled conversion leaves nothing behind.
class Outputs {
 public:
  explicit Outputs(const std::string& folder) : folder_(folder) {
    std::error_code ec;
    created_ = !fs::exists(fs::path(folder), ec);
    make_output_folder(folder);
    std::string pattern = join_path(folder, ".pdf2md-XXXXXX");
    if (!mkdtemp(pattern.data())) {
      cleanup();
      throw Error(ErrorCode::OutputNotWritable, "cannot write into the output folder", folder);
    }
    staging_ = pattern;
  }
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;
  ~Outputs() { cleanup(); }

  const std::string& staging() const { return staging_; }

  // Moves the staged images into the output's images folder (replacing files of the same name).
  void commit_images() {
    fs::path staged = fs::path(staging_) / "images";
    std::error_code ec;
    if (!fs::is_directory(staged, ec)) return;
    fs::path images = fs::path(folder_) / "images";
    fs::create_directories(images, ec);
    if (!fs::is_directory(images, ec))
      throw Error(ErrorCode::OutputNotWritable, "cannot create the images folder", images.string());
    for (const auto& entry : fs::directory_iterator(staged)) {
      fs::rename(entry.path(), images / entry.path().filename(), ec);
      if (ec) throw Error(ErrorCode::OutputNotWritable, "cannot move an image into place", (images / entry.path().filename()).string());
    }
  }
  void done() { committed_ = true; }

 private:
  void cleanup() {
    std::error_code ec;
    if (!staging_.empty()) fs::remove_all(fs::path(staging_), ec);
    staging_.clear();
    if (created_ && !committed_ && fs::is_empty(fs::path(folder_), ec)) fs::remove(fs::path(folder_), ec);
  }

  std::string folder_;
  std::string staging_;
  bool created_ = false;
  bool committed_ = false;
};

// The measured rules read the whole document before they classify a line. The first pass keeps
// what the second needs in a file, not in memory: each page's frame, the rows of its text piles and
// the finished markup of its tables and images, in order.
class Spool {
 public:
  explicit Spool(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "w+b")) {
    if (!file_) throw Error(ErrorCode::OutputNotWritable, "cannot write a temporary file", path);
  }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool() {
    if (file_) std::fclose(file_);
  }

  void page(const markdown::PageFrame& f) {
    put('P');
    put(f.number);
    put(f.width);
    put(f.height);
  }
  void rows(const std::vector<markdown::Row>& rows) {
    put('R');
    put(static_cast<uint32_t>(rows.size()));
    for (const markdown::Row& r : rows) {
      put(r.box.x0);
      put(r.box.y0);
      put(r.box.x1);
      put(r.box.y1);
      put(r.size);
      put(static_cast<uint8_t>((r.bold ? 1 : 0) | (r.italic ? 2 : 0)));
      text(r.text);
    }
  }
  void markup(const std::string& md) {
    put('M');
    text(md);
  }
  // Ends writing and goes back to the start for reading.
  void rewind() {
    if (std::fflush(file_) != 0 || std::ferror(file_)) throw Error(ErrorCode::DiskFull, "cannot write a temporary file", path_);
    std::rewind(file_);
  }

  enum class Item { page, rows, markup, end };
  Item next(markdown::PageFrame& frame, std::vector<markdown::Row>& rows, std::string& md) {
    int tag = std::fgetc(file_);
    if (tag == EOF) return Item::end;
    if (tag == 'P') {
      get(frame.number);
      get(frame.width);
      get(frame.height);
      return Item::page;
    }
    if (tag == 'R') {
      uint32_t n = 0;
      get(n);
      rows.assign(n, markdown::Row{});
      for (markdown::Row& r : rows) {
        get(r.box.x0);
        get(r.box.y0);
        get(r.box.x1);
        get(r.box.y1);
        get(r.size);
        uint8_t flags = 0;
        get(flags);
        r.bold = flags & 1;
        r.italic = flags & 2;
        read_text(r.text);
      }
      return Item::rows;
    }
    if (tag == 'M') {
      read_text(md);
      return Item::markup;
    }
    throw Error(ErrorCode::Internal, "a temporary file of the conversion is damaged");
  }

 private:
  template <class T>
  void put(const T& v) {
    if (std::fwrite(&v, sizeof v, 1, file_) != 1) throw Error(ErrorCode::DiskFull, "cannot write a temporary file", path_);
  }
  template <class T>
  void get(T& v) {
    if (std::fread(&v, sizeof v, 1, file_) != 1) throw Error(ErrorCode::Internal, "a temporary file of the conversion is damaged");
  }
  void text(const std::string& s) {
    put(static_cast<uint32_t>(s.size()));
    if (!s.empty() && std::fwrite(s.data(), 1, s.size(), file_) != s.size())
      throw Error(ErrorCode::DiskFull, "cannot write a temporary file", path_);
  }
  void read_text(std::string& s) {
    uint32_t n = 0;
    get(n);
    s.resize(n);
    if (n && std::fread(s.data(), 1, n, file_) != n) throw Error(ErrorCode::Internal, "a temporary file of the conversion is damaged");
  }

  std::string path_;
  std::FILE* file_;
};

// Image names in an images folder: those of its files, and those that conversions of this process
// have given images (moved there, or not yet). Two documents converted into one folder (at once,
// or one after the other) never give two images one name: a later one would replace the earlier
// one's picture under its link. Names stay taken for the life of the process: a conversion that
// began before another ended must not pick the names that one has just moved in.
class ImageNames {
 public:
  explicit ImageNames(std::string folder) : folder_(std::move(folder)) {
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(folder_), ec), end; !ec && it != end; it.increment(ec)) {
      used_.insert(split_ext(it->path().filename().string()).first);
    }
  }

  // Saves the pile's image under a name no other image of the folder has: the name is taken under
  // the lock, the image written outside it.
  void save(const markdown::Writer& writer, markdown::Pile& pile) {
    writer.save_pile_image(pile, [this](const std::string& base) {
      std::lock_guard lock(mutex());
      auto& taken = claimed()[folder_];
      std::string stem = base;
      for (int k = 2; used_.count(stem) || taken.count(stem); ++k) stem = base + "-" + std::to_string(k);
      used_.insert(stem);
      taken.insert(stem);
      return stem;
    });
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<std::string, std::set<std::string>>& claimed() {
    static auto* names = new std::map<std::string, std::set<std::string>>;  // used until the very end
    return *names;
  }
  std::string folder_;
  std::set<std::string> used_;
};

}  // namespace

std::string pdf2markdown(const std::string& in_file, const std::string& out_file, bool gitbook, const Progress& progress) {
  MarkdownOptions options;
  options.gitbook = gitbook;
  return pdf2markdown(in_file, out_file, options, progress);
}

std::string pdf2markdown(const std::string& in_file, const std::string& out_file, const MarkdownOptions& options,
                         const Progress& progress) {
  progress.check();
  const bool gitbook = options.gitbook;
  const bool measured = options.rules == MarkdownRules::measured;
  layout::AnalyseOptions analyse;
  analyse.keep_glyphs = true;  // lines that cross a table's cell borders are cut at them
  analyse.password = options.password;
  layout::Analyser document(in_file, analyse);
  if (!gitbook) output_file(out_file, output_base_name(in_file) + ".md");  // a name too long fails before the work
  const int pages = document.page_count();
  Outputs outputs(out_file);

  auto syntax = std::make_shared<markdown::UrbanSyntax>();
  markdown::Writer writer;
  writer.set_syntax(syntax);
  writer.set_path(outputs.staging());  // images are staged first
  writer.set_title(out_file + "/" + output_base_name(in_file));
  if (gitbook) writer.set_mode("gitbook");

  // The Markdown goes straight to a temporary file beside its final name, renamed into place at the
  // end (removed on failure or cancel).
  std::optional<AtomicOutput> md_out;
  std::ofstream md_stream;
  if (!gitbook) {
    md_out.emplace(writer.get_location());
    md_stream.open(md_out->temp_path(), std::ios::binary | std::ios::trunc);
    if (!md_stream) throw Error(ErrorCode::OutputNotWritable, "cannot write the Markdown file", writer.get_location());
  }
  char last = '\n';  // the last character written, '\n' at the start
  markdown::BookBuilder book(measured, output_base_name(in_file));
  auto write = [&](const std::string& md, bool table, bool title) {
    if (gitbook) {
      book.add(md, title);
      return;
    }
    // Table markup is an HTML block, which must begin a line: after a paragraph that ran on
    // without a line break the table would otherwise show as raw markup.
    if (table && last != '\n') md_stream << "\n\n";
    md_stream << md;
    if (!md.empty()) last = md.back();
    if (!md_stream) throw Error(ErrorCode::DiskFull, "cannot write the Markdown file", writer.get_location());
  };

  std::optional<Spool> spool;
  markdown::DocumentMeasurer measurer;
  if (measured) spool.emplace(join_path(outputs.staging(), "pages"));
  ImageNames image_names(join_path(out_file, "images"));
  progress.report(0, pages);
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<layout::PageLayout> layout = document.analyse(i);
    markdown::Pile page;
    page.set_i_path(out_file);
    page.parse_layout(*layout);
    const markdown::PageFrame frame{i + 1, layout->box.width(), layout->box.height()};
    if (spool) spool->page(frame);
    for (markdown::Pile& pile :
         markdown::place_loose_lines(markdown::with_text_tables(*layout, page, page.split_piles()))) {
      if (pile.kind() == markdown::PileKind::image) image_names.save(writer, pile);  // before its link is made
      if (spool && pile.kind() == markdown::PileKind::paragraph) {
        std::vector<markdown::Row> rows = markdown::make_rows(pile.texts);
        measurer.add_rows(frame, rows);
        spool->rows(rows);
        continue;
      }
      std::string md = pile.gen_markdown(*syntax);
      if (spool)
        spool->markup(md);
      else
        write(md, pile.kind() == markdown::PileKind::table, false);
    }
    progress.report(i + 1, pages);
  }

  if (spool) {
    // Second pass: the rows classified with what the whole document showed.
    const markdown::MeasuredSyntax measured_syntax(measurer.finish());
    markdown::MeasuredEmitter emitter(measured_syntax, [&](const std::string& md, bool title) { write(md, false, title); });
    spool->rewind();
    // One page at a time: its rows show its margins before any is classified.
    markdown::PageFrame frame, next_frame;
    std::vector<std::vector<markdown::Row>> piles;  // a pile of markup is one row holding it
    std::vector<bool> markup;
    auto flush_page = [&] {
      std::vector<const markdown::Row*> all;
      for (size_t k = 0; k < piles.size(); ++k)
        if (!markup[k])
          for (const markdown::Row& r : piles[k]) all.push_back(&r);
      emitter.begin_page(frame, all);
      for (size_t k = 0; k < piles.size(); ++k) {
        if (markup[k])
          emitter.add_markup(piles[k].front().text);
        else
          emitter.add_rows(piles[k]);
      }
      piles.clear();
      markup.clear();
    };
    std::vector<markdown::Row> rows;
    std::string md;
    for (;;) {
      auto item = spool->next(next_frame, rows, md);
      if (item == Spool::Item::end) break;
      if (item == Spool::Item::page) {
        progress.check();
        flush_page();
        frame = next_frame;
      }
      if (item == Spool::Item::rows) {
        piles.push_back(std::move(rows));
        markup.push_back(false);
      }
      if (item == Spool::Item::markup) {
        markdown::Row holder;
        holder.text = std::move(md);
        piles.push_back({std::move(holder)});
        markup.push_back(true);
      }
    }
    flush_page();
    emitter.finish();
  }

  if (gitbook && !book.book()) throw Error(ErrorCode::Unsupported, "The Markdown has no level-1 heading (\"# \") to start the book", in_file);
  // Neither text nor images: an empty file would look like a conversion that worked.
  if (!gitbook && last == '\n' && md_stream.tellp() == 0) {
    throw Error(ErrorCode::NoText, std::string(error_code_text(ErrorCode::NoText)) + ": " + in_file, in_file);
  }
  outputs.commit_images();
  if (gitbook) {
    writer._write_gitbook_from_intermediate(*book.book());
  } else {
    md_stream.close();
    if (md_stream.fail()) throw Error(ErrorCode::DiskFull, "cannot write the Markdown file", writer.get_location());
    md_out->commit();
  }
  outputs.done();
  std::string location = writer.get_location();
  progress.note(Note::Kind::info, "Your markdown is at " + location);
  return location;
}

}  // namespace pdftools
