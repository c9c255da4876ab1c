#include "pdftools/convert.h"

#include <filesystem>
#include <iostream>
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
  return out_file + "/" + output_base_name(in_file) + suffix;
}

void require_folder(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw Error(ErrorCode::OutputNotWritable, "the output folder does not exist: " + folder, folder);
}

void require_file(const std::string& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) throw Error(ErrorCode::InputMissing, "file not found: " + file, file);
  if (fs::is_directory(file, ec)) throw Error(ErrorCode::NotPdf, "not a file but a folder: " + file, file);
}

}  // namespace

void pdf2txt(const std::string& in_file, const std::string& out_file, const Progress& progress) {
  progress.check();
  std::string text = get_text(get_doc(in_file), progress);
  write_file_atomically(output_path(in_file, out_file, ".txt"), text);
}

void pdf_cv_html(const std::string& in_file, const std::string& out_file, const Progress& progress) {
  progress.check();
  std::string html = get_html(get_doc(in_file), progress);
  write_file_atomically(output_path(in_file, out_file, ".html"), html);
}

void pdf2images(const std::string& in_file, const std::string& out_file, const Progress& progress) {
  progress.check();
  auto images = convert_pdf_to_images(in_file, out_file, "png", "", progress);
  std::cout << "PDF file " << in_file << " converted to " << images.size() << " images." << std::endl;
}

void pdf2word(const std::string& in_file, const std::string& out_file, const Progress& progress) {
  progress.check();
  require_file(in_file);
  require_folder(out_file);
  docx::write_docx(in_file, output_path(in_file, out_file, ".docx"), progress);
}

void pdf_meta(const std::string& in_file, const std::string& /*out_file*/) {
  for (const auto& entry : get_info(get_doc(in_file))) std::cout << entry.key << ": " << entry.value_text() << '\n';
  std::cout.flush();
}

void img2pdf(const std::string& in_file, const std::string& out_file, const Progress& progress) {
  make_pdf_from_images(in_file, out_file, progress);
}

void compress(const std::string& in_file, const std::string& out_file, const CompressOptions& options, const Progress& progress) {
  progress.check();
  require_file(in_file);
  require_folder(out_file);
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
  std::string source = in_file;
  qp::OptimizeResult result;
  try {
    result = qp::write_optimized(in_file, stage, images, progress);
  } catch (const Error& qpdf_failure) {
    if (qpdf_failure.code() == ErrorCode::Cancelled) throw;
    // qpdf gives up on some damaged files that MuPDF can repair: compress the repaired copy then.
    const std::string repaired = join_path(scratch.path(), "repaired.pdf");
    try {
      mu::save_repaired_copy(in_file, repaired);
      result = qp::write_optimized(repaired, stage, images, progress);
      source = repaired;
    } catch (const Error& e) {
      if (e.code() == ErrorCode::Cancelled) throw;
      throw qpdf_failure;  // the first failure speaks of the user's file
    }
  }
  progress.check();
  // Linearising adds hint tables: an optimised file that is not smaller already stays not smaller.
  std::error_code ec;
  if (result.written && fs::file_size(stage, ec) < input_size && !ec) {
    qp::write_linearized(stage, out.temp_path());
    if (fs::file_size(out.temp_path(), ec) < input_size && !ec) {
      out.commit();
      return;
    }
  }
  // Nothing gained. An input that is not linearised yet may still come out linearised at no cost in
  // size (hint tables can outweigh that on small files); otherwise the input is given back as it is.
  // A file the first look found nothing to do in is given back at once: linearising it would cost as
  // much as reading and writing it twice.
  bool kept = false;
  if (result.written && !result.input_linearized) {
    const std::string plain = join_path(scratch.path(), "linearized.pdf");
    qp::write_linearized(source, plain);
    if (fs::file_size(plain, ec) <= input_size && !ec) {
      out.copy_from(plain);
      kept = true;
    }
  }
  if (!kept) out.copy_from(in_file);
  out.commit();
}

}  // namespace pdftools
