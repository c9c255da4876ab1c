#include "pdftools/convert.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "common/files.h"
#include "convert/docx.h"
#include "pdftools/doc_tools.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"
#include "mupdf/mu.h"
#include "qpdf/optimize.h"

namespace fs = std::filesystem;

namespace pdftools {
namespace {

// output folder + "/" + base name + suffix, the naming every routine shares.
std::string output_path(const std::string& in_file, const std::string& out_file, const char* suffix) {
  return output_file(out_file, output_base_name(in_file) + suffix);
}

// The document opened with the options' password, refused when it stays locked.
Document opened(const std::string& in_file, const ConvertOptions& options) {
  Document doc = get_doc(in_file, options.password);
  doc.page_count();  // WrongPassword, naming the file, when the password does not open it
  return doc;
}

// Folders handed out to runs of pdf2images still going, so that two files of one name converted at
// once do not share one.
std::mutex g_image_folders_mutex;
std::set<std::string> g_image_folders;

// A folder of `out_file` for the page images of `in_file`: named after it, or after it with "-2",
// "-3" … when that folder already holds files (an earlier run's images stay as they are). Released
// for other runs when it goes.
class ImageFolder {
 public:
  ImageFolder(const std::string& in_file, const std::string& out_file) {
    std::lock_guard lock(g_image_folders_mutex);
    const std::string base = output_base_name(in_file);
    for (int n = 1;; ++n) {
      const std::string folder = output_file(out_file, n == 1 ? base : base + "-" + std::to_string(n));
      std::error_code ec;
      const bool unused = !fs::exists(folder, ec) || (fs::is_directory(folder, ec) && fs::is_empty(folder, ec));
      if (unused && g_image_folders.insert(folder).second) {
        path_ = folder;
        return;
      }
    }
  }
  ImageFolder(const ImageFolder&) = delete;
  ImageFolder& operator=(const ImageFolder&) = delete;
  ~ImageFolder() {
    std::lock_guard lock(g_image_folders_mutex);
    g_image_folders.erase(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

void pdf2txt(const std::string& in_file, const std::string& out_file, const Progress& progress) {
  pdf2txt(in_file, out_file, ConvertOptions{}, progress);
}

void pdf2txt(const std::string& in_file, const std::string& out_file, const ConvertOptions& options,
             const Progress& progress) {
  progress.check();
  require_output_folder(out_file);
  const std::string output = output_path(in_file, out_file, ".txt");
  std::string text = get_text(opened(in_file, options), progress);
  // An empty file would look like a conversion that worked.
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
    throw Error(ErrorCode::NoText, std::string(error_code_text(ErrorCode::NoText)) + ": " + in_file, in_file);
  }
  write_file_atomically(output, text);
}

void pdf_cv_html(const std::string& in_file, const std::string& out_file, const Progress& progress) {
  pdf_cv_html(in_file, out_file, ConvertOptions{}, progress);
}

void pdf_cv_html(const std::string& in_file, const std::string& out_file, const ConvertOptions& options,
                 const Progress& progress) {
  progress.check();
  require_output_folder(out_file);
  const std::string output = output_path(in_file, out_file, ".html");
  std::string html = get_html(opened(in_file, options), progress);
  write_file_atomically(output, html);
}

std::string pdf2images(const std::string& in_file, const std::string& out_file, const Progress& progress) {
  return pdf2images(in_file, out_file, ConvertOptions{}, progress);
}

std::string pdf2images(const std::string& in_file, const std::string& out_file, const ConvertOptions& options,
                       const Progress& progress) {
  progress.check();
  require_input_file(in_file);
  require_output_folder(out_file);
  const ImageFolder folder(in_file, out_file);
  PageImageOptions images;
  images.output = folder.path();
  images.password = options.password;
  auto result = convert_pdf_to_images(in_file, images, progress);
  progress.note(Note::Kind::info,
                "PDF file " + in_file + " converted to " + std::to_string(result.size()) + " images.");
  return images.output;
}

void pdf2word(const std::string& in_file, const std::string& out_file, const Progress& progress) {
  pdf2word(in_file, out_file, ConvertOptions{}, progress);
}

void pdf2word(const std::string& in_file, const std::string& out_file, const ConvertOptions& options,
              const Progress& progress) {
  progress.check();
  require_input_file(in_file);
  require_output_folder(out_file);
  docx::write_docx(in_file, output_path(in_file, out_file, ".docx"), options.password, progress);
}

std::string pdf_meta(const std::string& in_file, const std::string& /*out_file*/) {
  std::string lines;
  for (const auto& entry : get_info(get_doc(in_file))) lines += entry.key + ": " + entry.value_text() + "\n";
  return lines;
}

void img2pdf(const std::string& in_file, const std::string& out_file, const Progress& progress) {
  make_pdf_from_images(in_file, out_file, progress);
}

void compress(const std::string& in_file, const std::string& out_file, const CompressOptions& options, const Progress& progress) {
  progress.check();
  require_input_file(in_file);
  require_output_folder(out_file);
  if (options.target_dpi <= 0) throw Error(ErrorCode::InvalidArgument, "the target resolution must be positive");
  if (options.jpeg_quality < 1 || options.jpeg_quality > 100) throw Error(ErrorCode::InvalidArgument, "the JPEG quality must be between 1 and 100");
  std::error_code size_ec;
  const auto input_size = fs::file_size(in_file, size_ec);
  if (size_ec) throw Error(ErrorCode::InputMissing, "cannot read " + in_file + ": " + size_ec.message(), in_file);
  // The output may be the input itself: everything is written elsewhere first and renamed at the end.
  AtomicOutput out(output_path(in_file, out_file, ".pdf"));
  PrivateTempDir scratch;
  const std::string stage = join_path(scratch.path(), "optimized.pdf");
  const qp::ImageSettings images{options.target_dpi, options.threshold_dpi, options.jpeg_quality};
  const std::string& password = options.password;
  std::string source = in_file;
  qp::OptimizeResult result;
  try {
    result = qp::write_optimized(in_file, password, stage, images, progress);
  } catch (const Error& qpdf_failure) {
    if (qpdf_failure.code() == ErrorCode::Cancelled || qpdf_failure.code() == ErrorCode::WrongPassword) throw;
    // qpdf gives up on some damaged files that MuPDF can repair: compress the repaired copy then.
    const std::string repaired = join_path(scratch.path(), "repaired.pdf");
    try {
      mu::save_repaired_copy(in_file, password, repaired);
      result = qp::write_optimized(repaired, password, stage, images, progress);
      source = repaired;
    } catch (const Error& e) {
      if (e.code() == ErrorCode::Cancelled) throw;
      throw qpdf_failure;  // the first failure speaks of the user's file
    }
  }
  progress.check();
  try {
    // Linearising adds hint tables: an optimised file that is not smaller already stays not smaller.
    if (result.written && fs::file_size(stage) < input_size) {
      qp::write_linearized(stage, password, out.temp_path());
      if (fs::file_size(out.temp_path()) < input_size) {
        out.commit();
        return;
      }
    }
    // Nothing gained. An input that is not linearised yet may still come out linearised at no cost
    // in size (hint tables can outweigh that on small files); otherwise the input is given back as
    // it is. A file the first look found nothing to do in is given back at once: linearising it
    // would cost as much as reading and writing it twice.
    bool kept = false;
    // A damaged input (cut off before its end) is not given back as it is: its rewrite, repaired,
    // even when that is larger.
    const bool whole = pdf_file_is_whole(in_file);
    if ((result.written && !result.input_linearized) || !whole) {
      const std::string plain = join_path(scratch.path(), "linearized.pdf");
      qp::write_linearized(source, password, plain);
      if (fs::file_size(plain) <= input_size || !whole) {
        out.copy_from(plain);
        kept = true;
      }
    }
    if (!kept) out.copy_from(in_file);
  } catch (const Error& e) {
    // Our own intermediate files are no concern of the person's: a failure reading one is one of
    // the input, a failure writing one is one of the output.
    if (e.path().rfind(scratch.path(), 0) != 0) throw;
    const bool writing = e.code() == ErrorCode::DiskFull || e.code() == ErrorCode::OutputNotWritable;
    const std::string& named = writing ? out.final_path() : in_file;
    throw Error(e.code(), std::string(error_code_text(e.code())) + ": " + named, named);
  } catch (const fs::filesystem_error& e) {
    throw Error(e.code().value() == ENOSPC ? ErrorCode::DiskFull : ErrorCode::OutputNotWritable,
                std::string("cannot write ") + out.final_path() + " (" + e.code().message() + ")", out.final_path());
  }
  out.commit();
}

}  // namespace pdftools
