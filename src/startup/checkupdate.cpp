#include "startup/checkupdate.h"

#include <QProgressDialog>
#include <memory>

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

}  // namespace

void check_update_now(QWidget* parent) {
  update_client::Json info;
  try {
    info = update_client::get_latest_info();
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
