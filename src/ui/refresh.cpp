#include "ui/refresh.h"

#include <QLayout>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTableWidget>
#include <cstdio>

#include "platform/error.h"
#include "ui/giaodien.h"

namespace refresh {

void khoi_dong_lai_he_thong(CorvanaApp* main_window) {
  try {
    main_window->tree->setRowCount(0);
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
    const QByteArray line = (QStringLiteral("Lỗi khi refresh: ") + error::describe_current_exception()).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

}  // namespace refresh
