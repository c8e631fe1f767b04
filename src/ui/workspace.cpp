#include "ui/workspace.h"

#include <QDir>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTableWidget>
#include <QRadioButton>
#include <QTextEdit>
#include <utility>

#include "platform/console.h"
#include "platform/error.h"
#include "platform/file_write.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

namespace workspace {

namespace {

const QString WARNING_TITLE = QStringLiteral("Cảnh báo");

}  // namespace

workspace_file::Workspace capture(const CorvanaApp* window) {
  workspace_file::Workspace kept;
  kept.rows = giaodien::grid_rows(window->tree);
  kept.subject = window->ent_subject->text();
  for (const QLineEdit* field : window->static_files) kept.static_files << field->text();
  kept.dynamic_folder = window->ent_dynamic_folder->text();
  kept.delay = window->ent_timer->text();
  kept.rate = window->ent_rate->text();
  kept.visible_columns.clear();
  for (int column = 0; column < window->tree->columnCount(); ++column)
    if (!window->tree->isColumnHidden(column)) kept.visible_columns << column;
  kept.column_widths = window->column_widths();
  kept.data_names = window->data_names();
  kept.over_smtp = window->rb_send_smtp->isChecked();
  kept.smtp = window->smtp_settings;
  if (const QTextEdit* editor = giaodien::shown_editor(window))
    kept.composer = workspace_file::Workspace::Composer{editor->toHtml(), window->table_config.value_or(table::TableConfig{})};
  return kept;
}

void restore(CorvanaApp* window, const workspace_file::Workspace& kept) {
  giaodien::set_grid_rows(window->tree, kept.rows);
  window->ent_subject->setText(kept.subject);
  while (!window->static_files.isEmpty()) {
    QLineEdit* field = window->static_files.last();
    window->remove_static_file_row(field->parentWidget(), field);
  }
  for (const QString& path : kept.static_files) window->add_static_file_row(path);
  window->ent_dynamic_folder->setText(kept.dynamic_folder);
  window->ent_timer->setText(kept.delay);
  window->ent_rate->setText(kept.rate);
  for (int column = 0; column < window->tree->columnCount(); ++column)
    window->tree->setColumnHidden(column, !kept.visible_columns.contains(column));
  window->set_column_widths(kept.column_widths);
  window->set_data_names(kept.data_names);
  window->smtp_settings = kept.smtp;
  (kept.over_smtp ? window->rb_send_smtp : window->rb_send_outlook)->setChecked(true);
  if (kept.composer) {
    window->kich_hoat_soan_thao();
    if (QTextEdit* editor = giaodien::shown_editor(window)) editor->setHtml(kept.composer->html);
    if (window->show_table_config) window->show_table_config(kept.composer->table);
  }
}

Keeper::Keeper(CorvanaApp* window, QString file) : QObject(window), window_(window), file_(std::move(file)) {
  timer_.setSingleShot(true);
  timer_.setInterval(SAVE_DELAY_MS);
  connect(&timer_, &QTimer::timeout, this, &Keeper::write_in_background);
  writer_.setMaxThreadCount(1);
}

Keeper::~Keeper() { writer_.waitForDone(); }

void Keeper::start() {
  const workspace_file::Loaded loaded = workspace_file::read(file_);
  if (loaded.damaged) {
    try {
      const QString copy = file_write::copy_aside(file_);
      dialogs::warning(window_, WARNING_TITLE,
                       QStringLiteral("Không đọc được phiên làm việc đã lưu (file %1 bị hỏng). File cũ được giữ lại "
                                      "tại %2. Chương trình bắt đầu với phiên làm việc trống.")
                           .arg(QDir::toNativeSeparators(file_), QDir::toNativeSeparators(copy)));
    } catch (...) {
      // Never overwrite what could not be kept.
      enabled_ = false;
      dialogs::warning(window_, WARNING_TITLE,
                       QStringLiteral("Không đọc được phiên làm việc đã lưu (file %1 bị hỏng) và không sao lưu được "
                                      "file đó: %2\nPhiên làm việc lần này sẽ không được lưu, để file đó không bị "
                                      "ghi đè.")
                           .arg(QDir::toNativeSeparators(file_), error::describe_current_exception()));
    }
  } else if (loaded.workspace) {
    restore(window_, *loaded.workspace);
  }
  if (!enabled_) return;
  connect(window_, &CorvanaApp::working_state_changed, this, &Keeper::save_soon);
  window_->close_guards.push_back([this] { return confirm_close(); });
}

void Keeper::save_soon() {
  if (!timer_.isActive()) timer_.start();
}

void Keeper::write_in_background() {
  // Read on the GUI thread, where the widgets live; serialised and written off it.
  workspace_file::Workspace kept = capture(window_);
  writer_.start([this, kept = std::move(kept)] {
    try {
      workspace_file::write(file_, workspace_file::serialise(kept));
    } catch (...) {
      const QString why = error::describe_current_exception();
      QMetaObject::invokeMethod(this, [this, why] { report_failure(why); }, Qt::QueuedConnection);
    }
  });
}

void Keeper::report_failure(const QString& why) {
  console::print_line(QStringLiteral("Không lưu được phiên làm việc: ") + why);
  if (std::exchange(failure_shown_, true)) return;
  dialogs::warning(window_, WARNING_TITLE, QStringLiteral("Không lưu được phiên làm việc: ") + why);
}

bool Keeper::save_now(QString* why) {
  timer_.stop();
  writer_.waitForDone();
  try {
    workspace_file::write(file_, workspace_file::serialise(capture(window_)));
    return true;
  } catch (...) {
    if (why) *why = error::describe_current_exception();
    return false;
  }
}

void Keeper::wait_for_writes() { writer_.waitForDone(); }

bool Keeper::confirm_close() {
  QString why;
  if (save_now(&why)) return true;
  return dialogs::question(window_, WARNING_TITLE,
                           QStringLiteral("Không lưu được phiên làm việc: %1\nVẫn thoát?").arg(why),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace workspace
