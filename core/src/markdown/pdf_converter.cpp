// The Markdown conversion driver: analyse, cut into piles, write.
#include <filesystem>
#include <iostream>
#include <memory>

#include "markdown/parser.h"
#include "markdown/syntax.h"
#include "markdown/writer.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"
#include "pdftools/markdown.h"

namespace pdftools {

std::string pdf2markdown(const std::string& in_file, const std::string& out_file, bool gitbook, const Progress& progress) {
  progress.check();
  markdown::Parser parser(in_file);
  parser.set_path(out_file);
  parser.extract();
  std::vector<markdown::Pile> piles = parser.parse();

  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(out_file), ec);
  if (!std::filesystem::is_directory(std::filesystem::path(out_file)))
    throw Error("cannot create the output folder " + out_file);

  markdown::Writer writer;
  writer.set_syntax(std::make_shared<markdown::UrbanSyntax>());
  writer.set_path(out_file);
  writer.set_title(out_file + "/" + output_base_name(in_file));
  if (gitbook) writer.set_mode("gitbook");
  writer.write(piles);
  std::string location = writer.get_location();
  std::cout << "Your markdown is at " << location << std::endl;
  return location;
}

}  // namespace pdftools
