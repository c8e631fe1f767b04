#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "automation/automation.h"
#include "core/table_config.h"
#include "merge/merge_text.h"
#include "sending/send.h"
#include "sending/send_log.h"
#include "smtp/smtp_session.h"
#include "smtp/smtp_settings.h"

class QWidget;

// One send run, step by step: the waiting rows come in as data, each row's
// outcome goes out through one callback, and nothing here reads or writes
// the grid. The boxes and the progress dialog belong to the window given.
namespace sending {

// A row waiting to be sent, as the grid held it when the run began.
struct WaitingRow {
  int grid_row = 0;   // from 0
  QStringList cells;  // To, CC, F1–F4, Data 1–10, as they stand

  QString to() const { return cells.value(0); }
  QString cc() const { return cells.value(1); }
  QStringList file_names() const { return cells.mid(2, 4); }  // F1–F4
};

// The user's own mail account, when the run goes over SMTP rather than
// through the mail program.
struct SmtpRoute {
  smtp_settings::Settings settings;
  QString password;         // from the credential store; never written anywhere
  qint64 retry_ms = 60000;  // between the tries of a mail the server put off
};

// What a run takes from the window: the same for every row, and the rows.
struct RunInput {
  QString subject;  // as typed: sent untrimmed
  QString template_html;
  QStringList common_paths;   // the common attachment fields, as typed
  QString attachment_folder;  // the per-row attachments' folder, trimmed
  qint64 delay_minutes = 0;   // 0: sent at once
  qint64 rate = 0;            // most hand-overs per minute; 0: no limit
  std::optional<table::TableConfig> table;
  std::optional<SmtpRoute> smtp;  // nothing: through the mail program
  std::vector<WaitingRow> rows;
};

// What became of a row: its new status, as soon as it is known.
struct RowOutcome {
  int grid_row = 0;
  QString status;
};

// What the run needs from the window around it.
struct RunHooks {
  std::function<void(const RowOutcome&)> outcome;
  // The row's message from the template (the merge reads the table settings).
  std::function<table::MergedText(const WaitingRow&, const QString& template_html)> merge;
  // The report's double-click on a row's problem.
  std::function<void(int grid_row)> show_row;
  // Switches the window to the user's own mail account, when the mail
  // program is not installed and the user asks for it.
  std::function<void()> use_account;
  // Out of reach while the run goes on (a shortcut would still reach them
  // under the progress dialog).
  QList<QWidget*> buttons;
};

class SendRun {
 public:
  SendRun(QWidget* window, RunInput input, Options options, RunHooks hooks);
  ~SendRun();
  SendRun(const SendRun&) = delete;
  SendRun& operator=(const SendRun&) = delete;

  // The steps in order; each one may end the run.
  void run();

 private:
  struct State;

  bool open_mail_program();
  bool open_mail_account();
  bool wait_for_the_delivery_time();
  void send_over_account(const WaitingRow& row, const table::MergedText& merged, send_log::Line& line);
  bool lock_the_log_folder();
  bool skip_rows_sent_before();
  bool confirm();
  void apply_resumed();
  void open_log();
  void hand_over_rows();
  void hand_over(const WaitingRow& row);
  void finish();

  // Hands the row's outcome to the window's hook, which shows it in the grid.
  void report_outcome(int grid_row, const QString& status);
  void show_progress(int row_in_hand, const QString& to);

  QWidget* window_;
  RunInput input_;
  Options options_;
  RunHooks hooks_;
  std::unique_ptr<State> state_;
};

// Runs the work on a thread of its own and waits for it. The window is
// painted meanwhile but takes no input, so the rows stay as they were read.
// What the work throws is thrown here.
void off_the_gui_thread(const std::function<void()>& work);

// Builds a row's mail as a run does and hands it to the mail program; `line`
// tells what was done as it goes, so a failure half-way still says it. With
// `test_to`, the test mail: to that address alone, no CC, the subject
// marked, never deferred. Throws error::Error (the mail program's refusal,
// a merge too large).
void hand_over_mail(automation::Object& outlook, const RunInput& input, const WaitingRow& row,
                    const table::MergedText& merged, send_log::Line& line,
                    const std::optional<QString>& test_to = std::nullopt);

// The same row's mail as the user's own account sends it. Throws
// error::Error where hand_over_mail would.
smtp_mail::Mail account_mail(const RunInput& input, const WaitingRow& row, const table::MergedText& merged,
                             send_log::Line& line, const std::optional<QString>& test_to = std::nullopt);

}  // namespace sending
