#include "merge_inputs.h"

#include <QFile>
#include <cstring>

#include "platform/console.h"
#include "platform/error.h"

namespace merge_inputs {

QString argument_text(const char* argument) {
#ifdef _WIN32
  return QString::fromUtf8(argument);  // main() passes the wide command line as UTF-8
#else
  return QString::fromLocal8Bit(argument);
#endif
}

std::optional<table::TableConfig> parse_table_option(char** values, const char* command, TableOptionRules rules) {
  table::TableConfig config;
  config.excel_path = argument_text(values[0]);
  config.header_range = argument_text(values[1]).trimmed();
  config.data_range = argument_text(values[2]).trimmed();
  bool col_ok = false;
  bool var_ok = false;
  config.filter_col_idx = argument_text(values[3]).toInt(&col_ok);
  config.data_var_idx = argument_text(values[4]).toInt(&var_ok);
  if (!col_ok || !var_ok || config.filter_col_idx < 0 || config.data_var_idx < 1 || config.data_var_idx > 10) {
    std::fprintf(stderr, "brevantis-dev %s: --table takes FILTER_COL_IDX from 0 and DATA_VAR_IDX 1 to 10\n", command);
    return std::nullopt;
  }
  config.active =
      !rules.active_only_with_workbook_and_data || (!config.excel_path.isEmpty() && !config.data_range.isEmpty());
  return config;
}

bool ValuesOption::take(const char* option) {
  if (std::strcmp(option, "--as-shown") == 0)
    as_shown = true;
  else if (std::strcmp(option, "--raw-values") == 0)
    as_shown = false;
  else
    return false;
  return true;
}

bool ValuesOption::apply(std::optional<table::TableConfig>& table, const char* command) const {
  if (!as_shown) return true;
  if (!table) {
    std::fprintf(stderr, "brevantis-dev %s: %s needs --table\n", command, *as_shown ? "--as-shown" : "--raw-values");
    return false;
  }
  table->values_as_shown = *as_shown;
  return true;
}

std::optional<QString> read_template(const QString& path, const char* command) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    console::print_line(stderr, QStringLiteral("brevantis-dev %1: cannot read %2: %3")
                                    .arg(QString::fromUtf8(command), path, file.errorString()));
    return std::nullopt;
  }
  return QString::fromUtf8(file.readAll());
}

std::optional<list_reader::Table> read_list_or_report(const QString& path) {
  try {
    return list_reader::read_list(path);
  } catch (...) {
    console::print_line(stderr, list_reader::failure_text(error::describe_current_exception()));
    return std::nullopt;
  }
}

}  // namespace merge_inputs
