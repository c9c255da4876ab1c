#pragma once
// Safe file writing shared by every operation: outputs appear under their final name only when they
// are complete, and scratch files live in a private folder that is always removed.
#include <cstddef>
#include <string>

namespace pdftools {

// A temporary file beside `final_path` (same folder, so the rename is atomic). Where the file system
// can (ext4, xfs, btrfs, tmpfs…) it is an unnamed file (O_TMPFILE) that the kernel drops by itself
// when the process dies, even by SIGKILL; `temp_path()` is then "/proc/self/fd/N", which every
// library of this process can open by name. Elsewhere it is a file with a short name of its own
// (".pt-XXXXXX": a final name near the file-name limit must still work). `commit()` makes sure the
// file is complete (flushed to disk; a ".pdf" is not empty, and when it starts with the PDF header
// it ends with "%%EOF") and only then gives it its final name, replacing an existing file, which a
// failed write therefore never touches. Otherwise the destructor removes it.
// Failures: OutputNotWritable when the folder is missing or read-only, DiskFull when space runs out.
class AtomicOutput {
 public:
  explicit AtomicOutput(std::string final_path);
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  ~AtomicOutput();

  const std::string& temp_path() const { return temp_; }
  const std::string& final_path() const { return final_; }
  // Fills the temporary file with a copy of `file`; failures name the final path (DiskFull…).
  void copy_from(const std::string& file);
  void commit();

 private:
  void link_into_place();

  std::string final_;
  std::string temp_;
  int fd_ = -1;  // the unnamed file, when there is one
  bool committed_ = false;
};

// A private (owner-only) temporary folder, removed with everything in it on destruction. Temporary
// files and folders are also known process-wide, so an interrupted run can remove them
// (remove_temporary_files in pdftools/interrupt.h). Its name carries the process id: the first
// folder a process makes removes those that processes no longer running left behind (killed by
// SIGKILL, or by a crash).
class PrivateTempDir {
 public:
  PrivateTempDir();
  // A private folder inside `parent` (".pt-PID-XXXXXX"), for outputs written there and renamed
  // into place (the same file system); removed like the other. The first one a process makes in a
  // folder removes those there of processes no longer running.
  explicit PrivateTempDir(const std::string& parent);
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  ~PrivateTempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The output `path` stands for: the final name when `path` is the temporary file of an
// AtomicOutput still alive, the folder that holds the private folders (e.g. "/tmp") when `path`
// lies in a private temporary folder, else `path` itself. Failures while writing name what the
// person asked for or the disk that is full, never ".pt-XXXXXX" or "pdftools-XXXXXX/stage.pdf".
std::string output_name(const std::string& path);

// The final name of the AtomicOutput made last on this thread and still alive, or empty.
std::string output_in_progress();

// Writes `size` bytes to `path` as they are (the caller decides about temporary names); every write
// and the close are checked (DiskFull, OutputNotWritable).
void write_bytes(const std::string& path, const void* data, size_t size);

// Writes `data` to `path` through an AtomicOutput.
void write_file_atomically(const std::string& path, const std::string& data);

// The checks of an operation's paths, in one place, so that one mistake gets one code everywhere.

// `path` must name a regular file this process may read. InputMissing when nothing is there (or
// the path is empty), NotPdf for a folder or anything but a regular file (a named pipe is never
// opened), InputNotReadable when permissions forbid reading it.
void require_input_file(const std::string& path);

// `folder` must be an existing folder that files can be created in: OutputNotWritable, saying
// whether it is missing, not a folder, or read-only (permissions or a read-only file system).
void require_output_folder(const std::string& folder);

// Makes `folder` with its missing parents when it does not exist, then checks it as
// require_output_folder does; the failure names the cause (a parent that is a file, a read-only
// parent, a name too long: NameTooLong).
void make_output_folder(const std::string& folder);

// `folder` joined with `name` for an output, refused with NameTooLong when `name` is longer than
// the folder's file system allows (255 bytes on most: 85 Chinese characters).
std::string output_file(const std::string& folder, const std::string& name);

// True when the file at `path` is not empty and, if it starts with the PDF header, ends with
// "%%EOF" (in its last kilobyte): what AtomicOutput::commit asks of a PDF it renames into place.
bool pdf_file_is_whole(const std::string& path);

// The folder part of a path ("." when it has none).
std::string parent_folder(const std::string& path);

// Joins a folder and a name with the platform's separator.
std::string join_path(const std::string& folder, const std::string& name);

}  // namespace pdftools
