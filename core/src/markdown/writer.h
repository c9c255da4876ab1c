#pragma once
// Writes the piles of a document in reading order, as one Markdown file with an images folder
// ("simple") or as a gitbook folder ("gitbook": SUMMARY.md, README.md, chapter-i/README.md,
// chapter-i/section-j.md).
#include <memory>
#include <optional>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "markdown/pile.h"
#include "markdown/syntax.h"

namespace pdftools::markdown {

struct GitbookSection {
  std::string title;
  std::vector<std::string> content;
};
struct GitbookChapter {
  std::string title;
  std::vector<std::string> readme;
  std::vector<GitbookSection> sections;
};
struct GitbookBook {
  std::string title;
  std::vector<std::string> readme;
  std::vector<GitbookChapter> chapters;
};

// Builds the book line by line from Markdown texts given one after another (each cut at its line
// feeds): "# " starts the book, "## " a chapter, "### " a section; lines before the book are dropped.
// With `chapters_at_level_1` (the measured rules) the book starts at once, titled `title` or by the
// text marked as the document's title; every other "# " starts a chapter, "## " a section of it.
class BookBuilder {
 public:
  explicit BookBuilder(bool chapters_at_level_1 = false, std::string title = {});
  // Fails when a "### " line comes before any "## " line of the book (first form only).
  void add(const std::string& markdown, bool title = false);
  // The book; nothing when no "# " line came (in the second form: neither a title nor a chapter).
  const std::optional<GitbookBook>& book() const { return chaptered_ && !has_heading_ ? none_ : book_; }

 private:
  enum class Target { none, book, chapter, section };
  bool chaptered_ = false;
  bool has_heading_ = false;
  std::optional<GitbookBook> book_;
  std::optional<GitbookBook> none_;
  Target current_ = Target::none;
};

class Writer {
 public:
  Writer() = default;
  void set_path(const std::string& path) { _path = path; }
  void set_syntax(std::shared_ptr<const Syntax> syntax) { _syntax = std::move(syntax); }
  void set_mode(const std::string& mode) { _mode = mode; }
  void set_title(const std::string& title) { _title = title; }

  // Writes the layout of the mode; fails with "Unsupported mode: " + mode for another mode. Image
  // piles get the file name their image was saved under (`Pile::image_file`).
  void write(std::vector<Pile>& piles);
  // The simple layout's Markdown text; with `save_images`, image piles first get their image saved
  // (otherwise their links name no file).
  std::string markdown_text(std::vector<Pile>& piles, bool save_images = true) const;
  // `_title` + ".md" (simple) or `_title` (gitbook).
  std::string get_location() const;

  // The book built from the piles' Markdown; fails when a "### " line comes before any "## " line.
  // Nothing when there is no "# " line.
  std::optional<GitbookBook> _gen_gitbook_intermediate(const std::vector<Pile>& piles) const;
  static std::vector<std::string> _gitbook_summary(const GitbookBook& book);
  // Writes the book's files into the folder `_title`.
  void _write_gitbook_from_intermediate(const GitbookBook& book) const;
  // Saves an image pile's image into `_path` + "/images" under a name not in `used` (later images of
  // a name get "-2", "-3" …) and records the file name in the pile.
  void save_pile_image(Pile& pile, std::set<std::string>& used) const;
  // The same with the name chosen by `choose`, given the image's own (safe) name.
  void save_pile_image(Pile& pile, const std::function<std::string(const std::string& base)>& choose) const;

 private:
  void _write_simple(std::vector<Pile>& piles);
  void _write_gitbook(std::vector<Pile>& piles);
  // Saves the image piles' images into `_path` + "/images" under distinct names.
  void _save_images(std::vector<Pile>& piles) const;
  // The saved file's name, or empty when the image cannot be decoded (nothing is written then).
  std::string _save_image(const Element& image, const std::string& folder, const std::string& stem) const;

  std::string _mode = "simple";
  std::string _title = "markdown";
  std::string _path;
  std::shared_ptr<const Syntax> _syntax;
};

}  // namespace pdftools::markdown
