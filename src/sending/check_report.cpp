#include "sending/check_report.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include "core/row_status.h"
#include "ui/giaodien.h"
#include "ui/working_state.h"

namespace check_report {

namespace {

// The report as a table; a list of tens of thousands of problems stays cheap.
class ProblemModel : public QAbstractTableModel {
 public:
  ProblemModel(std::shared_ptr<const send_check::Report> report, QObject* parent)
      : QAbstractTableModel(parent), report_(std::move(report)) {}

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : int(report_->problems.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 3; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    const send_check::Problem& problem = report_->problems[std::size_t(index.row())];
    switch (index.column()) {
      case 0:
        return problem.grid_row < 0 ? QStringLiteral("—") : QString::number(problem.grid_row + 1);
      case 1:
        return problem.to;
      default:
        return problem.text;
    }
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
      return QAbstractTableModel::headerData(section, orientation, role);
    static const QString TITLES[] = {QStringLiteral("Dòng"), QStringLiteral("To"), QStringLiteral("Vấn đề")};
    return section >= 0 && section < 3 ? TITLES[section] : QString();
  }

 private:
  std::shared_ptr<const send_check::Report> report_;
};

}  // namespace

send_check::Input input_from_window(CorvanaApp* main_window) {
  const working_state::WorkingState state = working_state::read(main_window);
  send_check::Input input;
  input.template_html = state.template_html.value_or(QString());
  input.subject = state.subject;
  input.common_paths = state.common_paths;
  input.folder = state.attachment_folder;
  input.table = state.table;

  for (std::size_t row = 0; row < state.rows.size(); ++row) {
    const QStringList& cells = state.rows[row];
    if (cells.value(giaodien::STATUS_COLUMN).trimmed() != row_status::WAITING) continue;
    send_check::Row& checked = input.rows.emplace_back();
    checked.grid_row = static_cast<int>(row);
    checked.to = cells.value(giaodien::TO_COLUMN);
    checked.cc = cells.value(giaodien::CC_COLUMN);
    for (int column = giaodien::FIRST_ATTACHMENT_COLUMN; column <= giaodien::LAST_ATTACHMENT_COLUMN; ++column)
      checked.files << cells.value(column);
    for (int n = 1; n <= table::DATA_VALUE_COUNT; ++n)
      checked.data[std::size_t(n - 1)] = cells.value(giaodien::data_column(n));
  }
  return input;
}

CheckReportDialog::CheckReportDialog(send_check::Report report, QWidget* parent)
    : QDialog(parent), report_(std::make_shared<const send_check::Report>(std::move(report))) {
  setWindowTitle(QStringLiteral("Kiểm tra danh sách"));
  resize(800, 500);

  auto* layout = new QVBoxLayout(this);
  table_problems = new QTableView;
  table_problems->setModel(new ProblemModel(report_, table_problems));
  table_problems->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_problems->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_problems->verticalHeader()->setVisible(false);
  table_problems->horizontalHeader()->setStretchLastSection(true);
  table_problems->setColumnWidth(0, 60);
  table_problems->setColumnWidth(1, 220);
  layout->addWidget(table_problems, 1);

  lbl_summary = new QLabel(report_->summary());
  lbl_summary->setStyleSheet(QStringLiteral("font-weight: bold;"));
  layout->addWidget(lbl_summary);

  connect(table_problems, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    if (!index.isValid()) return;
    const int grid_row = report_->problems[std::size_t(index.row())].grid_row;
    if (grid_row >= 0 && show_row) show_row(grid_row);
  });
}

}  // namespace check_report
