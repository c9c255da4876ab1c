#include "qpdf/font_subset.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "common/font_program.h"

namespace pdftools::qp {
namespace {

// ---- Latin glyph names and the three base encodings a simple TrueType font may name ----

struct LatinGlyph {
  const char* name;
  uint32_t unicode;
  int standard, mac, win;
};
constexpr LatinGlyph kLatin[] = {
#include "qpdf/latin_encodings.inc"
};

const LatinGlyph* latin_glyph(const std::string& name) {
  auto it = std::lower_bound(std::begin(kLatin), std::end(kLatin), name,
                             [](const LatinGlyph& g, const std::string& n) { return std::strcmp(g.name, n.c_str()) < 0; });
  return it != std::end(kLatin) && name == it->name ? &*it : nullptr;
}

enum class BaseEncoding { Standard, MacRoman, WinAnsi };

// Glyph names of a base encoding by code (empty where the encoding has none).
std::array<std::string, 256> base_names(BaseEncoding base) {
  std::array<std::string, 256> names;
  for (const auto& g : kLatin) {
    const int code = base == BaseEncoding::Standard ? g.standard : base == BaseEncoding::MacRoman ? g.mac : g.win;
    if (code >= 0 && code < 256) names[static_cast<size_t>(code)] = g.name;
  }
  if (base == BaseEncoding::WinAnsi) {
    // Viewers show these codes as space, hyphen and bullet (the last ones are unassigned in the table).
    names[0xA0] = "space";
    names[0xAD] = "hyphen";
    for (int c : {0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) names[static_cast<size_t>(c)] = "bullet";
  }
  if (base == BaseEncoding::MacRoman) names[0xCA] = "space";
  return names;
}

struct NamedGlyph {
  const char* name;
  uint32_t unicode;
};
constexpr NamedGlyph kGlyphNames[] = {
#include "qpdf/glyph_names.inc"
};

// Names the glyph list maps twice: viewers may take either value.
constexpr NamedGlyph kSecondMeanings[] = {
    {"Delta", 0x0394},  {"Omega", 0x03A9},          {"Scedilla", 0xF6C1}, {"Tcommaaccent", 0x021A},
    {"fraction", 0x2215}, {"hyphen", 0x00AD},       {"macron", 0x02C9},   {"mu", 0x03BC},
    {"periodcentered", 0x2219}, {"scedilla", 0xF6C2}, {"space", 0x00A0},  {"tcommaaccent", 0x021B},
};

// The Unicode value a glyph name stands for: names of the glyph list, "uniXXXX" and "uXXXX[XX]";
// nullopt otherwise.
std::optional<uint32_t> unicode_of(const std::string& name) {
  auto it = std::lower_bound(std::begin(kGlyphNames), std::end(kGlyphNames), name,
                             [](const NamedGlyph& g, const std::string& n) { return std::strcmp(g.name, n.c_str()) < 0; });
  if (it != std::end(kGlyphNames) && name == it->name) return it->unicode;
  auto hex = [](const std::string& s, size_t from, size_t len) -> std::optional<uint32_t> {
    if (from + len != s.size()) return std::nullopt;
    uint32_t v = 0;
    for (size_t i = from; i < s.size(); ++i) {
      const char c = s[i];
      if (c >= '0' && c <= '9') v = v * 16 + static_cast<uint32_t>(c - '0');
      else if (c >= 'A' && c <= 'F') v = v * 16 + static_cast<uint32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    return v;
  };
  if (name.rfind("uni", 0) == 0) return hex(name, 3, 4);
  if (name.size() >= 5 && name[0] == 'u') {
    if (auto v = hex(name, 1, 4)) return v;
    if (auto v = hex(name, 1, 5)) return v;
    return hex(name, 1, 6);
  }
  return std::nullopt;
}

// ---- Fonts ----

enum class FontKind { None, Cid, Simple, Unsupported };

// A font dictionary as the subsetter sees it: what kind of codes it shows, and with which program.
struct FontInfo {
  FontKind kind = FontKind::None;
  QPDFObjectHandle program;  // the FontFile2 stream, when there is one
};

bool has_subset_prefix(QPDFObjectHandle name) {
  if (!name.isName()) return false;
  const std::string n = name.getName();  // with its leading slash
  if (n.size() < 8 || n[7] != '+') return false;
  return std::all_of(n.begin() + 1, n.begin() + 7, [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool is_base_encoding(QPDFObjectHandle name) {
  return name.isNameAndEquals("/WinAnsiEncoding") || name.isNameAndEquals("/MacRomanEncoding") ||
         name.isNameAndEquals("/StandardEncoding");
}

QPDFObjectHandle font_file2(QPDFObjectHandle descriptor) {
  if (!descriptor.isDictionary()) return QPDFObjectHandle::newNull();
  auto file = descriptor.getKey("/FontFile2");
  return file.isStream() ? file : QPDFObjectHandle::newNull();
}

FontInfo classify(QPDFObjectHandle font) {
  FontInfo info;
  if (!font.isDictionary()) return info;
  auto subtype = font.getKey("/Subtype");
  if (subtype.isNameAndEquals("/Type0")) {
    auto descendants = font.getKey("/DescendantFonts");
    if (!descendants.isArray() || descendants.getArrayNItems() < 1) return info;
    auto cid = descendants.getArrayItem(0);
    if (!cid.isDictionary()) return info;
    auto descriptor = cid.getKey("/FontDescriptor");
    info.program = font_file2(descriptor);
    if (info.program.isNull()) return info;
    auto encoding = font.getKey("/Encoding");
    auto map = cid.getKey("/CIDToGIDMap");
    const bool identity = encoding.isNameAndEquals("/Identity-H") || encoding.isNameAndEquals("/Identity-V");
    const bool map_ok = map.isNull() || map.isNameAndEquals("/Identity") || map.isStream();
    info.kind = identity && map_ok && cid.getKey("/Subtype").isNameAndEquals("/CIDFontType2") ? FontKind::Cid
                                                                                              : FontKind::Unsupported;
    return info;
  }
  auto descriptor = font.getKey("/FontDescriptor");
  info.program = font_file2(descriptor);
  if (info.program.isNull()) return info;
  info.kind = FontKind::Unsupported;
  if (!subtype.isNameAndEquals("/TrueType")) return info;
  auto encoding = font.getKey("/Encoding");
  if (encoding.isDictionary()) {
    auto base = encoding.getKey("/BaseEncoding");
    auto differences = encoding.getKey("/Differences");
    if ((!base.isNull() && !is_base_encoding(base)) || !(differences.isNull() || differences.isArray())) return info;
  } else if (!encoding.isNull() && !is_base_encoding(encoding)) {
    return info;
  }
  info.kind = FontKind::Simple;
  return info;
}

// Glyph names by code of a simple font: its base encoding (StandardEncoding when none is named)
// with its Differences on top.
std::array<std::string, 256> simple_font_names(QPDFObjectHandle font) {
  auto encoding = font.getKey("/Encoding");
  auto base = encoding.isDictionary() ? encoding.getKey("/BaseEncoding") : encoding;
  BaseEncoding which = base.isNameAndEquals("/WinAnsiEncoding")    ? BaseEncoding::WinAnsi
                       : base.isNameAndEquals("/MacRomanEncoding") ? BaseEncoding::MacRoman
                                                                   : BaseEncoding::Standard;
  auto names = base_names(which);
  if (encoding.isDictionary()) {
    auto differences = encoding.getKey("/Differences");
    if (differences.isArray()) {
      long long code = 0;
      for (auto item : differences.aitems()) {
        if (item.isInteger()) {
          code = item.getIntValue();
        } else if (item.isName()) {
          if (code >= 0 && code < 256) names[static_cast<size_t>(code)] = item.getName().substr(1);
          ++code;
        }
      }
    }
  }
  return names;
}

// Every glyph a viewer may pick for code `code` (named `name` by the encoding) of a simple TrueType
// font. Viewers differ: by the name's Unicode value in a Unicode cmap, by the code in a symbol
// (3,0) cmap (also at 0xF000 and above) or in the Mac (1,0) cmap, by the name in the 'post' table,
// by the code as a glyph id. All of them are kept. False when the name leads somewhere this code
// cannot follow (a name of unknown meaning in a font a viewer would look up by Unicode).
bool simple_glyphs(const FontProgram& program, uint32_t code, const std::string& name, std::set<unsigned>& out) {
  std::set<unsigned> found;
  auto look = [&](int platform, int encoding, uint32_t c) {
    if (auto g = program.cmap_glyph(platform, encoding, c); g && *g) found.insert(*g);
  };
  for (auto [platform, encoding] : {std::pair{3, 1}, {3, 10}, {3, 0}, {1, 0}, {0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 6}})
    if (program.cmap_unreadable(platform, encoding)) return false;
  // Whether a Unicode subtable exists (a lookup answers at all).
  const bool unicode_cmap = program.cmap_glyph(3, 1, 0) || program.cmap_glyph(3, 10, 0) || program.cmap_glyph(0, 3, 0) ||
                            program.cmap_glyph(0, 4, 0) || program.cmap_glyph(0, 0, 0) || program.cmap_glyph(0, 1, 0);
  for (uint32_t c : {code, 0xF000 | code, 0xF100 | code, 0xF200 | code}) look(3, 0, c);
  look(1, 0, code);
  look(3, 1, code);
  if (!name.empty()) {
    const unsigned by_name = program.glyph_by_name(name);
    if (by_name) found.insert(by_name);
    const auto unicode = unicode_of(name);
    if (!unicode && unicode_cmap && !by_name) return false;
    if (unicode) {
      for (auto [platform, encoding] : {std::pair{3, 1}, {3, 10}, {0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 6}})
        look(platform, encoding, *unicode);
      look(3, 0, *unicode);
      look(3, 0, 0xF000 | (*unicode & 0xFF));
      for (const auto& second : kSecondMeanings)
        if (name == second.name)
          for (auto [platform, encoding] : {std::pair{3, 1}, {3, 10}, {0, 3}, {0, 4}}) look(platform, encoding, second.unicode);
      if (const auto* g = latin_glyph(name); g && g->mac >= 0) look(1, 0, static_cast<uint32_t>(g->mac));
    }
  }
  // Nothing found: some viewers then take the code as the glyph id.
  if (found.empty()) found.insert(code);
  out.insert(found.begin(), found.end());
  return true;
}

// ---- Walking what can show text ----

struct FontUse {
  FontInfo info;
  QPDFObjectHandle font;
  std::set<uint32_t> codes;  // byte codes (simple) or CIDs
  bool unsafe = false;
};

constexpr int kMaxDepth = 16;

// The decoded bytes of a stream, or nullopt past `limit` bytes (a few kilobytes may inflate to
// gigabytes) or when qpdf cannot decode it. Large CJK fonts hold some 30 MB.
std::optional<std::string> decoded(QPDFObjectHandle stream, size_t limit) {
  class Collect : public Pipeline {
   public:
    Collect(std::string& out, size_t limit) : Pipeline("collect", nullptr), out_(out), limit_(limit) {}
    void write(unsigned char const* data, size_t len) override {
      if (out_.size() + len > limit_) throw std::length_error("stream inflates too far");
      out_.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}

   private:
    std::string& out_;
    size_t limit_;
  };
  std::string out;
  Collect collect(out, limit);
  try {
    if (!stream.pipeStreamData(&collect, 0, qpdf_dl_generalized, true)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return out;
}

// How a content stream begins: a page, an annotation's appearance (both with no font set), or a
// stream drawn by another (form, pattern, soft mask, Type3 glyph: with the font of whoever draws it).
enum class Start { Page, Appearance, Drawn };

}  // namespace

struct FontSubsetter::Impl {
  QPDF& pdf;
  const std::vector<QPDFPageObjectHelper>& pages;

  std::map<QPDFObjGen, FontUse> fonts;      // font dictionaries met in resources, by object
  std::set<QPDFObjGen> unsafe_programs;     // programs that must stay whole
  std::set<QPDFObjGen> walked;              // streams and resource dictionaries done
  std::set<QPDFObjGen> walked_on_page;      // streams without resources done on the current page
  std::set<QPDFObjGen> walked_appearances;  // annotation appearances done
  bool give_up = false;                     // text shown with a font the walk cannot know

  struct Cut {
    QPDFObjectHandle program;
    std::string data;
    std::vector<QPDFObjectHandle> users;  // font dictionaries (simple or Type0)
    std::set<uint32_t> cids;              // CIDs shown through the Type0 users
    size_t old_size = 0;
    long long stored = 0;
  };
  std::vector<Cut> cuts;

  Impl(QPDF& p, const std::vector<QPDFPageObjectHelper>& pg) : pdf(p), pages(pg) {}

  void mark_unsafe(QPDFObjectHandle font) {
    FontInfo info = classify(font);
    if (!info.program.isNull()) unsafe_programs.insert(info.program.getObjGen());
    if (font.isIndirect()) {
      auto it = fonts.find(font.getObjGen());
      if (it != fonts.end()) it->second.unsafe = true;
    }
  }

  // Notes the fonts of a resource dictionary; a font dictionary written in place (not an object of
  // its own) cannot be told apart from others and keeps its program whole. Whether any of them may
  // be cut.
  bool note_fonts(QPDFObjectHandle resources) {
    if (!resources.isDictionary()) return false;
    auto dict = resources.getKey("/Font");
    if (!dict.isDictionary()) return false;
    bool candidates = false;
    for (const auto& key : dict.getKeys()) {
      auto font = dict.getKey(key);
      if (!font.isDictionary()) continue;
      if (!font.isIndirect()) {
        mark_unsafe(font);
        continue;
      }
      auto [it, inserted] = fonts.try_emplace(font.getObjGen());
      if (inserted) {
        it->second.font = font;
        it->second.info = classify(font);
      }
      const FontInfo& info = it->second.info;
      candidates = candidates || info.kind == FontKind::Cid || info.kind == FontKind::Simple;
    }
    return candidates;
  }

  class TextWalker : public QPDFObjectHandle::ParserCallbacks {
   public:
    TextWalker(Impl& owner, QPDFObjectHandle resources, Start start) : owner_(owner), resources_(resources) {
      fonts_.push_back(start == Start::Drawn ? Font::Inherited : Font::None);
    }

    void handleObject(QPDFObjectHandle obj, size_t, size_t) override {
      if (!obj.isOperator()) {
        operands_.push_back(obj);
        return;
      }
      const std::string op = obj.getOperatorValue();
      if (op == "q") {
        fonts_.push_back(fonts_.back());
        handles_.push_back(handles_.back());
      } else if (op == "Q") {
        if (fonts_.size() > 1) {
          fonts_.pop_back();
          handles_.pop_back();
        }
      } else if (op == "Tf" && operands_.size() >= 2 && operands_[operands_.size() - 2].isName()) {
        select(operands_[operands_.size() - 2].getName());
      } else if ((op == "Tj" || op == "'") && !operands_.empty()) {
        show(operands_.back());
      } else if (op == "\"" && operands_.size() >= 3) {
        show(operands_[2]);
      } else if (op == "TJ" && !operands_.empty() && operands_.back().isArray()) {
        for (auto item : operands_.back().aitems()) show(item);
      }
      operands_.clear();
    }

    void handleEOF() override {}

   private:
    enum class Font { None, Inherited, Unknown, Known };
    Impl& owner_;
    QPDFObjectHandle resources_;
    std::vector<Font> fonts_;
    std::vector<QPDFObjectHandle> handles_{QPDFObjectHandle::newNull()};
    std::vector<QPDFObjectHandle> operands_;

    void select(const std::string& name) {
      auto dict = resources_.isDictionary() ? resources_.getKey("/Font") : QPDFObjectHandle::newNull();
      auto font = dict.isDictionary() ? dict.getKey(name) : QPDFObjectHandle::newNull();
      // A name the resources do not hold: viewers fall back on a form's default fonts (left whole)
      // or on one of their own.
      fonts_.back() = font.isDictionary() ? Font::Known : Font::Unknown;
      handles_.back() = font;
    }

    void show(QPDFObjectHandle text) {
      if (!text.isString()) return;
      switch (fonts_.back()) {
        case Font::None:
        case Font::Unknown: return;
        case Font::Inherited: owner_.give_up = true; return;  // set by whoever draws this stream
        case Font::Known: break;
      }
      auto font = handles_.back();
      if (!font.isIndirect()) return;
      auto it = owner_.fonts.find(font.getObjGen());
      if (it == owner_.fonts.end()) return;
      FontUse& use = it->second;
      const std::string bytes = text.getStringValue();
      if (use.info.kind == FontKind::Cid) {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
          use.codes.insert(static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 8 | static_cast<unsigned char>(bytes[i + 1]));
      } else if (use.info.kind == FontKind::Simple) {
        for (char c : bytes) use.codes.insert(static_cast<unsigned char>(c));
      }
    }
  };

  // Parses one content stream (or array of them) drawn with `resources`, then what those resources
  // can draw in turn.
  void walk(QPDFObjectHandle contents, QPDFObjectHandle resources, Start start, int depth) {
    if (depth > kMaxDepth) {
      give_up = true;
      return;
    }
    // A page or appearance starts with no font: without a font to cut in its resources, its text
    // does not matter. Other streams may show text in the font of whoever draws them: always read.
    const bool candidates = note_fonts(resources);
    bool readable = true;
    if ((contents.isStream() || contents.isArray()) && (candidates || start == Start::Drawn)) {
      const size_t warnings = pdf.numWarnings();
      TextWalker walker(*this, resources, start);
      try {
        QPDFObjectHandle::parseContentStream(contents, &walker);
      } catch (const std::exception&) {
        readable = false;
      }
      // qpdf skips what it cannot read with a warning: text in there may use any glyph.
      if (pdf.numWarnings() != warnings) readable = false;
    }
    if (!readable && resources.isDictionary()) {
      auto dict = resources.getKey("/Font");
      if (dict.isDictionary())
        for (const auto& key : dict.getKeys()) mark_unsafe(dict.getKey(key));
    }
    walk_resources(resources, depth);
  }

  // A form-like stream (form XObject, tiling pattern, soft-mask group, appearance): its own
  // resources, or those of whoever draws it when it has none.
  void walk_form(QPDFObjectHandle stream, QPDFObjectHandle parent_resources, int depth, Start start = Start::Drawn) {
    if (!stream.isStream()) return;
    auto own = stream.getDict().getKey("/Resources");
    const bool has_own = own.isDictionary();
    // Without resources of its own a stream is read once per page that draws it. A stream that is
    // both an appearance and drawn by others is read both ways.
    auto& done = start == Start::Appearance ? walked_appearances : has_own ? walked : walked_on_page;
    if (!done.insert(stream.getObjGen()).second) return;
    walk(stream, has_own ? own : parent_resources, start, depth + 1);
  }

  void walk_resources(QPDFObjectHandle resources, int depth) {
    if (!resources.isDictionary()) return;
    if (resources.isIndirect() && !walked.insert(resources.getObjGen()).second) return;
    auto xobjects = resources.getKey("/XObject");
    if (xobjects.isDictionary())
      for (const auto& key : xobjects.getKeys()) {
        auto x = xobjects.getKey(key);
        if (x.isStream() && x.getDict().getKey("/Subtype").isNameAndEquals("/Form")) walk_form(x, resources, depth);
      }
    auto patterns = resources.getKey("/Pattern");
    if (patterns.isDictionary())
      for (const auto& key : patterns.getKeys()) walk_form(patterns.getKey(key), resources, depth);
    auto states = resources.getKey("/ExtGState");
    if (states.isDictionary())
      for (const auto& key : states.getKeys()) {
        auto gs = states.getKey(key);
        if (!gs.isDictionary()) continue;
        auto font = gs.getKey("/Font");
        if (font.isArray() && font.getArrayNItems() > 0) mark_unsafe(font.getArrayItem(0));
        auto mask = gs.getKey("/SMask");
        if (mask.isDictionary()) walk_form(mask.getKey("/G"), resources, depth);
      }
    auto fonts_dict = resources.getKey("/Font");
    if (fonts_dict.isDictionary())
      for (const auto& key : fonts_dict.getKeys()) {
        auto font = fonts_dict.getKey(key);
        if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type3")) continue;
        if (font.isIndirect() && !walked.insert(font.getObjGen()).second) continue;
        auto own = font.getKey("/Resources");
        auto procs = font.getKey("/CharProcs");
        if (!procs.isDictionary()) continue;
        for (const auto& name : procs.getKeys())
          walk(procs.getKey(name), own.isDictionary() ? own : resources, Start::Drawn, depth + 1);
      }
  }

  void walk_annotations(QPDFObjectHandle page) {
    auto annots = page.getKey("/Annots");
    if (!annots.isArray()) return;
    for (auto annot : annots.aitems()) {
      if (!annot.isDictionary()) continue;
      auto ap = annot.getKey("/AP");
      if (!ap.isDictionary()) continue;
      for (const char* which : {"/N", "/R", "/D"}) {
        auto appearance = ap.getKey(which);
        if (appearance.isStream()) {
          walk_form(appearance, QPDFObjectHandle::newNull(), 0, Start::Appearance);
        } else if (appearance.isDictionary()) {
          for (const auto& state : appearance.getKeys())
            walk_form(appearance.getKey(state), QPDFObjectHandle::newNull(), 0, Start::Appearance);
        }
      }
    }
  }

  // Every font dictionary that uses each program, found over everything the file holds (a font
  // met nowhere in the walk may be shown where the walk cannot see). Also notes default fonts of
  // forms (any /DR): a field may type any glyph.
  std::map<QPDFObjGen, std::vector<QPDFObjectHandle>> users_of_programs() {
    std::map<QPDFObjGen, std::vector<QPDFObjectHandle>> users;
    std::set<QPDFObjGen> seen;
    std::deque<QPDFObjectHandle> todo{pdf.getTrailer()};
    auto visit_dict = [&](QPDFObjectHandle dict, auto& self, int depth) -> void {
      if (depth > 64) return;
      if (dict.isDictionary()) {
        if (dict.hasKey("/DescendantFonts") || dict.hasKey("/FontDescriptor")) {
          FontInfo info = classify(dict);
          const bool cid_font = dict.getKey("/Subtype").isNameAndEquals("/CIDFontType2") ||
                                dict.getKey("/Subtype").isNameAndEquals("/CIDFontType0");
          if (!info.program.isNull() && !cid_font) {
            if (dict.isIndirect()) users[info.program.getObjGen()].push_back(dict);
            else unsafe_programs.insert(info.program.getObjGen());
          }
        }
        auto dr = dict.getKey("/DR");
        if (dr.isDictionary()) {
          auto fonts_dict = dr.getKey("/Font");
          if (fonts_dict.isDictionary())
            for (const auto& key : fonts_dict.getKeys()) mark_unsafe(fonts_dict.getKey(key));
        }
      }
      if (dict.isDictionary()) {
        for (auto [key, value] : dict.ditems()) {
          // What cannot hold a font that is drawn: the way up, and the document's structure,
          // outline and metadata (they point at pages, which are reached from the page tree).
          if (key == "/Parent" || key == "/StructTreeRoot" || key == "/Outlines" || key == "/Metadata" ||
              key == "/Threads" || key == "/PageLabels" || key == "/P" || key == "/Pg")
            continue;
          if (value.isIndirect()) todo.push_back(value);
          else if (value.isDictionary() || value.isArray()) self(value, self, depth + 1);
        }
      } else if (dict.isArray()) {
        for (auto value : dict.aitems()) {
          if (value.isIndirect()) todo.push_back(value);
          else if (value.isDictionary() || value.isArray()) self(value, self, depth + 1);
        }
      }
    };
    while (!todo.empty()) {
      auto o = todo.front();
      todo.pop_front();
      if (o.isIndirect() && !seen.insert(o.getObjGen()).second) continue;
      visit_dict(o.isStream() ? o.getDict() : o, visit_dict, 0);
    }
    return users;
  }

  // The glyphs shown through one font dictionary, or nullopt when they cannot be known for sure.
  std::optional<std::set<unsigned>> glyphs_of(const FontUse& use, const FontProgram& program) {
    std::set<unsigned> glyphs;
    if (use.info.kind == FontKind::Cid) {
      auto font = use.font;
      auto cid = font.getKey("/DescendantFonts").getArrayItem(0);
      auto map = cid.getKey("/CIDToGIDMap");
      std::optional<std::string> table;
      if (map.isStream()) {
        table = decoded(map, 1 << 20);  // 128 KB maps all 65,536 CIDs
        if (!table) return std::nullopt;
      }
      for (uint32_t c : use.codes) {
        if (!table) {
          glyphs.insert(c);
        } else if (2 * static_cast<size_t>(c) + 1 < table->size()) {
          const auto* p = reinterpret_cast<const unsigned char*>(table->data()) + 2 * static_cast<size_t>(c);
          glyphs.insert(static_cast<unsigned>(p[0]) << 8 | p[1]);
        }
      }
      return glyphs;
    }
    const auto names = simple_font_names(use.font);
    for (uint32_t c : use.codes)
      if (!simple_glyphs(program, c, names[c], glyphs)) return std::nullopt;
    return glyphs;
  }

  void cut_program(QPDFObjectHandle program, const std::vector<QPDFObjectHandle>& users) {
    const QPDFObjGen og = program.getObjGen();
    if (unsafe_programs.count(og)) return;
    std::vector<const FontUse*> uses;
    bool keep_cmap = false, keep_names = false;
    for (const auto& user : users) {
      auto it = fonts.find(user.getObjGen());
      if (it == fonts.end() || it->second.unsafe) return;  // shown where the walk did not look
      const FontUse& use = it->second;
      if (use.info.kind != FontKind::Cid && use.info.kind != FontKind::Simple) return;
      if (use.info.kind == FontKind::Simple) keep_cmap = keep_names = true;
      else if (!QPDFObjectHandle(use.font).hasKey("/ToUnicode")) keep_cmap = keep_names = true;  // text extraction falls back on them
      uses.push_back(&use);
    }
    if (uses.empty()) return;
    auto data = decoded(program, 64 << 20);
    if (!data) return;
    const size_t old_size = data->size();
    const long long stored = static_cast<long long>(program.getRawStreamData()->getSize());
    FontProgram font(std::move(*data));
    if (!font.usable()) return;
    std::set<unsigned> glyphs{0};
    std::set<uint32_t> cids{0};
    for (const FontUse* use : uses) {
      auto shown = glyphs_of(*use, font);
      if (!shown) return;
      glyphs.insert(shown->begin(), shown->end());
      if (use->info.kind == FontKind::Cid) cids.insert(use->codes.begin(), use->codes.end());
    }
    auto cut = font.subset(std::vector<unsigned>(glyphs.begin(), glyphs.end()), keep_cmap, keep_names);
    if (!cut || cut->size() >= old_size) return;
    cuts.push_back({program, std::move(*cut), users, std::move(cids), old_size, stored});
  }
};

FontSubsetter::FontSubsetter(QPDF& pdf, const std::vector<QPDFPageObjectHelper>& pages)
    : impl_(std::make_unique<Impl>(pdf, pages)) {}

FontSubsetter::~FontSubsetter() = default;

bool FontSubsetter::has_candidates() const {
  std::set<QPDFObjGen> looked;
  auto check = [&](QPDFObjectHandle resources, auto& self, int depth) -> bool {
    if (depth > kMaxDepth || !resources.isDictionary()) return false;
    if (resources.isIndirect() && !looked.insert(resources.getObjGen()).second) return false;
    auto fonts = resources.getKey("/Font");
    if (fonts.isDictionary())
      for (const auto& key : fonts.getKeys()) {
        FontInfo info = classify(fonts.getKey(key));
        if (info.kind == FontKind::Cid || info.kind == FontKind::Simple) return true;
      }
    auto xobjects = resources.getKey("/XObject");
    if (xobjects.isDictionary())
      for (const auto& key : xobjects.getKeys()) {
        auto x = xobjects.getKey(key);
        if (x.isStream() && x.getDict().getKey("/Subtype").isNameAndEquals("/Form") &&
            self(x.getDict().getKey("/Resources"), self, depth + 1))
          return true;
      }
    return false;
  };
  for (auto page : impl_->pages) {
    if (check(page.getAttribute("/Resources", false), check, 0)) return true;
  }
  return false;
}

void FontSubsetter::analyse(const Progress& progress) {
  Impl& m = *impl_;
  for (size_t i = 0; i < m.pages.size(); ++i) {
    auto page = m.pages[i];
    auto object = page.getObjectHandle();
    m.walked_on_page.clear();
    m.walk(object.getKey("/Contents"), page.getAttribute("/Resources", false), Start::Page, 0);
    m.walk_annotations(object);
    progress.report(static_cast<long long>(i + 1), static_cast<long long>(m.pages.size()));
  }
  if (m.give_up) return;
  auto users = m.users_of_programs();
  for (auto& [og, list] : users) m.cut_program(m.pdf.getObjectByObjGen(og), list);
}

long long FontSubsetter::expected_gain() const {
  long long gain = 0;
  for (const auto& cut : impl_->cuts) {
    // The new program deflates about as well as the old one did.
    const double ratio = cut.old_size ? static_cast<double>(cut.stored) / static_cast<double>(cut.old_size) : 1.0;
    gain += cut.stored - static_cast<long long>(static_cast<double>(cut.data.size()) * ratio);
  }
  return std::max(0LL, gain);
}

int FontSubsetter::apply() {
  std::set<std::string> tags;
  int done = 0;
  for (auto& cut : impl_->cuts) {
    // A fresh six-letter tag, the same for every font that shares the program.
    unsigned long long seed = static_cast<unsigned long long>(cut.program.getObjectID()) * 2654435761ULL + cut.data.size();
    std::string tag;
    do {
      tag.clear();
      unsigned long long v = seed++;
      for (int i = 0; i < 6; ++i, v /= 26) tag += static_cast<char>('A' + v % 26);
    } while (!tags.insert(tag).second);
    auto rename = [&](QPDFObjectHandle dict, const char* key) {
      auto name = dict.getKey(key);
      if (!name.isName()) return;
      // A program that already was a subset (Word's often hold far more than the document shows)
      // is cut further: its old tag gives way to the new one.
      const std::string base = name.getName().substr(has_subset_prefix(name) ? 8 : 1);
      dict.replaceKey(key, QPDFObjectHandle::newName("/" + tag + "+" + base));
    };
    const size_t size = cut.data.size();
    cut.program.replaceStreamData(cut.data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    cut.program.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(size)));
    cut.data.clear();
    for (auto& user : cut.users) {
      rename(user, "/BaseFont");
      auto descendants = user.getKey("/DescendantFonts");
      auto font = descendants.isArray() ? descendants.getArrayItem(0) : user;
      if (font.isDictionary()) {
        rename(font, "/BaseFont");
        auto descriptor = font.getKey("/FontDescriptor");
        if (descriptor.isDictionary()) {
          rename(descriptor, "/FontName");
          // A CIDSet lists the CIDs whose glyphs the program holds (high bit first): now only those shown.
          auto set = descriptor.getKey("/CIDSet");
          if (set.isStream()) {
            std::string bits(*cut.cids.rbegin() / 8 + 1, '\0');
            for (uint32_t c : cut.cids) bits[c / 8] = static_cast<char>(bits[c / 8] | (0x80 >> (c % 8)));
            set.replaceStreamData(bits, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
          }
        }
      }
    }
    ++done;
  }
  return done;
}

}  // namespace pdftools::qp
