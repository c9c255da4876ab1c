#include "ocr/latin_runs.h"

#include <algorithm>
#include <cmath>

#include "ocr/text_layer.h"

namespace pdftools::ocr {
namespace {

// Whether a word is Latin text: a letter or digit of ASCII and no CJK letter (CJK punctuation, which
// a CJK model reads into Latin words — a bullet as "。" —, does not count).
bool latin(const Word& w) {
  bool alnum = false;
  for (const Symbol& s : w.symbols) {
    for (unsigned char c : s.text) {
      if (c < 0x80 && std::isalnum(c)) alnum = true;
    }
    const char32_t c = first_char(s.text);
    if (is_cjk(c) && !(c >= 0x3000 && c <= 0x303F) && !(c >= 0xFF00 && c <= 0xFF0F)) return false;
  }
  return alnum;
}

double mean_confidence(const std::vector<Word>& words, size_t first, size_t end) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = first; i < end; ++i) {
    sum += words[i].confidence * static_cast<double>(words[i].symbols.size());
    n += words[i].symbols.size();
  }
  return n ? sum / static_cast<double>(n) : 0;
}

bool rule_between(const std::vector<Rule>& rules, const Box& a, const Box& b, double y) {
  for (const Rule& r : rules) {
    if (r.x0 == r.x1 && r.x0 >= a.right - 1 && r.x0 <= b.left + 1 && std::min(r.y0, r.y1) <= y && std::max(r.y0, r.y1) >= y) {
      return true;
    }
  }
  return false;
}

// The Latin reader may bring its own scores; it is trusted this much more with Latin text.
constexpr double kLatinTrust = 10;

}  // namespace

std::vector<LatinRun> latin_runs(const std::vector<Line>& lines, const std::vector<Rule>& rules, int width, int height) {
  std::vector<LatinRun> runs;
  for (size_t l = 0; l < lines.size(); ++l) {
    const Line& line = lines[l];
    const double middle = 0.5 * (line.box.top + line.box.bottom);
    const double em = std::max(4, line.box.height());
    for (size_t i = 0; i < line.words.size();) {
      if (!latin(line.words[i])) {
        ++i;
        continue;
      }
      size_t end = i + 1;
      while (end < line.words.size() && latin(line.words[end]) &&
             !rule_between(rules, line.words[end - 1].box, line.words[end].box, middle)) {
        ++end;
      }
      LatinRun run{l, i, end, {line.words[i].box.left, line.box.top, line.words[end - 1].box.right, line.box.bottom}};
      // A pixel or two of room round the ink (it is read on a margin of its paper), short of the
      // neighbours' ink: a piece of a Chinese neighbour reads as a Latin letter more ("1.AT").
      const double room = std::max(2.0, 0.05 * em);
      const int before = i > 0 ? line.words[i - 1].box.right : 0;
      const int after = end < line.words.size() ? line.words[end].box.left : width;
      run.box.left = std::max({0, before + 1, static_cast<int>(run.box.left - room)});
      run.box.right = std::min({width, after - 1, static_cast<int>(run.box.right + room)});
      run.box.top = std::max(0, static_cast<int>(run.box.top - room));
      run.box.bottom = std::min(height, static_cast<int>(run.box.bottom + room));
      if (run.box.width() > 0 && run.box.height() > 0) runs.push_back(run);
      i = end;
    }
  }
  return runs;
}

std::vector<size_t> take_rereads(std::vector<Line>& lines, const std::vector<LatinRun>& runs, std::vector<Line> reread) {
  std::vector<size_t> changed;
  // Back to front: the word indices of earlier runs on a line stay good.
  for (size_t k = runs.size(); k-- > 0;) {
    const LatinRun& run = runs[k];
    Line& fresh = reread[k];
    if (fresh.words.empty() || run.line >= lines.size()) continue;
    auto& words = lines[run.line].words;
    if (mean_confidence(fresh.words, 0, fresh.words.size()) + kLatinTrust < mean_confidence(words, run.first_word, run.end_word)) {
      continue;
    }
    // More symbols than the run's ink showed: read from beyond it.
    size_t before = 0, after = 0;
    for (size_t i = run.first_word; i < run.end_word; ++i) before += words[i].symbols.size();
    for (const Word& w : fresh.words) after += w.symbols.size();
    if (after > before + 1) continue;
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(run.first_word), words.begin() + static_cast<std::ptrdiff_t>(run.end_word));
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(run.first_word), std::make_move_iterator(fresh.words.begin()),
                 std::make_move_iterator(fresh.words.end()));
    changed.push_back(run.line);
  }
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  return changed;
}

}  // namespace pdftools::ocr
