#pragma once
// Reading number objects without the process locale: qpdf reads reals with atof, which under a
// decimal-comma locale takes "31.5" for 31.
#include <qpdf/QPDFObjectHandle.hh>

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

}  // namespace pdftools::qp
