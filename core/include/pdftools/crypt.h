#pragma once
// Password protection and removal. Shared by the window's encryption tab and `pdf_tools encrypt` /
// `pdf_tools decrypt`. The output folder must exist; neither call makes folders. Each writes one
// file, under a temporary name renamed into place when complete (so the source may be that very
// file), replacing an existing one. Inputs are never modified; passwords are never printed or
// logged. Failures throw pdftools::Error with one clear message and leave no output.

#include <string>

#include "pdftools/progress.h"

namespace pdftools {

// Writes output_pdf + "/加密.pdf": every page of `input_pdf` (read without a password; damaged
// files repaired where possible) in a new document encrypted with the standard security handler,
// user password `password` exactly as given (empty allowed: readers then open it without asking)
// and every permission granted. Printable ASCII passwords get AES-128 (R4); a password with other
// characters (Chinese, accented letters) gets AES-256 (R6), where the password is UTF-8 and every
// reader agrees on it (with 128 bits they do not). Outline and document information are not carried.
// `output_pdf` is the output folder. A source that needs a password is refused (WrongPassword).
void add_encrypt(const std::string& input_pdf, const std::string& output_pdf, const std::string& password, const Progress& progress = {});

struct EncryptOptions {
  std::string source_password;          // opens a protected source (one that opens without needs none)
  std::string output_name = "加密.pdf";  // the file written in the output folder
};
// The same with options; in a run over several files each gets its own name (encrypted_name).
void add_encrypt(const std::string& input_pdf, const std::string& output_pdf, const std::string& password,
                 const EncryptOptions& options, const Progress& progress = {});

// The output name for `input_pdf` in a run over several files: base name + "-加密.pdf", beside the
// decrypted copy's "-解密.pdf" (the one name "加密.pdf" would have each file replace the last).
std::string encrypted_name(const std::string& input_pdf);

// Writes out_path + "/" + get_file_name(in_path) + "-解密.pdf": `in_path` opened with `pwd` (the
// empty text for none) and saved without encryption, pages, outline and metadata unchanged. An
// unencrypted source is copied as it is. A wrong password is refused (Error WrongPassword). A
// non-ASCII password is taken as UTF-8, and for 128-bit files also in PDFDocEncoding and GB18030,
// the forms other programs encrypt such passwords in.
// Both report progress in pages; a cancelled run leaves no output.
void remove_pwd(const std::string& in_path, const std::string& out_path, const std::string& pwd, const Progress& progress = {});

}  // namespace pdftools
