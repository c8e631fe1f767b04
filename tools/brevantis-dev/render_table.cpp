// brevantis-dev render-table: the embedded table exactly as a merged message
// would get it, for an active configuration built from the arguments.

#include <QString>

#include <cstdio>

#include "commands.h"
#include "merge/table_render.h"

int run_render_table(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: brevantis-dev render-table XLSX HEADER_RANGE DATA_RANGE FILTER_COL_IDX FILTER_VALUE\n");
    return 2;
  }
  bool ok = false;
  const int filter_col_idx = QString::fromLocal8Bit(argv[4]).toInt(&ok);
  if (!ok) {
    std::fprintf(stderr, "brevantis-dev render-table: FILTER_COL_IDX must be a whole number, counted from 0\n");
    return 2;
  }
  table::TableConfig config;
  config.excel_path = QString::fromLocal8Bit(argv[1]);
  config.header_range = QString::fromLocal8Bit(argv[2]);
  config.data_range = QString::fromLocal8Bit(argv[3]);
  config.filter_col_idx = filter_col_idx;
  config.active = true;
  const QByteArray html = table::render_table_html(config, QString::fromLocal8Bit(argv[5])).toUtf8();
  std::fwrite(html.constData(), 1, std::size_t(html.size()), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
