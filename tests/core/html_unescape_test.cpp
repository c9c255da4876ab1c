/*
 * Checks two text functions, html_unescape and neutralize_font_families, each against a table of
 * inputs with the exact output expected. The unescaper is also compared with Python's
 * html.unescape on random text, so its odd corners need not be listed by hand. That comparison
 * writes the texts to a temporary folder as JSON lines, runs one script to unescape them and a
 * second to turn the answers into raw bytes, then pairs results with inputs by position. Order and
 * count must therefore survive every step.
 */
#include <gtest/gtest.h>

#include <random>

#include "pdftools/html_unescape.h"
#include "support/test_support.h"

using namespace testing_support;

TEST(HtmlUnescape, TableOfReferences) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
      {"&amp;lt;b&amp;gt;", "&lt;b&gt;"},  // one pass: the produced reference stays
      {"&notit;", "\xC2\xACit;"},            // longest known prefix "not"
      {"&notin;", "\xE2\x88\x89"},
      {"&#x80;", "\xE2\x82\xAC"},            // Windows-1252 meaning: euro sign
      {"&#128;", "\xE2\x82\xAC"},
      {"&NotEqualTilde;", "\xE2\x89\x82\xCC\xB8"},  // a name standing for two code points
      {"&copy", "\xC2\xA9"},                 // legacy name without ";"
      {"&#20013;&#x6587;", "中文"},
      {"&#0;", "\xEF\xBF\xBD"},
      {"&#xD800;", "\xEF\xBF\xBD"},
      {"&#x110000;", "\xEF\xBF\xBD"},
      {"&#99999999999999999999;", "\xEF\xBF\xBD"},
      {"&#1;", ""},                          // dropped control character
      {"&#x;", "&#x;"},
      {"&#;", "&#;"},
      {"& amp;", "& amp;"},
      {"&unknownname;", "&unknownname;"},
      {"AT&T", "AT&T"},
      {"&&amp;", "&&"},
      {"&#65", "A"},
      {"&Amp;", "&Amp;"},
      {"中&nbsp;文", "中\xC2\xA0文"},
  };
  for (const auto& c : cases) EXPECT_EQ(pdftools::html_unescape(c.in), c.out) << c.in;
}

// The same text unescaped by Python's html.unescape, the reference this follows.
TEST(HtmlUnescape, AgreesWithPythonOnRandomText) {
  // A fixed seed and plain remainders give the same texts on every run and platform; the standard
  // distributions may differ between libraries.
  std::mt19937 rng(20261215);
  // Fragments that join into whole, broken or run-together references: "&", "#", "x80", ";" gives
  // "&#x80;". Multi-byte characters are single pieces, so a text is always valid UTF-8.
  const std::vector<std::string> pieces = {"&", "#", "x", "X", ";", "0", "1", "9", "a", "F", "amp", "lt", "not",
                                           "in", "it", "nbsp", "NotEqualTilde", " ", "\n", "<", "中", "AElig",
                                           "copy", "128", "x80", "65", "zwj", "10FFFF", "\xC3\xA9"};
  TempDir dir;
  std::string input;
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    int len = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < len; ++k) t += pieces[rng() % pieces.size()];
    texts.push_back(t);
  }
  // One text per line, with line feeds written as "\n" escapes for the round trip.
  std::string script =
      "import html,sys,json\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    print(json.dumps(html.unescape(json.loads(line))))\n";
  std::string lines;
  for (const auto& t : texts) {
    std::string j = "\"";
    for (char c : t) {
      // An unescaped line feed would split one text over two lines, and json.loads would fail on
      // each half.
      if (c == '\n') j += "\\n";
      else if (c == '"' || c == '\\') j += std::string("\\") + c;
      else j += c;
    }
    lines += j + "\"\n";
  }
  write_file(dir / "in.txt", lines);
  write_file(dir / "t.py", script);
  auto r = run({"python3", dir / "t.py", dir / "in.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  // json.dumps writes pure ASCII by default, so the second script can open this file without
  // naming an encoding.
  write_file(dir / "expected.txt", r.out);
  // Decode Python's JSON output with Python as well, into raw UTF-8 lines separated by NUL.
  write_file(dir / "d.py",
             "import sys,json\n"
             "sys.stdout.buffer.write(b'\\0'.join(json.loads(l).encode('utf-8','surrogatepass') for l in open(sys.argv[1])))\n");
  auto d = run({"python3", dir / "d.py", dir / "expected.txt"});
  ASSERT_EQ(d.status, 0) << d.err;
  std::vector<std::string> expected;
  size_t start = 0;
  // The index runs one past the end because the last text has no NUL after it: for "a\0b", "a" is
  // stored at 1 and "b" at 3. Empty results keep their place as empty strings.
  for (size_t i = 0; i <= d.out.size(); ++i) {
    if (i == d.out.size() || d.out[i] == '\0') {
      expected.push_back(d.out.substr(start, i - start));
      start = i + 1;
    }
  }
  // Must hold before the loop below, which indexes both lists with the same number.
  ASSERT_EQ(expected.size(), texts.size());
  int mismatches = 0;
  // Stops after ten mismatches to keep a broad failure readable.
  for (size_t i = 0; i < texts.size() && mismatches < 10; ++i) {
    std::string got = pdftools::html_unescape(texts[i]);
    if (got != expected[i]) {
      ++mismatches;
      ADD_FAILURE() << "input: " << texts[i] << "\nours: " << got << "\npython: " << expected[i];
    }
  }
}

// The rows expect a plain, case-sensitive replacement of "font-family:" wherever it stands, even
// in prose; a capital letter or a blank before the colon leaves the text unchanged.
TEST(FontFamilies, OnlyTheExactDeclarationIsNeutralized) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"p{font-family:Arial}", "p{custom:Arial}"},
      {"<p style=\"font-family: 'SimSun'; color:red\">", "<p style=\"custom: 'SimSun'; color:red\">"},
      {"Font-Family: Arial", "Font-Family: Arial"},
      {"font-family : Arial", "font-family : Arial"},
      {"font-family:a;font-family:b", "custom:a;custom:b"},
      {"text about font-family:in prose", "text about custom:in prose"},
  };
  for (const auto& c : cases) EXPECT_EQ(pdftools::neutralize_font_families(c.in), c.out) << c.in;
}
