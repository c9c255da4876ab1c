// Word → PDF through LibreOffice and HTML → PDF through our Chromium-based renderer process.
#include <dlfcn.h>

#include <unicode/utf8.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "common/files.h"
#include "common/process.h"
#include "pdftools/convert.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"
#include "pdftools/html_unescape.h"

namespace fs = std::filesystem;

namespace pdftools {
namespace {

constexpr auto kLibreOfficeLimit = std::chrono::seconds(300);
constexpr auto kRendererLimit = std::chrono::seconds(240);
const char* const kYaheiFile = "C:/Windows/Fonts/msyhbd.ttc";

void require_input(const std::string& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) throw Error("file not found: " + file);
  if (fs::is_directory(file, ec)) throw Error("not a file but a folder: " + file);
}

void require_folder(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw Error("the output folder does not exist: " + folder);
}

std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

// Copies a finished file into place under `target` (temporary name first, then rename).
void place(const std::string& produced, const std::string& target) {
  AtomicOutput out(target);
  std::error_code ec;
  fs::copy_file(produced, out.temp_path(), fs::copy_options::overwrite_existing, ec);
  if (ec) throw Error("cannot write " + target + ": " + ec.message());
  out.commit();
}

// Runs LibreOffice's converter on `input` into a private folder and returns the one file it wrote.
std::string libreoffice_convert(const std::string& input, const std::string& format, const PrivateTempDir& work) {
  std::string soffice = find_program("soffice");
  if (soffice.empty()) soffice = find_program("libreoffice");
  if (soffice.empty()) {
    throw Error("LibreOffice is not installed (no soffice on PATH); it is needed to convert Word documents");
  }
  const std::string outdir = join_path(work.path(), "out");
  const std::string profile = join_path(work.path(), "profile");
  fs::create_directories(outdir);
  // An absolute path can never be mistaken for one of LibreOffice's options.
  const std::string absolute = fs::absolute(input).string();
  ProcessResult r = run_process({soffice, "-env:UserInstallation=file://" + profile, "--headless", "--norestore",
                                 "--nolockcheck", "--nodefault", "--convert-to", format, "--outdir", outdir, absolute},
                                {{"HOME", work.path()}}, kLibreOfficeLimit);
  std::string produced;
  for (const auto& e : fs::directory_iterator(outdir)) produced = e.path().string();
  if (r.timed_out) throw Error("LibreOffice took too long to convert " + input);
  if (produced.empty() || r.output.find("Error:") != std::string::npos || fs::file_size(produced) == 0) {
    std::string detail = last_line(r.output);
    throw Error("LibreOffice could not convert " + input + " to " + format + (detail.empty() ? "" : ": " + detail));
  }
  return produced;
}

std::string renderer_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&html2pdf), &info) && info.dli_fname) {
    std::string p = (fs::path(info.dli_fname).parent_path() / "pdf_html_renderer").string();
    if (fs::exists(p)) return p;
  }
  throw Error("the HTML renderer (pdf_html_renderer) is not installed beside the pdftools library");
}

bool valid_utf8(const std::string& s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string read_all(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) throw Error("cannot read " + path + ": " + ec.message());
  std::string data(size, '\0');
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw Error("cannot read " + path);
  size_t got = std::fread(data.data(), 1, size, f);
  std::fclose(f);
  data.resize(got);
  return data;
}

}  // namespace

void word2pdf(const std::string& in_file, const std::string& out_file, const Progress& progress) {
  progress.check();
  require_input(in_file);
  require_folder(out_file);
  std::string input = in_file;
  if (in_file.size() >= 4 && in_file.compare(in_file.size() - 4, 4, ".doc") == 0) {
    PrivateTempDir work;
    const std::string intermediate = in_file + "x";
    place(libreoffice_convert(in_file, "docx", work), intermediate);
    input = intermediate;
  }
  PrivateTempDir work;
  std::string pdf = libreoffice_convert(input, "pdf", work);
  place(pdf, out_file + "/" + output_base_name(input) + ".pdf");
}

int html2pdf(const std::string& in_file, const std::string& out_file, const Progress& progress) {
  progress.check();
  // The Windows face when it is there; elsewhere that registration fails (printed, as any failure
  // of it) and the renderer takes a Simplified Chinese system face instead.
  std::string font_file, family;
  if (fs::exists(kYaheiFile)) {
    font_file = kYaheiFile;
    family = "MicrosoftYaHei";
  } else {
    std::cout << "cannot register the font " << kYaheiFile << " as MicrosoftYaHei: the file does not exist"
              << std::endl;
  }
  require_input(in_file);
  std::string html = read_all(in_file);
  if (!valid_utf8(html)) throw Error(in_file + " is not UTF-8 text");
  html = html_unescape(html);
  std::cout << html << std::endl;
  html = neutralize_font_families(std::move(html));
  require_folder(out_file);
  const std::string renderer = renderer_path();
  PrivateTempDir work;
  const std::string source = join_path(work.path(), "source.html");
  write_file_atomically(source, html);
  AtomicOutput out(out_file + "/" + output_base_name(in_file) + ".pdf");
  ProcessResult r = run_process({renderer, source, fs::absolute(in_file).string(), out.temp_path(), font_file, family},
                                {{"HOME", work.path()}, {"XDG_CACHE_HOME", work.path()}, {"XDG_RUNTIME_DIR", work.path()}}, kRendererLimit);
  if (r.timed_out) throw Error("rendering " + in_file + " took too long");
  const size_t at = r.output.rfind("errors: ");
  if (r.exit_code != 0 || at == std::string::npos) {
    throw Error("cannot render " + in_file + " as PDF" + (r.output.empty() ? "" : ": " + last_line(r.output)));
  }
  int errors = std::atoi(r.output.c_str() + at + 8);
  if (fs::file_size(out.temp_path()) == 0) throw Error("cannot render " + in_file + " as PDF");
  out.commit();
  return errors;
}

}  // namespace pdftools
