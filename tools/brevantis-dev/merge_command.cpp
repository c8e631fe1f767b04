// brevantis-dev merge: the message of one grid row, or of a run of rows, as
// the preview and the sender get it. The list fills a main window's grid as
// the import does and the window's own merge runs on it.

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTableWidget>
#include <cstdio>
#include <cstring>
#include <optional>

#include "commands.h"
#include "lists/list_reader.h"
#include "lists/myimport.h"
#include "merge/table.h"
#include "platform/error.h"
#include "ui/giaodien.h"

namespace {

const char* const USAGE =
    "usage: brevantis-dev merge TEMPLATE_FILE LIST_FILE ROW|FIRST-LAST "
    "[--table XLSX HEADER DATA FILTER_COL_IDX DATA_VAR_IDX]\n";

struct Arguments {
  QString template_file;
  QString list_file;
  QString rows;
  std::optional<table::TableConfig> table;
};

QString argument_text(const char* argument) { return QString::fromLocal8Bit(argument); }

void print_line(FILE* stream, const QString& text) {
  std::fputs(text.toUtf8().constData(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments parsed;
  QStringList positional;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--table") == 0) {
      if (i + 5 >= argc) {
        std::fputs("brevantis-dev merge: --table needs 5 values\n", stderr);
        return std::nullopt;
      }
      table::TableConfig config;
      config.excel_path = argument_text(argv[i + 1]);
      config.header_range = argument_text(argv[i + 2]).trimmed();
      config.data_range = argument_text(argv[i + 3]).trimmed();
      bool col_ok = false;
      bool var_ok = false;
      config.filter_col_idx = argument_text(argv[i + 4]).toInt(&col_ok);
      config.data_var_idx = argument_text(argv[i + 5]).toInt(&var_ok);
      if (!col_ok || !var_ok || config.filter_col_idx < 0 || config.data_var_idx < 1 || config.data_var_idx > 10) {
        std::fputs("brevantis-dev merge: --table takes FILTER_COL_IDX from 0 and DATA_VAR_IDX 1 to 10\n", stderr);
        return std::nullopt;
      }
      config.active = !config.excel_path.isEmpty() && !config.data_range.isEmpty();
      parsed.table = config;
      i += 5;
    } else if (std::strncmp(argv[i], "--", 2) == 0) {
      std::fprintf(stderr, "brevantis-dev merge: unknown option %s\n", argv[i]);
      return std::nullopt;
    } else {
      positional << argument_text(argv[i]);
    }
  }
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

  QFile template_file(arguments->template_file);
  if (!template_file.open(QIODevice::ReadOnly)) {
    print_line(stderr, QStringLiteral("brevantis-dev merge: cannot read %1: %2")
                           .arg(arguments->template_file, template_file.errorString()));
    return 1;
  }
  const QString template_html = QString::fromUtf8(template_file.readAll());

  list_reader::Table list;
  try {
    list = list_reader::read_list(arguments->list_file);
  } catch (...) {
    print_line(stderr, list_reader::failure_text(error::describe_current_exception()));
    return 1;
  }

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  CorvanaApp window;
  myimport::fill_grid(window.tree, list);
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
      const table::MergedText merged = table::tron_du_lieu_dong(&window, template_html, row);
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
