// Commands of the page operations: folder merge with bookmarks, splitting, page editing,
// passwords, watermark.
#include <charconv>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "pdftools/crypt.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"
#include "pdftools/merge.h"
#include "pdftools/pages.h"
#include "pdftools/split.h"
#include "pdftools/watermark.h"

namespace {

// The split's target is a prefix: the folder and its separator.
std::string folder_prefix(const std::string& folder) {
  // An empty folder stays empty, so the prefix means the working directory; adding the separator
  // would turn it into "/", the root. "out" becomes "out/", and "out/" is kept.
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// Raw arguments of `pages`, filled by the parser and read by plan_of. The page lists stay text
// because "z" has a meaning only once the page count is known. One password serves FILE and the
// appended files alike.
struct PagesArgs {
  std::string file, output, password, select, remove;
  std::vector<std::string> rotate, append;
  std::vector<int> blank;
  bool overwrite = false;
};

// "RANGES:DEGREES" of --rotate.
std::pair<std::string, int> rotation_of(const std::string& text) {
  // The last colon separates the two parts: "1-3:90" splits at index 3 into the ranges "1-3" and
  // the degrees "90".
  const size_t colon = text.rfind(':');
  int degrees = 0;
  const char* from = colon == std::string::npos ? nullptr : text.c_str() + colon + 1;
  const char* to = text.c_str() + text.size();
  // std::from_chars accepts a minus sign but no plus, so "+90" has to be read from its first
  // digit.
  if (from && *from == '+') ++from;
  // The null test comes first, as text without a colon leaves nothing to parse. The number must
  // reach the end of the text, which refuses "1:90x", and "1:" fails as empty. -90 passes because
  // its remainder is 0, while 45 does not.
  if (!from || std::from_chars(from, to, degrees).ptr != to || from == to || degrees % 90 != 0) {
    throw pdftools::Error(pdftools::ErrorCode::InvalidArgument,
                          "--rotate takes PAGES:DEGREES with a multiple of 90 degrees (\"1-3:90\"), not \"" + text + "\"");
  }
  // The ranges are returned unchecked; plan_of parses them against the number of pages left at
  // that point.
  return {text.substr(0, colon), degrees};
}

// The plan of `pages`: FILE's pages chosen by --select (all by default), --delete removing places
// of that choice, --rotate turning places of what is left, then the pages of --append files, then
// blank pages after the places --blank names.
pdftools::PagePlan plan_of(const PagesArgs& a) {
  pdftools::PagePlan plan;
  // FILE has to be the first source, since the pages chosen from it are recorded below with source
  // index 0.
  plan.sources.push_back({a.file, a.password});
  const int count = pdftools::count_pages(a.file, a.password);
  std::vector<int> chosen;
  if (a.select.empty()) {
    for (int p = 0; p < count; ++p) chosen.push_back(p);
  } else {
    // Indexes count from 0 here, as in the loop above, and keep the order in which the ranges
    // return them; that order becomes the page order of the result.
    chosen = pdftools::parse_page_ranges(a.select, count);
  }
  std::vector<pdftools::PlanPage> pages;
  std::set<int> removed;
  if (!a.remove.empty()) {
    // Places count within the choice, not within FILE. With --select "5,3,1" the choice is {4, 2,
    // 0}, and --delete 1 removes place 0, so FILE's page 5 goes and pages 3 and 1 stay.
    for (int place : pdftools::parse_page_ranges(a.remove, static_cast<int>(chosen.size()))) removed.insert(place);
  }
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (!removed.count(static_cast<int>(i))) pages.push_back({0, chosen[i], 0});
  }
  for (const auto& r : a.rotate) {
    auto [ranges, degrees] = rotation_of(r);
    // A set turns a place once per option even when its ranges overlap, as in "1-3,2:90". Separate
    // --rotate options add up instead: "1:90" and "1:180" turn the first page by 270. Appended
    // pages are not in the list yet, so no range can name them.
    std::set<int> places;
    for (int place : pdftools::parse_page_ranges(ranges, static_cast<int>(pages.size()))) places.insert(place);
    for (int place : places) pages[static_cast<size_t>(place)].rotate += degrees;
  }
  for (const auto& file : a.append) {
    // The index is taken before the push, so it is the position the appended file is about to get:
    // 1 for the first, 2 for the next.
    const int source = static_cast<int>(plan.sources.size());
    plan.sources.push_back({file, a.password});
    const int n = pdftools::count_pages(file, a.password);
    for (int p = 0; p < n; ++p) pages.push_back({source, p, 0});
  }
  // Checked after the appended pages are in, so deleting all of FILE's pages is accepted when
  // another file supplies some. Blank pages alone do not make a result.
  if (pages.empty()) throw pdftools::Error(pdftools::ErrorCode::InvalidArgument, "no page left to write");
  // A multiset keeps repeats: giving --blank 2 twice puts two blank pages after page 2.
  std::multiset<int> blanks;
  for (int after : a.blank) {
    // The upper bound itself is allowed and means after the last page. Places count the pages
    // before any blank is inserted, so one blank never shifts the place of another.
    if (after < 0 || after > static_cast<int>(pages.size())) {
      throw pdftools::Error(pdftools::ErrorCode::InvalidArgument,
                            "--blank " + std::to_string(after) + ": the result has " + std::to_string(pages.size()) +
                                " pages (0 puts a blank page first)");
    }
    blanks.insert(after);
  }
  // Runs one step past the last page to reach blanks at the end. Three pages with --blank 0 and
  // --blank 3 give a blank, pages 1 to 3 and another blank, five in all.
  for (size_t i = 0; i <= pages.size(); ++i) {
    for (size_t k = blanks.count(static_cast<int>(i)); k > 0; --k) {
      pdftools::PlanPage blank;
      blank.source = pdftools::PlanPage::kBlank;
      plan.pages.push_back(blank);
    }
    if (i < pages.size()) plan.pages.push_back(pages[i]);
  }
  return plan;
}

// True when `output` is one of the plan's files (the same file under any name).
bool replaces_a_source(const pdftools::PagePlan& plan, const std::string& output) {
  for (const auto& s : plan.sources) {
    std::error_code ec;
    // The error_code form returns false instead of throwing when the output does not exist yet,
    // which is the ordinary case.
    if (std::filesystem::equivalent(s.path, output, ec)) return true;
  }
  return false;
}

// Works on one folder as a whole, so it calls merge_folder directly instead of going through
// run_files. The closing line is printed only when that call returns without throwing.
void add_merge(CLI::App& app) {
  auto* cmd = app.add_subcommand("merge", "Merge every .pdf under a folder into merge.pdf and merge_bookmark.pdf");
  auto source = std::make_shared<std::string>();
  auto output = std::make_shared<std::string>();
  auto password = std::make_shared<std::string>();
  cmd->add_option("source", *source, "Folder of the PDF files (subfolders included)")->required();
  cmd->add_option("output", *output, "Folder for merge.pdf and merge_bookmark.pdf (made when missing)")->required();
  cmd->add_option("-p,--password", *password, "Password of the encrypted sources");
  cmd->callback([=] {
    pdftools::merge_folder(*source, *output, *password, cli_progress());
    std::cout << "Merged into " << *output << "/merge.pdf and " << *output << "/merge_bookmark.pdf\n";
  });
}

void add_split(CLI::App& app) {
  auto* cmd = app.add_subcommand("split", "Split PDFs into single pages, one page, or runs of pages");
  auto args = std::make_shared<std::vector<std::string>>();
  auto page = std::make_shared<int>(0);
  auto every = std::make_shared<int>(0);
  auto password = std::make_shared<std::string>();
  add_files_then_folder(cmd, *args, "The PDFs to split");
  auto ranges = std::make_shared<std::string>();
  auto* page_opt = cmd->add_option("--page", *page, "Write only this page (1-based)");
  auto* every_opt = cmd->add_option("--every", *every, "Write runs of this many pages");
  auto* pages_opt = cmd->add_option("--pages", *ranges,
                                    "One file per part, e.g. \"1-3,5,z-8\" (z: the last page; a run backwards "
                                    "keeps that order)");
  cmd->add_option("-p,--password", *password, "Password of encrypted PDFs (the parts keep their protection)");
  // The parser refuses --page together with --every; the callback covers --pages. Together they
  // leave at most one mode chosen.
  page_opt->excludes(every_opt);
  // The option pointers can be captured because the app owns the options and keeps them for its
  // own lifetime.
  cmd->callback([=] {
    // Checked here: an "Excludes" list in the help would crowd out --pages' description.
    if (pages_opt->count() > 0 && (page_opt->count() > 0 || every_opt->count() > 0)) {
      throw CLI::ValidationError("--pages", "--pages cannot go with --page or --every");
    }
    // Page 0 is the core's "every page"; asked for by number, a page starts at 1.
    if (page_opt->count() > 0 && *page < 1) {
      throw pdftools::Error(pdftools::ErrorCode::InvalidArgument,
                            "--page must be 1 or more, not " + std::to_string(*page));
    }
    const auto [inputs, folder] = files_then_folder(*args);
    // Tests whether --every was given, not its value, so --every 0 reaches split_pdf2 instead of
    // quietly becoming a split into single pages.
    const bool runs = every_opt->count() > 0;
    const std::string target = folder_prefix(folder);
    run_files(inputs, pdftools::kPdfFiles, [=](const std::string& file, const pdftools::Progress& progress) {
      if (pages_opt->count() > 0)
        pdftools::split_pages(file, target, *ranges, *password, progress);
      else if (runs)
        pdftools::split_pdf2(file, target, *every, *password, progress);
      else
        pdftools::split_pdf(file, target, *page, *password, progress);
      // The list is empty because one input may give many parts; their paths are not passed on to
      // the run's outcome.
      return std::vector<std::string>{};
    });
  });
}

void add_pages(CLI::App& app) {
  auto* cmd = app.add_subcommand("pages", "Write a PDF of FILE's pages chosen, reordered, turned or left out");
  auto a = std::make_shared<PagesArgs>();
  cmd->add_option("file", a->file, "The PDF")->required();
  cmd->add_option("-o,--output", a->output, "The PDF to write")->required();
  cmd->add_option("--select", a->select,
                  "Pages in the new order, e.g. \"3,1-2,4-z\" (z: the last page, \"z-1\": all backwards); "
                  "default all");
  cmd->add_option("--delete", a->remove, "Places of the selection to leave out, same syntax");
  cmd->add_option("--rotate", a->rotate,
                  "PAGES:DEGREES turns places of the result clockwise by a multiple of 90, e.g. \"1,z:90\" "
                  "(repeatable)");
  cmd->add_option("--append", a->append, "Add every page of another PDF at the end (repeatable)");
  cmd->add_option("--blank", a->blank,
                  "Insert a blank page after page N of the result (0: before the first), sized as its "
                  "neighbour (repeatable)");
  cmd->add_option("-p,--password", a->password, "Password of the encrypted input(s) (the result keeps its protection)");
  cmd->add_flag("--overwrite", a->overwrite, "Allow OUTPUT to replace FILE (or an appended file)");
  cmd->callback([a] {
    // The plan comes before the overwrite check, which needs the full list of sources, appended
    // files included. A wrong range or blank place therefore throws before assemble_pages is
    // called.
    const pdftools::PagePlan plan = plan_of(*a);
    if (!a->overwrite && replaces_a_source(plan, a->output)) {
      throw pdftools::Error(pdftools::ErrorCode::InvalidArgument,
                            a->output + " is an input: add --overwrite to replace it", a->output);
    }
    pdftools::assemble_pages(plan, a->output, {}, cli_progress());
    // The number printed counts blank and appended pages too.
    std::cout << "Written " << a->output << " (" << plan.pages.size() << (plan.pages.size() == 1 ? " page" : " pages")
              << ")\n";
  });
}

void add_encrypt(CLI::App& app) {
  auto* cmd = app.add_subcommand(
      "encrypt", "Protect PDFs by a password: OUTPUT_DIR/加密.pdf (several files: OUTPUT_DIR/<name>-加密.pdf)");
  auto args = std::make_shared<std::vector<std::string>>();
  auto password = std::make_shared<std::string>();
  auto source_password = std::make_shared<std::string>();
  add_files_then_folder(cmd, *args, "The PDFs to protect");
  // required() asks for the option to be present, not for a value with characters in it.
  cmd->add_option("-p,--password", *password, "The password readers will ask for (may be empty)")->required();
  cmd->add_option("--source-password", *source_password, "Password that opens protected inputs");
  cmd->callback([=] {
    const auto [paths, folder] = files_then_folder(*args);
    // Folders are expanded here, before run_files, because the naming depends on the number of
    // files: one folder holding three PDFs counts as three inputs.
    const auto inputs = pdftools::expand_inputs(paths, pdftools::kPdfFiles);
    // One fixed name would have each file replace the one before it.
    const bool several = inputs.size() > 1;
    pdftools::BatchOptions options;
    options.output_of = [=](const std::string& file) {
      // For a single file the task leaves output_name at its default, so this literal must stay
      // equal to that default, or the batch would check a different path from the one written.
      return folder + "/" + (several ? pdftools::encrypted_name(file) : std::string("加密.pdf"));
    };
    run_files(inputs, pdftools::kPdfFiles, [=](const std::string& file, const pdftools::Progress& progress) {
      pdftools::EncryptOptions encrypt;
      encrypt.source_password = *source_password;
      if (several) encrypt.output_name = pdftools::encrypted_name(file);
      pdftools::add_encrypt(file, folder, *password, encrypt, progress);
      progress.note(pdftools::Note::Kind::info, "Written " + folder + "/" + encrypt.output_name);
      return std::vector<std::string>{folder + "/" + encrypt.output_name};
    }, options);
  });
}

void add_decrypt(CLI::App& app) {
  auto* cmd = app.add_subcommand("decrypt", "Write OUTPUT_DIR/<name>-解密.pdf: each FILE without its password");
  auto args = std::make_shared<std::vector<std::string>>();
  auto password = std::make_shared<std::string>();
  add_files_then_folder(cmd, *args, "The protected PDFs");
  cmd->add_option("-p,--password", *password, "The password that opens the files")->required();
  cmd->callback([=] {
    const auto [inputs, folder] = files_then_folder(*args);
    pdftools::BatchOptions options;
    options.output_of = [=](const std::string& file) {
      return folder + "/" + pdftools::output_base_name(file) + "-解密.pdf";
    };
    run_files(inputs, pdftools::kPdfFiles, [=](const std::string& file, const pdftools::Progress& progress) {
      pdftools::remove_pwd(file, folder, *password, progress);
      // The path is rebuilt here rather than returned by remove_pwd, so the suffix has to match
      // both output_of above and the name remove_pwd writes.
      const std::string written = folder + "/" + pdftools::output_base_name(file) + "-解密.pdf";
      progress.note(pdftools::Note::Kind::info, "Written " + written);
      return std::vector<std::string>{written};
    }, options);
  });
}

// watermark FILE OUTPUT_PDF TEXT stamps one file into OUTPUT_PDF, as it always did. When OUTPUT is
// an existing folder, every FILE (a folder stands for its PDFs) is stamped into it as
// "水印-<file name>", as the window names it.
void add_watermark(CLI::App& app) {
  auto* cmd = app.add_subcommand("watermark", "Stamp a line of text at 30 degrees over every page");
  auto args = std::make_shared<std::vector<std::string>>();
  auto opacity = std::make_shared<double>(0.3);
  auto color = std::make_shared<std::string>();
  auto password = std::make_shared<std::string>();
  cmd->add_option("args", *args,
                  "The PDF, the PDF to write (may be FILE itself) and the watermark text; or several PDFs (a folder "
                  "stands for its PDFs), an existing output folder and the text")
      ->required()
      ->expected(3, CLI::detail::expected_max_vector_size)
      ->type_name("ARG");
  cmd->add_option("--opacity", *opacity, "Fill opacity, 0 to 1 (default 0.3)")->check(CLI::Range(0.0, 1.0));
  cmd->add_option("--color", *color, "Text colour as #rrggbb (default black)");
  cmd->add_option("-p,--password", *password, "Password of encrypted PDFs (the copies keep their protection)");
  auto overwrite = std::make_shared<bool>(false);
  cmd->add_flag("--overwrite", *overwrite, "Allow a stamped copy to replace its own input");
  cmd->callback([=] {
    // The arguments are read from the back, as the number of inputs varies. "a.pdf b.pdf out
    // DRAFT" gives the text DRAFT, the output "out" and two inputs.
    const std::string text = args->back();
    const std::string output = (*args)[args->size() - 2];
    const std::vector<std::string> paths(args->begin(), args->end() - 2);
    std::optional<pdftools::ColorPair> pair;
    // Parsed before the run starts, so a colour that cannot be read stops the command once instead
    // of failing file by file. Without --color the pair stays empty.
    if (!color->empty()) pair = pdftools::color_from_hex(*color);
    std::error_code ec;
    const bool into_folder = std::filesystem::is_directory(output, ec);
    // Testing the first path is enough, since more than one path already meets the condition. A
    // folder as input needs an output folder even when it holds a single PDF.
    if (!into_folder && (paths.size() > 1 || std::filesystem::is_directory(paths.front(), ec))) {
      throw pdftools::Error(pdftools::ErrorCode::OutputNotWritable,
                            "the output folder does not exist: " + output + " (several PDFs go into a folder)", output);
    }
    // The batch's clash check, the overwrite test, the stamping and the messages share this
    // function, so they cannot disagree about where a file goes.
    const auto target = [=](const std::string& file) {
      return into_folder ? output + "/" + pdftools::watermark_name(file) : output;
    };
    pdftools::BatchOptions options;
    options.output_of = target;
    run_files(paths, pdftools::kPdfFiles, [=](const std::string& file, const pdftools::Progress& progress) {
      // As compress and ocr: replacing the input is never what a slip of the keyboard should do.
      std::error_code same;
      // Compares the files themselves, so another spelling of the path or a link to the input is
      // caught too. Throwing inside the task fails this file alone, and the others of the run go
      // on.
      if (!*overwrite && std::filesystem::equivalent(target(file), file, same)) {
        throw pdftools::Error(pdftools::ErrorCode::InvalidArgument,
                              "the stamped copy would replace " + file +
                                  ": pass --overwrite to allow it, or choose another output",
                              file);
      }
      pdftools::add_watermark(file, target(file), text, *opacity, pair, *password, progress);
      progress.note(pdftools::Note::Kind::info, "Written " + target(file));
      return std::vector<std::string>{target(file)};
    }, options);
  });
}

}  // namespace

// The one function here visible to other files; each call registers a subcommand whose callback
// runs only when the user names it.
void add_page_commands(CLI::App& app) {
  add_merge(app);
  add_split(app);
  add_pages(app);
  add_encrypt(app);
  add_decrypt(app);
  add_watermark(app);
}
