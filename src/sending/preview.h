#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>

class CorvanaApp;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QTextEdit;

namespace check_report {
class CheckReportDialog;
}

namespace preview {

// Sends the test mail of a grid row (from 0) to an address; throws
// error::Error with the description for the user. Set once by the wiring.
using TestMailSender = std::function<void(CorvanaApp* main_window, int row, const QString& address)>;
void set_test_mail_sender(TestMailSender sender);

// Where the last address given for a test mail is kept.
inline constexpr const char* LAST_TEST_ADDRESS_KEY = "test_mail/last_address";

// Shows, row by row of the recipient grid, what the sender would put into
// that row's mail: To, CC, subject, attachment names and the merged message.
// Stepping moves the grid's current cell along; the main window's
// current_row_index keeps the last row shown.
class EmailPreviewDialog : public QDialog {
  Q_OBJECT

 public:
  explicit EmailPreviewDialog(CorvanaApp* main_window, QWidget* parent = nullptr);

  CorvanaApp* main_window;
  QLineEdit* txt_to = nullptr;
  QLineEdit* txt_cc = nullptr;
  QLineEdit* txt_subject = nullptr;
  QLabel* lbl_files = nullptr;
  QTextEdit* viewer = nullptr;
  QLabel* lbl_page = nullptr;
  QPushButton* btn_up = nullptr;
  QPushButton* btn_down = nullptr;
  QPushButton* btn_check = nullptr;      // kiem_tra_tat_ca
  QPushButton* btn_test_mail = nullptr;  // gui_thu
  QPushButton* btn_close = nullptr;
  // The last check's report, while it is open.
  QPointer<check_report::CheckReportDialog> report_dialog;

  // Fills every field for the row current_row_index.
  void compile_preview_content();
  void navigate_up();
  void navigate_down();
  // Checks every waiting row and shows the report beside the preview.
  void kiem_tra_tat_ca();
  // Asks for an address and sends the row on show there as a test.
  void gui_thu();
  // Shows grid row `row` (from 0), as a step does.
  void show_row(int row);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool placed_ = false;
};

}  // namespace preview
