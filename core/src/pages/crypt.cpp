/*
 * Makes an encrypted or a decrypted copy of one PDF inside an output folder. Both directions check
 * for cancellation and for the input first, then write to the temporary path of an `AtomicOutput`.
 * The commit comes last, so an exception while writing leaves the result uncommitted.
 */
#include "pdftools/crypt.h"

#include "common/files.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"
#include "qpdf/qp.h"

namespace pdftools {
namespace {

std::string output_in(const std::string& folder, const std::string& name) {
  require_output_folder(folder);
  return output_file(folder, name);
}

}  // namespace

void add_encrypt(const std::string& input_pdf, const std::string& output_pdf, const std::string& password,
                 const Progress& progress) {
  add_encrypt(input_pdf, output_pdf, password, EncryptOptions{}, progress);
}

void add_encrypt(const std::string& input_pdf, const std::string& output_pdf, const std::string& password,
                 const EncryptOptions& options, const Progress& progress) {
  progress.check();
  require_input_file(input_pdf);
  // Despite its name, `output_pdf` is used as the folder here; the file name comes from
  // `options.output_name`.
  AtomicOutput out(output_in(output_pdf, options.output_name));
  qp::write_encrypted_pages(input_pdf, options.source_password, out.temp_path(), password, progress);
  out.commit();
}

std::string encrypted_name(const std::string& input_pdf) { return output_base_name(input_pdf) + "-加密.pdf"; }

void remove_pwd(const std::string& in_path, const std::string& out_path, const std::string& pwd, const Progress& progress) {
  progress.check();
  require_input_file(in_path);
  AtomicOutput out(output_in(out_path, output_base_name(in_path) + "-解密.pdf"));
  qp::write_decrypted(in_path, pwd, out.temp_path(), progress);
  out.commit();
}

}  // namespace pdftools
