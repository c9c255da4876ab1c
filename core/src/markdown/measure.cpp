#include "markdown/measure.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/text.h"
#include "markdown/syntax.h"

namespace pdftools::markdown {

namespace {

// Code points of UTF-8 text with their byte offsets.
struct CodePoints {
  std::vector<char32_t> cps;
  std::vector<size_t> at;  // byte offset of each, and the text's length at the end
  explicit CodePoints(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t i = 0, n = static_cast<int32_t>(s.size());
    while (i < n) {
      at.push_back(static_cast<size_t>(i));
      UChar32 c;
      U8_NEXT(p, i, n, c);
      cps.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
    }
    at.push_back(s.size());
  }
  size_t size() const { return cps.size(); }
  char32_t operator[](size_t i) const { return i < cps.size() ? cps[i] : 0; }
};

bool is_space(char32_t c) { return c == ' ' || c == 0x3000 || c == 0xA0 || c == '\t'; }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_digit(char32_t c) { return is_ascii_digit(c) || (c >= 0xFF10 && c <= 0xFF19); }
bool is_cn_numeral(char32_t c) {
  return std::u32string_view(U"一二三四五六七八九十百零〇两").find(c) != std::u32string_view::npos;
}
bool is_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word_char(char32_t c) { return u_isalpha(static_cast<UChar32>(c)) || is_cjk(c); }

// The mark's end: blanks after it are part of it.
size_t skip_blanks(const CodePoints& t, size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

// What may follow a mark: a blank, a letter, an ideograph or an opening bracket or quote — not a
// digit (1.5 is a number) and not the end of the text for list markers.
bool title_follows(const CodePoints& t, size_t i) {
  char32_t c = t[i];
  if (c == 0) return false;
  if (is_space(c)) return true;
  return is_word_char(c) || c == U'“' || c == U'"' || c == U'《' || c == U'（' || c == U'(' || c == U'【';
}

std::string digits_of(const CodePoints& t, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; ++i) {
    char32_t c = t[i];
    if (c >= 0xFF10 && c <= 0xFF19) c = c - 0xFF10 + '0';
    if (c < 0x80) s += static_cast<char>(c);
  }
  return s;
}

Mark make(Scheme scheme, const CodePoints& t, size_t end, std::string number = {}) {
  Mark m;
  m.scheme = scheme;
  m.length = t.at[skip_blanks(t, end)];
  m.number = std::move(number);
  return m;
}

}  // namespace

Mark find_mark(std::string_view text) {
  const CodePoints t(text);
  if (t.size() == 0) return {};
  const char32_t c0 = t[0];
  // 第X章 第X节 第X条 第X部分 第X篇 第X编
  if (c0 == U'第') {
    size_t i = 1;
    i = skip_blanks(t, i);
    size_t start = i;
    while (i < t.size() && (is_cn_numeral(t[i]) || is_digit(t[i]))) ++i;
    if (i > start) {
      size_t num_end = i;
      i = skip_blanks(t, i);
      Scheme s = Scheme::none;
      size_t end = i + 1;
      if (t[i] == U'章') s = Scheme::chapter;
      else if (t[i] == U'节' || t[i] == U'節') s = Scheme::section;
      else if (t[i] == U'条' || t[i] == U'條') s = Scheme::article;
      else if (t[i] == U'篇' || t[i] == U'编' || t[i] == U'部') s = Scheme::part;
      if (t[i] == U'部' && t[i + 1] == U'分') end = i + 2;
      if (s != Scheme::none) {
        std::string n(text.substr(t.at[start], t.at[num_end] - t.at[start]));
        return make(s, t, end, n);
      }
    }
  }
  // Chapter 3, Section 2.1, Part II, Appendix A
  static const std::pair<std::string_view, Scheme> kWords[] = {
      {"Chapter", Scheme::chapter}, {"CHAPTER", Scheme::chapter}, {"Section", Scheme::section},
      {"SECTION", Scheme::section}, {"Part", Scheme::part},       {"PART", Scheme::part},
      {"Appendix", Scheme::chapter}, {"APPENDIX", Scheme::chapter}};
  for (const auto& [word, scheme] : kWords) {
    if (text.substr(0, word.size()) != word || text.size() <= word.size() + 1 || text[word.size()] != ' ') continue;
    size_t b = word.size() + 1, e = b;
    while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '.')) ++e;
    if (e == b || e - b > 8) continue;
    if (e < text.size() && text[e] != ' ' && text[e] != ':') continue;
    Mark m;
    m.scheme = scheme;
    m.number = std::string(text.substr(b, e - b));
    while (e < text.size() && (text[e] == ' ' || text[e] == ':')) ++e;
    m.length = e;
    return m;
  }
  // 一、 十一、 一．
  if (is_cn_numeral(c0)) {
    size_t i = 0;
    while (i < t.size() && is_cn_numeral(t[i])) ++i;
    if (i <= 4 && (t[i] == U'、' || t[i] == U'．' || t[i] == U'.'))
      return make(Scheme::cn_numeral, t, i + 1, std::string(text.substr(0, t.at[i])));
  }
  // （一） (十二) （1） (1)
  if (c0 == U'（' || c0 == '(') {
    size_t i = 1;
    bool cn = is_cn_numeral(t[1]), digit = is_digit(t[1]), letter = is_letter(t[1]);
    while (i < t.size() && ((cn && is_cn_numeral(t[i])) || (digit && is_digit(t[i])))) ++i;
    if (letter) ++i;
    if (i > 1 && i <= 4 && (t[i] == U'）' || t[i] == ')')) {
      size_t end = i + 1;
      if (t[end] == '.' || t[end] == U'．' || t[end] == U'、') ++end;  // "(2)." as some reports write it
      Scheme s = cn ? Scheme::cn_paren : (digit ? Scheme::paren_number : Scheme::letter);
      Mark m = make(s, t, end, cn ? std::string(text.substr(t.at[1], t.at[i] - t.at[1])) : digits_of(t, 1, i));
      if (letter) m.number = std::string(text.substr(t.at[1], t.at[i] - t.at[1]));
      m.list = !cn && title_follows(t, end);
      return m;
    }
  }
  // ① … ⑳
  if (c0 >= 0x2460 && c0 <= 0x2473) {
    Mark m = make(Scheme::circled, t, 1, std::to_string(c0 - 0x2460 + 1));
    m.list = t.size() > 1;
    return m;
  }
  // 1. 1、 1) 1.1 1.1.1 and "1 Title"
  if (is_digit(c0)) {
    size_t i = 0;
    while (i < t.size() && is_digit(t[i])) ++i;
    const size_t first_end = i;
    size_t levels = 1;
    while ((t[i] == '.' || t[i] == U'．') && is_digit(t[i + 1])) {
      ++i;
      while (i < t.size() && is_digit(t[i])) ++i;
      ++levels;
    }
    std::string number = digits_of(t, 0, i);
    if (levels == 1 && first_end > 3) return {};  // a year or an amount, not a number of a list
    if (levels >= 2) {
      size_t end = i;
      if (t[end] == '.' || t[end] == U'．') ++end;
      if (!title_follows(t, end)) return {};
      return make(levels == 2 ? Scheme::decimal2 : Scheme::decimal3, t, end, number);
    }
    char32_t d = t[i];
    if (d == U'、' || d == U'．') {
      Mark m = make(Scheme::number, t, i + 1, number);
      return m;
    }
    if (d == '.' || d == ')') {
      if (!title_follows(t, i + 1)) return {};
      Mark m = make(d == ')' ? Scheme::paren_number : Scheme::number, t, i + 1, number);
      m.list = true;
      m.ordered = true;
      m.delimiter = static_cast<char>(d);
      return m;
    }
    if (is_space(d) && i <= 2) {
      size_t j = skip_blanks(t, i);
      if (is_word_char(t[j]) && !is_cjk(t[j])) {  // "1 Introduction"
        Mark m = make(Scheme::number, t, i, number);
        m.bare = true;
        return m;
      }
    }
    return {};
  }
  // a) (a) A. B、
  if (is_letter(c0) && (t[1] == ')' || ((t[1] == '.' || t[1] == U'、') && c0 >= 'A' && c0 <= 'Z')) &&
      (is_space(t[2]) || is_cjk(t[2])) && title_follows(t, 2)) {
    Mark m = make(Scheme::letter, t, 2, std::string(1, static_cast<char>(c0)));
    m.list = true;
    return m;
  }
  // Bullets: a glyph, then the item (a dash needs a blank after it).
  static const std::u32string_view kBullets = U"•·▪●○◆◇■◦‣➢►▶▸◉❖✦➤";
  if (kBullets.find(c0) != std::u32string_view::npos || ((c0 == '-' || c0 == U'–' || c0 == '*') && is_space(t[1]))) {
    if (t.size() < 2) return {};
    Mark m = make(Scheme::bullet, t, 1);
    m.list = true;
    return m;
  }
  return {};
}

double text_ems(std::string_view text) {
  const CodePoints t(text);
  double ems = 0;
  for (char32_t c : t.cps) ems += is_cjk(c) ? 1.0 : (c == ' ' ? 0.25 : 0.5);
  return ems;
}

bool ends_sentence(std::string_view text) {
  const CodePoints t(text);
  size_t n = t.size();
  while (n > 0 && is_space(t[n - 1])) --n;
  if (n == 0) return false;
  char32_t c = t[n - 1];
  if (std::u32string_view(U"。；;，,！？!?：:").find(c) != std::u32string_view::npos) return true;
  return c == '.' && n >= 2 && u_isalpha(static_cast<UChar32>(t[n - 2])) && !(n == 2);
}

bool has_leaders(std::string_view text) {
  return text.find("....") != std::string_view::npos || text.find("…") != std::string_view::npos ||
         text.find("····") != std::string_view::npos || text.find("．．．") != std::string_view::npos ||
         text.find(". . . .") != std::string_view::npos;
}

Band band_of(const Box& box, const PageFrame& page) {
  if (page.height <= 0) return Band::body;
  if (box.y0 >= page.height * 0.9) return Band::top;
  if (box.y1 <= page.height * 0.1) return Band::bottom;
  return Band::body;
}

bool caption(std::string_view text) {
  static const std::string_view kWords[] = {"Figure ", "Fig. ", "Table ", "Listing ", "图 ", "表 ", "图", "表"};
  for (std::string_view w : kWords) {
    if (text.substr(0, w.size()) != w) continue;
    const CodePoints t(text.substr(w.size()));
    return is_digit(t[0]);
  }
  return false;
}

bool form_answer(std::string_view text) {
  static const std::u32string_view kBoxes = U"□√☑☐☒■✓✔";
  return kBoxes.find(first_code_point(text)) != std::u32string_view::npos;
}

bool heading_shape(std::string_view text, const Mark& mark) {
  if (mark.scheme == Scheme::bullet) return false;
  if (form_answer(text) || caption(text)) return false;
  // A word broken at the row's end goes on in the next row: the row is part of a paragraph.
  if (text.size() >= 2 && text.back() == '-' && std::isalpha(static_cast<unsigned char>(text[text.size() - 2])))
    return false;
  std::string_view title = text.substr(std::min(mark.length, text.size()));
  if (ends_sentence(title) || has_leaders(text)) return false;
  // Numbered headings of reports run long; others are a line or so.
  double ems = text_ems(text);
  if (ems > (mark.scheme == Scheme::none ? 40 : 90)) return false;
  // Some words: two ideographs or letters at least (not a bare number, date or amount), and it
  // starts like a title, not with a closing bracket or other punctuation.
  const CodePoints t(title);
  const char32_t c0 = t[0];
  if (mark.scheme == Scheme::none && !is_word_char(c0) && !is_digit(c0) &&
      std::u32string_view(U"“\"《（(【[‘'«<").find(c0) == std::u32string_view::npos)
    return false;
  int letters = 0;
  for (char32_t c : t.cps) letters += is_word_char(c) ? 1 : 0;
  return letters >= 2;
}

std::string furniture_key(std::string_view text) {
  std::string k;
  const CodePoints t(text);
  for (size_t i = 0; i < t.size(); ++i) {
    char32_t c = t[i];
    if (is_digit(c) || (c >= 0x2160 && c <= 0x217F)) {  // digits and Roman numerals
      if (k.empty() || k.back() != '#') k += '#';
    } else if (!is_space(c)) {
      k.append(text.substr(t.at[i], t.at[i + 1] - t.at[i]));
    }
  }
  return k;
}

long quarter_points(double size) { return std::lround(size * 4); }

bool page_number_text(std::string_view text) {
  if (all_digits(std::string(text))) return true;
  if (text.empty() || text.size() > 7) return false;
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* const kUnits[] = {"", "i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix"};
  static const char* const kTens[] = {"", "x", "xx", "xxx"};
  for (const char* t : kTens)
    for (const char* u : kUnits)
      if (lower == std::string(t) + u && !lower.empty()) return true;
  return false;
}

bool contents_rows(const std::vector<const Row*>& rows) {
  size_t entries = 0;
  for (const Row* r : rows) {
    if (has_leaders(r->text)) {
      ++entries;
      continue;
    }
    size_t blank = r->text.find_last_of(' ');
    if (blank == std::string::npos || blank + 1 >= r->text.size()) continue;
    std::string_view tail = std::string_view(r->text).substr(blank + 1);
    if (page_number_text(tail) && text_ems(std::string_view(r->text).substr(0, blank)) >= 2) ++entries;
  }
  return entries >= 4 && entries * 5 >= rows.size() * 2;
}

size_t look_run(const std::vector<Row>& rows, size_t i) {
  size_t j = i + 1;
  while (j < rows.size()) {
    const Row& a = rows[j - 1];
    const Row& b = rows[j];
    if (quarter_points(a.size) != quarter_points(b.size) || a.bold != b.bold) break;
    const double d = a.box.y0 - b.box.y0;
    if (d <= 0 || d > 2.5 * a.size || b.box.x0 >= a.box.x1 || a.box.x0 >= b.box.x1) break;
    if (find_mark(b.text).scheme != Scheme::none || ends_sentence(a.text)) break;
    ++j;
  }
  return j;
}

std::string join_rows(const std::vector<Row>& rows, size_t from, size_t to) {
  std::string text;
  for (size_t k = from; k < to; ++k) {
    const std::string& b = rows[k].text;
    if (text.empty()) {
      text = b;
    } else if (text.size() >= 2 && text.back() == '-' && std::isalnum(static_cast<unsigned char>(text[text.size() - 2]))) {
      // A word broken at the row's end: a hyphen before a small letter was the break's own;
      // before anything else it belongs to the word (state-of-the-Art, 2-3).
      if (std::isalpha(static_cast<unsigned char>(text[text.size() - 2])) && std::islower(static_cast<unsigned char>(b[0])))
        text.pop_back();
      text += b;
    } else if (is_cjk(last_code_point(text)) || is_cjk(first_code_point(b))) {
      text += b;
    } else {
      text += " " + b;
    }
  }
  return text;
}

// ---- rows ----

std::vector<Row> make_rows(const std::vector<Element*>& lines) {
  struct Piece {
    const Element* line;
    std::string text;
    double size;
  };
  std::vector<Piece> pieces;
  pieces.reserve(lines.size());
  for (const Element* line : lines) {
    std::string text = strip_space(line->text);
    if (!text.empty()) pieces.push_back({line, std::move(text), line->text_size()});
  }
  const size_t n = pieces.size();
  // Each piece's successor on its baseline: the nearest piece that starts right after its end. The
  // analyser's grouping may put other lines between them (a section number and its title fall in
  // boxes of their own), so they are looked for by place, not by order.
  std::vector<size_t> by_y(n);
  for (size_t k = 0; k < n; ++k) by_y[k] = k;
  auto y0 = [&](size_t k) { return pieces[k].line->y0(); };
  std::sort(by_y.begin(), by_y.end(), [&](size_t a, size_t b) { return y0(a) < y0(b); });
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> next(n, kNone);
  std::vector<bool> claimed(n, false);
  for (size_t a = 0; a < n; ++a) {
    const Element& la = *pieces[a].line;
    const double ha = la.height();
    if (ha <= 0) continue;
    // After a bare mark ("9.1", "•", "第一节") a title may stand further off.
    const bool bare_mark = find_mark(pieces[a].text).length >= pieces[a].text.size();
    auto lo = std::lower_bound(by_y.begin(), by_y.end(), la.y0() - 0.5 * ha, [&](size_t k, double v) { return y0(k) < v; });
    size_t best = kNone;
    double best_gap = 0;
    for (auto it = lo; it != by_y.end() && y0(*it) <= la.y0() + 0.5 * ha; ++it) {
      const size_t b = *it;
      if (b == a || claimed[b]) continue;
      const Element& lb = *pieces[b].line;
      const double h = std::min(ha, lb.height());
      const double overlap = std::min(la.y1(), lb.y1()) - std::max(la.y0(), lb.y0());
      const double gap = lb.x0() - la.x1();
      const double reach = (bare_mark ? 3.0 : 1.5) * std::max(pieces[a].size, pieces[b].size);
      if (h <= 0 || overlap < 0.5 * h || gap < -0.2 * h || gap > reach || lb.x0() <= la.x0()) continue;
      if (best == kNone || gap < best_gap) best = b, best_gap = gap;
    }
    if (best != kNone) {
      next[a] = best;
      claimed[best] = true;
    }
  }
  // Rows stand where the earliest of their pieces stands.
  std::vector<std::pair<size_t, size_t>> order;  // (earliest piece, head)
  for (size_t head = 0; head < n; ++head) {
    if (claimed[head]) continue;
    size_t first = head;
    for (size_t k = head, steps = 0; k != kNone && steps <= n; k = next[k], ++steps) first = std::min(first, k);
    order.emplace_back(first, head);
  }
  std::sort(order.begin(), order.end());
  std::vector<Row> rows;
  for (const auto& [earliest, head] : order) {
    Row r;
    double weight = -1;  // ems of the part that gave the row its size
    for (size_t k = head, steps = 0; k != kNone && steps <= n; k = next[k], ++steps) {
      const Piece& p = pieces[k];
      const double ems = text_ems(p.text);
      if (r.parts.empty()) {
        r.box = p.line->box;
        r.bold = p.line->bold;
        r.italic = p.line->italic;
        r.text = p.text;
      } else {
        const bool bare_mark = find_mark(r.text).length >= r.text.size();
        const double gap = p.line->x0() - r.box.x1;
        if (gap > 0.15 * std::min(p.size, r.size) || bare_mark) r.text += ' ';
        r.text += p.text;
        r.box.extend(p.line->box, false);
        // A row's weight is that of its words: a bold number before a regular title does not
        // make it bold, nor does a regular one before a bold title make it regular.
        r.bold = bare_mark ? p.line->bold : r.bold && p.line->bold;
        r.italic = bare_mark ? p.line->italic : r.italic && p.line->italic;
      }
      if (ems > weight) {
        r.size = p.size;
        weight = ems;
      }
      r.parts.push_back(p.line);
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

// ---- measures ----

bool DocumentMeasures::larger(double size) const { return size >= body_size * 1.12 && size >= body_size + 0.9; }

bool DocumentMeasures::emphasised(double size, bool bold) const {
  if (size < body_size * 0.92) return false;  // small print is never a heading
  return larger(size) || (bold && !body_bold);
}

namespace {

const Column* pick_column(const std::vector<Column>& cols, const Box& row, double body_size) {
  if (cols.empty()) return nullptr;
  const Column* best = &cols.front();
  for (const Column& c : cols)
    if (c.left <= row.x0 + 2 * body_size) best = &c;
  return best;
}

}  // namespace

std::optional<Column> DocumentMeasures::column_of(const PageFrame& page, const Box& row) const {
  if (const Column* c = pick_column(page.columns, row, body_size)) return *c;
  auto it = columns.find({std::lround(page.width), std::lround(page.height)});
  if (it == columns.end()) return std::nullopt;
  if (const Column* c = pick_column(it->second, row, body_size)) return *c;
  return std::nullopt;
}

std::vector<Column> DocumentMeasures::page_columns(const PageFrame& page, const std::vector<const Row*>& rows) const {
  auto it = columns.find({std::lround(page.width), std::lround(page.height)});
  if (it == columns.end() || it->second.empty()) return {};
  std::vector<Column> cols = it->second;
  std::vector<std::vector<double>> ends(cols.size());
  for (const Row* r : rows) {
    if (std::fabs(r->size - body_size) > 0.15 * body_size || text_ems(r->text) < 6) continue;
    const Column* c = pick_column(cols, r->box, body_size);
    if (r->box.x1 > c->right + 3 * body_size || r->box.width() < 0.6 * (c->right - c->left)) continue;
    ends[static_cast<size_t>(c - cols.data())].push_back(r->box.x1);
  }
  bool changed = false;
  for (size_t k = 0; k < cols.size(); ++k) {
    if (ends[k].size() < 3) continue;
    std::nth_element(ends[k].begin(), ends[k].begin() + 2, ends[k].end(), std::greater<>());
    if (std::fabs(ends[k][2] - cols[k].right) > 0.5 * body_size) {
      cols[k].right = ends[k][2];
      changed = true;
    }
  }
  return changed ? cols : std::vector<Column>{};
}

bool DocumentMeasures::is_furniture(const Row& row, const PageFrame& page) const {
  Band band = band_of(row.box, page);
  if (band == Band::body) return false;
  // Only the rows set apart at the page's top or bottom (its head and foot) are heads or footers.
  if (!(band == Band::top ? row.box.y0 >= page.head - 0.5 : row.box.y1 <= page.foot + 0.5)) return false;
  const long place = std::lround(row.box.y0 / 4);
  for (long p : {place - 1, place, place + 1})
    if (furniture.count({band, p, furniture_key(row.text)}) || slots.count({band, p})) return true;
  return false;
}

int DocumentMeasures::heading_level(const HeadingClass& look) const {
  if (is_title(look)) return 1;
  auto it = levels.find(look);
  return it == levels.end() ? 0 : it->second;
}

bool DocumentMeasures::is_title(const HeadingClass& look) const {
  return title_look && title_look->first == look.quarter_points && title_look->second == look.bold;
}

uint16_t DocumentMeasurer::page_size_index(const PageFrame& page) {
  std::pair<long, long> key{std::lround(page.width), std::lround(page.height)};
  for (size_t i = 0; i < page_sizes_.size(); ++i)
    if (page_sizes_[i] == key) return static_cast<uint16_t>(i);
  if (page_sizes_.size() >= 0xFFFF) return 0xFFFF;
  page_sizes_.push_back(key);
  return static_cast<uint16_t>(page_sizes_.size() - 1);
}

namespace {

constexpr size_t kMaxSamples = 60000;

}  // namespace

void find_head_and_foot(PageFrame& page, const std::vector<const Row*>& rows) {
  page.head = page.foot = page.top = page.bottom = std::numeric_limits<double>::quiet_NaN();
  if (rows.empty()) return;
  page.top = -std::numeric_limits<double>::infinity();
  page.bottom = std::numeric_limits<double>::infinity();
  for (const Row* r : rows) {
    page.top = std::max(page.top, r->box.y1);
    page.bottom = std::min(page.bottom, r->box.y0);
  }
  std::vector<const Row*> by_top(rows);
  std::sort(by_top.begin(), by_top.end(), [](const Row* a, const Row* b) { return a->box.y0 > b->box.y0; });
  // From the top down through the top band: the head ends at the first gap wider than a text
  // height (rows beside one another, and a second row close under the first, belong to it).
  double lowest_top = std::numeric_limits<double>::infinity();
  for (size_t k = 0; k < by_top.size() && band_of(by_top[k]->box, page) == Band::top; ++k) {
    lowest_top = std::min(lowest_top, by_top[k]->box.y0);
    const Row* next = k + 1 < by_top.size() ? by_top[k + 1] : nullptr;
    if (!next || lowest_top - next->box.y1 > std::max({by_top[k]->size, next->size, 1.0})) {
      page.head = lowest_top;
      break;
    }
  }
  std::vector<const Row*> by_bottom(rows);
  std::sort(by_bottom.begin(), by_bottom.end(), [](const Row* a, const Row* b) { return a->box.y1 < b->box.y1; });
  double highest_bottom = -std::numeric_limits<double>::infinity();
  for (size_t k = 0; k < by_bottom.size() && band_of(by_bottom[k]->box, page) == Band::bottom; ++k) {
    highest_bottom = std::max(highest_bottom, by_bottom[k]->box.y1);
    const Row* next = k + 1 < by_bottom.size() ? by_bottom[k + 1] : nullptr;
    if (!next || next->box.y0 - highest_bottom > std::max({by_bottom[k]->size, next->size, 1.0})) {
      page.foot = highest_bottom;
      break;
    }
  }
}

void DocumentMeasurer::end_page() {
  if (page_rows_.empty()) return;
  std::vector<const Row*> rows;
  for (const Row& r : page_rows_) rows.push_back(&r);
  find_head_and_foot(page_, rows);
  for (const Row* r : rows) {
    const bool head = r->box.y0 >= page_.head - 0.5, foot = r->box.y1 <= page_.foot + 0.5;
    if (!head && !foot) continue;
    FurnitureStats& f = slots_[{head ? Band::top : Band::bottom, std::lround(r->box.y0 / 4)}];
    if (f.last_page != page_.number) {
      ++f.pages;
      f.last_page = page_.number;
    }
  }
  page_rows_.clear();
}

void DocumentMeasurer::add_rows(const PageFrame& page, const std::vector<Row>& rows) {
  if (page.number != last_page_) {
    end_page();
    ++pages_;
    last_page_ = page.number;
    page_ = page;
  }
  for (const Row& r : rows) {
    Row place;
    place.box = r.box;
    place.size = r.size;
    page_rows_.push_back(std::move(place));
  }
  const uint16_t ps = page_size_index(page);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const long q = quarter_points(r.size);
    const double ems = text_ems(r.text);
    ems_by_size_[q] += ems;
    if (r.bold) bold_ems_by_size_[q] += ems;
    if (i > 0) {
      const Row& p = rows[i - 1];
      double d = p.box.y0 - r.box.y0;
      if (quarter_points(p.size) == q && d > 0 && d < 4 * r.size && r.box.x0 < p.box.x1 && p.box.x0 < r.box.x1)
        pitches_[{q, std::lround(d / r.size * 10)}] += 1;
    }
    if (ems >= 4) {
      Sample s{static_cast<float>(r.box.x0), static_cast<float>(r.box.x1), static_cast<float>(r.size),
               static_cast<uint16_t>(std::min(ems, 60000.0)), ps};
      ++seen_samples_;
      if (samples_.size() < kMaxSamples) {
        samples_.push_back(s);
      } else {  // reservoir: every row seen has the same chance to stay
        rng_ ^= rng_ << 13;
        rng_ ^= rng_ >> 7;
        rng_ ^= rng_ << 17;
        uint64_t k = rng_ % seen_samples_;
        if (k < kMaxSamples) samples_[k] = s;
      }
    }
    Band band = band_of(r.box, page);
    if (band != Band::body && ems <= 60) {
      FurnitureStats& f = furniture_[{band, std::lround(r.box.y0 / 4), furniture_key(r.text)}];
      if (f.last_page != page.number) {
        ++f.pages;
        f.last_page = page.number;
      }
    }
  }
  // Heading-like runs, by look.
  for (size_t i = 0; i < rows.size();) {
    size_t j = look_run(rows, i);
    Mark mark = find_mark(rows[i].text);
    if (j - i <= kHeadingRows && heading_shape(join_rows(rows, i, j), mark)) {
      ClassStats& c = classes_[HeadingClass{quarter_points(rows[i].size), rows[i].bold, mark.scheme}];
      if (c.rows == 0) c.first_page = page.number;
      if (c.rows == 0 || c.last_page != page.number) ++c.pages;
      c.last_page = page.number;
      c.rows += 1;
    }
    i = j;
  }
}

namespace {

// Nesting order of schemes; unnumbered headings come after the numbered ones of their look.
int depth(Scheme s) {
  switch (s) {
    case Scheme::part: return 0;
    case Scheme::chapter: return 1;
    case Scheme::section: return 2;
    case Scheme::article: return 3;
    case Scheme::cn_numeral: return 4;
    case Scheme::cn_paren: return 5;
    case Scheme::number: return 6;
    case Scheme::decimal2: return 7;
    case Scheme::decimal3: return 8;
    case Scheme::paren_number: return 9;
    case Scheme::circled: return 10;
    case Scheme::letter: return 11;
    case Scheme::bullet: return 12;
    case Scheme::none: break;
  }
  return 99;
}

// Schemes that mark a heading even in body text's look.
bool strong(Scheme s) {
  return s == Scheme::part || s == Scheme::chapter || s == Scheme::section || s == Scheme::cn_numeral;
}

}  // namespace

DocumentMeasures DocumentMeasurer::finish() {
  end_page();
  DocumentMeasures m;
  // Body: the size most text is set in.
  double best = -1;
  long body_q = 40;
  for (const auto& [q, ems] : ems_by_size_)
    if (ems > best) best = ems, body_q = q;
  m.body_size = body_q / 4.0;
  auto bold_it = bold_ems_by_size_.find(body_q);
  m.body_bold = bold_it != bold_ems_by_size_.end() && best > 0 && bold_it->second > 0.5 * best;

  // Pitch: the most common baseline distance of body rows (in tenths of the size).
  std::map<long, double> by_tenths;
  for (const auto& [key, w] : pitches_)
    if (std::fabs(key.first - body_q) <= std::max(1L, body_q / 10) && key.second >= 9) by_tenths[key.second] += w;
  double best_w = 0;
  for (const auto& [tenths, w] : by_tenths)
    if (w > best_w) best_w = w, m.pitch_ratio = tenths / 10.0;

  // Columns per page size: left edges of long body rows, clustered; the right edge of each cluster
  // is where nine in ten of its rows end.
  for (size_t ps = 0; ps < page_sizes_.size(); ++ps) {
    std::vector<const Sample*> s;
    for (const Sample& x : samples_)
      if (x.page_size == ps && x.ems >= 6 && std::fabs(x.size - m.body_size) <= 0.15 * m.body_size) s.push_back(&x);
    if (s.empty()) continue;
    std::sort(s.begin(), s.end(), [](const Sample* a, const Sample* b) { return a->x0 < b->x0; });
    const double width = static_cast<double>(page_sizes_[ps].first);
    double total = 0;
    for (const Sample* x : s) total += x->ems;
    std::vector<Column> cols;
    size_t start = 0;
    for (size_t i = 1; i <= s.size(); ++i) {
      if (i < s.size() && s[i]->x0 - s[i - 1]->x0 <= 0.12 * width) continue;
      double w = 0;
      std::map<long, double> lefts;
      std::vector<std::pair<float, double>> rights;
      for (size_t k = start; k < i; ++k) {
        w += s[k]->ems;
        lefts[std::lround(s[k]->x0)] += s[k]->ems;
        rights.emplace_back(s[k]->x1, s[k]->ems);
      }
      if (w >= 0.1 * total) {
        Column c;
        double lw = 0;
        for (const auto& [x, lw_x] : lefts)
          if (lw_x > lw) lw = lw_x, c.left = static_cast<double>(x);
        std::sort(rights.begin(), rights.end());
        double acc = 0;
        for (const auto& [x1, rw] : rights) {
          acc += rw;
          c.right = x1;
          if (acc >= 0.9 * w) break;
        }
        // An edge that few rows reach may be just the longest row of a short text: the margins
        // are then taken as even, the right one as wide as the left.
        size_t reach = 0;
        for (const auto& r : rights) reach += r.first >= c.right - m.body_size ? 1 : 0;
        // So may a column narrower than a quarter of the page (a few short rows of a sparse page).
        if (reach < 2 || c.right - c.left < 0.25 * width) c.right = std::max(c.right, width - c.left);
        cols.push_back(c);
      }
      start = i;
    }
    m.columns[page_sizes_[ps]] = cols;
  }

  // Running headers and footers: the same text at the same place on three pages or more (two in
  // a document of up to four pages).
  const long need = pages_ <= 4 ? 2 : 3;
  for (const auto& [key, f] : furniture_)
    if (f.pages >= need) m.furniture.insert(key);
  for (const auto& [key, f] : slots_)
    if (f.pages >= need && f.pages * 5 >= pages_) m.slots.insert(key);

  // Heading looks, ranked: larger first, bold before regular, outer schemes before inner ones.
  struct Candidate {
    HeadingClass look;
    ClassStats stats;
  };
  std::vector<Candidate> cands;
  for (const auto& [look, stats] : classes_) {
    const double size = look.quarter_points / 4.0;
    if (size < m.body_size * 0.92) continue;
    const bool style = m.emphasised(size, look.bold);
    const bool numbered_list = look.scheme == Scheme::paren_number || look.scheme == Scheme::circled ||
                               look.scheme == Scheme::letter || look.scheme == Scheme::bullet;
    if (numbered_list && !style) continue;
    if (!style && !strong(look.scheme)) continue;
    cands.push_back({look, stats});
  }
  // An unnumbered look seen on few pages is a specimen or a figure's label, unless numbered
  // headings share it (重要提示 beside 第一节) or it may be the title (below).
  std::set<std::pair<long, bool>> numbered_looks;
  for (const Candidate& c : cands)
    if (c.look.scheme != Scheme::none) numbered_looks.insert({c.look.quarter_points, c.look.bold});
  std::erase_if(cands, [&](const Candidate& c) {
    return c.look.scheme == Scheme::none && c.stats.last_page > 2 &&
           !numbered_looks.count({c.look.quarter_points, c.look.bold}) &&
           c.stats.pages < std::max(2, (pages_ + 39) / 40);
  });
  // The title: the largest look of all, on the first two pages only, a few rows, unnumbered (a
  // short document's chapters, 第一章 and 第二章 on its first page, are chapters).
  long largest = -1;
  for (const Candidate& c : cands) largest = std::max(largest, c.look.quarter_points);
  {
    bool only_front = largest > 0, numbered = false, bold = false;
    long rows = 0;
    for (const Candidate& c : cands) {
      if (c.look.quarter_points != largest) continue;
      rows += c.stats.rows;
      if (c.stats.last_page > 2) only_front = false;
      if (c.look.scheme != Scheme::none) numbered = true;
      bold = bold || c.look.bold;
    }
    if (only_front && !numbered && rows <= 4 && m.larger(largest / 4.0)) m.title_look = std::make_pair(largest, bold);
  }
  std::sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
    if (a.look.quarter_points != b.look.quarter_points) return a.look.quarter_points > b.look.quarter_points;
    if (a.look.bold != b.look.bold) return a.look.bold;
    return depth(a.look.scheme) < depth(b.look.scheme);
  });
  int level = 0;
  // A scheme keeps its level across looks of about one size (一、 at 12 and at 10.5 points); at a
  // size far off it is another level (第一章 as a label in a table, beside 第一章 as a title).
  std::map<Scheme, std::pair<int, long>> scheme_level;  // level, quarter points where it was given
  std::map<std::pair<long, bool>, int> look_level;  // the outermost numbered level of a look
  std::vector<HeadingClass> body_unnumbered;
  // A look's main scheme; another one seen far less often in that look ("1 Title" among many
  // "1.1.1 Title") is no level of its own but its main scheme's.
  std::map<std::pair<long, bool>, const Candidate*> main_scheme;
  for (const Candidate& c : cands) {
    if (c.look.scheme == Scheme::none) continue;
    const Candidate*& d = main_scheme[{c.look.quarter_points, c.look.bold}];
    if (!d || c.stats.rows > d->stats.rows) d = &c;
  }
  std::vector<const Candidate*> minor;
  for (const Candidate& c : cands) {
    if (m.title_look && c.look.quarter_points == m.title_look->first && c.look.bold == m.title_look->second) continue;
    const std::pair<long, bool> look{c.look.quarter_points, c.look.bold};
    if (c.look.scheme != Scheme::none) {
      const Candidate* d = main_scheme[look];
      if (d != &c && c.stats.rows * 4 < d->stats.rows) {
        minor.push_back(&c);
        continue;
      }
    }
    int l;
    if (c.look.scheme != Scheme::none) {
      auto it = scheme_level.find(c.look.scheme);
      if (it != scheme_level.end() && c.look.quarter_points >= 0.85 * it->second.second) {
        l = it->second.first;
      } else {
        l = ++level;
        scheme_level[c.look.scheme] = {l, c.look.quarter_points};
      }
      if (!look_level.count(look)) look_level[look] = l;
    } else if (!m.larger(c.look.quarter_points / 4.0)) {
      body_unnumbered.push_back(c.look);  // bold body text: the innermost level, given below
      continue;
    } else {
      auto it = look_level.find(look);
      l = it != look_level.end() ? it->second : ++level;
      look_level.emplace(look, l);
    }
    m.levels[c.look] = std::min(l, 4);
  }
  for (const HeadingClass& look : body_unnumbered) m.levels[look] = std::min(level + 1, 4);
  for (const Candidate* c : minor) {
    auto it = m.levels.find(main_scheme[{c->look.quarter_points, c->look.bold}]->look);
    if (it != m.levels.end()) m.levels[c->look] = it->second;
  }
  return m;
}

}  // namespace pdftools::markdown
