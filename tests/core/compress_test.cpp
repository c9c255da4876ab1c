/*
 * Runs pdftools::compress on PDFs built in a temporary folder or taken from the corpus, then
 * judges the written file. Fixtures are assembled from raw object strings, so object numbers
 * inside those strings must match their position in the list. The results are mostly read back
 * with outside programs: pdfimages and pdffonts list what is embedded, qpdf checks structure and
 * linearization, and poppler and MuPDF draw pages for pixel comparison. The first part covers
 * images and failure cases; the second covers cutting embedded fonts down to the glyphs shown.
 */
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <openjpeg.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <iterator>
#include <regex>
#include <set>

#include "common/font_program.h"
#include "pdftools/convert.h"
#include "pdftools/doc_tools.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// Pixel sizes of the images in a PDF, as poppler lists them.
std::vector<std::pair<int, int>> image_sizes(const std::string& pdf) {
  auto r = run({"pdfimages", "-list", pdf});
  std::vector<std::pair<int, int>> sizes;
  std::istringstream in(r.out);
  std::string line;
  // Captures the fourth and fifth columns, width and height. The heading and the dashed rule under
  // it do not start with a number, so they fail the pattern and need no special skipping. The type
  // column may be any word, so a soft mask counts as an image of its own.
  std::regex row(R"(^\s*\d+\s+\d+\s+\w+\s+(\d+)\s+(\d+)\s)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, row)) sizes.emplace_back(std::stoi(m[1]), std::stoi(m[2]));
  }
  return sizes;
}

// One image as poppler lists it: size, colour ("rgb", "cmyk", "index", "gray"), coding ("jpeg",
// "jpx", "ccitt", "image" for Flate and others).
struct ListedImage {
  std::string type;  // "image" or "smask"
  int width = 0, height = 0;
  std::string colour, coding;
};
// Reads the same listing as image_sizes but keeps more columns. The two numbers skipped after the
// colour are the component count and bits per component. Rows come in poppler's order, which is
// why callers can index the result, for example an image at 0 and its soft mask at 1.
std::vector<ListedImage> list_images(const std::string& pdf) {
  auto r = run({"pdfimages", "-list", pdf});
  std::vector<ListedImage> images;
  std::istringstream in(r.out);
  std::string line;
  std::regex row(R"(^\s*\d+\s+\d+\s+(\w+)\s+(\d+)\s+(\d+)\s+(\w+)\s+\d+\s+\d+\s+(\w+)\s)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, row)) images.push_back({m[1], std::stoi(m[2]), std::stoi(m[3]), m[4], m[5]});
  }
  return images;
}

// qpdf finds nothing wrong with the file.
void expect_sound(const std::string& pdf) {
  // Asks for both the exit status and the sentence: qpdf also exits with a non-zero status when it
  // has only warnings, so a file it had to repair fails here too.
  auto r = run({"qpdf", "--check", pdf});
  EXPECT_EQ(r.status, 0) << pdf << "\n" << r.out << r.err;
  EXPECT_NE(r.out.find("No syntax or stream encoding errors found"), std::string::npos) << pdf << "\n" << r.out;
}

std::string deflate(const std::string& data) {
  // compressBound gives the worst case for this input, so compress2 has room even for data that
  // does not shrink. The call then overwrites size with the real length, and the resize below cuts
  // off the unused tail. Without it the stream would carry trailing zero bytes.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

// A photograph-like picture: smooth shading with fine texture, `comps` samples per pixel.
std::string photo_samples(int w, int h, int comps) {
  std::string s(static_cast<size_t>(w) * h * comps, '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c) {
        // The wave stays within 90 of 128 and the texture adds -5 to 5, so values lie between 33
        // and 223 and the clamp does not bite. The channel number shifts the wave, so the channels
        // differ. The fine texture makes the samples costly to store losslessly, which leaves a
        // JPEG version clear room to be smaller.
        double v = 128 + 90 * std::sin(x * (0.011 + 0.004 * c) + y * 0.007) * std::cos(y * 0.013 - c) +
                   ((x * 13 + y * 7 + c * 5) % 11) - 5;
        s[(static_cast<size_t>(y) * w + x) * comps + c] = static_cast<char>(std::clamp(static_cast<int>(v), 0, 255));
      }
  return s;
}

// Lossless JPEG 2000 codestream of 8-bit samples (1 or 3 components).
std::string make_jpx(int w, int h, int comps, const std::string& samples) {
  // The encoder writes to a file stream, so the codestream passes through a temporary folder and
  // is read back as bytes before the folder goes away.
  TempDir dir;
  const std::string path = dir / "image.j2k";
  std::vector<opj_image_cmptparm_t> parms(comps);
  for (auto& p : parms) {
    p = {};
    p.dx = p.dy = 1;
    p.w = w;
    p.h = h;
    p.prec = 8;
  }
  opj_image_t* image = opj_image_create(comps, parms.data(), comps == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  // opj_image_create sets up the components but not the image's extent on the reference grid.
  // Without these two lines the encoder would see an empty area.
  image->x1 = w;
  image->y1 = h;
  // Splits interleaved samples into one plane per component: with three components, pixel 2 of
  // component 1 comes from samples[7]. The cast through unsigned char matters because the planes
  // hold ints, and a byte above 127 would otherwise turn negative where char is signed.
  for (int c = 0; c < comps; ++c)
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
      image->comps[c].data[i] = static_cast<unsigned char>(samples[i * comps + c]);
  opj_cparameters_t cp;
  opj_set_default_encoder_parameters(&cp);
  cp.tcp_numlayers = 1;
  cp.tcp_rates[0] = 0;  // lossless
  cp.cp_disto_alloc = 1;
  // The colour transform works on three components together, so it is switched off for a grey
  // image.
  cp.tcp_mct = comps == 3 ? 1 : 0;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &cp, image);
  opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
  // The chain stops at the first step that fails, and the result is kept in a flag so that stream,
  // codec and image are released before the throw. Destroying the stream also closes the file,
  // which has to happen before it is read back.
  bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok) throw std::runtime_error("JPEG 2000 encoding failed");
  return read_file(path);
}

// Baseline CMYK JPEG (libjpeg writes its Adobe marker) of the given samples.
std::string make_cmyk_jpeg(int w, int h, const std::string& samples) { return encode_jpeg(w, h, 4, samples, 90); }

// One page of `page_pt` × `page_pt` points showing one image XObject (`image_dict` and `data`),
// plus `extra` objects numbered from 5 on.
std::string one_image_page(double page_pt, const std::string& image_dict, const std::string& data,
                           const std::vector<std::string>& extra = {}) {
  // The matrix stretches the unit square of the image over the whole square page, so the
  // resolution is pixels × 72 / page_pt: 1200 pixels on 288 points are 300 dpi. The page takes
  // objects 1 to 3 and its content, so the image is object 4, as the resource entry says, and the
  // first extra object is 5.
  std::ostringstream content;
  content << "q " << page_pt << " 0 0 " << page_pt << " 0 0 cm /Im0 Do Q";
  std::vector<std::string> objects = {pdf_stream("/Type /XObject /Subtype /Image " + image_dict, data)};
  objects.insert(objects.end(), extra.begin(), extra.end());
  return make_raw_pdf({{page_pt, page_pt, content.str(), "/XObject << /Im0 4 0 R >>", ""}}, objects);
}

// Averages the absolute difference over the colour bytes, on a scale of 0 to 255. Rasters of
// different size give -1, which would slip under an upper limit, so callers also check that the
// result is at least 0 or compare it with exactly 0.
double mean_difference_of(const Raster& a, const Raster& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i)
    sum += std::abs(static_cast<unsigned char>(a.rgb[i]) - static_cast<unsigned char>(b.rgb[i]));
  return sum / static_cast<double>(a.rgb.size());
}

// The exit status alone is not taken as proof; qpdf must also say that it found no linearization
// errors.
bool linearized(const std::string& pdf) {
  auto r = run({"qpdf", "--check-linearization", pdf});
  return r.status == 0 && r.out.find("no linearization errors") != std::string::npos;
}

}  // namespace

// 2480 pixels over 595.2 points are 300 dpi, and the expected 1240 are 150 dpi, so both sides are
// halved. The tolerance of one pixel leaves room for rounding the new size. The pages are then
// compared in grey at 50 dpi, where a shift or colour change shows but fine JPEG noise is averaged
// out.
TEST(Compress, DownsamplesAScanAndStaysCloseToTheOriginal) {
  TempDir dir;
  // An A4 page scanned at 300 dpi: 2480 × 3508 pixels over 595 × 842 points.
  write_file(dir / "scan.pdf", make_image_pdf(make_jpeg(2480, 3508), 2480, 3508, 595.2, 841.92));
  fs::create_directories(dir.path() / "out");
  pdftools::compress(dir / "scan.pdf", dir / "out");
  const std::string out = dir / "out/scan.pdf";
  auto sizes = image_sizes(out);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_NEAR(sizes[0].first, 1240, 1);
  EXPECT_NEAR(sizes[0].second, 1754, 1);
  EXPECT_LT(fs::file_size(out), fs::file_size(dir / "scan.pdf") / 2);
  EXPECT_TRUE(linearized(out));
  double diff = mean_difference(render_grey(dir / "scan.pdf", 1, 50), render_grey(out, 1, 50));
  EXPECT_GE(diff, 0);
  EXPECT_LT(diff, 8.0);  // JPEG and resampling noise only; a shifted or recoloured image gives tens
}

TEST(Compress, ImagesAtModestResolutionAreKept) {
  TempDir dir;
  std::string jpeg = make_jpeg(800, 600);
  // 800 px over 400 pt is 144 dpi: below the threshold, so the JPEG stays byte for byte.
  write_file(dir / "photo.pdf", make_image_pdf(jpeg, 800, 600, 400, 300));
  fs::create_directories(dir.path() / "out");
  pdftools::compress(dir / "photo.pdf", dir / "out", {});
  auto sizes = image_sizes(dir / "out/photo.pdf");
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0], std::make_pair(800, 600));
  // The JPEG is the image's stored stream with no further filter around it, so finding its exact
  // bytes in the output shows that it was copied and not decoded and encoded again.
  EXPECT_NE(read_file(dir / "out/photo.pdf").find(jpeg), std::string::npos);
  // A lower threshold makes the same image eligible.
  pdftools::compress(dir / "photo.pdf", dir / "out", {72, 100, 75});
  // The second run wrote to the same output name, so this reads the replaced file. The 400 pixels
  // expected over 400 points are 72 dpi, half of the former 144.
  EXPECT_NEAR(image_sizes(dir / "out/photo.pdf")[0].first, 400, 1);
}

TEST(Compress, NeverLargerThanTheInputAndTextIntact) {
  TempDir dir;
  std::vector<std::string> inputs = {corpus("images/pysamp__inline-image.pdf"), corpus("images/pikepdf__pal.pdf"),
                                     corpus("chinese/mineru__3list_1table.pdf")};
  for (const auto& in : inputs) {
    pdftools::compress(in, dir.path().string());
    std::string out = dir / (pdftools::get_file_name(in) + ".pdf");
    // Equal size is allowed, because an input with nothing to gain may come back as it was. Page
    // count and extracted text are compared next, so a smaller file that lost content does not
    // pass.
    EXPECT_LE(fs::file_size(out), fs::file_size(in)) << in;
    auto before = pdftools::get_doc(in), after = pdftools::get_doc(out);
    EXPECT_EQ(after.page_count(), before.page_count()) << in;
    EXPECT_EQ(pdftools::get_text(after), pdftools::get_text(before)) << in;
  }
}

TEST(Compress, OverItsOwnInput) {
  TempDir dir;
  write_file(dir / "scan.pdf", make_image_pdf(make_jpeg(1200, 1200), 1200, 1200, 200, 200));
  // The size has to be taken before the call: the output folder is the input's own, so the result
  // replaces the file under the same name. The image has 1200 pixels over 200 points, 432 dpi, so
  // there is plenty to save.
  const auto before = fs::file_size(dir / "scan.pdf");
  pdftools::compress(dir / "scan.pdf", dir.path().string());
  EXPECT_LT(fs::file_size(dir / "scan.pdf"), before);
  EXPECT_TRUE(linearized(dir / "scan.pdf"));
  EXPECT_EQ(pdftools::get_doc(dir / "scan.pdf").page_count(), 1);
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Compress, EncryptedInputThatOpensWithoutPasswordKeepsWorking) {
  TempDir dir;
  std::string in = corpus("encrypted/unst__copy-protected.pdf");
  pdftools::compress(in, dir.path().string());
  std::string out = dir / "unst__copy-protected.pdf";
  auto r = run({"qpdf", "--show-encryption", out});
  // The output must still be encrypted, with the security handler at revision 4; dropping the
  // encryption would make this line disappear from qpdf's answer. The text is then read from both
  // files without giving a password.
  EXPECT_NE(r.out.find("R = 4"), std::string::npos) << r.out;
  EXPECT_EQ(pdftools::get_text(pdftools::get_doc(out)), pdftools::get_text(pdftools::get_doc(in)));
}

TEST(Compress, BadInputWritesNothing) {
  TempDir dir;
  write_file(dir / "ok.pdf", make_pdf({{}}));
  write_file(dir / "junk.pdf", "not a pdf");
  // The cases are a file that needs a password to open, a file that does not exist, a file that is
  // no PDF, and a good PDF with an output folder that does not exist. The junk file writes into a
  // separate folder, because in its own folder the output path would be the input and the check
  // for absence could not hold.
  struct Case {
    std::string in, out_dir, output;
  } cases[] = {
      {corpus("encrypted/pypdf__r4-aes-user-password.pdf"), dir.path().string(), dir / "pypdf__r4-aes-user-password.pdf"},
      {dir / "missing.pdf", dir.path().string(), dir / "missing.pdf"},
      {dir / "junk.pdf", dir / "sub", dir / "sub/junk.pdf"},
      {dir / "ok.pdf", dir / "nofolder", dir / "nofolder/ok.pdf"},
  };
  // The table above holds only paths, so the folder can be made afterwards. "nofolder" is
  // deliberately not created.
  fs::create_directories(dir.path() / "sub");
  for (const auto& c : cases) {
    EXPECT_THROW(pdftools::compress(c.in, c.out_dir), pdftools::Error) << c.in;
    EXPECT_FALSE(fs::exists(c.output)) << c.output;
  }
  // A failed run must leave its input alone as well as write no output, and the folder check after
  // it also catches partial files under other names.
  EXPECT_EQ(read_file(dir / "junk.pdf"), "not a pdf");
  EXPECT_TRUE(fs::is_empty(dir.path() / "sub"));
}

TEST(Compress, JpegTwoThousandBecomesASmallerJpeg) {
  TempDir dir;
  // A4 at 150 dpi: not oversampled, so only the coding changes.
  const int w = 1240, h = 1754;
  // The samples are coded without loss, so the input is large and the halved size expected below
  // is well within reach of a JPEG. The page is 600 points square, which puts the picture at 148.8
  // dpi across and 210.5 dpi down; its pixel size is still expected to stay.
  const std::string jpx = make_jpx(w, h, 3, photo_samples(w, h, 3));
  write_file(dir / "jpx.pdf", one_image_page(600, "/Width 1240 /Height 1754 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                                                   "/Filter /JPXDecode",
                                             jpx));
  // Confirms that poppler sees the fixture as JPEG 2000, so that "jpeg" in the output really means
  // a change of coding.
  ASSERT_EQ(list_images(dir / "jpx.pdf").at(0).coding, "jpx");
  fs::create_directories(dir.path() / "out");
  pdftools::compress(dir / "jpx.pdf", dir / "out");
  const std::string out = dir / "out/jpx.pdf";
  auto images = list_images(out);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].coding, "jpeg");
  EXPECT_EQ(images[0].colour, "rgb");
  EXPECT_EQ(std::make_pair(images[0].width, images[0].height), std::make_pair(w, h));
  EXPECT_LT(fs::file_size(out), fs::file_size(dir / "jpx.pdf") / 2);
  expect_sound(out);
  EXPECT_TRUE(linearized(out));
  const double diff = mean_difference_of(render(dir / "jpx.pdf", 1, 72), render(out, 1, 72));
  EXPECT_GE(diff, 0);
  EXPECT_LT(diff, 4.0);
}

TEST(Compress, CmykJpegIsDownsampledWithItsColours) {
  // Left half cyan, right half orange (M 128, Y 255), at 300 dpi over 4 × 4 inches. The second
  // case stores the same colours inverted, as Adobe's applications do, with a /Decode to undo it.
  struct Case {
    const char* name;
    bool inverted;
  } cases[] = {{"plain", false}, {"inverted", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const int side = 1200;
    std::string samples(static_cast<size_t>(side) * side * 4, '\0');
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        unsigned char px[4] = {0, 0, 0, 0};
        if (x < side / 2) px[0] = 255;
        else px[1] = 128, px[2] = 255;
        // Inverting every sample turns cyan (255, 0, 0, 0) into (0, 255, 255, 255), and the
        // /Decode array added to the dictionary maps it back. If compression ignored or doubled
        // that array, the colours checked below would come out as their complement.
        for (int k = 0; k < 4; ++k) samples[(static_cast<size_t>(y) * side + x) * 4 + k] = static_cast<char>(c.inverted ? 255 - px[k] : px[k]);
      }
    std::string dict = "/Width 1200 /Height 1200 /BitsPerComponent 8 /ColorSpace /DeviceCMYK /Filter /DCTDecode ";
    if (c.inverted) dict += "/Decode [1 0 1 0 1 0 1 0] ";
    write_file(dir / "cmyk.pdf", one_image_page(288, dict, make_cmyk_jpeg(side, side, samples)));
    fs::create_directories(dir.path() / "out");
    pdftools::compress(dir / "cmyk.pdf", dir / "out");
    const std::string out = dir / "out/cmyk.pdf";
    auto images = list_images(out);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].colour, "cmyk");
    // 1200 pixels over 288 points are 300 dpi, so 600 pixels mean 150 dpi.
    EXPECT_NEAR(images[0].width, 600, 1);
    EXPECT_LT(fs::file_size(out), fs::file_size(dir / "cmyk.pdf"));
    expect_sound(out);
    auto before = render(dir / "cmyk.pdf", 1, 36), after = render(out, 1, 36);
    ASSERT_EQ(after.width, before.width);
    // At 36 dpi the 288 point page is 144 pixels wide, so the samples lie at x 36 and 108, in the
    // middle of each colour. The seam at 72 is avoided because resampling and JPEG coding mix the
    // two colours there.
    for (int x : {before.width / 4, 3 * before.width / 4}) {
      const unsigned char* a = before.at(x, before.height / 2);
      const unsigned char* b = after.at(x, after.height / 2);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k], a[k], 8) << "x " << x << " channel " << k;
    }
    // Cyan on the left stays cyan: no red, full blue.
    EXPECT_LT(after.at(after.width / 4, after.height / 2)[0], 40);
    EXPECT_GT(after.at(after.width / 4, after.height / 2)[2], 200);
  }
}

TEST(Compress, PaletteImagesStayAsTheyAre) {
  TempDir dir;
  // A 600 × 600 four-colour palette image at 300 dpi: oversampled, yet kept whole and indexed.
  const int side = 600;
  std::string indices(static_cast<size_t>(side) * side, '\0');
  // Draws squares of 75 pixels, eight to a side, whose index rises along both axes and wraps at 4.
  // Indices are positions in a palette and not shades: averaging 0 and 2 would give 1, an
  // unrelated colour. That is why the image must survive unresampled.
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) indices[static_cast<size_t>(y) * side + x] = static_cast<char>((x / 75 + y / 75) % 4);
  write_file(dir / "pal.pdf",
             one_image_page(144, "/Width 600 /Height 600 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 3 <ff000000ff000000ffffff00>] /Filter /FlateDecode ",
                            deflate(indices)));
  fs::create_directories(dir.path() / "out");
  for (const std::string& in : std::vector<std::string>{dir / "pal.pdf", corpus("images/pikepdf__pal.pdf")}) {
    SCOPED_TRACE(in);
    pdftools::compress(in, dir / "out");
    const std::string out = dir / ("out/" + pdftools::get_file_name(in) + ".pdf");
    auto before = list_images(in), after = list_images(out);
    ASSERT_EQ(after.size(), 1u);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(after[0].colour, "index");
    EXPECT_EQ(std::make_pair(after[0].width, after[0].height), std::make_pair(before[0].width, before[0].height));
    // Exactly 0 demands identical pixels and also rejects the -1 that stands for a different page
    // size.
    EXPECT_EQ(mean_difference_of(render(in, 1, 72), render(out, 1, 72)), 0.0);
    expect_sound(out);
  }
}

TEST(Compress, FilesWithNothingToGainComeBackByteForByte) {
  TempDir dir;
  // A page with a JPEG at 150 dpi and nothing else; our own output compressed again; no pages at all.
  const std::string zero_pages = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                 "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n";
  // The offsets are counted by hand: the header line is 9 bytes, so object 1 starts at 9, and its
  // line is 49 bytes long, so object 2 starts at 58. Changing the text of either means changing
  // the table. The table follows directly after the objects, so its own position is the length of
  // zero_pages.
  std::string zero = zero_pages + "xref\n0 3\n0000000000 65535 f \n0000000009 00000 n \n0000000058 00000 n \n"
                                  "trailer << /Size 3 /Root 1 0 R >>\nstartxref\n" + std::to_string(zero_pages.size()) + "\n%%EOF\n";
  write_file(dir / "zero.pdf", zero);
  write_file(dir / "photo.pdf", make_image_pdf(make_jpeg(1240, 1754), 1240, 1754, 595.2, 841.92));
  write_file(dir / "scan.pdf", make_image_pdf(make_jpeg(2480, 3508), 2480, 3508, 595.2, 841.92));
  fs::create_directories(dir.path() / "once");
  fs::create_directories(dir.path() / "out");
  pdftools::compress(dir / "scan.pdf", dir / "once");
  // Makes sure the first pass really shrank the scan, so the loop below tests a second pass over
  // an already reduced file and not a copy of the original.
  ASSERT_LT(fs::file_size(dir / "once/scan.pdf"), fs::file_size(dir / "scan.pdf"));
  for (const std::string& in : std::vector<std::string>{dir / "photo.pdf", dir / "once/scan.pdf"}) {
    SCOPED_TRACE(in);
    pdftools::compress(in, dir / "out");
    EXPECT_EQ(read_file(dir / ("out/" + pdftools::get_file_name(in) + ".pdf")), read_file(in));
  }
  // Without a page there is nothing to give back: refused rather than copied.
  try {
    pdftools::compress(dir / "zero.pdf", dir / "out");
    ADD_FAILURE() << "a document without pages was compressed";
  } catch (const pdftools::Error& e) {
    // The refusal must come with this code, and the check after it makes sure no output was
    // created before the page count was noticed.
    EXPECT_EQ(e.code(), pdftools::ErrorCode::Damaged) << e.what();
  }
  EXPECT_FALSE(fs::exists(dir / "out/zero.pdf"));
}

TEST(Compress, BilevelImagesBecomeFax) {
  TempDir dir;
  // A 1-bit "page of text" at 300 dpi stored with Flate: lines of glyph-like blots of strokes,
  // black (0 bits) on white.
  const int w = 2480, h = 3508, row = (w + 7) / 8;
  // Rows are padded to whole bytes; 2480 pixels fill exactly 310. Starting with every bit set
  // gives a white page, on which the strokes below clear bits.
  std::string bits(static_cast<size_t>(row) * h, '\xff');
  // A fixed seed and a small generator of its own make the picture the same on every run and
  // platform. The unsigned arithmetic wraps by definition, and the result is taken from the upper
  // bits, which vary better than the lowest ones. Adding or reordering calls to next changes the
  // whole picture.
  unsigned seed = 12345;
  auto next = [&](unsigned n) { seed = seed * 1103515245u + 12345u; return (seed >> 16) % n; };
  // The margins keep strokes inside the bitmap without a bounds check. A stroke reaches at most 35
  // pixels right of x0 and 62 below line, and the loop conditions leave at least 250 and 300
  // pixels beyond the last start, less the 30 and 40 they reserve.
  for (int line = 300; line + 40 < h - 300; line += 60)
    for (int x0 = 250; x0 + 30 < w - 250; x0 += 24 + static_cast<int>(next(8))) {
      for (unsigned stroke = 0, strokes = 2 + next(3); stroke < strokes; ++stroke) {
        const bool vertical = next(2) == 0;
        const int sx = x0 + static_cast<int>(next(18)), sy = line + static_cast<int>(next(30));
        const int sw = vertical ? 3 + static_cast<int>(next(2)) : 8 + static_cast<int>(next(12));
        const int sh = vertical ? 10 + static_cast<int>(next(25)) : 3 + static_cast<int>(next(2));
        // Clears the stroke's pixels one bit at a time, with the highest bit of a byte as the
        // leftmost pixel: x = 10 falls in byte 1 and clears 0x20. Overlapping strokes do no harm,
        // since clearing a bit twice changes nothing.
        for (int y = sy; y < sy + sh; ++y)
          for (int x = sx; x < sx + sw; ++x) bits[static_cast<size_t>(y) * row + x / 8] &= static_cast<char>(~(0x80 >> (x % 8)));
      }
    }
  write_file(dir / "bits.pdf", one_image_page(595.2, "/Width 2480 /Height 3508 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /FlateDecode ",
                                              deflate(bits)));
  fs::create_directories(dir.path() / "out");
  pdftools::compress(dir / "bits.pdf", dir / "out");
  const std::string out = dir / "out/bits.pdf";
  auto images = list_images(out);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].coding, "ccitt");
  // The size stays although the picture has 300 dpi across the page: a bilevel image changes its
  // coding here, not its resolution.
  EXPECT_EQ(std::make_pair(images[0].width, images[0].height), std::make_pair(w, h));
  EXPECT_LT(fs::file_size(out), fs::file_size(dir / "bits.pdf"));
  expect_sound(out);
  // Pixel for pixel the same page (same bits, same polarity).
  EXPECT_EQ(mean_difference(render_grey(dir / "bits.pdf", 1, 100), render_grey(out, 1, 100)), 0.0);
}

TEST(Compress, SoftMaskIsDownsampledWithItsImage) {
  TempDir dir;
  // 1200 × 1200 RGB with a round soft mask, shown over 2 inches (600 dpi).
  const int side = 1200;
  std::string mask(static_cast<size_t>(side) * side, '\0');
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      // The mask is opaque within 400 pixels of the centre, half transparent up to 500 and empty
      // beyond. The middle ring gives it a true grey level, so treating the mask as plain black
      // and white would show in the page comparison.
      const double r = std::hypot(x - side / 2.0, y - side / 2.0);
      mask[static_cast<size_t>(y) * side + x] = static_cast<char>(r < 400 ? 255 : r < 500 ? 128 : 0);
    }
  write_file(dir / "masked.pdf",
             one_image_page(144, "/Width 1200 /Height 1200 /BitsPerComponent 8 /ColorSpace /DeviceRGB /SMask 5 0 R /Filter /FlateDecode ",
                            deflate(photo_samples(side, side, 3)),
                            {pdf_stream("/Type /XObject /Subtype /Image /Width 1200 /Height 1200 /BitsPerComponent 8 "
                                        "/ColorSpace /DeviceGray /Filter /FlateDecode ",
                                        deflate(mask))}));
  fs::create_directories(dir.path() / "out");
  pdftools::compress(dir / "masked.pdf", dir / "out");
  const std::string out = dir / "out/masked.pdf";
  auto images = list_images(out);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].type, "image");
  EXPECT_EQ(images[1].type, "smask");
  // Image and mask must shrink together, from 1200 pixels over 144 points (600 dpi) to 300 pixels
  // (150 dpi). That leaves a sixteenth of the pixels, so asking for less than a quarter of the
  // file size below is a loose limit.
  for (const auto& i : images) EXPECT_EQ(std::make_pair(i.width, i.height), std::make_pair(300, 300)) << i.type;
  EXPECT_LT(fs::file_size(out), fs::file_size(dir / "masked.pdf") / 4);
  expect_sound(out);
  const double diff = mean_difference_of(render(dir / "masked.pdf", 1, 72), render(out, 1, 72));
  EXPECT_GE(diff, 0);
  EXPECT_LT(diff, 4.0);
}

TEST(Compress, ReportsProgressAndCancelLeavesNothing) {
  TempDir dir;
  write_file(dir / "scan.pdf", make_image_pdf(make_jpeg(2480, 3508), 2480, 3508, 595.2, 841.92));
  fs::create_directories(dir.path() / "out");
  std::vector<std::pair<long long, long long>> reports;
  pdftools::compress(dir / "scan.pdf", dir / "out", {},
                     pdftools::Progress([&](long long done, long long total) { reports.emplace_back(done, total); }));
  ASSERT_FALSE(reports.empty());
  // The page looked at, then the one image done.
  EXPECT_EQ(reports.front(), std::make_pair(1LL, 1LL));
  EXPECT_EQ(reports.back(), std::make_pair(1LL, 1LL));
  // The count is exact because both reports read 1 of 1: the front and back checks alone would
  // also pass with a single report.
  EXPECT_EQ(reports.size(), 2u);

  fs::create_directories(dir.path() / "cancelled");
  std::atomic<bool> cancel{false};
  // Sets the flag from within the first report. As the first half of the test shows, that report
  // comes once the page has been looked at and before the image is done, so the cancel lands in
  // the middle of the work. The flag is passed by address and has to outlive the Progress.
  pdftools::Progress stop([&](long long, long long) { cancel = true; }, &cancel);
  try {
    pdftools::compress(dir / "scan.pdf", dir / "cancelled", {}, stop);
    ADD_FAILURE() << "not cancelled";
  } catch (const pdftools::Error& e) {
    EXPECT_EQ(e.code(), pdftools::ErrorCode::Cancelled) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "cancelled"));
}

TEST(Compress, CorpusOutputsAreSoundAndNeverLarger) {
  TempDir dir;
  for (const char* name : {"images/pikepdf__pike-jp2.pdf", "images/pdfjs__cmykjpeg.pdf", "images/qpdf__image-streams-small.pdf",
                           "images/pypdf__git.pdf", "images/pikepdf__1biticc.pdf", "images/pikepdf__sandwich.pdf"}) {
    const std::string in = corpus(name);
    if (!fs::exists(in)) {
      // Skipping ends the whole test at the first missing file, so the names after it are not
      // tried; those before it have been checked by then.
      GTEST_SKIP() << "corpus file missing: " << in;
    }
    SCOPED_TRACE(in);
    pdftools::compress(in, dir.path().string());
    const std::string out = dir / (pdftools::get_file_name(in) + ".pdf");
    EXPECT_LE(fs::file_size(out), fs::file_size(in));
    expect_sound(out);
    const int pages = pdftools::get_doc(in).page_count();
    ASSERT_EQ(pdftools::get_doc(out).page_count(), pages);
    for (int p = 1; p <= pages; ++p) {
      // Pages are compared at a low 36 dpi, where recompression noise is largely averaged away but
      // a lost image or a wrong colour space still stands out. A changed page size gives -1 and
      // fails the lower bound.
      const double diff = mean_difference_of(render(in, p, 36), render(out, p, 36));
      EXPECT_GE(diff, 0) << "page " << p;
      EXPECT_LT(diff, 6.0) << "page " << p;
    }
  }
}

// ---- Embedded fonts kept whole ----

namespace {

const char* const kCjkFont = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
const char* const kLatinFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Numbers the objects from 1 (the catalog first) and writes the cross-reference table.
std::string assemble(const std::vector<std::string>& objects) {
  // The four bytes above 127 in the second line mark the file as binary, as PDF writers
  // customarily do.
  std::string pdf = "%PDF-1.6\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Notes where the object begins before its text is appended, since the cross-reference table
    // has to point at the object number itself.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The table has one entry more than there are objects, because entry 0 is the head of the free
  // list. With 13 objects it reads "0 14", and /Size in the trailer is the same number.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    // A table entry must be exactly 20 bytes, because readers find entries by position: ten digits
    // of offset, five of generation, the letter, two separating spaces, and a space with the
    // newline at the end.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return pdf;
}

// Two-byte codes are written as four hex digits in the text strings and in the ToUnicode map, so
// leading zeros must stay: 65 becomes 0041. The values passed are glyph ids, small codes and
// characters that fit 16 bits.
std::string hex4(unsigned v) {
  char s[8];
  std::snprintf(s, sizeof s, "%04X", v);
  return s;
}

// Where the second half of the Chinese text is shown.
enum class Place { Page, Form, Annotation, Pattern, UnreadableForm };

// The tests fill this by position, so the order of the fields is part of its use: {Place::Page,
// false, false, true} turns on shared_program. A new field belongs at the end.
struct FontFixture {
  Place place = Place::Page;
  bool form_default_fonts = false;  // the AcroForm's /DR names both fonts
  bool already_subset = false;      // the fonts' names carry a subset tag
  bool shared_program = false;      // a Type0 font shows "XYZ" with the Latin font's program, as Word does
  bool cid_map = false;             // the Chinese text is CIDs 1-6, mapped to glyphs by a CIDToGIDMap stream
  size_t padding = 0;               // zero bytes after each font program (a stream that inflates far)
};

// The length of six is relied on elsewhere: the ToUnicode map announces 6 entries, and the first
// three characters are shown on the page itself while the other three go to the chosen place.
const std::u32string kChinese = U"中文字体压缩";

// One page with a whole Droid Sans Fallback as a Type0 font (Identity-H, ToUnicode) showing
// kChinese, and a whole DejaVu Sans as a simple WinAnsi TrueType font with Differences showing
// Latin text, the euro sign (WinAnsi 128), an Omega (a name only the 'post' table knows) and an
// arrow ("uni2192"). Objects: 1 catalog, 2 pages, 3 page, 4 contents, 5 Type0, 6 CIDFont, 7 its
// descriptor, 8 its program, 9 ToUnicode, 10 TrueType, 11 descriptor, 12 program, 13 the second
// half's stream (form, appearance or pattern), 14-16 the Type0 font sharing object 12, 17 the
// CIDToGIDMap.
std::string font_fixture(const FontFixture& f) {
  const std::string cjk = read_file(kCjkFont) + std::string(f.padding, '\0'),
                    latin = read_file(kLatinFont) + std::string(f.padding, '\0');
  pdftools::FontProgram program(cjk), latin_program(latin);
  // The glyph map starts with two zero bytes for CID 0, so the entry of CID n sits at byte 2n, and
  // the glyph of CID 1 occupies bytes 2 and 3.
  std::string first, second, tounicode, gid_map(2, '\0');
  for (size_t i = 0; i < kChinese.size(); ++i) {
    // Looks the character up in the font's Windows Unicode table (platform 3, encoding 1). A
    // character the font lacks becomes glyph 0, the missing-glyph box.
    const unsigned gid = program.cmap_glyph(3, 1, kChinese[i]).value_or(0);
    // Without a map the code shown is the glyph id itself, as Identity-H with an identity mapping
    // expects. With one it is 1 to 6 and reaches the glyph through gid_map, so a subsetter that
    // takes codes for glyph ids would keep the wrong glyphs.
    const unsigned code = f.cid_map ? static_cast<unsigned>(i + 1) : gid;
    (i < 3 ? first : second) += hex4(code);
    tounicode += "<" + hex4(code) + "> <" + hex4(kChinese[i]) + ">\n";
    // Stores the glyph id with its high byte first, as a CIDToGIDMap requires: 0x1234 becomes the
    // bytes 12 and 34.
    gid_map += std::string{static_cast<char>(gid >> 8), static_cast<char>(gid & 0xFF)};
  }
  const std::string prefix = f.already_subset ? "ABCDEF+" : "";
  const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Adobe-Identity-UCS def "
                           "/CMapType 2 def 1 begincodespacerange <0000> <FFFF> endcodespacerange 6 beginbfchar\n" +
                           tounicode + "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
  const std::string font_res = std::string("/Font << /F1 5 0 R /F2 10 0 R ") + (f.shared_program ? "/F3 14 0 R " : "") + ">>";
  const std::string shown = "BT /F1 36 Tf 72 500 Td <" + second + "> Tj ET";
  // Byte 0x80 is the euro sign from the base encoding. 0x81 and 0x82 get their names from
  // /Differences, where the list starts at 129 and counts on, so the second name belongs to 130.
  std::string content = "BT /F1 36 Tf 72 700 Td <" + first + "> Tj ET\n"
                        "BT /F2 24 Tf 72 620 Td (Compress fonts: 12 \x80 \x81 \x82) Tj ET\n";
  if (f.shared_program) {
    std::string xyz;
    // The string literal includes its terminating zero, which the condition skips; otherwise a
    // fourth code for character 0 would be shown.
    for (char32_t c : U"XYZ") if (c) xyz += hex4(latin_program.cmap_glyph(3, 1, c).value_or(0));
    content += "BT /F3 24 Tf 72 580 Td <" + xyz + "> Tj ET\n";
  }
  std::string page_res = font_res, page_extra, catalog_extra, extra_stream;
  // Puts the second half of the Chinese text in the chosen place. Outside the plain page case its
  // glyphs appear in no page content, so a search that reads only the content stream would cut
  // them from the font.
  switch (f.place) {
    case Place::Page: content += shown; break;
    case Place::Form:
    case Place::UnreadableForm:
      content += "q /Fm0 Do Q";
      page_res += " /XObject << /Fm0 13 0 R >>";
      // The unreadable variant shows its text first and then opens a string that does not end. The
      // text can still be drawn, but the stream cannot be parsed to its end, so the list of glyphs
      // it needs stays uncertain.
      extra_stream = pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << " + font_res + " >>",
                                f.place == Place::Form ? shown : shown + " (unterminated");
      break;
    case Place::Annotation:
      // The annotation's rectangle equals the appearance's bounding box, so the text is drawn
      // without scaling at the same spot as in the other variants.
      page_extra = "/Annots [<< /Type /Annot /Subtype /Stamp /Rect [0 0 612 792] /AP << /N 13 0 R >> >>]";
      extra_stream = pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << " + font_res + " >>", shown);
      break;
    case Place::Pattern:
      // Fills the band from y 450 to 550 with the pattern, which covers the text at baseline 500.
      // The tile is as large as the page, so a single copy shows.
      content += "q /Pattern cs /P0 scn 0 450 612 100 re f Q";
      page_res += " /Pattern << /P0 13 0 R >>";
      extra_stream = pdf_stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 612 792] /XStep 612 "
                                "/YStep 792 /Resources << " + font_res + " >>",
                                shown);
      break;
  }
  // Both fonts become defaults for form fields. Text typed later could need glyphs the page does
  // not show, which is the reason such fonts must stay whole.
  if (f.form_default_fonts) catalog_extra = " /AcroForm << /Fields [] /DR << " + font_res + " >> /DA (/F1 12 Tf 0 g) >>";
  std::string widths;
  // Writes 224 widths, one for each code from /FirstChar 32 to /LastChar 255; both ends must
  // change together with this loop.
  for (int c = 32; c <= 255; ++c) widths += "600 ";
  std::vector<std::string> shared;
  if (f.shared_program)
    shared = {"<< /Type /Font /Subtype /Type0 /BaseFont /" + prefix + "DejaVuSans /Encoding /Identity-H /DescendantFonts [15 0 R] >>",
              "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + prefix + "DejaVuSans /CIDSystemInfo << /Registry (Adobe) "
              "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 16 0 R /DW 600 >>",
              "<< /Type /FontDescriptor /FontName /" + prefix + "DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] "
              "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 700 /StemV 80 /FontFile2 12 0 R >>"};
  // The position in this list is the object number, starting at 1, and the references inside the
  // strings depend on it. An unused object 13 is therefore written as null and not left out, so
  // that the shared font that may follow still starts at 14.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R" + catalog_extra + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + page_res + " >> /Contents 4 0 R " + page_extra + " >>",
      pdf_stream("", content),
      "<< /Type /Font /Subtype /Type0 /BaseFont /" + prefix + "DroidSansFallback /Encoding /Identity-H /DescendantFonts [6 0 R] "
      "/ToUnicode 9 0 R >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + prefix + "DroidSansFallback /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /CIDToGIDMap " + (f.cid_map ? "17 0 R" : "/Identity") + " /DW 1000 >>",
      "<< /Type /FontDescriptor /FontName /" + prefix + "DroidSansFallback /Flags 4 /FontBBox [-200 -300 1200 1000] "
      "/ItalicAngle 0 /Ascent 1000 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 8 0 R >>",
      pdf_stream("/Filter /FlateDecode /Length1 " + std::to_string(cjk.size()), deflate(cjk)),
      pdf_stream("", cmap),
      "<< /Type /Font /Subtype /TrueType /BaseFont /" + prefix + "DejaVuSans /FirstChar 32 /LastChar 255 /Widths [" + widths +
      "] /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [129 /Omega /uni2192] >> /FontDescriptor 11 0 R >>",
      "<< /Type /FontDescriptor /FontName /" + prefix + "DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] "
      "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 700 /StemV 80 /FontFile2 12 0 R >>",
      pdf_stream("/Filter /FlateDecode /Length1 " + std::to_string(latin.size()), deflate(latin)),
      extra_stream.empty() ? "null" : extra_stream,
  };
  objects.insert(objects.end(), shared.begin(), shared.end());
  if (f.cid_map) {
    // Pads the list to 16 entries so that the map becomes object 17, the number the CIDFont refers
    // to. With the shared font the list already has 16 entries and the call changes nothing.
    objects.resize(16, "null");
    objects.push_back(pdf_stream("", gid_map));
  }
  return assemble(objects);
}

// A font as poppler lists it.
struct ListedFont {
  std::string name;
  bool embedded = false, subset = false;
  int object = 0;
};
std::vector<ListedFont> list_fonts(const std::string& pdf) {
  auto r = run({"pdffonts", pdf});
  std::vector<ListedFont> fonts;
  std::istringstream in(r.out);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // Drops the two heading lines of the listing.
    if (++n <= 2) continue;
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    if (w.size() < 7) continue;
    const size_t k = w.size();
    // Counts columns from the end because the font type may be one word ("TrueType") or two ("CID
    // TrueType"), which shifts what follows. The last word is the generation, the one before it
    // the object number, then the Unicode, subset and embedded flags going left.
    fonts.push_back({w[0], w[k - 5] == "yes", w[k - 4] == "yes", std::stoi(w[k - 2])});
  }
  return fonts;
}

// The decoded program embedded for the font object `object` (simple or Type0), read with qpdf.
std::string embedded_program(const std::string& pdf, int object) {
  auto show = [&](const std::string& n) { return run({"qpdf", "--show-object=" + n, pdf}).out; };
  std::smatch m;
  std::string dict = show(std::to_string(object));
  static const std::regex descendants(R"(/DescendantFonts\s*(\[\s*)?(\d+) 0 R)"), ref(R"((\d+) 0 R)"),
      descriptor(R"(/FontDescriptor (\d+) 0 R)"), file(R"(/FontFile2 (\d+) 0 R)");
  // A Type0 font has no descriptor of its own, so the search moves on to its descendant.
  // /DescendantFonts may hold the array directly or refer to an array object; the optional bracket
  // group tells which, and the second case takes one more lookup. A simple font skips this block.
  if (std::regex_search(dict, m, descendants)) {
    // Copied out at once, because the match points into the string it was found in and the next
    // search overwrites it.
    std::string target = m[2];
    if (!m[1].matched) {
      std::string array = show(target);
      if (std::regex_search(array, m, ref)) target = m[1];
    }
    dict = show(target);
  }
  if (!std::regex_search(dict, m, descriptor)) return "";
  std::string d = show(m[1]);
  // A font without an embedded TrueType program yields an empty string, which the callers' checks
  // on length or content then reject.
  if (!std::regex_search(d, m, file)) return "";
  return run({"qpdf", "--show-object=" + std::string(m[1]), "--filtered-stream-data", pdf}).out;
}

// Page 1 as MuPDF draws it (PNM bytes).
std::string mupdf_pixels(const std::string& pdf, int dpi) {
  TempDir dir;
  run({"mutool", "draw", "-q", "-r", std::to_string(dpi), "-o", dir / "p.pnm", pdf, "1"});
  return read_file(dir / "p.pnm");
}

bool fonts_installed() { return fs::exists(kCjkFont) && fs::exists(kLatinFont); }

// The page looks and reads the same, and qpdf is content with the file.
void expect_same_page(const std::string& before, const std::string& after) {
  // Two resolutions and two independent renderers are used because small damage to an outline or
  // its hinting may show in one and not in another. Cutting unused glyphs must not move a single
  // pixel, so no tolerance is allowed, unlike in the image tests.
  for (int dpi : {72, 150}) {
    EXPECT_EQ(mean_difference_of(render(before, 1, dpi), render(after, 1, dpi)), 0.0) << "poppler at " << dpi << " dpi";
    // Compares inside EXPECT_TRUE so that a mismatch does not print the raw pixel data of both
    // pages.
    EXPECT_TRUE(mupdf_pixels(before, dpi) == mupdf_pixels(after, dpi)) << "MuPDF at " << dpi << " dpi";
  }
  EXPECT_EQ(page_texts(after), page_texts(before));
  EXPECT_EQ(pdftools::get_text(pdftools::get_doc(after)), pdftools::get_text(pdftools::get_doc(before)));
  expect_sound(after);
}

}  // namespace

TEST(CompressFonts, WholeFontsAreCutToTheGlyphsShownWherever) {
  if (!fonts_installed()) GTEST_SKIP() << "fonts missing: " << kCjkFont << ", " << kLatinFont;
  // Sizes as stored (deflated): the subsets keep their glyph ids, so their metric tables run on
  // with empty entries that deflate to nothing.
  const size_t cjk_stored = deflate(read_file(kCjkFont)).size(), latin_stored = deflate(read_file(kLatinFont)).size();
  const FontFixture fixtures[] = {{Place::Page}, {Place::Form}, {Place::Annotation}, {Place::Pattern},
                                  {Place::Page, false, false, true}, {Place::Form, false, false, false, true},
                                  // Named as subsets but holding every glyph, as Word writes them.
                                  {Place::Page, false, true}};
  for (const auto& fixture : fixtures) {
    SCOPED_TRACE("place " + std::to_string(static_cast<int>(fixture.place)) + (fixture.shared_program ? ", shared" : "") +
                 (fixture.cid_map ? ", CIDToGIDMap" : "") + (fixture.already_subset ? ", tagged" : ""));
    TempDir dir;
    write_file(dir / "fonts.pdf", font_fixture(fixture));
    // The fixture itself reads as it should: the Chinese text comes out of poppler.
    ASSERT_NE(page_texts(dir / "fonts.pdf").at(0).find("中文字"), std::string::npos);
    fs::create_directories(dir.path() / "out");
    pdftools::compress(dir / "fonts.pdf", dir / "out");
    const std::string out = dir / "out/fonts.pdf";
    auto fonts = list_fonts(out);
    // With the shared program three fonts are listed, but two of them use one DejaVu program. They
    // must carry the same tag, so the set of tags still ends with two entries.
    ASSERT_EQ(fonts.size(), fixture.shared_program ? 3u : 2u);
    std::set<std::string> tags;
    for (const auto& font : fonts) {
      SCOPED_TRACE(font.name);
      // The subset flag alone proves little, since the tagged fixture has it before compression;
      // the new tag and the size of the program below show that the font was really cut.
      EXPECT_TRUE(font.embedded && font.subset);
      ASSERT_GT(font.name.size(), 7u);
      EXPECT_TRUE(std::regex_match(font.name.substr(0, 7), std::regex("[A-Z]{6}\\+")));
      EXPECT_EQ(font.name.find('+'), 6u);  // one tag, the old one replaced
      EXPECT_NE(font.name.substr(0, 6), "ABCDEF");
      tags.insert(font.name.substr(0, 6));
      const std::string program = embedded_program(out, font.object);
      const bool is_cjk = font.name.find("Droid") != std::string::npos;
      // 6 CJK glyphs of 31,000; some 20 Latin glyphs of 6,000 (its cmap and glyph names stay).
      ASSERT_GT(program.size(), 1000u);
      EXPECT_LT(deflate(program).size(), is_cjk ? cjk_stored / 100 : latin_stored / 8);
    }
    EXPECT_EQ(tags.size(), 2u);  // one per program
    // The two whole programs make up nearly the entire fixture, so cutting both brings the file
    // far below a tenth. Leaving the large Chinese font whole would already break this limit.
    EXPECT_LT(fs::file_size(out), fs::file_size(dir / "fonts.pdf") / 10);
    EXPECT_TRUE(linearized(out));
    expect_same_page(dir / "fonts.pdf", out);
  }
}

TEST(CompressFonts, FontsThatMayShowAnyGlyphStayWhole) {
  if (!fonts_installed()) GTEST_SKIP() << "fonts missing: " << kCjkFont << ", " << kLatinFont;
  const std::string cjk = read_file(kCjkFont), latin = read_file(kLatinFont);
  struct Case {
    const char* name;
    FontFixture fixture;
  } cases[] = {
      {"a form's default fonts", {Place::Page, true, false}},
      {"shown in a stream qpdf cannot read whole", {Place::UnreadableForm, false, false}},
      // Fonts are read into memory only up to 64 MB.
      {"programs that inflate to 80 MB", {Place::Page, false, false, false, false, 80u << 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "fonts.pdf", font_fixture(c.fixture));
    // Taken from the input so that names can be compared by position below; an added or replaced
    // subset tag would show as a different name.
    const auto before = list_fonts(dir / "fonts.pdf");
    fs::create_directories(dir.path() / "out");
    pdftools::compress(dir / "fonts.pdf", dir / "out");
    const std::string out = dir / "out/fonts.pdf";
    auto fonts = list_fonts(out);
    ASSERT_EQ(fonts.size(), 2u);
    for (size_t i = 0; i < fonts.size(); ++i) {
      EXPECT_EQ(fonts[i].name, before[i].name);
      const bool is_cjk = fonts[i].name.find("Droid") != std::string::npos;
      // The program read back is already decoded, so it is compared with the font file plus the
      // padding, byte for byte. How the stream is compressed in the output may differ.
      EXPECT_TRUE(embedded_program(out, fonts[i].object) == (is_cjk ? cjk : latin) + std::string(c.fixture.padding, '\0'))
          << fonts[i].name;
    }
    // Programs left as they were draw the same page (rendering 80 MB fonts is slow).
    if (c.fixture.padding == 0) expect_same_page(dir / "fonts.pdf", out);
  }
}
