/*
 * Lets the user edit, test and keep a mail account in a modal dialog. The constructor fills the
 * fields from the given settings; settings() and password() read them back, and both the
 * connection test and saving go through these two, so the test uses what is typed, not what was
 * last kept. Saving checks the sender, writes the password to the credential store if needed and
 * then accepts; only after that does edit_smtp_settings copy the settings into the window.
 */
#include "sending/smtp_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

#include <memory>

#include "platform/credentials.h"
#include "smtp/header_encoding.h"
#include "platform/error.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

SmtpSettingsDialog::SmtpSettingsDialog(QWidget* parent, const smtp_settings::Settings& settings)
    : QDialog(parent), initial_(settings) {
  setWindowTitle(QStringLiteral("Cài đặt SMTP"));
  auto* form = new QFormLayout;

  ent_server = new QLineEdit(settings.host);
  ent_server->setPlaceholderText(QStringLiteral("smtp.gmail.com"));
  ent_port = new QSpinBox;
  // The range comes before the value: a spin box starts out with 0 to 99, so a port of 465 set
  // first would be cut to 99.
  ent_port->setRange(1, 65535);
  ent_port->setValue(settings.port);
  cb_security = new QComboBox;
  cb_security->addItems({QStringLiteral("SSL/TLS"), QStringLiteral("STARTTLS")});
  cb_security->setCurrentText(smtp_settings::security_text(settings.security));
  ent_user = new QLineEdit(settings.user);
  ent_password = new QLineEdit;
  ent_password->setEchoMode(QLineEdit::Password);
  // Only whether a password is kept matters here. The field itself stays empty, which password()
  // reads as "use the kept one".
  if (credentials::read(smtp_settings::credential_target(settings)))
    ent_password->setPlaceholderText(QStringLiteral("(đã lưu; để trống để giữ nguyên)"));
  ent_from = new QLineEdit(settings.from_address);
  ent_from_name = new QLineEdit(settings.from_name);
  ent_ca = new QLineEdit(settings.ca_file);
  ent_ca->setPlaceholderText(QStringLiteral("(để trống: dùng chứng chỉ của hệ thống)"));
  ent_imap = new QLineEdit(settings.imap_host);
  ent_imap->setPlaceholderText(QStringLiteral("(để trống: không lưu bản sao)"));
  ent_imap_port = new QSpinBox;
  ent_imap_port->setRange(1, 65535);
  ent_imap_port->setValue(settings.imap_port);
  ent_sent_folder = new QLineEdit(settings.sent_folder);

  auto* server_row = new QHBoxLayout;
  server_row->addWidget(ent_server, 1);
  server_row->addWidget(new QLabel(QStringLiteral("Cổng:")));
  server_row->addWidget(ent_port);
  form->addRow(QStringLiteral("Máy chủ SMTP:"), server_row);
  form->addRow(QStringLiteral("Bảo mật:"), cb_security);
  form->addRow(QStringLiteral("Tên đăng nhập:"), ent_user);
  form->addRow(QStringLiteral("Mật khẩu:"), ent_password);
  form->addRow(QStringLiteral("Địa chỉ người gửi:"), ent_from);
  form->addRow(QStringLiteral("Tên người gửi:"), ent_from_name);
  form->addRow(QStringLiteral("Chứng chỉ CA (máy chủ riêng):"), ent_ca);
  auto* imap_row = new QHBoxLayout;
  imap_row->addWidget(ent_imap, 1);
  imap_row->addWidget(new QLabel(QStringLiteral("Cổng:")));
  imap_row->addWidget(ent_imap_port);
  form->addRow(QStringLiteral("Máy chủ IMAP (bản sao Đã gửi):"), imap_row);
  form->addRow(QStringLiteral("Thư mục Đã gửi:"), ent_sent_folder);

  btn_check = new QPushButton(QStringLiteral("Kiểm tra kết nối"));
  lbl_check = new QLabel;
  lbl_check->setTextFormat(Qt::PlainText);  // the server's words, never markup
  lbl_check->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
  btn_save = buttons->button(QDialogButtonBox::Save);
  btn_save->setText(QStringLiteral("Lưu"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Hủy"));

  auto* layout = new QVBoxLayout(this);
  // The fields were made without a parent; joining the dialog's layout gives them one, so they are
  // deleted with the dialog.
  layout->addLayout(form);
  layout->addWidget(btn_check);
  layout->addWidget(lbl_check);
  layout->addWidget(buttons);

  connect(btn_check, &QPushButton::clicked, this, &SmtpSettingsDialog::check_connection);
  // Goes to save(), not straight to accept(), so a refused sender or a failed credential write
  // keeps the dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, &SmtpSettingsDialog::save);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

smtp_settings::Settings SmtpSettingsDialog::settings() const {
  // Starts from the opened settings, not from empty ones, so values without a field here survive a
  // save.
  smtp_settings::Settings settings = initial_;
  settings.host = ent_server->text().trimmed();
  settings.port = ent_port->value();
  settings.security = smtp_settings::security_of(cb_security->currentText());
  settings.user = ent_user->text().trimmed();
  settings.from_address = ent_from->text().trimmed();
  settings.from_name = ent_from_name->text().trimmed();
  settings.ca_file = ent_ca->text().trimmed();
  settings.imap_host = ent_imap->text().trimmed();
  settings.imap_port = ent_imap_port->value();
  settings.sent_folder = ent_sent_folder->text().trimmed();
  return settings;
}

// The field's password; left empty, the one kept for the account, or for
// the account as the dialog was opened on it ("để trống để giữ nguyên" also
// when the server or the user name changed).
QString SmtpSettingsDialog::password() const {
  // Taken untrimmed, unlike the other fields: a blank may belong to the password.
  if (!ent_password->text().isEmpty()) return ent_password->text();
  // The account the fields name now comes first. With the user name changed from A to B, B's own
  // kept password wins, and A's is used only when B has none.
  if (auto kept = credentials::read(smtp_settings::credential_target(settings()))) return *kept;
  return credentials::read(smtp_settings::credential_target(initial_)).value_or(QString());
}

// The test runs on a thread of its own, so the window paints while a server
// takes its time; the answer comes back to this dialog, or nowhere once it is gone.
void SmtpSettingsDialog::check_connection() {
  // One test at a time: the button comes back when the worker has finished.
  btn_check->setEnabled(false);
  lbl_check->setText(QStringLiteral("Đang kiểm tra kết nối…"));
  // Shared by the worker, which writes it, and the finished handler, which reads it afterwards; it
  // outlives the dialog if that closes first.
  auto result = std::make_shared<QString>();
  // Built here because the fields may only be read on the GUI thread; the worker gets a copy and
  // touches no widget.
  const smtp_session::Account account = smtp_settings::account(settings(), password());
  QThread* worker = QThread::create([account, result] {
    // Nothing may escape the thread's function, as an uncaught exception there would end the
    // program; a failure becomes the result's text instead.
    try {
      smtp_session::Session session(account);
      *result = smtp_session::check_result_text(session.check());
    } catch (...) {
      *result = error::describe_current_exception();
    }
  });
  // The thread has no parent, so closing the dialog does not destroy it while it runs; it deletes
  // itself once finished.
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  // With the dialog as context, the handler runs on the GUI thread and is disconnected when the
  // dialog is destroyed.
  connect(worker, &QThread::finished, this, [this, result] {
    lbl_check->setText(*result);
    btn_check->setEnabled(true);
    emit checked();
  });
  worker->start();
}

void SmtpSettingsDialog::save() {
  const smtp_settings::Settings chosen = settings();
  const QString& from = chosen.from_address;
  bool one_sender = false;
  try {
    // An empty sender passes. "a@b;" holds one mailbox and passes too, while "a@b, c@d" holds two
    // and a lone "," none, so both are refused; a malformed address throws and leaves one_sender
    // false.
    one_sender = from.isEmpty() || header_encoding::mailboxes(from).size() == 1;
  } catch (const error::Error&) {
  }
  if (!one_sender) {
    dialogs::critical(this, QStringLiteral("Lỗi"), QStringLiteral("Địa chỉ người gửi không hợp lệ: %1").arg(from));
    return;
  }
  const bool moved = smtp_settings::credential_target(chosen) != smtp_settings::credential_target(initial_);
  // Written when a password was typed, or when the account moved and the old password has to
  // follow it to the new target. A change of the sender's name alone writes nothing.
  if (const QString kept = password(); !kept.isEmpty() && (!ent_password->text().isEmpty() || moved)) {
    try {
      // Comes before accept(), so a failure here leaves the window's settings unchanged.
      credentials::write(smtp_settings::credential_target(chosen), kept);
    } catch (...) {
      dialogs::critical(this, QStringLiteral("Lỗi"), error::describe_current_exception());
      return;
    }
  }
  accept();
}

namespace sending {

void edit_smtp_settings(CorvanaApp* main_window) {
  SmtpSettingsDialog dialog(main_window, main_window->smtp_settings);
  if (dialog.exec() != QDialog::Accepted) return;
  main_window->smtp_settings = dialog.settings();
  // Emitted after the assignment, so whoever listens finds the new settings in place.
  emit main_window->working_state_changed();
}

}  // namespace sending
