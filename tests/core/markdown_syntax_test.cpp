// Heading, list and line-joining rules and the paragraph and image Markdown.
#include <gtest/gtest.h>

#include "markdown/pile.h"
#include "markdown/syntax.h"
#include "pdftools/error.h"

using namespace pdftools::markdown;
using pdftools::layout::Box;
using pdftools::layout::Element;
using pdftools::layout::Kind;

namespace {

// The defaults make a neutral line: height 12 matches no heading band, x0 of 120 lies right of the
// 90-point list margin, and x1 of 300 is short enough to end a paragraph. A test therefore sets
// only the value it is about. The box's height is the gap between its second and fourth values, so
// 18 gives 500 to 518.
Element make_line(const std::string& text, double height = 12.0, double x0 = 120, double x1 = 300) {
  Element e;
  e.kind = Kind::text_line_h;
  e.text = text;
  e.box = Box{x0, 500, x1, 500 + height};
  return e;
}

}  // namespace

TEST(UrbanSyntax, Pattern) {
  struct Case {
    std::string text;
    double height;
    double x0;
    std::string pattern;
  } cases[] = {
      {"", 12, 120, "none"},
      {" \u3000\n\t", 12, 120, "none"},              // only white space, ideographic space included
      {"12", 12, 120, "none"},                        // a bare page number
      {"\uFF11\uFF12", 12, 120, "none"},              // full-width digits
      {"\u00B2\u2460", 12, 120, "none"},              // superscript two, circled one: digits too
      {"第12页", 12, 120, "plain-text"},
      {"标题", 18.0, 120, "heading-3"},
      {"标题", 20.05, 120, "heading-1"},
      {"标题", 15.95, 120, "heading-2"},
      {"标题", 16.0, 120, "plain-text"},               // the band excludes 16.0
      {"标题", 18.1, 120, "plain-text"},
      {"标题", 20.0, 120, "plain-text"},
      {"标题", 17.9, 72, "unordered-list-item"},
      {"一、总则", 12, 120, "heading-3"},
      {"一、 总则", 12, 120, "heading-3"},
      {"十一、附则", 12, 72, "unordered-list-item"},  // compound numerals are no mark
      {"十一、附则", 12, 120, "plain-text"},
      {"（一)范围", 12, 120, "heading-4"},
      {"(二）范围", 12, 120, "heading-4"},
      {"（一）范围", 20.05, 120, "heading-1"},       // heights before marks
      {"（一）范围", 18.0, 120, "heading-3"},
      {"3、第三项", 12, 120, "ordered-list-item"},
      {"\uFF13\uFF12、第三十二项", 12, 120, "ordered-list-item"},
      {"3.第三项", 12, 120, "plain-text"},
      {"正文", 12, 90.0, "unordered-list-item"},
      {"正文", 12, 90.1, "plain-text"},
  };
  UrbanSyntax s;
  for (const auto& c : cases) EXPECT_EQ(s.pattern(make_line(c.text, c.height, c.x0)), c.pattern) << c.text << " " << c.height;
}

TEST(UrbanSyntax, NewlineAndPurify) {
  UrbanSyntax s;
  // The one joining case: no closing full stop, a left edge beyond 90 and a right edge beyond 505.
  // Each line below changes one of these, which alone is enough to end the paragraph.
  EXPECT_FALSE(s.newline(make_line("没有句号的长行", 12, 100, 520)));
  EXPECT_TRUE(s.newline(make_line("有句号的长行。", 12, 100, 520)));
  EXPECT_TRUE(s.newline(make_line("有句号的长行。\u3000", 12, 100, 520)));  // stripped first
  EXPECT_TRUE(s.newline(make_line("左边的行", 12, 90.0, 520)));
  // The right limit is inclusive: a row ending exactly at 505.0 counts as short.
  EXPECT_TRUE(s.newline(make_line("短行", 12, 100, 505.0)));

  // Text without a recognised mark loses only its outer white space. With a mark, just the part
  // captured after it is kept.
  struct Case {
    std::string text, content;
  } cases[] = {
      {"一、总则", "总则"},
      {"一、 总则", " 总则"},  // not trimmed again
      {"（一)范围", "范围"},
      {"(三）范围 ", "范围"},
      {"3、第三项", "第三项"},
      {"\uFF13、第三项", "第三项"},
      {"十一、附则", "十一、附则"},
      {"  普通  ", "普通"},
      {"一、第一行\n第二行", "第一行"},  // "(.*)" stops at a line feed
  };
  for (const auto& c : cases) EXPECT_EQ(s.purify(make_line(c.text)), c.content) << c.text;
}

TEST(UrbanSyntax, BaseSyntax) {
  Syntax base;
  // Height, mark and left edge would each matter to UrbanSyntax; the base rules ignore all three.
  EXPECT_EQ(base.pattern(make_line("一、x", 18.0, 10)), "plain-text");
  // UrbanSyntax would join this long row without a full stop to the next.
  EXPECT_TRUE(base.newline(make_line("x", 12, 100, 600)));
}

TEST(ParagraphMarkdown, EmitsHeadingsListsAndJoins) {
  std::vector<Element> lines;
  lines.push_back(make_line("12"));                           // dropped
  lines.push_back(make_line("一、 总则"));                    // ### with two spaces
  lines.push_back(make_line("标题", 20.05));                   // #
  lines.push_back(make_line("十一、附则", 12, 72));           // - unchanged
  // The number is not carried over: 3 becomes "1.", the same marker for any ordered item.
  lines.push_back(make_line("3、第三项"));                    // 1.
  lines.push_back(make_line("（一)范围"));                    // ####
  lines.push_back(make_line("这一行很长没有句号", 12, 100, 520));  // joined with the next
  lines.push_back(make_line("下一行。", 12, 100, 300));
  lines.push_back(make_line("最后一行不换行", 12, 100, 520));
  Pile p;
  // The pile holds bare pointers into the vector, so they are taken only after the last push_back;
  // a later reallocation would leave them dangling.
  for (auto& l : lines) p.texts.push_back(&l);
  // The blank line is written only after a row that ends its paragraph. The last row reaches 520
  // with no full stop, so the output stops without one.
  EXPECT_EQ(p.gen_markdown(UrbanSyntax()),
            "###  总则\n\n# 标题\n\n- 十一、附则\n\n1. 第三项\n\n#### 范围\n\n这一行很长没有句号下一行。\n\n最后一行不换行");

  Pile dropped;
  Element page_number = make_line("7");
  dropped.texts = {&page_number};
  // A dropped row leaves nothing behind, not even a blank line.
  EXPECT_EQ(dropped.gen_markdown(UrbanSyntax()), "");
}

TEST(ParagraphMarkdown, UnsupportedPatternFails) {
  // Overriding purify as well leaves the unknown pattern name as the cause of the error.
  struct Odd : Syntax {
    std::string pattern(const Element&) const override { return "quote"; }
    std::string purify(const Element& l) const override { return l.text; }
  };
  Element l = make_line("x");
  Pile p;
  p.texts = {&l};
  EXPECT_THROW(p.gen_markdown(Odd()), pdftools::Error);
  EXPECT_THROW(p.gen_markdown(Syntax()), pdftools::Error);  // the base rule set strips no marks
}

TEST(ImageMarkdown, LinkAndType) {
  Element img;
  img.kind = Kind::image;
  img.image = std::make_unique<pdftools::layout::ImageData>();
  img.image->name = "Im0";
  // The explicit length covers four signature bytes plus "rest". The image name has no extension,
  // so the one in the link must come from these bytes.
  img.image->raw = std::string("\xFF\xD8\xFF\xE0rest", 8);
  Pile p;
  p.images = {&img};
  p.set_i_path("D:/out");
  EXPECT_EQ(p.gen_markdown(UrbanSyntax()), "![Im0](D:/out/images/Im0.jpeg)\n\n");
  // The same pile is rendered again: the type is worked out from the current bytes on each call,
  // not remembered.
  img.image->raw = std::string("\x78\x9C\x01\x02", 4);  // Flate data, no decoder: no extension
  EXPECT_EQ(p.gen_markdown(UrbanSyntax()), "![Im0](D:/out/images/Im0)\n\n");
  // Without an image both calls throw, unlike a pile whose text is all dropped, which gives an
  // empty string.
  Pile none;
  EXPECT_THROW(none.get_image(), pdftools::Error);
  EXPECT_THROW(none._gen_image_markdown(), pdftools::Error);

  // Signatures are matched as prefixes, and a cut one does not count: three of the four PNG bytes
  // give no extension, while two are enough for JPEG and BMP.
  struct Case {
    std::string bytes, type;
  } cases[] = {
      {std::string("\xFF\xD8", 2), ".jpeg"},
      {"\x89PNG", ".png"},
      {"\x89PN", ""},
      {"GIF8", ".gif"},
      {"BM", ".bmp"},
      {"", ""},
      {std::string("\x78\x9C", 2), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(determine_image_type(c.bytes), c.type);
}
