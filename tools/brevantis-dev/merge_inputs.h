#pragma once

// What merge, check and send read the same way: their arguments' text, the
// --table option, the template file and the list. Failures are printed here
// in each command's own words, so the callers only stop.

#include <QString>
#include <cstdio>
#include <optional>

#include "core/table_config.h"
#include "lists/list_reader.h"

namespace merge_inputs {

// An argument as the shell passed it (on Windows, as main() passes it: UTF-8).
QString argument_text(const char* argument);

// Where the commands differ in what they make of --table.
struct TableOptionRules {
  // merge: the table is active only with a workbook and a data range given;
  // otherwise it is active as given.
  bool active_only_with_workbook_and_data = false;
};

// The five values of --table XLSX HEADER DATA FILTER_COL_IDX DATA_VAR_IDX,
// from values[0] to values[4]. Nothing when a number is wrong, after printing
// why under the name of `command`.
std::optional<table::TableConfig> parse_table_option(char** values, const char* command, TableOptionRules rules);

// --as-shown and --raw-values: whether the table shows its numbers and dates
// as the workbook does (the default) or as plain stored values.
struct ValuesOption {
  std::optional<bool> as_shown;  // as given last; nothing when neither was given

  // Whether `option` is one of the two (then it is taken).
  bool take(const char* option);
  // Puts the choice into `table`. False when a choice was given without a
  // table, after printing why under the name of `command`.
  bool apply(std::optional<table::TableConfig>& table, const char* command) const;
};

// The template's HTML, read as UTF-8. Nothing when the file can't be read,
// after printing "brevantis-dev COMMAND: cannot read PATH: REASON".
std::optional<QString> read_template(const QString& path, const char* command);

// The list as the import reads it. Nothing when it can't be read, after
// printing the text the import shows for that.
std::optional<list_reader::Table> read_list_or_report(const QString& path);

}  // namespace merge_inputs
