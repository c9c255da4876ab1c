#pragma once
// Writing PDF files object by object, straight to disk: the page assembly serialises each object
// once it is reached and forgets it, so memory holds offsets, not the document.
//
// One body can go to several files at once (the folder merge writes the plain document and the
// same with bookmarks): the bytes are made once and written to each. The first file is the main
// one: a failure writing it stops everything. A later file that fails (a full disk) is emptied
// and dropped while the others go on; failure() says what happened to it. Each file then gets a
// tail of its own (objects only it holds, the cross-reference table, the trailer).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdftools/error.h"

namespace pdftools::qp {

// PDF syntax for the serialiser: names with # escapes, integers and references without the locale.
void put_name(std::string& out, const std::string& name);  // `name` with its leading "/"
void put_int(std::string& out, long long v);
void put_ref(std::string& out, int n);  // "n 0 R"

class PdfOutput {
 public:
  // Creates (or truncates) every file of `paths` and writes the header.
  explicit PdfOutput(const std::vector<std::string>& paths);
  PdfOutput(const PdfOutput&) = delete;
  PdfOutput& operator=(const PdfOutput&) = delete;
  ~PdfOutput();

  // A fresh object number (numbers 1 and 2 are taken: page tree and catalog).
  int reserve();
  int next() const;
  // The body, written to every live file: object `n` starts here (its offset is recorded).
  void begin_object(int n);
  void emit(const char* data, size_t n);
  void emit(const std::string& s) { emit(s.data(), s.size()); }

  // The header's version becomes the newest seen ("1.3" .. "2.0").
  void note_version(const std::string& version);
  // Mixed into the document's ID.
  void note_identity(const std::string& text);

  // The tail of file `index`: objects written to that file only, numbered from `first_tail`
  // (at least next()) or 1 and 2, then the cross-reference table and the trailer with `root` and
  // `info` (0: none). Closes the file; a dropped file is left alone.
  class Tail {
   public:
    int reserve() { return next_++; }
    void object(int n, const std::string& body);  // "n 0 obj\n" body "\nendobj\n"

   private:
    friend class PdfOutput;
    Tail(PdfOutput& out, size_t index) : out_(out), index_(index) {}
    PdfOutput& out_;
    size_t index_;
    int next_ = 0;
    std::vector<std::pair<int, uint64_t>> offsets_;
  };
  bool live(size_t index) const;
  Tail tail(size_t index);
  void close(Tail& tail, int root, int info);
  const std::optional<Error>& failure(size_t index) const;

 private:
  class Sink;
  std::vector<std::unique_ptr<Sink>> sinks_;
  std::vector<uint64_t> offsets_{0, 0, 0};
  int next_ = 3;
  std::string version_ = "1.3";
  uint64_t id_hash_ = 1469598103934665603ull;
};

}  // namespace pdftools::qp
