#include "qpdf/optimize.h"

#include <qpdf/Pl_Count.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "common/limits.h"
#include "mupdf/mu.h"
#include "qpdf/checked_write.h"
#include "qpdf/font_subset.h"
#include "qpdf/open.h"
#include "qpdf/qpdf_error.h"
#include "pdftools/error.h"
#include "qpdf/optimize_images.h"

namespace pdftools::qp {
namespace {

struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // this × m (apply this first, then m), as PDF's "cm" prepends to the CTM.
  Matrix then(const Matrix& m) const {
    return {a * m.a + b * m.c,       a * m.b + b * m.d,       c * m.a + d * m.c,
            c * m.b + d * m.d,       e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
  }
};

Matrix matrix_of(QPDFObjectHandle array) {
  Matrix m;
  if (!array.isArray() || array.getArrayNItems() != 6) return m;
  double v[6];
  for (int i = 0; i < 6; ++i) {
    auto item = array.getArrayItem(i);
    if (!item.isNumber()) return m;
    v[i] = item.getNumericValue();
  }
  return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

// Smallest size (in points) at which each image XObject is shown, found by walking the content
// streams of pages and the forms they draw. An image's effective resolution is its pixel size over
// that shown size.
class PlacementWalker : public QPDFObjectHandle::ParserCallbacks {
 public:
  std::map<QPDFObjGen, std::pair<double, double>> shown;  // image -> smallest (width, height) in pt

  void walk(QPDFObjectHandle owner, QPDFObjectHandle resources, const Matrix& base, int depth) {
    if (depth > 12) return;
    Frame saved = frame_;
    frame_ = Frame{resources, {base}, depth, {}};
    try {
      QPDFPageObjectHelper(owner).parseContents(this);
    } catch (const std::exception&) {
      // A content stream qpdf cannot parse: its images are simply left alone.
    }
    frame_ = saved;
  }

  void handleObject(QPDFObjectHandle obj, size_t, size_t) override {
    if (!obj.isOperator()) {
      frame_.operands.push_back(obj);
      return;
    }
    const std::string op = obj.getOperatorValue();
    auto& stack = frame_.stack;
    if (op == "q") {
      stack.push_back(stack.back());
    } else if (op == "Q") {
      if (stack.size() > 1) stack.pop_back();
    } else if (op == "cm" && frame_.operands.size() == 6) {
      Matrix m;
      double v[6];
      bool ok = true;
      for (int i = 0; i < 6; ++i) {
        if (!frame_.operands[i].isNumber()) ok = false;
        else v[i] = frame_.operands[i].getNumericValue();
      }
      if (ok) {
        m = {v[0], v[1], v[2], v[3], v[4], v[5]};
        stack.back() = m.then(stack.back());
      }
    } else if (op == "Do" && frame_.operands.size() == 1 && frame_.operands[0].isName()) {
      draw(frame_.operands[0].getName());
    }
    frame_.operands.clear();
  }

  void handleEOF() override {}

 private:
  struct Frame {
    QPDFObjectHandle resources;
    std::vector<Matrix> stack;
    int depth = 0;
    std::vector<QPDFObjectHandle> operands;
  };
  Frame frame_;
  std::set<QPDFObjGen> forms_on_stack_;

  void draw(const std::string& name) {
    if (!frame_.resources.isDictionary()) return;
    auto xobjects = frame_.resources.getKey("/XObject");
    if (!xobjects.isDictionary()) return;
    auto x = xobjects.getKey(name);
    if (!x.isStream()) return;
    auto dict = x.getDict();
    auto subtype = dict.getKey("/Subtype");
    const Matrix& ctm = frame_.stack.back();
    if (subtype.isNameAndEquals("/Image")) {
      double w = std::hypot(ctm.a, ctm.b), h = std::hypot(ctm.c, ctm.d);
      auto [it, inserted] = shown.try_emplace(x.getObjGen(), w, h);
      if (!inserted) {
        it->second.first = std::max(it->second.first, w);
        it->second.second = std::max(it->second.second, h);
      }
    } else if (subtype.isNameAndEquals("/Form")) {
      QPDFObjGen og = x.getObjGen();
      if (forms_on_stack_.count(og)) return;  // a form that draws itself
      forms_on_stack_.insert(og);
      auto res = dict.getKey("/Resources");
      walk(x, res.isDictionary() ? res : frame_.resources, matrix_of(dict.getKey("/Matrix")).then(ctm),
           frame_.depth + 1);
      forms_on_stack_.erase(og);
    }
  }
};

int components_of(QPDFObjectHandle cs) {
  if (cs.isName()) {
    std::string n = cs.getName();
    if (n == "/DeviceRGB" || n == "/CalRGB") return 3;
    if (n == "/DeviceGray" || n == "/CalGray") return 1;
    if (n == "/DeviceCMYK") return 4;
    return 0;
  }
  if (cs.isArray() && cs.getArrayNItems() >= 2) {
    auto kind = cs.getArrayItem(0);
    if (kind.isNameAndEquals("/CalRGB")) return 3;
    if (kind.isNameAndEquals("/CalGray")) return 1;
    if (kind.isNameAndEquals("/ICCBased")) {
      auto stream = cs.getArrayItem(1);
      if (!stream.isStream()) return 0;
      auto n = stream.getDict().getKey("/N");
      if (n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 3 || n.getIntValue() == 4))
        return static_cast<int>(n.getIntValue());
    }
  }
  return 0;
}

// The filters of a stream, in order.
std::vector<std::string> filters_of(QPDFObjectHandle dict) {
  std::vector<std::string> out;
  auto f = dict.getKey("/Filter");
  if (f.isName()) out.push_back(f.getName());
  else if (f.isArray())
    for (auto& item : f.aitems())
      if (item.isName()) out.push_back(item.getName());
  return out;
}

bool has_filter(const std::vector<std::string>& filters, const char* name) {
  return std::find(filters.begin(), filters.end(), name) != filters.end();
}

bool is_true(QPDFObjectHandle o) { return o.isBool() && o.getBoolValue(); }

enum class ImageKind { None, Colour, Jpx, Bilevel };

// What the compressor may do with an image XObject: colour/grey/CMYK 8-bit images (downsampled or
// re-encoded), JPEG 2000 images (re-encoded), 1-bit images not yet stored as fax or JBIG2 (G4).
// Soft masks (never drawn by themselves), indexed images, colour-key masking and tiny images stay.
ImageKind kind_of(QPDFObjectHandle image) {
  if (!image.isStream()) return ImageKind::None;
  auto dict = image.getDict();
  if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) return ImageKind::None;
  if (dict.getKey("/Mask").isArray()) return ImageKind::None;
  auto wo = dict.getKey("/Width"), ho = dict.getKey("/Height");
  if (!wo.isInteger() || !ho.isInteger()) return ImageKind::None;
  const long long w = wo.getIntValue(), h = ho.getIntValue();
  if (w <= 0 || h <= 0 || w > 100000 || h > 100000) return ImageKind::None;
  const auto filters = filters_of(dict);
  if (has_filter(filters, "/JPXDecode")) {
    if (filters.size() != 1 || is_true(dict.getKey("/ImageMask")) || dict.hasKey("/Decode")) return ImageKind::None;
    auto smask_in_data = dict.getKey("/SMaskInData");
    if (smask_in_data.isInteger() && smask_in_data.getIntValue() != 0) return ImageKind::None;
    return ImageKind::Jpx;
  }
  auto bpc = dict.getKey("/BitsPerComponent");
  const bool image_mask = is_true(dict.getKey("/ImageMask"));
  if (image_mask || (bpc.isInteger() && bpc.getIntValue() == 1 && components_of(dict.getKey("/ColorSpace")) == 1)) {
    if (has_filter(filters, "/CCITTFaxDecode") || has_filter(filters, "/JBIG2Decode") ||
        has_filter(filters, "/DCTDecode") || w * h < 256 * 256)
      return ImageKind::None;
    return ImageKind::Bilevel;
  }
  if (!bpc.isInteger() || bpc.getIntValue() != 8 || w * h < 128 * 128) return ImageKind::None;
  if (has_filter(filters, "/JBIG2Decode") || has_filter(filters, "/CCITTFaxDecode")) return ImageKind::None;
  return components_of(dict.getKey("/ColorSpace")) != 0 ? ImageKind::Colour : ImageKind::None;
}

// Whether a page or form with these resources can draw an image the compressor may change
// (directly or through forms); pages that cannot are not parsed at all.
bool draws_candidates(QPDFObjectHandle resources, std::map<QPDFObjGen, bool>& forms, int depth) {
  if (depth > 12 || !resources.isDictionary()) return false;
  auto xobjects = resources.getKey("/XObject");
  if (!xobjects.isDictionary()) return false;
  for (const auto& key : xobjects.getKeys()) {
    auto x = xobjects.getKey(key);
    if (!x.isStream()) continue;
    if (kind_of(x) != ImageKind::None) return true;
    if (!x.getDict().getKey("/Subtype").isNameAndEquals("/Form")) continue;
    auto [it, inserted] = forms.try_emplace(x.getObjGen(), false);
    if (inserted) it->second = draws_candidates(x.getDict().getKey("/Resources"), forms, depth + 1);
    if (it->second) return true;
  }
  return false;
}

// Resolution at which an image is shown, from its pixel size and its largest shown size in points.
double shown_dpi(long long w, long long h, std::pair<double, double> shown_pt) {
  if (shown_pt.first <= 0 || shown_pt.second <= 0) return 0;
  return std::min(w / (shown_pt.first / 72.0), h / (shown_pt.second / 72.0));
}

// Whether the first look expects this image to change: oversampled, JPEG 2000, or stored losslessly
// where a lossy or fax re-encoding may pay.
bool may_change(QPDFObjectHandle image, std::pair<double, double> shown_pt, const ImageSettings& s) {
  const ImageKind kind = kind_of(image);
  if (kind == ImageKind::None) return false;
  if (kind == ImageKind::Jpx || kind == ImageKind::Bilevel) return true;
  auto dict = image.getDict();
  const long long w = dict.getKey("/Width").getIntValue(), h = dict.getKey("/Height").getIntValue();
  const double dpi = shown_dpi(w, h, shown_pt);
  if (dpi > s.threshold_dpi) return true;
  return dpi > 0 && !has_filter(filters_of(dict), "/DCTDecode") && components_of(dict.getKey("/ColorSpace")) != 4;
}

struct Resized {
  int width = 0, height = 0;
};

// Downsamples an image's soft mask to the size its image now has, stored losslessly (the writer
// deflates it). Masks of another size than the original image, or that qpdf cannot decode, stay.
void resize_soft_mask(QPDFObjectHandle dict, long long w, long long h, Resized to, std::set<QPDFObjGen>& done) {
  auto mask = dict.getKey("/SMask");
  if (!mask.isStream() || done.count(mask.getObjGen())) return;
  auto md = mask.getDict();
  auto bpc = md.getKey("/BitsPerComponent");
  if (!md.getKey("/Width").isInteger() || !md.getKey("/Height").isInteger() || md.getKey("/Width").getIntValue() != w ||
      md.getKey("/Height").getIntValue() != h || !bpc.isInteger() || bpc.getIntValue() != 8 || md.hasKey("/Decode"))
    return;
  std::shared_ptr<Buffer> data;
  try {
    data = mask.getStreamData(qpdf_dl_all);
  } catch (const std::exception&) {
    return;
  }
  if (data->getSize() != static_cast<size_t>(w * h)) return;
  auto small = downsample(data->getBuffer(), static_cast<int>(w), static_cast<int>(h), 1, to.width, to.height);
  mask.replaceStreamData(std::string(small.begin(), small.end()), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  md.replaceKey("/Width", QPDFObjectHandle::newInteger(to.width));
  md.replaceKey("/Height", QPDFObjectHandle::newInteger(to.height));
  done.insert(mask.getObjGen());
}

Resized target_size(long long w, long long h, double dpi, const ImageSettings& s) {
  if (dpi <= s.threshold_dpi) return {static_cast<int>(w), static_cast<int>(h)};
  const double scale = s.target_dpi / dpi;
  return {std::max(1, static_cast<int>(std::lround(w * scale))), std::max(1, static_cast<int>(std::lround(h * scale)))};
}

// JPEG 2000: decoded by MuPDF, downsampled when oversampled, kept as JPEG when that is smaller.
bool recode_jpx(QPDFObjectHandle image, std::pair<double, double> shown_pt, const ImageSettings& s) {
  auto dict = image.getDict();
  const long long w = dict.getKey("/Width").getIntValue(), h = dict.getKey("/Height").getIntValue();
  if (image_too_large(w, h, 5)) return false;
  auto raw = image.getRawStreamData();
  mu::DecodedImage decoded;
  try {
    decoded = mu::decode_jpx(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
  } catch (const Error&) {
    return false;  // MuPDF cannot draw it either: leave it for readers that can
  }
  if (decoded.alpha || decoded.width != w || decoded.height != h) return false;
  const int comps = decoded.components;
  auto cs = dict.getKey("/ColorSpace");
  if (!cs.isNull() && components_of(cs) != comps) return false;  // indexed, Lab, separations: stay
  const Resized to = target_size(w, h, shown_dpi(w, h, shown_pt), s);
  const unsigned char* pixels = decoded.samples.data();
  std::vector<unsigned char> small;
  if (to.width != w || to.height != h) {
    small = downsample(pixels, static_cast<int>(w), static_cast<int>(h), comps, to.width, to.height);
    pixels = small.data();
  }
  std::string jpeg = encode_jpeg_samples(to.width, to.height, comps, pixels, s.jpeg_quality, false);
  if (jpeg.size() >= raw->getSize()) return false;
  image.replaceStreamData(jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
  if (cs.isNull()) {
    const char* name = comps == 1 ? "/DeviceGray" : comps == 3 ? "/DeviceRGB" : "/DeviceCMYK";
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(name));
  }
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(to.width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(to.height));
  dict.removeKey("/SMaskInData");
  return true;
}

// 8-bit grey, RGB or CMYK: downsampled when oversampled; a lossless photographic image shown at
// modest resolution becomes JPEG when that halves it at least. Keeps the smaller of old and new.
bool recode_colour(QPDFObjectHandle image, std::pair<double, double> shown_pt, const ImageSettings& s,
                   std::set<QPDFObjGen>& masks_done) {
  auto dict = image.getDict();
  const long long w = dict.getKey("/Width").getIntValue(), h = dict.getKey("/Height").getIntValue();
  const int comps = components_of(dict.getKey("/ColorSpace"));
  const double dpi = shown_dpi(w, h, shown_pt);
  if (dpi <= 0) return false;
  const bool oversampled = dpi > s.threshold_dpi;
  const auto filters = filters_of(dict);
  const bool was_jpeg = has_filter(filters, "/DCTDecode");
  if (!oversampled && (was_jpeg || comps == 4)) return false;
  // A decompression bomb (or a giant scan) is kept as stored rather than inflated in memory.
  if (image_too_large(w, h, comps)) return false;
  const auto stored_data = image.getRawStreamData();
  const size_t stored = stored_data->getSize();
  if (!oversampled && stored < 8192) return false;
  const Resized to = target_size(w, h, dpi, s);

  // A plain JPEG is decoded straight at a fraction of its size where that is enough; anything else
  // is decoded whole by qpdf.
  const unsigned char* pixels = nullptr;
  int pw = static_cast<int>(w), ph = static_cast<int>(h);
  ScaledJpeg scaled;
  if (oversampled && was_jpeg && filters.size() == 1 && dict.getKey("/DecodeParms").isNull()) {
    scaled = decode_jpeg_scaled(stored_data->getBuffer(), stored, to.width, to.height);
    if (scaled.comps == comps && !scaled.samples.empty()) {
      pixels = scaled.samples.data();
      pw = scaled.width;
      ph = scaled.height;
    }
  }
  std::shared_ptr<Buffer> raw;
  if (!pixels) {
    try {
      raw = image.getStreamData(qpdf_dl_all);
    } catch (const std::exception&) {
      return false;  // damaged data, or a filter qpdf cannot decode
    }
    if (raw->getSize() != static_cast<size_t>(w * h * comps)) return false;
    pixels = raw->getBuffer();
  }
  if (!oversampled && !looks_photographic(pixels, static_cast<size_t>(w * h), comps)) return false;
  // CMYK JPEGs keep their producer's Adobe marker, and so the way any reader may take their samples
  // (MuPDF, poppler and Ghostscript go by /Decode alone).
  const bool adobe = comps == 4 && was_jpeg && filters.size() == 1 &&
                     has_adobe_marker(std::string(reinterpret_cast<const char*>(stored_data->getBuffer()), stored));
  std::vector<unsigned char> small;
  Resized out = to;
  if (pw * 10 <= to.width * 11 && ph * 10 <= to.height * 11) {
    out = {pw, ph};  // the scaled decode is near enough to the target: no second resampling
  } else {
    small = downsample(pixels, pw, ph, comps, to.width, to.height);
    pixels = small.data();
  }
  std::string jpeg = encode_jpeg_samples(out.width, out.height, comps, pixels, s.jpeg_quality, adobe);
  raw.reset();
  scaled.samples = {};
  small = {};
  if (oversampled ? jpeg.size() >= stored : jpeg.size() * 2 > stored) return false;
  image.replaceStreamData(jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(out.width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(out.height));
  if (oversampled) resize_soft_mask(dict, w, h, out, masks_done);
  return true;
}

// 1-bit images stored with Flate, LZW or nothing: CCITT G4 when smaller.
bool recode_bilevel(QPDFObjectHandle image) {
  auto dict = image.getDict();
  const long long w = dict.getKey("/Width").getIntValue(), h = dict.getKey("/Height").getIntValue();
  if (image_too_large(w, h, 1)) return false;
  std::shared_ptr<Buffer> bits;
  try {
    bits = image.getStreamData(qpdf_dl_all);
  } catch (const std::exception&) {
    return false;
  }
  const size_t row = static_cast<size_t>((w + 7) / 8);
  if (bits->getSize() != row * h) return false;
  std::string fax;
  try {
    fax = mu::encode_ccitt_g4(bits->getBuffer(), static_cast<int>(w), static_cast<int>(h));
  } catch (const Error&) {
    return false;
  }
  if (fax.empty() || fax.size() >= image.getRawStreamData()->getSize()) return false;
  auto parms = QPDFObjectHandle::newDictionary();
  parms.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
  parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(w));
  parms.replaceKey("/Rows", QPDFObjectHandle::newInteger(h));
  image.replaceStreamData(fax, QPDFObjectHandle::newName("/CCITTFaxDecode"), parms);
  return true;
}

bool recode_image(QPDFObjectHandle image, std::pair<double, double> shown_pt, const ImageSettings& s,
                  std::set<QPDFObjGen>& masks_done) {
  switch (kind_of(image)) {
    case ImageKind::Jpx: return recode_jpx(image, shown_pt, s);
    case ImageKind::Colour: return recode_colour(image, shown_pt, s, masks_done);
    case ImageKind::Bilevel: return recode_bilevel(image);
    case ImageKind::None: break;
  }
  return false;
}

// Passes data on until `limit` bytes went through, then fails.
class CapPipeline : public Pipeline {
 public:
  CapPipeline(Pipeline* next, size_t limit) : Pipeline("cap", next), limit_(limit) {}
  void write(unsigned char const* data, size_t len) override {
    seen_ += len;
    if (seen_ > limit_) throw std::length_error("stream inflates too far");
    getNext()->write(data, len);
  }
  void finish() override { getNext()->finish(); }

 private:
  size_t limit_;
  size_t seen_ = 0;
};

// What lossless rewriting may save, estimated without writing: object sizes come from the
// cross-reference offsets (objects already in object streams are not looked at). Objects outside
// object streams shrink to about half inside one; unfiltered streams deflate; deflated streams gain
// what recompressing the largest of them (a sample of about 512 KB) gains. Image data in lossy or fax
// codings and deflated images gain nothing.
long long lossless_gain_estimate(QPDF& pdf, long long file_size) {
  std::vector<std::pair<long long, QPDFObjGen>> offsets;
  for (const auto& [og, entry] : pdf.getXRefTable()) {
    if (entry.getType() == 1) offsets.emplace_back(entry.getOffset(), og);
  }
  std::sort(offsets.begin(), offsets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  double gain = 0;
  std::vector<std::pair<long long, QPDFObjectHandle>> deflated;  // (stored size, stream)
  long long deflated_total = 0;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const long long end = i + 1 < offsets.size() ? offsets[i + 1].first : file_size;
    const long long size = std::max(0LL, end - offsets[i].first);
    auto obj = pdf.getObjectByObjGen(offsets[i].second);
    if (!obj.isStream()) {
      gain += size * 0.5;
      continue;
    }
    auto dict = obj.getDict();
    const auto filters = filters_of(dict);
    if (filters.empty()) {
      gain += size * 0.6;
    } else if (filters.size() == 1 && filters[0] == "/FlateDecode" && !dict.getKey("/Subtype").isNameAndEquals("/Image")) {
      deflated.emplace_back(size, obj);
      deflated_total += size;
    }
  }
  std::sort(deflated.begin(), deflated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  long long sampled = 0, recompressed = 0;
  for (auto& [size, stream] : deflated) {
    if (sampled >= (512 << 10)) break;
    // Decoded and deflated again as it streams, never held whole: a few kilobytes may inflate to
    // gigabytes. A stream that inflates past 64 MB is left out of the sample.
    Pl_Discard discard;
    Pl_Count count("recompressed", &discard);
    Pl_Flate deflate("deflate", &count, Pl_Flate::a_deflate);
    CapPipeline cap(&deflate, 64 << 20);
    try {
      if (!stream.pipeStreamData(&cap, 0, qpdf_dl_generalized, true)) continue;
    } catch (const std::exception&) {
      continue;
    }
    sampled += size;
    recompressed += static_cast<long long>(count.getCount());
  }
  if (sampled > 0 && recompressed < sampled)
    gain += static_cast<double>(sampled - recompressed) / static_cast<double>(sampled) * deflated_total;
  return static_cast<long long>(gain);
}

// Whether pages share resource dictionaries (or their font and XObject parts): only then can a page
// list resources it does not use, which removing unreferenced resources would drop.
bool pages_share_resources(const std::vector<QPDFPageObjectHelper>& pages) {
  std::set<QPDFObjGen> seen;
  for (auto page : pages) {
    auto res = page.getAttribute("/Resources", false);
    if (!res.isDictionary()) continue;
    for (auto o : {res, res.getKey("/XObject"), res.getKey("/Font")}) {
      if (!o.isIndirect()) continue;
      if (!seen.insert(o.getObjGen()).second) return true;
    }
  }
  return false;
}

// qpdf's Flate level is process-wide: set it only while some compression writes (several may run
// at once, one per file of a run). Level 6 is three times as fast as 9 on recompressed content and
// hardly larger.
class FlateLevel {
 public:
  explicit FlateLevel(int level) {
    std::lock_guard lock(mutex());
    if (users()++ == 0) Pl_Flate::setCompressionLevel(level);
  }
  ~FlateLevel() {
    std::lock_guard lock(mutex());
    if (--users() == 0) Pl_Flate::setCompressionLevel(-1);
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static int& users() {
    static int n = 0;
    return n;
  }
};

}  // namespace

OptimizeResult write_optimized(const std::string& input, const std::string& password, const std::string& output,
                               const ImageSettings& images, const Progress& progress) {
  auto opened = open_file(input, password);
  QPDF& pdf = *opened;
  auto pages = pages_required(pdf, input);
  OptimizeResult result;
  try {
    result.input_linearized = pdf.isLinearized();
    QPDFPageDocumentHelper doc(pdf);
    result.pages = static_cast<int>(pages.size());

    // First look: where candidate images are shown, and whether any of them may change.
    PlacementWalker walker;
    std::map<QPDFObjGen, bool> forms;
    for (size_t i = 0; i < pages.size(); ++i) {
      auto resources = pages[i].getAttribute("/Resources", false);
      if (draws_candidates(resources, forms, 0)) walker.walk(pages[i].getObjectHandle(), resources, Matrix{}, 0);
      progress.report(static_cast<long long>(i + 1), static_cast<long long>(pages.size()));
    }
    std::vector<std::pair<QPDFObjectHandle, std::pair<double, double>>> work;
    for (const auto& [og, size] : walker.shown) {
      auto image = pdf.getObjectByObjGen(og);
      if (may_change(image, size, images)) work.emplace_back(image, size);
    }
    // Embedded fonts kept whole: cut down to the glyphs shown. Content streams are read only when
    // some page or form names such a font.
    FontSubsetter fonts(pdf, pages);
    long long font_gain = 0;
    if (fonts.has_candidates()) {
      fonts.analyse(progress);
      font_gain = fonts.expected_gain();
    }
    if (work.empty()) {
      const long long file_size = static_cast<long long>(std::filesystem::file_size(input));
      // Linearising costs about 250 bytes a page (hint tables, first-page objects kept out of
      // object streams). Under 2 % left to gain: not worth reading and writing the whole file twice.
      const long long linearizing = 250LL * result.pages;
      FlateLevel level(6);
      if (lossless_gain_estimate(pdf, file_size) + font_gain - linearizing < file_size / 50) return result;
    }
    result.fonts_subset = fonts.apply();

    std::set<QPDFObjGen> masks_done;
    for (size_t i = 0; i < work.size(); ++i) {
      if (recode_image(work[i].first, work[i].second, images, masks_done)) ++result.images_changed;
      progress.report(static_cast<long long>(i + 1), static_cast<long long>(work.size()));
    }
    if (pages_share_resources(pages)) doc.removeUnreferencedResources();
    FlateLevel level(6);
    write_checked(pdf, output, [](QPDFWriter& writer) {
      writer.setRecompressFlate(true);
      writer.setCompressStreams(true);
      writer.setObjectStreamMode(qpdf_o_generate);
    });
    result.written = true;
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw read_error(e, input);
  }
  return result;
}

void write_linearized(const std::string& input, const std::string& password, const std::string& output) {
  auto opened = open_file(input, password);
  QPDF& pdf = *opened;
  try {
    write_checked(pdf, output, [](QPDFWriter& writer) {
      writer.setStreamDataMode(qpdf_s_preserve);
      writer.setObjectStreamMode(qpdf_o_preserve);
      writer.setLinearization(true);
    });
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw read_error(e, input);
  }
}

}  // namespace pdftools::qp
