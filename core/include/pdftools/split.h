#pragma once
// Page splitting: one file per page, one chosen page, or runs of a fixed number of pages; and a
// plain merge of a folder's entries into one file. Shared by the window's split tab and
// `pdf_tools split`.
//
// Output names: `target` + base name + "_第" + page + "页.pdf" for single pages and
// `target` + base name + "_第" + first + "-" + last + "页.pdf" for runs (1-based, no leading zeros).
// The base name is the text after the last "/" of `source` without one trailing ".pdf" (letter case
// counts). `target` is used verbatim as a prefix: pass the output folder followed by "/". The output
// folder must exist. Existing files of the same name are replaced; each part appears by rename
// when complete (in groups, each synced to the disk once). Damaged sources are repaired where
// possible.
// Each part carries what the page assembly carries (pdftools/pages.h): the outline items, links,
// named destinations and form fields of its pages, labels and document information.
#include <string>
#include <string_view>

#include "pdftools/progress.h"

namespace pdftools {

// Notes "分割前的PDF页数:  <count>". A one-page source notes "分割失败，原文档页数为1页!", writes
// nothing and throws Error(TooFewPages). Otherwise `page` 0 writes every page as a single-page file
// and k >= 1 only page k; a page number below 0 or beyond the last page writes nothing and throws
// Error(PageOutOfRange). Throws pdftools::Error for a source that cannot be read (a source without
// any page: Damaged) or a missing output folder (before the first file is written). The source is
// opened with `password` when given; the parts keep its protection. Progress in pages; a cancel
// keeps the files already complete and leaves no partial one.
void split_pdf(const std::string& source, const std::string& target, int page = 0, const Progress& progress = {});
void split_pdf(const std::string& source, const std::string& target, int page, const std::string& password,
               const Progress& progress = {});

// Notes the page-count line, then writes runs of `pages` pages, the last one holding what is left.
// Throws pdftools::Error before writing anything when `pages` is 0 or negative (InvalidArgument),
// as for split_pdf otherwise.
void split_pdf2(const std::string& source, const std::string& target, int pages, const Progress& progress = {});
void split_pdf2(const std::string& source, const std::string& target, int pages, const std::string& password,
                const Progress& progress = {});

// Notes the page-count line, then writes one file per comma-separated part of `ranges` (the
// syntax of parse_page_ranges in pdftools/pages.h: "1-3,5,z-8"): a single page as the single-page
// file, a run "A-B" as the run file from A to B with its pages in that order (backwards when A >
// B). Throws Error(InvalidArgument) for a selection that is not pages of the document, before
// writing anything; otherwise as split_pdf.
void split_pages(const std::string& source, const std::string& target, std::string_view ranges,
                 const Progress& progress = {});
void split_pages(const std::string& source, const std::string& target, std::string_view ranges,
                 const std::string& password, const Progress& progress = {});

// Appends every entry of folder `source` (no recursion, no filter, in name order) into one file at
// `target`; notes the entries' absolute paths on one line, then "合并PDF文件数:  <count>". Throws
// pdftools::Error "合并失败，文件已经存在！" when `target` exists, and a clear error for an entry that
// is no readable PDF (a folder, another kind of file); the target is then not written.
void merge_pdf(const std::string& source, const std::string& target, const Progress& progress = {});

}  // namespace pdftools
