#include "startup/checkupdate.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QScopeGuard>
#include <exception>
#include <memory>
#include <thread>

#include "startup/installer.h"
#include "startup/main.h"
#include "ui/dialogs.h"

namespace checkupdate {

std::function<void(QProgressDialog&)> progress_watch;

namespace {

const QString TITLE = QStringLiteral("Check Update");

// JSON values that count as false: null, false, 0, empty text, array or object.
bool counts_as_false(const update_client::Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0;
  if (value.is_string() || value.is_array() || value.is_object()) return value.empty();
  return false;
}

QString download_label(const QString& version) {
  return QStringLiteral("Đang tải bản cập nhật v") + version + QStringLiteral("...");
}

// The update info, asked for on a worker thread while a busy indicator shows
// over the window: the request may wait for a timeout on every base, and the
// window keeps painting meanwhile. The request's failure reaches the caller.
update_client::Json latest_info_with_busy_indicator(QWidget* parent) {
  const auto busy = std::make_unique<QProgressDialog>(QStringLiteral("Đang kiểm tra cập nhật..."), QString(), 0, 0,
                                                      parent);  // range 0..0: a busy indicator
  busy->setWindowTitle(TITLE);
  busy->setWindowModality(Qt::WindowModal);
  busy->setMinimumDuration(0);
  busy->show();

  update_client::Json info;
  std::exception_ptr failure;
  QEventLoop loop;
  std::thread worker([&] {
    try {
      info = update_client::get_latest_info();
    } catch (...) {
      failure = std::current_exception();
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();  // (at once, unless the application's exit ended the loop first)
  busy->close();
  if (failure) std::rethrow_exception(failure);
  return info;
}

}  // namespace

void check_update_now(QWidget* parent) {
  // One check at a time: a second press (the busy indicator closed with Esc)
  // leaves the first to end in its box.
  static bool checking = false;
  if (checking) return;
  update_client::Json info;
  try {
    checking = true;
    const auto done = qScopeGuard([] { checking = false; });
    info = latest_info_with_busy_indicator(parent);
  } catch (const std::exception&) {
    dialogs::critical(parent, TITLE, QStringLiteral("Không kết nối được máy chủ ORBEN — thử lại sau."));
    return;
  }
  if (!info.is_object())
    throw Error(QStringLiteral("Câu trả lời của máy chủ cập nhật không phải là một đối tượng JSON."));

  const auto version = info.find("version");
  if (version == info.end() || counts_as_false(*version) ||
      !update_client::is_version_newer(*version, update_client::CURRENT_VERSION)) {
    dialogs::information(parent, TITLE,
                         QStringLiteral("✅ Đang dùng bản mới nhất (v") +
                             QString::fromStdString(update_client::CURRENT_VERSION) + QStringLiteral(")."));
    return;
  }

  if (dialogs::question(parent, QString::fromUtf8(installer::UPDATE_QUESTION_TITLE), installer::update_question(info),
                        QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  try {
    _apply_update(info, parent);
  } catch (const std::exception&) {
    // Failures only: whatever else unwinds here is not the installation's to report.
    dialogs::critical(parent, QString::fromUtf8(installer::UPDATE_FAILED_TITLE), error::describe_current_exception());
  }
}

void _apply_update(const update_client::Json& info, QWidget* parent) {
  const installer::Installation installation = startup::current_installation();
  const QString version = installer::info_text(info, "version");
  {
    // Gone as soon as the download has ended, whether it worked or not.
    const auto dialog = std::make_unique<QProgressDialog>(download_label(version), QString(), 0, 100, parent);
    dialog->setWindowTitle(QStringLiteral("Đang cập nhật"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    dialog->show();
    installer::download_archive(
        info, [&](std::int64_t done, std::int64_t total) { on_progress(*dialog, version, done, total); });
  }
  installer::install_downloaded(info, installation);
}

void on_progress(QProgressDialog& dialog, const QString& version, std::int64_t done, std::int64_t total) {
  if (total > 0) {
    dialog.setMaximum(100);
    dialog.setValue(static_cast<int>(done * 100 / total));
  } else {
    dialog.setMaximum(0);
  }
  dialog.setLabelText(download_label(version) + QStringLiteral(" (%1 KB)").arg(done / 1024));
  if (progress_watch) progress_watch(dialog);
}

}  // namespace checkupdate
