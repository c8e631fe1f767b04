#include "ui/giaodien.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QValidator>
#include <QWidgetAction>

#include <algorithm>

#include "platform/error.h"
#include "sending/row_status.h"
#include "sending/send_rules.h"
#include "ui/dialogs.h"

namespace {

// A field that takes only a whole number the sender can read: digits, the
// full-width ones an input method types turned into ASCII as they come.
class WholeNumberValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    input = send_rules::ascii_digits(input);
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

QLabel* rich_label(const QString& html) {
  auto* label = new QLabel(html);
  label->setTextFormat(Qt::RichText);
  return label;
}

// The status cell: a text item in the status column, shown and edited as a
// drop-down list. An item per row instead of a combo box widget per row keeps
// filling and scrolling a grid of many thousand rows fast.
class StatusDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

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
    if (!index.data().isValid()) return QStyledItemDelegate::paint(painter, option, index);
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

}  // namespace

namespace giaodien {

QString cell_text(const QTableWidget* tree, int row, int column) {
  const QTableWidgetItem* item = tree->item(row, column);
  return item ? item->text() : QString();
}

QTextEdit* find_editor(const CorvanaApp* main_window) {
  const QWidget* page = main_window->stack ? main_window->stack->widget(1) : nullptr;
  return page ? page->findChild<QTextEdit*>(QStringLiteral("main_editor")) : nullptr;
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
  const QSignalBlocker blocker(tree);
  if (QTableWidgetItem* item = tree->item(row, STATUS_COLUMN)) item->setText(status);
}

}  // namespace giaodien

CorvanaApp::CorvanaApp(QWidget* parent) : QMainWindow(parent) {
  QApplication::setStyle(QStringLiteral("Fusion"));
  setStyleSheet(WINDOW_STYLE);
  setWindowTitle(QStringLiteral("Brevantis"));
  resize(1450, 780);
  current_row_index = 0;
  setup_ui();
}

void CorvanaApp::setup_ui() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* central_layout = new QHBoxLayout(central);
  auto* splitter = new QSplitter(Qt::Horizontal);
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

  build_left_panel();
  build_right_panel();

  auto* center_layout = new QVBoxLayout(center_panel);
  center_layout->addWidget(stack);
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
  header_row->addWidget(rich_label(QStringLiteral("<b>📊 Danh sách Email:</b>")));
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
  tree->horizontalHeader()->setStretchLastSection(false);
  tree->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  tree->setItemDelegateForColumn(giaodien::STATUS_COLUMN, new StatusDelegate(tree));
  // One click on a status cell opens its list, as on a drop-down in the cell.
  connect(tree, &QTableWidget::clicked, tree, [this](const QModelIndex& index) {
    if (index.column() == giaodien::STATUS_COLUMN && tree->item(index.row(), index.column())) tree->edit(index);
  });
  for (int column = 0; column < tree->columnCount(); ++column) tree->setColumnHidden(column, true);
  for (int column : {0, 1, giaodien::STATUS_COLUMN}) tree->setColumnHidden(column, false);
  layout->addWidget(tree);
}

void CorvanaApp::show_column_menu() {
  auto* button = qobject_cast<QWidget*>(sender());
  QMenu menu(this);
  menu.setStyleSheet(QStringLiteral("QMenu { menu-scrollable: 1; }"));
  for (int column = 0; column < COLUMN_NAMES.size(); ++column) {
    auto* action = new QWidgetAction(&menu);
    auto* check = new QCheckBox(COLUMN_NAMES[column]);
    check->setChecked(!tree->isColumnHidden(column));
    connect(check, &QCheckBox::toggled, this, [this, column](bool shown) { tree->setColumnHidden(column, !shown); });
    action->setDefaultWidget(check);
    menu.addAction(action);
  }
  menu.addSeparator();
  // The boxes of an open menu follow the two bulk actions, though each
  // action also closes the menu.
  menu.addAction(QStringLiteral("✅ Hiện tất cả"), this, [this] {
    for (int column = 0; column < tree->columnCount(); ++column) tree->setColumnHidden(column, false);
  });
  // "&&": a single '&' would be taken as a mnemonic and not shown.
  menu.addAction(QStringLiteral("❌ Ẩn cột F1-F4 && Data"), this, [this] {
    for (int column = 2; column <= 15; ++column) tree->setColumnHidden(column, true);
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
}

void CorvanaApp::remove_static_file_row(QWidget* row, QLineEdit* field) {
  static_files.removeOne(field);
  static_files_container->removeWidget(row);
  row->deleteLater();
}

void CorvanaApp::browse_file(QLineEdit* field) {
  const QString path = dialogs::open_file(this, QStringLiteral("Chọn file"));
  if (!path.isEmpty()) field->setText(path);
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
  if (build_composer && build_composer(layout)) stack->setCurrentIndex(1);
}

void CorvanaApp::action_check_update() {
  try {
    if (check_update) check_update();
  } catch (...) {
    dialogs::critical(this, QStringLiteral("Lỗi Check Update"),
                      QStringLiteral("Không thể kiểm tra cập nhật:\n") + error::describe_current_exception());
  }
}
