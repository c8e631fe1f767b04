#include "sending/send.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <cstdio>
#include <optional>

#include "automation/automation.h"
#include "core/row_status.h"
#include "merge/table.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/credentials.h"
#include "platform/error.h"
#include "sending/send_log.h"
#include "sending/send_rules.h"
#include "sending/send_run.h"
#include "sending/smtp_dialog.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"
#include "ui/working_state.h"

// The window's side of sending: its working state becomes the run's input
// here, and the run's outcomes are written back here.
namespace sending {

namespace {

// Says what to do, not only what is missing.
const QString NO_EDITOR = QStringLiteral(
    "Không tìm thấy vùng soạn thảo!\nHãy bấm nút \"📝 BẤM ĐỂ SOẠN THẢO EMAIL - VÀ CẤU HÌNH FILE ĐÍNH KÈM\" để mở "
    "vùng soạn thảo, viết nội dung thư rồi gửi lại.");

using console::print_line;
using giaodien::cell_text;
using giaodien::find_editor;
using giaodien::FIRST_ATTACHMENT_COLUMN;
using giaodien::LAST_ATTACHMENT_COLUMN;

// No text but blanks, and no image.
bool is_empty_body(const QTextEdit* editor) {
  const QTextDocument* document = editor->document();
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
      if (fragment.fragment().charFormat().isImageFormat()) return false;
      if (!fragment.fragment().text().trimmed().isEmpty()) return false;
    }
  }
  return true;
}

// The grid row as the run takes it: its sixteen cells as they are.
WaitingRow grid_row(const QTableWidget* tree, int row) {
  WaitingRow out{row, {}};
  for (int column = 0; column < giaodien::STATUS_COLUMN; ++column) out.cells << cell_text(tree, row, column);
  return out;
}

// What a run takes from the window's working state: its waiting rows, when
// the state was read with rows.
RunInput run_input(const working_state::WorkingState& state) {
  RunInput input;
  input.subject = state.subject;
  input.template_html = state.template_html.value_or(QString());
  input.common_paths = state.common_paths;
  input.attachment_folder = state.attachment_folder.trimmed();
  input.delay_minutes = send_rules::field_number_or_zero(state.delay);
  input.rate = send_rules::field_number_or_zero(state.rate);
  input.table = state.table;
  for (std::size_t row = 0; row < state.rows.size(); ++row) {
    const QStringList& cells = state.rows[row];
    if (cells.value(giaodien::STATUS_COLUMN).trimmed() == row_status::WAITING)
      input.rows.push_back(WaitingRow{static_cast<int>(row), cells.mid(0, giaodien::STATUS_COLUMN)});
  }
  return input;
}

table::MergedText merge_row(CorvanaApp* main_window, const WaitingRow& row, const QString& template_html) {
  return table::tron_du_lieu_dong(main_window, template_html, row.grid_row);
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

// What the delay or the rate field holds when it is no whole number (pasted
// or restored text the field's validator never saw): said before the run,
// never read as 0.
std::optional<QString> unreadable_field(const working_state::WorkingState& state) {
  const std::pair<const QString*, QString> fields[] = {{&state.delay, QStringLiteral("Hẹn giờ gửi email (phút)")},
                                                       {&state.rate, QStringLiteral("Tối đa email/phút")}};
  for (const auto& [text, label] : fields)
    if (!send_rules::field_number(*text))
      return QStringLiteral("Ô \"%1\" có \"%2\", không phải một số nguyên: hãy chỉ nhập chữ số. Chưa gửi email nào.")
          .arg(label, *text);
  return std::nullopt;
}

const QString ACCOUNT_NOT_SET = QStringLiteral(
    "Tài khoản email chưa được cài đặt đủ (máy chủ, tên đăng nhập, mật khẩu, địa chỉ người gửi). Hãy bấm "
    "\"⚙️ Cài đặt SMTP...\". Chưa gửi email nào.");

// The user's own account as the run takes it, the password from the
// credential store; nothing while it is not set up.
std::optional<SmtpRoute> account_route(const smtp_settings::Settings& settings, const Options& options) {
  const std::optional<QString> password = credentials::read(smtp_settings::credential_target(settings));
  if (settings.host.isEmpty() || settings.user.isEmpty() || settings.from_address.isEmpty() || !password ||
      password->isEmpty())
    return std::nullopt;
  return SmtpRoute{settings, *password, options.smtp_retry_ms};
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
  const working_state::WorkingState state =
      working_state::read(main_window, has_status_column ? working_state::Rows::with : working_state::Rows::without);
  if (state.subject.trimmed().isEmpty()) {
    dialogs::warning(main_window, QStringLiteral("Cảnh báo"), QStringLiteral("Chưa có tiêu đề email."));
    return;
  }
  if (is_empty_body(editor)) {
    dialogs::warning(main_window, QStringLiteral("Cảnh báo"), QStringLiteral("Nội dung email đang trống."));
    return;
  }
  if (const std::optional<QString> unreadable = unreadable_field(state)) {
    dialogs::warning(main_window, QStringLiteral("Cảnh báo"), *unreadable);
    return;
  }
  std::optional<SmtpRoute> smtp;
  if (state.over_smtp) {
    smtp = account_route(state.smtp, options);
    if (!smtp) {
      dialogs::warning(main_window, QStringLiteral("Cảnh báo"), ACCOUNT_NOT_SET);
      return;
    }
  }

  RunHooks hooks;
  hooks.outcome = [tree](const RowOutcome& outcome) {
    giaodien::set_row_status(tree, outcome.grid_row, outcome.status);
  };
  hooks.merge = [main_window](const WaitingRow& row, const QString& html) { return merge_row(main_window, row, html); };
  hooks.use_account = [main_window] {
    main_window->rb_send_smtp->setChecked(true);
    edit_smtp_settings(main_window);
  };
  hooks.show_row = [tree](int row) {
    if (row < tree->rowCount()) tree->setCurrentCell(row, 0);
  };
  for (QWidget* button : {static_cast<QWidget*>(main_window->btn_send), static_cast<QWidget*>(main_window->btn_import),
                          static_cast<QWidget*>(main_window->btn_refresh)})
    hooks.buttons << button;
  RunInput input = run_input(state);
  input.smtp = std::move(smtp);
  SendRun run(main_window, std::move(input), options, std::move(hooks));
  run.run();
}

void send_test_mail(CorvanaApp* main_window, int row, const QString& address, const Options& options) {
  const QString to = address.trimmed();
  if (!send_rules::is_plausible_address(to)) throw Error(QStringLiteral("Địa chỉ không hợp lệ: ") + to);
  if (row < 0 || row >= main_window->tree->rowCount())
    throw Error(QStringLiteral("Không có dòng %1 trong danh sách.").arg(row + 1));
  const QTextEdit* editor = find_editor(main_window);
  if (!editor) throw Error(NO_EDITOR);

  const working_state::WorkingState state = working_state::read(main_window, working_state::Rows::without);
  RunInput input = run_input(state);
  std::optional<automation::Apartment> apartment;
  automation::ObjectPtr outlook;
  std::optional<smtp_session::Session> account;
  if (state.over_smtp) {
    input.smtp = account_route(state.smtp, options);
    if (!input.smtp) throw Error(ACCOUNT_NOT_SET);
    account.emplace(smtp_settings::account(input.smtp->settings, input.smtp->password));
  } else {
    try {
      apartment.emplace();
      outlook = automation::create_object("outlook.application");
    } catch (const automation::Error& failure) {
      if (failure.reason() == automation::Failure::not_installed) throw Error(failure.description());
      throw Error(QStringLiteral("Hãy mở ứng dụng Outlook trước!"));
    } catch (...) {
      throw Error(QStringLiteral("Hãy mở ứng dụng Outlook trước!"));
    }
  }
  const WaitingRow waiting = grid_row(main_window->tree, row);

  send_log::Line line;
  line.grid_row = row + 1;
  std::optional<QString> failure;
  try {
    const table::MergedText merged = merge_row(main_window, waiting, input.template_html);
    if (account) {
      // A slow or far server: the window keeps painting while it answers.
      const smtp_mail::Mail mail = account_mail(input, waiting, merged, line, to);
      smtp_session::Reply reply;
      off_the_gui_thread([&] { reply = account->send(mail); });
      if (reply.verdict == smtp_session::Verdict::login_failed) throw Error(smtp_session::login_failure_text(reply));
      if (reply.verdict != smtp_session::Verdict::accepted) throw Error(reply.text);
    } else {
      hand_over_mail(*outlook, input, waiting, merged, line, to);
    }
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
