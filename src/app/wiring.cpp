#include "app/wiring.h"

#include <QPushButton>

#include "composer/bodyemail.h"
#include "lists/myexport.h"
#include "lists/myimport.h"
#include "sending/preview.h"
#include "sending/send.h"
#include "sending/smtp_dialog.h"
#include "splitter/tachfileexcel.h"
#include "startup/checkupdate.h"
#include "ui/giaodien.h"
#include "ui/refresh.h"
#include "ui/workspace.h"

namespace wiring {

void connect_features(CorvanaApp* app) {
  QObject::connect(app->btn_import, &QPushButton::clicked, app, [app] { myimport::import_danh_sach_email(app); });
  QObject::connect(app->btn_export, &QPushButton::clicked, app, [] { myexport::xuat_file_mau(); });
  preview::set_test_mail_sender(
      [](CorvanaApp* window, int row, const QString& address) { sending::send_test_mail(window, row, address); });
  app->open_preview = [app] {
    preview::EmailPreviewDialog dialog(app, app);
    dialog.exec();
  };
  QObject::connect(app->btn_send, &QPushButton::clicked, app, [app] { sending::xu_ly_gui_email(app); });
  QObject::connect(app->btn_smtp_settings, &QPushButton::clicked, app, [app] { sending::edit_smtp_settings(app); });
  app->build_composer = [app](QVBoxLayout* layout) { return bodyemail::chay_trinh_soan_thao_vao_layout(app, layout); };
  bodyemail::set_split_window_maker([app] {
    auto* window = new tachfileexcel::TachFileExcelWindow;
    window->close_with(app);
    return window;
  });
  QObject::connect(app->btn_refresh, &QPushButton::clicked, app, [app] { refresh::reset_after_asking(app); });
  app->check_update = [app] { checkupdate::check_update_now(app); };
  app->close_guards.push_back([app] {
    auto* split = qobject_cast<tachfileexcel::TachFileExcelWindow*>(app->tach_file_window);
    return !split || split->may_exit(app);
  });
}

CorvanaApp* make_main_window() {
  auto* app = new CorvanaApp;
  connect_features(app);
  // Last of the close guards: the state is saved once the window may close.
  auto* keeper = new workspace::Keeper(app, workspace_file::workspace_file());
  keeper->start();
  bodyemail::warn_if_store_damaged(app);
  return app;
}

}  // namespace wiring
