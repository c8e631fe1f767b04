#include "lists/myimport.h"

#include <QDir>
#include <QHeaderView>
#include <QTableWidget>

#include "platform/error.h"
#include "platform/paths.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

namespace myimport {

namespace {

// Switches off repainting and sorting for the span of a bulk change, so the
// grid lays out once at the end instead of once per row.
class BulkChange {
 public:
  explicit BulkChange(QTableWidget* tree)
      : tree_(tree), updates_(tree->updatesEnabled()), sorting_(tree->isSortingEnabled()) {
    tree_->setUpdatesEnabled(false);
    tree_->setSortingEnabled(false);
  }
  ~BulkChange() {
    tree_->setSortingEnabled(sorting_);
    tree_->setUpdatesEnabled(updates_);
  }
  BulkChange(const BulkChange&) = delete;
  BulkChange& operator=(const BulkChange&) = delete;

 private:
  QTableWidget* tree_;
  bool updates_;
  bool sorting_;
};

}  // namespace

QStringList data_names(const list_reader::Table& table) {
  QStringList names;
  for (int n = 1; n <= 10; ++n) {
    const auto column = static_cast<std::size_t>(giaodien::data_column(n));
    names << (column < table.header.size() ? table.header[column].text : QString());
  }
  return names;
}

void fill_grid(QTableWidget* tree, const list_reader::Table& table) {
  BulkChange bulk(tree);
  tree->setRowCount(0);
  tree->setRowCount(static_cast<int>(table.rows.size()));
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const int row = static_cast<int>(r);
    const list_reader::GridCells cells = list_reader::grid_cells(table, r);
    for (int column = 0; column < list_reader::GRID_DATA_COLUMNS; ++column)
      if (cells[column]) tree->setItem(row, column, new QTableWidgetItem(*cells[column]));
    giaodien::add_status_cell(tree, row);
  }
}

void import_danh_sach_email(CorvanaApp* app) {
  const QString path = dialogs::open_file(app, QStringLiteral("Chọn file"), paths::downloads_dir(),
                                          QStringLiteral("CSV/Excel (*.csv *.xlsx)"));
  if (path.isEmpty()) return;
  try {
    // The whole list is read before the grid is touched, so a bad file changes nothing.
    const list_reader::Table table = list_reader::read_list(path);
    fill_grid(app->tree, table);
    app->set_data_names(data_names(table));
  } catch (...) {
    dialogs::critical(app, QStringLiteral("Lỗi"), list_reader::failure_text(error::describe_current_exception()));
  }
}

}  // namespace myimport
