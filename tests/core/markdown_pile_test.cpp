// Intake and segmentation of the Markdown converter on hand-built page layouts.
#include <gtest/gtest.h>

#include <random>

#include "markdown/pile.h"
#include "pdftools/error.h"

using namespace pdftools::markdown;
using pdftools::layout::Box;
using pdftools::layout::Element;
using pdftools::layout::Kind;
using pdftools::layout::PageLayout;

namespace {

// The container owns the element and the caller gets a bare pointer to it. That pointer stays
// valid while the vector grows, because only the unique_ptr moves, so the tests can compare piles
// by element identity.
Element* add(std::vector<std::unique_ptr<Element>>& into, Kind kind, double x0, double y0, double x1, double y1,
             const std::string& text = "") {
  auto e = std::make_unique<Element>();
  e->kind = kind;
  e->box = Box{x0, y0, x1, y1};
  e->text = text;
  into.push_back(std::move(e));
  return into.back().get();
}
Element* add(PageLayout& page, Kind kind, double x0, double y0, double x1, double y1, const std::string& text = "") {
  return add(page.children, kind, x0, y0, x1, y1, text);
}
// A vertical rule 0.5 wide / horizontal rule 0.5 high.
Element* vrule(PageLayout& p, double x, double y0, double y1) { return add(p, Kind::rect, x, y0, x + 0.5, y1); }
// x1 is the right end itself, not a width. A rule that has to cover a vertical rule standing at
// 200 therefore ends at 200.5.
Element* hrule(PageLayout& p, double y, double x0, double x1) { return add(p, Kind::rect, x0, y, x1, y + 0.5); }
Element* line(PageLayout& p, double x0, double y0, double x1, double y1, const std::string& t) {
  return add(p, Kind::text_line_h, x0, y0, x1, y1, t);
}
// Only the foot y0 varies; the picture is always 100 wide and 50 high, which leaves its height on
// the page as the one thing that places it among the piles.
Element* image(PageLayout& p, double y0, const std::string& name = "Im0") {
  Element* e = add(p, Kind::image, 100, y0, 200, y0 + 50);
  e->image = std::make_unique<pdftools::layout::ImageData>();
  e->image->name = name;
  return e;
}

// The pile points into the page, so the page must outlive it and every pile split from it. The
// intake also snaps rules in place: after this call the elements of the page itself carry the
// moved boxes.
Pile page_pile(PageLayout& page) {
  Pile p;
  p.set_i_path("out");
  p.parse_layout(page);
  return p;
}

}  // namespace

// Width is tested first and the limit is strict. The 0.5 by 0.5 dot passes both tests and becomes
// a vertical rule; a width of exactly 1.0 fails, so the second rectangle is judged by its height
// of 0.3 and becomes horizontal.
TEST(PileIntake, ClassifiesRectanglesByStrictWidthThenHeight) {
  PageLayout page;
  Element* small = add(page, Kind::rect, 10, 10, 10.5, 10.5);     // narrower and lower: vertical
  Element* flat = add(page, Kind::rect, 100, 10, 101, 10.3);       // exactly 1.0 wide: horizontal
  add(page, Kind::rect, 200, 10, 201, 11);                          // 1.0 by 1.0: dropped
  add(page, Kind::rect, 300, 10, 400, 100);                         // large: dropped
  Pile p = page_pile(page);
  EXPECT_EQ(p.verticals, std::vector<Element*>{small});
  EXPECT_EQ(p.horizontals, std::vector<Element*>{flat});
  EXPECT_FALSE(p);  // rules alone make no true pile
  // The type looks at what the pile holds, not at whether it is true: rules without text still say
  // "table".
  EXPECT_EQ(p.get_type(), "table");
}

TEST(PileIntake, SnapsOntoTheFirstCloseRule) {
  PageLayout page;
  Element* a = vrule(page, 10.0, 0, 50);
  Element* b = vrule(page, 10.8, 40, 90);  // overlaps a: the same rule group
  // Measured against b as drawn (10.8) this rule would be 0.8 away and would move. It is compared
  // with b after snapping, at 10.0, so a row of close rules does not pull its later members along.
  Element* c = vrule(page, 11.6, 0, 20);
  Element* d = vrule(page, 20.0, 0, 20);
  Element* e = vrule(page, 21.0, 0, 20);  // exactly 1.0 away: kept
  Element* h1 = hrule(page, 100.0, 0, 50);
  Element* h2 = hrule(page, 100.4, 40, 90);
  Pile p = page_pile(page);
  EXPECT_EQ(p.verticals, (std::vector<Element*>{a, b, c, d, e}));
  // Snapping shifts the whole rule by 0.8 across its direction: the width of 0.5 is kept, and so
  // is the extent along the rule, checked below.
  EXPECT_DOUBLE_EQ(b->x0(), 10.0);
  EXPECT_DOUBLE_EQ(b->x1(), 10.5);
  EXPECT_DOUBLE_EQ(b->y0(), 40);
  EXPECT_DOUBLE_EQ(b->y1(), 90);
  EXPECT_DOUBLE_EQ(c->x0(), 11.6);  // 1.6 from both kept rules
  EXPECT_DOUBLE_EQ(e->x0(), 21.0);
  EXPECT_DOUBLE_EQ(h2->y0(), 100.0);
  EXPECT_DOUBLE_EQ(h2->y1(), 100.5);
  EXPECT_DOUBLE_EQ(h2->x0(), 40);
  EXPECT_DOUBLE_EQ(h2->x1(), 90);
  EXPECT_DOUBLE_EQ(h1->y0(), 100.0);
}

TEST(PileIntake, SnapsOnlyWithinItsRuleGroup) {
  // Rules whose extents neither overlap nor touch (within 1.0), directly or through other rules,
  // belong to different tables and never snap onto each other.
  PageLayout page;
  Element* upper = vrule(page, 200.0, 600, 700);
  Element* lower = vrule(page, 200.8, 300, 400);
  Element* lower2 = vrule(page, 200.5, 399.5, 450);  // touches `lower`: snaps onto it
  Element* chained = vrule(page, 200.3, 450.8, 500);  // touches lower2 (within 1.0)
  Element* left = hrule(page, 500.0, 0, 100);
  Element* right = hrule(page, 500.8, 150, 250);
  // This rule comes last on the page, yet it decides where `right` goes. The groups must therefore
  // be complete before the first rule is moved.
  Element* bridge = hrule(page, 500.4, 99.5, 150.5);  // joins both: snaps onto the first
  Pile p = page_pile(page);
  EXPECT_DOUBLE_EQ(upper->x0(), 200.0);
  EXPECT_DOUBLE_EQ(lower->x0(), 200.8);
  EXPECT_DOUBLE_EQ(lower2->x0(), 200.8);
  // Drawn at 200.3, this rule is nearer to `upper` (0.3) than to 200.8 (0.5), and `upper` comes
  // first on the page. Only the group keeps it from snapping there.
  EXPECT_DOUBLE_EQ(chained->x0(), 200.8);
  EXPECT_DOUBLE_EQ(left->y0(), 500.0);
  EXPECT_DOUBLE_EQ(right->y0(), 500.0);  // one group through the bridge: the first close rule wins
  EXPECT_DOUBLE_EQ(bridge->y0(), 500.0);
  EXPECT_EQ(p.verticals.size(), 4u);
}

// Candidates are tried in list order and the search ends at the first one less than 1.0 away, so
// the order of the kept rules is part of the result.
TEST(PileIntake, FirstCloseRuleWinsEvenWhenALaterOneIsCloser) {
  std::vector<std::unique_ptr<Element>> store;
  Element* r1 = add(store, Kind::rect, 10.0, 0, 10.5, 10);
  Element* r2 = add(store, Kind::rect, 11.5, 0, 12.0, 10);
  Element* n = add(store, Kind::rect, 10.8, 0, 11.3, 10);  // 0.8 from r1, 0.7 from r2
  Pile p;
  p._adjust_to_close(n, {r1, r2}, "x0");
  EXPECT_DOUBLE_EQ(n->x0(), 10.0);
  // An edge name that cannot be snapped is refused with an error instead of leaving the rule
  // silently unmoved.
  EXPECT_THROW(p._adjust_to_close(n, {r1}, "x1"), pdftools::Error);
}

TEST(PileIntake, IndexedSnappingMatchesTheListScan) {
  // parse_layout snaps through an index; it must give what _adjust_to_close gives rule by rule.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(0, 60);
  PageLayout page;
  // Both ways move boxes in place, so each needs its own set of the same rules.
  std::vector<std::unique_ptr<Element>> copy;
  for (int i = 0; i < 400; ++i) {
    double x = std::round(coord(rng) * 10) / 10;  // many exact distances of 1.0
    // Rule i covers i to i + 5 and so overlaps the next one, which puts all 400 in one group. The
    // list scan knows no groups; with separate groups the two ways could rightly differ.
    vrule(page, x, i, i + 5);
    add(copy, Kind::rect, x, i, x + 0.5, i + 5);
  }
  Pile fast = page_pile(page);
  Pile slow;
  std::vector<Element*> kept;
  for (auto& e : copy) {
    slow._adjust_to_close(e.get(), kept, "x0");
    // Added only after snapping, so later rules are compared with the moved position, as in the
    // intake.
    kept.push_back(e.get());
  }
  for (size_t i = 0; i < copy.size(); ++i) {
    // Compared without tolerance: the index must choose the same target rule, not merely a close
    // one. Matching by i also requires that the intake keeps page order and drops no rule that
    // falls onto another.
    ASSERT_EQ(fast.verticals[i]->x0(), copy[i]->x0()) << i;
    ASSERT_EQ(fast.verticals[i]->x1(), copy[i]->x1()) << i;
  }
}

// The lines come out in the order of the walk, with the contents of a figure placed where the
// figure stands among its siblings; heights play no part here.
TEST(PileIntake, WalksFiguresDepthFirstAndSkipsNonRules) {
  PageLayout page;
  Element* box = add(page, Kind::text_box_h, 0, 0, 100, 100);
  Element* l1 = add(box->children, Kind::text_line_h, 0, 80, 100, 90, "first");
  Element* l2 = add(box->children, Kind::text_line_h, 0, 60, 100, 70, "second");
  Element* fig = add(page, Kind::figure, 0, 0, 300, 300);
  Element* inner = add(fig->children, Kind::figure, 0, 0, 300, 300);
  Element* r = add(inner->children, Kind::rect, 50, 0, 50.3, 100);
  add(inner->children, Kind::curve, 0, 0, 10, 10);
  // It has the shape of a horizontal rule, 10 wide and 0.1 high, but only the kind `rect` is
  // considered for rules.
  add(inner->children, Kind::line, 0, 0, 10, 0.1);
  add(inner->children, Kind::character, 0, 0, 5, 10, "x");
  // A generic text line is passed over together with its children; only `text_line_h` reaches the
  // texts.
  Element* generic = add(inner->children, Kind::text_line, 0, 0, 5, 10);
  add(generic->children, Kind::character, 0, 0, 5, 10, "v");
  Element* l3 = add(fig->children, Kind::text_line_h, 0, 20, 50, 30, "third");
  Element* img = image(page, 0);
  Element* l4 = line(page, 0, 5, 40, 15, "last");
  Pile p = page_pile(page);
  EXPECT_EQ(p.texts, (std::vector<Element*>{l1, l2, l3, l4}));
  EXPECT_EQ(p.verticals, std::vector<Element*>{r});
  EXPECT_EQ(p.images, std::vector<Element*>{img});
  EXPECT_TRUE(p.horizontals.empty());

  PageLayout bad;
  // A kind without an enumerator must stop the intake with an error, whereas the known kinds that
  // are of no use are skipped quietly.
  add(bad, static_cast<Kind>(99), 0, 0, 1, 1);
  Pile q;
  try {
    q.parse_layout(bad);
    FAIL();
  } catch (const pdftools::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unrecognized type: ", 0), 0u);
  }
}

// The fields are filled one after another without clearing the earlier ones, so each step shows
// which kind outranks those already present: rules win over images.
TEST(PileTypes, KindByPrecedenceAndTruth) {
  PageLayout page;
  Element* t = line(page, 0, 0, 10, 10, "x");
  Element* v = vrule(page, 0, 0, 10);
  Element* i = image(page, 0);
  Pile p;
  EXPECT_EQ(p.get_type(), "paragraph");
  EXPECT_FALSE(p);
  p.images = {i};
  EXPECT_EQ(p.get_type(), "image");
  p.verticals = {v};
  EXPECT_EQ(p.get_type(), "table");
  p.texts = {t};
  EXPECT_TRUE(p);
  // The boundary cases in these tests, such as rules exactly 1.0 apart or a band widened by 1, are
  // built on this value and have to change with it.
  EXPECT_EQ(Pile::SEARCH_DISTANCE, 1.0);
  EXPECT_TRUE(p.i_path.empty());
}

TEST(PileSplit, FourPilePage) {
  PageLayout page;
  Element* title = line(page, 72, 700, 300, 718, "Title");
  Element* v1 = vrule(page, 100, 500, 600);
  // It ends at 550, so the upper row from 550 to 600 is one merged cell over both columns.
  Element* v2 = vrule(page, 150, 500, 550);
  Element* v3 = vrule(page, 200, 500, 600);
  Element* h1 = hrule(page, 600, 100, 200.5);
  Element* h2 = hrule(page, 550, 100, 200.5);
  Element* h3 = hrule(page, 500, 100, 200.5);
  Element* t1 = line(page, 110, 570, 190, 580, "T1");
  Element* t2 = line(page, 110, 520, 140, 530, "T2");
  Element* t3 = line(page, 160, 520, 190, 530, "T3");
  Element* closing = line(page, 72, 450, 300, 462, "Closing");
  Element* img = image(page, 300);
  auto piles = page_pile(page).split_piles();
  ASSERT_EQ(piles.size(), 4u);
  EXPECT_EQ(piles[0].get_type(), "paragraph");
  EXPECT_EQ(piles[0].texts, std::vector<Element*>{title});
  EXPECT_EQ(piles[1].get_type(), "table");
  EXPECT_EQ(piles[1].verticals, (std::vector<Element*>{v1, v2, v3}));
  EXPECT_EQ(piles[1].horizontals, (std::vector<Element*>{h1, h2, h3}));
  EXPECT_EQ(piles[1].texts, (std::vector<Element*>{t1, t2, t3}));
  // The key that orders the piles comes from the text T1 at 570, not from the top rule at 600.
  // Keys fall down the page: 700, 570, 450, 300.
  EXPECT_DOUBLE_EQ(piles[1]._get_anything(), 570);
  EXPECT_EQ(piles[2].texts, std::vector<Element*>{closing});
  EXPECT_EQ(piles[3].get_type(), "image");
  EXPECT_EQ(piles[3].images, std::vector<Element*>{img});
  for (const Pile& p : piles) EXPECT_EQ(p.i_path, "out");
}

TEST(PileSplit, EmptyRulesOnlyAndTextOnlyPages) {
  PageLayout empty;
  EXPECT_TRUE(page_pile(empty).split_piles().empty());

  PageLayout rules;
  vrule(rules, 10, 0, 100);
  hrule(rules, 50, 0, 100);
  // The two rules do form a table, but a pile of rules alone is not true, so nothing is left to
  // write.
  EXPECT_TRUE(page_pile(rules).split_piles().empty());

  PageLayout text;
  Element* a = line(text, 0, 100, 10, 110, "a");
  Element* b = line(text, 0, 300, 10, 310, "b");  // higher, but later in page order
  auto piles = page_pile(text).split_piles();
  ASSERT_EQ(piles.size(), 1u);
  EXPECT_EQ(piles[0].texts, (std::vector<Element*>{a, b}));
}

// Page order matters: B is passed over before C, which would link it to A, has joined. B is then
// in no group and starts its own, while C, already taken, starts none.
TEST(PileSplit, RuleGroupsAreGrownInOnePass) {
  // A (0–10), B (20–30), C (5–25): A's group takes C but not B; B's group takes C again.
  PageLayout page;
  Element* a = vrule(page, 10, 0, 10);
  Element* b = vrule(page, 20, 20, 30);
  Element* c = vrule(page, 30, 5, 25);
  // At 12 to 14 it lies above A itself but inside both finished bands, 0 to 25 and 5 to 30. A line
  // taken by one table is still offered to the next.
  Element* between = line(page, 12, 12, 18, 14, "x");
  Pile p = page_pile(page);
  EXPECT_EQ(Pile::_find_near_verticals(a, p.verticals), (std::vector<Element*>{a, c}));
  auto tables = p._find_tables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].verticals, (std::vector<Element*>{a, c}));
  EXPECT_EQ(tables[1].verticals, (std::vector<Element*>{b, c}));
  EXPECT_EQ(tables[0].texts, std::vector<Element*>{between});
  EXPECT_EQ(tables[1].texts, std::vector<Element*>{between});
  auto piles = p.split_piles();
  ASSERT_EQ(piles.size(), 2u);  // both go to the output
}

TEST(PileSplit, ShortAndTallRules) {
  {
    PageLayout page;
    // The ends of the tall rule, 0 and 100, both lie outside 40 to 60, so the short rule stays
    // alone. The tall rule then starts a second group and takes the short one again.
    Element* s = vrule(page, 10, 40, 60);
    Element* t = vrule(page, 20, 0, 100);
    auto tables = page_pile(page)._find_tables();
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].verticals, std::vector<Element*>{s});
    EXPECT_EQ(tables[1].verticals, (std::vector<Element*>{t, s}));
  }
  {
    PageLayout page;
    // With the tall rule first, the short one is taken at once and starts no group: the same
    // drawing gives one table instead of two.
    Element* t = vrule(page, 20, 0, 100);
    Element* s = vrule(page, 10, 40, 60);
    auto tables = page_pile(page)._find_tables();
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].verticals, (std::vector<Element*>{t, s}));
  }
}

TEST(PileSplit, BandTestIsClosedAndLooksAtEndsOnly) {
  PageLayout page;
  Element* inside = line(page, 0, 9, 10, 20, "");      // y0 = bottom − 1: passes
  Element* above = line(page, 0, 101, 10, 120, "");    // y0 = top + 1: passes
  // With the tolerance the band runs from 9 to 101; 8 and 102 both miss it, although the line
  // crosses all of it.
  Element* covering = line(page, 0, 8, 10, 102, "");   // covers the band, ends outside
  EXPECT_TRUE(Pile::_is_overlap(100, 10, inside));
  EXPECT_TRUE(Pile::_is_overlap(100, 10, above));
  EXPECT_FALSE(Pile::_is_overlap(100, 10, covering));
  // No elements give an inverted band, with its top below its bottom, in which no finite
  // coordinate can lie.
  auto [top, bottom] = Pile::_calc_top_bottom({});
  EXPECT_EQ(top, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(bottom, std::numeric_limits<double>::infinity());
}

TEST(PileSplit, ZeroHeightVerticalRuleDoesNotAbort) {
  // A dot-like rule (narrower than 1.0, no height) starts a group whose band has no height.
  PageLayout page;
  Element* tall = vrule(page, 100, 0, 50);
  Element* dot = add(page, Kind::rect, 300, 200, 300.5, 200);
  Element* near_dot = line(page, 250, 199.5, 350, 210, "near");
  Element* far = line(page, 0, 400, 50, 410, "far");
  Pile p = page_pile(page);
  // The tolerance opens the flat band at 200 to 199 to 201, which lets in the foot at 199.5.
  EXPECT_TRUE(Pile::_is_overlap(200, 200, near_dot));
  auto piles = p.split_piles();
  // The tall rule makes a table too, but no line lies in its band of 0 to 50, so that pile is
  // dropped for want of text.
  ASSERT_EQ(piles.size(), 2u);
  EXPECT_EQ(piles[0].texts, std::vector<Element*>{far});
  EXPECT_EQ(piles[1].verticals, std::vector<Element*>{dot});
  EXPECT_EQ(piles[1].texts, std::vector<Element*>{near_dot});
  (void)tall;
}

TEST(PileSplit, OrderingTiesAndSideTexts) {
  PageLayout page;
  vrule(page, 100, 500, 600);
  vrule(page, 200, 500, 600);
  Element* in_table = line(page, 110, 570, 190, 580, "cell");
  Element* beside = line(page, 400, 550, 450, 560, "beside");  // at the table's height
  // Only text is drawn into a table by its height; an image in the same band keeps a pile of its
  // own.
  Element* img = image(page, 520);                               // at the table's height too
  Element* tie = line(page, 72, 570, 90, 580, "tie");            // same y0 as the table's key, but beside
  auto piles = page_pile(page).split_piles();
  ASSERT_EQ(piles.size(), 2u);
  EXPECT_EQ(piles[0].get_type(), "table");
  // The band test ignores x, so lines far to the side belong to the table's texts as well, in page
  // order.
  EXPECT_EQ(piles[0].texts, (std::vector<Element*>{in_table, beside, tie}));
  EXPECT_EQ(piles[1].images, std::vector<Element*>{img});

  // Equal keys: the table pile comes before the paragraph pile. The table's text line reaches into
  // the band from below (its y1 passes), the paragraph line starts at the same y0 but stays below.
  PageLayout page2;
  vrule(page2, 100, 500, 600);
  Element* reaching = line(page2, 110, 300, 190, 510, "reaching");
  Element* para = line(page2, 300, 300, 390, 310, "para");
  auto piles2 = page_pile(page2).split_piles();
  ASSERT_EQ(piles2.size(), 2u);
  EXPECT_EQ(piles2[0].get_type(), "table");
  EXPECT_EQ(piles2[0].texts, std::vector<Element*>{reaching});
  EXPECT_EQ(piles2[1].texts, std::vector<Element*>{para});
}

TEST(PileSplit, ParagraphSlotsFollowTableTopsInFindingOrder) {
  PageLayout page;
  Element* top_line = line(page, 0, 700, 50, 710, "above");
  vrule(page, 100, 500, 600);
  Element* middle = line(page, 0, 400, 50, 410, "between");
  vrule(page, 100, 200, 300);
  Element* bottom = line(page, 0, 100, 50, 110, "below");
  Pile p = page_pile(page);
  auto tables = p._find_tables();
  auto paragraphs = p._find_paragraphs(tables);
  // Two tables give three slots. A line goes to the first table whose top lies below it: 700 is
  // above 600, 400 is below 600 but above 300, and 100 is below both, which leaves the last slot.
  ASSERT_EQ(paragraphs.size(), 3u);
  EXPECT_EQ(paragraphs[0].texts, std::vector<Element*>{top_line});
  EXPECT_EQ(paragraphs[1].texts, std::vector<Element*>{middle});
  EXPECT_EQ(paragraphs[2].texts, std::vector<Element*>{bottom});
}

TEST(PileSplit, EmptyPileKeyFailsAndCleanListKeepsOrder) {
  Pile empty;
  try {
    empty._get_anything();
    // Unlike FAIL(), this does not return from the test, so the check of clean_list below still
    // runs.
    ADD_FAILURE() << "an empty pile gave a key";
  } catch (const pdftools::Error& e) {
    // The message describes the pile with its counts, which tells an empty pile from a wrongly
    // filled one.
    EXPECT_NE(std::string(e.what()).find("<Pile verticals=0"), std::string::npos) << e.what();
  }
  PageLayout page;
  Element* a = line(page, 0, 0, 1, 1, "a");
  Element* i = image(page, 0);
  // Empty piles stand at the front, between the filled ones and at the end, so removal is tried in
  // each position; the list is changed in place.
  std::vector<Pile> list(5);
  list[1].texts = {a};
  list[3].images = {i};
  clean_list(list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].texts, std::vector<Element*>{a});
  EXPECT_EQ(list[1].images, std::vector<Element*>{i});
}
