#include "qpdf/ocr_layer.h"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <optional>
#include <vector>

#include "ocr/glyphless_font.h"
#include "pdftools/error.h"
#include "qpdf/checked_write.h"
#include "qpdf/open.h"
#include "qpdf/qpdf_error.h"

namespace pdftools::qp {
namespace {

// A stream holding `data` deflated.
QPDFObjectHandle deflated_stream(QPDF& q, const std::string& data) {
  Pl_Buffer buffer("deflated");
  Pl_Flate flate("deflate", &buffer, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  flate.finish();
  auto bytes = buffer.getBufferSharedPointer();
  auto stream = QPDFObjectHandle::newStream(&q);
  stream.replaceStreamData(std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize()),
                           QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
  return stream;
}

// A dictionary entry of `holder` that this page may change alone: made if missing, copied when it
// is an object that other pages may share.
QPDFObjectHandle own_dictionary(QPDFObjectHandle holder, const std::string& key) {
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
  const std::string font_name = "/" + std::string(ocr::kGlyphlessFontName);
  const std::string font = ocr::glyphless_truetype(layer.widths);
  auto file = deflated_stream(q, font);
  file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(font.size())));
  auto descriptor = q.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /FontDescriptor /FontName " + font_name +
      " /Flags 4 /FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700"
      " /StemV 80 >>"));
  descriptor.replaceKey("/FontFile2", file);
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

}  // namespace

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

TextLayerWriter::~TextLayerWriter() = default;

int TextLayerWriter::page_count() const { return static_cast<int>(impl_->pages.size()); }

void TextLayerWriter::add_layer(int index, const ocr::TextLayer& layer) {
  if (layer.empty()) return;
  QPDF& q = *impl_->q;
  try {
    QPDFPageObjectHelper& page = impl_->pages.at(static_cast<size_t>(index));
    auto page_dict = page.getObjectHandle();
    // Inherited resources become the page's own; shared ones are copied so only this page changes.
    page.getAttribute("/Resources", true);
    auto resources = own_dictionary(page_dict, "/Resources");
    if (!impl_->open) impl_->open = q.newStream(std::string("q\n"));
    std::string content = "\nQ\n";
    if (!layer.text.empty()) {
      auto fonts = own_dictionary(resources, "/Font");
      int suffix = 0;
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
      content += "q " + name + " gs 0 G 0 J\n" + layer.rule_paths + "Q\n";
    }
    page.addPageContents(*impl_->open, true);
    page.addPageContents(deflated_stream(q, content), false);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw read_error(e, impl_->path);
  }
}

void TextLayerWriter::write(const std::string& output, const Progress& progress) {
  progress.check();
  write_checked(*impl_->q, output, [](QPDFWriter& w) {
    // The source's streams go out exactly as stored (a page's content byte for byte); the new
    // streams are deflated already. The source's encryption is kept.
    w.setDecodeLevel(qpdf_dl_none);
    w.setCompressStreams(false);
  });
}

}  // namespace pdftools::qp
