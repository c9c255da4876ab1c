/*
 * Turns failed system calls and std::filesystem exceptions into the program's errors, and holds
 * two small file helpers. Both io_error overloads get their code from code_for_errno, which reads
 * the same errno differently for inputs and outputs, and they return the Error for the caller to
 * throw. write_fully gives back a bare errno, which fits that mapping.
 */
#include "common/io_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "common/files.h"

namespace pdftools {

ErrorCode code_for_errno(int err, IoSide side) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ErrorCode::DiskFull;
    // No file can exist under a name the system refuses as too long, so an input counts as
    // missing.
    case ENAMETOOLONG:
      return side == IoSide::Input ? ErrorCode::InputMissing : ErrorCode::NameTooLong;
    case EACCES:
    case EPERM:
      return side == IoSide::Input ? ErrorCode::InputNotReadable : ErrorCode::OutputNotWritable;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return side == IoSide::Input ? ErrorCode::InputMissing : ErrorCode::OutputNotWritable;
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
      return side == IoSide::Input ? ErrorCode::Internal : ErrorCode::OutputNotWritable;
    case EIO:
      return side == IoSide::Input ? ErrorCode::Damaged : ErrorCode::OutputNotWritable;
    default:
      return ErrorCode::Internal;
  }
}

Error io_error(int err, IoSide side, const std::string& doing, const std::string& written_path) {
  const std::string path = side == IoSide::Output ? output_name(written_path) : written_path;
  const ErrorCode code = code_for_errno(err, side);
  const std::string what = doing + " " + path + " (" + std::strerror(err) + ")";
  // An Internal code adds no general sentence in front; the others start with the text of their
  // code.
  return Error(code, code == ErrorCode::Internal ? what : std::string(error_code_text(code)) + ": " + what, path);
}

Error io_error(const std::filesystem::filesystem_error& e, IoSide side, const std::string& path) {
  // Only these two categories carry errno values. A number from another category would be misread
  // by the switch, so it becomes 0 and then Internal.
  const int err = e.code().category() == std::generic_category() || e.code().category() == std::system_category()
                      ? e.code().value()
                      : 0;
  const std::string p = output_name(path.empty() ? e.path1().string() : path);
  const ErrorCode code = err ? code_for_errno(err, side) : ErrorCode::Internal;
  const std::string what = p + " (" + e.code().message() + ")";
  return Error(code, code == ErrorCode::Internal ? what : std::string(error_code_text(code)) + ": " + what, p);
}

bool has_pdf_header(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[1024];
  size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  // The view is bounded by the bytes read, as the buffer has no terminator and a file may be
  // shorter. All five characters must lie within the first 1024 bytes.
  return std::string_view(head, got).find("%PDF-") != std::string_view::npos;
}

int write_fully(int fd, const void* data, size_t len) {
  const auto* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = ::write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno and would loop forever, so it is reported as a full
    // disk.
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    // After a short write of 4 out of 10 bytes, the next call starts at the fifth byte with 6
    // left.
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace pdftools
