// brevantis-dev split: a whole split without a screen. The workbook is read as
// the split window reads it (its active sheet, then the distinct texts of the
// filter column within the data range), and the split worker runs with that
// configuration on its own thread while this one waits. One line per signal.
// A filter column that goes on below the data range refuses the split (exit
// 2, the window's question on standard error) unless --keep-rows-below.

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <optional>

#include "commands.h"
#include "merge_inputs.h"
#include "platform/console.h"
#include "platform/error.h"
#include "splitter/split_worker.h"

namespace {

using merge_inputs::argument_text;

const char* const USAGE =
    "usage: brevantis-dev split XLSX --data RANGE --filter-col TEXT [--header RANGE] [--sign RANGE] [--prefix P]\n"
    "                           [--keep SHEET]... [--reindex] [--keep-rows-below] [--output DIR]\n";

struct Arguments {
  QString workbook;
  std::optional<QString> data, filter_col;
  QString header, sign, prefix;
  QStringList keep;
  bool reindex = false;
  bool keep_rows_below = false;  // split although the filter column goes on below the data range
  QString output;
};

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments parsed;
  QStringList positional;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    auto value = [&]() -> std::optional<QString> {
      if (i + 1 < argc) return argument_text(argv[++i]);
      std::fprintf(stderr, "brevantis-dev split: %s needs a value\n", option);
      return std::nullopt;
    };
    std::optional<QString> text;
    if (std::strcmp(option, "--reindex") == 0) {
      parsed.reindex = true;
      continue;
    }
    if (std::strcmp(option, "--keep-rows-below") == 0) {
      parsed.keep_rows_below = true;
      continue;
    }
    const bool known = std::strcmp(option, "--data") == 0 || std::strcmp(option, "--filter-col") == 0 ||
                       std::strcmp(option, "--header") == 0 || std::strcmp(option, "--sign") == 0 ||
                       std::strcmp(option, "--prefix") == 0 || std::strcmp(option, "--keep") == 0 ||
                       std::strcmp(option, "--output") == 0;
    if (known) {
      if (!(text = value())) return std::nullopt;
      if (std::strcmp(option, "--data") == 0) parsed.data = *text;
      if (std::strcmp(option, "--filter-col") == 0) parsed.filter_col = *text;
      if (std::strcmp(option, "--header") == 0) parsed.header = *text;
      if (std::strcmp(option, "--sign") == 0) parsed.sign = *text;
      if (std::strcmp(option, "--prefix") == 0) parsed.prefix = *text;
      if (std::strcmp(option, "--keep") == 0) parsed.keep << *text;
      if (std::strcmp(option, "--output") == 0) parsed.output = *text;
    } else if (std::strncmp(option, "--", 2) == 0) {
      std::fprintf(stderr, "brevantis-dev split: unknown option %s\n", option);
      return std::nullopt;
    } else {
      positional << argument_text(option);
    }
  }
  if (positional.size() != 1 || !parsed.data || !parsed.filter_col) {
    std::fputs(USAGE, stderr);
    return std::nullopt;
  }
  parsed.workbook = QFileInfo(positional[0]).absoluteFilePath();
  return parsed;
}

}  // namespace

int run_split(int argc, char** argv) {
  const std::optional<Arguments> arguments = parse(argc, argv);
  if (!arguments) return 2;
  int qt_argc = 1;
  QCoreApplication application(qt_argc, argv);
  if (!arguments->output.isEmpty())
    tachfileexcel::output_folder_override = QFileInfo(arguments->output).absoluteFilePath();

  tachfileexcel::SplitConfig config;
  config.file_path = arguments->workbook;
  try {
    tachfileexcel::read_workbook(config.file_path,
                                 {[&](const QString& name) { config.active_sheet_name = name; }, {}, {}});
  } catch (...) {
    console::print_line(stderr, QStringLiteral("Không thể đọc file: ") + error::describe_current_exception());
    return 1;
  }
  auto print_outcome = [](bool success, const QString& message, const QString& folder) {
    console::print_line(stdout, QStringLiteral("finished %1 %2 %3")
                                    .arg(success ? QStringLiteral("true") : QStringLiteral("false"), message, folder));
  };
  const std::int64_t column = tachfileexcel::get_col_index(*arguments->filter_col);
  if (column > 0) {
    try {
      config.unique_values =
          tachfileexcel::read_unique_values(config.file_path, config.active_sheet_name, *arguments->data, column);
    } catch (...) {
      // Without a screen nobody is typing: a list that cannot be read ends the split.
      print_outcome(false, error::describe_current_exception(), tachfileexcel::output_folder());
      return 1;
    }
  }
  config.prefix = arguments->prefix;
  config.keep_sheets = arguments->keep;
  config.header_range = arguments->header;
  config.data_range = *arguments->data;
  config.sign_range = arguments->sign;
  config.filter_col = QString::number(column);
  config.reindex = arguments->reindex;
  config.keep_rows_below = arguments->keep_rows_below;

  tachfileexcel::ExcelWorker worker(config);
  bool succeeded = false;
  QObject::connect(&worker, &tachfileexcel::ExcelWorker::progress_signal, &application,
                   [](int index, const QString& status) {
                     console::print_line(stdout, QStringLiteral("progress %1 %2").arg(index).arg(status));
                   });
  QObject::connect(&worker, &tachfileexcel::ExcelWorker::finished_signal, &application,
                   [&](bool success, const QString& message, const QString& folder) {
                     succeeded = success;
                     // The window's question, answered No as its default is: nothing was written.
                     if (worker.rows_below)
                       console::print_line(stderr, message);
                     else
                       print_outcome(success, message, folder);
                   });
  QObject::connect(&worker, &QThread::finished, &application, &QCoreApplication::quit);
  worker.start();
  application.exec();
  worker.wait();
  if (worker.rows_below) return 2;
  return succeeded ? 0 : 1;
}
