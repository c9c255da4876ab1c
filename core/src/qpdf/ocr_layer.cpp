/*
 * Opens a PDF, takes hidden recognised text off its pages, lays new invisible text over them and
 * writes the result. The constructor loads the document and its page list into Impl, and the other
 * methods edit that document in memory until write puts it out. Removal first peels off a layer
 * shaped like the one add_layer makes, then parses what remains and the forms it draws, collecting
 * byte ranges for cut to replace. It has to run before add_layer on a page, or it would take the
 * new layer away.
 */
#include "qpdf/ocr_layer.h"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "ocr/glyphless_font.h"
#include "pdftools/error.h"
#include "qpdf/checked_write.h"
#include "qpdf/open.h"
#include "qpdf/qpdf_error.h"

namespace pdftools::qp {
namespace {

// `data` deflated.
std::string deflated_data(const std::string& data) {
  // finish has to come before the buffer is asked for: it pushes out the deflater's last bytes,
  // and Pl_Buffer gives its data up only once finished.
  Pl_Buffer buffer("deflated");
  Pl_Flate flate("deflate", &buffer, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  flate.finish();
  auto bytes = buffer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
}

// A stream holding `data` deflated.
QPDFObjectHandle deflated_stream(QPDF& q, const std::string& data) {
  auto stream = QPDFObjectHandle::newStream(&q);
  // The bytes are compressed already, so the filter name only says how to undo that. write turns
  // the writer's own compression off, which is why it is done here.
  stream.replaceStreamData(deflated_data(data), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
  return stream;
}

// A dictionary entry of `holder` that this page may change alone: made if missing, copied when it
// is an object that other pages may share.
QPDFObjectHandle own_dictionary(QPDFObjectHandle holder, const std::string& key) {
  // A direct dictionary comes back as it is, and since handles share their object, edits to it
  // show in `holder`. In a copy, indirect entries still lead to the shared objects, so /Font
  // within copied resources needs a call of its own before it is changed.
  auto dict = holder.getKey(key);
  if (!dict.isDictionary()) {
    dict = QPDFObjectHandle::newDictionary();
    holder.replaceKey(key, dict);
  } else if (dict.isIndirect()) {
    dict = dict.shallowCopy();
    holder.replaceKey(key, dict);
  }
  return dict;
}

// The page's Type0 font: a glyphless TrueType whose advances are the layer's widths.
QPDFObjectHandle text_font(QPDF& q, const ocr::TextLayer& layer) {
  // remove_own_layer knows a layer by this /BaseFont name, so both places must build it alike.
  const std::string font_name = "/" + std::string(ocr::kGlyphlessFontName);
  const std::string font = ocr::glyphless_truetype(layer.widths);
  auto file = deflated_stream(q, font);
  // /Length1 is the size of the font program before deflating, hence taken from `font` and not
  // from the stream.
  file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(font.size())));
  auto descriptor = q.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /FontDescriptor /FontName " + font_name +
      " /Flags 4 /FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700"
      " /StemV 80 >>"));
  descriptor.replaceKey("/FontFile2", file);
  // Identity-H reads the text as two-byte codes and the Identity map takes each code as a glyph
  // number, so text codes, widths and glyphs share one numbering. /DW covers codes that /W leaves
  // out.
  auto cid_font = q.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + font_name +
      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /CIDToGIDMap /Identity"
      " /DW 1000 /W " + ocr::width_array(layer) + " >>"));
  cid_font.replaceKey("/FontDescriptor", descriptor);
  auto type0 = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /BaseFont " + font_name +
                                                            " /Encoding /Identity-H >>"));
  type0.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({cid_font}));
  type0.replaceKey("/ToUnicode", deflated_stream(q, ocr::to_unicode_cmap(layer)));
  return type0;
}

// Undoes general filters such as Flate, LZW and ASCII85. getStreamData throws on a stream that
// needs another kind, such as an image codec, so callers have to expect an exception.
std::string decoded(QPDFObjectHandle stream) {
  auto buffer = stream.getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// ---- Taking an earlier recognition away ----

// The layer this writer adds: a "q" stream first, a "\nQ\n" stream with the text in its own font
// (and the rules in an invisible graphics state) last. Removed whole, with its resources.
bool remove_own_layer(QPDFObjectHandle page) {
  auto contents = page.getKey("/Contents");
  // The opening q, at least one stream of the page's own and the layer make three; a shorter array
  // is left alone.
  if (!contents.isArray() || contents.getArrayNItems() < 3) return false;
  const int n = contents.getArrayNItems();
  auto first = contents.getArrayItem(0), last = contents.getArrayItem(n - 1);
  // These literals must match what add_layer writes, down to the line breaks. Decoded text is
  // compared, so how the streams are stored does not matter.
  if (!first.isStream() || !last.isStream() || decoded(first) != "q\n") return false;
  const std::string layer = decoded(last);
  if (layer.rfind("\nQ\n", 0) != 0) return false;
  auto resources = page.getKey("/Resources");
  if (!resources.isDictionary()) return false;
  // Names are gathered first and nothing is changed until a font proves the layer ours, so a false
  // return leaves the page as it was.
  std::vector<std::pair<std::string, std::string>> ours;  // (category, name)
  const std::string font_name = "/" + std::string(ocr::kGlyphlessFontName);
  if (auto fonts = resources.getKey("/Font"); fonts.isDictionary()) {
    for (const auto& key : fonts.getKeys()) {
      auto base = fonts.getKey(key).getKey("/BaseFont");
      // The layer must use the font too; the space after the key keeps /OCR1 from matching a use
      // of /OCR10.
      if (base.isName() && base.getName() == font_name && layer.find(key + " ") != std::string::npos) ours.emplace_back("/Font", key);
    }
  }
  if (ours.empty()) return false;  // some other maker's streams
  if (auto states = resources.getKey("/ExtGState"); states.isDictionary()) {
    for (const auto& key : states.getKeys()) {
      if (key.rfind("/OCRGS", 0) == 0 && layer.find(key + " gs") != std::string::npos) ours.emplace_back("/ExtGState", key);
    }
  }
  resources = own_dictionary(page, "/Resources");
  for (const auto& [category, name] : ours) own_dictionary(resources, category).removeKey(name);
  std::vector<QPDFObjectHandle> kept;
  // Drops the first and the last stream: of [q, A, B, layer], A and B stay. One call takes off one
  // layer, the outermost.
  for (int i = 1; i + 1 < n; ++i) kept.push_back(contents.getArrayItem(i));
  page.replaceKey("/Contents", QPDFObjectHandle::newArray(kept));
  return true;
}

// Finds, in one content stream, the operators that show invisible text (render mode 3) or paint
// with no opacity, as byte ranges to replace; forms drawn are handed to `on_form` with the state
// they start in.
class InvisibleFinder : public QPDFObjectHandle::ParserCallbacks {
 public:
  // The part of the graphics state that decides visibility, saved by q and restored by Q. The
  // defaults are those of a fresh page: filled text, full opacity.
  struct State {
    int render_mode = 0;
    bool no_stroke = false, no_fill = false;  // opacity 0
  };
  // Bytes [from, to) of the data give way to `with`, which may be empty.
  struct Cut {
    size_t from, to;
    std::string with;
  };

  // `data` must be the very bytes given to the parser, since the parser's offsets index it.
  InvisibleFinder(QPDFObjectHandle resources, State start, std::string data,
                  std::function<void(QPDFObjectHandle, const State&)> on_form)
      : resources_(std::move(resources)), data_(std::move(data)), on_form_(std::move(on_form)) {
    stack_.push_back(start);
  }
  const std::vector<Cut>& cuts() const { return cuts_; }

  // Operands pile up until their operator comes, which acts on them and clears the list for the
  // next one.
  void handleObject(QPDFObjectHandle object, size_t offset, size_t length) override {
    if (!object.isOperator()) {
      operands_.push_back({object, offset, length});
      return;
    }
    const std::string op = object.getOperatorValue();
    // Starting at the first operand lets `(a) Tj` go whole, with no stray string left for the next
    // operator.
    const size_t from = operands_.empty() ? offset : operands_.front().offset, to = offset + length;
    // Refers into stack_, so it may dangle once q or Q has changed the stack; no branch uses it
    // after that.
    State& s = stack_.back();
    auto operand_text = [&](size_t i) { return data_.substr(operands_[i].offset, operands_[i].length); };
    if (op == "q") {
      stack_.push_back(s);
    } else if (op == "Q") {
      // A surplus Q leaves the starting state in place, so back() has an entry whatever the
      // content holds.
      if (stack_.size() > 1) stack_.pop_back();
    } else if (op == "Tr" && operands_.size() == 1 && operands_[0].object.isNumber()) {
      s.render_mode = static_cast<int>(operands_[0].object.getNumericValue());
    } else if (op == "gs" && operands_.size() == 1 && operands_[0].object.isName()) {
      auto state = resources_.isDictionary() ? resources_.getKey("/ExtGState").getKey(operands_[0].object.getName())
                                             : QPDFObjectHandle::newNull();
      if (state.isDictionary()) {
        // A graphics state sets only the entries it has: without /CA or /ca the earlier opacity
        // goes on.
        if (state.getKey("/CA").isNumber()) s.no_stroke = state.getKey("/CA").getNumericValue() == 0;
        if (state.getKey("/ca").isNumber()) s.no_fill = state.getKey("/ca").getNumericValue() == 0;
      }
    } else if (s.render_mode == 3 && (op == "Tj" || op == "TJ")) {
      cuts_.push_back({from, to, ""});
    } else if (s.render_mode == 3 && op == "'") {
      // This operator moves to the next line before it shows its string. T* keeps the move, so
      // visible text after it stays in place.
      cuts_.push_back({from, to, "T*"});
    } else if (s.render_mode == 3 && op == "\"" && operands_.size() == 3) {
      // Word and character spacing set by this operator last beyond it, so they are kept: `2 1 (a)
      // "` becomes `2 Tw 1 Tc T*`, the numbers spelled as in the source.
      cuts_.push_back({from, to, operand_text(0) + " Tw " + operand_text(1) + " Tc T*"});
    } else if (((op == "S" || op == "s") && s.no_stroke) || ((op == "f" || op == "F" || op == "f*") && s.no_fill) ||
               ((op == "B" || op == "B*" || op == "b" || op == "b*") && s.no_stroke && s.no_fill)) {
      // Only the operator is replaced. n ends the path unpainted, so a clip asked for by W still
      // takes hold; s, b and b* also close the path, hence the h. Operators that both fill and
      // stroke go only when neither would show.
      cuts_.push_back({offset, to, op == "s" || op == "b" || op == "b*" ? "h n" : "n"});
    } else if (op == "Do" && operands_.size() == 1 && operands_[0].object.isName() && resources_.isDictionary()) {
      auto form = resources_.getKey("/XObject").getKey(operands_[0].object.getName());
      // The form inherits the state current here, so text in a form drawn under render mode 3 is
      // found even if the form never sets the mode.
      if (form.isStream() && form.getDict().getKey("/Subtype").isNameAndEquals("/Form")) on_form_(form, s);
    }
    operands_.clear();
  }
  void handleEOF() override {}

 private:
  struct Operand {
    QPDFObjectHandle object;
    size_t offset, length;
  };
  QPDFObjectHandle resources_;
  std::string data_;
  std::function<void(QPDFObjectHandle, const State&)> on_form_;
  std::vector<State> stack_;
  std::vector<Operand> operands_;
  std::vector<Cut> cuts_;
};

// `data` with the cuts made.
std::string cut(const std::string& data, const std::vector<InvisibleFinder::Cut>& cuts) {
  std::string out;
  size_t at = 0;
  for (const auto& c : cuts) {
    // Cuts come in rising order, as the parser met them; one that overlaps the last or runs past
    // the end is skipped. For `3 Tr (a) Tj ET` and a cut of 5 to 11, `3 Tr ` and ` ET` stay.
    if (c.from < at || c.to > data.size()) continue;
    out.append(data, at, c.from - at);
    out += c.with;
    at = c.to;
  }
  out.append(data, at, std::string::npos);
  return out;
}

}  // namespace

// Members are destroyed in reverse order, so the handles in `open` and `pages` go before the
// document they belong to. Edits change the page dictionaries in place, so the list read at the
// start stays right.
struct TextLayerWriter::Impl {
  std::string path;
  std::unique_ptr<QPDF> q;
  std::vector<QPDFPageObjectHelper> pages;
  std::optional<QPDFObjectHandle> open;        // the "q" before each page's own content
};

TextLayerWriter::TextLayerWriter(const std::string& path, const std::string& password)
    : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->q = open_file(path, password);
  impl_->pages = pages_required(*impl_->q, path);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
TextLayerWriter::~TextLayerWriter() = default;

int TextLayerWriter::page_count() const { return static_cast<int>(impl_->pages.size()); }

bool TextLayerWriter::remove_invisible_text(int index) {
  QPDF& q = *impl_->q;
  try {
    // at() refuses an index out of range, a negative one too, since the cast makes it huge; the
    // exception leaves through read_error.
    QPDFPageObjectHelper& page = impl_->pages.at(static_cast<size_t>(index));
    auto page_dict = page.getObjectHandle();
    bool removed = remove_own_layer(page_dict);
    // Forms, once each (they may be shared, and may draw each other).
    std::set<QPDFObjGen> seen;
    // filter_form and finder_for call each other, so this one is declared empty first and filled
    // in below.
    std::function<void(QPDFObjectHandle, QPDFObjectHandle, const InvisibleFinder::State&)> filter_form;
    auto finder_for = [&](QPDFObjectHandle resources, const InvisibleFinder::State& start, const std::string& data) {
      return InvisibleFinder(resources, start, data, [&, resources](QPDFObjectHandle form, const InvisibleFinder::State& s) {
        filter_form(form, resources, s);
      });
    };
    filter_form = [&](QPDFObjectHandle form, QPDFObjectHandle outer, const InvisibleFinder::State& start) {
      // Marked before the parse, so a form that draws itself, directly or through another, stops
      // here and does not recurse without end.
      if (!seen.insert(form.getObjGen()).second) return;
      auto resources = form.getDict().getKey("/Resources");
      // Without resources of its own, a form looks names up in those of the content that draws it.
      if (!resources.isDictionary()) resources = outer;
      const std::string data = decoded(form);
      InvisibleFinder finder = finder_for(resources, start, data);
      // This stream only feeds the parser; nothing refers to it, so it is not written out. Nested
      // forms are filtered during this call, before this form's own cuts are made.
      QPDFObjectHandle::parseContentStream(QPDFObjectHandle::newStream(&q, data), &finder);
      if (finder.cuts().empty()) return;
      form.replaceStreamData(deflated_data(cut(data, finder.cuts())), QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::newNull());
      removed = true;
    };
    try {
      std::string data;
      // A page's streams form one content, so a state set in one holds in the next; the line break
      // keeps tokens at the seam apart. If something is cut, the joined text replaces them as a
      // single stream.
      for (auto& stream : page.getPageContents()) data += decoded(stream) + "\n";
      auto resources = page.getAttribute("/Resources", false);
      InvisibleFinder finder = finder_for(resources, {}, data);
      QPDFObjectHandle::parseContentStream(QPDFObjectHandle::newStream(&q, data), &finder);
      if (!finder.cuts().empty()) {
        page_dict.replaceKey("/Contents", deflated_stream(q, cut(data, finder.cuts())));
        removed = true;
      }
    } catch (const std::exception&) {
      // Content qpdf cannot decode or parse stays as it is: the page is drawn by what readers
      // make of it, and its new layer goes over it all the same.
    }
    return removed;
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw read_error(e, impl_->path);
  }
}

void TextLayerWriter::add_layer(int index, const ocr::TextLayer& layer) {
  if (layer.empty()) return;
  QPDF& q = *impl_->q;
  try {
    QPDFPageObjectHelper& page = impl_->pages.at(static_cast<size_t>(index));
    auto page_dict = page.getObjectHandle();
    // Inherited resources become the page's own; shared ones are copied so only this page changes.
    page.getAttribute("/Resources", true);
    auto resources = own_dictionary(page_dict, "/Resources");
    // Made with the first layer and then shared by the pages that get one.
    if (!impl_->open) impl_->open = q.newStream(std::string("q\n"));
    // Q undoes the q put before the page's content, so a matrix or clip set at that content's
    // outer level does not reach the layer.
    std::string content = "\nQ\n";
    if (!layer.text.empty()) {
      auto fonts = own_dictionary(resources, "/Font");
      int suffix = 0;
      // The name is new among all the page's resource categories, tried from /OCR0 upwards.
      const std::string name = resources.getUniqueResourceName("/OCR", suffix);
      fonts.replaceKey(name, text_font(q, layer));
      content += layer.content(name);
    }
    if (!layer.rule_paths.empty()) {
      // Rules drawn with no opacity: the page looks as before, table detection sees them.
      auto states = own_dictionary(resources, "/ExtGState");
      int suffix = 0;
      const std::string name = resources.getUniqueResourceName("/OCRGS", suffix);
      states.replaceKey(name, QPDFObjectHandle::parse("<< /Type /ExtGState /CA 0 /ca 0 >>"));
      // The opacity lasts until the closing Q. rule_paths runs straight into that Q, so it must
      // end in white space.
      content += "q " + name + " gs 0 G 0 J\n" + layer.rule_paths + "Q\n";
    }
    // true puts a stream before the page's own, false after them. The two belong together: either
    // alone leaves q and Q unbalanced.
    page.addPageContents(*impl_->open, true);
    page.addPageContents(deflated_stream(q, content), false);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw read_error(e, impl_->path);
  }
}

void TextLayerWriter::turn_page(int index, int quarter_turns) {
  try {
    QPDFPageObjectHelper& page = impl_->pages.at(static_cast<size_t>(index));
    // The turn starts from an inherited angle if there is one, but is stored on the page itself,
    // so other pages under the same parent keep theirs.
    auto rotate = page.getAttribute("/Rotate", false);
    const long long now = rotate.isInteger() ? rotate.getIntValue() : 0;
    // % keeps the sign in C++, hence the added 360: from 0, -1 turn gives -90 and then 270; from
    // 270, 1 turn gives 0.
    const long long turned = (((now + 90LL * quarter_turns) % 360) + 360) % 360;
    page.getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::newInteger(turned));
  } catch (const std::exception& e) {
    throw read_error(e, impl_->path);
  }
}

void TextLayerWriter::write(const std::string& output, const Progress& progress) {
  // A cancel asked for earlier stops here, before the output is touched.
  progress.check();
  write_checked(*impl_->q, output, [](QPDFWriter& w) {
    // The source's streams go out exactly as stored (a page's content byte for byte); the new
    // streams are deflated already. The source's encryption is kept.
    w.setDecodeLevel(qpdf_dl_none);
    w.setCompressStreams(false);
  });
}

}  // namespace pdftools::qp
