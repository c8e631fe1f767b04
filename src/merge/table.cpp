#include "merge/table.h"

#include <QTableWidget>

#include "merge/table_cache.h"
#include "ui/giaodien.h"

namespace table {

using giaodien::cell_text;
using giaodien::data_column;

namespace {

DataValues row_values(const QTableWidget* tree, int row) {
  DataValues values;
  for (int n = 1; n <= DATA_VALUE_COUNT; ++n) values[std::size_t(n - 1)] = cell_text(tree, row, data_column(n));
  return values;
}

}  // namespace

QString lay_html_bang_da_loc(CorvanaApp* main_window, const QString& gia_tri_filter) {
  if (!main_window || !main_window->table_config) return {};
  return cached_table_html(*main_window->table_config, gia_tri_filter);
}

MergedText tron_du_lieu_dong(CorvanaApp* main_window, const QString& template_html, int row) {
  const QTableWidget* tree = main_window->tree;
  const DataValues values = row_values(tree, row);
  const int data_var_idx = main_window->table_config ? data_var_index(*main_window->table_config) : 1;
  const QString filter_value = cell_text(tree, row, data_column(data_var_idx)).trimmed();
  return merge_text(values, filter_value, template_html,
                    [main_window](const QString& filter) { return lay_html_bang_da_loc(main_window, filter); });
}

QString tron_tieu_de_dong(CorvanaApp* main_window, const QString& subject, int row) {
  return merge_subject(row_values(main_window->tree, row), subject);
}

}  // namespace table
