// Page selections like "3,1-2,4-z", shared by `pages`, split and the window.
#include <charconv>
#include <string>

#include "pdftools/error.h"
#include "pdftools/pages.h"

namespace pdftools {
namespace {

// Strips spaces and tabs only. The result is a view into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string pages_text(int count) { return std::to_string(count) + (count == 1 ? " page" : " pages"); }

// One page of a part: a number from 1 or "z"; 0-based.
int page_of(std::string_view token, std::string_view part, int page_count) {
  token = trimmed(token);
  if (token == "z" || token == "Z") {
    if (page_count == 0) {
      throw Error(ErrorCode::InvalidArgument, "\"" + std::string(part) + "\" is not a page: the document has no page");
    }
    return page_count - 1;
  }
  long long n = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), n);
  // Parsing stops at the first character that is no digit, so "3x" fails the `end` test. An empty
  // token comes from an open run such as "-3" or "4-".
  if (token.empty() || ec == std::errc::invalid_argument || end != token.data() + token.size()) {
    throw Error(ErrorCode::InvalidArgument,
                "cannot read \"" + std::string(part) + "\" as pages (numbers from 1, \"z\" for the last, \"A-B\" for a run)");
  }
  // `n` is compared as 64 bits before the cast, so the result fits an int. "1--2" ends here too:
  // its second token reads as -2.
  if (ec == std::errc::result_out_of_range || n < 1 || n > page_count) {
    throw Error(ErrorCode::InvalidArgument,
                "\"" + std::string(part) + "\" is not a page of the document: it has " + pages_text(page_count));
  }
  return static_cast<int>(n - 1);
}

}  // namespace

// Keeps the parts in the order given, with duplicates and backward runs; the first bad part throws
// and nothing is returned.
std::vector<PageRange> parse_page_range_list(std::string_view ranges, int page_count) {
  std::vector<PageRange> out;
  if (trimmed(ranges).empty()) throw Error(ErrorCode::InvalidArgument, "no pages given");
  size_t at = 0;
  while (true) {
    const size_t comma = ranges.find(',', at);
    const std::string_view part = trimmed(ranges.substr(at, comma == std::string_view::npos ? ranges.npos : comma - at));
    // Also catches a trailing comma: "1," leaves an empty rest after the last comma.
    if (part.empty()) throw Error(ErrorCode::InvalidArgument, "an empty part in the pages \"" + std::string(ranges) + "\"");
    const size_t dash = part.find('-');
    if (dash == std::string_view::npos) {
      const int page = page_of(part, part, page_count);
      out.push_back({page, page});
    } else {
      // With 10 pages "4-z" becomes {3, 9} and "3-1" becomes {2, 0}. Braces evaluate left to
      // right, so a bad start is reported before a bad end.
      out.push_back({page_of(part.substr(0, dash), part, page_count), page_of(part.substr(dash + 1), part, page_count)});
    }
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return out;
}

std::vector<int> parse_page_ranges(std::string_view ranges, int page_count) {
  std::vector<int> pages;
  for (const auto& r : parse_page_range_list(ranges, page_count)) {
    const int step = r.last >= r.first ? 1 : -1;
    // The end test follows the push, so `r.last` is included in either direction: {2, 0} gives 2,
    // 1, 0, and a single page gives one entry.
    for (int p = r.first;; p += step) {
      pages.push_back(p);
      if (p == r.last) break;
    }
  }
  return pages;
}

}  // namespace pdftools
