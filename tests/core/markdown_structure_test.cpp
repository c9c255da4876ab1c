// Document structure by the measured rules: headings ranked by look and numbering, paragraphs
// joined by the column's edge, list items only at real markers, running heads and page numbers,
// for Markdown (simple and gitbook) and Word.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "markdown/measure.h"
#include "markdown/measured_syntax.h"
#include "pdftools/convert.h"
#include "pdftools/markdown.h"
#include "support/test_support.h"

using namespace pdftools::markdown;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::TextPage;
using testing_support::TextRun;
namespace fs = std::filesystem;

namespace {

// Lays text out on pages from the top, the way a word processor sets a report: a text frame
// between two margins, rows wrapped at its right edge (ideographs one em wide, ASCII 0.6 em in
// Courier), a fixed line pitch.
class Layout {
 public:
  Layout(double width, double height, double left, double right, double top, double bottom)
      : width_(width), height_(height), left_(left), right_(right), top_(top), bottom_(bottom) {}

  std::vector<TextPage> pages;

  void new_page() {
    pages.push_back(TextPage{{}, width_, height_, "", ""});
    y_ = top_;
  }
  // A row centred on the page.
  void centred(const std::string& font, double size, const std::string& text, double pitch) {
    row_room(size);
    double w = 0;
    for (const std::string& ch : split(text)) w += ems(font, ch) * size;
    pages.back().runs.push_back(TextRun{font, size, (width_ - w) / 2, y_, text, 0});
    y_ -= pitch;
  }
  // Text wrapped at the right edge; the first row indented by `indent` points.
  void wrapped(const std::string& font, double size, const std::string& text, double pitch, double indent = 0) {
    std::vector<std::string> chars = split(text);
    size_t i = 0;
    double x = left_ + indent;
    while (i < chars.size()) {
      std::string row;
      double w = 0;
      size_t j = i;
      while (j < chars.size() && x + (w + ems(font, chars[j])) * size <= right_ + 0.01) {
        w += ems(font, chars[j]);
        ++j;
      }
      // Latin words and numbers are not broken: the row ends before the word.
      auto ascii_word = [&](size_t k) { return k < chars.size() && chars[k].size() == 1 && chars[k] != " "; };
      size_t back = j;
      while (back > i && ascii_word(back) && ascii_word(back - 1)) --back;
      if (back > i) j = back;
      for (size_t k = i; k < j; ++k) row += chars[k];
      while (!row.empty() && row.back() == ' ') row.pop_back();
      row_room(size);
      pages.back().runs.push_back(TextRun{font, size, x, y_, row, 0});
      y_ -= pitch;
      x = left_;
      i = j;
      while (i < chars.size() && chars[i] == " ") ++i;
    }
  }
  void run(const std::string& font, double size, double x, const std::string& text, double pitch) {
    row_room(size);
    pages.back().runs.push_back(TextRun{font, size, x, y_, text, 0});
    y_ -= pitch;
  }
  void space(double points) { y_ -= points; }

  static double ems(const std::string& font, const std::string& ch) {
    unsigned char c = static_cast<unsigned char>(ch[0]);
    if (font.rfind("courier", 0) == 0 || c < 0x80) return 0.6;  // ASCII in the Type0 faces: Courier
    return c >= 0xE2 ? 1.0 : 0.5;                                // U+2000 and up: wide
  }

 private:
  static std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      out.push_back(s.substr(i, n));
      i += n;
    }
    return out;
  }
  void row_room(double size) {
    if (pages.empty() || y_ - size < bottom_) new_page();
  }

  double width_, height_, left_, right_, top_, bottom_;
  double y_ = 0;
};

// A4 report as Word sets it: 90 pt margins, 10.5 pt SimSun body at 18 pt pitch with a two-character
// first-line indent, SimHei headings, a running header and "n / N" footer on every page but the cover.
std::vector<TextPage> chinese_report() {
  const double body = 10.5, pitch = 18;
  Layout l(595.28, 841.89, 90, 505.28, 750, 90);
  l.new_page();  // the cover
  l.space(200);
  l.centred("hei", 22, "某某制造股份有限公司", 36);
  l.centred("hei", 22, "2020 年年度报告", 36);
  l.new_page();
  l.centred("hei", 14, "第一节 重要提示", 32);
  l.wrapped("hei", body, "一、 公司信息", 24);
  l.wrapped("song", body,
            "本公司董事会、监事会及董事、监事、高级管理人员保证年度报告内容的真实、准确、完整，不存在虚假记载、误导性陈"
            "述或重大遗漏，并承担个别和连带的法律责任。公司全体董事出席董事会会议。",
            pitch, 2 * body);
  l.wrapped("hei", body,
            "（一） 同时按照国际会计准则与按中国会计准则披露的财务报告中净利润和归属于上市公司股东的净资产差异情况",
            24);
  l.wrapped("song", body, "□适用 √不适用", 24);
  l.wrapped("song", body, "公司与控股股东之间的产权及控制关系的方框图", pitch);
  l.wrapped("song", body, "√适用 □不适用", 24);
  l.wrapped("hei", body, "二、 主要会计数据", 24);
  l.wrapped("song", body,
            "报告期内公司实现营业收入 979.93 亿元，同比增长 10.29%；其中酒类收入 948.22 亿元，同比增长 11.10%；实现归属"
            "于母公司所有者的净利润 466.97 亿元，同比增长 13.33%。公司经营稳健，各项业务有序开展，生产经营保持良好态势，"
            "主要指标稳定增长，高质量发展迈出坚实步伐，全年目标任务顺利完成。",
            pitch, 2 * body);
  for (int k = 0; k < 15; ++k) {
    if (k == 6) {
      // Runs over the page break: its first row ends page 2, the others stand on page 3 under the
      // running head.
      l.wrapped("song", body,
                "报告期内，公司持续完善内部控制体系，健全风险防控机制，加强对子公司的管理与监督，推动各项制度有效落实，"
                "提升规范运作水平，切实维护公司及全体股东的合法权益，保障公司持续健康发展，为实现长期战略目标奠定基础。",
                pitch, 2 * body);
      continue;
    }
    l.wrapped("song", body,
              "公司坚持以质量为本，持续推进生产工艺改进与管理提升，严格执行各项质量管理制度，确保产品质量稳定可靠，"
              "不断满足客户需求并提升品牌影响力，努力为股东创造更大价值。",
              pitch, 2 * body);
  }
  l.space(6);
  l.wrapped("hei", 14, "第二节 财务报告", 32);
  l.wrapped("hei", body, "42、 其他收益", 24);
  l.wrapped("song", body, "本期其他收益主要为政府补助，详见本节附注。报告期内公司收到的各项补助均已按规定入账。", pitch, 2 * body);
  l.wrapped("hei", body, "43、 营业外收入", 24);
  l.wrapped("song", body, "营业外收入主要为违约金收入，公司采用 Word 与 PDF 两种格式披露相关文件。", pitch, 2 * body);
  // Running heads and page numbers.
  const int n = static_cast<int>(l.pages.size());
  for (int i = 1; i < n; ++i) {
    auto& p = l.pages[static_cast<size_t>(i)];
    const std::string head = "某某制造股份有限公司 2020 年年度报告";
    p.runs.push_back(TextRun{"song", 9, 212, 790, head, 0});
    p.runs.push_back(TextRun{"song", 9, 285, 60, std::to_string(i + 1) + " / " + std::to_string(n), 0});
  }
  return l.pages;
}

std::string convert(const TempDir& dir, const std::string& name, const std::string& pdf,
                    pdftools::MarkdownRules rules = pdftools::MarkdownRules::measured) {
  testing_support::write_file(dir / (name + ".pdf"), pdf);
  pdftools::MarkdownOptions options;
  options.rules = rules;
  testing::internal::CaptureStdout();
  pdftools::pdf2markdown(dir / (name + ".pdf"), dir / "out", options);
  testing::internal::GetCapturedStdout();
  return read_file(dir / ("out/" + name + ".md"));
}

// The Markdown's heading lines, in order.
std::vector<std::string> headings(const std::string& md) {
  std::vector<std::string> out;
  std::regex h("(^|\n)(#+ [^\n]*)");
  for (auto it = std::sregex_iterator(md.begin(), md.end(), h); it != std::sregex_iterator(); ++it) out.push_back((*it)[2]);
  return out;
}

// The Markdown's blocks (text between blank lines).
std::vector<std::string> blocks(const std::string& md) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < md.size()) {
    size_t end = md.find("\n\n", at);
    if (end == std::string::npos) end = md.size();
    if (end > at) out.push_back(md.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(MeasuredRules, MarksAtTheStartOfARow) {
  struct Case {
    std::string text;
    Scheme scheme;
    bool list, ordered;
    std::string number;
  } cases[] = {
      {"第一节 重要提示", Scheme::section, false, false, "一"},
      {"第十二章 附则", Scheme::chapter, false, false, "十二"},
      {"第 3 条 适用范围", Scheme::article, false, false, "3"},
      {"第二部分 财务", Scheme::part, false, false, "二"},
      {"Chapter 4 Results", Scheme::chapter, false, false, "4"},
      {"一、总则", Scheme::cn_numeral, false, false, "一"},
      {"十一、 其他", Scheme::cn_numeral, false, false, "十一"},
      {"（一）范围", Scheme::cn_paren, false, false, "一"},
      {"(2). 产销量情况分析表", Scheme::paren_number, true, false, "2"},
      {"（3）存货", Scheme::paren_number, true, false, "3"},
      {"42、 其他收益", Scheme::number, false, false, "42"},
      {"1. Install the tools", Scheme::number, true, true, "1"},
      {"2) Configure", Scheme::paren_number, true, true, "2"},
      {"1 Introduction", Scheme::number, false, false, "1"},
      {"1.4 智能船舶附加标志", Scheme::decimal2, false, false, "1.4"},
      {"5.8 Forming", Scheme::decimal2, false, false, "5.8"},
      {"2.3.1 Scope", Scheme::decimal3, false, false, "2.3.1"},
      {"① 第一项", Scheme::circled, true, false, "1"},
      {"a) first", Scheme::letter, true, false, "a"},
      {"A.公司能够满足条件", Scheme::letter, true, false, "A"},
      {"• item", Scheme::bullet, true, false, ""},
      {"- item", Scheme::bullet, true, false, ""},
      // Not marks: a year, an amount, a negative number, a decimal in prose, an abbreviation.
      {"2020 年，极不平凡", Scheme::none, false, false, ""},
      {"100 元", Scheme::none, false, false, ""},
      {"-5 degrees", Scheme::none, false, false, ""},
      {"1.5", Scheme::none, false, false, ""},
      {"U.S. law", Scheme::none, false, false, ""},
      {"√适用", Scheme::none, false, false, ""},
  };
  for (const Case& c : cases) {
    Mark m = find_mark(c.text);
    EXPECT_EQ(m.scheme, c.scheme) << c.text;
    EXPECT_EQ(m.list, c.list) << c.text;
    EXPECT_EQ(m.ordered, c.ordered) << c.text;
    EXPECT_EQ(m.number, c.number) << c.text;
  }
}

TEST(MeasuredRules, RowsJoinByScript) {
  struct Case {
    std::string a, b, joined;
  } cases[] = {
      {"同比增长", "10.29%；", "同比增长10.29%；"},
      {"截至 2020 年", "12 月 31 日", "截至 2020 年12 月 31 日"},
      {"the next", "word", "the next word"},
      {"a docu-", "ment", "a document"},
      {"state-of-the-", "Art", "state-of-the-Art"},
      {"Version 2-", "3", "Version 2-3"},
  };
  for (const Case& c : cases) EXPECT_EQ(MeasuredSyntax::join(c.a, c.b), c.joined) << c.a << " + " << c.b;
}

// The report as Markdown: chapters at level 1 by look and 第X节, 一、 below them, a wrapped heading
// whole, the cover's title; paragraphs joined without blanks and across the page break, with the
// running head and page number after them; form answers and short lines alone; note numbers kept.
TEST(MeasuredRules, ChineseReportStructure) {
  TempDir dir;
  std::string md = convert(dir, "report", testing_support::make_text_pdf(chinese_report()));
  EXPECT_EQ(headings(md), (std::vector<std::string>{
                              "# 某某制造股份有限公司2020 年年度报告",
                              "# 第一节 重要提示",
                              "## 一、 公司信息",
                              "### （一） 同时按照国际会计准则与按中国会计准则披露的财务报告中净利润和归属于上市公司股东的净资产差异情况",
                              "## 二、 主要会计数据",
                              "# 第二节 财务报告",
                              "#### 42、 其他收益",
                              "#### 43、 营业外收入",
                          }))
      << md;
  std::vector<std::string> b = blocks(md);
  auto has = [&](const std::string& block) { return std::find(b.begin(), b.end(), block) != b.end(); };
  EXPECT_TRUE(has("本公司董事会、监事会及董事、监事、高级管理人员保证年度报告内容的真实、准确、完整，不存在虚假记载、误导性陈"
                  "述或重大遗漏，并承担个别和连带的法律责任。公司全体董事出席董事会会议。"))
      << md;
  EXPECT_TRUE(has("公司与控股股东之间的产权及控制关系的方框图")) << md;
  EXPECT_TRUE(has("√适用 □不适用")) << md;
  EXPECT_TRUE(has("□适用 √不适用")) << md;
  EXPECT_TRUE(has("营业外收入主要为违约金收入，公司采用 Word 与 PDF 两种格式披露相关文件。")) << md;
  // Every paragraph whole (fourteen alike), none cut at a row or at the page break; the page's
  // footer and the next one's running head follow the paragraph that runs over it.
  EXPECT_EQ(count(md, "公司坚持以质量为本，持续推进生产工艺改进与管理提升，严格执行各项质量管理制度，确保产品质量稳定可靠，"
                      "不断满足客户需求并提升品牌影响力，努力为股东创造更大价值。\n\n"),
            14u)
      << md;
  const std::string across =
      "报告期内，公司持续完善内部控制体系，健全风险防控机制，加强对子公司的管理与监督，推动各项制度有效落实，"
      "提升规范运作水平，切实维护公司及全体股东的合法权益，保障公司持续健康发展，为实现长期战略目标奠定基础。";
  ASSERT_TRUE(has(across)) << md;
  EXPECT_LT(md.find(across), md.find("2 / 3")) << md;
  // No list items, no marker inside a sentence, no page number; the running head is text, never
  // a heading, once per page and never inside a paragraph.
  EXPECT_EQ(md.find("\n- "), std::string::npos) << md;
  EXPECT_EQ(md.find("1. "), std::string::npos) << md;
  for (const char* furniture : {"某某制造股份有限公司 2020 年年度报告", "2 / 3", "3 / 3"})
    EXPECT_EQ(std::count(b.begin(), b.end(), furniture), furniture[0] == '2' || furniture[0] == '3' ? 1 : 2) << md;
  EXPECT_EQ(count(md, "2 / 3") + count(md, "3 / 3"), 2u) << md;
  EXPECT_EQ(count(md, "某某制造股份有限公司 2020 年年度报告"), 2u) << md;
}

// The same report through the fixed rules: today's reading, list items at the 90 pt margin and
// marks stripped (the measured rules exist because of it).
TEST(MeasuredRules, FixedRulesStillReadTheOldWay) {
  TempDir dir;
  std::string md = convert(dir, "report", testing_support::make_text_pdf(chinese_report()), pdftools::MarkdownRules::fixed);
  EXPECT_GE(count(md, "\n- "), 20u) << md;  // every row at the 90 pt margin
  EXPECT_NE(md.find("\n1.  其他收益"), std::string::npos) << md;
  EXPECT_NE(md.find("###  公司信息"), std::string::npos) << md;
}

// --gitbook: a chapter per level-1 heading (第X节), a section per level-2 one, the cover's title as
// the book's.
TEST(MeasuredRules, ChineseReportAsABook) {
  TempDir dir;
  testing_support::write_file(dir / "report.pdf", testing_support::make_text_pdf(chinese_report()));
  pdftools::MarkdownOptions options;
  options.gitbook = true;
  testing::internal::CaptureStdout();
  pdftools::pdf2markdown(dir / "report.pdf", dir / "out", options);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_file(dir / "out/report/SUMMARY.md"),
            "* [某某制造股份有限公司2020 年年度报告](README.md)\n"
            "* [第一节 重要提示](chapter-0/README.md)\n"
            "\t* [一、 公司信息](chapter-0/section-0.md)\n"
            "\t* [二、 主要会计数据](chapter-0/section-1.md)\n"
            "* [第二节 财务报告](chapter-1/README.md)");
  const std::string section = read_file(dir / "out/report/chapter-0/section-0.md");
  EXPECT_EQ(section.rfind("## 一、 公司信息\n", 0), 0u) << section;
  EXPECT_NE(section.find("### （一） 同时按照"), std::string::npos) << section;
  EXPECT_NE(read_file(dir / "out/report/chapter-1/README.md").find("#### 42、 其他收益"), std::string::npos);
}

// The report as Word: heading styles by level, the cover's title centred, the short row that ends
// a paragraph apart from the form answer after it, no running heads or page numbers.
TEST(MeasuredRules, ChineseReportInWord) {
  TempDir dir;
  testing_support::write_file(dir / "report.pdf", testing_support::make_text_pdf(chinese_report()));
  fs::create_directories(dir.path() / "out");
  pdftools::pdf2word(dir / "report.pdf", dir / "out");
  auto r = testing_support::run({"unzip", "-p", dir / "out/report.docx", "word/document.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::tuple<std::string, bool, std::string>> paras;  // style, centred, text
  std::regex p("<w:p>(.*?)</w:p>"), t("<w:t[^>]*>([^<]*)</w:t>"), style("<w:pStyle w:val=\"([^\"]*)\"/>");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), p); it != std::sregex_iterator(); ++it) {
    std::string inner = (*it)[1], text;
    for (auto k = std::sregex_iterator(inner.begin(), inner.end(), t); k != std::sregex_iterator(); ++k) text += (*k)[1];
    std::smatch m;
    std::string st = std::regex_search(inner, m, style) ? m[1].str() : "";
    if (!text.empty()) paras.emplace_back(st, inner.find("<w:jc w:val=\"center\"/>") != std::string::npos, text);
  }
  ASSERT_GE(paras.size(), 10u);
  EXPECT_EQ(paras[0], std::make_tuple(std::string("Heading1"), true, std::string("某某制造股份有限公司2020 年年度报告")));
  EXPECT_EQ(paras[1], std::make_tuple(std::string("Heading1"), true, std::string("第一节 重要提示")));
  EXPECT_EQ(paras[2], std::make_tuple(std::string("Heading2"), false, std::string("一、 公司信息")));
  std::vector<std::string> texts;
  for (const auto& x : paras) texts.push_back(std::get<2>(x));
  auto at = [&](const std::string& s) { return std::find(texts.begin(), texts.end(), s) - texts.begin(); };
  const auto box = at("公司与控股股东之间的产权及控制关系的方框图");
  ASSERT_LT(box, static_cast<long>(texts.size()));
  EXPECT_EQ(texts[static_cast<size_t>(box + 1)], "√适用 □不适用");
  EXPECT_EQ(std::get<0>(paras[static_cast<size_t>(at("42、 其他收益"))]), "Heading4");
  for (const auto& s : texts) {
    EXPECT_EQ(s.find("年年度报告 "), std::string::npos) << s;  // no running head
    EXPECT_FALSE(std::regex_match(s, std::regex("\\d+ / \\d+"))) << s;
  }
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "公司坚持以质量为本，持续推进生产工艺改进与管理提升，严格执行各项质量管理制度，确保产品质量稳定可靠，"
                       "不断满足客户需求并提升品牌影响力，努力为股东创造更大价值。"),
            14);
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "报告期内，公司持续完善内部控制体系，健全风险防控机制，加强对子公司的管理与监督，推动各项制度有效落实，"
                      "提升规范运作水平，切实维护公司及全体股东的合法权益，保障公司持续健康发展，为实现长期战略目标奠定基础。"),
            texts.end());
}

namespace {

// A Latin manual on Letter paper, 72 pt margins: a Helvetica-Bold title and numbered section
// headings (a number set apart from its title), ragged Courier body text with a word hyphenated
// at a row's end, a bulleted list and a numbered one whose second rows hang under their text, a
// running head and bare page numbers.
std::vector<TextPage> latin_manual() {
  const double body = 10, pitch = 13;
  Layout l(612, 792, 72, 540, 720, 72);
  l.new_page();
  l.centred("helv-bold", 18, "Widget Controller User Manual", 40);
  l.run("helv-bold", 14, 72, "1 Introduction", 24);
  // Rows set by hand: the first ends in "docu-".
  l.run("courier", body, 72, "This manual explains how to install, configure and maintain the controller", pitch);
  l.run("courier", body, 72, "family. Read it before you connect a controller for the first time; the docu-", pitch);
  l.run("courier", body, 72, "mentation of older models is kept on the vendor's site.", pitch + 8);
  l.run("helv-bold", 12, 72, "1.1 Scope", 20);
  l.wrapped("courier", body,
            "The procedures below apply to firmware 4 and later. Earlier firmware needs the legacy tools, "
            "which are described in the appendix of the previous edition.",
            pitch);
  l.space(6);
  auto item = [&](const std::string& marker, const std::string& marker_font, double text_x, const std::string& text) {
    Layout sub(612, 792, text_x, 540, 700, 0);
    sub.new_page();
    sub.wrapped("courier", body, text, pitch);
    bool first = true;
    for (const TextRun& r : sub.pages.back().runs) {
      l.run("courier", body, text_x, r.text, 0);
      if (first) l.run(marker_font, body, 72, marker, 0);
      first = false;
      l.space(pitch);
    }
  };
  item("•", "song", 84, "Connect the controller to a powered USB port before you install any driver software on the host computer.");
  item("•", "song", 84, "Keep the firmware current.");
  l.space(6);
  item("1.", "courier", 90, "Download the installer from the vendor's site and verify its checksum against the published list of releases.");
  item("2.", "courier", 90, "Run the installer.");
  l.new_page();
  // "2" and its title apart, as a typesetter sets them.
  l.run("helv-bold", 14, 72, "2", 0);
  l.run("helv-bold", 14, 100, "Configuration", 24);
  l.wrapped("courier", body,
            "Settings are kept in one file per controller. Changes take effect when the controller restarts, "
            "or at once when you apply them from the console.",
            pitch);
  l.space(8);
  l.run("helv-bold", 12, 72, "2.1 Network", 20);
  l.wrapped("courier", body,
            "Each controller takes its address from the network unless a fixed one is set. A fixed address must "
            "lie outside the range that the network hands out.",
            pitch);
  for (size_t i = 0; i < l.pages.size(); ++i) {
    l.pages[i].runs.push_back(TextRun{"helv", 8, 72, 760, "Widget Controller User Manual", 0});
    l.pages[i].runs.push_back(TextRun{"helv", 9, 303, 40, std::to_string(i + 1), 0});
  }
  l.pages.push_back(l.pages.back());  // a third page like the second, for the running head
  return l.pages;
}

}  // namespace

TEST(MeasuredRules, LatinManualStructure) {
  TempDir dir;
  std::string md = convert(dir, "manual", testing_support::make_text_pdf(latin_manual()));
  const std::string configuration =
      "# 2 Configuration\n\n"
      "Settings are kept in one file per controller. Changes take effect when the controller restarts, "
      "or at once when you apply them from the console.\n\n"
      "## 2.1 Network\n\n"
      "Each controller takes its address from the network unless a fixed one is set. A fixed address must "
      "lie outside the range that the network hands out.\n\n";
  EXPECT_EQ(md,
            "Widget Controller User Manual\n\n"
            "# Widget Controller User Manual\n\n"
            "# 1 Introduction\n\n"
            "This manual explains how to install, configure and maintain the controller family. Read it before "
            "you connect a controller for the first time; the documentation of older models is kept on the "
            "vendor's site.\n\n"
            "## 1.1 Scope\n\n"
            "The procedures below apply to firmware 4 and later. Earlier firmware needs the legacy tools, which "
            "are described in the appendix of the previous edition.\n\n"
            "- Connect the controller to a powered USB port before you install any driver software on the host "
            "computer.\n\n"
            "- Keep the firmware current.\n\n"
            "1. Download the installer from the vendor's site and verify its checksum against the published list "
            "of releases.\n\n"
            "2. Run the installer.\n\n"
            "Widget Controller User Manual\n\n" +
                configuration + "Widget Controller User Manual\n\n" + configuration);
}

// A number alone is a page number in the top or bottom band, or as the page's first or last row
// when it is the page's own number; elsewhere it is content (a chart's axis, a count).
TEST(MeasuredRules, NumbersAloneArePageNumbersOnlyAtTheEdges) {
  TempDir dir;
  auto row = [](double y, const std::string& text) { return TextRun{"song", 10.5, 90, y, text, 0}; };
  std::vector<TextPage> pages(2);
  pages[0].runs = {row(700, "第一页正文。"), row(600, "2"), row(580, "图表说明。"), row(40, "1")};
  pages[1].runs = {row(720, "2"), row(690, "第二页正文。"), row(600, "12"), row(580, "结束。")};
  std::string md = convert(dir, "numbers", testing_support::make_text_pdf(pages));
  EXPECT_EQ(md, "第一页正文。\n\n2\n\n图表说明。\n\n第二页正文。\n\n12\n\n结束。\n\n");
}
