#include "splitter/tachfileexcel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <memory>
#include <optional>

#include "platform/error.h"
#include "platform/exit.h"
#include "platform/paths.h"
#include "platform/shell_open.h"
#include "ui/dialogs.h"

namespace tachfileexcel {

namespace {

const char* const SPLIT_TEXT = "✂️ TÁCH FILE";
const char* const NO_FILE_TEXT = "<i>Chưa chọn file</i>";
const char* const NO_DATA_TEXT = "Chưa có dữ liệu";

// The file names' heading shows the prefix being typed; without one, the
// general form.
QString file_name_heading(const QString& prefix) {
  return prefix.isEmpty() ? QStringLiteral("Tên File (Prefix_Value)")
                          : QStringLiteral("Tên File (") + prefix + QStringLiteral("_Value)");
}

}  // namespace

TachFileExcelWindow::TachFileExcelWindow() : QWidget(nullptr) {
  setup_ui();
  values_timer_ = new QTimer(this);
  values_timer_->setSingleShot(true);
  values_timer_->setInterval(VALUES_DELAY_MS);
  connect(values_timer_, &QTimer::timeout, this, [this] { read_values_now(); });
  // The program ends, by its event loop or at once (an update being
  // installed): a split stops after the value in hand and cleans up first.
  shutdown_step_ = process_exit::add_shutdown_step([this] { shut_down(); });
}

TachFileExcelWindow::~TachFileExcelWindow() {
  process_exit::remove_shutdown_step(shutdown_step_);
  if (main_window_) main_window_->removeEventFilter(this);
  shut_down();
  // A thread still running (its program no longer answers) is left to the
  // process's end: deleting it would end the process at once.
  if (worker && !worker->isRunning()) delete worker.data();
  if (reader_ && !reader_->isRunning()) delete reader_;
}

bool TachFileExcelWindow::threads_ended(QDeadlineTimer deadline) {
  bool ended = true;
  if (worker) ended = worker->wait(deadline) && ended;
  if (reader_) ended = reader_->wait(deadline) && ended;
  // Readings of a workbook's sheets: their threads end before this window goes.
  for (QThread* reading : findChildren<QThread*>(QString(), Qt::FindDirectChildrenOnly))
    ended = reading->wait(deadline) && ended;
  return ended;
}

void TachFileExcelWindow::shut_down() {
  stop_split();
  // Bounded: a spreadsheet program that hangs must not keep the program from
  // ending. Ending the instances we started makes their stuck calls fail, so
  // the clean-up still runs and closes our working files.
  if (gave_up_ || threads_ended(QDeadlineTimer(SHUTDOWN_WAIT_MS))) return;
  end_started_instances();
  gave_up_ = !threads_ended(QDeadlineTimer(SHUTDOWN_WAIT_MS));
}

bool TachFileExcelWindow::split_ended_within(int ms) {
  if (!worker || !worker->isRunning()) return true;
  QEventLoop wait;
  connect(worker, &QThread::finished, &wait, &QEventLoop::quit);
  QTimer::singleShot(ms, &wait, &QEventLoop::quit);
  if (worker->isRunning()) wait.exec(QEventLoop::ExcludeUserInputEvents);
  return !worker->isRunning();
}

void TachFileExcelWindow::close_with(QWidget* main_window) {
  main_window_ = main_window;
  main_window->installEventFilter(this);
  connect(main_window, &QObject::destroyed, this, [this] { main_window_ = nullptr; });
}

bool TachFileExcelWindow::eventFilter(QObject* watched, QEvent* event) {
  // Whether the main window accepts its close is known only after it handled it.
  if (watched == main_window_ && event->type() == QEvent::Close)
    QTimer::singleShot(0, this, [this] {
      if (main_window_ && !main_window_->isVisible() && isVisible()) close();
    });
  return QWidget::eventFilter(watched, event);
}

bool TachFileExcelWindow::may_exit(QWidget* asking) {
  if (!worker || !worker->isRunning()) return true;
  if (dialogs::question(asking, QStringLiteral("Thoát"), QStringLiteral("Đang tách file. Dừng và thoát?"),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
    return false;
  stop_and_wait();
  const qsizetype total = worker->config.unique_values.size();
  dialogs::information(asking, QStringLiteral("Đã dừng tách file"),
                       QStringLiteral("Đã dừng tách file: %1 / %2 file đã tách xong và được giữ trong thư mục %3.")
                           .arg(files_done_)
                           .arg(total)
                           .arg(QDir::toNativeSeparators(output_folder())));
  // The program ends: this window goes now (the close that asked is still in
  // hand, so the main window's own close would come too early for it).
  close();
  return true;
}

void TachFileExcelWindow::stop_and_wait() {
  // Nobody waits for the split's own box now: the caller's says how far it got.
  stopped_by_close_ = true;
  stop_split();
  // The event loop turns meanwhile (a send run's pause goes on); a program
  // that no longer answers is ended, as at the program's end.
  if (!split_ended_within(SHUTDOWN_WAIT_MS)) {
    end_started_instances();
    gave_up_ = !split_ended_within(SHUTDOWN_WAIT_MS);
  }
}

void TachFileExcelWindow::stop_split() {
  if (worker && worker->isRunning()) worker->requestInterruption();
}

QLineEdit* TachFileExcelWindow::create_form_row(const QString& label_text, QVBoxLayout* layout) {
  layout->addWidget(new QLabel(label_text));
  auto* field = new QLineEdit;
  layout->addWidget(field);
  return field;
}

void TachFileExcelWindow::setup_ui() {
  setWindowTitle(QStringLiteral("Cấu hình tách file Excel"));
  resize(1100, 600);
  auto* main_layout = new QHBoxLayout(this);
  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: #cccccc; width: 4px; }"));
  main_layout->addWidget(splitter);

  auto* left = new QWidget;
  auto* left_layout = new QVBoxLayout(left);
  left_layout->setContentsMargins(0, 0, 10, 0);
  btn_select_file = new QPushButton(QStringLiteral("📁 Chọn file Excel"));
  left_layout->addWidget(btn_select_file);
  lbl_file_path = new QLabel(QString::fromUtf8(NO_FILE_TEXT));
  lbl_file_path->setWordWrap(true);
  left_layout->addWidget(lbl_file_path);
  ent_header = create_form_row(QStringLiteral("Vùng tiêu đề (vd: A1:K2):"), left_layout);
  ent_data = create_form_row(QStringLiteral("Vùng dữ liệu trừ tiêu đề (vd: A3:K10):"), left_layout);
  left_layout->addWidget(new QLabel(QStringLiteral("Thứ tự cột filter (gõ số, hoặc chữ vd: M):")));
  cb_filter_col = new QComboBox;
  cb_filter_col->setEditable(true);
  cb_filter_col->addItem(QString());
  for (int i = 1; i <= 30; ++i) cb_filter_col->addItem(QString::number(i));
  left_layout->addWidget(cb_filter_col);
  ent_sign = create_form_row(QStringLiteral("Vùng chữ ký (vd: A12:K15):"), left_layout);
  ent_prefix = create_form_row(QStringLiteral("Phần chung tên file (vd: ABC_Tên file):"), left_layout);
  chk_reindex = new QCheckBox(QStringLiteral("Tạo lại số thứ tự (Cột 1)"));
  left_layout->addWidget(chk_reindex);

  // "&&": a single "&" would be taken as the mark of a shortcut and not shown.
  grp_info = new QGroupBox(QStringLiteral("📊 Thông tin File && Preview"));
  auto* info_layout = new QVBoxLayout(grp_info);
  lbl_info = new QLabel(QString::fromUtf8(NO_DATA_TEXT));
  lbl_info->setWordWrap(true);
  lbl_prev_header = new QLabel(QStringLiteral("<b>Tiêu đề:</b> -"));
  lbl_prev_data = new QLabel(QStringLiteral("<b>Dữ liệu:</b> -"));
  lbl_prev_sign = new QLabel(QStringLiteral("<b>Chữ ký:</b> -"));
  for (QLabel* label : {lbl_info, lbl_prev_header, lbl_prev_data, lbl_prev_sign}) info_layout->addWidget(label);
  left_layout->addWidget(grp_info);

  btn_split = new QPushButton(QString::fromUtf8(SPLIT_TEXT));
  btn_split->setStyleSheet(
      QStringLiteral("background-color: #f44336; color: white; font-weight: bold; padding: 12px; margin-top: 5px;"));
  left_layout->addWidget(btn_split);
  btn_reset = new QPushButton(QStringLiteral("🔄 LÀM MỚI (RESET)"));
  btn_reset->setStyleSheet(
      QStringLiteral("background-color: #9e9e9e; color: white; font-weight: bold; padding: 10px; margin-top: 5px;"));
  left_layout->addWidget(btn_reset);
  left_layout->addStretch();

  auto* right = new QWidget;
  auto* right_layout = new QVBoxLayout(right);
  right_layout->setContentsMargins(10, 0, 0, 0);
  right_layout->addWidget(new QLabel(QStringLiteral("<b>Danh sách file sẽ tách:</b>")));
  table_preview = new QTableWidget(0, 2);
  table_preview->setHorizontalHeaderLabels({file_name_heading({}), QStringLiteral("Trạng thái")});
  table_preview->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  right_layout->addWidget(table_preview, 2);
  right_layout->addWidget(new QLabel(QStringLiteral("<b>Các sheet giữ lại cùng file tách:</b>")));
  list_sheets = new QListWidget;
  right_layout->addWidget(list_sheets, 1);

  splitter->addWidget(left);
  splitter->addWidget(right);
  splitter->setSizes({350, 750});

  connect(btn_select_file, &QPushButton::clicked, this, [this] { select_file(); });
  connect(btn_split, &QPushButton::clicked, this, [this] { start_split(); });
  connect(btn_reset, &QPushButton::clicked, this, [this] { reset_ui(); });
  connect(ent_header, &QLineEdit::textChanged, this,
          [this](const QString& t) { lbl_prev_header->setText(QStringLiteral("<b>Tiêu đề:</b> ") + t); });
  connect(ent_data, &QLineEdit::textChanged, this,
          [this](const QString& t) { lbl_prev_data->setText(QStringLiteral("<b>Dữ liệu:</b> ") + t); });
  connect(ent_sign, &QLineEdit::textChanged, this,
          [this](const QString& t) { lbl_prev_sign->setText(QStringLiteral("<b>Chữ ký:</b> ") + t); });
  connect(ent_prefix, &QLineEdit::textChanged, this, [this](const QString& prefix) {
    table_preview->horizontalHeaderItem(0)->setText(file_name_heading(prefix));
  });
  connect(cb_filter_col, &QComboBox::currentTextChanged, this, [this] { load_unique_values(); });
  connect(ent_data, &QLineEdit::textChanged, this, [this] { load_unique_values(); });
}

void TachFileExcelWindow::select_file() {
  // Window-modal and without an event loop of its own: a send run in the
  // main window goes on while the dialog is open.
  dialogs::open_file_window_modal(this, QStringLiteral("Chọn file Excel"), paths::downloads_dir(),
                                  QStringLiteral("Excel Files (*.xlsx *.xls *.xlsm)"), [this](const QString& chosen) {
                                    file_path = chosen;
                                    // A reading of the previous workbook's values is out of date.
                                    ++values_request_;
                                    lbl_file_path->setTextFormat(Qt::PlainText);
                                    lbl_file_path->setText(QFileInfo(chosen).fileName());
                                    parse_excel_info();
                                  });
}

bool TachFileExcelWindow::reading_workbook() const { return info_reader_ != nullptr; }

void TachFileExcelWindow::parse_excel_info() {
  if (file_path.isEmpty()) return;
  // What the reading found, handed from its thread to this one.
  struct Found {
    std::optional<QString> active_sheet;
    std::optional<std::array<std::int64_t, 3>> used_range;  // first column, columns, rows
    QStringList other_sheets;
    std::optional<QString> failure;
  };
  auto found = std::make_shared<Found>();
  const quint64 request = ++info_request_;
  // The spreadsheet program takes its time: read on a thread of its own so
  // that nothing else of the program (a send run) waits for it.
  QThread* reading = QThread::create([found, path = file_path] {
    try {
      read_workbook(path, {[&](const QString& sheet) { found->active_sheet = sheet; },
                           [&](std::int64_t c, std::int64_t n, std::int64_t r) {
                             found->used_range = {c, n, r};
                             found->other_sheets.clear();
                           },
                           [&](const QString& sheet) { found->other_sheets << sheet; }});
    } catch (...) {
      found->failure = error::describe_current_exception();
    }
  });
  reading->setParent(this);  // waited for when the window goes
  info_reader_ = reading;
  connect(
      reading, &QThread::finished, this, [this, reading, found, request, base_name = QFileInfo(file_path).fileName()] {
        reading->deleteLater();
        if (info_reader_ == reading) info_reader_ = nullptr;
        if (request != info_request_) return;
        if (found->active_sheet) active_sheet_name = *found->active_sheet;
        if (found->used_range) {
          const auto [c, n, r] = *found->used_range;
          lbl_info->setText(QStringLiteral("<b>File:</b> ") + base_name + QStringLiteral("<br><b>Sheet tách:</b> ") +
                            active_sheet_name + QStringLiteral("<br><b>Gốc có:</b> ") + QString::number(r) +
                            QStringLiteral(" dòng | ") + QString::number(n) + QStringLiteral(" cột (cột đầu ") +
                            get_col_letter(c) + QStringLiteral(": cột cuối ") + get_col_letter(c + n - 1) +
                            QStringLiteral(")"));
          list_sheets->clear();
          for (const QString& sheet : found->other_sheets) {
            auto* item = new QListWidgetItem(sheet, list_sheets);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
          }
        }
        if (found->failure)
          dialogs::open_box(dialogs::Kind::warning, this, QStringLiteral("Lỗi"),
                            QStringLiteral("Không thể đọc file: ") + *found->failure);
        emit workbook_read();
      });
  reading->start();
}

void TachFileExcelWindow::load_unique_values() {
  // Every change makes the readings under way out of date.
  ++values_request_;
  values_timer_->stop();
  if (file_path.isEmpty() || ent_data->text().isEmpty() || cb_filter_col->currentText().isEmpty()) return;
  if (get_col_index(cb_filter_col->currentText()) <= 0) return;
  // Read once typing pauses; a large range takes seconds.
  values_timer_->start(VALUES_DELAY_MS);
}

bool TachFileExcelWindow::reading_values() const { return values_timer_->isActive() || reader_ || read_again_; }

void TachFileExcelWindow::read_values_now() {
  if (reader_) {
    // One reading at a time: the newest request follows the one under way.
    read_again_ = true;
    return;
  }
  const std::optional<ValuesSource> source = values_wanted();
  if (!source) {
    end_wait_for_values();
    return;
  }
  struct Result {
    bool read = false;
    QStringList values;
  };
  auto result = std::make_shared<Result>();
  const quint64 request = values_request_;
  reader_ = QThread::create([result, source = *source] {
    try {
      result->values = read_unique_values(source.file, source.sheet, source.range, source.column);
      result->read = true;
    } catch (...) {
      // Half-typed ranges fail all the time; the list stays as it was.
    }
  });
  connect(reader_, &QThread::finished, this, [this, result, request, source = *source] {
    reader_->deleteLater();
    reader_ = nullptr;
    if (result->read && request == values_request_) {
      unique_values = result->values;
      values_source_ = source;
      update_table_preview();
    }
    if (read_again_) {
      read_again_ = false;
      read_values_now();
    }
    if (!reading_values()) end_wait_for_values();
    emit values_read();
  });
  reader_->start();
}

std::optional<TachFileExcelWindow::ValuesSource> TachFileExcelWindow::values_wanted() const {
  const std::int64_t column = get_col_index(cb_filter_col->currentText());
  if (file_path.isEmpty() || ent_data->text().isEmpty() || column <= 0) return std::nullopt;
  return ValuesSource{file_path, active_sheet_name, ent_data->text(), column};
}

void TachFileExcelWindow::end_wait_for_values() {
  if (!std::exchange(split_waits_, false)) return;
  btn_split->setEnabled(true);
  btn_split->setText(QString::fromUtf8(SPLIT_TEXT));
  split_now();
}

void TachFileExcelWindow::update_table_preview() {
  table_preview->setRowCount(0);
  const QString prefix = ent_prefix->text();
  for (qsizetype i = 0; i < unique_values.size(); ++i) {
    table_preview->insertRow(int(i));
    table_preview->setItem(int(i), 0, new QTableWidgetItem(preview_name(prefix, unique_values[i])));
    table_preview->setItem(int(i), 1, new QTableWidgetItem(QStringLiteral("Chờ xử lý...")));
  }
}

void TachFileExcelWindow::start_split() {
  const std::optional<ValuesSource> wanted = values_wanted();
  if (wanted && (reading_values() || values_source_ != wanted)) {
    // Read for exactly what the split goes by, or wait for the reading in hand.
    split_waits_ = true;
    btn_split->setEnabled(false);
    btn_split->setText(QStringLiteral("ĐANG TÁCH..."));
    values_timer_->stop();
    read_values_now();
    return;
  }
  split_now();
}

void TachFileExcelWindow::split_now() {
  if (file_path.isEmpty() || unique_values.isEmpty() || !values_source_ || values_source_ != values_wanted()) {
    dialogs::open_box(dialogs::Kind::warning, this, QStringLiteral("Cảnh báo"),
                      QStringLiteral("Vui lòng cấu hình đủ dữ liệu và file trước khi tách!"));
    return;
  }
  QStringList keep;
  for (int i = 0; i < list_sheets->count(); ++i)
    if (list_sheets->item(i)->checkState() == Qt::Checked) keep << list_sheets->item(i)->text();
  SplitConfig config;
  config.file_path = file_path;
  config.active_sheet_name = active_sheet_name;
  config.unique_values = unique_values;
  config.prefix = ent_prefix->text();
  config.keep_sheets = keep;
  config.header_range = ent_header->text();
  config.data_range = ent_data->text();
  config.sign_range = ent_sign->text();
  config.filter_col = QString::number(get_col_index(cb_filter_col->currentText()));
  config.reindex = chk_reindex->isChecked();

  btn_split->setEnabled(false);
  btn_split->setText(QStringLiteral("ĐANG TÁCH..."));
  start_worker(config);
}

void TachFileExcelWindow::start_worker(const SplitConfig& config) {
  // The previous worker has finished: the button stays disabled until it does.
  if (worker) {
    worker->wait();
    delete worker.data();
  }
  files_done_ = 0;
  worker = new ExcelWorker(config);
  connect(worker, &ExcelWorker::progress_signal, this, &TachFileExcelWindow::update_progress);
  connect(worker, &ExcelWorker::finished_signal, this, &TachFileExcelWindow::split_finished);
  worker->start();
}

void TachFileExcelWindow::update_progress(int index, const QString& status) {
  if (status == QStringLiteral("Hoàn thành")) ++files_done_;
  // A report for a row the table no longer has (after a reset or a new reading) changes nothing else.
  if (index < 0 || index >= table_preview->rowCount()) return;
  auto* item = new QTableWidgetItem(status);
  table_preview->setItem(index, 1, item);
  table_preview->scrollToItem(item);
}

void TachFileExcelWindow::split_finished(bool success, const QString& message, const QString& folder) {
  // The window was closed during the split: nobody is waiting for a box.
  if (std::exchange(stopped_by_close_, false)) {
    btn_split->setEnabled(true);
    btn_split->setText(QString::fromUtf8(SPLIT_TEXT));
    return;
  }
  // The filter column goes on below the data range: split only when the user
  // says so, then with those rows kept in every file.
  if (worker && worker->rows_below) {
    if (dialogs::question(this, QStringLiteral("Cảnh báo"), message, QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::No) == QMessageBox::Yes) {
      SplitConfig config = worker->config;
      config.keep_rows_below = true;
      start_worker(config);
      return;
    }
    // Nothing was made: the list waits as before.
    update_progress(0, QStringLiteral("Chờ xử lý..."));
    btn_split->setEnabled(true);
    btn_split->setText(QString::fromUtf8(SPLIT_TEXT));
    return;
  }
  btn_split->setEnabled(true);
  btn_split->setText(QString::fromUtf8(SPLIT_TEXT));
  // Window-modal boxes that hold no event loop: a split that ends during a
  // send run's pause must not keep the run waiting for this box.
  if (success) {
    dialogs::open_box_with_action(this, QStringLiteral("Hoàn thành"), message, QStringLiteral("📁 Mở thư mục Output"),
                                  [this, folder](bool open_folder) {
                                    if (open_folder && !shell_open::open_folder(folder))
                                      dialogs::open_box(
                                          dialogs::Kind::warning, this, QStringLiteral("Cảnh báo"),
                                          QStringLiteral("Không mở được thư mục: ") + QDir::toNativeSeparators(folder));
                                  });
  } else {
    dialogs::open_box(dialogs::Kind::critical, this, QStringLiteral("Lỗi"), QStringLiteral("Xảy ra lỗi:\n") + message);
  }
}

void TachFileExcelWindow::reset_ui() {
  ++values_request_;
  ++info_request_;
  values_timer_->stop();
  values_source_.reset();
  if (std::exchange(split_waits_, false)) {
    btn_split->setEnabled(true);
    btn_split->setText(QString::fromUtf8(SPLIT_TEXT));
  }
  file_path.clear();
  active_sheet_name.clear();
  unique_values.clear();
  lbl_file_path->setTextFormat(Qt::AutoText);
  lbl_file_path->setText(QString::fromUtf8(NO_FILE_TEXT));
  ent_header->clear();
  ent_data->clear();
  cb_filter_col->setCurrentIndex(0);
  cb_filter_col->setEditText(cb_filter_col->itemText(0));
  ent_sign->clear();
  ent_prefix->clear();
  chk_reindex->setChecked(false);
  lbl_info->setText(QString::fromUtf8(NO_DATA_TEXT));
  table_preview->setRowCount(0);
  list_sheets->clear();
}

void TachFileExcelWindow::closeEvent(QCloseEvent* event) {
  if (worker && worker->isRunning()) {
    if (dialogs::question(this, QStringLiteral("Dừng tách file"), QStringLiteral("Đang tách file. Dừng tách?"),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
      event->ignore();
      return;
    }
    // A split that ended while the question was open has told its outcome.
    if (worker->isRunning()) {
      stop_and_wait();
      dialogs::information(
          this, QStringLiteral("Đã dừng tách file"),
          QStringLiteral("Đã dừng tách file: %1 / %2 file.").arg(files_done_).arg(worker->config.unique_values.size()));
    }
  }
  reset_ui();
  event->accept();
}

}  // namespace tachfileexcel
