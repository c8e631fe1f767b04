// brevantis-gallery VIEW LIST_XLSX TABLE_XLSX: the main window as Brevantis
// starts it (without the start-up window and the update check), the list
// imported and the composer's table set, then one view opened the way a user
// gets there: main, composer (with the table panel), preview, check (the
// check report beside the preview) or split (a workbook chosen). Used for
// screenshots; closing the main window ends it.

#include <QCoreApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "app/wiring.h"
#include "composer/bodyemail.h"
#include "sending/preview.h"
#include "splitter/tachfileexcel.h"
#include "standins/standins.h"
#include "startup/main.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

namespace {

const char* const VIEWS[] = {"main", "composer", "preview", "check", "split"};

const QString TEMPLATE_HTML = QStringLiteral(
    "<p>Kính gửi Quý khách &lt;DATA2&gt;,</p>"
    "<p>Công ty xin thông báo số tiền còn nợ đến ngày 30/11/2024 là <b>&lt;DATA3&gt;</b> đồng, "
    "lãi suất &lt;DATA4&gt;. Chi tiết các hóa đơn:</p>"
    "<p>[TABLE]</p>"
    "<p>Trân trọng,<br>Phòng Kế toán</p>");

// Answers the file dialog an action opens with `path`, as the user would.
template <typename Action>
void choosing(const QString& path, Action action) {
  dialogs::scripted::enable();
  dialogs::scripted::answer_path(path);
  action();
  dialogs::scripted::clear();
  dialogs::scripted::disable();
}

void open_view(CorvanaApp* app, const QString& view, const QString& list, const QString& workbook) {
  choosing(list, [app] { app->btn_import->click(); });
  app->ent_subject->setText(QStringLiteral("Thông báo công nợ tháng 11 - <DATA2>"));
  app->kich_hoat_soan_thao();
  if (QTextEdit* editor = giaodien::find_editor(app)) editor->setHtml(TEMPLATE_HTML);
  table::TableConfig config;
  config.excel_path = workbook;
  config.header_range = QStringLiteral("A1:E1");
  config.data_range = QStringLiteral("A2:E9");
  config.filter_col_idx = 0;
  config.data_var_idx = 1;
  config.active = true;
  config.values_as_shown = true;
  emit app->table_config_restored(config);
  if (view == QLatin1String("composer")) {
    if (auto* toggle = app->stack->widget(1)->findChild<QPushButton*>(QStringLiteral("btn_toggle_table_block")))
      toggle->click();
    return;
  }
  if (view == QLatin1String("main")) {
    app->stack->setCurrentIndex(0);
    return;
  }
  if (view == QLatin1String("split")) {
    bodyemail::open_tach_file_ui(app);
    if (auto* split = qobject_cast<tachfileexcel::TachFileExcelWindow*>(app->tach_file_window)) {
      choosing(workbook, [split] { split->select_file(); });
      split->ent_header->setText(QStringLiteral("A1:E1"));
      split->ent_data->setText(QStringLiteral("A2:E9"));
      split->ent_prefix->setText(QStringLiteral("Công nợ"));
    }
    return;
  }
  // Not modal, as the program's own is while it runs: the script sees it at once.
  auto* dialog = new preview::EmailPreviewDialog(app, app);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
  if (view == QLatin1String("check")) dialog->kiem_tra_tat_ca();
}

}  // namespace

int main(int argc, char** argv) {
  const bool known = argc == 4 && std::any_of(std::begin(VIEWS), std::end(VIEWS),
                                              [&](const char* view) { return std::strcmp(argv[1], view) == 0; });
  if (!known) {
    std::fprintf(stderr, "usage: brevantis-gallery main|composer|preview|check|split LIST_XLSX TABLE_XLSX\n");
    return 2;
  }
  startup::prepare_console_streams();
  standins::install();
  startup::Hooks hooks;
  hooks.make_main_window = [] { return wiring::make_main_window(); };
  hooks.on_main_window_shown = [](QMainWindow& window) {
    // Qt's own reading of the command line: on Windows the wide one, so paths keep their letters.
    const QStringList arguments = QCoreApplication::arguments();
    auto* app = static_cast<CorvanaApp*>(&window);
    QTimer::singleShot(0, app, [=] { open_view(app, arguments.at(1), arguments.at(2), arguments.at(3)); });
  };
  return startup::_run_giao_dien(argc, argv, hooks);
}
