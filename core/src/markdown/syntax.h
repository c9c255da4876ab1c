#pragma once
// Rule sets that classify a text line as heading, list item or plain text, strip its enumeration
// mark and decide whether a blank line follows it.
#include <optional>
#include <string>
#include <vector>

#include "layout/layout.h"

namespace pdftools::markdown {

using layout::Element;

// What a rule set makes of a line: dropped, a heading of a level (1–9), plain text or a list item.
enum class LineKind { none, heading, plain_text, ordered_list_item, unordered_list_item };
struct LineRole {
  LineKind kind = LineKind::plain_text;
  int level = 0;  // headings only
};
// The role a pattern name stands for: "none", "heading-N", "plain-text…", "…ordered…list-item",
// "…list-item"; fails with "Unsupported syntax pattern" for any other.
LineRole line_role(const std::string& pattern);

// The base rule set: every line is plain text followed by a blank line. It strips no marks: its
// `purify` fails, as a rule set without one cannot drive the paragraph emitter.
class Syntax {
 public:
  Syntax() = default;
  virtual ~Syntax() = default;
  virtual std::string pattern(const Element& line) const;
  virtual bool newline(const Element& line) const;
  virtual std::string purify(const Element& line) const;
  // The Markdown of a paragraph pile's lines when the rule set reads them together (rows, blocks);
  // nothing when it goes line by line through the three operations above.
  virtual std::optional<std::string> paragraph_markdown(const std::vector<Element*>& lines) const;
};

// Rules for Chinese documents with fixed margins and heading sizes: headings by exact text heights
// (17.9–18.1 → level 3, 20.0–20.1 → level 1, 15.9–16.0 → level 2, all exclusive) and by the marks
// 一、 (level 3) and （一） (level 4); ordered items by "12、"; unordered items left of x 90.1; a line
// that runs past x 505.0 without ending in "。" is joined to the next.
class UrbanSyntax : public Syntax {
 public:
  UrbanSyntax() = default;
  std::string pattern(const Element& line) const override;
  bool newline(const Element& line) const override;
  std::string purify(const Element& line) const override;
};

// Text helpers with Unicode semantics (UTF-8 in and out).
// Strips white space as Python's str.strip() does (u_isspace: ideographic space, line feeds …).
std::string strip_space(const std::string& text);
// True when every code point has numeric type Decimal or Digit (Python's str.isdigit); false for "".
bool all_digits(const std::string& text);

}  // namespace pdftools::markdown
