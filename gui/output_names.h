#pragma once
// The files each action writes, named the way the operations name them, so the success box can say
// what was written. Plain C++ without Qt. Paths are composed as texts, output folder + "/" + name.
#include <string>
#include <vector>

namespace pdftools::gui {

// output_folder + "/水印-" + the target's name (the text after its last "/", extension included).
std::string watermark_output(const std::string& target, const std::string& output_folder);

// "merge.pdf" and "merge_bookmark.pdf" in the output folder.
std::vector<std::string> merge_outputs(const std::string& output_folder);

// `target` (the output folder followed by "/") + base name + "_第" + page + "页.pdf", the base name
// being the text after the last "/" of `source` without one trailing ".pdf". `page` 0 stands for
// every page: the page number is then shown as "…".
std::string split_output(const std::string& source, const std::string& target, int page);

// "加密.pdf" in the output folder.
std::string encrypt_output(const std::string& output_folder);
// The encrypted copy's name: "加密.pdf", or, when `several` files are encrypted at once, each its
// own base name + "-加密.pdf". In the output folder: encrypt_output.
std::string encrypt_name(const std::string& source, bool several);
std::string encrypt_output(const std::string& source, const std::string& output_folder, bool several);

// base name + "-解密.pdf" in the output folder.
std::string decrypt_output(const std::string& source, const std::string& output_folder);

// The output of conversion choice 1 to 9: base name + ".txt", ".docx", ".xlsx", ".md", ".html";
// for page images the folder named after the PDF (the operation appends "-2" … when that one
// holds an earlier run's images); ".pdf" for Word and HTML inputs and for the searchable copy of
// text recognition.
std::string conversion_output(int choice, const std::string& source, const std::string& output_folder);

// base name + ".pdf" in the output folder: the compressed copy (which may be the source itself).
std::string compress_output(const std::string& source, const std::string& output_folder);

}  // namespace pdftools::gui
