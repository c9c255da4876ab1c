#include "error_text.h"

#include <cctype>
#include <optional>

namespace pdftools::gui {
namespace {

// One row per code: the text with "{}" where the file goes, and the text when no file is known.
// `whole_path`: show the path itself (an output folder says more than its last component).
struct Row {
  ErrorCode code;
  const char* with_file;
  const char* without_file;
  bool whole_path = false;
};

constexpr Row kRows[] = {
    {ErrorCode::InputMissing, "找不到文件：{}。请检查路径是否正确，或重新选择。",
     "找不到要处理的文件或文件夹，请检查路径是否正确，或重新选择。"},
    {ErrorCode::NotPdf, "无法识别的文件格式：{}。请选择此功能支持的文件（如PDF文件）。",
     "无法识别的文件格式，请选择此功能支持的文件（如PDF文件）。"},
    {ErrorCode::Damaged, "文件已损坏，无法读取：{}。请换用完好的文件。", "文件已损坏，无法读取。请换用完好的文件。"},
    {ErrorCode::WrongPassword, "密码错误，无法打开：{}。请输入正确的密码后重试。", "密码错误，请输入正确的密码后重试。"},
    {ErrorCode::OutputNotWritable, "输出文件夹不存在或无法写入：{}。请选择一个可以写入的输出文件夹。",
     "输出文件夹不存在或无法写入，请选择一个可以写入的输出文件夹。", true},
    {ErrorCode::DiskFull, "磁盘空间不足，未能写入：{}。请清理磁盘空间后重试。", "磁盘空间不足，请清理磁盘空间后重试。",
     true},
    {ErrorCode::Unsupported, "此功能无法处理该文件：{}（其中的内容或选项不受支持）。请换用其他文件或其他功能。",
     "此功能无法处理所给的内容或选项，请换用其他文件或其他功能。"},
    {ErrorCode::InvalidArgument, "所填选项不适用于：{}。请检查填写的选项后重试。", "所填选项无效，请检查后重试。"},
    {ErrorCode::MissingTool, "缺少所需的外部程序（LibreOffice 或网页渲染组件），无法处理：{}。请安装后重试。",
     "缺少所需的外部程序（LibreOffice 或网页渲染组件），请安装后重试。"},
    {ErrorCode::Timeout, "处理超时：{}。文件可能过大或内容异常，请换用其他文件或稍后重试。",
     "处理超时。文件可能过大或内容异常，请换用其他文件或稍后重试。"},
    {ErrorCode::Cancelled, "已取消", "已取消"},
    {ErrorCode::InputNotReadable, "没有权限读取文件：{}。请检查文件的权限，或换用其他文件。",
     "没有权限读取所选的文件，请检查文件的权限，或换用其他文件。"},
    {ErrorCode::NameTooLong, "文件名过长，无法写入：{}。请缩短文件名（不超过约80个汉字）后重试。",
     "文件名过长，无法写入。请缩短文件名（不超过约80个汉字）后重试。"},
    {ErrorCode::PageOutOfRange, "指定的页码超出了文档的页数：{}。请填写文档中有的页码。",
     "指定的页码超出了文档的页数，请填写文档中有的页码。"},
    {ErrorCode::TooFewPages, "文档只有一页，无法拆分：{}。", "文档只有一页，无法拆分。"},
    {ErrorCode::NoTable, "第一页上没有找到带边框线的表格，无法转换为Excel：{}。",
     "没有找到带边框线的表格，无法转换为Excel。"},
    {ErrorCode::NoText, "文件中没有可提取的文字：{}。如果是扫描件，请先用“文字识别(OCR)”生成可搜索的副本。",
     "文件中没有可提取的文字。如果是扫描件，请先用“文字识别(OCR)”生成可搜索的副本。"},
    {ErrorCode::SameOutput, "与另一个所选文件同名，结果会互相覆盖：{}。请把同名的文件分开处理。",
     "所选的文件中有同名的，结果会互相覆盖。请把同名的文件分开处理。"},
    {ErrorCode::Internal, "处理失败：{}。发生了意外错误，请把下面的说明反馈给开发者。",
     "处理失败，发生了意外错误，请把下面的说明反馈给开发者。"},
};

// Where the tab's own options are what went wrong, the advice names them. Core reports these as
// an invalid argument or as unsupported input, which are the same mistake to the person.
std::optional<Row> action_row(ErrorCode code, ActionKind action) {
  if (code != ErrorCode::InvalidArgument && code != ErrorCode::Unsupported) return std::nullopt;
  switch (action) {
    case ActionKind::split:
      return Row{code, "无法按所选方式拆分：{}。间隔页码的页数须大于0。", "无法按所选方式拆分。间隔页码的页数须大于0。"};
    case ActionKind::watermark:
      return Row{code, "无法添加水印：{}。请填写水印文字，并把水印透明度设为大于0的值。",
                 "无法添加水印。请填写水印文字，并把水印透明度设为大于0的值。"};
    case ActionKind::password:
      return Row{code, "无法处理密码：{}。加密密码只能使用英文字母、数字和常用符号。",
                 "无法处理密码。加密密码只能使用英文字母、数字和常用符号。"};
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string shown_name(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos) return std::string(path);
  const std::string_view last = path.substr(cut + 1);
  return std::string(last.empty() ? path : last);
}

// A file named as a Word document whose content is something else (a web page, RTF, text): Word
// to PDF refuses it by content, and its name alone would make "无法识别的文件格式" puzzling.
bool named_as_word(std::string_view path) {
  std::string tail(path.substr(path.size() > 5 ? path.size() - 5 : 0));
  for (char& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return tail.ends_with(".doc") || tail.ends_with(".docx");
}

std::string failure_text(ErrorCode code, std::string_view path, ActionKind action) {
  std::optional<Row> row = action_row(code, action);
  if (!row && code == ErrorCode::NotPdf && action == ActionKind::conversion && named_as_word(path)) {
    row = Row{code, "不是Word文档：{}。它的内容是网页、RTF或纯文本，请选择真正的Word文档（.doc、.docx）。",
              "不是Word文档，请选择真正的Word文档（.doc、.docx）。"};
  }
  if (!row) {
    row = kRows[std::size(kRows) - 1];  // Internal, for a code this table does not know
    for (const Row& r : kRows)
      if (r.code == code) row = r;
  }
  if (path.empty()) return row->without_file;
  std::string text = row->with_file;
  const size_t slot = text.find("{}");
  if (slot != std::string::npos) text.replace(slot, 2, row->whole_path ? std::string(path) : shown_name(path));
  return text;
}

std::string merge_failure_text() { return "合并失败。请检查源文件夹中的PDF文件是否完好，以及输入的PDF密码是否正确。"; }

}  // namespace pdftools::gui
