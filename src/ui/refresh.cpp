#include "ui/refresh.h"

#include <QLayout>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextEdit>

#include "platform/console.h"
#include "platform/error.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

namespace refresh {

void khoi_dong_lai_he_thong(CorvanaApp* main_window) {
  try {
    main_window->tree->setRowCount(0);
    main_window->set_data_names({});
    main_window->ent_subject->setText(QString());
    for (QLineEdit* field : main_window->static_files) field->setText(QString());
    main_window->ent_dynamic_folder->setText(QString());
    main_window->current_row_index = 0;
    main_window->stack->setCurrentIndex(0);
    if (QLayout* layout = main_window->stack->widget(1)->layout()) {
      while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
      }
    }
  } catch (...) {
    console::print_line(QStringLiteral("Lỗi khi refresh: ") + error::describe_current_exception());
  }
}

namespace {

bool anything_to_lose(const CorvanaApp* main_window) {
  const QTextEdit* editor = giaodien::shown_editor(main_window);
  return main_window->tree->rowCount() > 0 || !main_window->ent_subject->text().isEmpty() ||
         (editor && !editor->document()->isEmpty());
}

}  // namespace

void reset_after_asking(CorvanaApp* main_window) {
  if (anything_to_lose(main_window) &&
      dialogs::question(main_window, QStringLiteral("Làm mới"),
                        QStringLiteral("Làm mới sẽ xóa danh sách, tiêu đề và nội dung thư đang soạn. Tiếp tục?"),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
    return;
  khoi_dong_lai_he_thong(main_window);
}

}  // namespace refresh
