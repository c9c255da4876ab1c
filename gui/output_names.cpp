/*
 * Composes, as plain text, the paths under which the results of each action are found. Most
 * functions derive a name from the source or target, add a prefix or suffix and let in_folder()
 * put the folder in front. split_output() differs: it joins its target directly, so that text must
 * already end in "/".
 */
#include "output_names.h"

#include "pdftools/crypt.h"
#include "pdftools/file_name.h"

namespace pdftools::gui {
namespace {

std::string in_folder(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is kept.
std::string after_last_slash(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

std::string watermark_output(const std::string& target, const std::string& output_folder) {
  return in_folder(output_folder, "水印-" + after_last_slash(target));
}

std::vector<std::string> merge_outputs(const std::string& output_folder) {
  return {in_folder(output_folder, "merge.pdf"), in_folder(output_folder, "merge_bookmark.pdf")};
}

std::string split_output(const std::string& source, const std::string& target, int page) {
  std::string base = after_last_slash(source);
  const std::string ext = ".pdf";
  // Only one lower-case ending goes: "a.pdf.pdf" keeps "a.pdf". Source "in/a.pdf" with target
  // "out/" and page 3 gives "out/a_第3页.pdf".
  if (base.size() >= ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0)
    base.resize(base.size() - ext.size());
  return target + base + "_第" + (page > 0 ? std::to_string(page) : std::string("…")) + "页.pdf";
}

std::string encrypt_output(const std::string& output_folder) { return in_folder(output_folder, "加密.pdf"); }

std::string encrypt_name(const std::string& source, bool several) {
  return several ? pdftools::encrypted_name(source) : std::string("加密.pdf");
}

std::string encrypt_output(const std::string& source, const std::string& output_folder, bool several) {
  return in_folder(output_folder, encrypt_name(source, several));
}

std::string decrypt_output(const std::string& source, const std::string& output_folder) {
  return in_folder(output_folder, get_file_name(source) + "-解密.pdf");
}

std::string conversion_output(int choice, const std::string& source, const std::string& output_folder) {
  static const char* const suffixes[] = {".txt", ".docx", ".xlsx", ".md", ".html", "", ".pdf", ".pdf", ".pdf"};
  // Choice 6 returns before the table is read; its slot only keeps the later choices in step, so 7
  // reads index 6, ".pdf".
  if (choice == 6) return in_folder(output_folder, output_base_name(source));
  if (choice < 1 || choice > 9) return output_folder;
  return in_folder(output_folder, get_file_name(source) + suffixes[choice - 1]);
}

std::string compress_output(const std::string& source, const std::string& output_folder) {
  return in_folder(output_folder, get_file_name(source) + ".pdf");
}

}  // namespace pdftools::gui
