#include "sending/send.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <cstdio>
#include <optional>

#include "automation/automation.h"
#include "merge/table.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "sending/send_log.h"
#include "sending/send_rules.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

namespace sending {

namespace {

const QString WAITING = QStringLiteral("Chờ gửi");
const QString SENT = QStringLiteral("Đã gửi");
const QString DEFERRED = QStringLiteral("Đã vào Outbox");
const QString FAILED = QStringLiteral("Lỗi");
const QString TEST_MAIL = QStringLiteral("Gửi thử");
const QString TEST_SUBJECT_MARK = QStringLiteral("[THỬ] ");

constexpr int FIRST_ATTACHMENT_COLUMN = 2;  // F1 to F4
constexpr int LAST_ATTACHMENT_COLUMN = 5;

void print_line(const QString& line) {
  std::fputs(line.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

QString cell_text(const QTableWidget* tree, int row, int column) {
  const QTableWidgetItem* item = tree->item(row, column);
  return item ? item->text() : QString();
}

QTextEdit* find_editor(const CorvanaApp* main_window) {
  const QWidget* page = main_window->stack ? main_window->stack->widget(1) : nullptr;
  return page ? page->findChild<QTextEdit*>(QStringLiteral("main_editor")) : nullptr;
}

automation::Value text(const QString& value) { return automation::Value(value.toStdString()); }

QStringList common_paths(const CorvanaApp* main_window) {
  QStringList paths;
  for (const QLineEdit* field : main_window->static_files) paths << field->text();
  return paths;
}

// The run's log: written while it can be, then left alone after saying once
// why not. It never stops or changes the send.
class RunLog {
 public:
  RunLog(const Options& options, const QDateTime& start) {
    try {
      log_.emplace(options.log_folder.isEmpty() ? send_log::default_folder() : options.log_folder, start);
    } catch (...) {
      give_up();
    }
  }

  void append(const send_log::Line& line) {
    if (!log_) return;
    try {
      log_->append(line);
    } catch (...) {
      give_up();
    }
  }

 private:
  void give_up() {
    print_line(QStringLiteral("Không ghi được nhật ký gửi thư: ") + error::describe_current_exception());
    log_.reset();
  }

  std::optional<send_log::Log> log_;
};

// What is the same for every row of a run.
struct Run {
  CorvanaApp* window;
  QString template_html;
  automation::ObjectPtr outlook;
  qint64 delay_minutes;
  QString attachment_folder;
  // A test mail goes to this address alone, without CC, its subject marked.
  std::optional<QString> test_to = std::nullopt;
};

// Builds and hands over one row's mail; the log line is filled as it goes,
// so that a failure half-way still says what was done.
void send_row(const Run& run, int row, send_log::Line& line) {
  QTableWidget* tree = run.window->tree;
  line.to = run.test_to ? *run.test_to : cell_text(tree, row, 0);
  line.cc = run.test_to ? QString() : cell_text(tree, row, 1);

  const table::MergedText merged = table::tron_du_lieu_dong(run.window, run.template_html, row);
  if (merged.table_error) {
    print_line(QStringLiteral("Lỗi chèn bảng Excel tại dòng %1: %2").arg(QString::number(row), *merged.table_error));
    line.error = QStringLiteral("Lỗi chèn bảng Excel: ") + *merged.table_error;
  }

  const automation::ObjectPtr item =
      automation::as_object(run.outlook->call("CreateItem", {automation::Value(std::int64_t{0})}), "CreateItem");
  item->set("To", text(line.to));
  if (!line.cc.isEmpty()) item->set("CC", text(line.cc));
  line.subject = (run.test_to ? TEST_SUBJECT_MARK : QString()) + run.window->ent_subject->text();
  item->set("Subject", text(line.subject));
  item->set("HTMLBody", text(merged.text));

  automation::ObjectPtr attachments;
  QStringList row_names;
  for (int column = FIRST_ATTACHMENT_COLUMN; column <= LAST_ATTACHMENT_COLUMN; ++column)
    row_names << cell_text(tree, row, column);
  for (const send_rules::Attachment& attachment :
       send_rules::row_attachments(common_paths(run.window), run.attachment_folder, row_names)) {
    if (attachment.fate != send_rules::AttachmentFate::attached) {
      line.attachments_passed_over << attachment.name;
      continue;
    }
    if (!attachments) attachments = automation::as_object(item->get("Attachments"), "Attachments");
    attachments->call("Add", {text(attachment.path)});
    line.attachments_added << attachment.path;
  }

  if (run.delay_minutes > 0) {
    line.delivery_time = send_rules::deferred_delivery_text(wall_clock::now(), run.delay_minutes);
    item->set("DeferredDeliveryTime", text(line.delivery_time));
    item->call("Save");
    item->call("Send");
    line.outcome = DEFERRED;
  } else {
    item->call("Send");
    line.outcome = SENT;
  }
}

}  // namespace

int get_col_index_by_name(CorvanaApp* main_window, const QString& header_text) {
  const QTableWidget* tree = main_window->tree;
  for (int column = 0; column < tree->columnCount(); ++column) {
    const QTableWidgetItem* header = tree->horizontalHeaderItem(column);
    if (header && header->text() == header_text) return column;
  }
  return -1;
}

void xu_ly_gui_email(CorvanaApp* main_window) { xu_ly_gui_email(main_window, Options{}); }

void xu_ly_gui_email(CorvanaApp* main_window, const Options& options) {
  QTableWidget* tree = main_window->tree;
  if (tree->rowCount() == 0) {
    dialogs::warning(main_window, QStringLiteral("Cảnh báo"), QStringLiteral("Danh sách đang trống!"));
    return;
  }
  const QTextEdit* editor = find_editor(main_window);
  if (!editor) {
    dialogs::warning(main_window, QStringLiteral("Cảnh báo"), QStringLiteral("Không tìm thấy vùng soạn thảo!"));
    return;
  }
  // The status cells are read and written where the grid keeps them; the
  // header confirms that column.
  const bool has_status_column =
      get_col_index_by_name(main_window, QStringLiteral("Trạng thái")) == giaodien::STATUS_COLUMN;

  // For the whole run, every call below being COM on Windows; declared
  // first so that it ends after the last object is released.
  std::optional<automation::Apartment> apartment;
  Run run{main_window, editor->toHtml(), nullptr, 0, {}};
  try {
    apartment.emplace();
    run.outlook = automation::create_object("outlook.application");
  } catch (...) {
    dialogs::critical(main_window, QStringLiteral("Lỗi Outlook"), QStringLiteral("Hãy mở ứng dụng Outlook trước!"));
    return;
  }
  run.delay_minutes = send_rules::delay_minutes(main_window->ent_timer->text());
  run.attachment_folder = main_window->ent_dynamic_folder->text().trimmed();

  RunLog log(options, wall_clock::now());
  int count_success = 0;
  for (int row = 0; row < tree->rowCount(); ++row) {
    if (!has_status_column || giaodien::row_status(tree, row).trimmed() != WAITING) continue;
    send_log::Line line;
    line.grid_row = row + 1;
    bool sent = false;
    try {
      send_row(run, row, line);
      sent = true;
    } catch (...) {
      const QString description = error::describe_current_exception();
      line.outcome = FAILED;
      line.error = line.error.isEmpty() ? description : line.error + QStringLiteral("; ") + description;
      print_line(QStringLiteral("Lỗi dòng %1: %2").arg(QString::number(row), description));
    }
    // The log has the row before the grid does.
    line.time = wall_clock::now();
    log.append(line);
    giaodien::set_row_status(tree, row, line.outcome);
    if (!sent) continue;
    ++count_success;
    wall_clock::pause(options.pause_ms);
  }

  dialogs::information(main_window, QStringLiteral("Hoàn tất"),
                       QStringLiteral("Đã xử lý xong %1 email.").arg(count_success));
}

void send_test_mail(CorvanaApp* main_window, int row, const QString& address, const Options& options) {
  const QString to = address.trimmed();
  if (!send_rules::is_plausible_address(to)) throw Error(QStringLiteral("Địa chỉ không hợp lệ: ") + to);
  if (row < 0 || row >= main_window->tree->rowCount())
    throw Error(QStringLiteral("Không có dòng %1 trong danh sách.").arg(row + 1));
  const QTextEdit* editor = find_editor(main_window);
  if (!editor) throw Error(QStringLiteral("Không tìm thấy vùng soạn thảo!"));

  std::optional<automation::Apartment> apartment;
  Run run{main_window, editor->toHtml(), nullptr, 0, {}, to};
  try {
    apartment.emplace();
    run.outlook = automation::create_object("outlook.application");
  } catch (...) {
    throw Error(QStringLiteral("Hãy mở ứng dụng Outlook trước!"));
  }
  run.attachment_folder = main_window->ent_dynamic_folder->text().trimmed();

  send_log::Line line;
  line.grid_row = row + 1;
  std::optional<QString> failure;
  try {
    send_row(run, row, line);
  } catch (...) {
    failure = error::describe_current_exception();
    line.error = line.error.isEmpty() ? *failure : line.error + QStringLiteral("; ") + *failure;
  }
  // Never a status: a later run still sends the row.
  line.outcome = TEST_MAIL;
  line.time = wall_clock::now();
  RunLog(options, line.time).append(line);
  if (failure) throw Error(*failure);
}

}  // namespace sending
