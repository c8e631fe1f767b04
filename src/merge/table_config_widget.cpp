#include "merge/table_config_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/dialogs.h"
#include "ui/giaodien.h"

namespace table {

namespace {

QLabel* rich_label(const QString& html) {
  auto* label = new QLabel(html);
  label->setTextFormat(Qt::RichText);
  return label;
}

}  // namespace

TableConfigWidget::TableConfigWidget(CorvanaApp* main_window_, QTextEdit* editor_)
    : main_window(main_window_), editor(editor_) {
  excel_path.clear();
  main_window->table_config = TableConfig{};
  init_ui();
}

void TableConfigWidget::init_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  auto* grid = new QGridLayout;
  grid->setSpacing(8);

  grid->addWidget(rich_label(QStringLiteral("<b>File Excel nguồn:</b>")), 0, 0);
  ent_excel = new QLineEdit;
  ent_excel->setReadOnly(true);
  grid->addWidget(ent_excel, 0, 1);
  auto* btn_browse = new QPushButton(QStringLiteral("📁 Chọn File"));
  connect(btn_browse, &QPushButton::clicked, this, &TableConfigWidget::browse_excel);
  grid->addWidget(btn_browse, 0, 2);

  grid->addWidget(rich_label(QStringLiteral("<b>Vùng tiêu đề (Ví dụ: A1:K2):</b>")), 1, 0);
  ent_header = new QLineEdit;
  ent_header->setPlaceholderText(QStringLiteral("A1:K2"));
  grid->addWidget(ent_header, 1, 1, 1, 2);

  grid->addWidget(rich_label(QStringLiteral("<b>Vùng dữ liệu (trừ tiêu đề Ví dụ: A3:K10):</b>")), 2, 0);
  ent_data = new QLineEdit;
  ent_data->setPlaceholderText(QStringLiteral("A3:K10"));
  grid->addWidget(ent_data, 2, 1, 1, 2);

  grid->addWidget(rich_label(QStringLiteral("<b>Vị trí cột filter theo dữ liệu động (cột tiêu đề đầu tiên là 1):</b>")),
                  3, 0);
  combo_filter_col = new QComboBox;
  for (int n = 1; n <= 30; ++n) combo_filter_col->addItem(QString::number(n));
  grid->addWidget(combo_filter_col, 3, 1, 1, 2);

  grid->addWidget(rich_label(QStringLiteral("<b>Giá trị filter theo dữ liệu động lấy từ biến:</b>")), 4, 0);
  combo_data_var = new QComboBox;
  for (int n = 1; n <= 10; ++n) combo_data_var->addItem(QStringLiteral("DATA %1").arg(n));
  grid->addWidget(combo_data_var, 4, 1, 1, 2);

  chk_values_as_shown = new QCheckBox(QStringLiteral("Số và ngày như trong Excel"));
  chk_values_as_shown->setChecked(TableConfig{}.values_as_shown);
  // Across the whole row: the long labels of the first column leave the
  // others too little room on a small screen.
  grid->addWidget(chk_values_as_shown, 5, 0, 1, 3);

  layout->addLayout(grid);

  auto* btn_insert = new QPushButton(QStringLiteral("➕ Chèn thẻ [TABLE] vào vị trí con trỏ"));
  btn_insert->setStyleSheet(
      QStringLiteral("background-color: #2196f3; color: white; font-weight: bold; padding: 6px; border-radius: 4px;"));
  connect(btn_insert, &QPushButton::clicked, this, &TableConfigWidget::insert_table_tag);
  layout->addWidget(btn_insert);

  // Connected only now that the selectors hold their items, so building the
  // form leaves the record at its defaults.
  connect(ent_header, &QLineEdit::textChanged, this, &TableConfigWidget::update_config);
  connect(ent_data, &QLineEdit::textChanged, this, &TableConfigWidget::update_config);
  connect(combo_filter_col, &QComboBox::currentIndexChanged, this, &TableConfigWidget::update_config);
  connect(combo_data_var, &QComboBox::currentIndexChanged, this, &TableConfigWidget::update_config);
  connect(chk_values_as_shown, &QCheckBox::toggled, this, &TableConfigWidget::update_config);
}

void TableConfigWidget::browse_excel() {
  const QString path = dialogs::open_file(this, QStringLiteral("Chọn file Excel nguồn"), QString(),
                                          QStringLiteral("Excel Files (*.xlsx *.xls)"));
  if (path.isEmpty()) return;
  excel_path = path;
  ent_excel->setText(QFileInfo(path).fileName());
  update_config();
}

void TableConfigWidget::update_config() {
  TableConfig config;
  config.excel_path = excel_path;
  config.header_range = ent_header->text().trimmed();
  config.data_range = ent_data->text().trimmed();
  config.filter_col_idx = combo_filter_col->currentIndex();
  config.data_var_idx = combo_data_var->currentIndex() + 1;
  config.active = !excel_path.isEmpty() && !ent_data->text().trimmed().isEmpty();
  config.values_as_shown = chk_values_as_shown->isChecked();
  main_window->table_config = config;
  emit main_window->working_state_changed();
}

void TableConfigWidget::show_config(const TableConfig& config) {
  excel_path = config.excel_path;
  ent_excel->setText(excel_path.isEmpty() ? QString() : QFileInfo(excel_path).fileName());
  ent_header->setText(config.header_range);
  ent_data->setText(config.data_range);
  combo_filter_col->setCurrentIndex(std::clamp(config.filter_col_idx, 0, combo_filter_col->count() - 1));
  combo_data_var->setCurrentIndex(std::clamp(config.data_var_idx - 1, 0, combo_data_var->count() - 1));
  chk_values_as_shown->setChecked(config.values_as_shown);
  update_config();
}

void TableConfigWidget::insert_table_tag() {
  editor->insertPlainText(QStringLiteral("[TABLE]"));
  editor->setFocus();
}

}  // namespace table
