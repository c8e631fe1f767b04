// brevantis-dev render-table: the embedded table exactly as a merged message
// would get it, for an active configuration built from the arguments:
// numbers and dates as the workbook shows them (--as-shown, the default), or
// as stored values with --raw-values.

#include <QString>

#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "merge/table_render.h"
#include "merge_inputs.h"

int run_render_table(int argc, char** argv) {
  // The options may stand anywhere: the values keep their order without them.
  std::vector<char*> values;
  merge_inputs::ValuesOption shown;
  for (int i = 0; i < argc; ++i)
    if (i == 0 || !shown.take(argv[i])) values.push_back(argv[i]);
  argc = int(values.size());
  argv = values.data();
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: brevantis-dev render-table XLSX HEADER_RANGE DATA_RANGE FILTER_COL_IDX FILTER_VALUE "
                 "[--as-shown | --raw-values]\n");
    return 2;
  }
  bool ok = false;
  const int filter_col_idx = merge_inputs::argument_text(argv[4]).toInt(&ok);
  if (!ok) {
    std::fprintf(stderr, "brevantis-dev render-table: FILTER_COL_IDX must be a whole number, counted from 0\n");
    return 2;
  }
  table::TableConfig config;
  config.excel_path = merge_inputs::argument_text(argv[1]);
  config.header_range = merge_inputs::argument_text(argv[2]);
  config.data_range = merge_inputs::argument_text(argv[3]);
  config.filter_col_idx = filter_col_idx;
  config.active = true;
  config.values_as_shown = shown.as_shown.value_or(config.values_as_shown);
  const QByteArray html = table::render_table_html(config, merge_inputs::argument_text(argv[5])).toUtf8();
  std::fwrite(html.constData(), 1, std::size_t(html.size()), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
