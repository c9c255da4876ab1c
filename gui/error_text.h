#pragma once
// What the window tells a person when an operation fails: one Chinese sentence chosen from the
// error's code, naming the file concerned and saying what to do. The engine's English detail is not
// part of it (the window shows it on a second line and writes it to stderr). Plain C++ without Qt.
#include <string>
#include <string_view>

#include "pdftools/error.h"

namespace pdftools::gui {

// The action that failed, for the few codes whose advice depends on it (what an "invalid argument"
// is on the split tab is not what it is on the watermark tab).
enum class ActionKind { watermark, merge, split, password, conversion, compress };

// The file name shown for a path: its last component (after the last "/" or "\"); a path that ends
// in a separator or names nothing else is shown whole.
std::string shown_name(std::string_view path);

// The Chinese text for a failure with `code` concerning `path` (may be empty) in `action`.
std::string failure_text(ErrorCode code, std::string_view path, ActionKind action);

// The lead line of a merge that returned an error text instead of throwing: the text itself (the
// engine's English) follows on the next line.
std::string merge_failure_text();

}  // namespace pdftools::gui
