// PSNR of two renderings of a page (binary PPM/PGM, as mutool draw writes them), in dB.
// Prints "inf" for identical images and "size" when the sizes differ.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

struct Image {
  int w = 0, h = 0, n = 0;
  std::string samples;
};

bool read_pnm(const char* path, Image& img) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> img.w >> img.h >> maxval;
  if (!in || maxval != 255) return false;
  img.n = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  if (img.n == 0) return false;
  in.get();
  img.samples.assign(std::istreambuf_iterator<char>(in), {});
  return img.samples.size() >= static_cast<size_t>(img.w) * img.h * img.n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: compress_psnr A.ppm B.ppm\n";
    return 2;
  }
  Image a, b;
  if (!read_pnm(argv[1], a) || !read_pnm(argv[2], b)) {
    std::cerr << "cannot read the images\n";
    return 2;
  }
  if (a.w != b.w || a.h != b.h || a.n != b.n) {
    std::cout << "size\n";
    return 0;
  }
  const size_t count = static_cast<size_t>(a.w) * a.h * a.n;
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const double d = static_cast<unsigned char>(a.samples[i]) - static_cast<unsigned char>(b.samples[i]);
    sum += d * d;
  }
  if (sum == 0) {
    std::cout << "inf\n";
    return 0;
  }
  std::printf("%.2f\n", 10 * std::log10(255.0 * 255.0 / (sum / count)));
  return 0;
}
