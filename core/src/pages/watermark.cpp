#include "pdftools/watermark.h"

#include <unicode/utf8.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <numbers>
#include <system_error>

#include "common/files.h"
#include "common/fonts.h"
#include "mupdf/mu.h"
#include "pages/pdf_number.h"
#include "pdftools/error.h"
#include "qpdf/qp.h"

namespace pdftools {
namespace {

constexpr double kCm = 72.0 / 2.54;
constexpr const char* kYaheiFile = "C:/Windows/Fonts/msyhbd.ttc";

// Text for a Helvetica (WinAnsi) string: Latin-1 characters as they are, others as "?".
std::string winansi_literal(const std::string& utf8) {
  std::string out = "(";
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto n = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0x20 || c > 0xFF || (c >= 0x7F && c < 0xA0)) c = '?';
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char oct[8];
      std::snprintf(oct, sizeof oct, "\\%03o", static_cast<unsigned>(c));
      out += oct;
    }
  }
  return out + ")";
}

std::string glyph_hex(const std::vector<uint16_t>& glyphs) {
  std::string out = "<";
  char buf[8];
  for (uint16_t g : glyphs) {
    std::snprintf(buf, sizeof buf, "%04X", g);
    out += buf;
  }
  return out + ">";
}

std::string num(double v) { return pdf_number(v); }

// The font step: yahei, else a system Chinese face, else Helvetica; one note per fallback.
// Fills `page.font_data` (empty for Helvetica), returns the font size and the text operand.
std::pair<double, std::string> choose_font(const std::string& content, mu::SinglePage& page,
                                           const Progress& progress) {
#ifdef _WIN32
  const bool have_yahei = std::filesystem::exists(kYaheiFile);
#else
  const bool have_yahei = false;  // a Windows path; elsewhere it would name a folder "C:" here
#endif
  std::string why = "file not found";
  if (have_yahei) {
    try {
      FontSubset subset = subset_font(FontFace{kYaheiFile, 0, "yahei"}, content);
      page.font_data = std::move(subset.data);
      return {50.0, glyph_hex(subset.glyphs)};
    } catch (const Error& e) {
      why = e.what();
    }
  }
  if (auto face = find_bold_chinese_font()) {
    try {
      FontSubset subset = subset_font(*face, content);
      progress.note(Note::Kind::info, std::string("字体 ") + kYaheiFile + " 不可用（" + why + "），改用 " + face->name);
      page.font_data = std::move(subset.data);
      return {50.0, glyph_hex(subset.glyphs)};
    } catch (const Error& e) {
      why = e.what();
    }
  } else {
    why += "; no Chinese font on this system";
  }
  // Helvetica shows Latin letters only: Chinese text would come out as question marks.
  progress.note(Note::Kind::warning, std::string("字体 ") + kYaheiFile + " 不可用（" + why + "），改用 Helvetica");
  page.font_data.clear();
  return {30.0, winansi_literal(content)};
}

void check_opacity(double watermark_num) {
  if (!(watermark_num >= 0 && watermark_num <= 1)) {
    throw Error(ErrorCode::InvalidArgument, "the watermark opacity must be between 0 and 1, not " + num(watermark_num));
  }
}

// A watermark nobody could see is refused rather than written: no text, or no opacity.
void check_visible(const std::string& content, double watermark_num) {
  if (content.empty()) throw Error(ErrorCode::InvalidArgument, "the watermark text is empty");
  if (watermark_num <= 0) throw Error(ErrorCode::InvalidArgument, "the watermark opacity is 0: the text would be invisible");
}

}  // namespace

ColorPair color_from_hex(const std::string& text) {
  std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  unsigned r = 0, g = 0, b = 0;
  int used = 0;
  if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
      std::sscanf(hex.c_str(), "%2x%2x%2x%n", &r, &g, &b, &used) != 3 || used != 6) {
    throw Error(ErrorCode::InvalidArgument, "not a colour of the form #rrggbb: " + text);
  }
  return ColorPair{static_cast<double>(r), static_cast<double>(g), static_cast<double>(b), "#" + hex};
}

std::string watermark_name(const std::string& input) {
  return "水印-" + input.substr(input.rfind('/') + 1);
}

std::string create_watermark(const std::string& content, double watermark_num, const std::optional<ColorPair>& color,
                             const std::string& folder, const Progress& progress) {
  check_opacity(watermark_num);
  mu::SinglePage page;
  page.width = page.height = 30 * kCm;
  page.fill_opacity = watermark_num;
  auto [size, text] = choose_font(content, page, progress);
  ColorPair rgb = color.value_or(ColorPair{});
  const double cos30 = std::cos(std::numbers::pi / 6), sin30 = std::sin(std::numbers::pi / 6);
  // Move the origin to (5 cm, 10 cm), turn 30° about it, and set the line from (0, 5 cm).
  page.content = "q\n1 0 0 1 " + num(5 * kCm) + " " + num(10 * kCm) + " cm\n" +  //
                 num(cos30) + " " + num(sin30) + " " + num(-sin30) + " " + num(cos30) + " 0 0 cm\n" +
                 num(rgb.r / 255) + " " + num(rgb.g / 255) + " " + num(rgb.b / 255) + " rg\n/GS1 gs\n" +
                 "BT\n/F1 " + num(size) + " Tf\n1 0 0 1 0 " + num(5 * kCm) + " Tm\n" + text + " Tj\nET\nQ\n";
  std::string path = join_path(folder, "mark2.pdf");
  mu::write_single_page(page, path);
  return path;
}

std::string add_watermark(const std::string& pdf_file_in, const std::string& pdf_file_out, const std::string& content,
                          double watermark_num, const std::optional<ColorPair>& color, const Progress& progress) {
  return add_watermark(pdf_file_in, pdf_file_out, content, watermark_num, color, std::string(), progress);
}

std::string add_watermark(const std::string& pdf_file_in, const std::string& pdf_file_out, const std::string& content,
                          double watermark_num, const std::optional<ColorPair>& color, const std::string& password,
                          const Progress& progress) {
  progress.check();
  check_opacity(watermark_num);
  check_visible(content, watermark_num);
  require_input_file(pdf_file_in);
  const std::string folder = parent_folder(pdf_file_out);
  require_output_folder(folder);
  output_file(folder, std::filesystem::path(pdf_file_out).filename().string());
  PrivateTempDir scratch;
  // The template (font lookup and subsetting) is made while the source is read. Declared after
  // `scratch`, the future is destroyed first, and its destructor waits for the template's writer.
  auto mark = std::async(std::launch::async, [&] {
    return create_watermark(content, watermark_num, color, scratch.path(), progress);
  });
  AtomicOutput out(pdf_file_out);
  qp::write_overlaid(pdf_file_in, password, [&] { return mark.get(); }, out.temp_path(), progress);
  out.commit();
  return {};
}

}  // namespace pdftools
