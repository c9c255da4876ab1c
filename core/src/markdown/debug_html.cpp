// Debug rendering of a pile: its text lines and rules as coloured SVG rectangles.
#include <charconv>

#include "markdown/pile.h"

namespace pdftools::markdown {

namespace {

// Python's repr of a float: shortest round-trip form, whole values with ".0".
std::string py_float(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".eni") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// ---- debug rendering ----

std::string Pile::gen_html() const {
  std::string out = "<meta charset=\"utf8\" /><svg width=\"100%\" height=\"100%\"><g transform=\"translate(0, 800) scale(1, -1)\">";
  auto rect = [&](const std::string& w, const std::string& h, double x, double y, const char* fill,
                  const std::string& title) {
    out += "<rect width=\"" + w + "\" height=\"" + h + "\" x=\"" + py_float(x) + "\" y=\"" + py_float(y) +
           "\" fill=\"" + fill + "\"><title>" + title + "</title></rect>";
  };
  for (const Element* t : texts) rect(py_float(t->x1() - t->x0()), py_float(t->y1() - t->y0()), t->x0(), t->y0(), "green", t->text);
  for (const Element* v : verticals) rect("1", py_float(v->y1() - v->y0()), v->x0(), v->y0(), "blue", "");
  for (const Element* h : horizontals) rect(py_float(h->x1() - h->x0()), "1", h->x0(), h->y0(), "red", "");
  out += "</g></svg>";
  return out;
}

}  // namespace pdftools::markdown
