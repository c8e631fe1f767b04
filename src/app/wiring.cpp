#include "app/wiring.h"

#include <QPushButton>

#include "composer/bodyemail.h"
#include "lists/myexport.h"
#include "lists/myimport.h"
#include "merge/preview.h"
#include "sending/send.h"
#include "splitter/tachfileexcel.h"
#include "startup/checkupdate.h"
#include "ui/giaodien.h"
#include "ui/refresh.h"

namespace wiring {

void connect_features(CorvanaApp* app) {
  QObject::connect(app->btn_import, &QPushButton::clicked, app, [app] { myimport::import_danh_sach_email(app); });
  QObject::connect(app->btn_export, &QPushButton::clicked, app, [] { myexport::xuat_file_mau(); });
  app->open_preview = [app] {
    preview::EmailPreviewDialog dialog(app, app);
    dialog.exec();
  };
  QObject::connect(app->btn_send, &QPushButton::clicked, app, [app] { sending::xu_ly_gui_email(app); });
  app->build_composer = [app](QVBoxLayout* layout) { return bodyemail::chay_trinh_soan_thao_vao_layout(app, layout); };
  bodyemail::set_split_window_maker([app] {
    auto* window = new tachfileexcel::TachFileExcelWindow;
    window->close_with(app);
    return window;
  });
  QObject::connect(app->btn_refresh, &QPushButton::clicked, app, [app] { refresh::khoi_dong_lai_he_thong(app); });
  app->check_update = [app] { checkupdate::check_update_now(app); };
}

CorvanaApp* make_main_window() {
  auto* app = new CorvanaApp;
  connect_features(app);
  return app;
}

}  // namespace wiring
