// Password protection: writing a document encrypted, and without its encryption.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>

#include "qpdf/open.h"
#include "qpdf/qp.h"

namespace pdftools::qp {
namespace {

bool is_printable_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace

void write_encrypted_pages(const std::string& input, const std::string& source_password, const std::string& output,
                           const std::string& user_password, const Progress& progress) {
  auto src = open_file(input, source_password);
  const long long total = static_cast<long long>(pages_required(*src, input).size());  // a broken page tree fails here
  keep_only_pages(*src);
  write_with_progress(*src, output, progress, 0, total, total, [&](QPDFWriter& w) {
    // Owner = user: an empty owner password would let any reader open the file without one.
    const char* pw = user_password.c_str();
    if (is_printable_ascii(user_password)) {
      w.setR4EncryptionParametersInsecure(pw, pw, true, true, true, true, true, true, qpdf_r3p_full, true, true);
    } else {
      // 128-bit encryption keeps the password as PDFDocEncoding bytes, where readers disagree
      // beyond ASCII (MuPDF cannot open a Chinese one); 256-bit AES defines it as UTF-8, which
      // qpdf, MuPDF and poppler all read.
      w.setR6EncryptionParameters(pw, pw, true, true, true, true, true, true, qpdf_r3p_full, true);
    }
  });
}

void write_decrypted(const std::string& input, const std::string& password, const std::string& output,
                     const Progress& progress) {
  // The password as typed only: removing protection must not succeed on a guess.
  auto q = open_file(input, password, false);
  const long long total = static_cast<long long>(pages_required(*q, input).size());
  write_with_progress(*q, output, progress, 0, total, total, [](QPDFWriter& w) { w.setPreserveEncryption(false); });
}

}  // namespace pdftools::qp
