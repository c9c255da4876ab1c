// Bench helper: the converter's analysis alone (every page through the layout analyser, then cut
// into piles), the part that pdfminer's layout analysis is compared with. Prints the pile count.
#include <cstdio>
#include <exception>

#include "markdown/parser.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: markdown_analyse FILE.pdf\n");
    return 2;
  }
  try {
    pdftools::markdown::Parser parser(argv[1]);
    parser.extract();
    std::printf("%zu piles\n", parser.parse().size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
  return 0;
}
