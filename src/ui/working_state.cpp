#include "ui/working_state.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <QTextEdit>

#include "ui/giaodien.h"

namespace working_state {

WorkingState read(const CorvanaApp* main_window, Rows rows) {
  WorkingState state;
  if (rows == Rows::with) state.rows = giaodien::grid_rows(main_window->tree);
  state.subject = main_window->ent_subject->text();
  for (const QLineEdit* field : main_window->static_files) state.common_paths << field->text();
  state.attachment_folder = main_window->ent_dynamic_folder->text();
  state.delay = main_window->ent_timer->text();
  if (main_window->ent_rate) state.rate = main_window->ent_rate->text();
  if (const QTextEdit* editor = giaodien::find_editor(main_window)) state.template_html = editor->toHtml();
  state.composer_shown = giaodien::shown_editor(main_window) != nullptr;
  state.table = main_window->table_config;
  state.over_smtp = main_window->rb_send_smtp && main_window->rb_send_smtp->isChecked();
  state.smtp = main_window->smtp_settings;
  for (int column = 0; column < main_window->tree->columnCount(); ++column)
    if (!main_window->tree->isColumnHidden(column)) state.visible_columns << column;
  state.column_widths = main_window->column_widths();
  state.data_names = main_window->data_names();
  return state;
}

void write(CorvanaApp* main_window, const WorkingState& state) {
  giaodien::set_grid_rows(main_window->tree, state.rows);
  main_window->ent_subject->setText(state.subject);
  while (!main_window->static_files.isEmpty()) {
    QLineEdit* field = main_window->static_files.last();
    main_window->remove_static_file_row(field->parentWidget(), field);
  }
  for (const QString& path : state.common_paths) main_window->add_static_file_row(path);
  main_window->ent_dynamic_folder->setText(state.attachment_folder);
  main_window->ent_timer->setText(state.delay);
  main_window->ent_rate->setText(state.rate);
  for (int column = 0; column < main_window->tree->columnCount(); ++column)
    main_window->tree->setColumnHidden(column, !state.visible_columns.contains(column));
  main_window->set_column_widths(state.column_widths);
  main_window->set_data_names(state.data_names);
  main_window->smtp_settings = state.smtp;
  (state.over_smtp ? main_window->rb_send_smtp : main_window->rb_send_outlook)->setChecked(true);
  if (state.composer_shown) {
    main_window->kich_hoat_soan_thao();
    if (QTextEdit* editor = giaodien::shown_editor(main_window))
      editor->setHtml(state.template_html.value_or(QString()));
    emit main_window->table_config_restored(state.table.value_or(table::TableConfig{}));
  }
}

}  // namespace working_state
