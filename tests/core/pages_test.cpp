// Page assembly: plans of pages from one or more sources, read back with MuPDF, poppler and qpdf
// (pages, outline targets, link targets, named destinations, labels, form fields, pixels).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "pdftools/error.h"
#include "pdftools/pages.h"
#include "support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

using pdftools::PlanPage;

// Six 300 × 400 pages saying "<tag> page k", each with a blue box at its own place. Links: page 1
// to page 3 (explicit), page 2 to the named destination (chap.c) of the /Names tree (page 6),
// page 4 through a GoTo action to the name /top of the /Dests dictionary (page 1), page 5 to
// page 2. Outline: A (1) with A.1 (2) and A.2 (sec.a2 → 3); B (4, closed) with B.1 (5); C
// (chap.c → 6). Labels i, ii, 1, 2, 3, 4.
std::string outlined_pdf(const std::string& tag) {
  std::vector<std::string> o(33);
  o[0] = "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /Names << /Dests 30 0 R >> /Dests 31 0 R /PageLabels 32 0 R >>";
  o[1] = "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R] /Count 6 /MediaBox [0 0 300 400] "
         "/Resources << /Font << /F1 3 0 R >> >> >>";
  o[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  const std::map<int, std::string> annots{{1, "16"}, {2, "17"}, {4, "18"}, {5, "19"}};
  for (int k = 1; k <= 6; ++k) {
    std::string page = "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(9 + k) + " 0 R";
    if (annots.count(k)) page += " /Annots [" + annots.at(k) + " 0 R]";
    o[static_cast<size_t>(2 + k)] = page + " >>";
    o[static_cast<size_t>(8 + k)] = pdf_stream("", "BT /F1 20 Tf 30 300 Td (" + tag + " page " + std::to_string(k) +
                                                       ") Tj ET 0 0 1 rg " + std::to_string(20 + 30 * k) +
                                                       " 40 30 60 re f");
  }
  const std::string link = "<< /Type /Annot /Subtype /Link /Rect [0 0 100 50] /Border [0 0 0] ";
  o[15] = link + "/Dest [6 0 R /XYZ 0 400 0] >>";
  o[16] = link + "/Dest (chap.c) >>";
  o[17] = link + "/A << /S /GoTo /D /top >> >>";
  o[18] = link + "/Dest [5 0 R /Fit] >>";
  o[19] = "<< /Type /Outlines /First 21 0 R /Last 25 0 R /Count 3 >>";
  o[20] = "<< /Title (A) /Parent 20 0 R /Next 24 0 R /First 22 0 R /Last 23 0 R /Count 2 /Dest [4 0 R /Fit] >>";
  o[21] = "<< /Title (A.1) /Parent 21 0 R /Next 23 0 R /Dest [5 0 R /Fit] >>";
  o[22] = "<< /Title (A.2) /Parent 21 0 R /Prev 22 0 R /Dest (sec.a2) >>";
  o[23] = "<< /Title (B) /Parent 20 0 R /Prev 21 0 R /Next 25 0 R /First 26 0 R /Last 26 0 R /Count -1 "
          "/A << /S /GoTo /D [7 0 R /Fit] >> >>";
  o[24] = "<< /Title (C) /Parent 20 0 R /Prev 24 0 R /Dest (chap.c) >>";
  o[25] = "<< /Title (B.1) /Parent 24 0 R /Dest [8 0 R /Fit] >>";
  o[26] = o[27] = o[28] = "null";
  o[29] = "<< /Names [(chap.c) [9 0 R /XYZ 0 400 null] (sec.a2) [6 0 R /Fit]] >>";
  o[30] = "<< /top [4 0 R /XYZ 0 400 null] >>";
  o[31] = "<< /Nums [0 << /S /r >> 2 << /S /D >>] >>";
  o[32] = "<< /Title (" + tag + " fixture) >>";
  return assemble_pdf(o, " /Info 33 0 R");
}

// What the fixture holds, by 1-based page, for the model of a result.
struct Model {
  struct Entry {
    int depth, parent;  // parent: index of the entry above, -1 at the top
    std::string title;
    int page;
  };
  std::vector<Entry> outline{{1, -1, "A", 1}, {2, 0, "A.1", 2}, {2, 0, "A.2", 3},
                             {1, -1, "B", 4}, {2, 3, "B.1", 5}, {1, -1, "C", 6}};
  std::map<int, std::vector<int>> links{{1, {3}}, {2, {6}}, {4, {1}}, {5, {2}}};
  std::map<std::string, int> names{{"chap.c", 6}, {"sec.a2", 3}, {"top", 1}};
  std::vector<std::string> labels{"i", "ii", "1", "2", "3", "4"};
};

// A page of a plan in the tests: source 0 or 1, 1-based page, turn; source -1 is a blank page.
struct P {
  int source = 0;
  int page = 0;
  int rotate = 0;
  double width = 0, height = 0;
};

pdftools::PagePlan plan_of(const std::vector<std::string>& files, const std::vector<P>& pages) {
  pdftools::PagePlan plan;
  for (const auto& f : files) plan.sources.push_back({f, ""});
  for (const auto& p : pages) {
    PlanPage page;
    page.source = p.source < 0 ? PlanPage::kBlank : p.source;
    page.page = p.page - 1;
    page.rotate = p.rotate;
    page.width = p.width;
    page.height = p.height;
    plan.pages.push_back(page);
  }
  return plan;
}

// What the result should show, from the model: each source page's first place (1-based).
struct Expected {
  std::vector<OutlineEntry> outline;
  std::vector<std::vector<std::string>> links;
  std::vector<std::pair<int, int>> name_pages;  // (source, page) of every name that stays
};

Expected expect(const std::vector<P>& plan, int sources) {
  const Model m;
  std::map<std::pair<int, int>, int> first;
  std::vector<int> order;  // sources in the order of first use
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].source < 0) continue;
    if (std::find(order.begin(), order.end(), plan[i].source) == order.end()) order.push_back(plan[i].source);
    first.emplace(std::make_pair(plan[i].source, plan[i].page), static_cast<int>(i) + 1);
  }
  Expected e;
  for (int s : order) {
    std::vector<bool> kept(m.outline.size());
    for (size_t k = m.outline.size(); k-- > 0;) {
      if (first.count({s, m.outline[k].page})) kept[k] = true;
      if (kept[k] && m.outline[k].parent >= 0) kept[static_cast<size_t>(m.outline[k].parent)] = true;
    }
    for (size_t k = 0; k < m.outline.size(); ++k) {
      if (!kept[k]) continue;
      auto it = first.find({s, m.outline[k].page});
      e.outline.push_back({m.outline[k].depth, m.outline[k].title, it == first.end() ? 0 : it->second});
    }
    for (const auto& [name, page] : m.names) {
      if (first.count({s, page})) e.name_pages.emplace_back(s, page);
    }
  }
  (void)sources;
  for (const auto& p : plan) {
    std::vector<std::string> mine;
    if (p.source >= 0 && m.links.count(p.page)) {
      for (int target : m.links.at(p.page)) {
        auto it = first.find({p.source, target});
        if (it != first.end()) mine.push_back("#page=" + std::to_string(it->second));
      }
    }
    e.links.push_back(mine);
  }
  return e;
}

// Page labels as readers show them, from the ranges qpdf reads (decimal and roman styles).
std::vector<std::string> labels_of(const std::string& pdf, int pages) {
  RunResult r = run({"qpdf", "--json", "--json-key=pagelabels", pdf});
  if (r.status != 0) throw std::runtime_error("qpdf cannot read " + pdf);
  struct Range {
    int index = 0, start = 1;
    std::string style;
  };
  std::vector<Range> ranges;
  std::regex item(R"re("index": (\d+),\s*"label": \{([^}]*)\})re");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), item), end; it != end; ++it) {
    Range range;
    range.index = std::stoi((*it)[1]);
    const std::string body = (*it)[2];
    std::smatch m;
    if (std::regex_search(body, m, std::regex(R"re("/S": "/(\w)")re"))) range.style = m[1];
    if (std::regex_search(body, m, std::regex(R"re("/St": (\d+))re"))) range.start = std::stoi(m[1]);
    ranges.push_back(range);
  }
  auto roman = [](int n) {
    const std::pair<int, const char*> parts[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                                                 {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                                                 {5, "v"},    {4, "iv"},   {1, "i"}};
    std::string s;
    for (auto [v, t] : parts) {
      for (; n >= v; n -= v) s += t;
    }
    return s;
  };
  std::vector<std::string> labels;
  for (int p = 0; p < pages; ++p) {
    const Range* range = nullptr;
    for (const auto& r2 : ranges) {
      if (r2.index <= p) range = &r2;
    }
    if (!range) {
      labels.push_back(std::to_string(p + 1));
      continue;
    }
    const int n = range->start + p - range->index;
    labels.push_back(range->style == "r" ? roman(n) : range->style == "D" ? std::to_string(n) : "?");
  }
  return labels;
}

// `r` turned by quarter turns counterclockwise (undoing as many clockwise turns).
Raster turned_back(const Raster& r, int quarters) {
  Raster out = r;
  for (int q = 0; q < ((quarters % 4) + 4) % 4; ++q) {
    Raster t;
    t.width = out.height;
    t.height = out.width;
    t.rgb.assign(out.rgb.size(), '\0');
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        // Counterclockwise: (x, y) goes to (y, width - 1 - x).
        const size_t to = 3 * (static_cast<size_t>(out.width - 1 - x) * static_cast<size_t>(t.width) + static_cast<size_t>(y));
        std::copy_n(out.at(x, y), 3, reinterpret_cast<unsigned char*>(t.rgb.data()) + to);
      }
    }
    out = std::move(t);
  }
  return out;
}

// Mean difference of two renderings of one size, 0..255 per sample; 255 when sizes differ.
double difference(const Raster& a, const Raster& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    sum += std::abs(static_cast<int>(static_cast<unsigned char>(a.rgb[i])) - static_cast<unsigned char>(b.rgb[i]));
  }
  return sum / static_cast<double>(a.rgb.size());
}

// Turned pages: glyphs are rasterised a little otherwise in each orientation (a mean of about 0.5);
// a page turned wrongly or drawn otherwise differs by far more.
constexpr double kTurnedTolerance = 1.5;

bool white(const Raster& r) {
  return std::all_of(r.rgb.begin(), r.rgb.end(), [](char c) { return static_cast<unsigned char>(c) == 255; });
}

}  // namespace

TEST(AssemblePages, PlansKeepOutlineLinksNamesLabelsAndPixels) {
  TempDir dir;
  const std::string a = dir / "a.pdf", b = dir / "b.pdf";
  write_file(a, outlined_pdf("alpha"));
  write_file(b, outlined_pdf("beta"));
  const std::vector<std::string> labels = Model().labels;
  struct Case {
    const char* name;
    std::vector<P> plan;
  } cases[] = {
      {"reorder", {{0, 4}, {0, 5}, {0, 6}, {0, 1}, {0, 2}, {0, 3}}},
      {"reverse", {{0, 6}, {0, 5}, {0, 4}, {0, 3}, {0, 2}, {0, 1}}},
      {"delete pages with outline entries and link targets", {{0, 1}, {0, 4}, {0, 5}}},
      {"delete a parent's page, keep its children", {{0, 3}, {0, 2}}},
      {"duplicate", {{0, 1}, {0, 3}, {0, 3}, {0, 1}, {0, 2}}},
      {"rotate", {{0, 1, 90}, {0, 2, 180}, {0, 3, 270}, {0, 4, -90}, {0, 5, 360}, {0, 6, -180}}},
      {"blank pages", {{-1, 0}, {0, 2}, {-1, 0}, {0, 1, 90}, {-1, 0}, {-1, 0, 0, 200, 100}, {0, 6}}},
      {"pages of two files with the same named destinations",
       {{0, 1}, {0, 2}, {1, 2}, {1, 6}, {0, 6}, {1, 1}, {1, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir / "out.pdf";
    pdftools::assemble_pages(plan_of({a, b}, c.plan), out);
    RunResult check = run({"qpdf", "--check", out});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    // Pages in order, each drawn as its source page (turned pages after turning back); blank
    // pages white, sized as the page before them (as it is shown) or as asked.
    const auto texts = page_texts(out);
    const auto sizes = page_sizes(out);
    ASSERT_EQ(texts.size(), c.plan.size());
    for (size_t i = 0; i < c.plan.size(); ++i) {
      const P& p = c.plan[i];
      SCOPED_TRACE("page " + std::to_string(i + 1));
      // 36 dpi: whole pixels for every side of the fixture's pages.
      const Raster got = render(out, static_cast<int>(i) + 1, 36);
      if (p.source < 0) {
        EXPECT_TRUE(white(got));
        EXPECT_EQ(without_spaces(texts[i]), "");
        if (p.width > 0) {
          EXPECT_EQ(sizes[i], (std::pair<double, double>{p.width, p.height}));
        } else {
          // poppler gives the media box; the neighbour's size as shown includes its turn.
          const size_t n = i > 0 ? i - 1 : i + 1;
          auto shown = sizes[n];
          if (c.plan[n].source >= 0 && c.plan[n].rotate % 180) std::swap(shown.first, shown.second);
          EXPECT_EQ(sizes[i], shown);
        }
        continue;
      }
      EXPECT_EQ(without_spaces(texts[i]), std::string(p.source ? "beta" : "alpha") + "page" + std::to_string(p.page));
      const Raster want = render(p.source ? b : a, p.page, 36);
      const Raster back = turned_back(got, p.rotate / 90);
      EXPECT_EQ(back.width, want.width);
      EXPECT_EQ(back.height, want.height);
      if (p.rotate % 360 == 0) {
        EXPECT_TRUE(back.rgb == want.rgb) << "drawn otherwise than its source page";
      } else {
        EXPECT_LT(difference(back, want), kTurnedTolerance) << "drawn otherwise than its source page";
      }
    }

    // Outline entries, links and named destinations lead where they led, to a page's first place;
    // those of pages left out are gone.
    const Expected e = expect(c.plan, 2);
    EXPECT_EQ(outline_of(out), e.outline);
    EXPECT_EQ(links_of(out), e.links);
    const auto names = named_destinations(out);
    std::vector<std::pair<int, int>> name_pages;
    std::set<std::string> distinct;
    for (const auto& [name, page] : names) {
      distinct.insert(name);
      const P& p = c.plan.at(static_cast<size_t>(page - 1));
      name_pages.emplace_back(p.source, p.page);
    }
    auto want_pages = e.name_pages;
    std::sort(want_pages.begin(), want_pages.end());
    std::sort(name_pages.begin(), name_pages.end());
    EXPECT_EQ(name_pages, want_pages);
    EXPECT_EQ(distinct.size(), names.size()) << "two destinations share a name";

    // Each page keeps its label; blank pages are numbered by their place.
    std::vector<std::string> want_labels;
    for (size_t i = 0; i < c.plan.size(); ++i) {
      want_labels.push_back(c.plan[i].source < 0 ? std::to_string(i + 1) : labels[static_cast<size_t>(c.plan[i].page - 1)]);
    }
    EXPECT_EQ(labels_of(out, static_cast<int>(c.plan.size())), want_labels);

    // Document information from the first source used.
    RunResult info = run({"pdfinfo", out});
    const int first = std::find_if(c.plan.begin(), c.plan.end(), [](const P& p) { return p.source >= 0; })->source;
    EXPECT_NE(info.out.find(std::string(first ? "beta" : "alpha") + " fixture"), std::string::npos) << info.out;
  }
}

TEST(AssemblePages, LinksToPagesLeftOutGoButAPageLooksAsBefore) {
  // Page 1 links to page 2 three times: without a border, with one, and with an appearance of its
  // own through a go-to action. Only page 1 is kept.
  TempDir dir;
  write_file(dir / "src.pdf",
             make_raw_pdf({RawPage{300, 300, "BT /F1 12 Tf 20 250 Td (links) Tj ET", "", "/Annots [4 0 R 5 0 R 6 0 R]"},
                           RawPage{300, 300, "BT /F1 12 Tf 20 250 Td (target) Tj ET", "", ""}},
                          {"<< /Type /Annot /Subtype /Link /Rect [10 10 60 30] /Border [0 0 0] /Dest [10 0 R /Fit] >>",
                           "<< /Type /Annot /Subtype /Link /Rect [10 50 60 70] /Border [0 0 2] /C [1 0 0] /Dest [10 0 R /Fit] >>",
                           "<< /Type /Annot /Subtype /Link /Rect [10 90 60 110] /Border [0 0 0] /A << /S /GoTo /D [10 0 R /Fit] >> "
                           "/AP << /N 7 0 R >> >>",
                           pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 50 20]", "0 0 1 rg 0 0 50 20 re f")}));
  ASSERT_EQ(links_of(dir / "src.pdf"), (std::vector<std::vector<std::string>>{{"#page=2", "#page=2", "#page=2"}, {}}));
  pdftools::PagePlan plan;
  plan.sources = {{dir / "src.pdf", ""}};
  plan.pages = {{0, 0, 0}};
  pdftools::assemble_pages(plan, dir / "out.pdf");
  EXPECT_EQ(links_of(dir / "out.pdf"), (std::vector<std::vector<std::string>>{{}}));
  // The two that draw something stay, leading nowhere; the invisible one is gone.
  RunResult qdf = run({"qpdf", "--qdf", "--object-streams=disable", dir / "out.pdf", "-"});
  size_t links = 0;
  for (size_t at = qdf.out.find("/Subtype /Link"); at != std::string::npos; at = qdf.out.find("/Subtype /Link", at + 1)) ++links;
  EXPECT_EQ(links, 2u);
  EXPECT_EQ(qdf.out.find("/GoTo"), std::string::npos);
  EXPECT_TRUE(render(dir / "out.pdf", 1, 72).rgb == render(dir / "src.pdf", 1, 72).rgb);
}

TEST(AssemblePages, BookmarksOpenTurnedPagesAtTheirVisibleTop) {
  // A 200 × 300 page whose media box does not start at 0, turned by its page tree or the plan.
  TempDir dir;
  write_file(dir / "src.pdf", make_raw_pdf({RawPage{200, 300, "BT /F1 12 Tf 20 250 Td (top) Tj ET", "", ""}}));
  const std::string shifted = dir / "shifted.pdf";
  ASSERT_EQ(run({"qpdf", dir / "src.pdf", "--rotate=+270:1", shifted}).status, 0);
  pdftools::PagePlan plan;
  plan.sources.push_back({shifted, ""});
  pdftools::AssembleOptions options;
  for (int turn : {0, 90, 180, 270, -90}) {
    plan.pages.push_back({0, 0, turn});
    options.bookmarks.push_back({"turn " + std::to_string(turn), static_cast<int>(plan.pages.size()) - 1});
  }
  pdftools::assemble_pages(plan, dir / "out.pdf", options);
  // MuPDF gives each bookmark's point in the page as shown: the top left corner is 0,0.
  RunResult r = run({"mutool", "show", dir / "out.pdf", "outline"});
  ASSERT_EQ(r.status, 0);
  std::regex entry(R"re("turn (-?\d+)"\s+#page=(\d+)&zoom=[^,]+,([-\d.]+),([-\d.]+))re");
  int found = 0;
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), entry), end; it != end; ++it, ++found) {
    SCOPED_TRACE((*it)[0].str());
    EXPECT_EQ(std::stoi((*it)[2]), found + 1);
    EXPECT_NEAR(std::stod((*it)[3]), 0, 0.5);
    EXPECT_NEAR(std::stod((*it)[4]), 0, 0.5);
  }
  EXPECT_EQ(found, 5) << r.out;
}

namespace {

// A page with a text field "name" (field and widget in one, value `value`), a field "addr" with
// two widget kids "street" and "city", and a check box "agree"; appearances drawn.
std::string form_pdf(const std::string& value) {
  const std::string text_ap = "/Tx BMC BT /F1 10 Tf 2 5 Td (" + value + ") Tj ET EMC";
  return assemble_pdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R 9 0 R] /DA (/Helv 0 Tf 0 g) "
      "/DR << /Font << /Helv 3 0 R /F1 3 0 R >> >> >> >>",
      "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [5 0 R 7 0 R 8 0 R 9 0 R] "
      "/Resources << /Font << /F1 3 0 R >> >> /Contents 10 0 R >>",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (" + value + ") /Rect [20 250 200 270] /P 4 0 R "
      "/DA (/F1 10 Tf 0 g) /AP << /N 11 0 R >> >>",
      "<< /FT /Tx /T (addr) /Kids [7 0 R 8 0 R] /DA (/F1 10 Tf 0 g) >>",
      "<< /Type /Annot /Subtype /Widget /T (street) /Parent 6 0 R /Rect [20 200 200 220] /P 4 0 R /V (Main St) >>",
      "<< /Type /Annot /Subtype /Widget /T (city) /Parent 6 0 R /Rect [20 150 200 170] /P 4 0 R /V (Town) >>",
      "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Off /AS /Off /Rect [20 100 40 120] /P 4 0 R "
      "/AP << /N << /Yes 12 0 R /Off 13 0 R >> >> >>",
      pdf_stream("", "BT /F1 12 Tf 20 280 Td (form " + value + ") Tj ET"),
      pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 180 20] /Resources << /Font << /F1 3 0 R >> >>", text_ap),
      pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 0 20 20 re f"),
      pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 0 20 20 re S"),
  });
}

struct Field {
  std::string name;
  int page = 0;
  std::string value;
  bool operator<(const Field& o) const { return std::tie(page, name) < std::tie(o.page, o.name); }
  bool operator==(const Field& o) const = default;
};

void PrintTo(const Field& f, std::ostream* os) { *os << '{' << f.name << " p" << f.page << " =" << f.value << '}'; }

// The terminal fields of a document as qpdf reads its form: full name, page, value.
std::vector<Field> fields_of(const std::string& pdf) {
  RunResult r = run({"qpdf", "--json", "--json-key=acroform", pdf});
  if (r.status != 0 && r.status != 3) throw std::runtime_error("qpdf cannot read " + pdf + ": " + r.err);
  std::vector<Field> fields;
  std::regex field(R"re("fullname": "([^"]*)",[\s\S]*?"pageposfrom1": (\d+),[\s\S]*?"value": ("[^"]*"|null))re");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), field), end; it != end; ++it) {
    std::string value = (*it)[3];
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("u:", 0) == 0) value = value.substr(2);
    fields.push_back({(*it)[1], std::stoi((*it)[2]), value});
  }
  std::sort(fields.begin(), fields.end());
  return fields;
}

}  // namespace

TEST(AssemblePages, FormFieldsOfTwoSourcesAndOfDuplicatedPagesStayFillable) {
  TempDir dir;
  write_file(dir / "one.pdf", form_pdf("Ann"));
  write_file(dir / "two.pdf", form_pdf("Bob"));
  pdftools::PagePlan plan;
  plan.sources = {{dir / "one.pdf", ""}, {dir / "two.pdf", ""}};
  plan.pages = {{0, 0, 0}, {1, 0, 0}, {0, 0, 90}};  // the first page again, turned
  pdftools::assemble_pages(plan, dir / "out.pdf");
  RunResult check = run({"qpdf", "--check", dir / "out.pdf"});
  EXPECT_EQ(check.status, 0) << check.out;

  // Every widget is a field with a name of its own and its value; the second source's names and
  // the copies' are made distinct.
  const auto fields = fields_of(dir / "out.pdf");
  std::set<std::string> names;
  std::map<int, std::set<std::string>> values;
  for (const auto& f : fields) {
    names.insert(f.name);
    values[f.page].insert(f.value);
  }
  EXPECT_EQ(fields.size(), 12u);
  EXPECT_EQ(names.size(), fields.size()) << "two fields share a name";
  const std::set<std::string> ann{"Ann", "Main St", "Town", "/Off"}, bob{"Bob", "Main St", "Town", "/Off"};
  EXPECT_EQ(values[1], ann);
  EXPECT_EQ(values[2], bob);
  EXPECT_EQ(values[3], ann);
  const std::vector<Field> first_page(fields.begin(), fields.begin() + 4);
  EXPECT_EQ(first_page, (std::vector<Field>{{"addr.city", 1, "Town"}, {"addr.street", 1, "Main St"},
                                            {"agree", 1, "/Off"}, {"name", 1, "Ann"}}));

  // Filling the first page's name with MuPDF changes that field alone.
  write_file(dir / "fill.js",
             "var doc = new PDFDocument(scriptArgs[0]);\n"
             "var ws = doc.loadPage(parseInt(scriptArgs[1])).getWidgets();\n"
             "for (var i = 0; i < ws.length; ++i) if (ws[i].getFieldType() == 'text' && ws[i].getValue() == scriptArgs[2]) {\n"
             "  ws[i].setTextValue(scriptArgs[3]); ws[i].update(); }\n"
             "doc.save(scriptArgs[4]);\n");
  RunResult fill = run({"mutool", "run", dir / "fill.js", dir / "out.pdf", "0", "Ann", "Cleo", dir / "filled.pdf"});
  ASSERT_EQ(fill.status, 0) << fill.err;
  auto after = fields_of(dir / "filled.pdf");
  std::map<int, std::set<std::string>> filled;
  for (const auto& f : after) filled[f.page].insert(f.value);
  EXPECT_EQ(filled[1], (std::set<std::string>{"Cleo", "Main St", "Town", "/Off"}));
  EXPECT_EQ(filled[2], bob);
  EXPECT_EQ(filled[3], ann);

  // The widgets are drawn as in the source (the turned copy after turning back).
  const Raster source = render(dir / "one.pdf", 1, 36);
  EXPECT_TRUE(render(dir / "out.pdf", 1, 36).rgb == source.rgb);
  EXPECT_LT(difference(turned_back(render(dir / "out.pdf", 3, 36), 1), source), kTurnedTolerance);
}

TEST(AssemblePages, RealDocumentsWithOutlinesKeepEveryTarget) {
  // Reordered, with pages left out and repeated: every outline entry and link of a kept page
  // leads to the page it led to before.
  struct Case {
    const char* file;
    const char* select;
  } cases[] = {
      // More than 500 places: read in stretches.
      {"large/unst__DA-619p.pdf", "1-400,600-z,300-250,5,5"},
      {"chinese/tlzh__lshort-zh-cn.pdf", "10-60,1-9,100-z,12"},
      {"outlines/pysamp__mistitled_outlines_example.pdf", "z-1,2"},
      {"outlines/pdfminer__pagelabels.pdf", "1,z-3,1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string src = corpus(c.file);
    if (!fs::exists(src)) GTEST_SKIP() << "corpus file missing: " << src;
    TempDir dir;
    const auto source_outline = outline_of(src);
    const auto source_links = links_of(src);
    const int n = static_cast<int>(source_links.size());
    const auto chosen = pdftools::parse_page_ranges(c.select, n);
    pdftools::PagePlan plan;
    plan.sources.push_back({src, ""});
    for (int p : chosen) plan.pages.push_back({0, p, 0});
    pdftools::assemble_pages(plan, dir / "out.pdf");
    RunResult check = run({"qpdf", "--check", dir / "out.pdf"});
    EXPECT_EQ(check.status, 0) << check.out.substr(0, 1000);

    std::map<int, int> first;  // source page (1-based) → first place (1-based)
    for (size_t i = 0; i < chosen.size(); ++i) first.emplace(chosen[i] + 1, static_cast<int>(i) + 1);
    auto place = [&](const std::string& uri) {
      if (uri.rfind("#page=", 0) != 0) return uri;
      auto it = first.find(std::stoi(uri.substr(6)));
      return it == first.end() ? std::string("gone") : "#page=" + std::to_string(it->second);
    };
    // Entries of kept pages, in their order and with their titles, now at the pages' places.
    std::vector<std::pair<std::string, int>> want, got;
    for (const auto& e : source_outline) {
      if (first.count(e.page)) want.emplace_back(e.title, first.at(e.page));
    }
    for (const auto& e : outline_of(dir / "out.pdf")) {
      if (e.page) got.emplace_back(e.title, e.page);
    }
    EXPECT_EQ(got, want);
    ASSERT_FALSE(want.empty());
    // Links of every place of a kept page, those to pages left out gone.
    const auto links = links_of(dir / "out.pdf");
    size_t kept_links = 0;
    for (size_t i = 0; i < chosen.size(); ++i) {
      std::vector<std::string> expected;
      for (const auto& uri : source_links[static_cast<size_t>(chosen[i])]) {
        if (place(uri) != "gone") expected.push_back(place(uri));
      }
      kept_links += expected.size();
      ASSERT_EQ(links[i], expected) << "page " << i + 1;
    }
    EXPECT_GT(kept_links, 0u);
  }
}

TEST(AssemblePages, BadPlansFailBeforeWriting) {
  const std::string locked = corpus("encrypted/pypdf__r4-aes-user-password.pdf");
  if (!fs::exists(locked)) GTEST_SKIP() << "corpus file missing: " << locked;
  TempDir dir;
  write_file(dir / "a.pdf", outlined_pdf("alpha"));
  struct Case {
    const char* name;
    pdftools::PagePlan plan;
    pdftools::ErrorCode code;
    const char* says;
  } cases[] = {
      {"no page", {{{dir / "a.pdf", ""}}, {}}, pdftools::ErrorCode::InvalidArgument, "no page"},
      {"page beyond the source", {{{dir / "a.pdf", ""}}, {{0, 6, 0}}}, pdftools::ErrorCode::InvalidArgument, "page 7 does not exist"},
      {"no such source", {{{dir / "a.pdf", ""}}, {{1, 0, 0}}}, pdftools::ErrorCode::InvalidArgument, "source"},
      {"a turn of 45 degrees", {{{dir / "a.pdf", ""}}, {{0, 0, 45}}}, pdftools::ErrorCode::InvalidArgument, "90"},
      {"a blank page of no size", {{}, {{PlanPage::kBlank, 0, 0, -5, 100}}}, pdftools::ErrorCode::InvalidArgument, "blank"},
      {"a missing source", {{{dir / "none.pdf", ""}}, {{0, 0, 0}}}, pdftools::ErrorCode::InputMissing, "none.pdf"},
      {"a wrong password", {{{locked, "nope"}}, {{0, 0, 0}}},
       pdftools::ErrorCode::WrongPassword, "password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      pdftools::assemble_pages(c.plan, dir / "out.pdf");
      ADD_FAILURE() << "accepted";
    } catch (const pdftools::Error& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    EXPECT_EQ(list_dir(dir.path().string()), std::vector<std::string>{"a.pdf"});
  }
}

TEST(AssemblePages, EncryptedSourcesOverTheirOwnInputAndCancel) {
  const std::string locked = corpus("encrypted/pypdf__r4-aes-user-password.pdf");
  if (!fs::exists(locked)) GTEST_SKIP() << "corpus file missing: " << locked;
  TempDir dir;
  // Two encrypted sources opened with their own passwords; the result replaces the first.
  fs::copy_file(locked, dir / "aes.pdf");
  write_file(dir / "plain.pdf", outlined_pdf("alpha"));
  ASSERT_EQ(run({"qpdf", "--encrypt", "密码", "密码", "256", "--", dir / "plain.pdf", dir / "strong.pdf"}).status, 0);
  const auto aes_text = page_texts(dir / "aes.pdf", "asdfzxcv");
  pdftools::PagePlan plan;
  plan.sources = {{dir / "aes.pdf", "asdfzxcv"}, {dir / "strong.pdf", "密码"}};
  plan.pages = {{1, 5, 0}, {0, 0, 0}, {1, 0, 0}};
  pdftools::assemble_pages(plan, dir / "aes.pdf");
  // Protected as the source of the first page (the one its document information comes from).
  EXPECT_EQ(run({"qpdf", "--requires-password", dir / "aes.pdf"}).status, 0);
  auto texts = page_texts(dir / "aes.pdf", "密码");
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(without_spaces(texts[0]), "alphapage6");
  EXPECT_EQ(texts[1], aes_text[0]);
  EXPECT_EQ(without_spaces(texts[2]), "alphapage1");
  EXPECT_EQ(list_dir(dir.path().string()), (std::vector<std::string>{"aes.pdf", "plain.pdf", "strong.pdf"}));

  // Cancelled at each report: the output is not touched, no temporary file stays.
  std::vector<std::pair<long long, long long>> seen;
  plan.sources = {{dir / "plain.pdf", ""}};
  plan.pages.clear();
  for (int round = 0; round < 3; ++round) {
    for (int p = 0; p < 6; ++p) plan.pages.push_back({0, p, 0});
  }
  pdftools::assemble_pages(plan, dir / "all.pdf", {}, pdftools::Progress([&](long long d, long long t) { seen.emplace_back(d, t); }));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (std::pair<long long, long long>{18, 18}));
  const std::string before = read_file(dir / "all.pdf");
  for (size_t stop_at = 1; stop_at <= seen.size(); stop_at += 4) {
    std::atomic<bool> cancel{false};
    size_t calls = 0;
    pdftools::Progress stop([&](long long, long long) {
      if (++calls == stop_at) cancel = true;
    }, &cancel);
    try {
      pdftools::assemble_pages(plan, dir / "all.pdf", {}, stop);
      ADD_FAILURE() << "not cancelled at report " << stop_at;
    } catch (const pdftools::Error& e) {
      EXPECT_EQ(e.code(), pdftools::ErrorCode::Cancelled) << e.what();
    }
    EXPECT_EQ(read_file(dir / "all.pdf"), before);
    EXPECT_EQ(list_dir(dir.path().string()), (std::vector<std::string>{"aes.pdf", "all.pdf", "plain.pdf", "strong.pdf"}));
  }
}

TEST(AssemblePages, AFullDiskLeavesNothing) {
  TempDir dir;
  write_file(dir / "a.pdf", outlined_pdf("alpha"));
  SmallDisk disk(dir / "disk", "8k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): full-disk case not run";
  pdftools::PagePlan plan;
  plan.sources = {{dir / "a.pdf", ""}};
  for (int i = 0; i < 40; ++i) plan.pages.push_back({0, i % 6, 0});
  try {
    pdftools::assemble_pages(plan, dir / "disk/out.pdf");
    ADD_FAILURE() << "written on a full disk";
  } catch (const pdftools::Error& e) {
    EXPECT_EQ(e.code(), pdftools::ErrorCode::DiskFull) << e.what();
    EXPECT_NE(std::string(e.what()).find("out.pdf"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find(".pt-"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(list_dir(dir / "disk").empty());
}

TEST(AssemblePages, ACountedFileThatChangedIsReadAgain) {
  // count_pages keeps its reading for the assembly that follows; a file changed in between is
  // read as it is now.
  TempDir dir;
  write_file(dir / "a.pdf", outlined_pdf("alpha"));
  write_file(dir / "b.pdf", outlined_pdf("beta"));
  ASSERT_EQ(pdftools::count_pages(dir / "a.pdf"), 6);
  write_file(dir / "a.pdf", make_pdf({PageSpec{300, 300, {"changed"}}}));
  pdftools::assemble_pages(plan_of({dir / "a.pdf"}, {{0, 1}}), dir / "out.pdf");
  EXPECT_EQ(without_spaces(page_texts(dir / "out.pdf").at(0)), "changed");
  // Unchanged, another file between: each read as it is.
  ASSERT_EQ(pdftools::count_pages(dir / "b.pdf"), 6);
  pdftools::assemble_pages(plan_of({dir / "a.pdf", dir / "b.pdf"}, {{1, 6}, {0, 1}}), dir / "out.pdf");
  const auto texts = page_texts(dir / "out.pdf");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(without_spaces(texts[0]), "betapage6");
  EXPECT_EQ(without_spaces(texts[1]), "changed");
}

TEST(PageRanges, ReadsSelectionsAndNamesWhatIsWrong) {
  struct Case {
    const char* text;
    int pages;
    std::vector<int> want;  // 1-based; empty: refused
    const char* says = "";
  } cases[] = {
      {"3,1-2,4-z", 6, {3, 1, 2, 4, 5, 6}},
      {"z-1", 4, {4, 3, 2, 1}},
      {" 2 , 2-2 ,Z ", 3, {2, 2, 3}},
      {"5-3", 9, {5, 4, 3}},
      {"1", 1, {1}},
      {"", 3, {}, "no pages"},
      {"1,,2", 3, {}, "empty part"},
      {"0", 3, {}, "\"0\" is not a page of the document: it has 3 pages"},
      {"2-4", 3, {}, "\"2-4\" is not a page"},
      {"a", 3, {}, "cannot read \"a\""},
      {"1-2-3", 3, {}, "cannot read \"1-2-3\""},
      {"-1", 3, {}, "cannot read"},
      {"99999999999999999999", 3, {}, "not a page"},
      {"z", 0, {}, "no page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.want.empty()) {
      try {
        pdftools::parse_page_ranges(c.text, c.pages);
        ADD_FAILURE() << "accepted";
      } catch (const pdftools::Error& e) {
        EXPECT_EQ(e.code(), pdftools::ErrorCode::InvalidArgument);
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      }
      continue;
    }
    std::vector<int> got = pdftools::parse_page_ranges(c.text, c.pages);
    for (int& p : got) ++p;
    EXPECT_EQ(got, c.want);
  }
  const auto parts = pdftools::parse_page_range_list("1-3,5,z-4", 9);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2].first, 8);
  EXPECT_EQ(parts[2].last, 3);
}

// The copy of a protected document is protected as it was, whichever password opened it: the same
// handler, permissions and passwords (the owner password the user never typed included).
TEST(AssemblePages, CopiesKeepEveryKindOfProtection) {
  struct Case {
    const char* file;
    std::string opened_with, user, owner;  // owner "" when the file has none of its own
  };
  const std::vector<Case> cases = {
      {"encrypted/pypdf__r2-user-password.pdf", "asdfzxcv", "asdfzxcv", ""},
      {"encrypted/pypdf__r2-owner-password.pdf", "asdfzxcv", "", "asdfzxcv"},
      {"encrypted/pypdf__r3-user-password.pdf", "asdfzxcv", "asdfzxcv", ""},
      {"encrypted/pypdf__r5-user-password.pdf", "asdfzxcv", "asdfzxcv", ""},
      {"encrypted/pypdf__r6-owner-password.pdf", "", "", "asdfzxcv"},
      {"encrypted/pypdf__r6-both-passwords.pdf", "bar", "foo", "bar"},
      {"encrypted/pysamp__libreoffice-writer-password.pdf", "openpassword", "openpassword", ""},
      {"encrypted/unst__copy-protected.pdf", "", "", ""},
      {"encrypted/pdfjs__issue6010_2.pdf", "æøå", "æøå", ""},
  };
  // What qpdf says of the protection, without the line saying which password was given.
  auto protection = [](const std::string& file, const std::string& password) {
    RunResult r = run({"qpdf", "--show-encryption", "--password=" + password, file});
    return std::regex_replace(r.out, std::regex("Supplied password is [a-z]+ password\n"), "");
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string src = corpus(c.file);
    if (!fs::exists(src)) GTEST_SKIP() << "corpus file missing: " << src;
    pdftools::PagePlan plan;
    plan.sources = {{src, c.opened_with}};
    plan.pages = {{0, 0, 0}, {PlanPage::kBlank, 0, 0}, {0, 0, 0}};
    const std::string out = dir / "copy.pdf";
    pdftools::assemble_pages(plan, out);
    // (pypdf's R5 file has an empty owner password: qpdf opens it, and its copy, without one.)
    EXPECT_EQ(run({"qpdf", "--requires-password", out}).status, run({"qpdf", "--requires-password", src}).status);
    const std::string before = protection(src, c.user);
    ASSERT_NE(before.find("R = "), std::string::npos) << before;
    EXPECT_EQ(protection(out, c.user), before);
    if (!c.owner.empty()) {
      EXPECT_NE(run({"qpdf", "--show-encryption", "--password=" + c.owner, out}).out.find("is owner password"),
                std::string::npos);
    }
    const auto texts = page_texts(out, c.user);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], page_texts(src, c.user)[0]);
    EXPECT_EQ(texts[2], texts[0]);
    EXPECT_EQ(run({"qpdf", "--check", "--password=" + c.user, out}).status, 0);
  }
}
