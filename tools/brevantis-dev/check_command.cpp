// brevantis-dev check: the list check of the preview without a screen. The
// list fills the window's grid as the import does, the fields are set from
// the arguments as `send` sets them, and the check reads the window as the
// preview's "🔎 Kiểm tra tất cả" does. Nothing is sent or changed.

#include <QApplication>
#include <QLineEdit>
#include <QTextEdit>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/wiring.h"
#include "commands.h"
#include "headless_window.h"
#include "lists/list_reader.h"
#include "lists/myimport.h"
#include "merge_inputs.h"
#include "platform/console.h"
#include "sending/check_report.h"
#include "sending/send_check.h"
#include "ui/giaodien.h"

namespace {

using console::print_line;
using merge_inputs::argument_text;
using merge_inputs::parse_table_option;
using merge_inputs::read_list_or_report;
using merge_inputs::read_template;

// Printed when the count of positional arguments is wrong; the other mistakes get a one-line
// message of their own.
const char* const USAGE =
    "usage: brevantis-dev check LIST TEMPLATE_FILE [--subject S] [--attach PATH]... [--folder DIR]\n"
    "                           [--table XLSX HEADER DATA FILTER_COL_IDX DATA_VAR_IDX [--as-shown | --raw-values]]\n";

// The subject and the folder stay empty when their options are absent, and are then set in the
// window as empty text. Without a table the window keeps the record it was built with.
struct Arguments {
  QString list;
  QString template_file;
  QString subject;
  QStringList attachments;
  QString folder;
  std::optional<table::TableConfig> table;
  merge_inputs::ValuesOption values;
};

// Starts at 1 because argv[0] is the subcommand's own name. Each way to nullopt has already
// written its reason to stderr, so the caller just returns.
std::optional<Arguments> parse(int argc, char** argv) {
  Arguments parsed;
  QStringList positional;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    // True when `count` more arguments follow the option. With argc 4 and --subject at 3, 3 + 1 <
    // 4 fails and the option is refused before argv is read past its end.
    const auto needs = [&](int count) {
      if (i + count < argc) return true;
      std::fprintf(stderr, "brevantis-dev check: %s needs %d value(s)\n", option, count);
      return false;
    };
    if (std::strcmp(option, "--subject") == 0) {
      if (!needs(1)) return std::nullopt;
      parsed.subject = argument_text(argv[++i]);
    } else if (std::strcmp(option, "--attach") == 0) {
      if (!needs(1)) return std::nullopt;
      parsed.attachments << argument_text(argv[++i]);
    } else if (std::strcmp(option, "--folder") == 0) {
      if (!needs(1)) return std::nullopt;
      parsed.folder = argument_text(argv[++i]);
    } else if (std::strcmp(option, "--table") == 0) {
      if (!needs(5)) return std::nullopt;
      parsed.table = parse_table_option(argv + i + 1, "check", {});
      if (!parsed.table) return std::nullopt;
      // Steps onto the fifth table value; the loop's own ++i then moves past it.
      i += 5;
    } else if (parsed.values.take(option)) {
    } else if (std::strncmp(option, "--", 2) == 0) {
      std::fprintf(stderr, "brevantis-dev check: unknown option %s\n", option);
      return std::nullopt;
    } else {
      positional << argument_text(option);
    }
  }
  // Waits for the end of the loop so that --raw-values may stand before --table as well as after
  // it.
  if (!parsed.values.apply(parsed.table, "check")) return std::nullopt;
  if (positional.size() != 2) {
    std::fputs(USAGE, stderr);
    return std::nullopt;
  }
  parsed.list = positional[0];
  parsed.template_file = positional[1];
  return parsed;
}

}  // namespace

// Exit status: 0 when the check finds no problem, 2 when it finds some, 1 when the arguments, the
// template or the list can't be used.
int run_check(int argc, char** argv) {
  const std::optional<Arguments> arguments = parse(argc, argv);
  if (!arguments) return 1;
  const std::optional<QString> template_html = read_template(arguments->template_file, "check");
  if (!template_html) return 1;
  const std::optional<list_reader::Table> list = read_list_or_report(arguments->list);
  if (!list) return 1;

  // Has to run before QApplication is built, which picks its platform from the environment at that
  // moment.
  headless_window::use_offscreen_platform();
  // Qt is shown the subcommand's name alone, so it can't take the command's options for its own.
  // QApplication keeps a reference to this count, which must therefore outlive it.
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  CorvanaApp window;
  wiring::connect_features(&window);
  myimport::fill_grid(window.tree, *list);
  window.ent_subject->setText(arguments->subject);
  headless_window::fill_attachment_rows(window, arguments->attachments);
  window.ent_dynamic_folder->setText(arguments->folder);
  // The template as the composer's editor gives it back, as for `send`.
  headless_window::template_editor(window)->setHtml(*template_html);
  // After the composer: building it gives the window a fresh table record.
  if (arguments->table) window.table_config = *arguments->table;

  // Reads its input from the window, so all the fields must be filled by now.
  const send_check::Report report = send_check::kiem_tra_danh_sach(check_report::input_from_window(&window));
  // Grid rows count from 0 and are printed from 1: grid_row 4 shows as "row 5", a negative one as
  // "row -". Both texts go into one arg() call, so a "%1" inside the problem's text is left as it
  // is.
  for (const send_check::Problem& problem : report.problems)
    print_line(stdout, QStringLiteral("row %1: %2")
                           .arg(problem.grid_row < 0 ? QStringLiteral("-") : QString::number(problem.grid_row + 1),
                                problem.text));
  print_line(stdout, report.summary());
  return report.problems.empty() ? 0 : 2;
}
