/*
 * Turns piles into Markdown text and stores it as one file or as a tree of book files, with the
 * images beside it. `write` picks the layout by mode and needs a syntax set beforehand. An image
 * must be saved before its pile's Markdown is made, because saving records the file name in the
 * pile. For a book, the piles' text goes through `BookBuilder`, which files each line under the
 * book, a chapter or a section, and the result is then written out. `_title` is the path of the
 * text output, while images go below `_path`.
 */
#include "markdown/writer.h"

#include <filesystem>
#include <set>

#include "common/files.h"
#include "pdftools/error.h"

namespace pdftools::markdown {

namespace fs = std::filesystem;

namespace {

void mkdir_anyway(const std::string& folder) { make_output_folder(folder); }

// A resource name made safe as a file name: no separators, no "." or "..", no control characters.
std::string safe_stem(const std::string& name) {
  std::string s;
  for (char ch : name) {
    // Bytes of a multi-byte UTF-8 character are negative where char is signed; without the cast
    // they would pass for control characters and be replaced.
    unsigned char u = static_cast<unsigned char>(ch);
    bool bad = ch == '/' || ch == '\\' || ch == ':' || ch == '*' || ch == '?' || ch == '"' || ch == '<' ||
               ch == '>' || ch == '|' || u < 0x20;
    s += bad ? '_' : ch;
  }
  // An empty name becomes "image" and ".." becomes "image..". Different names can end up equal
  // here, as "a/b" and "a:b" both give "a_b", so callers must still keep the results distinct.
  if (s.empty() || s == "." || s == "..") s = "image" + s;
  return s;
}

// Line feeds go between lines only, so the text ends in one only if the last line is empty.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string Writer::get_location() const {
  if (_mode == "simple") return _title + ".md";
  if (_mode == "gitbook") return _title;
  throw Error(ErrorCode::Internal, "Unsupported mode: " + _mode);
}

void Writer::write(std::vector<Pile>& piles) {
  // The code that makes the Markdown dereferences `_syntax` unchecked, so this test has to come
  // first.
  if (!_syntax) throw Error(ErrorCode::Internal, "The writer has no syntax");
  if (_mode == "simple") return _write_simple(piles);
  if (_mode == "gitbook") return _write_gitbook(piles);
  throw Error(ErrorCode::Internal, "Unsupported mode: " + _mode);
}

// A missing stream is an error, but an image that cannot be turned into a file gives an empty
// name, and the caller carries on.
std::string Writer::_save_image(const Element& image, const std::string& folder, const std::string& stem) const {
  if (!image.image || !image.image->has_stream) throw Error(ErrorCode::Internal, "No stream found");
  const layout::ImageData& data = *image.image;
  // The type is appended to the stem as it is, so it must include the dot. An empty one means the
  // stored bytes are not a known image file and have to be decoded.
  std::string type = determine_image_type(data.raw.substr(0, 4));
  std::string bytes;
  if (!type.empty()) {
    bytes = data.raw;  // a complete image file as stored (JPEG above all): kept byte for byte
  } else if (data.decoder) {
    try {
      bytes = data.decoder->to_png();
      type = ".png";
    } catch (const Error& e) {
      // Undecodable (damaged, or too large to decode): its stored bytes are no image file a
      // reader could open, so it is left out, like the viewer leaves it blank.
      if (e.code() == ErrorCode::Cancelled) throw;
      return {};
    }
  } else {
    return {};
  }
  std::string file = stem + type;
  // The folder is made only once there are bytes to store, so images that are left out do not
  // create it.
  mkdir_anyway(folder);
  write_file_atomically(join_path(folder, file), bytes);
  return file;
}

void Writer::save_pile_image(Pile& pile, std::set<std::string>& used) const {
  // Every page names its images afresh ("Im0" …): later images of a name get "-2", "-3" …
  save_pile_image(pile, [&used](const std::string& base) {
    // If "Im0" and "Im0-2" are both taken, the next "Im0" becomes "Im0-3". The stem is claimed
    // before the image is saved, so an image that is then left out still uses up its name.
    std::string stem = base;
    for (int k = 2; used.count(stem); ++k) stem = base + "-" + std::to_string(k);
    used.insert(stem);
    return stem;
  });
}

void Writer::save_pile_image(Pile& pile, const std::function<std::string(const std::string& base)>& choose) const {
  // The pile must be an image pile, as the pointer is used unchecked.
  const Element* image = pile.get_image();
  pile.image_file = _save_image(*image, _path + "/images", choose(safe_stem(image->image ? image->image->name : std::string())));
  // Keeps an image that was tried and dropped distinct from one that was never saved; `image_file`
  // is empty in both cases.
  pile.image_left_out = pile.image_file.empty();
}

void Writer::_save_images(std::vector<Pile>& piles) const {
  std::set<std::string> used;
  for (Pile& p : piles)
    if (p.kind() == PileKind::image) save_pile_image(p, used);
}

// Needs a syntax to be set. The names in use are forgotten between calls, so each call numbers
// repeated images from the start.
std::string Writer::markdown_text(std::vector<Pile>& piles, bool save_images) const {
  std::string markdown;
  std::set<std::string> used;
  for (Pile& p : piles) {
    if (save_images && p.kind() == PileKind::image) save_pile_image(p, used);  // before its link is made
    markdown += p.gen_markdown(*_syntax);
  }
  return markdown;
}

// The whole text is built, and the images saved, before the Markdown file is written; an error on
// the way leaves that file untouched.
void Writer::_write_simple(std::vector<Pile>& piles) { write_file_atomically(_title + ".md", markdown_text(piles)); }

BookBuilder::BookBuilder(bool chapters_at_level_1, std::string title) : chaptered_(chapters_at_level_1) {
  if (!chaptered_) return;
  // With the book present from the start, lines before the first heading go to its readme instead
  // of being dropped.
  book_.emplace();
  book_->title = std::move(title);
  current_ = Target::book;
}

// The current target outlives the call, so a text without headings continues the chapter or
// section that the previous text ended in.
void BookBuilder::add(const std::string& md, bool title) {
  size_t start = 0;
  while (true) {
    size_t end = md.find('\n', start);
    // Text ending in a line feed yields a last empty line, which is kept; an empty text adds one
    // empty line.
    std::string line = md.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (chaptered_) {
      // The space in the prefix keeps the levels apart: "## B" does not match "# ".
      if (line.compare(0, 2, "# ") == 0) {
        has_heading_ = true;
        if (title) {
          // The title only renames the book. The target stays as it was, so the line itself is
          // stored there.
          book_->title = line.substr(2);
        } else {
          book_->chapters.push_back(GitbookChapter{line.substr(2), {}, {}});
          current_ = Target::chapter;
        }
      } else if (line.compare(0, 3, "## ") == 0 && !book_->chapters.empty()) {
        book_->chapters.back().sections.push_back(GitbookSection{line.substr(3), {}});
        current_ = Target::section;
      }
    } else if (line.compare(0, 2, "# ") == 0 && !book_) {
      // Only the first "# " line gets here; later ones find the book present and are stored as
      // ordinary lines.
      book_.emplace();
      book_->title = line.substr(2);
      current_ = Target::book;
    }
    if (!chaptered_ && line.compare(0, 3, "## ") == 0 && book_) {
      book_->chapters.push_back(GitbookChapter{line.substr(3), {}, {}});
      current_ = Target::chapter;
    }
    if (!chaptered_ && line.compare(0, 4, "### ") == 0 && book_) {
      if (book_->chapters.empty()) throw Error(ErrorCode::Internal, "A section heading comes before the first chapter heading");
      book_->chapters.back().sections.push_back(GitbookSection{line.substr(4), {}});
      current_ = Target::section;
    }
    // The target has already been switched, so a heading is stored as the first line of the part
    // it opens. "# A", "## B", "### C" put one line each into the book's readme, the chapter's
    // readme and the section. A new chapter resets the target, so `sections.back()` is used only
    // when that chapter has a section.
    switch (current_) {
      case Target::none:
        break;
      case Target::book:
        book_->readme.push_back(line);
        break;
      case Target::chapter:
        book_->chapters.back().readme.push_back(line);
        break;
      case Target::section:
        book_->chapters.back().sections.back().content.push_back(line);
        break;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

std::optional<GitbookBook> Writer::_gen_gitbook_intermediate(const std::vector<Pile>& piles) const {
  BookBuilder builder;
  // Each pile's text starts a new line here, so a heading at its start is recognised whatever the
  // previous pile ended with.
  for (const Pile& p : piles) builder.add(p.gen_markdown(*_syntax));
  return builder.book();
}

std::vector<std::string> Writer::_gitbook_summary(const GitbookBook& book) {
  std::vector<std::string> lines{"* [" + book.title + "](README.md)"};
  for (size_t i = 0; i < book.chapters.size(); ++i) {
    const auto& ch = book.chapters[i];
    // Chapters and sections count from 0, and these links must match the names that
    // `_write_gitbook_from_intermediate` gives its files: the second section of the first chapter
    // is "chapter-0/section-1.md".
    lines.push_back("* [" + ch.title + "](chapter-" + std::to_string(i) + "/README.md)");
    for (size_t j = 0; j < ch.sections.size(); ++j)
      lines.push_back("\t* [" + ch.sections[j].title + "](chapter-" + std::to_string(i) + "/section-" +
                      std::to_string(j) + ".md)");
  }
  return lines;
}

void Writer::_write_gitbook_from_intermediate(const GitbookBook& book) const {
  mkdir_anyway(_title);
  write_file_atomically(join_path(_title, "SUMMARY.md"), join_lines(_gitbook_summary(book)));
  write_file_atomically(join_path(_title, "README.md"), join_lines(book.readme));
  for (size_t i = 0; i < book.chapters.size(); ++i) {
    std::string folder = join_path(_title, "chapter-" + std::to_string(i));
    // Each chapter's folder has to exist before its readme and sections are written into it.
    mkdir_anyway(folder);
    write_file_atomically(join_path(folder, "README.md"), join_lines(book.chapters[i].readme));
    for (size_t j = 0; j < book.chapters[i].sections.size(); ++j)
      write_file_atomically(join_path(folder, "section-" + std::to_string(j) + ".md"),
                            join_lines(book.chapters[i].sections[j].content));
  }
}

// The first build also raises the error for a section before any chapter, so that failure too
// comes before images are saved.
void Writer::_write_gitbook(std::vector<Pile>& piles) {
  // Decided before anything is written: a Markdown text without a "# " line makes no book.
  if (!_gen_gitbook_intermediate(piles)) throw Error(ErrorCode::Unsupported, "The Markdown has no level-1 heading (\"# \") to start the book", _title);
  // The links of image piles name files in the images folder: save them here too, then make the
  // book again with the links to the saved files.
  _save_images(piles);
  _write_gitbook_from_intermediate(*_gen_gitbook_intermediate(piles));
}

}  // namespace pdftools::markdown
