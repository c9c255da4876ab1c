// Zip archives through MuPDF's zip writer (Office Open XML packages).
#include "mupdf/context.h"
#include "mupdf/mu.h"

namespace pdftools::mu {

namespace {

struct ZipJob {
  const char* path;
  const std::vector<ZipEntry>* entries;
};

}  // namespace

void write_zip(const std::string& path, const std::vector<ZipEntry>& entries) {
  ZipJob job{path.c_str(), &entries};
  guarded([&job](fz_context* c) {
    fz_zip_writer* zip = nullptr;
    fz_output* out = nullptr;  // the zip writer's once it exists
    fz_buffer* buf = nullptr;
    // A MuPDF error comes back here by longjmp; fz_var keeps the latest values of these pointers
    // readable in fz_always.
    fz_var(zip);
    fz_var(out);
    fz_var(buf);
    fz_try(c) {
      out = new_file_output(c, job.path);
      zip = fz_new_zip_writer_with_output(c, out);
      for (const ZipEntry& e : *job.entries) {
        buf = fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(e.data.data()),
                                             e.data.size());
        fz_write_zip_entry(c, zip, e.name.c_str(), buf, e.compress);
        fz_drop_buffer(c, buf);
        // Already dropped: without the reset, an error while making the next buffer would have
        // fz_always drop this one again.
        buf = nullptr;
      }
      // Writes the archive's central directory, so it has to follow the last entry and precede the
      // closing of the output.
      fz_close_zip_writer(c, zip);
      close_file_output(c, out);
    }
    fz_always(c) {
      fz_drop_buffer(c, buf);
      if (zip) {
        fz_drop_zip_writer(c, zip);
      } else {
        fz_drop_output(c, out);
      }
    }
    fz_catch(c) { fz_rethrow(c); }
  });
}

}  // namespace pdftools::mu
