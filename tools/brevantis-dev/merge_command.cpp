// brevantis-dev merge: the message of one grid row, or of a run of rows, as
// the preview and the sender get it. The list fills a main window's grid as
// the import does and the window's own merge runs on it.

#include <QApplication>
#include <QRegularExpression>
#include <QTableWidget>
#include <cstdio>
#include <cstring>
#include <optional>

#include "commands.h"
#include "headless_window.h"
#include "lists/list_reader.h"
#include "lists/myimport.h"
#include "merge/table.h"
#include "merge_inputs.h"
#include "platform/console.h"
#include "platform/error.h"
#include "ui/giaodien.h"

namespace {

using console::print_line;
using merge_inputs::argument_text;
using merge_inputs::parse_table_option;
using merge_inputs::read_list_or_report;
using merge_inputs::read_template;

const char* const USAGE =
    "usage: brevantis-dev merge TEMPLATE_FILE LIST_FILE ROW|FIRST-LAST "
    "[--table XLSX HEADER DATA FILTER_COL_IDX DATA_VAR_IDX [--as-shown | --raw-values]] [--subject S]\n";

struct Arguments {
  QString template_file;
  QString list_file;
  QString rows;
  std::optional<table::TableConfig> table;
  merge_inputs::ValuesOption values;
  std::optional<QString> subject;
};

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments parsed;
  QStringList positional;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--table") == 0) {
      if (i + 5 >= argc) {
        std::fputs("brevantis-dev merge: --table needs 5 values\n", stderr);
        return std::nullopt;
      }
      parsed.table = parse_table_option(argv + i + 1, "merge", {.active_only_with_workbook_and_data = true});
      if (!parsed.table) return std::nullopt;
      i += 5;
    } else if (parsed.values.take(argv[i])) {
    } else if (std::strcmp(argv[i], "--subject") == 0) {
      if (i + 1 >= argc) {
        std::fputs("brevantis-dev merge: --subject needs a value\n", stderr);
        return std::nullopt;
      }
      parsed.subject = argument_text(argv[++i]);
    } else if (std::strncmp(argv[i], "--", 2) == 0) {
      std::fprintf(stderr, "brevantis-dev merge: unknown option %s\n", argv[i]);
      return std::nullopt;
    } else {
      positional << argument_text(argv[i]);
    }
  }
  if (!parsed.values.apply(parsed.table, "merge")) return std::nullopt;
  if (positional.size() != 3) {
    std::fputs(USAGE, stderr);
    return std::nullopt;
  }
  parsed.template_file = positional[0];
  parsed.list_file = positional[1];
  parsed.rows = positional[2];
  return parsed;
}

struct RowSpan {
  int first = 0;
  int last = 0;
  bool is_range = false;
};

// ROW or FIRST-LAST, inside a grid of `row_count` rows; the reason otherwise.
std::optional<RowSpan> parse_rows(const QString& text, int row_count, QString& reason) {
  static const QRegularExpression FORM(QStringLiteral(R"(^(\d{1,9})(?:-(\d{1,9}))?$)"));
  const QRegularExpressionMatch match = FORM.match(text);
  if (!match.hasMatch()) {
    reason = QStringLiteral("ROW must be a row number from 0 or a range FIRST-LAST, not '%1'").arg(text);
    return std::nullopt;
  }
  RowSpan span;
  span.first = match.captured(1).toInt();
  span.is_range = match.hasCaptured(2);
  span.last = span.is_range ? match.captured(2).toInt() : span.first;
  if (span.last < span.first) {
    reason = QStringLiteral("the range %1 ends before it starts").arg(text);
    return std::nullopt;
  }
  if (span.last >= row_count) {
    reason = QStringLiteral("row %1 is not in the list: it has %2 rows, counted from 0")
                 .arg(QString::number(span.last), QString::number(row_count));
    return std::nullopt;
  }
  return span;
}

}  // namespace

int run_merge(int argc, char** argv) {
  const std::optional<Arguments> arguments = parse(argc, argv);
  if (!arguments) return 1;

  const std::optional<QString> template_html = read_template(arguments->template_file, "merge");
  if (!template_html) return 1;
  const std::optional<list_reader::Table> list = read_list_or_report(arguments->list_file);
  if (!list) return 1;

  headless_window::use_offscreen_platform();
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  CorvanaApp window;
  myimport::fill_grid(window.tree, *list);
  if (arguments->table) window.table_config = *arguments->table;

  QString reason;
  const std::optional<RowSpan> span = parse_rows(arguments->rows, window.tree->rowCount(), reason);
  if (!span) {
    print_line(stderr, QStringLiteral("brevantis-dev merge: ") + reason);
    return 1;
  }

  // A row that can't be merged ends the command with its description.
  try {
    for (int row = span->first; row <= span->last; ++row) {
      if (arguments->subject) {
        const QByteArray line =
            QStringLiteral("subject: %1\n").arg(table::tron_tieu_de_dong(&window, *arguments->subject, row)).toUtf8();
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
      }
      const table::MergedText merged = table::tron_du_lieu_dong(&window, *template_html, row);
      if (merged.table_error) print_line(stderr, QStringLiteral("Lỗi nạp bảng động: ") + *merged.table_error);
      const QByteArray bytes = merged.text.toUtf8();
      std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
      if (span->is_range) std::fputc('\0', stdout);
    }
  } catch (...) {
    std::fflush(stdout);
    print_line(stderr, error::describe_current_exception());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
