// Emission: piles to Markdown (paragraphs through the rule set, images as links, tables as HTML
// table markup).
#include <algorithm>

#include "markdown/pile.h"
#include "pdftools/error.h"

namespace pdftools::markdown {


// A backslash before the first character when the text, at the start of a Markdown line, would
// open a block of its own: an ATX heading ("# x"), a list item ("- x", "+ x", "* x", "1. x", "1) x"),
// a block quote, a code fence, a thematic break or setext underline ("---", "==="), a table row
// ("| x"), an HTML block ("<div>") or a link reference definition ("[x]: y"). Such text is what
// the rule set classified as plain (or as a list item's content), and must read as written.
std::string escape_block_start(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && i < 3 && text[i] == ' ') ++i;  // up to three blanks still open a block
  if (i >= text.size()) return text;
  const char c = text[i];
  auto at_end_or_blank = [&](size_t k) { return k >= text.size() || text[k] == ' ' || text[k] == '\t'; };
  auto only = [&](char a) {  // the rest is this character and blanks (thematic break, setext line)
    for (size_t k = i; k < text.size(); ++k)
      if (text[k] != a && text[k] != ' ' && text[k] != '\t') return false;
    return true;
  };
  bool escape = false;
  size_t at = i;
  switch (c) {
    case '#': {
      size_t k = i;
      while (k < text.size() && text[k] == '#') ++k;
      escape = k - i <= 6 && at_end_or_blank(k);
      break;
    }
    case '-':
    case '+':
    case '*':
      escape = at_end_or_blank(i + 1) || only(c);
      break;
    case '_':
    case '=':
      escape = only(c);
      break;
    case '>':
    case '|':
    case '<':
      escape = true;
      break;
    case '`':
    case '~':
      escape = text.compare(i, 3, std::string(3, c)) == 0;
      break;
    case '[':
      escape = text.find("]:", i) != std::string::npos;
      break;
    default:
      if (c >= '0' && c <= '9') {
        size_t k = i;
        while (k < text.size() && k - i < 10 && text[k] >= '0' && text[k] <= '9') ++k;
        if (k - i <= 9 && k < text.size() && (text[k] == '.' || text[k] == ')') && at_end_or_blank(k + 1)) {
          escape = true;
          at = k;  // "1\. x": the delimiter is what makes the list
        }
      }
  }
  if (!escape) return text;
  return text.substr(0, at) + "\\" + text.substr(at);
}

// ---- Markdown ----

std::string Pile::gen_markdown(const Syntax& syntax) const {
  switch (kind()) {
    case PileKind::paragraph:
      return _gen_paragraph_markdown(syntax);
    case PileKind::table:
      return _gen_table_markdown(syntax);
    case PileKind::image:
      return _gen_image_markdown();
  }
  throw Error(ErrorCode::Internal, "Unsupported markdown type");
}

std::string Pile::_gen_paragraph_markdown(const Syntax& syntax) const {
  if (auto md = syntax.paragraph_markdown(texts)) return *md;
  std::string out;
  for (const Element* line : texts) {
    std::string pattern = syntax.pattern(*line);
    bool newline = syntax.newline(*line);
    std::string content = syntax.purify(*line);
    const LineRole role = line_role(pattern);
    switch (role.kind) {
      case LineKind::none:
        continue;
      case LineKind::heading:
        out += std::string(static_cast<size_t>(role.level), '#') + " " + content;
        break;
      case LineKind::plain_text:
        out += escape_block_start(content);
        break;
      case LineKind::ordered_list_item:
        out += "1. " + escape_block_start(content);
        break;
      case LineKind::unordered_list_item:
        out += "- " + escape_block_start(content);
        break;
    }
    if (newline) out += "\n\n";
  }
  return out;
}

Element* Pile::get_image() const {
  if (images.empty()) throw Error(ErrorCode::Internal, "No images here");
  return images.front();
}

std::string Pile::_gen_image_markdown() const {
  if (image_left_out) return "";
  const Element* image = get_image();
  const std::string& name = image->image ? image->image->name : std::string();
  std::string file = image_file;
  if (file.empty()) file = name + (image->image ? saved_image_type(*image->image) : std::string());
  return "![" + name + "](" + i_path + "/images/" + file + ")\n\n";
}

std::string determine_image_type(const std::string& b) {
  auto at = [&](size_t i, unsigned char v) { return b.size() > i && static_cast<unsigned char>(b[i]) == v; };
  if (at(0, 0xFF) && at(1, 0xD8)) return ".jpeg";
  if (at(0, 0x89) && at(1, 0x50) && at(2, 0x4E) && at(3, 0x47)) return ".png";
  if (at(0, 0x47) && at(1, 0x49) && at(2, 0x46) && at(3, 0x38)) return ".gif";
  if (at(0, 0x42) && at(1, 0x4D)) return ".bmp";
  return "";
}

std::string saved_image_type(const layout::ImageData& image) {
  std::string type = determine_image_type(image.raw.substr(0, 4));
  if (!type.empty()) return type;
  return image.decoder ? ".png" : "";
}

// ---- tables ----

std::string Pile::_gen_table_markdown(const Syntax&) const {
  return _intermediate_to_markdown(_gen_table_intermediate());
}

TableGrid Pile::_gen_table_intermediate() const { return find_cells(verticals, horizontals, texts); }

std::string Pile::_create_tag(const std::string& tag_name, bool start, int level) {
  std::string out(static_cast<size_t>(std::max(level, 0)), '\t');
  out += start ? "<" : "</";
  out += tag_name;
  if (start) out += " align=\"center\"";
  out += ">\n";
  return out;
}

std::string Pile::_create_td_tag(const GridCell& cell) {
  std::string out = "\t\t<td";
  if (cell.colspan > 1) out += " colspan=" + std::to_string(cell.colspan);
  if (cell.rowspan > 1) out += " rowspan=" + std::to_string(cell.rowspan);
  out += ">";
  bool first = true;
  for (const Element* t : cell.texts) {
    if (!first) out += " ";
    out += strip_space(t->text);
    first = false;
  }
  out += "</td>\n";
  return out;
}

std::string Pile::_intermediate_to_markdown(const TableGrid& intermediate) const {
  std::string out = _create_tag("table", true, 0);
  for (const auto& row : intermediate) {
    out += _create_tag("tr", true, 1);
    for (const GridCell& cell : row) out += _create_td_tag(cell);
    out += _create_tag("tr", false, 1);
  }
  out += _create_tag("table", false, 0);
  out += "\n";
  return out;
}

}  // namespace pdftools::markdown
