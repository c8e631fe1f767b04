#pragma once

#include <QString>
#include <QWidget>

#include "core/table_config.h"

class CorvanaApp;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QTextEdit;

namespace table {

// The composer's panel that describes the embedded table. It keeps the main
// window's `table_config` in step with its fields: a fresh record when the
// panel is made, the whole record again after every change.
class TableConfigWidget : public QWidget {
  Q_OBJECT

 public:
  TableConfigWidget(CorvanaApp* main_window, QTextEdit* editor);

  CorvanaApp* main_window;
  QTextEdit* editor;
  // The chosen workbook's full path; the field shows only its file name.
  QString excel_path;
  QLineEdit* ent_excel = nullptr;
  QLineEdit* ent_header = nullptr;
  QLineEdit* ent_data = nullptr;
  QComboBox* combo_filter_col = nullptr;
  QComboBox* combo_data_var = nullptr;
  // Numbers and dates as the workbook shows them.
  QCheckBox* chk_values_as_shown = nullptr;

  void init_ui();
  void browse_excel();
  void update_config();
  void insert_table_tag();
  // Fills the form from a kept configuration, then the record from the form.
  void show_config(const TableConfig& config);
};

}  // namespace table
