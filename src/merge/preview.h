#pragma once

#include <QDialog>

class CorvanaApp;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace preview {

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
  QPushButton* btn_close = nullptr;

  // Fills every field for the row current_row_index.
  void compile_preview_content();
  void navigate_up();
  void navigate_down();

 private:
  void show_row(int row);
};

}  // namespace preview
