#include "ui/giaodien.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QCollator>
#include <QAction>
#include <QDir>
#include <QHelpEvent>
#include <QItemSelection>
#include <QKeyEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolTip>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QValidator>
#include <QWidgetAction>

#include <algorithm>
#include <numeric>

#ifdef _WIN32
#include <QAbstractNativeEventFilter>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "core/digits.h"
#include "core/row_status.h"
#include "platform/error.h"
#include "ui/dialogs.h"
#include "ui/screen_fit.h"

namespace {

// A field that takes only a whole number the sender can read: digits, the
// full-width ones an input method types turned into ASCII as they come.
class WholeNumberValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    input = digits::ascii_digits(input);
    return std::all_of(input.begin(), input.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }) ? Acceptable
                                                                                                   : Invalid;
  }
};

const QString WINDOW_STYLE = QStringLiteral(
    "QWidget { background-color: #ffffff; color: #000000; font-family: Segoe UI; }"
    "QFrame { background-color: #ffffff; border: 1px solid #cccccc; border-radius: 4px; }"
    "QLineEdit { border: 1px solid #aaaaaa; padding: 4px; color: #000000; background-color: #ffffff; "
    "border-radius: 3px; }"
    "QPushButton { background-color: #f0f0f0; border: 1px solid #aaaaaa; padding: 6px; border-radius: 5px; "
    "color: #000000; font-weight: bold; }"
    "QPushButton:hover { background-color: #e0e0e0; }"
    "QTableWidget { background-color: #ffffff; color: #000000; gridline-color: #cccccc; }"
    "QHeaderView::section { background-color: #eeeeee; color: #000000; padding: 4px; border: 1px solid #cccccc; }");

const QString PREVIEW_BUTTON_STYLE = QStringLiteral(
    "QPushButton { background-color: #0056b3; color: white; font-weight: bold; padding: 10px; border-radius: 4px; }"
    "QPushButton:hover { background-color: #004085; }");

const QString SEND_BUTTON_STYLE = QStringLiteral(
    "QPushButton { background-color: #4caf50; color: white; padding: 12px; border-radius: 5px; font-weight: bold; }"
    "QPushButton:hover { background-color: #45a049; }"
    "QPushButton:pressed { background-color: #388e3c; }");

// Markup that shows the text letter for letter, its line breaks kept.
QString escaped_tooltip(const QString& text) {
  return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QLabel* rich_label(const QString& html) {
  auto* label = new QLabel(html);
  label->setTextFormat(Qt::RichText);
  return label;
}

// A cell whose text doesn't fit shows it whole in a tooltip.
class GridCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = index.data().toString();
    // Whole when the cell has the room its text asks for.
    if (text.isEmpty() || (!text.contains(u'\n') && sizeHint(option, index).width() <= option.rect.width())) {
      QToolTip::hideText();
      return true;
    }
    // As plain text: a cell is never markup.
    QToolTip::showText(event->globalPos(), escaped_tooltip(text), view->viewport(), option.rect);
    return true;
  }
};

// The status cell: a text item in the status column, shown and edited as a
// drop-down list. An item per row instead of a combo box widget per row keeps
// filling and scrolling a grid of many thousand rows fast.
class StatusDelegate : public GridCellDelegate {
 public:
  using GridCellDelegate::GridCellDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* combo = new QComboBox(parent);
    combo->setEditable(false);
    combo->addItems(giaodien::statuses());
    // A choice takes effect at once, as with a drop-down list in the cell.
    connect(combo, &QComboBox::activated, this, [this, combo] {
      auto* self = const_cast<StatusDelegate*>(this);
      emit self->commitData(combo);
      emit self->closeEditor(combo);
    });
    return combo;
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    static_cast<QComboBox*>(editor)->setCurrentText(index.data().toString());
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    model->setData(index, static_cast<QComboBox*>(editor)->currentText());
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!index.data().isValid()) return GridCellDelegate::paint(painter, option, index);
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    QStyleOptionComboBox combo;
    combo.rect = option.rect.adjusted(1, 1, -1, -1);
    combo.state = option.state | QStyle::State_Enabled;
    combo.currentText = index.data().toString();
    combo.editable = false;
    combo.frame = true;
    style->drawComplexControl(QStyle::CC_ComboBox, &combo, painter, view);
    style->drawControl(QStyle::CE_ComboBoxLabel, &combo, painter, view);
  }
};

// Ctrl+C copies the selected block, not only the current cell. An open cell
// editor gets its keys before this, so copying inside a cell is untouched.
class CopyBlock : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
      if (auto* tree = qobject_cast<QTableWidget*>(watched)) {
        QApplication::clipboard()->setText(giaodien::selection_text(tree));
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

// Fields of a cell a spreadsheet pastes as one: quoted when they hold what
// would split them.
QString spreadsheet_field(const QString& text) {
  if (!text.contains(u'\t') && !text.contains(u'\n') && !text.contains(u'\r') && !text.contains(u'"')) return text;
  QString quoted = text;
  quoted.replace(u'"', QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}

}  // namespace

namespace giaodien {

QString plain_tooltip(const QString& text) { return Qt::mightBeRichText(text) ? escaped_tooltip(text) : text; }

QString data_tooltip(int n, const QString& name) {
  const QString shown = name.trimmed();
  return shown.isEmpty() ? QString() : plain_tooltip(QStringLiteral("Data %1 — %2").arg(n).arg(shown));
}

QString cell_text(const QTableWidget* tree, int row, int column) {
  const QTableWidgetItem* item = tree->item(row, column);
  return item ? item->text() : QString();
}

QTextEdit* find_editor(const CorvanaApp* main_window) {
  const QWidget* page = main_window->stack ? main_window->stack->widget(1) : nullptr;
  if (!page) return nullptr;
  const auto editors = page->findChildren<QTextEdit*>(QStringLiteral("main_editor"));
  return editors.isEmpty() ? nullptr : editors.last();
}

QTextEdit* shown_editor(const CorvanaApp* main_window) {
  return main_window->stack && main_window->stack->currentIndex() == 1 ? find_editor(main_window) : nullptr;
}

const QStringList& statuses() {
  static const QStringList list{row_status::WAITING, row_status::DEFERRED, row_status::FAILED, row_status::SENT};
  return list;
}

void add_status_cell(QTableWidget* tree, int row) {
  auto* item = new QTableWidgetItem(statuses().front());
  tree->setItem(row, STATUS_COLUMN, item);
}

QString row_status(const QTableWidget* tree, int row) {
  const QTableWidgetItem* item = tree->item(row, STATUS_COLUMN);
  return item ? item->text() : QString();
}

void set_row_status(QTableWidget* tree, int row, const QString& status) {
  // The grid's own signals stay quiet; its model still says the data changed,
  // which is how the window learns that its working state did.
  const QSignalBlocker blocker(tree);
  if (QTableWidgetItem* item = tree->item(row, STATUS_COLUMN)) item->setText(status);
}

std::vector<QStringList> grid_rows(const QTableWidget* tree) {
  std::vector<QStringList> rows;
  rows.reserve(static_cast<std::size_t>(tree->rowCount()));
  for (int row = 0; row < tree->rowCount(); ++row) {
    QStringList cells;
    cells.reserve(STATUS_COLUMN + 1);
    for (int column = 0; column <= STATUS_COLUMN; ++column) {
      const QTableWidgetItem* item = tree->item(row, column);
      cells << (item ? item->text() : QString());
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

void set_grid_rows(QTableWidget* tree, const std::vector<QStringList>& rows) {
  tree->setRowCount(0);
  append_grid_rows(tree, rows, 0, rows.size());
}

void append_grid_rows(QTableWidget* tree, const std::vector<QStringList>& rows, std::size_t begin, std::size_t end) {
  const bool updates = tree->updatesEnabled();
  tree->setUpdatesEnabled(false);
  const int first = tree->rowCount();
  tree->setRowCount(first + static_cast<int>(end - begin));
  for (std::size_t index = begin; index < end; ++index) {
    const int row = first + static_cast<int>(index - begin);
    const QStringList& cells = rows[index];
    for (int column = 0; column < STATUS_COLUMN && column < cells.size(); ++column)
      if (!cells[column].isEmpty()) tree->setItem(row, column, new QTableWidgetItem(cells[column]));
    tree->setItem(row, STATUS_COLUMN,
                  new QTableWidgetItem(cells.size() > STATUS_COLUMN ? cells[STATUS_COLUMN] : statuses().front()));
  }
  tree->setUpdatesEnabled(updates);
}

void sort_rows(QTableWidget* tree, int column, Qt::SortOrder order) {
  const int rows = tree->rowCount(), columns = tree->columnCount();
  std::vector<QString> keys(static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row)
    if (const QTableWidgetItem* item = tree->item(row, column)) keys[static_cast<std::size_t>(row)] = item->text();
  QCollator collator{QLocale(QLocale::Vietnamese, QLocale::Vietnam)};
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::vector<int> sorted(static_cast<std::size_t>(rows));
  std::iota(sorted.begin(), sorted.end(), 0);
  std::stable_sort(sorted.begin(), sorted.end(), [&](int a, int b) {
    const QString& left = keys[static_cast<std::size_t>(a)];
    const QString& right = keys[static_cast<std::size_t>(b)];
    if (left.isEmpty() || right.isEmpty()) return !left.isEmpty() && right.isEmpty();
    const int compared = collator.compare(left, right);
    return order == Qt::AscendingOrder ? compared < 0 : compared > 0;
  });
  if (std::is_sorted(sorted.begin(), sorted.end())) return;

  // Every item is taken out and put back in its row's new place; the current
  // cell goes with its row.
  const int current_row = tree->currentRow(), current_column = tree->currentColumn();
  std::vector<QTableWidgetItem*> taken(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
  const bool updates = tree->updatesEnabled();
  tree->setUpdatesEnabled(false);
  {
    const QSignalBlocker quiet(tree->model());
    for (int row = 0; row < rows; ++row)
      for (int c = 0; c < columns; ++c)
        taken[static_cast<std::size_t>(row) * columns + c] = tree->takeItem(row, c);
    int new_current = -1;
    for (int place = 0; place < rows; ++place) {
      const int from = sorted[static_cast<std::size_t>(place)];
      if (from == current_row) new_current = place;
      for (int c = 0; c < columns; ++c)
        if (QTableWidgetItem* item = taken[static_cast<std::size_t>(from) * columns + c]) tree->setItem(place, c, item);
    }
    tree->clearSelection();
    if (new_current >= 0) tree->setCurrentCell(new_current, std::max(current_column, 0));
  }
  tree->setUpdatesEnabled(updates);
  // The model was quiet while the rows moved: one change for the whole sort.
  emit tree->model()->layoutChanged();
}

QString selection_text(const QTableWidget* tree) {
  const QModelIndexList selected = tree->selectionModel()->selectedIndexes();
  std::vector<int> rows, columns;
  for (const QModelIndex& index : selected) {
    if (tree->isColumnHidden(index.column())) continue;
    rows.push_back(index.row());
    columns.push_back(index.column());
  }
  if (rows.empty()) return {};
  const auto unique_sorted = [](std::vector<int>& numbers) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  };
  unique_sorted(rows);
  unique_sorted(columns);
  QString text;
  for (int row : rows) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) text += u'\t';
      const QTableWidgetItem* item = tree->item(row, columns[i]);
      if (item && item->isSelected()) text += spreadsheet_field(item->text());
    }
    text += u'\n';
  }
  return text;
}

}  // namespace giaodien

CorvanaApp::CorvanaApp(QWidget* parent) : QMainWindow(parent) {
  QApplication::setStyle(QStringLiteral("Fusion"));
  setStyleSheet(WINDOW_STYLE);
  setWindowTitle(QStringLiteral("Brevantis"));
  // The size the window is made for, where the screen has room for it.
  resize(screen_fit::first_size(this, QSize(1450, 780)));
  current_row_index = 0;
  setup_ui();

  const auto changed = [this] { emit working_state_changed(); };
  for (QLineEdit* field : {ent_subject, ent_dynamic_folder, ent_timer, ent_rate})
    connect(field, &QLineEdit::textChanged, this, changed);
  QAbstractItemModel* model = tree->model();
  connect(model, &QAbstractItemModel::dataChanged, this, changed);
  connect(model, &QAbstractItemModel::rowsInserted, this, changed);
  connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
  connect(model, &QAbstractItemModel::layoutChanged, this, changed);
  connect(model, &QAbstractItemModel::modelReset, this, changed);
  connect(stack, &QStackedWidget::currentChanged, this, changed);
  connect(rb_send_smtp, &QRadioButton::toggled, this, changed);
}

CorvanaApp::~CorvanaApp() {
  // The widgets outlive this part of the window while the base class takes
  // them down: their last signals and events must not reach it.
  tree->model()->disconnect(this);
  tree->viewport()->removeEventFilter(this);
  stack->disconnect(this);
}

void CorvanaApp::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Placed once shown, when every platform knows the frame: fully visible and
  // centred on the screen's available area.
  if (!std::exchange(placed_, true)) screen_fit::place(this);
}

namespace {

// Said without waiting for an answer: the run goes on meanwhile.
void say_a_run_is_on(CorvanaApp* window) {
  dialogs::open_box(dialogs::Kind::information, window, QStringLiteral("Đang gửi email"),
                    QStringLiteral("Đang gửi email: bấm Dừng trước khi đóng."));
}

#ifdef _WIN32
// Qt drops the close request of a window that a modal dialog blocks (the
// run's progress dialog) before the window hears of it: taken here first,
// so ✕ and Alt+F4 still say why nothing happens.
class CloseDuringRun : public QObject, public QAbstractNativeEventFilter {
 public:
  explicit CloseDuringRun(CorvanaApp* window) : QObject(window), window_(window) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override {
    if (!window_->send_running || type != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_CLOSE || msg->hwnd != reinterpret_cast<HWND>(window_->internalWinId())) return false;
    say_a_run_is_on(window_);
    *result = 0;
    return true;
  }

 private:
  CorvanaApp* window_;  // the parent: outlives this
};
#endif

}  // namespace

void CorvanaApp::closeEvent(QCloseEvent* event) {
  // A run in hand would be cut off between two rows.
  if (send_running) {
    event->ignore();
    say_a_run_is_on(this);
    return;
  }
  for (const auto& guard : close_guards) {
    if (!guard()) {
      event->ignore();
      return;
    }
  }
  event->accept();
}

void CorvanaApp::build_grid_menu() {
  action_reset_waiting = new QAction(QStringLiteral("Đặt lại Chờ gửi"), tree);
  action_select_failed = new QAction(QStringLiteral("Chọn các dòng Lỗi"), tree);
  tree->addAction(action_reset_waiting);
  tree->addAction(action_select_failed);
  tree->setContextMenuPolicy(Qt::ActionsContextMenu);
  // A run writes the statuses of the rows it read: they are not the user's meanwhile.
  connect(action_reset_waiting, &QAction::triggered, this, [this] {
    if (send_running) return;
    QList<int> rows;
    for (const QModelIndex& index : tree->selectionModel()->selectedIndexes()) rows << index.row();
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int row : rows) giaodien::set_row_status(tree, row, row_status::WAITING);
  });
  connect(action_select_failed, &QAction::triggered, this, [this] {
    QItemSelection failed;
    for (int row = 0; row < tree->rowCount(); ++row)
      if (giaodien::row_status(tree, row).trimmed() == row_status::FAILED)
        failed.select(tree->model()->index(row, 0), tree->model()->index(row, tree->columnCount() - 1));
    tree->selectionModel()->select(failed, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  });
}

void CorvanaApp::setup_ui() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* central_layout = new QHBoxLayout(central);
  splitter = new QSplitter(Qt::Horizontal);
  splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: #cccccc; width: 4px; }"));

  left_panel = new QFrame;
  center_panel = new QFrame;
  right_panel = new QFrame;
  stack = new QStackedWidget;
  central_layout->addWidget(splitter);
  splitter->addWidget(left_panel);
  splitter->addWidget(center_panel);
  splitter->addWidget(right_panel);
  splitter->setSizes({350, 600, 400});
  // No pane can be dragged away: each keeps room for its buttons.
  splitter->setChildrenCollapsible(false);
  center_panel->setMinimumWidth(320);
  right_panel->setMinimumWidth(260);

  build_left_panel();
  build_right_panel();

  auto* center_layout = new QVBoxLayout(center_panel);
  // The composer scrolls when the window is smaller than it, so opening its
  // panels never grows the window past the screen.
  auto* center_scroll = new QScrollArea;
  center_scroll->setWidgetResizable(true);
  center_scroll->setFrameShape(QFrame::NoFrame);
  center_scroll->setWidget(stack);
  center_layout->addWidget(center_scroll);
  btn_compose = new QPushButton(QStringLiteral("📝 BẤM ĐỂ SOẠN THẢO EMAIL - VÀ CẤU HÌNH FILE ĐÍNH KÈM"));
  btn_compose->setFixedHeight(90);
  connect(btn_compose, &QPushButton::clicked, this, &CorvanaApp::kich_hoat_soan_thao);
  stack->addWidget(btn_compose);
  stack->addWidget(new QWidget);
}

void CorvanaApp::build_left_panel() {
  auto* layout = new QVBoxLayout(left_panel);

  auto* file_row = new QHBoxLayout;
  btn_import = new QPushButton(QStringLiteral("📁 Import"));
  btn_export = new QPushButton(QStringLiteral("📋 Xuất mẫu"));
  file_row->addWidget(btn_import);
  file_row->addWidget(btn_export);
  layout->addLayout(file_row);

  layout->addWidget(rich_label(QStringLiteral("<b>Tiêu đề Email:</b>")));
  ent_subject = new QLineEdit;
  layout->addWidget(ent_subject);

  layout->addWidget(rich_label(QStringLiteral("<b>📎 File đính kèm TĨNH:</b>")));
  static_files.clear();
  static_files_container = new QVBoxLayout;
  layout->addLayout(static_files_container);
  add_static_file_row();
  auto* btn_add_file = new QPushButton(QStringLiteral("➕ Thêm file đính kèm"));
  connect(btn_add_file, &QPushButton::clicked, this, [this] { add_static_file_row(); });
  layout->addWidget(btn_add_file);

  layout->addWidget(rich_label(QStringLiteral("<b>🔄 Folder File đính kèm ĐỘNG:</b>")));
  auto* folder_row = new QHBoxLayout;
  ent_dynamic_folder = new QLineEdit;
  auto* btn_folder = new QPushButton(QStringLiteral("Chọn Thư Mục"));
  connect(btn_folder, &QPushButton::clicked, this, &CorvanaApp::browse_folder);
  folder_row->addWidget(ent_dynamic_folder);
  folder_row->addWidget(btn_folder);
  layout->addLayout(folder_row);

  layout->addStretch();

  btn_preview = new QPushButton(QStringLiteral("🔍 Hiển thị bảng xem trước"));
  btn_preview->setStyleSheet(PREVIEW_BUTTON_STYLE);
  connect(btn_preview, &QPushButton::clicked, this, &CorvanaApp::mo_popup_xem_truoc);
  layout->addWidget(btn_preview);

  auto* timer_row = new QHBoxLayout;
  timer_row->addWidget(rich_label(QStringLiteral("<b>Hẹn giờ gửi email (phút):</b>")));
  ent_timer = new QLineEdit(QStringLiteral("5"));
  ent_timer->setMaximumWidth(60);
  ent_timer->setValidator(new WholeNumberValidator(ent_timer));
  timer_row->addWidget(ent_timer);
  timer_row->addWidget(rich_label(QStringLiteral("<b>Tối đa email/phút:</b>")));
  ent_rate = new QLineEdit(QStringLiteral("0"));
  ent_rate->setMaximumWidth(60);
  ent_rate->setValidator(new WholeNumberValidator(ent_rate));
  timer_row->addWidget(ent_rate);
  layout->addLayout(timer_row);

  auto* route_row = new QHBoxLayout;
  route_row->addWidget(rich_label(QStringLiteral("<b>Gửi qua:</b>")));
  rb_send_outlook = new QRadioButton(QStringLiteral("Outlook"));
  rb_send_outlook->setChecked(true);
  rb_send_smtp = new QRadioButton(QStringLiteral("Tài khoản email (SMTP)"));
  route_row->addWidget(rb_send_outlook);
  route_row->addWidget(rb_send_smtp);
  route_row->addStretch();
  btn_smtp_settings = new QPushButton(QStringLiteral("⚙️ Cài đặt SMTP..."));
  route_row->addWidget(btn_smtp_settings);
  layout->addLayout(route_row);

  btn_send = new QPushButton(QStringLiteral("🚀 GỬI EMAIL"));
  btn_send->setStyleSheet(SEND_BUTTON_STYLE);
  layout->addWidget(btn_send);

  btn_refresh = new QPushButton(QStringLiteral("🔄 Refresh"));
  layout->addWidget(btn_refresh);

  btn_update = new QPushButton(QStringLiteral("🆕 Check Update"));
  btn_update->setToolTip(QStringLiteral("Kiểm tra bản mới trên ORBEN - có thì tải và tự cài lại"));
  connect(btn_update, &QPushButton::clicked, this, &CorvanaApp::action_check_update);
  layout->addWidget(btn_update);
}

void CorvanaApp::build_right_panel() {
  auto* layout = new QVBoxLayout(right_panel);
  auto* header_row = new QHBoxLayout;
  grid_caption = rich_label(QStringLiteral("<b>📊 Danh sách Email:</b>"));
  header_row->addWidget(grid_caption);
  auto* btn_columns = new QPushButton(QStringLiteral("⚙️ Cột"));
  btn_columns->setFixedWidth(60);
  connect(btn_columns, &QPushButton::clicked, this, &CorvanaApp::show_column_menu);
  header_row->addWidget(btn_columns);
  layout->addLayout(header_row);

  COLUMN_NAMES = {QStringLiteral("To"), QStringLiteral("CC"), QStringLiteral("F1"),
                  QStringLiteral("F2"), QStringLiteral("F3"), QStringLiteral("F4")};
  for (int n = 1; n <= 10; ++n) COLUMN_NAMES << QStringLiteral("Data %1").arg(n);
  COLUMN_NAMES << QStringLiteral("Trạng thái");

  tree = new QTableWidget(0, static_cast<int>(COLUMN_NAMES.size()));
  tree->setHorizontalHeaderLabels(COLUMN_NAMES);
  QHeaderView* header = tree->horizontalHeader();
  header->setStretchLastSection(false);
  // Sized by dragging a divider or by a double-click on it (to the contents);
  // until then the visible columns share the width.
  header->setSectionResizeMode(QHeaderView::Interactive);
  connect(header, &QHeaderView::sectionResized, this, [this] {
    if (fitting_columns_) return;
    columns_sized_by_user_ = true;
    emit working_state_changed();
  });
  tree->viewport()->installEventFilter(this);
  // A click on a title sorts the rows once; later changes don't move rows,
  // so a run writing statuses writes them where it read them.
  header->setSectionsClickable(true);
  for (int column = 0; column < tree->columnCount(); ++column)
    tree->horizontalHeaderItem(column)->setData(Qt::InitialSortOrderRole, static_cast<int>(Qt::AscendingOrder));
  header->setSortIndicatorShown(true);
  header->setSortIndicator(-1, Qt::AscendingOrder);
  connect(header, &QHeaderView::sortIndicatorChanged, this, [this](int column, Qt::SortOrder order) {
    if (column >= 0 && !send_running) giaodien::sort_rows(tree, column, order);
  });
  // New rows come in their file's order: no column is sorted.
  connect(tree->model(), &QAbstractItemModel::rowsInserted, header, [header] {
    const QSignalBlocker quiet(header);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->viewport()->update();
  });
  tree->setItemDelegate(new GridCellDelegate(tree));
  tree->setItemDelegateForColumn(giaodien::STATUS_COLUMN, new StatusDelegate(tree));
  tree->installEventFilter(new CopyBlock(tree));
  // One click on a status cell opens its list, as on a drop-down in the cell.
  connect(tree, &QTableWidget::clicked, tree, [this](const QModelIndex& index) {
    if (index.column() == giaodien::STATUS_COLUMN && tree->item(index.row(), index.column())) tree->edit(index);
  });
  for (int column = 0; column < tree->columnCount(); ++column) tree->setColumnHidden(column, true);
  build_grid_menu();
#ifdef _WIN32
  new CloseDuringRun(this);
#endif
  for (int column : {0, 1, giaodien::STATUS_COLUMN}) tree->setColumnHidden(column, false);
  layout->addWidget(tree);
}

bool CorvanaApp::eventFilter(QObject* watched, QEvent* event) {
  if (tree && watched == tree->viewport() && event->type() == QEvent::Resize) fit_columns();
  return QMainWindow::eventFilter(watched, event);
}

void CorvanaApp::fit_columns() {
  if (columns_sized_by_user_) return;
  QList<int> shown;
  for (int column = 0; column < tree->columnCount(); ++column)
    if (!tree->isColumnHidden(column)) shown << column;
  if (shown.isEmpty()) return;
  // Never narrower than the title, nor than a short address: past that the
  // grid scrolls sideways.
  constexpr int MIN_WIDTH = 90;
  const int width = tree->viewport()->width();
  fitting_columns_ = true;
  int left = width;
  for (qsizetype i = 0; i < shown.size(); ++i) {
    const int column = shown[i];
    const int least = std::max(MIN_WIDTH, tree->horizontalHeader()->sectionSizeHint(column));
    const int share = i + 1 == shown.size() ? left : width / static_cast<int>(shown.size());
    const int size = std::max(least, share);
    tree->horizontalHeader()->resizeSection(column, size);
    left -= size;
  }
  fitting_columns_ = false;
}

QList<int> CorvanaApp::column_widths() const {
  QList<int> widths;
  if (!columns_sized_by_user_) return widths;
  for (int column = 0; column < tree->columnCount(); ++column) widths << tree->horizontalHeader()->sectionSize(column);
  return widths;
}

void CorvanaApp::set_column_widths(const QList<int>& widths) {
  if (widths.size() != tree->columnCount()) {
    columns_sized_by_user_ = false;
    fit_columns();
    return;
  }
  fitting_columns_ = true;
  // A hidden column reads as 0 wide: it keeps the width it will show with.
  for (int column = 0; column < tree->columnCount(); ++column)
    if (widths[column] > 0) tree->horizontalHeader()->resizeSection(column, widths[column]);
  fitting_columns_ = false;
  columns_sized_by_user_ = true;
}

void CorvanaApp::set_data_names(const QStringList& names) {
  if (names == data_names_) return;
  data_names_ = names;
  for (int n = 1; n <= 10; ++n)
    tree->horizontalHeaderItem(giaodien::data_column(n))->setToolTip(giaodien::data_tooltip(n, names.value(n - 1)));
  emit data_names_changed();
  emit working_state_changed();
}

void CorvanaApp::show_column_menu() {
  auto* button = qobject_cast<QWidget*>(sender());
  QMenu menu(this);
  menu.setStyleSheet(QStringLiteral("QMenu { menu-scrollable: 1; }"));
  for (int column = 0; column < COLUMN_NAMES.size(); ++column) {
    auto* action = new QWidgetAction(&menu);
    auto* check = new QCheckBox(COLUMN_NAMES[column]);
    check->setChecked(!tree->isColumnHidden(column));
    connect(check, &QCheckBox::toggled, this, [this, column](bool shown) {
      tree->setColumnHidden(column, !shown);
      fit_columns();
      emit working_state_changed();
    });
    action->setDefaultWidget(check);
    menu.addAction(action);
  }
  menu.addSeparator();
  // The boxes of an open menu follow the two bulk actions, though each
  // action also closes the menu.
  menu.addAction(QStringLiteral("✅ Hiện tất cả"), this, [this] {
    for (int column = 0; column < tree->columnCount(); ++column) tree->setColumnHidden(column, false);
    fit_columns();
    emit working_state_changed();
  });
  // "&&": a single '&' would be taken as a mnemonic and not shown.
  menu.addAction(QStringLiteral("❌ Ẩn cột F1-F4 && Data"), this, [this] {
    for (int column = 2; column <= 15; ++column) tree->setColumnHidden(column, true);
    fit_columns();
    emit working_state_changed();
  });

  const QPoint at = button ? button->mapToGlobal(button->rect().bottomLeft()) : mapToGlobal(QPoint(0, 0));
  column_menu_ = &menu;
  menu.exec(at);
  column_menu_ = nullptr;
}

void CorvanaApp::add_static_file_row(const QString& path) {
  auto* row = new QWidget;
  auto* row_layout = new QHBoxLayout(row);
  row_layout->setContentsMargins(0, 0, 0, 0);

  auto* field = new QLineEdit(path);
  static_files.append(field);
  auto* btn_browse = new QPushButton(QStringLiteral("File %1").arg(static_files.size()));
  auto* btn_remove = new QPushButton(QStringLiteral("✖"));
  btn_remove->setFixedWidth(30);
  connect(btn_browse, &QPushButton::clicked, this, [this, field] { browse_file(field); });
  connect(btn_remove, &QPushButton::clicked, this, [this, row, field] { remove_static_file_row(row, field); });

  row_layout->addWidget(field);
  row_layout->addWidget(btn_browse);
  row_layout->addWidget(btn_remove);
  static_files_container->addWidget(row);
  connect(field, &QLineEdit::textChanged, this, &CorvanaApp::working_state_changed);
  emit working_state_changed();
}

void CorvanaApp::remove_static_file_row(QWidget* row, QLineEdit* field) {
  static_files.removeOne(field);
  static_files_container->removeWidget(row);
  row->deleteLater();
  emit working_state_changed();
}

void CorvanaApp::browse_file(QLineEdit* field) {
  const QString path = dialogs::open_file(this, QStringLiteral("Chọn file"));
  // Shown as the system writes paths: backslashes on Windows.
  if (!path.isEmpty()) field->setText(QDir::toNativeSeparators(path));
}

void CorvanaApp::browse_folder() {
  const QString folder = dialogs::existing_folder(this, QStringLiteral("Chọn thư mục"));
  if (!folder.isEmpty()) ent_dynamic_folder->setText(folder);
}

void CorvanaApp::mo_popup_xem_truoc() {
  if (tree->rowCount() == 0) {
    dialogs::warning(this, QStringLiteral("Cảnh báo"),
                     QStringLiteral("Danh sách dữ liệu đang trống, không có gì để xem trước!"));
    return;
  }
  if (open_preview) open_preview();
}

void CorvanaApp::kich_hoat_soan_thao() {
  QWidget* page = stack->widget(1);
  if (!page->layout()) {
    new QVBoxLayout(page);
  } else {
    while (QLayoutItem* item = page->layout()->takeAt(0)) {
      if (QWidget* widget = item->widget()) widget->deleteLater();
      delete item;
    }
  }
  auto* layout = qobject_cast<QVBoxLayout*>(page->layout());
  if (build_composer && build_composer(layout)) {
    if (const QTextEdit* editor = giaodien::find_editor(this))
      connect(editor->document(), &QTextDocument::contentsChanged, this, &CorvanaApp::working_state_changed);
    stack->setCurrentIndex(1);
    emit working_state_changed();
  }
}

void CorvanaApp::action_check_update() {
  try {
    if (check_update) check_update();
  } catch (...) {
    dialogs::critical(this, QStringLiteral("Lỗi Check Update"),
                      QStringLiteral("Không thể kiểm tra cập nhật:\n") + error::describe_current_exception());
  }
}
