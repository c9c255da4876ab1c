// Word → PDF through LibreOffice and HTML → PDF through our Chromium-based renderer process.
#include <dlfcn.h>
#include <unistd.h>

#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "common/files.h"
#include "common/io_error.h"
#include "common/process.h"
#include "pdftools/convert.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"
#include "pdftools/html_unescape.h"

namespace fs = std::filesystem;

namespace pdftools {
namespace {

constexpr auto kLibreOfficeLimit = std::chrono::seconds(300);
// The renderer stops itself at the caller's limit; this is the margin for its start and teardown.
constexpr auto kRendererMargin = std::chrono::seconds(30);
const char* const kYaheiFile = "C:/Windows/Fonts/msyhbd.ttc";

void require_input(const std::string& file) { require_input_file(file); }

void require_folder(const std::string& folder) { require_output_folder(folder); }

void throw_if_cancelled(const ProcessResult& r, const std::string& file) {
  if (r.cancelled) throw Error(ErrorCode::Cancelled, "cancelled: " + file, file);
}

// LibreOffice's own settings for a private profile: no macro ever runs, and nothing a document
// links to (pictures, other files, OLE/DDE sources) is fetched or updated during the conversion.
const char* const kLibreOfficeSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="CheckDocumentEvents" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Writer/Content/Update"><prop oor:name="Link" oor:op="fuse"><value>2</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Content/Update"><prop oor:name="Link" oor:op="fuse"><value>2</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="UseLocking" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)";

std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

// Copies a finished file into place under `target` (temporary name first, then rename).
void place(const std::string& produced, const std::string& target) {
  AtomicOutput out(target);
  out.copy_from(produced);
  out.commit();
}

// The folder a helper may read `file` from, resolved (the sandbox binds real paths), and the file's
// resolved path inside it.
std::pair<std::string, std::string> resolved_folder_of(const std::string& file) {
  std::error_code ec;
  fs::path path = fs::weakly_canonical(fs::absolute(file), ec);
  if (ec) path = fs::absolute(file);
  return {path.parent_path().string(), path.string()};
}

// At most this many dot files and folders of an input's folder are hidden from a helper one by
// one; the HTML renderer's own gate refuses every path with a dot component in any case.
constexpr size_t kMaxHiddenEntries = 256;

// The dot files and dot folders directly in `folder` (.ssh, .config, .git…), but `except`.
void add_dot_entries(const std::string& folder, const std::string& except, std::vector<std::string>& hidden) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && hidden.size() < kMaxHiddenEntries;
       it.increment(ec)) {
    if (it->path().filename().string().rfind('.', 0) == 0 && it->path() != except) hidden.push_back(it->path().string());
  }
}

// What LibreOffice sees in its sandbox: the system, its own installation, the input's folder (read
// only, its dot files and folders hidden) and our private folder.
SandboxView office_view(const std::string& soffice, const std::string& input_folder, const std::string& input,
                        const PrivateTempDir& work, const std::string& helper = {}) {
  SandboxView view;
  std::error_code ec;
  const fs::path installed = fs::canonical(soffice, ec);
  // Installed outside /usr (e.g. under /opt): its whole installation.
  if (!ec && installed.string().rfind("/usr/", 0) != 0) view.read_only.push_back(installed.parent_path().parent_path().string());
  if (!helper.empty()) view.read_only.push_back(helper);
  view.read_only.push_back(input_folder);
  add_dot_entries(input_folder, input, view.hidden);
  view.writable.push_back(work.path());
  return view;
}

std::string find_soffice() {
  std::string soffice = find_program("soffice");
  if (soffice.empty()) soffice = find_program("libreoffice");
  if (soffice.empty()) {
    throw Error(ErrorCode::MissingTool,
                "LibreOffice is not installed (no soffice on PATH); it is needed to convert Word documents");
  }
  return soffice;
}

// A LibreOffice profile of our own for one word2pdf run (shared by its steps, so the second one
// starts warm), written with the settings above before LibreOffice first reads it.
std::string prepare_profile(const PrivateTempDir& work) {
  const std::string profile = join_path(work.path(), "profile");
  fs::create_directories(join_path(profile, "user"));
  write_bytes(join_path(join_path(profile, "user"), "registrymodifications.xcu"), kLibreOfficeSettings,
              std::strlen(kLibreOfficeSettings));
  return profile;
}

// Runs LibreOffice's converter on `input` into the folder `outdir` (made here) and returns the
// one file it wrote. `shown` is the user's name for the input, for messages.
std::string libreoffice_convert(const std::string& input, const std::string& shown, const std::string& format,
                                const PrivateTempDir& work, const std::string& profile, const std::string& outdir,
                                const Progress& progress) {
  const std::string soffice = find_soffice();
  fs::create_directories(outdir);
  // An absolute path can never be mistaken for one of LibreOffice's options. Its scratch files
  // (TMPDIR) go into our private folder too, so a killed run leaves none behind.
  const auto [folder, absolute] = resolved_folder_of(input);
  const SandboxView view = office_view(soffice, folder, absolute, work);
  ProcessResult r = run_process({soffice, "-env:UserInstallation=file://" + profile, "--headless", "--norestore",
                                 "--nolockcheck", "--nodefault", "--convert-to", format, "--outdir", outdir, absolute},
                                {{"HOME", work.path()}, {"TMPDIR", work.path()}}, kLibreOfficeLimit, progress.cancel_flag(),
                                {}, &view);
  throw_if_cancelled(r, shown);
  std::string produced;
  for (const auto& e : fs::directory_iterator(outdir)) produced = e.path().string();
  if (r.timed_out) throw Error(ErrorCode::Timeout, "LibreOffice took too long to convert " + shown, shown);
  if (produced.empty() || r.output.find("Error:") != std::string::npos || fs::file_size(produced) == 0) {
    std::string detail = last_line(r.output);
    throw Error(ErrorCode::NotPdf,
                "LibreOffice could not convert " + shown + " to " + format + (detail.empty() ? "" : ": " + detail),
                shown);
  }
  return produced;
}

// A helper program installed beside the pdftools library, or empty.
std::string beside_library(const char* name) {
  Dl_info info{};
  using Entry = int (*)(const std::string&, const std::string&, const Progress&);
  if (dladdr(reinterpret_cast<void*>(static_cast<Entry>(&html2pdf)), &info) && info.dli_fname) {
    std::string p = (fs::path(info.dli_fname).parent_path() / name).string();
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

std::string renderer_path() {
  std::string p = beside_library("pdf_html_renderer");
  if (p.empty()) {
    throw Error(ErrorCode::MissingTool, "the HTML renderer (pdf_html_renderer) is not installed beside the pdftools library");
  }
  return p;
}

// The ".doc" path in one LibreOffice process: it loads the document once and stores the ".docx"
// (when `docx` is not empty) and the PDF. False when that way is not available here (no helper, no
// Python bridge to LibreOffice): the caller then runs LibreOffice's command line twice. A ".docx"
// written before the PDF failed is left at `docx` for the caller.
bool convert_in_one_process(const std::string& in_file, const std::string& profile, const PrivateTempDir& work,
                            const std::string& docx, const std::string& pdf, const Progress& progress) {
  const std::string helper = beside_library("pdf_word_converter");
  if (helper.empty()) return false;
  const std::string soffice = find_soffice();
  fs::create_directories(fs::path(pdf).parent_path());
  if (!docx.empty()) fs::create_directories(fs::path(docx).parent_path());
  ProcessResult r;
  const auto [folder, absolute] = resolved_folder_of(in_file);
  const SandboxView view = office_view(soffice, folder, absolute, work, helper);
  try {
    r = run_process({helper, soffice, "file://" + profile, absolute, docx, pdf},
                    {{"HOME", work.path()}, {"TMPDIR", work.path()}}, kLibreOfficeLimit, progress.cancel_flag(), {},
                    &view);
  } catch (const Error&) {
    return false;  // no Python to run it
  }
  throw_if_cancelled(r, in_file);
  if (r.timed_out) throw Error(ErrorCode::Timeout, "LibreOffice took too long to convert " + in_file, in_file);
  if (r.exit_code == 4 || r.exit_code == 127) return false;
  std::error_code ec;
  if (r.exit_code != 0 || r.output.find("Error:") != std::string::npos || fs::file_size(pdf, ec) == 0 || ec) {
    std::string detail = last_line(r.output);
    if (detail.rfind("Error: ", 0) == 0) detail.erase(0, 7);
    throw Error(ErrorCode::NotPdf,
                "LibreOffice could not convert " + in_file + " to pdf" + (detail.empty() ? "" : ": " + detail),
                in_file);
  }
  return true;
}

bool valid_utf8(const std::string& s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string read_all(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) throw Error(ErrorCode::InputMissing, "cannot read " + path + ": " + ec.message(), path);
  std::string data(size, '\0');
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw Error(ErrorCode::InputMissing, "cannot read " + path, path);
  size_t got = std::fread(data.data(), 1, size, f);
  std::fclose(f);
  data.resize(got);
  return data;
}

// "file:///…/" for a folder, percent-encoded so that it is a valid URL and a safe attribute value.
std::string folder_url(const std::string& folder) {
  static const char* const hex = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : folder) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  if (url.back() != '/') url += '/';
  return url;
}

// Position just after the opening tag `<name ...>` (ASCII case-insensitive), or npos.
size_t after_open_tag(const std::string& html, const char* name) {
  const size_t n = std::strlen(name);
  for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    if (at + 1 + n > html.size()) break;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) same = std::tolower(static_cast<unsigned char>(html[at + 1 + i])) == name[i];
    if (!same) continue;
    const char next = at + 1 + n < html.size() ? html[at + 1 + n] : '\0';
    if (next != '>' && next != '/' && !std::isspace(static_cast<unsigned char>(next))) continue;  // <header>
    const size_t close = html.find('>', at);
    return close == std::string::npos ? std::string::npos : close + 1;
  }
  return std::string::npos;
}

// The page is loaded from a private copy; a <base> first in its head keeps its relative links
// pointing into the user's folder. Placed after any doctype, so the layout mode stays the same.
std::string with_base(const std::string& html, const std::string& folder) {
  const std::string tag = "<base href=\"" + folder_url(folder) + "\">";
  size_t at = after_open_tag(html, "head");
  if (at == std::string::npos) at = after_open_tag(html, "html");
  if (at == std::string::npos) at = after_open_tag(html, "!doctype");
  if (at == std::string::npos) at = 0;
  return html.substr(0, at) + tag + html.substr(at);
}

// One page of an html2pdf run: the user's file, its private copy with the folder it may read
// from, and its output while it is written.
struct Page {
  size_t index = 0;     // in the caller's list
  std::string input;    // the user's path, for messages
  std::string source;   // the private copy the renderer loads
  std::string folder;   // the only folder the page may read from
  std::string printed;  // where the renderer writes the PDF, in the private folder
  std::string output;   // where the PDF goes when it is done
};

// Reads, checks and unescapes the page, prints it, and writes its private copy into `dir`.
Page prepare_page(const std::string& in_file, const std::string& dir, const Progress& progress) {
  require_input(in_file);
  std::string html = read_all(in_file);
  if (!valid_utf8(html)) throw Error(ErrorCode::NotPdf, in_file + " is not UTF-8 text", in_file);
  html = html_unescape(html);
  // Said before the PDF is made: a run whose text did not reach the person (a full disk under its
  // standard output) must not leave the PDF either.
  progress.note(Note::Kind::info, html, in_file);
  html = neutralize_font_families(std::move(html));
  Page page;
  page.input = in_file;
  std::error_code ec;
  page.folder = fs::weakly_canonical(fs::absolute(in_file).parent_path(), ec).string();
  if (ec) page.folder = fs::absolute(in_file).parent_path().string();
  fs::create_directories(dir);
  page.source = join_path(dir, "source.html");
  page.printed = join_path(dir, "printed.pdf");
  write_file_atomically(page.source, with_base(html, page.folder));
  return page;
}

// The renderer's list of pages from `first` on: NUL-terminated fields, three per page.
void write_jobs(const std::string& path, const std::vector<Page>& pages, size_t first) {
  std::string list;
  for (size_t i = first; i < pages.size(); ++i) {
    for (const std::string* field : {&pages[i].source, &pages[i].folder, &pages[i].printed}) {
      list += *field;
      list += '\0';
    }
  }
  write_file_atomically(path, list);
}

Error timeout_error(const std::string& in_file, long long seconds) {
  return Error(ErrorCode::Timeout,
               "rendering " + in_file + " did not finish within " + std::to_string(seconds) +
                   " s (a page that never finishes loading, or a script that never ends)",
               in_file);
}

// The renderer's output without its protocol lines, for a failure's detail.
std::string without_protocol(const std::string& output) {
  std::string kept;
  size_t at = 0;
  while (at < output.size()) {
    size_t nl = output.find('\n', at);
    if (nl == std::string::npos) nl = output.size();
    if (output.compare(at, 2, "@@") != 0) kept.append(output, at, nl - at).append("\n");
    at = nl + 1;
  }
  return kept;
}

// The renderer's word on one page ("errors: N", "failed: TEXT" or "timeout"): the PDF goes into
// place, or the page's result gets its failure.
void end_page(Page& page, HtmlResult& result, const std::string& outcome, long long seconds) {
  try {
    if (outcome == "timeout") throw timeout_error(page.input, seconds);
    if (outcome.rfind("errors: ", 0) != 0) {
      const std::string detail = outcome.rfind("failed: ", 0) == 0 ? outcome.substr(8) : outcome;
      throw Error(ErrorCode::Unsupported, "cannot render " + page.input + " as PDF: " + detail, page.input);
    }
    std::error_code ec;
    if (fs::file_size(page.printed, ec) == 0 || ec) {
      throw Error(ErrorCode::Unsupported, "cannot render " + page.input + " as PDF", page.input);
    }
    place(page.printed, page.output);
    result.errors = std::atoi(outcome.c_str() + 8);
  } catch (const Error& e) {
    result.failure = e;
  }
  std::error_code ec;
  fs::remove(page.printed, ec);
}

// What the renderer sees in its sandbox: the system, itself, the pages' folders without their dot
// files and dot folders (read only), and our private folder.
SandboxView renderer_view(const std::string& renderer, const std::vector<Page>& pages, const PrivateTempDir& work) {
  SandboxView view;
  view.read_only.push_back(renderer);
  std::set<std::string> folders;
  for (const Page& page : pages) folders.insert(page.folder);
  for (const std::string& folder : folders) {
    view.read_only.push_back(folder);
    add_dot_entries(folder, {}, view.hidden);  // the page itself is read from its private copy
  }
  view.writable.push_back(work.path());
  return view;
}

// What a file named as a Word document holds, from its first bytes: LibreOffice picks its import
// filter by content, so an HTML page named ".docx" would be imported as a web page (style sheets and
// pictures fetched from anywhere), an RTF file with its linked pictures. Only the two Word
// containers are taken: a zip package (".docx", and the OpenDocument text LibreOffice also reads)
// and an OLE2 compound file (".doc").
void require_word_document(const std::string& file) {
  char head[8] = {};
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) throw Error(ErrorCode::InputMissing, "cannot read " + file, file);
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  const std::string_view bytes(head, got);
  if (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return;
  if (bytes == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) return;
  std::string kind = "neither a .docx package nor a .doc file";
  std::string start(bytes);
  for (char& ch : start) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const size_t first = start.find_first_not_of(" \t\r\n\xef\xbb\xbf");
  if (got == 0) kind = "the file is empty";
  else if (bytes.substr(0, 5) == "{\\rtf") kind = "it is RTF text";
  else if (first != std::string::npos && start[first] == '<') kind = "it is HTML or XML text";
  throw Error(ErrorCode::NotPdf, "not a Word document: " + file + " (" + kind + ")", file);
}

}  // namespace

void word2pdf(const std::string& in_file, const std::string& out_file, const Progress& progress) {
  progress.check();
  require_input(in_file);
  require_word_document(in_file);
  require_folder(out_file);
  PrivateTempDir work;
  const std::string profile = prepare_profile(work);
  const bool doc = in_file.size() >= 4 && in_file.compare(in_file.size() - 4, 4, ".doc") == 0;
  if (!doc) {
    progress.report(0, 1);
    std::string pdf = libreoffice_convert(in_file, in_file, "pdf", work, profile, join_path(work.path(), "pdf"), progress);
    place(pdf, out_file + "/" + output_base_name(in_file) + ".pdf");
    progress.report(1, 1);
    return;
  }
  const std::string beside = in_file + "x";
  const std::string base = output_base_name(beside);
  const std::string target = out_file + "/" + base + ".pdf";
  std::error_code ec;
  // Someone's file already has the ".docx" name: never replace it; the ".docx" then stays private.
  const bool keep_beside = fs::symlink_status(beside, ec).type() == fs::file_type::not_found;
  std::string placed;  // the ".docx" this run wrote beside the input
  progress.report(0, 2);
  try {
    const std::string docx = join_path(join_path(work.path(), "docx"), base + ".docx");
    const std::string pdf = join_path(join_path(work.path(), "pdf"), base + ".pdf");
    bool done = false;
    try {
      done = convert_in_one_process(in_file, profile, work, keep_beside ? docx : "", pdf, progress);
    } catch (const Error& e) {
      // The ".docx" stays when only the PDF failed (as with two separate steps).
      if (e.code() != ErrorCode::Cancelled && keep_beside && fs::file_size(docx, ec) > 0 && !ec) {
        place(docx, beside);
      }
      throw;
    }
    if (done) {
      if (keep_beside) {
        place(docx, beside);
        placed = beside;
      }
      progress.report(1, 2);
      place(pdf, target);
    } else {
      std::string made = libreoffice_convert(in_file, in_file, "docx", work, profile, join_path(work.path(), "docx2"),
                                             progress);
      std::string input = made;
      if (keep_beside) {
        place(made, beside);
        placed = beside;
        input = beside;
      }
      progress.report(1, 2);
      place(libreoffice_convert(input, in_file, "pdf", work, profile, join_path(work.path(), "pdf2"), progress), target);
    }
  } catch (const Error& e) {
    // A cancelled run leaves nothing behind; a failed conversion keeps the ".docx" it made.
    if (e.code() == ErrorCode::Cancelled && !placed.empty()) fs::remove(placed, ec);
    throw;
  }
  progress.report(2, 2);
}

int html2pdf(const std::string& in_file, const std::string& out_file, const Progress& progress) {
  return html2pdf(in_file, out_file, HtmlOptions{}, progress);
}

int html2pdf(const std::string& in_file, const std::string& out_file, const HtmlOptions& options,
             const Progress& progress) {
  std::vector<HtmlResult> results = html2pdf(std::vector<std::string>{in_file}, out_file, options, progress);
  if (results.front().failure) throw *results.front().failure;
  return results.front().errors;
}

std::string helper_sandbox_note() {
  const std::string& why = sandbox_missing_reason();
  if (why.empty()) return {};
  return "Note: helper programs run without a sandbox: " + why +
         "; only their own gates keep documents from the network and other files";
}

std::vector<HtmlResult> html2pdf(const std::vector<std::string>& in_files, const std::string& out_file,
                                 const HtmlOptions& options, const Progress& progress) {
  progress.check();
  std::vector<HtmlResult> results(in_files.size());
  if (in_files.empty()) return results;
  // The Windows face when it is there; elsewhere that registration fails (printed, as any failure
  // of it) and the renderer takes a Simplified Chinese system face instead.
  std::string font_file, family;
  if (fs::exists(kYaheiFile)) {
    font_file = kYaheiFile;
    family = "MicrosoftYaHei";
  } else {
    // A remark of the run, no file's: when it cannot be shown, the pages' own text that follows
    // fails each file in turn.
    try {
      progress.note(Note::Kind::info,
                    std::string("cannot register the font ") + kYaheiFile + " as MicrosoftYaHei: the file does not exist");
    } catch (const Error&) {
    }
  }

  // Each page's text is read, checked and printed in turn, and its private copy written at once,
  // so that a long list never holds more than one page in memory.
  PrivateTempDir work;
  std::vector<Page> pages;
  std::map<std::string, size_t> by_output;  // output path -> the file that takes it
  for (size_t i = 0; i < in_files.size(); ++i) {
    const std::string& in_file = in_files[i];
    HtmlResult& result = results[i];
    result.input = in_file;
    result.output = out_file + "/" + output_base_name(in_file) + ".pdf";
    try {
      progress.check();
      Page page = prepare_page(in_file, join_path(work.path(), std::to_string(i)), progress);
      page.index = i;
      // Two files of one name in different folders would print to the same PDF: the later one
      // would silently replace the earlier.
      const auto [taken, fresh] = by_output.emplace(result.output, i);
      if (!fresh) {
        throw Error(ErrorCode::SameOutput,
                    in_file + " would be written to " + result.output + " as " + in_files[taken->second] + " is",
                    in_file);
      }
      pages.push_back(std::move(page));
    } catch (const Error& e) {
      if (e.code() == ErrorCode::Cancelled) throw;
      result.failure = e;
    }
  }
  if (pages.empty()) return results;  // each file has said why

  require_folder(out_file);
  const std::string renderer = renderer_path();
  for (Page& page : pages) page.output = results[page.index].output;
  const SandboxView view = renderer_view(renderer, pages, work);
  const long long total = static_cast<long long>(in_files.size());
  long long done = total - static_cast<long long>(pages.size());
  progress.report(done, total);

  const long long seconds = std::max<long long>(1, options.time_limit.count());
  const std::string jobs = join_path(work.path(), "jobs");
  size_t next = 0;  // the first page not yet printed nor failed
  while (next < pages.size()) {
    write_jobs(jobs, pages, next);
    size_t reported = 0;  // pages of this process that have ended
    bool stopped = false;  // it said it stops (a page over the time limit)
    std::string pending;  // output not yet split into lines
    const auto on_output = [&](std::string_view chunk) {
      pending.append(chunk);
      for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (line.rfind("@@page ", 0) != 0) continue;  // Chromium's own chatter
        const size_t number_end = line.find(' ', 7);
        if (number_end == std::string::npos || std::strtoull(line.c_str() + 7, nullptr, 10) != reported ||
            next + reported >= pages.size()) {
          continue;
        }
        Page& page = pages[next + reported];
        ++reported;
        stopped = line.compare(number_end + 1, std::string::npos, "timeout") == 0;
        end_page(page, results[page.index], line.substr(number_end + 1), seconds);
        try {
          progress.report(++done, total);
        } catch (const Error&) {
          // Cancelled: run_process sees the flag and ends the renderer.
        }
      }
    };
    ProcessResult r = run_process(
        {renderer, font_file, family, std::to_string(seconds), options.javascript ? "1" : "0", jobs},
        {{"HOME", work.path()},
         {"TMPDIR", work.path()},
         {"XDG_CACHE_HOME", work.path()},
         {"XDG_RUNTIME_DIR", work.path()},
         // In a sandbox that allows no namespaces inside, Chromium's own sandbox cannot start.
         {"PDFTOOLS_CHROMIUM_SANDBOX", sandbox_available() && !sandbox_nests_namespaces() ? "off" : "on"}},
        std::chrono::seconds(static_cast<long long>(pages.size() - next) * (seconds + kRendererMargin.count()) +
                             kRendererMargin.count()),
        progress.cancel_flag(), on_output, &view);
    // Pages printed before a cancel stay; the one in progress leaves nothing (its temporary
    // file goes with its AtomicOutput).
    throw_if_cancelled(r, pages[std::min(next + reported, pages.size() - 1)].input);
    next += reported;
    if (next < pages.size() && !stopped) {
      // The renderer ended in the middle of a page without saying why (a crash, or our own limit
      // for the whole process): that page fails; a new process takes the ones after it.
      Page& page = pages[next++];
      const std::string detail = last_line(without_protocol(r.output));
      results[page.index].failure =
          r.timed_out ? timeout_error(page.input, seconds)
                      : Error(ErrorCode::Unsupported,
                              "cannot render " + page.input + " as PDF" + (detail.empty() ? "" : ": " + detail),
                              page.input);
      std::error_code ec;
      fs::remove(page.printed, ec);
      progress.report(++done, total);
    }
  }
  return results;
}

}  // namespace pdftools
