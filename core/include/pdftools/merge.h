#pragma once
// Folder merge with one bookmark per file: every ".pdf" under a folder (subfolders included), in
// the order of the first number in each file's name, into "merge.pdf", and the same document with
// one top-level bookmark per source into "merge_bookmark.pdf", both in the output folder.
// Shared by the window's merge tab and `pdf_tools merge`.
#include <optional>
#include <string>

#include "pdftools/progress.h"
#include <string_view>
#include <vector>

namespace pdftools {

// One bookmark entry of a merge run: level (always 1 here), title (the source's file name without
// ".pdf", no folder), the 1-based page in the merged document where the source starts.
struct TocEntry {
  int level = 1;
  std::string title;
  int page = 1;
};

// The state one merge run shares between its steps; execute_merger sets it afresh every call.
struct MergeRun {
  std::vector<TocEntry> tocs;  // filled by add_pdf, in merge order
  std::string path;            // the source folder
  std::string new_path;        // the output folder
  std::string pwd;             // the password for encrypted sources, trimmed
};

// Runs the whole merge: makes `new_path` (with missing parents), then add_pdf and add_page_index.
// `pwd` opens every encrypted source; white space around it is dropped. Returns nothing on
// success. When collecting, merging or bookmarking fails, notes the error's text and returns it:
// a source folder that is missing or holds no ".pdf" file, sources that have no page at all, a source that cannot be read (damaged files are repaired where possible), a
// password that does not open a source. Nothing is then written, except that "merge.pdf" stays
// when only the bookmark step failed. Skipped with a note each: a source without pages
// (no bookmark), an entry named ".pdf" that is not a regular file (a named pipe is never read), and
// "merge.pdf" / "merge_bookmark.pdf" of the output folder when it lies inside the source folder
// (a re-run does not merge its previous results). Both outputs are written from the merged
// document in memory. Throws pdftools::Error (no text returned) when the output folder cannot be
// made, the empty text included, and Error(Cancelled) when `progress` cancels (reported in source
// files done of all). Decrypted data never reaches the disk; outputs appear by rename when
// complete, replacing earlier ones.
std::optional<std::string> execute_merger(const std::string& path, const std::string& new_path,
                                          const std::string& pwd, const Progress& progress = {});

// What a merge wrote and what it left out.
struct MergeResult {
  std::string merged;                // new_path/"merge.pdf"
  std::string bookmarked;            // new_path/"merge_bookmark.pdf"
  std::vector<std::string> skipped;  // sources left out, full paths, in the order met
};

// The same merge, for front ends that tell failures by their code: every failure is thrown (a
// read-only output folder is OutputNotWritable, a source the password does not open
// WrongPassword …), nothing is returned as text. Each source left out is also noted through
// `progress` (Note::Kind::skipped, its console line as text, its path). Nothing is printed.
MergeResult merge_folder(const std::string& path, const std::string& new_path, const std::string& pwd,
                         const Progress& progress = {});

// Collects and sorts the sources of `run.path`, writes new_path/"merge.pdf" with all their pages in
// order and fills `run.tocs`, skipping as execute_merger does. Files are read one at a time: any
// number of sources, memory for the output's objects (stream data is read from the sources as the
// output is written). Throws pdftools::Error.
void add_pdf(MergeRun& run);

// Writes new_path/"merge_bookmark.pdf": new_path/"merge.pdf" with its outline kept and `run.tocs`
// appended after it as top-level bookmarks. Throws pdftools::Error.
void add_page_index(const MergeRun& run);

// What get_all_file_name found, in walk order: names with extension, full paths (folder joined with
// the name by the platform's separator), and each file's folder relative to the walked folder
// ("" for the folder itself).
struct FileListing {
  std::vector<std::string> names;
  std::vector<std::string> paths;
  std::vector<std::string> folders;
  // Entries with an accepted extension that are not regular files (named pipes, devices, dangling
  // links), full paths: never read.
  std::vector<std::string> skipped;
};

// Walks `file_dir` top-down: its own files first, then each subfolder with everything below it;
// names within a folder in byte order, symbolic links to folders not followed. A regular file
// (or a link to one) qualifies when
// its extension (from the last "." of its name; leading dots do not count) equals one of `prop`
// exactly, letter case included: ".pdf" takes a.pdf, not a.PDF. A missing folder gives nothing;
// an unreadable subfolder throws pdftools::Error.
FileListing get_all_file_name(const std::string& file_dir, const std::vector<std::string>& prop);

// Sort key of a file name or path: the value of the first run of Unicode decimal digits (full-width
// and other scripts by digit value) in its base name (get_file_name), compared exactly whatever its
// length; 999999999 when the base name has no digit.
struct NameKey {
  std::string number;  // ASCII digits without leading zeros ("0" for zero)
  bool operator<(const NameKey& other) const;
  bool operator==(const NameKey& other) const = default;
};
NameKey sort_name(std::string_view name);

}  // namespace pdftools
