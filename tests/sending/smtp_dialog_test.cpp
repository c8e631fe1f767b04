/*
 * Runs the SMTP settings dialog and a deferred send against a local test mail server, which keeps
 * the commands and envelopes it receives. The dialog tests work through the widgets: fill sets the
 * fields, checked_text presses the check button and waits for its answer, and saving writes to the
 * credential store. That store outlives a dialog, so the saving test removes its entries at the
 * end. The send test takes the time and the confirmation box from scripted versions, which have to
 * be in place before the run starts.
 */
#include "sending/smtp_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

#include "platform/clock.h"
#include "platform/credentials.h"
#include "sending/send_run.h"
#include "support/smtp_server.h"
#include "ui/dialogs.h"

namespace {

void fill(SmtpSettingsDialog& dialog, const test_support::SmtpServer& server, const QString& password) {
  dialog.ent_server->setText(QStringLiteral(" 127.0.0.1 "));
  dialog.ent_port->setValue(server.port());
  dialog.cb_security->setCurrentText(QStringLiteral("STARTTLS"));
  dialog.ent_user->setText(server.user());
  dialog.ent_password->setText(password);
  dialog.ent_from->setText(QStringLiteral("nguoigui@example.test"));
  dialog.ent_from_name->setText(QStringLiteral("Phòng Kế toán"));
  dialog.ent_ca->setText(server.ca_file());
}

// The spy is connected before the click so that no signal is missed. wait() runs the event loop
// for up to 30 seconds and counts a signal that arrives while it runs, so the dialog has to report
// after click() has returned.
QString checked_text(SmtpSettingsDialog& dialog) {
  QSignalSpy done(&dialog, &SmtpSettingsDialog::checked);
  dialog.btn_check->click();
  EXPECT_TRUE(done.wait(30000));
  return dialog.lbl_check->text();
}

TEST(SmtpSettingsDialog, TheConnectionTestSaysWhatTheServerAnswered) {
  test_support::SmtpServer server;
  SmtpSettingsDialog dialog(nullptr, {});
  fill(dialog, server, QStringLiteral("sai"));
  EXPECT_EQ(checked_text(dialog),
            QStringLiteral("Đăng nhập máy chủ thư thất bại: 535 5.7.8 Authentication credentials invalid"));
  // The same dialog is used for both attempts, so a failed login must not block the next one.
  dialog.ent_password->setText(server.password());
  EXPECT_EQ(checked_text(dialog), QStringLiteral("Kết nối và đăng nhập thành công. Máy chủ trả lời: 250 OK"));
  // Covers both attempts: checking logs in but never begins a mail.
  EXPECT_FALSE(server.commands().contains(QStringLiteral("MAIL")));
}

// The settings hold no password; the credential store does, and the field
// never shows it again.
TEST(SmtpSettingsDialog, SavingKeepsThePasswordInTheCredentialStoreOnly) {
  test_support::SmtpServer server;
  smtp_settings::Settings saved;
  {
    // The inner block destroys the first dialog, so what follows can rely on nothing but the saved
    // settings and the credential store.
    SmtpSettingsDialog dialog(nullptr, {});
    fill(dialog, server, server.password());
    dialog.btn_save->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    saved = dialog.settings();
  }
  EXPECT_EQ(saved.host, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(saved.security, smtp_session::Security::starttls);
  // fill never sets this folder; "Sent" is what the dialog supplies by itself.
  EXPECT_EQ(saved.sent_folder, QStringLiteral("Sent"));
  // The store's key is made from user and host, so another host means another entry, as the last
  // part of this test shows.
  const QString target = smtp_settings::credential_target(saved);
  EXPECT_EQ(target, QStringLiteral("Brevantis/SMTP/%1@127.0.0.1").arg(server.user()));
  EXPECT_EQ(credentials::read(target), server.password());

  SmtpSettingsDialog again(nullptr, saved);
  EXPECT_TRUE(again.ent_password->text().isEmpty());
  EXPECT_EQ(again.ent_password->echoMode(), QLineEdit::Password);
  // The field is empty here, so password() has to fall back on the entry kept under the account's
  // target.
  EXPECT_EQ(again.password(), server.password());
  EXPECT_EQ(checked_text(again), QStringLiteral("Kết nối và đăng nhập thành công. Máy chủ trả lời: 250 OK"));

  // A sender that is not one address is refused before anything is kept.
  dialogs::scripted::clear();
  again.ent_from->setText(QStringLiteral("a@congty.test, b@congty.test"));
  again.btn_save->click();
  EXPECT_NE(again.result(), QDialog::Accepted);
  // ASSERT rather than EXPECT, because front() on an empty list is undefined.
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  EXPECT_EQ(dialogs::scripted::shown().front().text,
            QStringLiteral("Địa chỉ người gửi không hợp lệ: a@congty.test, b@congty.test"));
  dialogs::scripted::clear();

  // Another server name, the password left empty: the kept one goes with the account.
  again.ent_from->setText(QStringLiteral("Phòng Kế toán <ketoan@congty.test>"));
  again.ent_server->setText(QStringLiteral("localhost"));
  again.btn_save->click();
  EXPECT_EQ(again.result(), QDialog::Accepted);
  const QString moved = smtp_settings::credential_target(again.settings());
  EXPECT_EQ(moved, QStringLiteral("Brevantis/SMTP/%1@localhost").arg(server.user()));
  EXPECT_EQ(credentials::read(moved), server.password());
  credentials::remove(moved);
  credentials::remove(target);
}

// A server takes a mail now or never: a deferred run over the account waits
// until the time set, saying so, and then sends.
TEST(SendOverAccount, ADeferredRunWaitsUntilItsTimeThenSends) {
  test_support::SmtpServer server;
  QTemporaryDir logs;
  wall_clock::Scripted clock(QDateTime(QDate(2027, 1, 5), QTime(9, 0)));
  // -1 means that no pause has happened yet. If the run never paused, the check against 0 below
  // would fail too.
  int delivered_before_the_time = -1;
  // The first pause is the wait: nothing may have gone before it.
  clock.on_pause = [&](int) {
    if (delivered_before_the_time < 0) delivered_before_the_time = int(server.envelopes().size());
  };
  sending::RunInput input;
  input.subject = QStringLiteral("Thư hẹn giờ");
  input.template_html = QStringLiteral("<p>Chào</p>");
  input.delay_minutes = 5;
  smtp_settings::Settings settings;
  settings.host = QStringLiteral("127.0.0.1");
  settings.port = server.port();
  settings.user = server.user();
  settings.from_address = QStringLiteral("nguoigui@example.test");
  settings.ca_file = server.ca_file();
  input.smtp = sending::SmtpRoute{settings, server.password(), 50};
  // One row of 16 cells: the address first, then 15 empty ones.
  input.rows.push_back({0, QStringList{QStringLiteral("an@khach.test")} + QStringList(15, QString())});

  QStringList labels, statuses;
  sending::Options options;
  options.pause_ms = 0;
  options.log_folder = logs.path();
  options.progress_shown = [&labels](const QString& label) { labels << label; };
  sending::RunHooks hooks;
  hooks.outcome = [&statuses](const sending::RowOutcome& outcome) { statuses << outcome.status; };
  // Hands the template back unchanged, so no table data is needed for the merge.
  hooks.merge = [](const sending::WaitingRow&, const QString& html) { return table::MergedText{html, {}}; };
  QWidget window;
  dialogs::scripted::clear();
  // The answer is queued ahead because run() asks for confirmation before it returns.
  dialogs::scripted::answer_choice(QStringLiteral("Xác nhận gửi"), QStringLiteral("Gửi"));
  sending::SendRun(&window, input, options, hooks).run();

  EXPECT_TRUE(dialogs::scripted::shown().front().text.contains(
      QStringLiteral("Thư sẽ được gửi sau 5 phút. Brevantis phải để mở đến lúc đó.")));
  // 09:00 on the scripted clock plus the 5 minutes of delay gives 09:05.
  EXPECT_TRUE(labels.contains(QStringLiteral("Chờ đến 09:05 để gửi…"))) << labels.join(u'|').toStdString();
  EXPECT_EQ(delivered_before_the_time, 0);
  EXPECT_GE(clock.current, QDateTime(QDate(2027, 1, 5), QTime(9, 5)));
  EXPECT_EQ(statuses, QStringList{QStringLiteral("Đã gửi")});
  EXPECT_EQ(server.envelopes().size(), 1u);
  dialogs::scripted::clear();
}

}  // namespace
