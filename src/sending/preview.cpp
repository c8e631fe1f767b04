/*
 * Fills a modal dialog with what one grid row's mail would hold and refills it each time the row
 * changes. The row on show is kept in the main window's current_row_index, so the grid, the steps
 * and the problem report all meet there: show_row sets the index, moves the grid's cell and calls
 * compile_preview_content, which rereads the window. The list check opens its report as a child of
 * the preview. A test mail goes through the function given to set_test_mail_sender; until one is
 * set, gui_thu shows an error.
 */
#include "sending/preview.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "merge/table.h"
#include "platform/console.h"
#include "platform/error.h"
#include "sending/check_report.h"
#include "sending/send_rules.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"
#include "ui/inert_text_edit.h"
#include "ui/screen_fit.h"
#include "ui/working_state.h"

namespace preview {

namespace {

using console::print_line;
using giaodien::CC_COLUMN;
using giaodien::cell_text;
using giaodien::FIRST_ATTACHMENT_COLUMN;
using giaodien::LAST_ATTACHMENT_COLUMN;
using giaodien::TO_COLUMN;

// The names the row's mail would carry, as rich text: each that the sender
// would pass over marked in red with why (the sender's own rule).
QStringList attachment_names(const CorvanaApp* main_window, const working_state::WorkingState& state, int row) {
  // Both ends of the column range are included, and blank cells are passed on too: row_attachments
  // decides what counts as an attachment.
  QStringList row_names;
  for (int column = FIRST_ATTACHMENT_COLUMN; column <= LAST_ATTACHMENT_COLUMN; ++column)
    row_names << cell_text(main_window->tree, row, column);
  QStringList names;
  for (const send_rules::Attachment& attachment :
       send_rules::row_attachments(state.common_paths, state.attachment_folder, row_names)) {
    // Escaped before any red mark is added, since the label renders HTML: "a<b>.txt" must become
    // "a&lt;b&gt;.txt". A common file given as "docs/a.pdf" shows as "a.pdf"; a row's own name
    // stays as given.
    QString name = (attachment.common ? QFileInfo(attachment.name).fileName() : attachment.name).toHtmlEscaped();
    if (attachment.fate == send_rules::AttachmentFate::missing)
      name += QStringLiteral(" <span style='color:#d32f2f;'>(không tìm thấy)</span>");
    else if (attachment.fate == send_rules::AttachmentFate::outside_folder)
      name += QStringLiteral(" <span style='color:#d32f2f;'>(bị bỏ qua: nằm ngoài thư mục)</span>");
    else if (attachment.fate == send_rules::AttachmentFate::folder)
      name += QStringLiteral(" <span style='color:#d32f2f;'>(là thư mục)</span>");
    names << name;
  }
  return names;
}

// A static inside the function exists from the first call on, so a sender can be set whatever
// order other static objects start in. The reference lets the setter and gui_thu share one.
TestMailSender& test_mail_sender() {
  static TestMailSender sender;
  return sender;
}

// The program's own settings, as an INI file in the user's settings folder.
std::unique_ptr<QSettings> settings() {
  // Each call makes a new object. QSettings writes pending changes when destroyed, so a value set
  // through the temporary is stored by the end of that statement.
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Brevantis"),
                                     QStringLiteral("Brevantis"));
}

}  // namespace

void set_test_mail_sender(TestMailSender sender) { test_mail_sender() = std::move(sender); }

EmailPreviewDialog::EmailPreviewDialog(CorvanaApp* main_window, QWidget* parent)
    : QDialog(parent), main_window(main_window) {
  const QTableWidget* tree = main_window->tree;
  // currentRow() is -1 without a current cell; the first row is then shown. With an empty grid the
  // index stays as it was.
  if (tree->currentRow() >= 0)
    main_window->current_row_index = tree->currentRow();
  else if (tree->rowCount() > 0)
    main_window->current_row_index = 0;

  setWindowTitle(QStringLiteral("Hiển thị bảng xem trước Email"));
  resize(1000, 750);
  setModal(true);

  // The widgets below are made without a parent; the layouts installed on the dialog make it their
  // owner.
  auto* layout = new QVBoxLayout(this);
  auto* addresses = new QHBoxLayout;
  txt_to = new QLineEdit;
  txt_to->setReadOnly(true);
  txt_cc = new QLineEdit;
  txt_cc->setReadOnly(true);
  addresses->addWidget(txt_to);
  addresses->addWidget(txt_cc);
  layout->addLayout(addresses);

  txt_subject = new QLineEdit;
  txt_subject->setReadOnly(true);
  layout->addWidget(txt_subject);

  lbl_files = new QLabel;
  // Set outright: under Qt's auto detection, a name whose only markup is an escaped "&amp;" could
  // be shown literally.
  lbl_files->setTextFormat(Qt::RichText);
  // A long list of files wraps rather than widening the dialog past the screen.
  lbl_files->setWordWrap(true);
  lbl_files->setStyleSheet(QStringLiteral("color: #0056b3; font-weight: bold;"));
  layout->addWidget(lbl_files);

  viewer = new InertTextEdit;
  viewer->setReadOnly(true);
  layout->addWidget(viewer, 1);

  auto* steps = new QHBoxLayout;
  lbl_page = new QLabel(QStringLiteral("Dòng: 1 / 1"));
  lbl_page->setStyleSheet(QStringLiteral("font-weight: bold; color: #555555; margin-right: 15px;"));
  btn_up = new QPushButton(QStringLiteral("▲ UP"));
  btn_down = new QPushButton(QStringLiteral("▼ DOWN"));
  btn_check = new QPushButton(QStringLiteral("🔎 Kiểm tra tất cả"));
  btn_test_mail = new QPushButton(QStringLiteral("✉️ Gửi thử"));
  btn_close = new QPushButton(QStringLiteral("Đóng xem trước"));
  steps->addWidget(lbl_page);
  steps->addWidget(btn_up);
  steps->addWidget(btn_down);
  steps->addWidget(btn_check);
  steps->addWidget(btn_test_mail);
  steps->addStretch();
  steps->addWidget(btn_close);
  layout->addLayout(steps);

  connect(btn_up, &QPushButton::clicked, this, &EmailPreviewDialog::navigate_up);
  connect(btn_down, &QPushButton::clicked, this, &EmailPreviewDialog::navigate_down);
  connect(btn_check, &QPushButton::clicked, this, &EmailPreviewDialog::kiem_tra_tat_ca);
  connect(btn_test_mail, &QPushButton::clicked, this, &EmailPreviewDialog::gui_thu);
  connect(btn_close, &QPushButton::clicked, this, &QDialog::close);
  // The arrow and page keys step rows wherever the focus is, as the buttons do.
  for (const auto& [key, step] : {std::pair{Qt::Key_Up, -1}, std::pair{Qt::Key_Down, 1},
                                  std::pair{Qt::Key_PageUp, -1}, std::pair{Qt::Key_PageDown, 1}}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    // step = step copies the value into the lambda, which runs long after the loop variable is
    // gone.
    connect(shortcut, &QShortcut::activated, this, [this, step = step] { step < 0 ? navigate_up() : navigate_down(); });
  }
  resize(screen_fit::first_size(this, size()));

  // Comes last because it writes to nearly every widget made above.
  compile_preview_content();
}

void EmailPreviewDialog::compile_preview_content() {
  // Read without the grid's rows: the one row needed is read cell by cell below.
  const working_state::WorkingState state = working_state::read(main_window, working_state::Rows::without);
  const int row = main_window->current_row_index;
  const int total_rows = main_window->tree->rowCount();
  // The index counts from 0, the label from 1: of 5 rows, index 0 reads "1 / 5" with UP disabled,
  // index 4 reads "5 / 5" with DOWN disabled.
  lbl_page->setText(QStringLiteral("Dòng hiện tại: %1 / %2").arg(row + 1).arg(total_rows));
  btn_up->setEnabled(row > 0);
  btn_down->setEnabled(row < total_rows - 1);

  txt_to->setText(QStringLiteral("To: ") + cell_text(main_window->tree, row, TO_COLUMN));
  txt_cc->setText(QStringLiteral("CC: ") + cell_text(main_window->tree, row, CC_COLUMN));
  // The subject as this row's mail gets it; when the row can't be merged the
  // message below says why, and the subject stays as written.
  QString subject = state.subject;
  try {
    subject = table::tron_tieu_de_dong(main_window, subject, row);
  } catch (...) {
  }
  // Trimmed after merging, so a subject whose fields merge to blanks also shows as empty.
  subject = subject.trimmed();
  txt_subject->setText(QStringLiteral("Tiêu đề: ") + (subject.isEmpty() ? QStringLiteral("(Trống)") : subject));

  const QStringList names = attachment_names(main_window, state, row);
  lbl_files->setText(names.isEmpty() ? QString()
                                     : QStringLiteral("📎 File đính kèm: ") + names.join(QStringLiteral(", ")));
  lbl_files->setVisible(!names.isEmpty());

  // Checked only now, so that the addresses, subject and files already belong to this row when the
  // method returns early.
  if (!state.template_html) {
    viewer->setHtml(QStringLiteral("<b style='color:red;'>Không tìm thấy vùng soạn thảo Email!</b>"));
    return;
  }
  // A row whose message can't be made shows why in place of the message.
  try {
    const table::MergedText merged = table::tron_du_lieu_dong(main_window, *state.template_html, row);
    // A table error does not stop the merge: it goes to the console and the merged text is still
    // shown.
    if (merged.table_error) print_line(QStringLiteral("Lỗi nạp bảng động: ") + *merged.table_error);
    viewer->setHtml(merged.text);
  } catch (...) {
    // Works only inside the handler, while the exception is current. The text is escaped below
    // because it may quote cell text containing "<" or "&".
    const QString description = error::describe_current_exception();
    viewer->clear();
    viewer->setHtml(QStringLiteral("<b style='color:red;'>") + description.toHtmlEscaped() + QStringLiteral("</b>"));
  }
}

void EmailPreviewDialog::navigate_up() {
  // The range is tested here as well as on the buttons, because the key shortcuts call this even
  // while the button is disabled.
  if (main_window->current_row_index > 0) show_row(main_window->current_row_index - 1);
}

void EmailPreviewDialog::navigate_down() {
  // With no rows the bound is -1, so no index from 0 up can step.
  if (main_window->current_row_index < main_window->tree->rowCount() - 1) show_row(main_window->current_row_index + 1);
}

void EmailPreviewDialog::kiem_tra_tat_ca() {
  send_check::Report report = send_check::kiem_tra_danh_sach(check_report::input_from_window(main_window));
  // The QPointer is null once a closed report has deleted itself, and deleting null does nothing.
  delete report_dialog;  // a new check replaces the last one's report
  // As a child of this modal dialog the report still takes input, and it is destroyed with the
  // preview its callback points to.
  report_dialog = new check_report::CheckReportDialog(std::move(report), this);
  report_dialog->setAttribute(Qt::WA_DeleteOnClose);
  report_dialog->show_row = [this](int row) {
    // The report holds row numbers from the time of the check. If the grid has shrunk since, say
    // to 5 rows, a problem of row 7 is ignored.
    if (row < main_window->tree->rowCount()) show_row(row);
  };
  // Not modal: the user steps through the problems with the preview in view.
  report_dialog->show();
}

void EmailPreviewDialog::gui_thu() {
  // Taken before the prompt opens, so the mail is for the row on show when the button was pressed.
  const int row = main_window->current_row_index;
  const std::optional<QString> answer =
      dialogs::text_input(this, QStringLiteral("Gửi thử"), QStringLiteral("Gửi thư của dòng này tới địa chỉ:"),
                          settings()->value(QLatin1String(LAST_TEST_ADDRESS_KEY)).toString());
  // No answer means the prompt was cancelled: nothing is stored or sent.
  if (!answer) return;
  const QString address = answer->trimmed();
  // Only a plausible address is remembered for next time. Any other still goes to the sender, so a
  // refusal comes from there and is shown by the handler below.
  if (send_rules::is_plausible_address(address)) settings()->setValue(QLatin1String(LAST_TEST_ADDRESS_KEY), address);
  try {
    // Calling an empty std::function would throw std::bad_function_call; this gives the user a
    // readable reason instead.
    if (!test_mail_sender()) throw error::Error(QStringLiteral("Không gửi được thư thử từ đây."));
    test_mail_sender()(main_window, row, address);
  } catch (...) {
    dialogs::critical(this, QStringLiteral("Lỗi"),
                      QStringLiteral("Chi tiết lỗi: ") + error::describe_current_exception());
    return;
  }
  dialogs::information(this, QStringLiteral("Gửi thử"), QStringLiteral("Đã gửi thư thử tới %1.").arg(address));
}

void EmailPreviewDialog::showEvent(QShowEvent* event) {
  // exchange returns the old flag, so only the first show places the dialog; later ones leave it
  // where the user moved it.
  QDialog::showEvent(event);
  // Fully on the screen, frame included, over the main window.
  if (!std::exchange(placed_, true)) screen_fit::place(this, parentWidget());
}

void EmailPreviewDialog::show_row(int row) {
  // Set before the cell moves, since slots on the grid's cell change run inside setCurrentCell and
  // should find the new index. The refill reads the index, so it comes last. The caller must pass
  // a row the grid has.
  main_window->current_row_index = row;
  main_window->tree->setCurrentCell(row, TO_COLUMN);
  compile_preview_content();
}

}  // namespace preview
