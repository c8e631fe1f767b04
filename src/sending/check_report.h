#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "sending/send_check.h"

class CorvanaApp;
class QLabel;
class QTableView;

// The list check as the preview shows it: the main window read into the
// check's input, and the report dialog.
namespace check_report {

// The waiting rows of the grid and the fields a run reads, as they stand.
send_check::Input input_from_window(CorvanaApp* main_window);

// "Kiểm tra danh sách": one line per problem (row from 1, "—" for the whole
// list; To; the problem) and the summary. Double-clicking a row's problem
// hands its grid row to show_row.
class CheckReportDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CheckReportDialog(send_check::Report report, QWidget* parent = nullptr);

  QTableView* table_problems = nullptr;
  QLabel* lbl_summary = nullptr;
  std::function<void(int grid_row)> show_row;

  const send_check::Report& report() const { return *report_; }

 private:
  // Shared with the table's model, which may outlive this object's members.
  std::shared_ptr<const send_check::Report> report_;
};

}  // namespace check_report
