#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>

#include "commands.h"
#include "merge_inputs.h"
#include "lists/list_reader.h"
#include "platform/error.h"

// read-list FILE: the grid rows the import would create from FILE, one JSON
// array per row of the texts of columns 0 to 15, null where no cell would be.
int run_read_list(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: brevantis-dev read-list FILE\n");
    return 2;
  }
  list_reader::Table table;
  try {
    table = list_reader::read_list(merge_inputs::argument_text(argv[1]));
  } catch (...) {
    const QByteArray text = list_reader::failure_text(error::describe_current_exception()).toUtf8();
    std::fprintf(stderr, "%s\n", text.constData());
    return 1;
  }
  QByteArray out;
  for (std::size_t row = 0; row < table.rows.size(); ++row) {
    QJsonArray cells;
    for (const auto& cell : list_reader::grid_cells(table, row))
      cells.append(cell ? QJsonValue(*cell) : QJsonValue(QJsonValue::Null));
    out += QJsonDocument(cells).toJson(QJsonDocument::Compact);
    out += '\n';
    if (out.size() > (1 << 16)) {
      std::fwrite(out.constData(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.constData(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
