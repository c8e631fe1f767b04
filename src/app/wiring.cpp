#include "app/wiring.h"

#include <QPushButton>

#include "lists/myexport.h"
#include "lists/myimport.h"
#include "sending/send.h"
#include "ui/giaodien.h"

namespace wiring {

void connect_features(CorvanaApp* app) {
  QObject::connect(app->btn_import, &QPushButton::clicked, app, [app] { myimport::import_danh_sach_email(app); });
  QObject::connect(app->btn_export, &QPushButton::clicked, app, [] { myexport::xuat_file_mau(); });
  QObject::connect(app->btn_send, &QPushButton::clicked, app, [app] { sending::xu_ly_gui_email(app); });
}

CorvanaApp* make_main_window() {
  auto* app = new CorvanaApp;
  connect_features(app);
  return app;
}

}  // namespace wiring
