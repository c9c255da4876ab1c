#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "pdftools/error.h"

namespace fs = std::filesystem;

namespace pdftools {

std::string parent_folder(const std::string& path) {
  fs::path p = fs::path(path).parent_path();
  return p.empty() ? std::string(".") : p.string();
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return (fs::path(folder) / name).string();
}

AtomicOutput::AtomicOutput(std::string final_path) : final_(std::move(final_path)) {
  fs::path p(final_);
  std::string name = p.filename().string();
  name.insert(0, 1, '.');
  name.append(".part-XXXXXX");
  std::string tmpl = (p.parent_path() / name).string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    throw Error("cannot write into the folder of " + final_ + ": " + std::strerror(errno));
  }
  // mkstemp makes the file owner-only; a finished output gets the usual permissions.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  temp_ = tmpl;
}

AtomicOutput::~AtomicOutput() {
  if (!committed_) std::remove(temp_.c_str());
}

void AtomicOutput::commit() {
  if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
    throw Error("cannot write " + final_ + ": " + std::strerror(errno));
  }
  committed_ = true;
}

PrivateTempDir::PrivateTempDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / "pdftools-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {  // mkdtemp creates the folder with mode 0700
    throw Error(std::string("cannot create a private temporary folder: ") + std::strerror(errno));
  }
  path_ = tmpl;
}

PrivateTempDir::~PrivateTempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_bytes(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw Error("cannot write " + path + ": " + std::strerror(errno));
  bool ok = std::fwrite(data, 1, size, f) == size;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) throw Error("cannot write " + path + ": " + std::strerror(errno));
}

void write_file_atomically(const std::string& path, const std::string& data) {
  AtomicOutput out(path);
  write_bytes(out.temp_path(), data.data(), data.size());
  out.commit();
}

}  // namespace pdftools
