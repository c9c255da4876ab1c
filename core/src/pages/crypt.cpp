#include "pdftools/crypt.h"

#include <filesystem>
#include <system_error>

#include "common/files.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"
#include "qpdf/qp.h"

namespace pdftools {
namespace {

std::string output_in(const std::string& folder, const std::string& name) {
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
    throw Error(ErrorCode::OutputNotWritable, "the output folder does not exist: " + folder, folder);
  }
  return join_path(folder, name);
}

}  // namespace

void add_encrypt(const std::string& input_pdf, const std::string& output_pdf, const std::string& password, const Progress& progress) {
  progress.check();
  AtomicOutput out(output_in(output_pdf, "加密.pdf"));
  qp::write_encrypted_pages(input_pdf, out.temp_path(), password, progress);
  out.commit();
}

void remove_pwd(const std::string& in_path, const std::string& out_path, const std::string& pwd, const Progress& progress) {
  progress.check();
  AtomicOutput out(output_in(out_path, output_base_name(in_path) + "-解密.pdf"));
  qp::write_decrypted(in_path, pwd, out.temp_path(), progress);
  out.commit();
}

}  // namespace pdftools
