#pragma once

#include <QDeadlineTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <optional>

#include "splitter/split_worker.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;
class QThread;
class QTimer;
class QVBoxLayout;

namespace tachfileexcel {

// The split window: choose a workbook, give the ranges, the filter column and
// the common part of the file names, tick the sheets to keep, see the files
// that will be made and follow the split row by row. A top-level window
// without parent; closing it only hides it, emptied; during a split it asks
// first, and a Yes stops the split after the value in hand. The values are read once typing pauses, off the GUI
// thread; the last reading's result is shown. A split goes by values read for
// exactly its file, sheet, data range and column: pressed while they are
// being read, or after a field changed, it waits for that reading.
class TachFileExcelWindow : public QWidget {
  Q_OBJECT

 public:
  TachFileExcelWindow();
  ~TachFileExcelWindow() override;

  QString file_path;
  QString active_sheet_name;
  QStringList unique_values;
  QPointer<ExcelWorker> worker;

  QPushButton* btn_select_file = nullptr;
  QLabel* lbl_file_path = nullptr;
  QLineEdit* ent_header = nullptr;
  QLineEdit* ent_data = nullptr;
  QComboBox* cb_filter_col = nullptr;
  QLineEdit* ent_sign = nullptr;
  QLineEdit* ent_prefix = nullptr;
  QCheckBox* chk_reindex = nullptr;
  QGroupBox* grp_info = nullptr;
  QLabel* lbl_info = nullptr;
  QLabel* lbl_prev_header = nullptr;
  QLabel* lbl_prev_data = nullptr;
  QLabel* lbl_prev_sign = nullptr;
  QPushButton* btn_split = nullptr;
  QPushButton* btn_reset = nullptr;
  QTableWidget* table_preview = nullptr;
  QListWidget* list_sheets = nullptr;

  QLineEdit* create_form_row(const QString& label_text, QVBoxLayout* layout);
  void select_file();
  void parse_excel_info();
  void load_unique_values();
  void update_table_preview();
  void start_split();
  void update_progress(int index, const QString& status);
  void split_finished(bool success, const QString& message, const QString& folder);
  void reset_ui();

  // Closing `main_window` closes this window too, so the program ends.
  void close_with(QWidget* main_window);
  // A reading of the values is waiting for typing to pause or running.
  bool reading_values() const;
  // The chosen workbook's sheets are being read.
  bool reading_workbook() const;
  // Whether the program may end now. With a split running it asks (on
  // `asking`) whether to stop; a stop waits for the value in hand and says
  // how far the split got.
  bool may_exit(QWidget* asking);

  // How long typing must pause before the values are read.
  static inline int VALUES_DELAY_MS = 300;
  // How long the program's end waits for a split or a reading to stop, and
  // again for their clean-up once a program instance that hangs was ended.
  static inline int SHUTDOWN_WAIT_MS = 10000;

 signals:
  // A reading of the values ended, whether or not its result was shown.
  void values_read();
  // The reading of the chosen workbook's sheets ended, and what it found is shown.
  void workbook_read();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Where a list of values comes from.
  struct ValuesSource {
    QString file, sheet, range;
    std::int64_t column = 0;
    bool operator==(const ValuesSource&) const = default;
  };
  // The source the fields name now; none while one of them is missing.
  std::optional<ValuesSource> values_wanted() const;
  void end_wait_for_values();
  void split_now();
  void start_worker(const SplitConfig& config);
  // Stops the split after the value in hand and waits for its end; its own
  // box is not shown.
  void stop_and_wait();

  void setup_ui();
  void read_values_now();
  void stop_split();
  // Stops the split and the readings and waits for them a bounded time; the
  // instances of the program we started that still hang are then ended.
  void shut_down();
  // Whether the split's and the readings' threads ended by the deadline.
  bool threads_ended(QDeadlineTimer deadline);
  // Waits for the split's end, the event loop turning, at most `ms`.
  bool split_ended_within(int ms);

  QTimer* values_timer_ = nullptr;
  QThread* reader_ = nullptr;
  bool read_again_ = false;
  quint64 values_request_ = 0;      // the newest request; older readings' results are dropped
  QThread* info_reader_ = nullptr;  // the newest reading of a workbook's sheets
  quint64 info_request_ = 0;
  std::optional<ValuesSource> values_source_;  // what unique_values were read from
  bool split_waits_ = false;                   // a split was pressed and waits for the values
  bool stopped_by_close_ = false;
  int files_done_ = 0;  // values whose file the running split has made
  QWidget* main_window_ = nullptr;
  int shutdown_step_ = 0;
  bool gave_up_ = false;  // threads that outlived their program's end are not waited for again
};

}  // namespace tachfileexcel
