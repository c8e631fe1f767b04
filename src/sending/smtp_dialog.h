#pragma once

#include <QDialog>

#include "smtp/smtp_settings.h"

class CorvanaApp;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// "⚙️ Cài đặt SMTP...": the user's own mail account. Saving keeps the
// settings for the workspace and the password in the system's credential
// store; the password field never shows a kept password.
class SmtpSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  SmtpSettingsDialog(QWidget* parent, const smtp_settings::Settings& settings);

  // The settings as the fields hold them.
  smtp_settings::Settings settings() const;
  // The password typed, else the one kept for these settings (may be empty).
  QString password() const;

  QLineEdit* ent_server = nullptr;
  QSpinBox* ent_port = nullptr;
  QComboBox* cb_security = nullptr;
  QLineEdit* ent_user = nullptr;
  QLineEdit* ent_password = nullptr;
  QLineEdit* ent_from = nullptr;
  QLineEdit* ent_from_name = nullptr;
  QLineEdit* ent_ca = nullptr;
  QLineEdit* ent_imap = nullptr;
  QSpinBox* ent_imap_port = nullptr;
  QLineEdit* ent_sent_folder = nullptr;
  QPushButton* btn_check = nullptr;
  QLabel* lbl_check = nullptr;
  QPushButton* btn_save = nullptr;

 signals:
  // The connection test's result is on lbl_check.
  void checked();

 private:
  void check_connection();
  void save();

  // The settings the dialog was opened on: what it has no field for stays.
  const smtp_settings::Settings initial_;
};

namespace sending {

// "⚙️ Cài đặt SMTP...": the dialog over the window's settings, kept on "Lưu".
void edit_smtp_settings(CorvanaApp* main_window);

}  // namespace sending
