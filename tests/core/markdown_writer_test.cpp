// The Markdown writer (simple and gitbook layouts) and the conversion driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <zlib.h>

#include "markdown/parser.h"
#include "markdown/pile.h"
#include "markdown/writer.h"
#include "pdftools/error.h"
#include "pdftools/markdown.h"
#include "support/test_support.h"

using namespace pdftools::markdown;
using pdftools::layout::Box;
using pdftools::layout::Element;
using pdftools::layout::ImageData;
using pdftools::layout::Kind;
using testing_support::read_file;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// The store owns the elements through unique_ptr, while the piles hold raw pointers into it. A
// growing store moves the owning pointers but not the elements, so a pointer from line() stays
// valid while more are added. A Doc must outlive each use of its piles.
struct Doc {
  std::vector<std::unique_ptr<Element>> store;
  std::vector<Pile> piles;
  // Lines share their left, right and bottom edges and differ in text and height. The height picks
  // the heading level in these tests: 20.05 gives "# ", 15.95 gives "## ", 18.0 gives "### " and
  // the default 12 gives body text, so a bigger height does not mean a higher level.
  Element* line(const std::string& text, double height = 12) {
    auto e = std::make_unique<Element>();
    e->kind = Kind::text_line_h;
    e->text = text;
    e->box = Box{120, 500, 300, 500 + height};
    store.push_back(std::move(e));
    return store.back().get();
  }
  // One call makes one pile, and the writer turns each pile into Markdown by itself, so splitting
  // the same lines over two calls changes the blank lines in the result.
  void paragraph(std::vector<Element*> lines) {
    Pile p;
    p.texts = std::move(lines);
    piles.push_back(std::move(p));
  }
  // Builds a pile that holds one image and no text. The i_path is the folder that shows up in the
  // link, so a test has to pass the same folder as the writer's path for links and saved files to
  // agree.
  void image(const std::string& name, const std::string& raw, const std::string& i_path) {
    auto e = std::make_unique<Element>();
    e->kind = Kind::image;
    e->image = std::make_unique<ImageData>();
    e->image->name = name;
    e->image->raw = raw;
    store.push_back(std::move(e));
    Pile p;
    p.images = {store.back().get()};
    p.set_i_path(i_path);
    piles.push_back(std::move(p));
  }
};

// The title is a full path without extension, not a caption: simple mode appends ".md" to it and
// gitbook mode uses it as the book's folder. Images go to an "images" folder under path.
Writer writer_for(const std::string& path, const std::string& title, const std::string& mode = "simple") {
  Writer w;
  w.set_syntax(std::make_shared<UrbanSyntax>());
  w.set_path(path);
  w.set_title(title);
  w.set_mode(mode);
  return w;
}

}  // namespace

// Follows five lines of one pile into four files. T opens the book, C the first chapter and S its
// first section, while x and y go to whichever part is open when they come: x to the book's
// README, y to the section.
TEST(MarkdownWriter, GitbookExample) {
  TempDir dir;
  Doc d;
  d.paragraph({d.line("T", 20.05), d.line("x"), d.line("C", 15.95), d.line("S", 18.0), d.line("y")});
  Writer w = writer_for(dir.path().string(), dir / "book", "gitbook");
  w.write(d.piles);
  EXPECT_EQ(w.get_location(), dir / "book");
  EXPECT_EQ(read_file(dir / "book/README.md"), "# T\n\nx\n");
  EXPECT_EQ(read_file(dir / "book/chapter-0/README.md"), "## C\n");
  EXPECT_EQ(read_file(dir / "book/chapter-0/section-0.md"), "### S\n\ny\n\n");
  // Links are relative to the book folder, chapters and sections are numbered from 0, a section is
  // indented by one tab, and the last entry has no line break after it.
  EXPECT_EQ(read_file(dir / "book/SUMMARY.md"), "* [T](README.md)\n* [C](chapter-0/README.md)\n\t* [S](chapter-0/section-0.md)");
}

TEST(MarkdownWriter, GitbookHeadingOrder) {
  TempDir dir;
  Doc early;  // a "## " line before the first "# " line is dropped and opens no chapter
  early.paragraph({early.line("early", 15.95)});
  early.paragraph({early.line("T", 20.05), early.line("body")});
  // The intermediate book is checked directly because its line list shows the blank entries
  // exactly. The pile with T and body ends in two line breaks, which leaves two empty strings at
  // the end of the list.
  auto book = writer_for("", "", "gitbook")._gen_gitbook_intermediate(early.piles);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->title, "T");
  EXPECT_TRUE(book->chapters.empty());
  EXPECT_EQ(book->readme, (std::vector<std::string>{"# T", "", "body", "", ""}));

  Doc blank;  // every pile is cut into lines by itself; an empty Markdown adds one empty line
  blank.paragraph({blank.line("T", 20.05)});
  // A line that is just "12" yields empty Markdown. The first pile gives "# T" and two empty
  // strings, the second adds one more, which makes the four entries expected below.
  blank.paragraph({blank.line("12")});
  auto with_blank = writer_for("", "", "gitbook")._gen_gitbook_intermediate(blank.piles);
  ASSERT_TRUE(with_blank);
  EXPECT_EQ(with_blank->readme, (std::vector<std::string>{"# T", "", "", ""}));

  Doc orphan;  // a section before any chapter: fails, nothing written
  orphan.paragraph({orphan.line("T", 20.05), orphan.line("S", 18.0)});
  Writer w = writer_for(dir.path().string(), dir / "orphan", "gitbook");
  EXPECT_THROW(w.write(orphan.piles), pdftools::Error);
  // The folder must not exist either, so the section without a chapter has to be noticed before
  // any output is created.
  EXPECT_FALSE(fs::exists(dir / "orphan"));

  // With no line tall enough for a "# " heading the book has no title, and write reports that as
  // an error instead of producing a book without one.
  Doc untitled;
  untitled.paragraph({untitled.line("no title")});
  Writer u = writer_for(dir.path().string(), dir / "untitled", "gitbook");
  EXPECT_THROW(u.write(untitled.piles), pdftools::Error);
}

// The location follows from title and mode together, so the same title is read back under one mode
// after another. A writer with nothing set still has a usable default.
TEST(MarkdownWriter, ModesAndLocations) {
  Writer w;
  EXPECT_EQ(w.get_location(), "markdown.md");
  w.set_title("D:/out/report");
  EXPECT_EQ(w.get_location(), "D:/out/report.md");
  w.set_mode("gitbook");
  EXPECT_EQ(w.get_location(), "D:/out/report");
  // The setter takes any text; an unknown mode comes to light when the location is asked for or
  // something is written.
  w.set_mode("pdf");
  try {
    w.get_location();
    // FAIL returns from the test and throws nothing, so the handler below sees just the error of
    // get_location.
    FAIL();
  } catch (const pdftools::Error& e) {
    EXPECT_STREQ(e.what(), "Unsupported mode: pdf");
  }
  std::vector<Pile> none;
  w.set_syntax(std::make_shared<UrbanSyntax>());
  // The mode is still "pdf" here. An empty pile list does not get round the check, although the
  // same list writes an empty file in simple mode.
  EXPECT_THROW(w.write(none), pdftools::Error);
}

TEST(MarkdownWriter, EmptyDocumentAndNoImages) {
  TempDir dir;
  std::vector<Pile> none;
  writer_for(dir.path().string(), dir / "empty").write(none);
  EXPECT_EQ(read_file(dir / "empty.md"), "");
  Doc d;
  d.paragraph({d.line("只有文字。")});
  writer_for(dir.path().string(), dir / "text").write(d.piles);
  EXPECT_EQ(read_file(dir / "text.md"), "只有文字。\n\n");
  // The images folder appears on demand: a document of text alone leaves none behind.
  EXPECT_FALSE(fs::exists(dir / "images"));
}

TEST(MarkdownWriter, ImagesGetDistinctFilesAndMatchingLinks) {
  TempDir dir;
  std::string out = dir.path().string();
  // Two different sizes give two different byte strings, so the comparisons below can tell which
  // image landed in which file.
  std::string jpeg1 = testing_support::make_jpeg(8, 8), jpeg2 = testing_support::make_jpeg(12, 4);
  Doc d;
  d.paragraph({d.line("Text without a break", 12)});
  // The right edge moves from 300 to 520, and the paragraph then gets no blank line after it: the
  // first image link follows the text directly in the expected output.
  d.store.back()->box.x1 = 520;  // runs into the image link
  d.image("Im0", jpeg1, out);
  d.image("Im0", jpeg2, out);   // the next page's first image, same name
  // The slash in the name must not act as a path separator. The file name turns it into an
  // underscore, ".._evil.jpeg", while the link's label keeps the name as it was.
  d.image("../evil", jpeg1, out);
  writer_for(out, dir / "doc").write(d.piles);
  EXPECT_EQ(read_file(dir / "doc.md"), "Text without a break![Im0](" + out + "/images/Im0.jpeg)\n\n![Im0](" + out +
                                           "/images/Im0-2.jpeg)\n\n![../evil](" + out + "/images/.._evil.jpeg)\n\n");
  EXPECT_TRUE(read_file(dir / "images/Im0.jpeg") == jpeg1);
  EXPECT_TRUE(read_file(dir / "images/Im0-2.jpeg") == jpeg2);
  EXPECT_TRUE(read_file(dir / "images/.._evil.jpeg") == jpeg1);
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil.jpeg"));

  Doc streamless;
  streamless.image("Im9", "", out);
  // Missing stream and empty data are separate states: the flag, cleared here by hand, stands for
  // an image object that has no stream at all.
  streamless.store.back()->image->has_stream = false;
  try {
    writer_for(out, dir / "broken").write(streamless.piles);
    FAIL();
  } catch (const pdftools::Error& e) {
    EXPECT_STREQ(e.what(), "No stream found");
  }
}

TEST(MarkdownDriver, FlateImageIsSavedAsPng) {
  TempDir dir;
  // A 4 × 2 RGB image stored with FlateDecode: its stored bytes are no image file.
  std::string pixels;
  // Eight pixels of three bytes make 24 bytes. The factor 30 keeps red within 0 to 210 and blue
  // within 255 to 45, so no value leaves the range of a byte.
  for (int i = 0; i < 8; ++i) pixels += std::string{char(i * 30), char(200), char(255 - i * 30)};
  // zlib takes len as the room available and hands back the size really used. The string is
  // therefore cut to len afterwards; otherwise unused zero bytes would end up in the PDF stream.
  uLongf len = compressBound(pixels.size());
  std::string z(len, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(pixels.data()), pixels.size(), 6);
  z.resize(len);
  std::string img = testing_support::pdf_stream(
      "/Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode", z);
  // The extra objects handed to make_raw_pdf are numbered from 4, which is why the page's
  // resources name the image as 4 0 R.
  std::string pdf = testing_support::make_raw_pdf(
      {testing_support::RawPage{612, 792, "q 40 0 0 20 100 600 cm /Im0 Do Q", "/XObject << /Im0 4 0 R >>"}}, {img});
  testing_support::write_file(dir / "flate.pdf", pdf);
  std::string out = dir / "out";
  testing_support::NoteLog log;
  std::string location = pdftools::pdf2markdown(dir / "flate.pdf", out, false, log.progress());
  EXPECT_EQ(log.text(), "Your markdown is at " + out + "/flate.md\n");
  EXPECT_EQ(location, out + "/flate.md");
  EXPECT_EQ(read_file(out + "/flate.md"), "![Im0](" + out + "/images/Im0.png)\n\n");
  // Reading the size back from the saved file proves that the samples were wrapped into a real PNG
  // with the image's own width and height, and not just stored under that extension.
  EXPECT_EQ(testing_support::image_size(read_file(out + "/images/Im0.png")), std::make_pair(4, 2));
}

// A document without pages gives no Markdown: an empty file would look like a conversion.
TEST(MarkdownDriver, DocumentWithoutPagesIsRefused) {
  TempDir dir;
  testing_support::write_file(dir / "none.pdf", testing_support::make_raw_pdf({}));
  // The parser alone and the whole driver must both refuse the file. ADD_FAILURE notes a miss and
  // goes on, so the second call is tried even when the first one fails the test.
  for (int call = 0; call < 2; ++call) {
    try {
      if (call == 0) Parser parser(dir / "none.pdf");
      if (call == 1) pdftools::pdf2markdown(dir / "none.pdf", dir / "out");
      ADD_FAILURE() << "a document without pages was read (" << call << ")";
    } catch (const pdftools::Error& e) {
      EXPECT_EQ(e.code(), pdftools::ErrorCode::Damaged) << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// A protected document converts with its password, and only with it.
TEST(MarkdownDriver, EncryptedDocumentWithItsPassword) {
  TempDir dir;
  const std::string locked = testing_support::corpus("encrypted/pypdf__r6-user-password.pdf");
  pdftools::MarkdownOptions options;
  options.password = "wrong";
  try {
    pdftools::pdf2markdown(locked, dir / "out", options);
    FAIL() << "a wrong password opened it";
  } catch (const pdftools::Error& e) {
    EXPECT_EQ(e.code(), pdftools::ErrorCode::WrongPassword) << e.what();
  }
  // The password is checked before the output folder is made, so a refused document leaves no
  // trace.
  EXPECT_FALSE(fs::exists(dir / "out"));
  options.password = "asdfzxcv";
  const std::string md = pdftools::pdf2markdown(locked, dir / "out", options);
  EXPECT_NE(read_file(md).find("pdf encryption test"), std::string::npos) << read_file(md);
}

TEST(MarkdownDriver, BadInputWritesNothing) {
  TempDir dir;
  testing_support::write_file(dir / "bad.pdf", "%PDF-1.4 this is not really a PDF");
  // One file does not exist and the other has a PDF header with nothing usable behind it. Both
  // errors have to name the file, so that a user converting several knows which one failed.
  for (const char* name : {"missing.pdf", "bad.pdf"}) {
    try {
      pdftools::pdf2markdown(dir / name, dir / "out");
      FAIL() << name;
    } catch (const pdftools::Error& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(dir / "out"));

  // A document that needs a password fails clearly instead of being read as noise.
  try {
    pdftools::pdf2markdown(testing_support::corpus("encrypted/pypdf__r6-user-password.pdf"), dir / "out");
    FAIL();
  } catch (const pdftools::Error& e) {
    EXPECT_NE(std::string(e.what()).find("password"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
  // An empty user password opens by itself.
  pdftools::pdf2markdown(testing_support::corpus("encrypted/pypdf__r6-owner-password.pdf"), dir / "out");
  EXPECT_NE(read_file(dir / "out/pypdf__r6-owner-password.md").find("pdf encryption test"), std::string::npos);
}

TEST(MarkdownExtras, GenHtmlDrawsTextsAndRules) {
  // These elements live on the stack and the pile merely points at them, so they must stay in
  // scope until gen_html has returned.
  Element text, v, h;
  text.kind = Kind::text_line_h;
  text.text = "Hi";
  text.box = Box{72, 700, 172.5, 712};
  v.kind = h.kind = Kind::rect;
  v.box = Box{100, 500, 100.5, 600};
  h.box = Box{100, 600, 200.25, 600.5};
  Pile p;
  p.texts = {&text};
  p.verticals = {&v};
  p.horizontals = {&h};
  // The text box keeps its real size, 172.5 - 72 = 100.5 wide and 12 high, whereas rules are drawn
  // 1 thick although their boxes measure 0.5. The flip by scale(1, -1) is needed because y grows
  // upwards in a PDF and downwards in SVG.
  EXPECT_EQ(p.gen_html(),
            "<meta charset=\"utf8\" /><svg width=\"100%\" height=\"100%\"><g transform=\"translate(0, 800) scale(1, -1)\">"
            "<rect width=\"100.5\" height=\"12.0\" x=\"72.0\" y=\"700.0\" fill=\"green\"><title>Hi</title></rect>"
            "<rect width=\"1\" height=\"100.0\" x=\"100.0\" y=\"500.0\" fill=\"blue\"><title></title></rect>"
            "<rect width=\"100.25\" height=\"1\" x=\"100.0\" y=\"600.0\" fill=\"red\"><title></title></rect>"
            "</g></svg>");
}

TEST(MarkdownExtras, SavePicsWritesEveryListedImage) {
  TempDir dir;
  std::string jpeg = testing_support::make_jpeg(24, 12);
  std::string img = testing_support::jpeg_xobject(jpeg, 24, 12);
  // Object 5: a form that draws a 1-bit stencil mask (object 6).
  std::string form = testing_support::pdf_stream(
      "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Mk 6 0 R >> >>", "/Mk Do");
  std::string mask = testing_support::pdf_stream(
      "/Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true /BitsPerComponent 1", std::string("\x0F", 1));
  std::string res = "/XObject << /Im0 4 0 R >>";
  testing_support::write_file(
      dir / "pics.pdf",
      testing_support::make_raw_pdf({{612, 792, "q 24 0 0 12 0 0 cm /Im0 Do Q", res},
                                     {612, 792, "/Fm Do", "/XObject << /Im0 4 0 R /Fm 5 0 R >>"}},
                                    {img, form, mask}));
  // Page 2 draws nothing but the form, yet Im0 is saved again for it because its resources list
  // the image. That gives files 1 and 2 for Im0 and file 3 for the mask found inside the form.
  pdftools::save_pics(dir / "pics.pdf", dir / "pics");
  // The image once per page that lists it, then the form's mask: numbered across the document.
  EXPECT_EQ(testing_support::image_size(read_file(dir / "pics/1.png")), std::make_pair(24, 12));
  EXPECT_EQ(testing_support::image_size(read_file(dir / "pics/2.png")), std::make_pair(24, 12));
  EXPECT_EQ(testing_support::image_size(read_file(dir / "pics/3.png")), std::make_pair(8, 1));
  EXPECT_FALSE(fs::exists(dir / "pics/4.png"));
}
