#pragma once
// Text recognition of one grey page image with Tesseract, without Tesseract types: the rest of the
// library sees lines, words and symbols with their boxes in pixels (x right, y down).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pdftools::ocr {

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

struct Symbol {
  Box box;
  std::string text;  // UTF-8, usually one character
  float confidence = 0;
  // Whether `box` is the symbol's own ink (see fit_to_ink); Tesseract's estimate otherwise.
  bool inked = false;
};

struct Word {
  Box box;
  std::vector<Symbol> symbols;
  float confidence = 0;
};

struct Line {
  Box box;
  // The baseline through two points (pixels); the text sits on it.
  double baseline_x1 = 0, baseline_y1 = 0, baseline_x2 = 0, baseline_y2 = 0;
  // Height of the line's text from descender to ascender, in pixels: the font size to set it in.
  double text_height = 0;
  std::vector<Word> words;
};

// An 8-bit grey image, rows `stride` bytes apart, top row first.
struct GreyImage {
  int width = 0, height = 0, stride = 0;
  const unsigned char* samples = nullptr;
};

// What recognition found on a page.
struct Recognition {
  std::vector<Line> lines;  // in reading order
  int symbols = 0;
  double confidence = 0;  // mean of the words' confidences (0-100), each word counted per symbol
  int sideways = 0;       // symbols in blocks Tesseract found turned from upright
};

// The folder holding the trained data: $TESSDATA_PREFIX (the folder or its "tessdata"), else the
// places Debian installs it. Empty when no folder holds any.
std::string tessdata_folder();

// Languages whose ".traineddata" lies in `folder`, sorted; "osd" (orientation only) is left out.
std::vector<std::string> languages_in(const std::string& folder);

// One recognition engine: loaded once, used by one thread at a time for any number of pages.
class Engine {
 public:
  // `languages` joined by "+". Throws Error MissingTool when the data cannot be loaded.
  Engine(const std::string& tessdata, const std::string& languages);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // The text of `image`: each of `blocks` (table cells) read on its own as lines of text, then the
  // rest of the page, blocks painted out, its layout found automatically. The lines come in reading
  // order, a block's where the page's text reaches it. `stop`, when set, is polled while Tesseract
  // works; once it returns true the page throws Error Cancelled.
  Recognition recognise(const GreyImage& image, int dpi, const std::vector<Box>& blocks,
                        const std::function<bool()>& stop);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Languages after a first CJK one ("chi_sim+eng") are best loaded apart: Tesseract, given both,
// picks a language word by word on scores the two models do not share, and reads Chinese words as
// Latin garbage and numbers as a Chinese model's digits ("6.84" as "0.84"). Then the first language
// reads the page and what it reads as Latin text is read again by the others. Returns {first,
// others} for such languages, none for others.
std::optional<std::pair<std::string, std::string>> split_cjk_first(const std::string& languages);

// The reader of Latin text for every worker (calls take turns; it reads small pieces of lines).
class LatinReader {
 public:
  LatinReader(const std::string& tessdata, const std::string& languages);
  LatinReader(const LatinReader&) = delete;
  LatinReader& operator=(const LatinReader&) = delete;
  ~LatinReader();

  // Each of `runs` (pieces of lines of `image`) read as one line: a line per run, without words
  // where nothing was read.
  std::vector<Line> read(const GreyImage& image, int dpi, const std::vector<Box>& runs,
                         const std::function<bool()>& stop);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Which way up a page stands, by Tesseract's orientation data ("osd.traineddata"): loaded on first
// use, one for every worker (calls take turns).
class OrientationDetector {
 public:
  explicit OrientationDetector(std::string tessdata);
  OrientationDetector(const OrientationDetector&) = delete;
  OrientationDetector& operator=(const OrientationDetector&) = delete;
  ~OrientationDetector();

  // Whether the data is installed.
  bool available() const;
  // Quarter turns clockwise that make `image` upright (0-3), when Tesseract is confident of it;
  // none when it is not, or without the data.
  std::optional<int> turns_to_upright(const GreyImage& image, int dpi);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pdftools::ocr
