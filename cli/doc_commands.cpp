// Commands of the document tools: metadata, text, HTML, page images, images to PDF.
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "pdftools/convert.h"
#include "pdftools/doc_tools.h"
#include "pdftools/file_name.h"

namespace {

using Show = std::string (*)(const pdftools::Document& doc, const pdftools::Progress& progress);
using Routine = void (*)(const std::string&, const std::string&, const pdftools::ConvertOptions&,
                         const pdftools::Progress&);

// A command FILE... [-p PASSWORD] [-o OUTPUT_DIR]: prints what `show` makes of each document in
// turn, or, with -o, writes it to OUTPUT_DIR/<name><suffix> through `routine`.
void add_text_command(CLI::App& app, const char* name, const char* help, Show show, const char* suffix,
                      Routine routine) {
  auto* cmd = app.add_subcommand(name, help);
  // Held by shared pointers because parsing fills these values and the callback reads them after
  // this function has returned.
  auto files = std::make_shared<std::vector<std::string>>();
  auto password = std::make_shared<std::string>();
  auto output = std::make_shared<std::string>();
  cmd->add_option("filename", *files, "The documents (PDF or any format MuPDF reads; a folder stands for its PDFs)")
      ->required();
  cmd->add_option("-p,--password", *password, "Password of encrypted documents");
  cmd->add_option("-o,--output", *output,
                  std::string("Write each document to OUTPUT/<name>") + suffix + " instead of printing it");
  cmd->callback([=] {
    pdftools::BatchOptions options;
    // An empty `output` means -o was not given, and this test picks the mode: printing through
    // `show`, or writing files through `routine`. The task below repeats the same test, so the two
    // must stay in step.
    if (output->empty()) {
      options.workers = 1;  // printed one after another, in order
    } else {
      // Set only when files are written, since printed documents have no output path. With -o out
      // and the base name "report", the text command gives "out/report.txt".
      options.output_of = [=](const std::string& file) { return *output + "/" + pdftools::output_base_name(file) + suffix; };
    }
    run_files(*files, pdftools::kPdfFiles, [=](const std::string& file, const pdftools::Progress& progress) {
      if (!output->empty()) {
        routine(file, *output, pdftools::ConvertOptions{*password}, progress);
        return std::vector<std::string>{*output + "/" + pdftools::output_base_name(file) + suffix};
      }
      // The whole text is built before any of it is printed, so a document that fails halfway
      // leaves no partial text on stdout.
      const std::string shown = show(pdftools::get_doc(file, *password), progress);
      std::cout << shown << '\n';
      // Nothing was written to disk, so there is no path to report.
      return std::vector<std::string>{};
    }, options);
  });
}

std::string text_of(const pdftools::Document& doc, const pdftools::Progress& progress) {
  doc.page_count();  // a password that does not open it is said here
  return pdftools::get_text(doc, progress);
}

std::string html_of(const pdftools::Document& doc, const pdftools::Progress& progress) {
  // The count itself is dropped; the call is made so that a wrong password fails here, as in
  // text_of.
  doc.page_count();
  return pdftools::get_html(doc, progress);
}

void add_pdf2images(CLI::App& app) {
  auto* cmd = app.add_subcommand("pdf2images", "Render every page at 72 dpi as 1.png, 2.png, ... (or .jpg)");
  auto files = std::make_shared<std::vector<std::string>>();
  auto password = std::make_shared<std::string>();
  auto output = std::make_shared<std::string>();
  auto type = std::make_shared<std::string>("png");
  auto dpi = std::make_shared<int>(72);
  cmd->add_option("filename", *files, "The documents to render (a folder stands for its PDFs)")->required();
  cmd->add_option("-p,--password", *password, "Password of encrypted documents");
  cmd->add_option("-o,--output", *output,
                  "Folder for the images (default: beside each document, named after it; with several documents, "
                  "a folder named after each inside this one)");
  // Any other value fails while parsing, so the task sees only "png" or "jpg".
  cmd->add_option("-t,--type", *type, "Image format: png (default) or jpg")->check(CLI::IsMember({"png", "jpg"}));
  cmd->add_option("--dpi", *dpi, "Resolution of the images in dots per inch (default 72)")
      ->check(CLI::Range(pdftools::kMinPageImageDpi, pdftools::kMaxPageImageDpi));
  cmd->callback([=] {
    // Expanded here, ahead of run_files, because the layout of the output depends on the number of
    // documents: one folder holding three PDFs counts as three, not one.
    const auto inputs = pdftools::expand_inputs(*files, pdftools::kPdfFiles);
    const bool several = inputs.size() > 1;
    // Picks the image folder. A single document uses the -o folder itself, and without -o the
    // empty string is passed on, which stands for the default place beside the document. Several
    // documents with -o get a subfolder each: "a.pdf" and "b.pdf" go to "out/a" and "out/b", since
    // both would otherwise write a "1.png" into the same folder.
    const auto folder_of = [=](const std::string& file) {
      if (!several || output->empty()) return *output;
      return *output + "/" + pdftools::output_base_name(file);
    };
    pdftools::BatchOptions options;
    options.workers = 1;  // the pages of one document already render on every core
    // Only in this case does each document have a folder of its own to name. Otherwise folder_of
    // returns `*output` unchanged, which is either the shared -o folder or empty.
    if (several && !output->empty()) options.output_of = folder_of;
    run_files(inputs, pdftools::kPdfFiles, [=](const std::string& file, const pdftools::Progress& progress) {
      pdftools::PageImageOptions images;
      images.output = folder_of(file);
      images.type = *type;
      images.password = *password;
      images.dpi = *dpi;
      auto written = pdftools::convert_pdf_to_images(file, images, progress);
      // Said after the conversion has returned, so the number is that of the paths it handed back:
      // 12 paths read "converted to 12 images." A conversion that throws says nothing here.
      progress.note(pdftools::Note::Kind::info,
                    "PDF file " + file + " converted to " + std::to_string(written.size()) + " images.");
      return written;
    }, options);
  });
}

}  // namespace

void add_doc_commands(CLI::App& app) {
  {
    // Takes one document and works without run_files, so a failure goes straight to main(), which
    // prints the "Error:" line.
    auto* cmd = app.add_subcommand("pdfmeta", "Print the metadata and the page count");
    auto filename = std::make_shared<std::string>();
    auto password = std::make_shared<std::string>();
    cmd->add_option("filename", *filename, "The document (PDF or any format MuPDF reads)")->required();
    cmd->add_option("-p,--password", *password, "Password of an encrypted document");
    cmd->callback([=] {
      for (const auto& entry : pdftools::get_info(pdftools::get_doc(*filename, *password)))
        std::cout << entry.key << ": " << entry.value_text() << '\n';
    });
  }
  // `text_of` serves the printing mode and `pdf2txt` the -o mode of the same command, so a change
  // to the text usually concerns both.
  add_text_command(app, "pdf2text", "Print the plain text of every page", text_of, ".txt", pdftools::pdf2txt);
  add_text_command(app, "pdf2html", "Print one HTML page holding the text of every page", html_of, ".html",
                   pdftools::pdf_cv_html);
  add_pdf2images(app);
  {
    auto* cmd = app.add_subcommand("images2pdf", "Bind the images of a folder into one PDF, one page per image at 100 dpi");
    auto folder = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    cmd->add_option("folder", *folder, "Folder of the images (taken in the order of their names)")->required();
    // Required, unlike -o of the other commands here, because there is no default name for the
    // bound PDF.
    cmd->add_option("-o,--output", *output, "PDF filename.")->required();
    cmd->callback([=] {
      pdftools::make_pdf_from_images(*folder, *output, cli_progress());
      // Reached only when the PDF was made, since a failure leaves the callback as an exception.
      // main() flushes stdout after parsing and fails the command if this line could not be
      // written.
      std::cout << "PDF file " << *output << " created.\n";
    });
  }
}
