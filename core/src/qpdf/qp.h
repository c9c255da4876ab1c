#pragma once
// qpdf services for the rest of the library, without qpdf types: password protection and stamping
// (the page assembly has a header of its own, page_assembly.h). Nothing outside core/src/qpdf
// includes qpdf. Every call throws pdftools::Error with a readable message naming the file that
// failed; damaged files are repaired where qpdf can, and its warnings stay quiet.
// Outputs go to the exact path given: callers pass an AtomicOutput's temporary path and commit.
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "pdftools/progress.h"

namespace pdftools::qp {

// Writes every page of `input` (opened with `source_password`, which a file that needs none
// ignores) into a new document at `output`, encrypted with the standard security handler and
// `user_password` as given (empty allowed), the
// same text as owner password, so readers cannot open it without the user password; every
// permission granted. Printable ASCII passwords get AES-128 (R4); any other (Chinese, accented)
// AES-256 (R6) with the password as UTF-8, the only form every reader agrees on. Outline and
// document information are not carried. Progress in pages.
void write_encrypted_pages(const std::string& input, const std::string& source_password, const std::string& output,
                           const std::string& user_password, const Progress& progress = {});

// Opens `input` with `password` and writes it unchanged but without encryption to `output`.
// Progress in pages.
void write_decrypted(const std::string& input, const std::string& password, const std::string& output,
                     const Progress& progress = {});

// The matrix that places a stamp drawn for an upright A4 sheet on a page as the viewer sees it:
// its lower left on the lower left of the visible box [x0 y0 x1 y1] (the crop box), turned
// against `rotate` (the page's /Rotate) so that it stands upright on screen, scaled to the visible
// size (unscaled between 0.8 and 1.25 times what an upright A4 sheet holds, so A4 and Letter get
// it as drawn). No matrix (nullopt) when the stamp goes on untransformed.
std::optional<std::array<double, 6>> stamp_placement(double x0, double y0, double x1, double y1, int rotate);

// Writes every page of `input` (opened with `password`) into a new document at `output`, with its
// source's protection, with the first page of `stamp` drawn over it as a form XObject placed by stamp_placement: each page's own
// content is wrapped in q/Q, its size, boxes and /Rotate are kept and content streams are
// Flate-compressed. Outline and document information are not carried. Progress in pages.
// `stamp` gives the stamp file's path; it is called once the source has been read, so the stamp may
// be made meanwhile on another thread.
void write_overlaid(const std::string& input, const std::string& password, const std::function<std::string()>& stamp,
                    const std::string& output, const Progress& progress = {});

}  // namespace pdftools::qp
