#include "qpdf/checked_write.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <vector>

#include "common/io_error.h"
#include "pdftools/error.h"
#include "qpdf/qpdf_error.h"

namespace pdftools::qp {
namespace {

// A file as the end of a qpdf pipeline: buffered writes, each one checked.
class CheckedFile : public Pipeline {
 public:
  explicit CheckedFile(const std::string& path) : Pipeline("checked file", nullptr), path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw io_error(errno, IoSide::Output, "cannot write", path_);
    buffer_.reserve(kBuffer);
  }
  ~CheckedFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void write(unsigned char const* data, size_t len) override {
    if (failure_) {
      // While the failure unwinds, pipelines above ours may still pass on what they hold (the
      // encrypting ones do, from their destructors): a second throw there would end the process.
      if (std::uncaught_exceptions() > 0) return;
      throw *failure_;
    }
    if (buffer_.size() + len > kBuffer) flush();
    if (len >= kBuffer) {
      put(data, len);
    } else {
      buffer_.insert(buffer_.end(), data, data + len);
    }
  }

  // QPDFWriter finishes the pipelines it stacks over ours whenever it pops one, and the call goes
  // down the chain: finish() may come many times while writing goes on, so it does nothing but
  // report an earlier failure. The file is flushed and closed by close(), after the writer is done.
  void finish() override {
    if (failure_ && std::uncaught_exceptions() == 0) throw *failure_;
  }

  // Everything written and the file closed; each step checked. Syncing to the disk is left to
  // AtomicOutput::commit, which does it once before the rename (a second fsync here doubled the
  // cost of writing many small files).
  void close() {
    if (failure_) throw *failure_;
    flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
  }

 private:
  static constexpr size_t kBuffer = 1 << 16;

  void flush() {
    put(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

  void put(unsigned char const* data, size_t len) {
    if (const int err = write_fully(fd_, data, len)) fail(err);
  }

  // The first failure is kept: qpdf may write or finish again on its way out, and the error that
  // reaches the caller must be the one that happened (a full disk), not a consequence of it. A
  // failure found while another unwinds is only kept.
  void fail(int err) {
    failure_ = io_error(err, IoSide::Output, "cannot write", path_);
    if (std::uncaught_exceptions() == 0) throw *failure_;
  }

  std::string path_;
  int fd_ = -1;
  std::optional<Error> failure_;
  std::vector<unsigned char> buffer_;
};

}  // namespace

void write_checked(QPDF& pdf, const std::string& path, const std::function<void(QPDFWriter&)>& setup) {
  CheckedFile file(path);
  try {
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&file);
    if (setup) setup(writer);
    writer.write();
    file.close();
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    // Writing reads the source's remaining objects and streams: failures there are the source's.
    throw read_error(e, pdf.getFilename());
  }
}

}  // namespace pdftools::qp
