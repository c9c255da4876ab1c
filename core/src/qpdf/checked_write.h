#pragma once
// Writing a QPDF to a file with every failure reported. QPDFWriter given a file name does not
// report a failed final write (a full disk leaves a truncated file and write() returns normally),
// so it writes here through a pipeline of ours that checks every write, the flush and the close
// (AtomicOutput::commit then syncs the file to the disk before renaming it into place).
#include <functional>
#include <string>

class QPDF;
class QPDFWriter;

namespace pdftools::qp {

// Writes `pdf` to `path` (created or truncated); `setup` configures the writer before it runs.
// Throws Error DiskFull when space runs out, OutputNotWritable when the file cannot be created or
// written, and the mapped read error when qpdf fails on the source's content.
void write_checked(QPDF& pdf, const std::string& path, const std::function<void(QPDFWriter&)>& setup = {});

}  // namespace pdftools::qp
