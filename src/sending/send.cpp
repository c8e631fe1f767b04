#include "sending/send.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <deque>
#include <map>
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
const QString TEST_SUBJECT_MARK = QStringLiteral("[THỬ] ");
// Says what to do, not only what is missing.
const QString NO_EDITOR = QStringLiteral(
    "Không tìm thấy vùng soạn thảo!\nHãy bấm nút \"📝 BẤM ĐỂ SOẠN THẢO EMAIL - VÀ CẤU HÌNH FILE ĐÍNH KÈM\" để mở "
    "vùng soạn thảo, viết nội dung thư rồi gửi lại.");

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

// The sixteen cell texts of a row, as they are.
QStringList row_cells(const QTableWidget* tree, int row) {
  QStringList cells;
  for (int column = 0; column < giaodien::STATUS_COLUMN; ++column) cells << cell_text(tree, row, column);
  return cells;
}

// A row waiting to be sent.
struct Waiting {
  int row;
  QString key;
};

// What earlier runs already did with the waiting rows.
struct Resume {
  std::map<std::size_t, QString> matched;  // index into the waiting rows -> logged status, empty: never confirmed
  int unconfirmed = 0;
  QDateTime latest_run;
};

// Looks through the logs of the last seven days: the k-th waiting row of a
// key matches the k-th hand-over logged for it. Nothing when none matches.
std::optional<Resume> earlier_hand_overs(const std::vector<Waiting>& waiting, const QString& log_folder) {
  const std::vector<send_log::HandedOver> earlier =
      send_log::handed_over_since(log_folder, wall_clock::now().addDays(-7));
  if (earlier.empty()) return std::nullopt;
  QHash<QString, std::deque<const send_log::HandedOver*>> by_key;
  for (const send_log::HandedOver& handed : earlier) by_key[handed.key].push_back(&handed);
  Resume resume;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    auto found = by_key.find(waiting[i].key);
    if (found == by_key.end() || found->empty()) continue;
    const send_log::HandedOver* handed = found->front();
    found->pop_front();
    resume.matched.emplace(i, handed->status);
    if (handed->status.isEmpty()) ++resume.unconfirmed;
    if (!resume.latest_run.isValid() || handed->run_start > resume.latest_run) resume.latest_run = handed->run_start;
  }
  if (resume.matched.empty()) return std::nullopt;
  return resume;
}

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
  // The run lets the event loop turn: a press that gets through meanwhile
  // must not start a second run inside the first.
  static bool running = false;
  if (running) return;
  running = true;
  main_window->send_running = true;
  const auto done = qScopeGuard([main_window] {
    running = false;
    main_window->send_running = false;
  });

  QTableWidget* tree = main_window->tree;
  if (tree->rowCount() == 0) {
    dialogs::warning(main_window, QStringLiteral("Cảnh báo"), QStringLiteral("Danh sách đang trống!"));
    return;
  }
  const QTextEdit* editor = find_editor(main_window);
  if (!editor) {
    dialogs::warning(main_window, QStringLiteral("Cảnh báo"), NO_EDITOR);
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
  const qint64 rate = main_window->ent_rate ? send_rules::delay_minutes(main_window->ent_rate->text()) : 0;
  // The shortest time between the starts of two hand-overs.
  const qint64 spacing_ms = rate > 0 ? (60000 + rate - 1) / rate : 0;

  std::vector<Waiting> waiting;
  for (int row = 0; row < tree->rowCount(); ++row) {
    if (!has_status_column || giaodien::row_status(tree, row).trimmed() != WAITING) continue;
    waiting.push_back({row, send_log::row_key(row_cells(tree, row))});
  }

  const QString log_folder = options.log_folder.isEmpty() ? send_log::default_folder() : options.log_folder;
  QStringList problems;
  if (!waiting.empty()) {
    const std::optional<Resume> resume = earlier_hand_overs(waiting, log_folder);
    if (resume) {
      QString text = QStringLiteral("Lần gửi lúc %1 đã gửi %2 dòng của danh sách này.")
                         .arg(resume->latest_run.toString(QStringLiteral("dd/MM/yyyy HH:mm")))
                         .arg(resume->matched.size() - resume->unconfirmed);
      if (resume->unconfirmed > 0) text += QStringLiteral(" %1 dòng chưa rõ kết quả.").arg(resume->unconfirmed);
      text += QStringLiteral("\nBỏ qua các dòng đó và chỉ gửi các dòng còn lại?");
      const QMessageBox::StandardButton answer =
          dialogs::question(main_window, QStringLiteral("Danh sách đã gửi trước đó"), text);
      if (answer == QMessageBox::Yes) {
        std::vector<Waiting> rest;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
          const auto matched = resume->matched.find(i);
          if (matched == resume->matched.end()) {
            rest.push_back(waiting[i]);
            continue;
          }
          const int row = waiting[i].row;
          if (matched->second.isEmpty()) {
            giaodien::set_row_status(tree, row, FAILED);
            const QString line =
                QStringLiteral("Dòng %1: chưa rõ đã gửi hay chưa, hãy kiểm tra Outlook trước khi gửi lại.").arg(row + 1);
            print_line(line);
            problems << line;
          } else {
            giaodien::set_row_status(tree, row, matched->second);
          }
        }
        waiting = std::move(rest);
      } else if (answer != QMessageBox::No) {
        return;  // closed without an answer: nothing is sent
      }
    }
  }

  std::optional<send_log::Log> log;
  QString log_failure;
  try {
    log.emplace(log_folder, wall_clock::now());
  } catch (...) {
    log_failure = error::describe_current_exception();
  }

  const int total = static_cast<int>(waiting.size());
  int handled = 0;
  int count_success = 0;
  int count_failed = 0;
  bool stopped = false;

  // Window-modal: the window stays painted while everything in it that could
  // start something else is out of reach. The buttons are disabled as well,
  // so no shortcut reaches them either. Made only when there is a run to
  // show: once made, it would show itself after a while in any case.
  std::optional<QProgressDialog> progress;
  const auto stop_requested = [&stopped] { return stopped; };
  // The row in hand, counted from 1, and its To; the counts so far.
  const auto show_progress = [&](int i, const QString& to) {
    const QString label = QStringLiteral("Đang gửi %1 / %2: %3\nThành công: %4 · Lỗi: %5")
                              .arg(QString::number(i), QString::number(total), to,
                                   QString::number(count_success), QString::number(count_failed));
    progress->setLabelText(label);
    if (options.progress_shown) options.progress_shown(label);
  };
  if (log && total > 0) {
    progress.emplace(main_window);
    progress->setWindowTitle(QStringLiteral("Đang gửi email"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setCancelButtonText(QStringLiteral("Dừng"));
    progress->setRange(0, total);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    QObject::connect(&*progress, &QProgressDialog::canceled, &*progress, [&stopped] { stopped = true; });
    QObject::connect(&*progress, &QDialog::rejected, &*progress, [&stopped] { stopped = true; });
    progress->setValue(0);
    progress->show();
  }
  QList<QPointer<QWidget>> disabled;
  for (QWidget* button : {static_cast<QWidget*>(main_window->btn_send), static_cast<QWidget*>(main_window->btn_import),
                          static_cast<QWidget*>(main_window->btn_refresh)}) {
    if (button && button->isEnabled()) {
      button->setEnabled(false);
      disabled << button;
    }
  }
  const auto enable_again = qScopeGuard([&disabled] {
    for (const QPointer<QWidget>& button : disabled)
      if (button) button->setEnabled(true);
  });

  std::optional<QDateTime> last_start;
  QString to_in_hand;
  for (const Waiting& next : waiting) {
    if (!log || stopped) break;
    const int row = next.row;
    if (last_start && spacing_ms > 0) {
      // After a row that failed there was no pause: the spacing still holds.
      const qint64 left = spacing_ms - last_start->msecsTo(wall_clock::now());
      if (left > 0) wall_clock::pause(static_cast<int>(std::min<qint64>(left, INT_MAX)), stop_requested);
      if (stopped) break;
    }
    to_in_hand = cell_text(tree, row, 0);
    show_progress(handled + 1, to_in_hand);

    send_log::Line line;
    line.grid_row = row + 1;
    line.key = next.key;
    line.to = to_in_hand;
    line.cc = cell_text(tree, row, 1);
    line.subject = main_window->ent_subject->text();
    line.outcome = send_log::HANDING_OVER;
    line.time = wall_clock::now();
    try {
      log->append(line);
    } catch (...) {
      log_failure = error::describe_current_exception();
      break;  // not handed over: the row keeps waiting
    }

    last_start = wall_clock::now();
    line.outcome.clear();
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
    try {
      log->append(line);
    } catch (...) {
      log_failure = error::describe_current_exception();
    }
    giaodien::set_row_status(tree, row, line.outcome);
    ++handled;
    sent ? ++count_success : ++count_failed;
    if (!line.error.isEmpty()) problems << QStringLiteral("Dòng %1: %2").arg(row + 1).arg(line.error);
    for (const QString& name : line.attachments_passed_over)
      problems << QStringLiteral("Dòng %1: bỏ qua tệp đính kèm %2").arg(row + 1).arg(name);
    progress->setValue(handled);
    if (options.row_handled) options.row_handled(handled);
    if (!log_failure.isEmpty()) break;

    if (sent) {
      const qint64 left = spacing_ms - last_start->msecsTo(wall_clock::now());
      wall_clock::pause(static_cast<int>(std::clamp<qint64>(left, options.pause_ms, INT_MAX)), stop_requested);
    } else {
      QCoreApplication::processEvents();
    }
  }
  const bool stopped_early = stopped && handled < total;
  if (handled > 0) show_progress(handled, to_in_hand);  // the final counts

  if (log && log_failure.isEmpty()) {
    try {
      log->finish(wall_clock::now(), stopped_early ? QStringLiteral("Đã dừng") : QStringLiteral("Hoàn tất"));
    } catch (...) {
      print_line(QStringLiteral("Không ghi được nhật ký gửi thư: ") + error::describe_current_exception());
    }
  }
  progress.reset();

  const QString details = problems.join(u'\n');
  if (!log_failure.isEmpty()) {
    dialogs::with_details(dialogs::Kind::critical, main_window, QStringLiteral("Lỗi"),
                          QStringLiteral("Không ghi được nhật ký gửi thư: %1\nĐã dừng gửi để không gửi trùng.")
                              .arg(log_failure),
                          details);
  } else if (stopped_early) {
    dialogs::with_details(dialogs::Kind::information, main_window, QStringLiteral("Đã dừng"),
                          QStringLiteral("Đã dừng theo yêu cầu sau %1 / %2 dòng. Đã xử lý xong %3 email.")
                              .arg(handled)
                              .arg(total)
                              .arg(count_success),
                          details);
  } else {
    dialogs::with_details(dialogs::Kind::information, main_window, QStringLiteral("Hoàn tất"),
                          QStringLiteral("Đã xử lý xong %1 email.").arg(count_success), details);
  }
}

void send_test_mail(CorvanaApp* main_window, int row, const QString& address, const Options& options) {
  const QString to = address.trimmed();
  if (!send_rules::is_plausible_address(to)) throw Error(QStringLiteral("Địa chỉ không hợp lệ: ") + to);
  if (row < 0 || row >= main_window->tree->rowCount())
    throw Error(QStringLiteral("Không có dòng %1 trong danh sách.").arg(row + 1));
  const QTextEdit* editor = find_editor(main_window);
  if (!editor) throw Error(NO_EDITOR);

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
  // Never a status, and no key or hand-over line: a later run still sends the row.
  line.outcome = send_log::TEST_MAIL;
  line.time = wall_clock::now();
  try {
    send_log::Log log(options.log_folder.isEmpty() ? send_log::default_folder() : options.log_folder, line.time);
    log.append(line);
  } catch (...) {
    print_line(QStringLiteral("Không ghi được nhật ký gửi thư: ") + error::describe_current_exception());
  }
  if (failure) throw Error(*failure);
}

}  // namespace sending
