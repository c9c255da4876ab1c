#pragma once
// Page assembly: one writer that builds a PDF from pages of one or more source PDFs, in any order,
// turned, duplicated or left out, with blank pages between. Merge, split and the page organizer
// (the window's 编辑 tab and `pdf_tools pages`) all write through it.
//
// What a source carries into the result, remapped to the pages' new places: its outline (entries
// whose page is gone are removed, a parent stays when a child survives), links and named
// destinations between kept pages (links to removed pages lose their target and go, unless they
// draw a border or appearance, which stays so the page looks as before; names of two sources never
// collide: all go into one name tree), its form fields (one AcroForm, names made unique where
// sources collide), page labels, optional-content settings; document information, metadata and
// the opening view come from the first source. Bookmarks open a page at the top left corner of the
// page as shown, whatever its turn. The writer is core/src/qpdf/page_assembly.cpp.
#include <string>
#include <string_view>
#include <vector>

#include "pdftools/progress.h"

namespace pdftools {

// A document pages are taken from.
struct PlanSource {
  std::string path;
  std::string password;  // opens an encrypted source; ignored by one that needs none
};

// One page of the result.
struct PlanPage {
  static constexpr int kBlank = -1;
  int source = 0;  // index into PagePlan::sources, or kBlank for a blank page
  int page = 0;    // 0-based page of that source (not used by a blank page)
  int rotate = 0;  // clockwise turn added to the page's own, a multiple of 90 (negative allowed)
  // A blank page's size in points; 0 × 0 takes the size (as shown) of the page before it, or of
  // the one after it when it comes first.
  double width = 0, height = 0;
};

struct PagePlan {
  std::vector<PlanSource> sources;
  std::vector<PlanPage> pages;
};

// One top-level bookmark the result gets beyond what its sources carry (the merge's one per file).
struct PlanBookmark {
  std::string title;
  int page = 0;  // 0-based page of the result
};

struct AssembleOptions {
  std::vector<PlanBookmark> bookmarks;  // appended after the sources' outline entries
  bool keep_outline = true;             // carry the sources' own outlines
};

// Writes the plan's pages to `output` (through a temporary name, renamed into place when complete;
// the output may be one of the sources). Sources are read one after another in the order the
// plan first uses them (their outlines follow each other in that order; document information
// comes from the first), so memory holds one source, not the result. A page given twice is one
// target: links, bookmarks and names lead to its first place; its later places get copies of its
// annotations, form fields among them under names of their own. Throws pdftools::Error: a plan
// without pages, naming a page or source that does not exist, turning by other than quarter turns
// or with a blank page of no sensible size (InvalidArgument), a source missing, damaged or not
// opened by its password, an output that cannot be written (OutputNotWritable, DiskFull),
// Cancelled. Progress in pages written.
void assemble_pages(const PagePlan& plan, const std::string& output, const AssembleOptions& options = {},
                    const Progress& progress = {});

// Reads a page selection like "3,1-2,4-z" against a document of `page_count` pages: numbers are
// 1-based, "z" is the last page, "A-B" runs backwards when A > B ("z-1" is every page in reverse);
// blanks around parts are allowed. Returns 0-based pages in the order given (repeats kept). Throws
// Error(InvalidArgument) naming the part that is not a page of the document or cannot be read.
std::vector<int> parse_page_ranges(std::string_view ranges, int page_count);

// The same selection part by part: each comma-separated part as its first and last page (0-based;
// `last` < `first` when it runs backwards, `first` == `last` for a single page).
struct PageRange {
  int first = 0;
  int last = 0;
};
std::vector<PageRange> parse_page_range_list(std::string_view ranges, int page_count);

// The number of pages of a PDF as assemble_pages reads it (damaged files repaired), for resolving
// a selection. Throws pdftools::Error as assemble_pages does for a source.
int count_pages(const std::string& path, const std::string& password = "");

}  // namespace pdftools
