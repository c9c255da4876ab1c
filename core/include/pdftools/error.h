#pragma once
// The one error type every operation throws. Its text is what the user sees (the CLI prints it on
// stderr, the window in its error box), so it must say what went wrong in plain words.
#include <stdexcept>
#include <string>

namespace pdftools {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace pdftools
