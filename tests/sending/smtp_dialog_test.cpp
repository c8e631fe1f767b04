#include "sending/smtp_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include "platform/credentials.h"
#include "support/smtp_server.h"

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
  dialog.ent_password->setText(server.password());
  EXPECT_EQ(checked_text(dialog), QStringLiteral("Kết nối và đăng nhập thành công. Máy chủ trả lời: 250 OK"));
  EXPECT_FALSE(server.commands().contains(QStringLiteral("MAIL")));
}

// The settings hold no password; the credential store does, and the field
// never shows it again.
TEST(SmtpSettingsDialog, SavingKeepsThePasswordInTheCredentialStoreOnly) {
  test_support::SmtpServer server;
  smtp_settings::Settings saved;
  {
    SmtpSettingsDialog dialog(nullptr, {});
    fill(dialog, server, server.password());
    dialog.btn_save->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    saved = dialog.settings();
  }
  EXPECT_EQ(saved.host, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(saved.security, smtp_session::Security::starttls);
  EXPECT_EQ(saved.sent_folder, QStringLiteral("Sent"));
  const QString target = smtp_settings::credential_target(saved);
  EXPECT_EQ(target, QStringLiteral("Brevantis/SMTP/%1@127.0.0.1").arg(server.user()));
  EXPECT_EQ(credentials::read(target), server.password());

  SmtpSettingsDialog again(nullptr, saved);
  EXPECT_TRUE(again.ent_password->text().isEmpty());
  EXPECT_EQ(again.ent_password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(again.password(), server.password());
  EXPECT_EQ(checked_text(again), QStringLiteral("Kết nối và đăng nhập thành công. Máy chủ trả lời: 250 OK"));
  credentials::remove(target);
}

}  // namespace
