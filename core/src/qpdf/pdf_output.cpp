/*
 * Writes PDF bytes once and sends them to one or more files, each behind a Sink that buffers,
 * checks and counts them. The body comes first: begin_object() notes the first file's position as
 * the object's offset, and emit() repeats the same bytes to each live file, so one list of offsets
 * serves them all. A Tail then adds objects to a single file under its own offsets, and close()
 * joins both lists into the cross-reference table. Body output has to be finished before a tail
 * writes, or the shared offsets would no longer fit that file.
 */
#include "qpdf/pdf_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "common/io_error.h"

namespace pdftools::qp {

namespace {

constexpr size_t kSinkBuffer = 1 << 20;

}  // namespace

void put_name(std::string& out, const std::string& name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '/';
  for (size_t i = 1; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    // A delimiter, a blank, a control byte or one above 126 would end or garble the name, so it is
    // written as # and two hex digits: "/A B" becomes "/A#20B".
    if (c < 33 || c > 126 || std::strchr("()<>[]{}/%#", c)) {
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

void put_int(std::string& out, long long v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void put_ref(std::string& out, int n) {
  put_int(out, n);
  out += " 0 R";
}

// One output file: buffered writes, each checked; the position is what has been written so far.
class PdfOutput::Sink {
 public:
  explicit Sink(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw io_error(errno, IoSide::Output, "cannot write", path_);
    buffer_.reserve(kSinkBuffer);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool live() const { return fd_ >= 0 && !failure_; }
  uint64_t pos() const { return pos_; }
  const std::optional<Error>& failure() const { return failure_; }

  void write(const char* data, size_t n) {
    // Counts bytes still in the buffer too, so an offset taken before a flush is already the final
    // one.
    pos_ += n;
    // Older bytes have to reach the file first, because a block of kSinkBuffer or more skips the
    // buffer.
    if (buffer_.size() + n > kSinkBuffer) flush();
    if (n >= kSinkBuffer) {
      put(data, n);
    } else {
      buffer_.insert(buffer_.end(), data, data + n);
    }
  }

  void flush() {
    put(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

  // Overwrites bytes already flushed (the header's version, known only at the end).
  void patch(uint64_t at, const std::string& bytes) {
    if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(bytes.size())) {
      fail(errno ? errno : EIO);
    }
  }

  void close() {
    const int fd = fd_;
    // Cleared before the call, so that the destructor does not close the descriptor again when
    // fail() throws.
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
  }

  // Gives the file up after `e`: emptied at once, so that the space it took serves the others.
  void drop(const Error& e) {
    failure_ = e;
    buffer_.clear();
    if (fd_ >= 0) {
      if (::ftruncate(fd_, 0) != 0) {
        // Nothing more to do: the file goes with its temporary name.
      }
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  void put(const char* data, size_t len) {
    if (const int err = write_fully(fd_, data, len)) fail(err);
  }

  [[noreturn]] void fail(int err) { throw io_error(err, IoSide::Output, "cannot write", path_); }

  std::string path_;
  int fd_ = -1;
  uint64_t pos_ = 0;
  std::vector<char> buffer_;
  std::optional<Error> failure_;
};

PdfOutput::PdfOutput(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    // A path that cannot be opened throws here whichever its place; dropping a later file applies
    // to emit() only.
    sinks_.push_back(std::make_unique<Sink>(path));
    note_identity(path);
  }
  // The version is set when the file ends, once every source's is known.
  emit("%PDF-1.3\n%\xbf\xf7\xa2\xfe\n");
}

PdfOutput::~PdfOutput() = default;

int PdfOutput::reserve() { return next_++; }

int PdfOutput::next() const { return next_; }

void PdfOutput::emit(const char* p, size_t n) {
  for (size_t i = 0; i < sinks_.size(); ++i) {
    Sink& s = *sinks_[i];
    if (!s.live()) continue;
    try {
      s.write(p, n);
    } catch (const Error& e) {
      if (i == 0) throw;
      s.drop(e);
    }
  }
}

void PdfOutput::begin_object(int n) {
  // Numbers skipped so far get offset 0, which close() reads as not written; no object can start
  // there, since the header does.
  if (static_cast<size_t>(n) >= offsets_.size()) offsets_.resize(static_cast<size_t>(n) + 1, 0);
  offsets_[static_cast<size_t>(n)] = sinks_[0]->pos();
  char head[32];
  auto [end, ec] = std::to_chars(head, head + 20, n);
  std::memcpy(end, " 0 obj\n", 7);
  emit(head, static_cast<size_t>(end - head) + 7);
}

void PdfOutput::note_version(const std::string& v) {
  // With one digit on each side of the dot, comparing text orders versions rightly, and the three
  // characters fit exactly over the header's: after "1.7", a "1.5" changes nothing.
  if (v.size() == 3 && v[1] == '.' && v > version_ && v <= "2.0") version_ = v;
}

void PdfOutput::note_identity(const std::string& text) {
  for (unsigned char c : text) id_hash_ = (id_hash_ ^ c) * 1099511628211ull;
}

bool PdfOutput::live(size_t index) const { return sinks_.at(index)->live(); }

const std::optional<Error>& PdfOutput::failure(size_t index) const { return sinks_.at(index)->failure(); }

PdfOutput::Tail PdfOutput::tail(size_t index) {
  Tail t(*this, index);
  // Tails of different files may hand out the same numbers, since a number only has to be unique
  // within its file.
  t.next_ = next_;
  return t;
}

void PdfOutput::Tail::object(int n, const std::string& body) {
  Sink& s = *out_.sinks_.at(index_);
  offsets_.emplace_back(n, s.pos());
  std::string text;
  put_int(text, n);
  text += " 0 obj\n";
  text += body;
  text += "\nendobj\n";
  s.write(text.data(), text.size());
}

void PdfOutput::close(Tail& tail, int root, int info) {
  Sink& s = *sinks_.at(tail.index_);
  if (!s.live()) return;
  // Either side may have reserved numbers after the tail was made.
  const int size = std::max(tail.next_, next_);
  std::vector<uint64_t> at(static_cast<size_t>(size), 0);
  std::copy(offsets_.begin(), offsets_.begin() + std::min<ptrdiff_t>(static_cast<ptrdiff_t>(offsets_.size()), size),
            at.begin());
  for (const auto& [n, offset] : tail.offsets_) at[static_cast<size_t>(n)] = offset;

  const uint64_t xref_at = s.pos();
  std::string out = "xref\n0 ";
  put_int(out, size);
  out += "\n0000000000 65535 f \n";
  char line[24];
  for (int n = 1; n < size; ++n) {
    // Every number is written; a hole would be a fault of ours, shown to readers as a free entry.
    const uint64_t offset = at[static_cast<size_t>(n)];
    // Readers find entries by position, so each takes exactly 20 bytes: offset 1234 gives
    // "0000001234 00000 n", a blank and a newline.
    std::snprintf(line, sizeof line, offset ? "%010llu 00000 n \n" : "%010llu 00001 f \n",
                  static_cast<unsigned long long>(offset));
    out.append(line, 20);
    if (out.size() > kSinkBuffer) {
      s.write(out.data(), out.size());
      out.clear();
    }
  }
  char id[40];
  std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(id_hash_),
                static_cast<unsigned long long>(id_hash_ * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(size)));
  out += "trailer\n<</Size ";
  put_int(out, size);
  out += "/Root ";
  put_ref(out, root);
  if (info) {
    out += "/Info ";
    put_ref(out, info);
  }
  out += "/ID[<" + std::string(id) + "><" + std::string(id) + ">]>>\nstartxref\n";
  put_int(out, static_cast<long long>(xref_at));
  out += "\n%%EOF\n";
  s.write(out.data(), out.size());
  s.flush();
  // The patch goes straight to the file at byte 5, just after "%PDF-"; without the flush before
  // it, buffered header bytes could later overwrite it.
  if (version_ != "1.3") s.patch(5, version_);
  s.close();
}

}  // namespace pdftools::qp
