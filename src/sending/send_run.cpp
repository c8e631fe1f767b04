#include "sending/send_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/row_status.h"
#include "merge/merge_text.h"
#include "merge/table_cache.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/error.h"
#include "sending/check_report.h"
#include "sending/resume.h"
#include "sending/send_check.h"
#include "sending/send_rules.h"
#include "smtp/sent_copy.h"
#include "ui/dialogs.h"

namespace sending {

using console::print_line;

namespace {

const QString RESUME_TITLE = QStringLiteral("Danh sách đã gửi trước đó");
const QString UNREADABLE_LOG_TITLE = QStringLiteral("Nhật ký gửi thư không đọc được");
const QString CONFIRM_TITLE = QStringLiteral("Xác nhận gửi");
const QString TEST_SUBJECT_MARK = QStringLiteral("[THỬ] ");

// Past this many per minute (one a millisecond) a rate limits nothing, and
// the arithmetic of the spacing stays within its numbers.
constexpr qint64 HIGHEST_RATE = 60000;

// How often a mail the server put off is tried in all.
constexpr int SMTP_TRIES = 3;

automation::Value text(const QString& value) { return automation::Value(value.toStdString()); }

// The attachments of the row's mail, with what becomes of each.
std::vector<send_rules::Attachment> attachments_of(const RunInput& input, const WaitingRow& row) {
  return send_rules::row_attachments(input.common_paths, input.attachment_folder, row.file_names());
}

// Why the row's mail cannot go as it stands (send_rules::refusal_reasons);
// empty when it can go.
QString refusal(const std::vector<send_rules::Attachment>& files, const WaitingRow& row, bool test_mail) {
  return send_rules::refusal_reasons(files, row.to(), row.cc(), !test_mail).join(QStringLiteral("; "));
}

// The lines after the count of mails handed over, in the final box and in
// the confirmation: what failed, what went without an attachment.
QStringList outcome_lines(int failed, int missing_attachments, bool before_the_run) {
  QStringList lines;
  if (failed > 0)
    lines << (before_the_run ? QStringLiteral("%1 dòng sẽ bị lỗi, không gửi được.")
                             : QStringLiteral("%1 dòng bị lỗi, chưa gửi."))
                 .arg(failed);
  if (missing_attachments > 0)
    lines << (before_the_run ? QStringLiteral("%1 email sẽ gửi thiếu tệp đính kèm.")
                             : QStringLiteral("%1 email đã gửi thiếu tệp đính kèm."))
                 .arg(missing_attachments);
  return lines;
}

send_check::Input check_input(const RunInput& input, const std::vector<WaitingRow>& rows) {
  send_check::Input checked;
  checked.template_html = input.template_html;
  checked.subject = input.subject;
  checked.common_paths = input.common_paths;
  checked.folder = input.attachment_folder;
  checked.table = input.table;
  for (const WaitingRow& row : rows) {
    send_check::Row& out = checked.rows.emplace_back();
    out.grid_row = row.grid_row;
    out.to = row.to();
    out.cc = row.cc();
    out.files = row.file_names();
    for (int n = 1; n <= table::DATA_VALUE_COUNT; ++n) out.data[std::size_t(n - 1)] = row.cells.value(5 + n);
  }
  return checked;
}

// When the failure is the mail program's going away mid-run: the row's
// outcome. Before Send the mail never reached the program, so the row waits
// for the next run; a Send that never answered may or may not have been taken.
// Nothing of the row's mail reached the mail account's server (the login
// refused, the server gone, a stop while it put the mail off): the row keeps
// waiting for the next run.
class MailNotSent : public error::Error {
 public:
  using error::Error::Error;
};

std::optional<QString> outcome_when_gone(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const automation::Error& error) {
    if (error.reason() == automation::Failure::gone)
      return error.member() == "Send" ? row_status::FAILED : row_status::WAITING;
  } catch (...) {
  }
  return std::nullopt;
}


// The check of the rows about to be sent, off the GUI thread: the list may
// be long and its files on a slow share.
send_check::Report check_rows(const send_check::Input& input) {
  send_check::Report report;
  off_the_gui_thread([&report, &input] {
    table::TableCache cache;  // the program's cache belongs to the GUI thread
    report = send_check::kiem_tra_danh_sach(input, cache);
  });
  return report;
}

// What the earlier runs' logs hold of the rows: read and matched as they are
// read, off the GUI thread (a busy week is hundreds of thousands of lines),
// with a word in a progress dialog should it take a while.
struct SentBefore {
  send_log::Earlier logged;  // its hand-overs not kept: the match has them
  std::optional<resume::Earlier> earlier;
};

SentBefore read_sent_before(QWidget* window, const QString& log_folder, const QString& subject,
                            const std::vector<WaitingRow>& rows) {
  QProgressDialog progress(QStringLiteral("Đang đọc nhật ký gửi…"), QString(), 0, 0, window);
  progress.setWindowTitle(QStringLiteral("Đang gửi email"));
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(500);
  const QDateTime since = wall_clock::now().addDays(-7);  // the clock belongs to the GUI thread
  SentBefore found;
  off_the_gui_thread([&] {
    std::vector<resume::Row> keys;
    keys.reserve(rows.size());
    for (const WaitingRow& row : rows) {
      const QString recipients = send_log::recipients_key(row.to(), row.cc());
      keys.push_back({*send_log::parse_key(send_log::row_key(row.cells)), send_log::parse_key(recipients),
                      send_log::parse_key(send_log::recipients_key(row.to(), {}))});
    }
    resume::Matcher matcher(keys);
    bool any = false;
    found.logged =
        send_log::read_earlier_runs(log_folder, since, subject, [&matcher, &any](const send_log::HandedOver& over) {
          any = true;
          matcher.take(over);
        });
    if (any) found.earlier = matcher.result();
  });
  return found;
}

}  // namespace

void off_the_gui_thread(const std::function<void()>& work) {
  std::exception_ptr failure;
  std::unique_ptr<QThread> thread(QThread::create([&work, &failure] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  }));
  QEventLoop loop;
  QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
  thread->start();
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  thread->wait();
  if (failure) std::rethrow_exception(failure);
}

struct SendRun::State {
  // For the whole run, every call to the mail program being COM on Windows;
  // first, so that it ends after the last object is released.
  std::optional<automation::Apartment> apartment;
  automation::ObjectPtr outlook;
  std::optional<smtp_session::Session> smtp;  // the user's own account, when the run goes over it
  QString account_refused;  // the login refused or the server gone mid-run: nothing more can go
  QString log_folder;
  std::optional<send_log::FolderLock> lock;  // held to the run's end
  std::vector<WaitingRow> to_send;
  // What the earlier runs' logs decided for rows not sent again, written to
  // the grid only once the run goes ahead: a cancelled run changes nothing.
  std::vector<RowOutcome> resumed;
  QStringList resumed_lines;
  std::optional<send_log::Log> log;
  QString log_failure;  // the log stopped taking lines: the run stops
  bool program_gone = false;  // the mail program went away: the run stops
  bool started_outlook = false;  // none was running before the run

  // Window-modal: the window stays painted while everything in it that could
  // start something else is out of reach.
  std::optional<QProgressDialog> progress;
  QList<QPointer<QWidget>> disabled;
  bool stopped = false;
  int handled = 0;
  int count_success = 0;
  int count_failed = 0;
  int count_missing_attachments = 0;  // handed over, an attachment passed over
  qint64 spacing_ms = 0;              // the shortest time between the starts of two hand-overs
  std::optional<QDateTime> last_start;
  QString to_in_hand;
  QStringList problems;  // one line each in the final box's details
};

SendRun::SendRun(QWidget* window, RunInput input, Options options, RunHooks hooks)
    : window_(window),
      input_(std::move(input)),
      options_(std::move(options)),
      hooks_(std::move(hooks)),
      state_(std::make_unique<State>()) {}

SendRun::~SendRun() {
  for (const QPointer<QWidget>& button : state_->disabled)
    if (button) button->setEnabled(true);
}

void SendRun::run() {
  state_->log_folder = options_.log_folder.isEmpty() ? send_log::default_folder() : options_.log_folder;
  if (!lock_the_log_folder()) return;
  state_->to_send = input_.rows;
  if (!skip_rows_sent_before()) return;
  if (!confirm()) return;
  // Only now, with the user's word: a cancelled run starts no mail program.
  if (!state_->to_send.empty() && !open_mail_program()) return;
  apply_resumed();
  open_log();
  hand_over_rows();
  finish();
}

void SendRun::report_outcome(int grid_row, const QString& status) {
  if (hooks_.outcome) hooks_.outcome({grid_row, status});
}

bool SendRun::open_mail_program() {
  if (input_.smtp) return open_mail_account();
  try {
    state_->apartment.emplace();
    state_->started_outlook = !automation::is_running("outlook.application");
    state_->outlook = automation::create_object("outlook.application");
  } catch (const automation::Error& failure) {
    if (failure.reason() == automation::Failure::not_installed) {
      // Without the mail program the user's own account can still send.
      enum { use_account, ok };
      const QStringList buttons{QStringLiteral("Dùng tài khoản email (SMTP)"), QStringLiteral("OK")};
      if (hooks_.use_account &&
          dialogs::choice(dialogs::Kind::critical, window_, QStringLiteral("Lỗi Outlook"), failure.description(),
                          buttons, ok, ok) == use_account)
        hooks_.use_account();
      else if (!hooks_.use_account)
        dialogs::critical(window_, QStringLiteral("Lỗi Outlook"), failure.description());
    } else
      dialogs::with_details(dialogs::Kind::critical, window_, QStringLiteral("Lỗi Outlook"),
                            QStringLiteral("Hãy mở ứng dụng Outlook trước!"), failure.description());
    return false;
  } catch (...) {
    dialogs::critical(window_, QStringLiteral("Lỗi Outlook"), QStringLiteral("Hãy mở ứng dụng Outlook trước!"));
    return false;
  }
  return true;
}

// The account is tried before any row: a login the server refuses stops the
// run with every row still waiting.
bool SendRun::open_mail_account() {
  QString failure;
  try {
    state_->smtp.emplace(smtp_settings::account(input_.smtp->settings, input_.smtp->password));
    // Off the GUI thread: a server slow to answer must not freeze the window.
    smtp_session::Reply reply;
    off_the_gui_thread([this, &reply] { reply = state_->smtp->check(); });
    if (reply.verdict == smtp_session::Verdict::accepted) return true;
    failure = smtp_session::check_result_text(reply);
  } catch (...) {
    failure = error::describe_current_exception();
  }
  state_->smtp.reset();
  dialogs::critical(window_, QStringLiteral("Lỗi"), failure);
  return false;
}

// A server takes a mail now or never: a deferred run waits here, the window
// alive and "Dừng" at hand, until the time the user set.
bool SendRun::wait_for_the_delivery_time() {
  State& s = *state_;
  const QDateTime due = wall_clock::now().addSecs(input_.delay_minutes * 60);
  const QString label = QStringLiteral("Chờ đến %1 để gửi…").arg(due.toString(QStringLiteral("HH:mm")));
  s.progress->setLabelText(label);
  if (options_.progress_shown) options_.progress_shown(label);
  for (qint64 left = wall_clock::now().msecsTo(due); left > 0 && !s.stopped; left = wall_clock::now().msecsTo(due))
    wall_clock::pause(static_cast<int>(std::min<qint64>(left, INT_MAX)), [&s] { return s.stopped; });
  return !s.stopped;
}

bool SendRun::lock_the_log_folder() {
  try {
    state_->lock.emplace(state_->log_folder);
  } catch (const send_log::FolderLock::Busy& busy) {
    dialogs::warning(window_, QStringLiteral("Cảnh báo"), busy.description());
    return false;
  } catch (...) {
    // A folder that takes no lock takes no log either: said as the log's failure.
    state_->log_failure = error::describe_current_exception();
    finish();
    return false;
  }
  return true;
}

bool SendRun::skip_rows_sent_before() {
  std::vector<WaitingRow>& rows = state_->to_send;
  if (rows.empty()) return true;
  const auto [logged, earlier] = read_sent_before(window_, state_->log_folder, input_.subject, rows);
  if (!earlier) {
    if (logged.unreadable_lines == 0) return true;
    // Nothing of this list found, but the lines that could not be read may
    // hold some of it: said as it is, never as rows sent.
    enum { send_all, cancel };
    return dialogs::choice(dialogs::Kind::question, window_, UNREADABLE_LOG_TITLE,
                           QStringLiteral("Nhật ký gửi thư 7 ngày qua có %1 dòng không đọc được, nên không biết chắc "
                                          "danh sách này đã được gửi cho ai chưa. Vẫn gửi tất cả?")
                               .arg(logged.unreadable_lines),
                           {QStringLiteral("Gửi"), QStringLiteral("Hủy")}, cancel, cancel) == send_all;
  }

  const int sent_before = int(earlier->matched.size()) - earlier->unconfirmed;
  const int uncertain = int(earlier->uncertain.size());
  const QString when = earlier->latest_run.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
  QString text = earlier->matched.empty()
                     ? QStringLiteral("Lần gửi lúc %1 đã gửi thư cho người nhận trong danh sách này.").arg(when)
                     : QStringLiteral("Lần gửi lúc %1 đã gửi %2 dòng của danh sách này.").arg(when).arg(sent_before);
  if (earlier->edited > 0)
    text += QStringLiteral(" %1 dòng trong số đó đã được sửa từ lần gửi trước.").arg(earlier->edited);
  if (earlier->unconfirmed > 0) text += QStringLiteral(" %1 dòng chưa rõ kết quả.").arg(earlier->unconfirmed);
  if (uncertain > 0) text += QStringLiteral(" %1 dòng không chắc đã gửi hay chưa.").arg(uncertain);
  if (logged.unreadable_lines > 0)
    text += QStringLiteral(" %1 dòng nhật ký không đọc được.").arg(logged.unreadable_lines);
  text += QStringLiteral("\nBỏ qua các dòng đó và chỉ gửi các dòng còn lại?");
  text += uncertain > 0 ? QStringLiteral("\n\nCó: chỉ gửi các dòng còn lại; các dòng không chắc vẫn Chờ gửi.\n")
                        : QStringLiteral("\n\nCó: chỉ gửi các dòng còn lại.\n");
  text += QStringLiteral("Không: gửi lại cả các dòng đó.\nHủy: không gửi gì, giữ nguyên trạng thái.");
  enum { skip_them, send_all, cancel };
  const int answer =
      dialogs::choice(dialogs::Kind::question, window_, RESUME_TITLE, text,
                      {QStringLiteral("Có"), QStringLiteral("Không"), QStringLiteral("Hủy")}, skip_them, cancel);
  if (answer == cancel) return false;  // nothing is sent, every status stays
  if (answer == send_all) return true;

  std::vector<WaitingRow> rest;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int grid_row = rows[i].grid_row;
    if (earlier->uncertain.count(i)) {
      // Left waiting for the user, who can tell from the mail program.
      state_->resumed_lines << QStringLiteral(
                                   "Dòng %1: không chắc đã gửi hay chưa, chưa gửi lần này; hãy kiểm tra Outlook.")
                                   .arg(grid_row + 1);
      continue;
    }
    const auto matched = earlier->matched.find(i);
    if (matched == earlier->matched.end()) {
      rest.push_back(std::move(rows[i]));
    } else if (matched->second.status.isEmpty()) {
      // Started and never confirmed: at most once, so never again by itself.
      state_->resumed.push_back({grid_row, row_status::FAILED});
      state_->resumed_lines << QStringLiteral(
                                   "Dòng %1: chưa rõ đã gửi hay chưa, hãy kiểm tra Outlook trước khi gửi lại.")
                                   .arg(grid_row + 1);
    } else {
      state_->resumed.push_back({grid_row, matched->second.status});
    }
  }
  rows = std::move(rest);
  return true;
}

void SendRun::apply_resumed() {
  for (const RowOutcome& outcome : state_->resumed) report_outcome(outcome.grid_row, outcome.status);
  for (const QString& line : state_->resumed_lines) print_line(line);
  state_->problems << state_->resumed_lines;
}

bool SendRun::confirm() {
  if (state_->to_send.empty()) return true;
  // What the check says of the rows about to go, then the user's word.
  const send_check::Report report = check_rows(check_input(input_, state_->to_send));
  QStringList lines{QStringLiteral("Sẽ gửi %1 email.").arg(state_->to_send.size())};
  QStringList buttons{QStringLiteral("Gửi"), QStringLiteral("Hủy")};
  const bool has_problems = !report.problems.empty();
  if (has_problems) {
    lines << QStringLiteral("Kiểm tra thấy %1 vấn đề ở %2 dòng.").arg(report.problems.size()).arg(report.with_problems);
    buttons << QStringLiteral("Xem báo cáo");
  }
  lines << outcome_lines(report.would_fail, report.would_miss_attachments, true);
  // Easily missed: the delay field is filled in when the window opens.
  if (input_.delay_minutes > 0 && input_.smtp)
    lines << QStringLiteral("Thư sẽ được gửi sau %1 phút. Brevantis phải để mở đến lúc đó.").arg(input_.delay_minutes);
  else if (input_.delay_minutes > 0)
    lines << QStringLiteral("Thư sẽ nằm trong Outbox và được gửi sau %1 phút.").arg(input_.delay_minutes);
  const QString text = lines.join(u'\n');
  enum { send_them, cancel, show_report };
  QPointer<check_report::CheckReportDialog> report_dialog;
  for (;;) {
    const int answer = dialogs::choice(dialogs::Kind::question, window_, CONFIRM_TITLE, text, buttons,
                                       has_problems ? cancel : send_them, cancel);
    if (answer != show_report) return answer == send_them;
    // Not modal, and the question is asked again beside it: the user reads
    // the report, mends the list or sends anyway.
    if (!report_dialog) {
      report_dialog = new check_report::CheckReportDialog(report, window_);
      report_dialog->setAttribute(Qt::WA_DeleteOnClose);
      report_dialog->show_row = hooks_.show_row;
    }
    report_dialog->show();
    report_dialog->raise();
  }
}

void SendRun::open_log() {
  try {
    state_->log.emplace(state_->log_folder, wall_clock::now());
  } catch (...) {
    state_->log_failure = error::describe_current_exception();
  }
}

void SendRun::show_progress(int row_in_hand, const QString& to) {
  const QString label = QStringLiteral("Đang gửi %1 / %2: %3\nThành công: %4 · Lỗi: %5")
                            .arg(QString::number(row_in_hand), QString::number(state_->to_send.size()), to,
                                 QString::number(state_->count_success), QString::number(state_->count_failed));
  state_->progress->setLabelText(label);
  if (options_.progress_shown) options_.progress_shown(label);
}

void SendRun::hand_over_rows() {
  State& s = *state_;
  const int total = static_cast<int>(s.to_send.size());
  if (!s.log || total == 0) return;
  const qint64 rate = std::min(input_.rate, HIGHEST_RATE);
  s.spacing_ms = rate > 0 ? (60000 + rate - 1) / rate : 0;

  // Made only when there is a run to show: once made, it would show itself
  // after a while in any case.
  s.progress.emplace(window_);
  // The label shows addresses from the list and the server's words: plain
  // text (as markup it could load what it names), wrapped (a long reply
  // would widen the dialog past the screen).
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  s.progress->setLabel(label);
  s.progress->setWindowTitle(QStringLiteral("Đang gửi email"));
  s.progress->setWindowModality(Qt::WindowModal);
  s.progress->setCancelButtonText(QStringLiteral("Dừng"));
  // Only a deliberate press stops the run: an Enter meant for the box before
  // (the confirmation's "Gửi") must not land on "Dừng".
  if (auto* stop = s.progress->findChild<QPushButton*>()) {
    stop->setAutoDefault(false);
    stop->setDefault(false);
  }
  s.progress->setRange(0, total);
  s.progress->setAutoClose(false);
  s.progress->setAutoReset(false);
  QObject::connect(&*s.progress, &QProgressDialog::canceled, &*s.progress, [&s] { s.stopped = true; });
  QObject::connect(&*s.progress, &QDialog::rejected, &*s.progress, [&s] { s.stopped = true; });
  s.progress->setValue(0);
  s.progress->show();
  for (QWidget* button : hooks_.buttons) {
    if (button && button->isEnabled()) {
      button->setEnabled(false);
      s.disabled << button;
    }
  }

  if (s.smtp && input_.delay_minutes > 0 && !wait_for_the_delivery_time()) return;
  const auto stop_requested = [&s] { return s.stopped; };
  for (const WaitingRow& row : s.to_send) {
    if (s.stopped) break;
    if (s.last_start && s.spacing_ms > 0) {
      // After a row that failed there was no pause: the spacing still holds.
      const qint64 left = s.spacing_ms - s.last_start->msecsTo(wall_clock::now());
      if (left > 0) wall_clock::pause(static_cast<int>(std::min<qint64>(left, INT_MAX)), stop_requested);
      if (s.stopped) break;
    }
    hand_over(row);
    if (!s.log_failure.isEmpty() || s.program_gone || !s.account_refused.isEmpty()) break;
  }
  if (s.handled > 0) show_progress(s.handled, s.to_in_hand);  // the final counts
}

void SendRun::hand_over(const WaitingRow& row) {
  State& s = *state_;
  s.to_in_hand = row.to();
  show_progress(s.handled + 1, s.to_in_hand);

  send_log::Line line;
  line.grid_row = row.grid_row + 1;
  line.key = send_log::row_key(row.cells);
  line.recipients_key = send_log::recipients_key(row.to(), row.cc());
  line.to = row.to();
  line.cc = row.cc();
  line.subject = input_.subject;
  line.time = wall_clock::now();

  bool sent = false;
  if (const QString why = refusal(attachments_of(input_, row), row, false); !why.isEmpty()) {
    // Never handed over: the mail program would not deliver it.
    line.outcome = row_status::FAILED;
    line.error = why;
    print_line(QStringLiteral("Lỗi dòng %1: %2").arg(QString::number(row.grid_row), line.error));
  } else {
    line.outcome = send_log::HANDING_OVER;
    try {
      s.log->append(line);
    } catch (...) {
      s.log_failure = error::describe_current_exception();
      return;  // not handed over: the row keeps waiting
    }
    s.last_start = wall_clock::now();
    line.outcome.clear();
    try {
      const table::MergedText merged = hooks_.merge(row, input_.template_html);
      if (s.smtp)
        send_over_account(row, merged, line);
      else
        hand_over_mail(*s.outlook, input_, row, merged, line);
      sent = true;
    } catch (const MailNotSent& not_sent) {
      line.outcome = row_status::WAITING;
      line.error = line.error.isEmpty() ? not_sent.description()
                                        : line.error + QStringLiteral("; ") + not_sent.description();
      print_line(QStringLiteral("Dòng %1 chưa gửi: %2").arg(QString::number(row.grid_row), not_sent.description()));
    } catch (...) {
      const QString description = error::describe_current_exception();
      line.outcome = row_status::FAILED;
      line.error = line.error.isEmpty() ? description : line.error + QStringLiteral("; ") + description;
      print_line(QStringLiteral("Lỗi dòng %1: %2").arg(QString::number(row.grid_row), description));
      if (const std::optional<QString> outcome = outcome_when_gone(std::current_exception())) {
        s.program_gone = true;
        line.outcome = *outcome;
      }
    }
  }
  if (line.outcome == row_status::WAITING) {
    // Never reached the mail program: the row waits for the next run, and
    // the log says the hand-over did not happen.
    try {
      s.log->append(line);
    } catch (...) {
      s.log_failure = error::describe_current_exception();
    }
    return;
  }
  // The log has the row before the grid does.
  line.time = wall_clock::now();
  try {
    s.log->append(line);
  } catch (...) {
    s.log_failure = error::describe_current_exception();
  }
  report_outcome(row.grid_row, line.outcome);
  ++s.handled;
  sent ? ++s.count_success : ++s.count_failed;
  if (sent && !line.attachments_passed_over.isEmpty()) ++s.count_missing_attachments;
  if (!line.error.isEmpty()) s.problems << QStringLiteral("Dòng %1: %2").arg(row.grid_row + 1).arg(line.error);
  for (const QString& name : line.attachments_passed_over)
    s.problems << QStringLiteral("Dòng %1: bỏ qua tệp đính kèm %2").arg(row.grid_row + 1).arg(name);
  s.progress->setValue(s.handled);
  if (options_.row_handled) options_.row_handled(s.handled);
  if (!s.log_failure.isEmpty() || s.program_gone) return;

  if (sent) {
    const qint64 left = s.spacing_ms - s.last_start->msecsTo(wall_clock::now());
    wall_clock::pause(static_cast<int>(std::clamp<qint64>(left, options_.pause_ms, INT_MAX)),
                      [&s] { return s.stopped; });
  } else {
    QCoreApplication::processEvents();
  }
}

// One mail over the account: a mail the server put off (4xx) is tried again
// after a while, the window alive and "Dừng" at hand; a refusal (5xx) is the
// row's failure with the server's words. The copy in "Sent" is a courtesy: a
// failed one is noted, never the row's failure.
void SendRun::send_over_account(const WaitingRow& row, const table::MergedText& merged, send_log::Line& line) {
  State& s = *state_;
  const smtp_mail::Mail mail = account_mail(input_, row, merged, line);
  for (int attempt = 1;; ++attempt) {
    // The transfer runs off the GUI thread, which keeps painting; a press of
    // "Dừng" meanwhile waits in the queue and is acted on when it returns.
    smtp_session::Reply reply;
    off_the_gui_thread([&s, &mail, &reply] { reply = s.smtp->send(mail); });
    if (reply.verdict == smtp_session::Verdict::accepted) break;
    const bool gone = reply.verdict == smtp_session::Verdict::failed && !reply.data_sent;
    if (reply.verdict == smtp_session::Verdict::login_failed || gone) {
      s.account_refused = gone ? reply.text : smtp_session::login_failure_text(reply);
      s.stopped = true;
      throw MailNotSent(s.account_refused);
    }
    if (reply.verdict == smtp_session::Verdict::try_later && s.stopped) throw MailNotSent(reply.text);
    if (reply.verdict != smtp_session::Verdict::try_later || attempt >= SMTP_TRIES) throw error::Error(reply.text);
    const QString label = QStringLiteral("Máy chủ thư hẹn gửi lại sau (%1). Thử lại lần %2 / %3…")
                              .arg(reply.text)
                              .arg(attempt + 1)
                              .arg(SMTP_TRIES);
    s.progress->setLabelText(label);
    if (options_.progress_shown) options_.progress_shown(label);
    wall_clock::pause(static_cast<int>(std::min<qint64>(input_.smtp->retry_ms, INT_MAX)), [&s] { return s.stopped; });
    if (s.stopped) throw MailNotSent(reply.text);
  }
  line.outcome = row_status::SENT;
  const smtp_settings::Settings& settings = input_.smtp->settings;
  if (settings.imap_host.isEmpty()) return;
  try {
    // Its own connection to the mail box: off the GUI thread too.
    const sent_copy::Account box{settings.imap_host, settings.imap_port, settings.imap_security, settings.user,
                                 input_.smtp->password, settings.ca_file, settings.sent_folder};
    off_the_gui_thread([&box, &mail] { sent_copy::append(box, mail); });
  } catch (...) {
    const QString note = error::describe_current_exception();
    line.error = line.error.isEmpty() ? note : line.error + QStringLiteral("; ") + note;
  }
}

void SendRun::finish() {
  State& s = *state_;
  const int total = static_cast<int>(s.to_send.size());
  const bool stopped_early = (s.stopped || s.program_gone) && s.handled < total;
  if (s.log && s.log_failure.isEmpty()) {
    try {
      s.log->finish(wall_clock::now(), stopped_early ? QStringLiteral("Đã dừng") : QStringLiteral("Hoàn tất"));
    } catch (...) {
      print_line(QStringLiteral("Không ghi được nhật ký gửi thư: ") + error::describe_current_exception());
    }
  }
  s.progress.reset();
  s.lock.reset();  // another window may send from here on

  const QString details = s.problems.join(u'\n');
  const QString counts = (QStringList{QStringLiteral("Đã xử lý xong %1 email.").arg(s.count_success)} +
                          outcome_lines(s.count_failed, s.count_missing_attachments, false))
                             .join(u'\n');
  // The mail program this run started still has the mails to send.
  const QString started_note =
      s.started_outlook && s.count_success > 0
          ? QStringLiteral("\nOutlook được mở để gửi thư; hãy để Outlook chạy cho đến khi hộp thư đi (Outbox) trống.")
          : QString();
  if (!s.log_failure.isEmpty()) {
    dialogs::with_details(
        dialogs::Kind::critical, window_, QStringLiteral("Lỗi"),
        QStringLiteral("Không ghi được nhật ký gửi thư: %1\nĐã dừng gửi để không gửi trùng.").arg(s.log_failure),
        details);
  } else if (s.program_gone) {
    dialogs::with_details(dialogs::Kind::critical, window_, QStringLiteral("Lỗi Outlook"),
                          QStringLiteral("Outlook đã đóng trong khi gửi. Đã gửi %1 email; %2 dòng vẫn Chờ gửi.")
                              .arg(s.count_success)
                              .arg(total - s.handled),
                          details);
  } else if (!s.account_refused.isEmpty()) {
    dialogs::with_details(dialogs::Kind::critical, window_, QStringLiteral("Lỗi"),
                          s.account_refused + u'\n' + counts, details);
  } else if (stopped_early) {
    dialogs::with_details(dialogs::Kind::information, window_, QStringLiteral("Đã dừng"),
                          QStringLiteral("Đã dừng theo yêu cầu sau %1 / %2 dòng. ").arg(s.handled).arg(total) + counts +
                              started_note,
                          details);
  } else {
    dialogs::with_details(dialogs::Kind::information, window_, QStringLiteral("Hoàn tất"), counts + started_note,
                          details);
  }
}

namespace {

// A row's mail as any way of sending takes it: recipients, subject, body and
// the files, with the log line told what goes and what is passed over.
struct PreparedMail {
  QString subject;  // merged for the row
  QString html;
  QStringList attached;  // full paths, in order
};

PreparedMail prepare_mail(const RunInput& input, const WaitingRow& row, const table::MergedText& merged,
                          send_log::Line& line, const std::optional<QString>& test_to) {
  line.to = test_to ? *test_to : row.to();
  line.cc = test_to ? QString() : row.cc();
  if (merged.table_error) {
    print_line(
        QStringLiteral("Lỗi chèn bảng Excel tại dòng %1: %2").arg(QString::number(row.grid_row), *merged.table_error));
    line.error = QStringLiteral("Lỗi chèn bảng Excel: ") + *merged.table_error;
  }
  const std::vector<send_rules::Attachment> files = attachments_of(input, row);
  if (const QString why = refusal(files, row, test_to.has_value()); !why.isEmpty()) throw error::Error(why);

  PreparedMail mail;
  line.subject = (test_to ? TEST_SUBJECT_MARK : QString()) + input.subject;
  // The mail's subject is merged for its row; the log keeps it as typed, which
  // is what a later run matches its hand-overs by.
  table::DataValues values;
  for (int n = 0; n < table::DATA_VALUE_COUNT; ++n) values[std::size_t(n)] = row.cells.value(6 + n);
  mail.subject = (test_to ? TEST_SUBJECT_MARK : QString()) + table::merge_subject(values, input.subject);
  mail.html = merged.text;
  for (const send_rules::Attachment& attachment : files) {
    if (attachment.fate != send_rules::AttachmentFate::attached) {
      line.attachments_passed_over << attachment.name;
    } else {
      mail.attached << attachment.path;
    }
  }
  return mail;
}

}  // namespace

void hand_over_mail(automation::Object& outlook, const RunInput& input, const WaitingRow& row,
                    const table::MergedText& merged, send_log::Line& line, const std::optional<QString>& test_to) {
  const PreparedMail mail = prepare_mail(input, row, merged, line, test_to);
  const automation::ObjectPtr item =
      automation::as_object(outlook.call("CreateItem", {automation::Value(std::int64_t{0})}), "CreateItem");
  // A row that fails after its item was saved leaves no draft behind, when
  // the mail program lets the item go.
  bool saved = false;
  bool sent = false;
  const auto drop_draft = qScopeGuard([&] {
    if (!saved || sent) return;
    try {
      item->call("Delete");
    } catch (...) {
    }
  });
  item->set("To", text(line.to));
  if (!line.cc.isEmpty()) item->set("CC", text(line.cc));
  item->set("Subject", text(mail.subject));
  item->set("HTMLBody", text(mail.html));

  automation::ObjectPtr attachments;
  for (const QString& path : mail.attached) {
    if (!attachments) attachments = automation::as_object(item->get("Attachments"), "Attachments");
    // Absolute and in the system's form: the mail program has a working folder of its own.
    const QString handed = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    attachments->call("Add", {text(handed)});
    line.attachments_added << handed;
  }

  const qint64 delay = test_to ? 0 : input.delay_minutes;
  if (delay > 0) {
    line.delivery_time = send_rules::deferred_delivery_text(wall_clock::now(), delay);
    item->set("DeferredDeliveryTime", text(line.delivery_time));
    item->call("Save");
    saved = true;
    item->call("Send");
    sent = true;
    line.outcome = row_status::DEFERRED;
  } else {
    item->call("Send");
    line.outcome = row_status::SENT;
  }
}

smtp_mail::Mail account_mail(const RunInput& input, const WaitingRow& row, const table::MergedText& merged,
                             send_log::Line& line, const std::optional<QString>& test_to) {
  const PreparedMail prepared = prepare_mail(input, row, merged, line, test_to);
  smtp_mail::Mail mail;
  const smtp_settings::Settings& settings = input.smtp->settings;
  mail.from_address = settings.from_address;
  mail.from_name = settings.from_name;
  mail.to = line.to;
  mail.cc = line.cc;
  mail.subject = prepared.subject;
  mail.html = prepared.html;
  mail.date = wall_clock::now();
  mail.message_id = smtp_mail::new_message_id(settings.from_address);
  for (const QString& path : prepared.attached) {
    mail.attachments.push_back({QFileInfo(path).fileName(), path});
    line.attachments_added << path;
  }
  return mail;
}

}  // namespace sending
