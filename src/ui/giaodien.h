#pragma once

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "core/table_config.h"
#include "smtp/smtp_settings.h"

class QCloseEvent;
class QShowEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QAction;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTableWidget;
class QTextEdit;
class QVBoxLayout;
class QRadioButton;
class QWidget;

// The main window. It owns the whole working state as public fields: every
// feature is handed the window and reads or changes them directly.
class CorvanaApp : public QMainWindow {
  Q_OBJECT

 public:
  explicit CorvanaApp(QWidget* parent = nullptr);
  ~CorvanaApp() override;

  // Working state.
  QTableWidget* tree = nullptr;
  QStringList COLUMN_NAMES;
  QLineEdit* ent_subject = nullptr;
  QList<QLineEdit*> static_files;
  QVBoxLayout* static_files_container = nullptr;
  QLineEdit* ent_dynamic_folder = nullptr;
  QLineEdit* ent_timer = nullptr;
  QLineEdit* ent_rate = nullptr;  // most mails handed over per minute; 0: no limit
  // How the mails go: through the mail program (the default) or over the
  // user's own mail account, whose settings (never its password) are kept here.
  QRadioButton* rb_send_outlook = nullptr;
  QRadioButton* rb_send_smtp = nullptr;
  smtp_settings::Settings smtp_settings;
  QStackedWidget* stack = nullptr;
  int current_row_index = 0;
  std::optional<table::TableConfig> table_config;
  QWidget* tach_file_window = nullptr;
  QFrame* left_panel = nullptr;
  QFrame* center_panel = nullptr;
  QFrame* right_panel = nullptr;
  QLabel* grid_caption = nullptr;  // "📊 Danh sách Email:" above the grid

  // The buttons that start a feature; the wiring connects the ones without a
  // method of this window.
  QPushButton* btn_import = nullptr;
  QPushButton* btn_export = nullptr;
  QPushButton* btn_compose = nullptr;  // kich_hoat_soan_thao
  QPushButton* btn_preview = nullptr;  // mo_popup_xem_truoc
  QPushButton* btn_send = nullptr;
  QPushButton* btn_refresh = nullptr;
  QPushButton* btn_update = nullptr;  // action_check_update
  QPushButton* btn_smtp_settings = nullptr;

  // The features behind this window's own actions, set by the wiring. The
  // window does its own part and hands over; an unset one does nothing.
  std::function<void()> open_preview;                 // with rows in the grid
  std::function<bool(QVBoxLayout*)> build_composer;   // into page 1's layout; true when built
  std::function<void()> check_update;                 // a failure escaping it is shown here

  // Asked in order when the window is to close; the first that answers false
  // keeps it open. Never asked while a send run is on: the window stays.
  std::vector<std::function<bool()>> close_guards;
  // Set by the sender for the span of a run.
  bool send_running = false;
  // The grid's context menu on the selected rows: their status back to
  // "Chờ gửi", and every "Lỗi" row selected (rows to send again).
  QAction* action_reset_waiting = nullptr;
  QAction* action_select_failed = nullptr;
  QSplitter* splitter = nullptr;

  void setup_ui();
  void build_left_panel();
  void build_right_panel();
  void show_column_menu();
  void add_static_file_row(const QString& path = {});
  void remove_static_file_row(QWidget* row, QLineEdit* field);
  void browse_file(QLineEdit* field);
  void browse_folder();
  void mo_popup_xem_truoc();
  void kich_hoat_soan_thao();
  void action_check_update();

  // The column menu while it is open (for the window's own tests and tools).
  QMenu* column_menu() const { return column_menu_; }

  // Shares the grid's width among the visible columns, until the user sizes
  // a column by hand.
  void fit_columns();

  // Each column's width once the user sized one by hand; empty while the
  // columns share the grid's width.
  QList<int> column_widths() const;
  // Gives the columns those widths (as if sized by hand); an empty or
  // mis-sized list goes back to sharing the width.
  void set_column_widths(const QList<int>& widths);

  // The imported list's own names of the columns Data 1 to Data 10 (empty
  // text where it had none), shown as tooltips on the grid's titles and the
  // composer's placeholder buttons.
  const QStringList& data_names() const { return data_names_; }
  void set_data_names(const QStringList& names);

 signals:
  // Something of the working state changed: grid, fields, columns, composer.
  void working_state_changed();
  // The list's names of the data columns changed (set_data_names).
  void data_names_changed();
  // A kept table configuration was put back (the composer's panel shows it).
  void table_config_restored(const table::TableConfig& config);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_grid_menu();

  QMenu* column_menu_ = nullptr;
  bool placed_ = false;
  bool columns_sized_by_user_ = false;
  bool fitting_columns_ = false;
  QStringList data_names_;
};

// The recipient grid's columns and cells, and the composer's editor, as every
// feature reaches them. The status cells' readers and writers go through
// here, so the cell's representation can change in one place.
namespace giaodien {

inline constexpr int TO_COLUMN = 0;
inline constexpr int CC_COLUMN = 1;
inline constexpr int FIRST_ATTACHMENT_COLUMN = 2;  // F1 to F4
inline constexpr int LAST_ATTACHMENT_COLUMN = 5;
// The column of the data value n, 1 to 10.
constexpr int data_column(int n) { return 5 + n; }
inline constexpr int STATUS_COLUMN = 16;

// The text as a tooltip shows it, letter for letter: Qt takes a tooltip that
// looks like markup for HTML, and would load the files and shares it names.
QString plain_tooltip(const QString& text);

// The tooltip of the data column n (1 to 10) for the list's name of it:
// "Data 3 — Số tiền"; empty text for an empty name.
QString data_tooltip(int n, const QString& name);

// The cell's text; empty text when the cell has no item.
QString cell_text(const QTableWidget* tree, int row, int column);

// The composer's editor: the QTextEdit named "main_editor" on page 1 of the
// stack; null while no composer was built. A composer taken down lingers until
// its deferred deletion, its widgets before the new one's: the last is taken.
QTextEdit* find_editor(const CorvanaApp* main_window);

// The composer's editor while the composer is on screen; null otherwise.
QTextEdit* shown_editor(const CorvanaApp* main_window);

// The statuses in the order the status cell lists them.
const QStringList& statuses();

// Gives the row a new status cell showing "Chờ gửi".
void add_status_cell(QTableWidget* tree, int row);

// The row's status text, or empty text when the row has no status cell.
QString row_status(const QTableWidget* tree, int row);

// Sets the row's status without emitting the grid's change signals (its
// model's dataChanged still goes out, so the working state counts as changed).
void set_row_status(QTableWidget* tree, int row, const QString& status);

// Every row's sixteen cell texts and its status, top to bottom.
std::vector<QStringList> grid_rows(const QTableWidget* tree);

// Replaces the grid's rows: sixteen cell texts and a status each. An empty
// cell text gets no item, as the import leaves it.
void set_grid_rows(QTableWidget* tree, const std::vector<QStringList>& rows);
// Adds rows [begin, end) of `rows` below the grid's last row, as set_grid_rows
// puts them.
void append_grid_rows(QTableWidget* tree, const std::vector<QStringList>& rows, std::size_t begin, std::size_t end);

// Puts the rows in the order of one column's texts, as a person reads them
// (letters of the language, numbers by value, no letter case), empty cells
// last in either order. Whole rows move: the status goes with its row.
void sort_rows(QTableWidget* tree, int column, Qt::SortOrder order);

// The selected block as a spreadsheet takes it: visible columns separated by
// tabs, each row ended by a line end; a cell holding a tab, a line end or a
// quote is quoted.
QString selection_text(const QTableWidget* tree);

}  // namespace giaodien
