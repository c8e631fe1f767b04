#include "ui/workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <utility>

#include "platform/console.h"
#include "platform/error.h"
#include "platform/file_write.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"
#include "ui/grid_fill.h"
#include "ui/working_state.h"

namespace workspace {

namespace {

const QString WARNING_TITLE = QStringLiteral("Cảnh báo");

}  // namespace

workspace_file::Workspace capture(const CorvanaApp* window) {
  working_state::WorkingState state = working_state::read(window);
  workspace_file::Workspace kept;
  kept.rows = std::move(state.rows);
  kept.subject = state.subject;
  kept.static_files = state.common_paths;
  kept.dynamic_folder = state.attachment_folder;
  kept.delay = state.delay;
  kept.rate = state.rate;
  kept.visible_columns = state.visible_columns;
  kept.column_widths = state.column_widths;
  kept.data_names = state.data_names;
  kept.over_smtp = state.over_smtp;
  kept.smtp = state.smtp;
  if (state.composer_shown && state.template_html)
    kept.composer =
        workspace_file::Workspace::Composer{*state.template_html, state.table.value_or(table::TableConfig{})};
  return kept;
}

void restore(CorvanaApp* window, const workspace_file::Workspace& kept) {
  working_state::WorkingState state;
  state.rows = kept.rows;
  state.subject = kept.subject;
  state.common_paths = kept.static_files;
  state.attachment_folder = kept.dynamic_folder;
  state.delay = kept.delay;
  state.rate = kept.rate;
  state.visible_columns = kept.visible_columns;
  state.column_widths = kept.column_widths;
  state.data_names = kept.data_names;
  state.over_smtp = kept.over_smtp;
  state.smtp = kept.smtp;
  state.composer_shown = kept.composer.has_value();
  if (kept.composer) {
    state.template_html = kept.composer->html;
    state.table = kept.composer->table;
  }
  working_state::write(window, state);
}

Keeper::Keeper(CorvanaApp* window, QString file) : QObject(window), window_(window), file_(std::move(file)) {
  timer_.setSingleShot(true);
  timer_.setInterval(SAVE_DELAY_MS);
  connect(&timer_, &QTimer::timeout, this, &Keeper::write_in_background);
  writer_.setMaxThreadCount(1);
}

Keeper::~Keeper() { writer_.waitForDone(); }

void Keeper::start() {
  // Saves wait while the kept state comes back; the close finishes it first.
  connect(window_, &CorvanaApp::working_state_changed, this, &Keeper::save_soon);
  window_->close_guards.push_back([this] { return confirm_close(); });
  if (QFileInfo(file_).size() <= READ_AT_ONCE_BYTES) {
    take(workspace_file::read(file_));
    return;
  }
  restoring_ = true;
  window_->centralWidget()->setEnabled(false);
  caption_ = window_->grid_caption->text();
  window_->grid_caption->setText(caption_ + QStringLiteral(" đang mở…"));
  writer_.start([this] {
    read_off_thread_ = workspace_file::read(file_);
    QMetaObject::invokeMethod(this, [this] { take_read_off_thread(); }, Qt::QueuedConnection);
  });
}

void Keeper::take_read_off_thread() {
  writer_.waitForDone();
  if (!read_off_thread_) return;  // taken already
  workspace_file::Loaded loaded = std::move(*read_off_thread_);
  read_off_thread_.reset();
  window_->grid_caption->setText(caption_);
  take(std::move(loaded));
}

void Keeper::take(workspace_file::Loaded loaded) {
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
  } else if (loaded.workspace && loaded.workspace->rows.size() > static_cast<std::size_t>(ROWS_AT_ONCE)) {
    std::vector<QStringList> rows = std::exchange(loaded.workspace->rows, {});
    restore(window_, *loaded.workspace);
    fill_grid(std::move(rows));
    return;
  } else if (loaded.workspace) {
    restore(window_, *loaded.workspace);
  }
  end_restoring();
}

void Keeper::fill_grid(std::vector<QStringList> rows) {
  restoring_ = true;
  window_->centralWidget()->setEnabled(false);
  fill_ = new GridFill(window_, std::move(rows));
  connect(fill_, &GridFill::finished, this, &Keeper::end_restoring);
  fill_->start();
}

void Keeper::end_restoring() {
  if (fill_) fill_->deleteLater();
  fill_ = nullptr;
  if (!std::exchange(restoring_, false)) return;
  window_->centralWidget()->setEnabled(true);
}

// What is still coming back, at once: the file's reading waited for, the
// grid's remaining rows put in.
void Keeper::finish_restoring_now() {
  if (!restoring_) return;
  take_read_off_thread();
  if (fill_) fill_->finish_now();
}

void Keeper::save_soon() {
  if (enabled_ && !timer_.isActive()) timer_.start();
}

void Keeper::write_in_background() {
  // A part-restored window is not what the user had: the save waits for the rest.
  if (restoring_) {
    timer_.start();
    return;
  }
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
  finish_restoring_now();
  if (!enabled_) return true;
  QString why;
  if (save_now(&why)) return true;
  return dialogs::question(window_, WARNING_TITLE,
                           QStringLiteral("Không lưu được phiên làm việc: %1\nVẫn thoát?").arg(why),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace workspace
