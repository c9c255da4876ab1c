#pragma once
// File-system failures mapped to error codes, once, where they are caught: a full disk is DiskFull
// wherever it happens, a missing or read-only output folder is OutputNotWritable, a missing input is
// InputMissing.
#include <cstddef>
#include <filesystem>
#include <string>

#include "pdftools/error.h"

namespace pdftools {

// Which side of an operation the path is on: the same errno means different things for each.
enum class IoSide { Input, Output };

// The code for a failed system call (`err` is an errno value).
ErrorCode code_for_errno(int err, IoSide side);

// An Error for a failed system call, a sentence that names the file: "the disk is full: `doing`
// `path` (No space left on device)". On the output side, an output's temporary file is named by
// the output's final name.
Error io_error(int err, IoSide side, const std::string& doing, const std::string& path);

// The same for a std::filesystem failure.
Error io_error(const std::filesystem::filesystem_error& e, IoSide side, const std::string& path);

// Writes all `len` bytes to `fd`, going on after short writes and interrupted calls. Returns 0,
// or the errno of the failure (ENOSPC for a write that takes nothing).
int write_fully(int fd, const void* data, size_t len);

// True when the first kilobyte of the file holds the "%PDF-" header (readers accept junk before it).
bool has_pdf_header(const std::string& path);

}  // namespace pdftools
