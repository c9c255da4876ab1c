/*
 * Exercises pdftools' document and image functions on files written into a temporary folder, and
 * judges them by what comes out: names, text, pixels, page sizes in points, error codes and what
 * is left on disk. Small byte-level builders make JPEG, EXIF and TIFF input; the image tests bind
 * a folder of such files into one PDF, then read it back through poppler or MuPDF. Tests of long
 * calls pass in a Progress whose callback records the counts or raises an atomic flag, which the
 * call must notice before its next report. Failure cases check the disk as well as the error,
 * since a refused or cancelled call must leave no output behind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <jpeglib.h>

#include "pdftools/doc_tools.h"
#include "pdftools/error.h"
#include "support/test_support.h"

using namespace testing_support;
using pdftools::Error;

namespace {

// Keeps the order of `paths`, so a comparison of the result also checks the sorting.
std::vector<std::string> names_of(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const auto& p : paths) names.push_back(fs::path(p).filename().string());
  return names;
}

// The files hold just "x", so a listing that looked inside them for image data would come back
// short. The paths lie in a folder local to this call; the bare names are what a caller can
// compare.
std::vector<std::string> sorted_images(const std::vector<std::string>& files) {
  TempDir dir;
  for (const auto& f : files) write_file(dir / f, "x");
  return names_of(pdftools::get_images(dir.path().string()));
}

}  // namespace

// Values are compared as digit strings: leading zeros go ("007" gives "7") but a lone "0" stays,
// and digits of other scripts become ASCII. The 30-digit name is far beyond 64 bits, so the key
// has to keep digits and not a machine integer.
TEST(FilenameKey, DigitsOfAnyScriptAreNumbers) {
  struct Case {
    const char* path;
    bool numeric;
    const char* value;
  } cases[] = {
      {"/a/007.png", true, "7"},
      {"/a/10.jpg", true, "10"},
      {"/a/０１２.png", true, "12"},  // full-width digits
      {"/a/٣.png", true, "3"},        // Arabic-Indic digit
      {"/a/0.png", true, "0"},
      {"/a/123456789012345678901234567890.png", true, "123456789012345678901234567890"},
      {"/a/1a.png", false, "1a"},
      {"/a/².png", false, "²"},  // a superscript is a digit but not a decimal digit
      {"/a/1.2.png", false, "1.2"},
      {"/a/-1.png", false, "-1"},
      {"/a/b.png", false, "b"},
  };
  for (const auto& c : cases) {
    auto key = pdftools::_filename_key(c.path);
    EXPECT_EQ(key.numeric, c.numeric) << c.path;
    // Which member holds the value depends on `numeric`: `digits` for a number, `text` for
    // anything else, where the stem is kept as written.
    EXPECT_EQ(key.numeric ? key.digits : key.text, c.value) << c.path;
  }
}

TEST(GetImages, OrdersNumbersByValueAndTextByCode) {
  EXPECT_EQ(sorted_images({"10.png", "2.png", "1.png"}), (std::vector<std::string>{"1.png", "2.png", "10.png"}));
  // Text goes by character code, so "A" (0x41) comes before "a" (0x61).
  EXPECT_EQ(sorted_images({"b.png", "a.png", "A.png"}), (std::vector<std::string>{"A.png", "a.png", "b.png"}));
  // The full-width 3 counts as 3 and lands between 1 and 12; by character code it would come last.
  EXPECT_EQ(sorted_images({"３.png", "12.png", "1.png"}), (std::vector<std::string>{"1.png", "３.png", "12.png"}));
  // Both numbers are above 18446744073709551615, the largest unsigned 64-bit value, and plain text
  // order would put the one starting with "1" first. They sort correctly only when compared as
  // numbers of any length, here 20 digits before 21.
  EXPECT_EQ(sorted_images({"100000000000000000001.png", "99999999999999999999.png"}),
            (std::vector<std::string>{"99999999999999999999.png", "100000000000000000001.png"}));
  // Hidden entries are not listed; subfolders are.
  EXPECT_EQ(sorted_images({".hidden.png", "2.png"}), (std::vector<std::string>{"2.png"}));
  EXPECT_TRUE(sorted_images({}).empty());
}

TEST(GetImages, MixedNumericAndTextNamesFail) {
  // A number and a text have no common order, so one text name among numbered ones fails the whole
  // listing instead of being placed somewhere arbitrary.
  EXPECT_THROW(sorted_images({"1.png", "cover.png"}), Error);
}

TEST(GetImages, MissingFolderListsNothing) {
  TempDir dir;
  // An absent folder looks the same as an empty one here. make_pdf_from_images must therefore turn
  // an empty list into an error itself, which FailuresWriteNothing checks with "empty" and
  // "missing".
  EXPECT_TRUE(pdftools::get_images(dir / "nope").empty());
}

TEST(OutputFolder, DerivedFromTheInputAndCreated) {
  TempDir dir;
  // With no output given, the last extension is dropped: report.tar.pdf gives report.tar. A name
  // without an extension gets ".images" added, because the bare name would be that of the input
  // file itself; a leading dot does not count as an extension. Missing parents such as sub/deeper
  // are created, and an explicit output is used unchanged.
  struct Case {
    std::string output, input, expected;
  } cases[] = {
      {"", dir / "report.pdf", dir / "report"},
      {"", dir / "report.tar.pdf", dir / "report.tar"},
      {"", dir / "report", dir / "report.images"},
      {"", dir / ".hidden", dir / ".hidden.images"},
      {"", dir / "sub/deeper/x.pdf", dir / "sub/deeper/x"},
      {dir / "given/nested", dir / "a.pdf", dir / "given/nested"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pdftools::_get_output_folder(c.output, c.input), c.expected) << c.input;
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.expected;
  }
}

TEST(OutputFolder, BareNameIsRelativeToTheWorkingDirectory) {
  TempDir dir;
  // The working directory belongs to the whole process, so it is put back before the checks run.
  // The returned names are relative and no longer resolve by then, hence the folders are looked up
  // under dir.path().
  auto old = fs::current_path();
  fs::current_path(dir.path());
  std::string plain = pdftools::_get_output_folder("", "report");
  std::string with_ext = pdftools::_get_output_folder("", "report.pdf");
  fs::current_path(old);
  EXPECT_EQ(plain, "report.images");
  EXPECT_EQ(with_ext, "report");
  EXPECT_TRUE(fs::is_directory(dir.path() / "report.images"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "report"));
}

TEST(OutputFolder, UncreatableFolderFails) {
  TempDir dir;
  // A regular file in the middle of the path makes the creation fail for every user, which a
  // folder without write permission would not do for root.
  write_file(dir / "file", "x");
  EXPECT_THROW(pdftools::_get_output_folder(dir / "file/sub", dir / "a.pdf"), Error);
}

TEST(DocTools, InfoTextAndHtmlOfASmallDocument) {
  TempDir dir;
  // The braces must come through literally in title and text; they would be taken for placeholders
  // if the content were passed through a format string.
  write_file(dir / "a.pdf", make_pdf({{612, 792, {"First page"}}, {300, 400, {"Second {page}"}}}, "My {divs} Title"));
  auto doc = pdftools::get_doc(dir / "a.pdf");
  auto info = pdftools::get_info(doc);
  std::vector<std::string> keys;
  for (const auto& e : info) keys.push_back(e.key);
  // The order of the keys is part of the result: the checks below pick format and title by index
  // and pageCount as the last entry.
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "title", "author", "subject", "keywords", "creator",
                                            "producer", "creationDate", "modDate", "trapped", "encryption",
                                            "pageCount"}));
  EXPECT_EQ(info[1].value_text(), "My {divs} Title");
  EXPECT_EQ(info.back().value_text(), "2");
  EXPECT_EQ(info[0].value_text(), "PDF 1.4");

  std::string text = pdftools::get_text(doc);
  EXPECT_LT(text.find("First page"), text.find("Second {page}"));

  std::string html = pdftools::get_html(doc);
  const std::string head = "<!DOCTYPE html>\n<html>\n<head>\n<title>My {divs} Title</title>\n";
  EXPECT_EQ(html.substr(0, head.size()), head);
  // The closing text is 18 characters long, counting the space after </html>.
  EXPECT_EQ(html.substr(html.size() - 18), "\n</body>\n</html> \n");
  // Page ids in the HTML count from 0, while the progress reports count pages from 1.
  EXPECT_NE(html.find("id=\"page0\""), std::string::npos);
  EXPECT_NE(html.find("id=\"page1\""), std::string::npos);
  EXPECT_NE(html.find("Second {page}"), std::string::npos);
}

// A document without pages gives nothing to read: no empty text, no empty folder of images.
TEST(DocTools, ZeroPagesAreRefused) {
  TempDir dir;
  write_file(dir / "empty.pdf", make_pdf({}));
  // The call is wrapped so that opening and rendering are held to the same code. ADD_FAILURE
  // records the failure without throwing, so the handler below does not see it.
  const auto expect_damaged = [](const std::function<void()>& call, const char* what) {
    try {
      call();
      ADD_FAILURE() << what << ": a document without pages was read";
    } catch (const pdftools::Error& e) {
      EXPECT_EQ(e.code(), pdftools::ErrorCode::Damaged) << what << ": " << e.what();
    }
  };
  expect_damaged([&] { pdftools::get_doc(dir / "empty.pdf"); }, "get_doc");
  expect_damaged([&] { pdftools::convert_pdf_to_images(dir / "empty.pdf", dir / "out"); }, "images");
  // The page count has to be checked before the output folder is created, or an empty folder would
  // remain.
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

TEST(DocTools, ParallelRenderingIsByteIdenticalToOneThread) {
  TempDir dir;
  std::vector<PageSpec> pages;
  // Each page is 10 points wider than the one before, 200 to 260, so images returned in the wrong
  // order show up in the size check even when both runs agree with each other.
  for (int i = 0; i < 7; ++i) pages.push_back({200.0 + 10 * i, 300, {"Page " + std::to_string(i + 1), "more text"}});
  write_file(dir / "doc.pdf", make_pdf(pages));
  for (std::string type : {"png", "jpg"}) {
    auto one = pdftools::convert_pdf_to_images(dir / "doc.pdf", dir / ("one-" + type), type, "", 1);
    // Seven pages do not divide evenly among four workers, so the share of work is uneven.
    auto many = pdftools::convert_pdf_to_images(dir / "doc.pdf", dir / ("many-" + type), type, "", 4);
    ASSERT_EQ(one.size(), 7u);
    ASSERT_EQ(many.size(), 7u);
    for (size_t i = 0; i < one.size(); ++i) {
      EXPECT_EQ(read_file(one[i]), read_file(many[i])) << one[i];
      // One pixel per point: without a dpi given, pages are drawn at 72 dpi.
      EXPECT_EQ(image_size(read_file(one[i])), std::make_pair(200 + 10 * static_cast<int>(i), 300));
    }
  }
}

TEST(DocTools, LockedDocumentIsRefusedClearly) {
  std::string file = corpus("encrypted/pypdf__r4-aes-user-password.pdf");
  // A wrong password does not throw here. It gives a document that is still locked, and the error
  // comes from the first call that needs the content.
  auto locked = pdftools::get_doc(file, "wrong");
  EXPECT_TRUE(locked.is_locked());
  try {
    pdftools::get_text(locked);
    // FAIL returns from the test at once, unlike ADD_FAILURE, so nothing after it runs on a
    // document that should have been refused.
    FAIL() << "a locked document gave text";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("password"), std::string::npos);
  }
  auto open = pdftools::get_doc(file, "asdfzxcv");
  EXPECT_FALSE(open.is_locked());
  EXPECT_EQ(open.page_count(), 1);
  EXPECT_FALSE(pdftools::get_text(open).empty());
}

TEST(MakePdfFromImages, FailuresWriteNothing) {
  TempDir dir;
  fs::create_directories(dir.path() / "empty");
  fs::create_directories(dir.path() / "mixed");
  write_file(dir / "mixed/1.png", make_png(4, 4));
  // The picture itself is valid; what must stop this folder is the mix of a numbered and a text
  // name.
  write_file(dir / "mixed/cover.png", make_png(4, 4));
  fs::create_directories(dir.path() / "notimage");
  write_file(dir / "notimage/1.png", make_png(4, 4));
  // The first file is good and the second is not, so the failure comes after work on the output
  // may have begun.
  write_file(dir / "notimage/2.png", "this is text");
  // Subfolders are listed like files, so the folder named 2 is taken as the second image and has
  // to be refused.
  fs::create_directories(dir.path() / "subfolder/2");
  write_file(dir / "subfolder/1.png", make_png(4, 4));
  for (std::string folder : {"empty", "mixed", "notimage", "subfolder", "missing"}) {
    std::string out = dir / (folder + ".pdf");
    EXPECT_THROW(pdftools::make_pdf_from_images(dir / folder, out), Error) << folder;
    EXPECT_FALSE(fs::exists(out)) << folder;
  }
  // No temporary file is left beside the outputs either.
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_TRUE(e.is_directory()) << e.path();
}

// ---- Images to PDF: JPEG colour, orientation, TIFF pages, damaged files; progress and cancel ----

namespace {

// Plain ints, so that differences such as 255 - r or px - want can go below zero without wrapping.
struct Rgb {
  int r, g, b;
};

// A JPEG of `width` × `height` pixels whose colour at (x, y) (y from the top) is `colour(x, y)`.
// `cmyk` writes four components: Adobe's inverted convention when `adobe_marker` (libjpeg's own
// default for CMYK), plain ink values without the marker. `app1` is an extra APP1 segment (EXIF).
template <class Colour>
std::string encode_jpeg_fixture(int width, int height, Colour colour, bool cmyk = false, bool adobe_marker = true,
                                const std::string& app1 = "") {
  const int n = cmyk ? 4 : 3;
  // The cast makes the product size_t from the first multiplication on, as does the one in the
  // sample index below.
  std::string samples(static_cast<size_t>(width) * height * n, '\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgb c = colour(x, y);
      char* p = &samples[(static_cast<size_t>(y) * width + x) * n];
      if (cmyk) {
        // Ink from RGB, no black: C = 255 - R and so on.
        int ink[4] = {255 - c.r, 255 - c.g, 255 - c.b, 0};
        // Green (0, 200, 0) is the ink (255, 55, 255, 0). With the marker it is stored inverted as
        // (0, 200, 0, 255), without it as it stands.
        for (int k = 0; k < 4; ++k) p[k] = static_cast<char>(adobe_marker ? 255 - ink[k] : ink[k]);
      } else {
        p[0] = static_cast<char>(c.r);
        p[1] = static_cast<char>(c.g);
        p[2] = static_cast<char>(c.b);
      }
    }
  }
  return encode_jpeg(width, height, n, samples, 95, adobe_marker, app1);
}

// An EXIF APP1 segment holding only the orientation tag (big-endian TIFF structure).
std::string exif_orientation_segment(int orientation) {
  // The lengths are spelled out because the literals contain NUL bytes, at which a plain
  // conversion to std::string would stop.
  std::string s("Exif\0\0", 6);
  s += std::string("MM\0\x2A\0\0\0\x08", 8);                       // header, first IFD at 8
  s += std::string("\0\x01", 2);                                   // one entry
  s += std::string("\x01\x12\0\x03\0\0\0\x01", 8);                 // Orientation, SHORT, count 1
  // A SHORT sits at the left of the four-byte value field: orientation 6 becomes 00 06 00 00.
  s += std::string("\0", 1) + static_cast<char>(orientation) + std::string("\0\0", 2);
  s += std::string("\0\0\0\0", 4);                                 // no next IFD
  return s;
}

// A baseline TIFF, little-endian, uncompressed RGB, one page per entry, each page one colour.
struct TiffPage {
  int width, height;
  Rgb colour;
  double dpi = 0;  // XResolution = YResolution, when above 0
  int unit = 2;    // ResolutionUnit: 1 none, 2 inch, 3 centimetre
};
// Each page is written as its bits-per-sample values, pixels, resolution and then its directory
// (IFD). Since a directory's offset is known only when it is reached, the link to it starts as
// zero and is patched afterwards. For the first page the bits-per-sample values are at 8 and the
// pixels at 14. Strings with page data are built in memory, so offsets are simply the current
// size.
std::string make_tiff(const std::vector<TiffPage>& pages) {
  std::string out("II*\0\0\0\0\0", 8);
  auto put16 = [](std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  };
  auto put32 = [&](std::string& s, unsigned v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
  };
  auto patch32 = [](std::string& s, size_t at, unsigned v) {
    for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  // Starts at 4, the offset field in the file header; after each page it moves to the zero at the
  // end of that page's directory.
  size_t link = 4;  // where the offset of the next IFD goes
  for (const auto& page : pages) {
    const unsigned bps_at = static_cast<unsigned>(out.size());
    // Three SHORTs take six bytes and do not fit the four-byte value field of an entry, so they
    // are stored here and the entry holds their offset.
    put16(out, 8), put16(out, 8), put16(out, 8);
    const unsigned data_at = static_cast<unsigned>(out.size());
    const unsigned bytes = static_cast<unsigned>(page.width * page.height * 3);
    for (int i = 0; i < page.width * page.height; ++i) {
      out += static_cast<char>(page.colour.r);
      out += static_cast<char>(page.colour.g);
      out += static_cast<char>(page.colour.b);
    }
    // TIFF wants a directory to begin on an even offset. A page of 25 × 25 pixels has 1875 bytes
    // and needs the padding.
    if (out.size() % 2) out += '\0';
    const unsigned resolution_at = static_cast<unsigned>(out.size());  // a RATIONAL: dpi × 10 / 10
    // Ten times the value over 10 keeps one decimal: 300 is stored as 3000 / 10. It is written
    // even for a dpi of 0, when no entry points to it.
    put32(out, static_cast<unsigned>(std::lround(page.dpi * 10))), put32(out, 10);
    patch32(out, link, static_cast<unsigned>(out.size()));
    struct Entry {
      unsigned tag, type, count, value;
    };
    // TIFF requires entries in ascending tag order. That is why the resolution entries go in
    // before 284 and the unit, 296, comes last; a new tag has to be placed the same way.
    std::vector<Entry> entries{
        {256, 4, 1, static_cast<unsigned>(page.width)}, {257, 4, 1, static_cast<unsigned>(page.height)},
        {258, 3, 3, bps_at}, {259, 3, 1, 1}, {262, 3, 1, 2}, {273, 4, 1, data_at}, {277, 3, 1, 3},
        {278, 4, 1, static_cast<unsigned>(page.height)}, {279, 4, 1, bytes},
    };
    if (page.dpi > 0) entries.insert(entries.end(), {{282, 5, 1, resolution_at}, {283, 5, 1, resolution_at}});
    entries.push_back({284, 3, 1, 1});
    if (page.dpi > 0) entries.push_back({296, 3, 1, static_cast<unsigned>(page.unit)});
    put16(out, static_cast<unsigned>(entries.size()));
    for (const auto& e : entries) {
      put16(out, e.tag), put16(out, e.type), put32(out, e.count);
      // A single SHORT occupies the first two bytes of the value field and the rest is zero. Other
      // entries hold a LONG or an offset, which fill all four.
      if (e.type == 3 && e.count == 1) {
        put16(out, e.value), put16(out, 0);
      } else {
        put32(out, e.value);
      }
    }
    // The zero written here ends the chain unless another page follows and patches it.
    link = out.size();
    put32(out, 0);
  }
  return out;
}

// Page `page` (from 1) as MuPDF renders it at `dpi`.
Raster render_mupdf(const std::string& pdf, int page, int dpi) {
  TempDir dir;
  auto r = run({"mutool", "draw", "-q", "-r", std::to_string(dpi), "-o", dir / "p.ppm", pdf, std::to_string(page)});
  if (r.status != 0) throw std::runtime_error("mutool cannot render " + pdf + ": " + r.err);
  std::string ppm = read_file(dir / "p.ppm");
  Raster img;
  int maxval = 0, used = 0;
  // %n is not counted in the result, so three matches mean width, height and maxval were read. A
  // maxval of 255 means one byte per sample, which Raster's users rely on.
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &img.width, &img.height, &maxval, &used) != 3 || maxval != 255) {
    throw std::runtime_error("unexpected mutool output for " + pdf);
  }
  // Exactly one whitespace byte separates the header from the pixels. Skipping more would be
  // wrong, since a pixel byte can look like whitespace too.
  img.rgb = ppm.substr(static_cast<size_t>(used) + 1);
  return img;
}

// The default tolerance leaves room for JPEG loss, applied to each channel separately. Red and
// blue below differ by 210 in two channels, so 60 cannot confuse them.
bool near(const unsigned char* px, Rgb want, int tolerance = 60) {
  return std::abs(px[0] - want.r) <= tolerance && std::abs(px[1] - want.g) <= tolerance &&
         std::abs(px[2] - want.b) <= tolerance;
}

// to_string promotes the unsigned char to int, so the values print as numbers and not as
// characters.
std::string describe(const unsigned char* px) {
  return "(" + std::to_string(px[0]) + "," + std::to_string(px[1]) + "," + std::to_string(px[2]) + ")";
}

// Every error code is checked, never just "some failure".
template <class Fn>
pdftools::ErrorCode error_code_of(Fn fn) {
  // Just pdftools errors are turned into a code; another exception passes through and fails the
  // test under its own message.
  try {
    fn();
  } catch (const Error& e) {
    return e.code();
  }
  ADD_FAILURE() << "no error";
  // Reached after the failure is recorded. None of the callers here expects Internal, so their
  // comparison fails as well.
  return pdftools::ErrorCode::Internal;
}

constexpr Rgb kRed{230, 20, 20}, kBlue{20, 20, 230}, kGreen{0, 200, 0};

}  // namespace

TEST(ImagesToPdf, CmykJpegIsGreenInEveryReader) {
  struct Case {
    const char* name;
    bool adobe_marker;
  } cases[] = {{"adobe-inverted", true}, {"plain-ink", false}};
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directories(dir.path() / "imgs");
    // The same green is stored in opposite ways in the two cases. Reading either with the wrong
    // convention gives the ink (0, 200, 0, 255), full black, which the check for dominant green
    // rejects.
    std::string jpeg = encode_jpeg_fixture(64, 48, [](int, int) { return kGreen; }, true, c.adobe_marker);
    write_file(dir / "imgs/1.jpg", jpeg);
    pdftools::make_pdf_from_images(dir / "imgs", dir / "out.pdf");
    std::string pdf = read_file(dir / "out.pdf");
    // Finding the whole file inside the PDF proves that the compressed data was embedded byte for
    // byte.
    EXPECT_NE(pdf.find(jpeg), std::string::npos) << c.name << ": JPEG data was re-encoded";
    Raster poppler = render(dir / "out.pdf", 1, 100);
    Raster mupdf = render_mupdf(dir / "out.pdf", 1, 100);
    // An image that states no resolution is laid out at 100 dpi, so rendering at 100 dpi gives its
    // 64 pixels back.
    ASSERT_EQ(poppler.width, 64) << c.name;
    for (const Raster* r : {&poppler, &mupdf}) {
      // Readers convert CMYK ink differently (poppler gives about (11, 141, 75)): green must dominate.
      const unsigned char* px = r->at(r->width / 2, r->height / 2);
      // The poppler colour above passes: 141 is over 100, over 11 + 60 and over 75 + 40.
      EXPECT_TRUE(px[1] > 100 && px[1] > px[0] + 60 && px[1] > px[2] + 40)
          << c.name << (r == &poppler ? " poppler " : " mupdf ") << describe(px);
    }
  }
}

TEST(ImagesToPdf, ExifOrientationTurnsThePageAndKeepsTheJpeg) {
  // Stored 48 × 32 pixels: the top-left quarter red, the rest blue.
  constexpr int kW = 48, kH = 32;
  // The order matches `centres` below, so a corner's value is also its index there.
  enum Corner { TopLeft, TopRight, BottomLeft, BottomRight };
  // The red corner alone is ambiguous, as 1 and 5 both show it at the top left; together with the
  // swapped sides each of the eight orientations is distinct. Orientation 6 is shown turned a
  // quarter clockwise, which moves the stored top-left to the top right and makes 48 × 32 into 32
  // × 48.
  struct Case {
    int orientation;
    bool quarter_turn;
    Corner red;
  } cases[] = {
      {1, false, TopLeft},    {2, false, TopRight}, {3, false, BottomRight}, {4, false, BottomLeft},
      {5, true, TopLeft},     {6, true, TopRight},  {7, true, BottomRight},  {8, true, BottomLeft},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directories(dir.path() / "imgs");
    std::string jpeg = encode_jpeg_fixture(
        kW, kH, [](int x, int y) { return x < kW / 2 && y < kH / 2 ? kRed : kBlue; }, false, true,
        exif_orientation_segment(c.orientation));
    write_file(dir / "imgs/1.jpg", jpeg);
    pdftools::make_pdf_from_images(dir / "imgs", dir / "out.pdf");
    EXPECT_NE(read_file(dir / "out.pdf").find(jpeg), std::string::npos) << c.orientation << ": JPEG bytes changed";
    // At 100 dpi one page pixel is one image pixel.
    Raster page = render(dir / "out.pdf", 1, 100);
    const int w = c.quarter_turn ? kH : kW, h = c.quarter_turn ? kW : kH;
    ASSERT_EQ(std::make_pair(page.width, page.height), std::make_pair(w, h)) << "orientation " << c.orientation;
    // The middle of each quarter is sampled, for 48 × 32 at (12, 8), (36, 8), (12, 24) and (36,
    // 24), well away from the edges where JPEG blurs the two colours.
    const std::pair<int, int> centres[] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    for (int corner = TopLeft; corner <= BottomRight; ++corner) {
      const unsigned char* px = page.at(centres[corner].first, centres[corner].second);
      EXPECT_TRUE(near(px, corner == c.red ? kRed : kBlue))
          << "orientation " << c.orientation << " corner " << corner << " " << describe(px);
    }
  }
}

TEST(ImagesToPdf, EveryPageOfAMultiPageTiff) {
  TempDir dir;
  fs::create_directories(dir.path() / "imgs");
  // Three different shapes and colours, so a page that is repeated, dropped or moved is noticed.
  // The JPEG that follows shows that the next file starts after the last TIFF page.
  write_file(dir / "imgs/1.tif", make_tiff({{50, 100, kRed}, {100, 50, kGreen}, {25, 25, kBlue}}));
  write_file(dir / "imgs/2.jpg", encode_jpeg_fixture(200, 100, [](int, int) { return kRed; }));
  std::vector<std::pair<long long, long long>> reports;
  pdftools::make_pdf_from_images(dir / "imgs", dir / "out.pdf",
                                 pdftools::Progress([&](long long d, long long t) { reports.emplace_back(d, t); }));
  auto sizes = page_sizes(dir / "out.pdf");
  ASSERT_EQ(sizes.size(), 4u);
  // At 100 dpi a pixel is 0.72 points: 50 × 100 pixels give 36 × 72.
  EXPECT_EQ(sizes[0], std::make_pair(36.0, 72.0));
  EXPECT_EQ(sizes[1], std::make_pair(72.0, 36.0));
  EXPECT_EQ(sizes[2], std::make_pair(18.0, 18.0));
  EXPECT_EQ(sizes[3], std::make_pair(144.0, 72.0));
  const Rgb colours[] = {kRed, kGreen, kBlue};
  for (int p = 1; p <= 3; ++p) {
    Raster r = render(dir / "out.pdf", p, 100);
    const unsigned char* px = r.at(r.width / 2, r.height / 2);
    // The TIFF pixels are uncompressed, so the tolerance can be much tighter than for JPEG.
    EXPECT_TRUE(near(px, colours[p - 1], 10)) << "page " << p << " " << describe(px);
  }
  // Progress counts PDF pages, not files: three from the TIFF and one from the JPEG. The total is
  // right from the first report on, so pages have to be counted before any is written.
  EXPECT_EQ(reports, (std::vector<std::pair<long long, long long>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
}

// A JPEG whose JFIF header states `density` per `unit` (0 aspect only, 1 inch, 2 centimetre).
std::string with_jfif_density(std::string jpeg, int unit, int density) {
  // The fixed positions below hold only when the JFIF segment comes first: the unit is at 13, the
  // densities across and down at 14 and 16. A JPEG without that segment would have other bytes
  // overwritten, so it is reported here.
  EXPECT_EQ(jpeg.substr(6, 5), std::string("JFIF\0", 5));
  jpeg[13] = static_cast<char>(unit);
  // Densities are big-endian: 200 is stored as 00 C8.
  for (int at : {14, 16}) jpeg[at] = static_cast<char>(density >> 8), jpeg[at + 1] = static_cast<char>(density & 0xFF);
  return jpeg;
}

// An EXIF APP1 segment stating `dpi` across and down, in inches (big-endian TIFF structure).
std::string exif_resolution_segment(int dpi) {
  std::string s("Exif\0\0", 6);
  s += std::string("MM\0\x2A\0\0\0\x08", 8);             // header, first IFD at 8
  s += std::string("\0\x03", 2);                         // three entries
  // The offset counts from "MM", not from "Exif": 8 header bytes, 2 for the count, three entries
  // of 12 and 4 for the next link make 50 (0x32).
  s += std::string("\x01\x1A\0\x05\0\0\0\x01\0\0\0\x32", 12);  // XResolution, RATIONAL at 50
  s += std::string("\x01\x1B\0\x05\0\0\0\x01\0\0\0\x32", 12);  // YResolution, the same
  s += std::string("\x01\x28\0\x03\0\0\0\x01\0\x02\0\0", 12);  // ResolutionUnit: inch
  s += std::string("\0\0\0\0", 4);                         // no next IFD
  // One RATIONAL, dpi over 1, serves both directions because both entries point to it.
  for (unsigned v : {static_cast<unsigned>(dpi), 1u}) {
    for (int k = 3; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
  }
  return s;
}

TEST(ImagesToPdf, ScansKeepThePaperSizeTheirResolutionStates) {
  // Each image with the page size it must give (points, as poppler reads them): its own stated
  // resolution when that makes a page no larger than A3, else 100 dpi.
  const std::string jpeg400 = encode_jpeg_fixture(400, 300, [](int x, int y) { return Rgb{x % 256, y % 256, 90}; });
  // Its stored 400 × 300 pixels are shown as 300 × 400, so at 200 dpi the page must be 108 × 144
  // points: the turn applies to the size as well.
  const std::string rotated = encode_jpeg_fixture(400, 300, [](int, int) { return kBlue; }, false, true,
                                                  exif_orientation_segment(6));
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    double width, height;
  };
  // PNG keeps whole pixels per metre: 300 dpi are stored as 11811, 299.9994 dpi.
  auto png_pt = [](int pixels, double dpi) { return pixels * 72 / (std::lround(dpi / 0.0254) * 0.0254); };
  // A3 is about 842 × 1191 points. At 30 dpi, 496 pixels give some 1190 points and the stated
  // value is kept; 520 would give 1248, so that page falls back to 100 dpi and is 374.4 high. The
  // 1800-pixel photo at 72 dpi falls back likewise. Values per centimetre are multiplied by 2.54:
  // 40 become 101.6 dpi, and 508 pixels give 360 points. A resolution without a unit is ignored,
  // as is a mere aspect ratio.
  const std::vector<Case> cases{
      {"PNG pHYs 300 dpi", "01.png", png_with_resolution(make_png(600, 900), 300, 300), png_pt(600, 300), png_pt(900, 300)},
      {"PNG pHYs 300 x 150 dpi", "02.png", png_with_resolution(make_png(600, 900), 300, 150), png_pt(600, 300), png_pt(900, 150)},
      {"PNG aspect ratio only", "03.png", png_with_resolution(make_png(600, 900), 300, 300, false), 432, 648},
      {"PNG without pHYs", "04.png", make_png(600, 900), 432, 648},
      {"PNG at 30 dpi: just A3", "05.png", png_with_resolution(make_png(351, 496), 30, 30), png_pt(351, 30), png_pt(496, 30)},
      {"PNG at 30 dpi: beyond A3", "06.png", png_with_resolution(make_png(351, 520), 30, 30), 252.72, 374.4},
      {"JPEG JFIF 200 dpi", "07.jpg", with_jfif_density(jpeg400, 1, 200), 144, 108},
      {"JPEG JFIF 118 dots per cm", "08.jpg", with_jfif_density(jpeg400, 2, 118), 400 * 72 / 299.72, 300 * 72 / 299.72},
      {"JPEG JFIF aspect ratio, EXIF 150 dpi", "09.jpg",
       encode_jpeg_fixture(400, 300, [](int, int) { return kRed; }, false, true, exif_resolution_segment(150)), 192, 144},
      {"JPEG camera 72 dpi, too large", "10.jpg",
       encode_jpeg_fixture(1800, 1200, [](int, int) { return kRed; }, false, true, exif_resolution_segment(72)), 1296, 864},
      {"JPEG turned a quarter by EXIF, JFIF 200 dpi", "11.jpg", with_jfif_density(rotated, 1, 200), 108, 144},
      {"TIFF 300 dpi", "12.tif", make_tiff({{300, 600, kGreen, 300}}), 72, 144},
      {"TIFF without resolution", "13.tif", make_tiff({{100, 50, kGreen}}), 72, 36},
      {"TIFF 300 without a unit", "14.tif", make_tiff({{300, 600, kGreen, 300, 1}}), 216, 432},
      {"TIFF 40 dots per cm", "15.tif", make_tiff({{508, 1016, kGreen, 40, 3}}), 360, 720},
  };
  TempDir dir;
  fs::create_directories(dir.path() / "imgs");
  // The numbered names fix the page order, so page i of the PDF belongs to cases[i]; a new case
  // needs the next number in its name.
  for (const auto& c : cases) write_file(dir / ("imgs/" + c.name), c.bytes);
  pdftools::make_pdf_from_images(dir / "imgs", dir / "out.pdf");
  const auto sizes = page_sizes(dir / "out.pdf");
  ASSERT_EQ(sizes.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_NEAR(sizes[i].first, cases[i].width, 0.02) << cases[i].what;
    EXPECT_NEAR(sizes[i].second, cases[i].height, 0.02) << cases[i].what;
  }
  // JPEG data still goes in as stored.
  const std::string pdf = read_file(dir / "out.pdf");
  // These are positions in `cases`, counted from 0: the files 07, 08 and 11. They have to be
  // adjusted when a case is inserted before them.
  for (size_t i : {6u, 7u, 10u}) EXPECT_NE(pdf.find(cases[i].bytes), std::string::npos) << cases[i].what;
}

TEST(ImagesToPdf, DamagedImageIsRefusedByName) {
  // A varied picture gives a long run of compressed data, which leaves room to cut or overwrite
  // it.
  const std::string good = encode_jpeg_fixture(160, 120, [](int x, int y) { return Rgb{x, y, (x * y) % 256}; });
  std::string bad_scan = good;  // a restart marker in the middle of the entropy-coded data
  bad_scan.replace(bad_scan.size() * 2 / 3, 2, "\xFF\xD3");
  const std::string tiff = make_tiff({{8, 8, kRed}, {8, 8, kBlue}});
  std::string zero_height = tiff;  // the second page's ImageLength (its IFD's second entry) set to 0
  // Without a resolution a directory has 10 entries of 12 bytes, a 2-byte count and a 4-byte link,
  // 126 bytes in all, and the last one ends the file.
  const size_t second_ifd = tiff.size() - (2 + 10 * 12 + 4);
  // Past the count (2), the width entry (12) and the tag, type and count of the height entry (8)
  // lies the height itself.
  zero_height.replace(second_ifd + 2 + 12 + 8, 4, std::string(4, '\0'));
  // The damage ranges from a cut header to data that lacks just its last 40 bytes, which a lenient
  // decoder would fill in and accept. The TIFF pointing nowhere names a first directory at
  // 0xFFFFFF in a file of 15 bytes; in the other TIFF the first page is good and the second is at
  // fault.
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
  } cases[] = {
      {"cut in the middle", "2.jpg", good.substr(0, good.size() / 2)},
      {"cut before the end marker", "2.jpg", good.substr(0, good.size() - 40)},
      {"header only", "2.jpg", good.substr(0, 20)},
      {"marker in the data", "2.jpg", bad_scan},
      {"TIFF pointing nowhere", "2.tif", std::string("II*\0\xFF\xFF\xFF\0garbage", 15)},
      {"TIFF page without rows", "2.tif", zero_height},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directories(dir.path() / "imgs");
    // A good first image makes sure that the error names the file at fault and not simply the
    // first one.
    write_file(dir / "imgs/1.jpg", good);
    write_file(dir / ("imgs/" + std::string(c.file)), c.bytes);
    try {
      pdftools::make_pdf_from_images(dir / "imgs", dir / "out.pdf");
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), pdftools::ErrorCode::Damaged) << c.name << ": " << e.what();
      EXPECT_EQ(e.path(), dir / ("imgs/" + std::string(c.file))) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
    }
    // Lists the whole folder, so a partial PDF or a temporary file under another name is caught
    // too.
    EXPECT_EQ(list_dir(dir.path().string()), std::vector<std::string>{"imgs"}) << c.name;
  }
}

TEST(ImagesToPdf, CancelWritesNothing) {
  TempDir dir;
  fs::create_directories(dir.path() / "imgs");
  for (int i = 1; i <= 3; ++i) write_file(dir / ("imgs/" + std::to_string(i) + ".png"), make_png(20, 20));
  std::atomic<bool> cancel{false};
  long long seen = 0;
  // The flag goes up during the second of three reports. As `seen` must still be 2 afterwards, the
  // call has to check the flag before it reports the third image.
  pdftools::Progress progress([&](long long d, long long) { seen = d, cancel = d == 2; }, &cancel);
  EXPECT_EQ(error_code_of([&] { pdftools::make_pdf_from_images(dir / "imgs", dir / "out.pdf", progress); }),
            pdftools::ErrorCode::Cancelled);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(list_dir(dir.path().string()), std::vector<std::string>{"imgs"});
}

TEST(PageImages, DpiScalesThePixels) {
  TempDir dir;
  write_file(dir / "a.pdf", make_pdf({{100, 150, {"x"}}, {72, 36, {"y"}}}));
  struct Case {
    int dpi;
    std::pair<int, int> first, second;
  } cases[] = {{72, {100, 150}, {72, 36}}, {144, {200, 300}, {144, 72}}, {36, {50, 75}, {36, 18}}};
  for (const auto& c : cases) {
    pdftools::PageImageOptions options;
    options.output = dir / ("dpi" + std::to_string(c.dpi));
    options.dpi = c.dpi;
    auto images = pdftools::convert_pdf_to_images(dir / "a.pdf", options);
    ASSERT_EQ(images.size(), 2u);
    // Pixels are points × dpi / 72: a width of 100 points at 144 dpi gives 200.
    EXPECT_EQ(image_size(read_file(images[0])), c.first) << c.dpi;
    EXPECT_EQ(image_size(read_file(images[1])), c.second) << c.dpi;
  }
  // Zero, a negative value and the first value above the limit. The arguments have to be checked
  // before the folder is created, since "refused" must not exist afterwards.
  for (int dpi : {0, -72, pdftools::kMaxPageImageDpi + 1}) {
    pdftools::PageImageOptions options;
    options.output = dir / "refused";
    options.dpi = dpi;
    EXPECT_EQ(error_code_of([&] { pdftools::convert_pdf_to_images(dir / "a.pdf", options); }),
              pdftools::ErrorCode::InvalidArgument)
        << dpi;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "refused"));
}

// Page images state the resolution they were drawn at, so binding them again gives the pages
// their paper size back, PNG and JPEG alike.
TEST(PageImages, BoundAgainTheyKeepThePageSize) {
  TempDir dir;
  write_file(dir / "a4.pdf", make_pdf({{595.28, 841.89, {"a page"}}}));
  for (const char* type : {"png", "jpg"}) {
    SCOPED_TRACE(type);
    pdftools::PageImageOptions options;
    options.output = dir / (std::string("img-") + type);
    options.type = type;
    options.dpi = 150;
    ASSERT_EQ(pdftools::convert_pdf_to_images(dir / "a4.pdf", options).size(), 1u);
    const std::string bound = dir / (std::string("bound-") + type + ".pdf");
    // The folder of page images is used directly as the input, so it must hold nothing but the
    // images.
    pdftools::make_pdf_from_images(options.output, bound);
    const auto sizes = page_sizes(bound);
    ASSERT_EQ(sizes.size(), 1u);
    // Whole pixels cost a little: 595.28 points at 150 dpi are 1240.17 pixels, and 1240 of them
    // give 595.2 points. Had the resolution been lost, the 100 dpi fallback would give about 893,
    // far outside the tolerance.
    EXPECT_NEAR(sizes[0].first, 595.28, 0.5);
    EXPECT_NEAR(sizes[0].second, 841.89, 0.5);
  }
}

TEST(PageImages, ProgressFromParallelWorkersCountsUp) {
  TempDir dir;
  std::vector<PageSpec> pages(9, PageSpec{120, 120, {"page"}});
  write_file(dir / "a.pdf", make_pdf(pages));
  std::mutex mutex;
  std::vector<std::pair<long long, long long>> reports;
  pdftools::PageImageOptions options;
  options.output = dir / "out";
  options.workers = 3;
  auto images = pdftools::convert_pdf_to_images(dir / "a.pdf", options, pdftools::Progress([&](long long d, long long t) {
    // Guards the vector alone, as reports may come from worker threads.
    std::lock_guard lock(mutex);
    reports.emplace_back(d, t);
  }));
  ASSERT_EQ(images.size(), 9u);
  ASSERT_EQ(reports.size(), 9u);
  // The order of arrival is checked, not just the set of values. Raising the count and calling the
  // callback must therefore be one step across the workers, or 5 could arrive before 4.
  for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i], (std::pair<long long, long long>(static_cast<long long>(i) + 1, 9))) << i;
}

TEST(PageImages, CancelLeavesNoImagesAndKeepsOlderOnes) {
  TempDir dir;
  std::vector<PageSpec> pages(8, PageSpec{100, 100, {"page"}});
  write_file(dir / "a.pdf", make_pdf(pages));
  fs::create_directories(dir.path() / "old");
  write_file(dir / "old/1.png", "an image from before");
  // "new/sub" does not exist beforehand, so the cancelled call must remove the folder it made.
  // "old" was there with a file in it and must keep both.
  struct Case {
    std::string folder;
    std::vector<std::string> left;  // what the folder holds afterwards; empty: the folder is gone
  } cases[] = {{"new/sub", {}}, {"old", {"1.png"}}};
  for (const auto& c : cases) {
    // With one worker the cancel falls between pages; with three, other pages may be in progress
    // when the flag goes up, and their images have to go as well.
    for (unsigned workers : {1u, 3u}) {
      std::atomic<bool> cancel{false};
      // Once set, the flag stays set: assigning d >= 3 alone could clear it again if a lower count
      // were reported later.
      pdftools::Progress progress([&](long long d, long long) { cancel = cancel || d >= 3; }, &cancel);
      pdftools::PageImageOptions options;
      options.output = dir / c.folder;
      options.workers = workers;
      EXPECT_EQ(error_code_of([&] { pdftools::convert_pdf_to_images(dir / "a.pdf", options, progress); }),
                pdftools::ErrorCode::Cancelled);
      if (c.left.empty()) {
        EXPECT_FALSE(fs::exists(dir.path() / c.folder)) << c.folder;
      } else {
        EXPECT_EQ(list_dir(dir / c.folder), c.left) << c.folder << " " << workers;
      }
    }
  }
  // The name alone would not show whether the older image had been overwritten, so its content is
  // compared.
  EXPECT_EQ(read_file(dir / "old/1.png"), "an image from before");
}

TEST(DocTools, TextAndHtmlReportPagesAndStopOnCancel) {
  TempDir dir;
  write_file(dir / "a.pdf", make_pdf({{200, 200, {"one"}}, {200, 200, {"two"}}, {200, 200, {"three"}}}));
  // One document serves all four calls. The HTML round runs after a cancelled text call, so a
  // cancel must leave the document usable.
  auto doc = pdftools::get_doc(dir / "a.pdf");
  using Reports = std::vector<std::pair<long long, long long>>;
  const Reports expected{{1, 3}, {2, 3}, {3, 3}};
  for (bool html : {false, true}) {
    Reports reports;
    pdftools::Progress progress([&](long long d, long long t) { reports.emplace_back(d, t); });
    std::string out = html ? pdftools::get_html(doc, progress) : pdftools::get_text(doc, progress);
    EXPECT_NE(out.find("three"), std::string::npos);
    EXPECT_EQ(reports, expected) << html;

    std::atomic<bool> cancel{false};
    long long last = 0;
    // Cancels at the first report, so a second one would change `last` to 2.
    pdftools::Progress cancelling([&](long long d, long long) { last = d, cancel = true; }, &cancel);
    EXPECT_EQ(error_code_of([&] { html ? pdftools::get_html(doc, cancelling) : pdftools::get_text(doc, cancelling); }),
              pdftools::ErrorCode::Cancelled);
    EXPECT_EQ(last, 1) << "went on after the cancel";
  }
}

TEST(DocTools, UnreadableInputIsNotPdfOrDamaged) {
  TempDir dir;
  write_file(dir / "text.pdf", "this is a letter, not a PDF\n");
  // Nine bytes are enough for the "%PDF-1.4" line and nothing after it: it looks like a PDF but
  // has no content.
  write_file(dir / "cut.pdf", make_pdf({{}}).substr(0, 9));
  write_file(dir / "empty.pdf", "");
  using pdftools::ErrorCode;
  for (std::string name : {"text.pdf", "cut.pdf", "empty.pdf"}) {
    for (bool html : {false, true}) {
      // Opening and reading share one call, because the error may come from either step.
      ErrorCode code = error_code_of([&] {
        auto doc = pdftools::get_doc(dir / name);
        html ? pdftools::get_html(doc) : pdftools::get_text(doc);
      });
      // Either code is accepted, as the test does not fix where "not a PDF" ends and "damaged"
      // begins. A missing file, checked below, has a code of its own.
      EXPECT_TRUE(code == ErrorCode::NotPdf || code == ErrorCode::Damaged)
          << name << ": " << pdftools::error_code_name(code);
    }
  }
  EXPECT_EQ(error_code_of([&] { pdftools::get_doc(dir / "missing.pdf"); }), ErrorCode::InputMissing);
}
