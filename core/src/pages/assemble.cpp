// assemble_pages: a plan checked and handed to the page assembly (qpdf/page_assembly.cpp), one
// source after another, through a temporary output renamed into place when it is complete.
#include <cmath>
#include <string>
#include <vector>

#include "common/files.h"
#include "pdftools/error.h"
#include "pdftools/pages.h"
#include "qpdf/page_assembly.h"

namespace pdftools {
namespace {

// Page sizes readers accept: 3 to 14,400 points a side.
constexpr double kSmallestSide = 3, kLargestSide = 14400;

// Throws on the first entry that breaks a rule, before any output or source is touched. Indices
// count from 0, the messages from 1.
void check(const PagePlan& plan, const AssembleOptions& options) {
  if (plan.pages.empty()) throw Error(ErrorCode::InvalidArgument, "the plan has no page");
  const int n = static_cast<int>(plan.pages.size());
  for (int i = 0; i < n; ++i) {
    const PlanPage& p = plan.pages[static_cast<size_t>(i)];
    const std::string which = "page " + std::to_string(i + 1) + " of the plan";
    // Negative turns and those past a full circle pass: -90 and 450 leave no remainder, 45 does.
    if (p.rotate % 90) {
      throw Error(ErrorCode::InvalidArgument, which + " turns by " + std::to_string(p.rotate) +
                                                  " degrees: pages turn by multiples of 90");
    }
    if (p.source == PlanPage::kBlank) {
      // Zero for both sides skips the size test and reaches add_blank unchanged; a single zero is
      // refused, being below the smallest side.
      const bool neighbour = p.width == 0 && p.height == 0;
      auto fits = [](double side) { return std::isfinite(side) && side >= kSmallestSide && side <= kLargestSide; };
      if (!neighbour && !(fits(p.width) && fits(p.height))) {
        throw Error(ErrorCode::InvalidArgument, which + " is a blank page of no usable size (3 to 14400 points a side)");
      }
      // A blank page carries a marker in place of a source index, so the source checks below must
      // not see it.
      continue;
    }
    if (p.source < 0 || p.source >= static_cast<int>(plan.sources.size())) {
      throw Error(ErrorCode::InvalidArgument, which + " names a source the plan does not have");
    }
    // Only the lower bound is tested, as the source has not been opened and its page count is not
    // known here.
    if (p.page < 0) throw Error(ErrorCode::InvalidArgument, which + " names no page of its source");
  }
  for (const auto& b : options.bookmarks) {
    if (b.page < 0 || b.page >= n) {
      throw Error(ErrorCode::InvalidArgument, "the bookmark \"" + b.title + "\" points at page " +
                                                  std::to_string(b.page + 1) + " of " + std::to_string(n));
    }
  }
}

}  // namespace

void assemble_pages(const PagePlan& plan, const std::string& output, const AssembleOptions& options,
                    const Progress& progress) {
  progress.check();
  check(plan, options);
  const int n = static_cast<int>(plan.pages.size());
  // Each source's places, sources in the order the plan first uses them.
  std::vector<int> order;
  // A plan of source 0 page 0, source 1 page 2, source 0 page 1 gives source 0 the places 0 and 2,
  // source 1 the place 1, and the order 0, 1.
  std::vector<std::vector<qp::Placement>> places(plan.sources.size());
  for (int i = 0; i < n; ++i) {
    const PlanPage& p = plan.pages[static_cast<size_t>(i)];
    if (p.source == PlanPage::kBlank) continue;
    auto& mine = places[static_cast<size_t>(p.source)];
    // An empty list means first use, so each source enters the order once and an unused one never
    // does.
    if (mine.empty()) order.push_back(p.source);
    mine.push_back({p.page, i, p.rotate});
  }

  AtomicOutput out(output);
  qp::PageAssembly assembly({out.temp_path()});
  assembly.keep_protection();
  assembly.reserve(n);
  assembly.report_pages(n);
  for (int i = 0; i < n; ++i) {
    const PlanPage& p = plan.pages[static_cast<size_t>(i)];
    if (p.source == PlanPage::kBlank) assembly.add_blank(i, p.width, p.height, p.rotate);
  }
  // Sources are handed over one by one, however their pages interleave; the plan index in each
  // placement says where a page belongs.
  for (int s : order) {
    const PlanSource& source = plan.sources[static_cast<size_t>(s)];
    assembly.add(source.path, source.password, &places[static_cast<size_t>(s)], progress);
  }
  qp::PageAssembly::Ending ending;
  ending.keep_outline = options.keep_outline;
  // Bookmark pages count from 0 in the options and from 1 in the ending.
  for (const auto& b : options.bookmarks) ending.bookmarks.push_back({1, b.title, b.page + 1});
  assembly.finish(0, ending);
  // Last chance to stop: if this throws, commit is not reached.
  progress.check();
  out.commit();
  progress.report(n, n);
}

int count_pages(const std::string& path, const std::string& password) { return qp::count_pages(path, password); }

}  // namespace pdftools
