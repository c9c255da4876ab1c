#pragma once
// Reading number objects (and rectangles of them) without the process locale: qpdf reads reals
// with atof, which under a decimal-comma locale takes "31.5" for 31.
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>

namespace pdftools::qp {

// The value of an integer or real object; nullopt for anything else.
inline std::optional<double> number_of(QPDFObjectHandle h) {
  if (h.isInteger()) return static_cast<double>(h.getIntValue());
  if (!h.isReal()) return std::nullopt;
  const std::string text = h.getRealValue();
  const char* begin = text.c_str();
  if (*begin == '+') ++begin;
  double v = 0;
  auto [end, ec] = std::from_chars(begin, text.c_str() + text.size(), v);
  if (ec != std::errc{} || end == begin) return std::nullopt;
  return v;
}

// A rectangle [x0 y0 x1 y1] with its corners in order; nullopt unless four numbers.
inline std::optional<std::array<double, 4>> rectangle_of(QPDFObjectHandle box) {
  if (!box.isArray() || box.getArrayNItems() != 4) return std::nullopt;
  std::array<double, 4> v{};
  for (int i = 0; i < 4; ++i) {
    auto n = number_of(box.getArrayItem(i));
    if (!n) return std::nullopt;
    v[static_cast<size_t>(i)] = *n;
  }
  return std::array<double, 4>{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

}  // namespace pdftools::qp
