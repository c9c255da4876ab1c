#include "qpdf/optimize.h"

#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <exception>
#include <future>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "common/jpeg.h"
#include "common/limits.h"
#include "qpdf/checked_write.h"
#include "qpdf/qpdf_error.h"
#include "pdftools/error.h"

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
      if (n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 3)) return static_cast<int>(n.getIntValue());
    }
  }
  return 0;
}

// Area-average downsampling of 8-bit interleaved samples.
std::vector<unsigned char> downsample(const unsigned char* src, int w, int h, int comps, int nw, int nh) {
  std::vector<unsigned char> out(static_cast<size_t>(nw) * nh * comps);
  std::vector<int> xs(nw + 1), ys(nh + 1);
  for (int i = 0; i <= nw; ++i) xs[i] = static_cast<int>(static_cast<long long>(i) * w / nw);
  for (int i = 0; i <= nh; ++i) ys[i] = static_cast<int>(static_cast<long long>(i) * h / nh);
  std::vector<unsigned long> acc(static_cast<size_t>(nw) * comps);
  for (int oy = 0; oy < nh; ++oy) {
    std::fill(acc.begin(), acc.end(), 0);
    int y0 = ys[oy], y1 = std::max(ys[oy + 1], y0 + 1);
    for (int y = y0; y < y1 && y < h; ++y) {
      const unsigned char* row = src + static_cast<size_t>(y) * w * comps;
      for (int ox = 0; ox < nw; ++ox) {
        int x0 = xs[ox], x1 = std::max(xs[ox + 1], x0 + 1);
        unsigned long* a = &acc[static_cast<size_t>(ox) * comps];
        for (int x = x0; x < x1 && x < w; ++x)
          for (int c = 0; c < comps; ++c) a[c] += row[static_cast<size_t>(x) * comps + c];
      }
    }
    for (int ox = 0; ox < nw; ++ox) {
      int x0 = xs[ox], x1 = std::max(xs[ox + 1], x0 + 1);
      unsigned long n = static_cast<unsigned long>(std::min(x1, w) - x0) * static_cast<unsigned long>(std::min(y1, h) - y0);
      for (int c = 0; c < comps; ++c) {
        size_t i = static_cast<size_t>(ox) * comps + c;
        out[static_cast<size_t>(oy) * nw * comps + i] = static_cast<unsigned char>((acc[i] + n / 2) / std::max(1ul, n));
      }
    }
  }
  return out;
}

// Colour or grey 8-bit images large enough to be worth re-encoding. Masks, bilevel and indexed
// images, and images with colour-key masking stay as they are.
bool is_candidate(QPDFObjectHandle image) {
  if (!image.isStream()) return false;
  auto dict = image.getDict();
  if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) return false;
  if (dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue()) return false;
  if (dict.getKey("/Mask").isArray()) return false;
  auto bpc = dict.getKey("/BitsPerComponent");
  auto wo = dict.getKey("/Width"), ho = dict.getKey("/Height");
  if (!bpc.isInteger() || bpc.getIntValue() != 8 || !wo.isInteger() || !ho.isInteger()) return false;
  const long long w = wo.getIntValue(), h = ho.getIntValue();
  if (w <= 0 || h <= 0 || w * h < 128 * 128 || w > 100000 || h > 100000) return false;
  return components_of(dict.getKey("/ColorSpace")) != 0;
}

// Whether a page or form with these resources can draw a candidate image (directly or through
// forms); pages that cannot are not parsed at all.
bool draws_candidates(QPDFObjectHandle resources, std::map<QPDFObjGen, bool>& forms, int depth) {
  if (depth > 12 || !resources.isDictionary()) return false;
  auto xobjects = resources.getKey("/XObject");
  if (!xobjects.isDictionary()) return false;
  for (const auto& key : xobjects.getKeys()) {
    auto x = xobjects.getKey(key);
    if (!x.isStream()) continue;
    if (is_candidate(x)) return true;
    if (!x.getDict().getKey("/Subtype").isNameAndEquals("/Form")) continue;
    auto [it, inserted] = forms.try_emplace(x.getObjGen(), false);
    if (inserted) it->second = draws_candidates(x.getDict().getKey("/Resources"), forms, depth + 1);
    if (it->second) return true;
  }
  return false;
}

// Replaces the image's data by a downsampled JPEG when the image qualifies and the result is smaller.
bool downsample_image(QPDFObjectHandle image, std::pair<double, double> shown_pt, const ImageSettings& s) {
  if (!is_candidate(image)) return false;
  auto dict = image.getDict();
  const long long w = dict.getKey("/Width").getIntValue(), h = dict.getKey("/Height").getIntValue();
  const int comps = components_of(dict.getKey("/ColorSpace"));
  if (shown_pt.first <= 0 || shown_pt.second <= 0) return false;
  const double dpi = std::min(w / (shown_pt.first / 72.0), h / (shown_pt.second / 72.0));
  if (dpi <= s.threshold_dpi) return false;
  // A decompression bomb (or a giant scan) is kept as stored rather than inflated in memory.
  if (image_too_large(w, h, comps)) return false;

  std::shared_ptr<Buffer> raw;
  try {
    raw = image.getStreamData(qpdf_dl_all);
  } catch (const std::exception&) {
    return false;  // a filter qpdf cannot decode (JPEG 2000, JBIG2) or damaged data
  }
  if (raw->getSize() != static_cast<size_t>(w * h * comps)) return false;
  const double scale = s.target_dpi / dpi;
  const int nw = std::max(1, static_cast<int>(std::lround(w * scale)));
  const int nh = std::max(1, static_cast<int>(std::lround(h * scale)));
  auto small = downsample(raw->getBuffer(), static_cast<int>(w), static_cast<int>(h), comps, nw, nh);
  raw.reset();
  std::string jpeg = encode_jpeg(nw, nh, comps, nw * comps, small.data(), s.jpeg_quality);
  if (jpeg.size() >= image.getRawStreamData()->getSize()) return false;
  image.replaceStreamData(jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(nw));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(nh));
  return true;
}

void open(QPDF& pdf, const std::string& input) {
  pdf.setSuppressWarnings(true);
  try {
    pdf.processFile(input.c_str());
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password) {
      throw Error(ErrorCode::WrongPassword, input + " is password-protected: remove its password before compressing it", input);
    }
    throw read_error(e, input);
  } catch (const std::exception& e) {
    throw read_error(e, input);
  }
}

// Flate level 9 is process-wide in qpdf: set it only for this write.
class FlateLevel {
 public:
  explicit FlateLevel(int level) { Pl_Flate::setCompressionLevel(level); }
  ~FlateLevel() { Pl_Flate::setCompressionLevel(-1); }
};

}  // namespace

OptimizeResult write_optimized(const std::string& input, const std::string& output, const ImageSettings& images) {
  QPDF pdf;
  open(pdf, input);
  OptimizeResult result;
  try {
    QPDFPageDocumentHelper pages(pdf);
    PlacementWalker walker;
    std::map<QPDFObjGen, bool> forms;
    for (auto& page : pages.getAllPages()) {
      auto resources = page.getAttribute("/Resources", false);
      if (draws_candidates(resources, forms, 0)) walker.walk(page.getObjectHandle(), resources, Matrix{}, 0);
    }
    for (const auto& [og, size] : walker.shown) {
      if (downsample_image(pdf.getObjectByObjGen(og), size, images)) ++result.images_downsampled;
    }
    pages.removeUnreferencedResources();
    write_checked(pdf, output, [](QPDFWriter& writer) {
      writer.setRecompressFlate(true);
      writer.setCompressStreams(true);
      writer.setObjectStreamMode(qpdf_o_generate);
    });
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw read_error(e, input);
  }
  return result;
}

void write_linearized(const std::string& input, const std::string& output) {
  QPDF pdf;
  open(pdf, input);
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

void write_candidates(const std::string& input, const std::string& scratch_folder, const std::string& optimized,
                      const std::string& plain, const ImageSettings& images) {
  // qpdf's Flate level is process-wide: set it before the threads start, restore it after both end.
  FlateLevel level(9);
  auto plain_job = std::async(std::launch::async, [&] { write_linearized(input, plain); });
  std::exception_ptr failure;
  try {
    const std::string stage = scratch_folder + "/optimized.pdf";
    write_optimized(input, stage, images);
    write_linearized(stage, optimized);
  } catch (...) {
    failure = std::current_exception();
  }
  plain_job.get();  // waits, and reports its own failure first: it is the simpler one
  if (failure) std::rethrow_exception(failure);
}


}  // namespace pdftools::qp
