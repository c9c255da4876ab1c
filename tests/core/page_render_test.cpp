// The thumbnail renderer: page sizes as a reader shows them, pictures that fit their box and show the
// page the right way round, passwords, failures by code, renders from several threads, cancelling.
#include "pdftools/page_render.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "pdftools/doc_tools.h"
#include "pdftools/error.h"
#include "support/test_support.h"

using namespace testing_support;
using pdftools::Error;
using pdftools::ErrorCode;
using pdftools::PageImage;
using pdftools::PageRenderer;

namespace {

// Mean grey (0..255) of the part of the image between fractions x0..x1, y0..y1 of its size.
double mean_grey(const PageImage& image, double x0, double y0, double x1, double y1) {
  const int ax = static_cast<int>(x0 * image.width), bx = std::max(ax + 1, static_cast<int>(x1 * image.width));
  const int ay = static_cast<int>(y0 * image.height), by = std::max(ay + 1, static_cast<int>(y1 * image.height));
  double sum = 0;
  int n = 0;
  for (int y = ay; y < by; ++y)
    for (int x = ax; x < bx; ++x) {
      const unsigned char* p = image.rgb.data() + 3 * (static_cast<size_t>(y) * image.width + x);
      sum += (p[0] + p[1] + p[2]) / 3.0;
      ++n;
    }
  return sum / n;
}

// Page 1: 200 × 100, left half black. Page 2: 100 × 300 turned by /Rotate 90, its lower half
// black (shown 300 × 100 with the black on the left). Page 3: a 300 × 300 media box cropped to
// 200 × 120, black in the crop box's top half. Page 4: A4 with nothing on it.
std::string fixture() {
  return make_raw_pdf({
      {200, 100, "0 0 0 rg 0 0 100 100 re f", "", ""},
      {100, 300, "0 0 0 rg 0 0 100 150 re f", "", "/Rotate 90"},
      {300, 300, "0 0 0 rg 50 110 200 60 re f", "", "/CropBox [50 50 250 170]"},
      {595, 842, "", "", ""},
  });
}

// A page that takes a while to draw: many small filled squares.
std::string slow_page_pdf(int squares) {
  std::string content = "0 0 0 rg\n";
  content.reserve(static_cast<size_t>(squares) * 24);
  for (int i = 0; i < squares; ++i) {
    content += std::to_string(i % 500) + ' ' + std::to_string((i / 500) % 700) + " 0.7 0.7 re f\n";
  }
  return make_raw_pdf({{500, 700, content, "", ""}, {500, 700, "0 0 0 rg 0 0 500 700 re f", "", ""}});
}

}  // namespace

TEST(PageRenderer, SizesAsShownAndPicturesTheRightWayRound) {
  TempDir dir;
  write_file(dir / "in.pdf", fixture());
  const auto doc = PageRenderer::open(dir / "in.pdf");
  ASSERT_EQ(doc->page_count(), 4);
  const struct { double width, height; } sizes[] = {{200, 100}, {300, 100}, {200, 120}, {595, 842}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(doc->page_size(i).width, sizes[i].width, 0.01) << "page " << i + 1;
    EXPECT_NEAR(doc->page_size(i).height, sizes[i].height, 0.01) << "page " << i + 1;
  }

  // What each render shows: its size in a 100 × 100 box, and where the black is.
  const struct {
    int page, rotate, width, height;
    double dark[4];   // a region that must be black
    double light[4];  // one that must be white
  } renders[] = {
      {0, 0, 100, 50, {0.05, 0.1, 0.45, 0.9}, {0.55, 0.1, 0.95, 0.9}},
      {0, 90, 50, 100, {0.1, 0.05, 0.9, 0.45}, {0.1, 0.55, 0.9, 0.95}},  // the left half turned to the top
      {0, 180, 100, 50, {0.55, 0.1, 0.95, 0.9}, {0.05, 0.1, 0.45, 0.9}},
      {0, -90, 50, 100, {0.1, 0.55, 0.9, 0.95}, {0.1, 0.05, 0.9, 0.45}},    // 270: the left half at the bottom
      {1, 0, 100, 33, {0.05, 0.1, 0.45, 0.9}, {0.55, 0.1, 0.95, 0.9}},      // its own /Rotate applied
      {2, 0, 100, 60, {0.05, 0.05, 0.95, 0.45}, {0.05, 0.55, 0.95, 0.95}},  // cut to the crop box
  };
  for (const auto& r : renders) {
    SCOPED_TRACE("page " + std::to_string(r.page + 1) + " turned " + std::to_string(r.rotate));
    const PageImage image = doc->render(r.page, 100, 100, r.rotate);
    EXPECT_EQ(image.width, r.width);
    EXPECT_EQ(image.height, r.height);
    ASSERT_EQ(image.rgb.size(), static_cast<size_t>(image.width) * image.height * 3);
    EXPECT_LT(mean_grey(image, r.dark[0], r.dark[1], r.dark[2], r.dark[3]), 40);
    EXPECT_GT(mean_grey(image, r.light[0], r.light[1], r.light[2], r.light[3]), 215);
  }
  // A box that is not square: the page fits its smaller side.
  const PageImage tall = doc->render(3, 300, 100);
  EXPECT_EQ(tall.height, 100);
  EXPECT_EQ(tall.width, 71);                    // 595 / 842 of 100
  EXPECT_GT(mean_grey(tall, 0, 0, 1, 1), 254);  // an empty page is white

  for (const auto& [page, box_w, box_h, rotate] :
       {std::tuple{4, 100, 100, 0}, {-1, 100, 100, 0}, {0, 0, 100, 0}, {0, 100, -5, 0}, {0, 100, 100, 45}}) {
    try {
      doc->render(page, box_w, box_h, rotate);
      ADD_FAILURE() << "rendered page " << page << " in " << box_w << " x " << box_h << " turned " << rotate;
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::InvalidArgument) << e.what();
    }
  }
}

TEST(PageRenderer, PasswordsAndFilesThatAreNoPdf) {
  TempDir dir;
  write_file(dir / "plain.pdf", fixture());
  const RunResult encrypted =
      run({"qpdf", "--encrypt", "用户pw", "owner", "256", "--", dir / "plain.pdf", dir / "locked.pdf"});
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  const auto open = PageRenderer::open(dir / "locked.pdf", "用户pw");
  EXPECT_EQ(open->page_count(), 4);
  EXPECT_LT(mean_grey(open->render(0, 100, 100), 0.05, 0.1, 0.45, 0.9), 40);
  // A password given to a document that needs none is ignored.
  EXPECT_EQ(PageRenderer::open(dir / "plain.pdf", "whatever")->page_count(), 4);

  write_file(dir / "notes.txt", "just some text, no PDF\n");
  write_file(dir / "picture.png", make_png(40, 30));
  write_file(dir / "empty.pdf", "");
  const struct {
    std::string path, password;
    ErrorCode code;
  } failures[] = {
      {dir / "locked.pdf", "", ErrorCode::WrongPassword}, {dir / "locked.pdf", "wrong", ErrorCode::WrongPassword},
      {dir / "missing.pdf", "", ErrorCode::InputMissing}, {dir / "notes.txt", "", ErrorCode::NotPdf},
      {dir / "picture.png", "", ErrorCode::NotPdf},  // MuPDF reads images as documents; they are no PDF
      {dir / "empty.pdf", "", ErrorCode::NotPdf},
  };
  for (const auto& f : failures) {
    try {
      PageRenderer::open(f.path, f.password);
      ADD_FAILURE() << "opened " << f.path << " with '" << f.password << "'";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), f.code) << f.path << ": " << e.what();
      EXPECT_EQ(e.path(), f.path);
    }
  }
}

// Renders from several threads at once give the same pictures as one thread.
TEST(PageRenderer, ThreadsDrawWhatOneThreadDraws) {
  TempDir dir;
  write_file(dir / "in.pdf", fixture());
  const auto doc = PageRenderer::open(dir / "in.pdf", "", 3);
  std::vector<PageImage> expected;
  for (int page = 0; page < 4; ++page) expected.push_back(doc->render(page, 80, 80, 90 * page));
  std::vector<std::future<int>> workers;
  for (int t = 0; t < 4; ++t) {
    workers.push_back(std::async(std::launch::async, [&, t] {
      int differences = 0;
      for (int round = 0; round < 10; ++round) {
        const int page = (t + round) % 4;
        const PageImage image = doc->render(page, 80, 80, 90 * page);
        differences += image.rgb != expected[page].rgb;
      }
      return differences;
    }));
  }
  for (auto& w : workers) EXPECT_EQ(w.get(), 0);
}

TEST(PageRenderer, CancelAllStopsARenderUnderWayAndEveryLaterOne) {
  TempDir dir;
  write_file(dir / "slow.pdf", slow_page_pdf(300000));
  const auto doc = PageRenderer::open(dir / "slow.pdf");
  const auto start = std::chrono::steady_clock::now();
  doc->render(0, 200, 200);
  const auto whole = std::chrono::steady_clock::now() - start;
  ASSERT_GT(whole, std::chrono::milliseconds(40)) << "the slow page is too quick to cancel a render of it";

  auto render = std::async(std::launch::async, [&] { return doc->render(0, 200, 200); });
  std::this_thread::sleep_for(whole / 5);
  doc->cancel_all();
  try {
    render.get();
    ADD_FAILURE() << "the render went on to the end";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::Cancelled) << e.what();
  }
  try {
    doc->render(1, 50, 50);
    ADD_FAILURE() << "rendered after cancel_all";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::Cancelled) << e.what();
  }
  // A caller's own flag stops a render before it begins.
  const auto other = PageRenderer::open(dir / "slow.pdf");
  std::atomic<bool> stop{true};
  EXPECT_THROW(
      {
        try {
          other->render(1, 50, 50, 0, &stop);
        } catch (const Error& e) {
          EXPECT_EQ(e.code(), ErrorCode::Cancelled);
          throw;
        }
      },
      Error);
}

// The file written over while it is shown (the organizer saving over its input): pages still come
// from the document as it was opened, also when a render needs a second copy of it.
TEST(PageRenderer, AFileWrittenOverIsNotReadAgain) {
  TempDir dir;
  write_file(dir / "in.pdf", slow_page_pdf(300000));  // page 2 is black
  const auto doc = PageRenderer::open(dir / "in.pdf", "", 2);
  write_file(dir / "other.pdf", make_raw_pdf({{500, 700, "", "", ""}, {500, 700, "", "", ""}}));  // white
  fs::rename(dir / "other.pdf", dir / "in.pdf");
  // The first copy busy with the slow page, the second render would open a copy of its own.
  auto slow = std::async(std::launch::async, [&] { return doc->render(0, 200, 200); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const PageImage black = doc->render(1, 50, 50);
  EXPECT_LT(mean_grey(black, 0, 0, 1, 1), 10);
  slow.get();
}

// A thumbnail of a page showing a JBIG2 image that would decode to 60,000 × 60,000 pixels is refused
// at once, naming the page, instead of holding a drawing thread for minutes.
TEST(PageRenderer, AnImageBombIsRefusedBeforeItIsDecoded) {
  TempDir dir;
  const RunResult made = run({"python3", LIMIT_PDFS_SCRIPT, dir / "in", "10", "2", "100"});
  ASSERT_EQ(made.status, 0) << made.err;
  const auto doc = PageRenderer::open(dir / "in/jbig2.pdf", "", 1);
  ASSERT_EQ(doc->page_count(), 1);
  try {
    doc->render(0, 200, 200);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::Unsupported) << e.what();
    EXPECT_NE(std::string(e.what()).find("page 1"), std::string::npos) << e.what();
  }
}

// Images handed one by one become one page each, in the order given.
TEST(MakePdfFromImageFiles, OnePagePerImageInTheOrderGiven) {
  TempDir dir;
  write_file(dir / "b.png", make_png(200, 100));
  write_file(dir / "a.jpg", make_jpeg(100, 300));
  pdftools::make_pdf_from_image_files({dir / "b.png", dir / "a.jpg"}, dir / "out.pdf");
  const auto sizes = page_sizes(dir / "out.pdf");
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_GT(sizes[0].first, sizes[0].second);  // the wide PNG first
  EXPECT_LT(sizes[1].first, sizes[1].second);  // then the tall JPEG
  try {
    pdftools::make_pdf_from_image_files({}, dir / "none.pdf");
    ADD_FAILURE() << "wrote a PDF of no image";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::InvalidArgument);
  }
  EXPECT_FALSE(fs::exists(dir / "none.pdf"));
}
