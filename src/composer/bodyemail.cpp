#include "composer/bodyemail.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "composer/ribbon.h"
#include "merge/table_config_widget.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

namespace bodyemail {

namespace {

const QString TABLE_TOGGLE_STYLE = QStringLiteral(
    "font-weight: bold; background-color: #e1f5fe; color: #0288d1; border: 1px solid #b3e5fc; padding: 5px;");
const QString SPLIT_BUTTON_STYLE = QStringLiteral(
    "font-weight: bold; background-color: #fff3e0; color: #e65100; border: 1px solid #ffe0b2; padding: 5px;");
const QString SAVE_BUTTON_STYLE =
    QStringLiteral("background-color: #4caf50; color: white; border-radius: 4px; padding: 5px 10px;");
const QString DELETE_BUTTON_STYLE =
    QStringLiteral("background-color: #f44336; color: white; border-radius: 4px; padding: 5px 10px;");

SplitWindowMaker& split_window_maker() {
  static SplitWindowMaker maker;
  return maker;
}

QLabel* rich_label(const QString& html) {
  auto* label = new QLabel(html);
  label->setTextFormat(Qt::RichText);
  return label;
}

// Takes every item out of the layout, first item first, and schedules its
// widget for deletion; the layout itself stays for reuse.
void take_down(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
}

void toggle_visible(QWidget* widget) { widget->setVisible(widget->isHidden()); }

// A failed write is the one failure of the template bar the user must hear of.
bool write_succeeded(CorvanaApp* main_window, const std::function<void()>& write) {
  try {
    write();
    return true;
  } catch (...) {
    dialogs::critical(main_window, QStringLiteral("Lỗi"),
                      QStringLiteral("Chi tiết lỗi: ") + error::describe_current_exception());
    return false;
  }
}

}  // namespace

QString APP_DATA_DIR() { return template_store::app_data_dir(); }

QString TEMPLATE_FILE() { return template_store::template_file(); }

template_store::Templates load_data_from_json() { return template_store::read(TEMPLATE_FILE()).templates; }

void load_templates_to_combo(QComboBox* combo) {
  const QStringList names = template_store::names(load_data_from_json());
  combo->clear();
  combo->addItems(names);
}

TemplateBar build_template_bar() {
  TemplateBar bar;
  bar.menu_frame = new QFrame;
  bar.menu_frame->setObjectName(QStringLiteral("menu_frame"));
  auto* layout = new QHBoxLayout(bar.menu_frame);
  layout->addWidget(rich_label(QStringLiteral("<b>Template:</b>")));

  bar.combo_templates = new QComboBox;
  bar.combo_templates->setObjectName(QStringLiteral("combo_templates"));
  bar.combo_templates->setEditable(false);
  bar.combo_templates->setPlaceholderText(QStringLiteral("Chọn template đã lưu..."));
  load_templates_to_combo(bar.combo_templates);
  layout->addWidget(bar.combo_templates);

  bar.btn_save = new QPushButton(QStringLiteral("💾 Lưu"));
  bar.btn_save->setObjectName(QStringLiteral("btn_save"));
  bar.btn_save->setStyleSheet(SAVE_BUTTON_STYLE);
  layout->addWidget(bar.btn_save);

  bar.btn_delete = new QPushButton(QStringLiteral("🗑️ Xóa"));
  bar.btn_delete->setObjectName(QStringLiteral("btn_delete"));
  bar.btn_delete->setStyleSheet(DELETE_BUTTON_STYLE);
  layout->addWidget(bar.btn_delete);
  return bar;
}

void bind_template_bar(const TemplateBar& bar, CorvanaApp* main_window, QTextEdit* editor) {
  QComboBox* combo = bar.combo_templates;
  QObject::connect(combo, &QComboBox::currentTextChanged, editor,
                   [main_window, editor](const QString& name) { on_template_chosen(main_window, editor, name); });
  QObject::connect(bar.btn_save, &QPushButton::clicked, editor,
                   [main_window, editor, combo] { save_current_template(main_window, editor, combo); });
  QObject::connect(bar.btn_delete, &QPushButton::clicked, editor,
                   [main_window, editor, combo] { delete_chosen_template(main_window, editor, combo); });
}

void on_template_chosen(CorvanaApp* main_window, QTextEdit* editor, const QString& name) {
  main_window->ent_subject->setText(name);
  editor->setHtml(template_store::html_of(load_data_from_json(), name).value_or(QString()));
}

void save_current_template(CorvanaApp* main_window, QTextEdit* editor, QComboBox* combo) {
  const QString name = main_window->ent_subject->text();
  const QString html = editor->toHtml();
  if (!write_succeeded(main_window, [&] { template_store::save_template(TEMPLATE_FILE(), name, html); })) return;
  load_templates_to_combo(combo);
  dialogs::information(main_window, QStringLiteral("Thành công"), QStringLiteral("Đã lưu!"));
}

void delete_chosen_template(CorvanaApp* main_window, QTextEdit* editor, QComboBox* combo) {
  const QString name = combo->currentText();
  if (!write_succeeded(main_window, [&] { template_store::delete_template(TEMPLATE_FILE(), name); })) return;
  load_templates_to_combo(combo);
  editor->clear();
}

void custom_paste(QTextEdit* editor) {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (data && data->hasHtml())
    editor->insertHtml(data->html());
  else
    editor->insertPlainText(QApplication::clipboard()->text());
}

namespace {

// The window, frame included, within the available area of the screen that
// shows `main_window`, centred on it as far as the area allows; shrunk when
// the area is smaller.
void place_on_screen_of(QWidget* window, const QWidget* main_window) {
  const QScreen* screen = main_window->screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QRect frame = window->frameGeometry(), inner = window->geometry();
  const QMargins decoration(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                            frame.bottom() - inner.bottom());
  const QSize room = area.marginsRemoved(decoration).size();
  window->resize(window->size().boundedTo(room).expandedTo(window->minimumSize()));
  QRect placed(QPoint(), window->size().grownBy(decoration));
  placed.moveCenter(main_window->frameGeometry().center());
  placed.moveLeft(std::max(area.left(), std::min(placed.left(), area.right() - placed.width() + 1)));
  placed.moveTop(std::max(area.top(), std::min(placed.top(), area.bottom() - placed.height() + 1)));
  window->move(placed.topLeft());
}

}  // namespace

void set_split_window_maker(SplitWindowMaker maker) { split_window_maker() = std::move(maker); }

void open_tach_file_ui(CorvanaApp* main_window) {
  if (!main_window->tach_file_window) {
    if (!split_window_maker()) return;
    main_window->tach_file_window = split_window_maker()();
    if (!main_window->tach_file_window) return;
  }
  // Placed again once shown: only then does every platform know the frame.
  const bool placing = !main_window->tach_file_window->isVisible();
  if (placing) place_on_screen_of(main_window->tach_file_window, main_window);
  main_window->tach_file_window->show();
  if (placing) place_on_screen_of(main_window->tach_file_window, main_window);
  main_window->tach_file_window->raise();
  main_window->tach_file_window->activateWindow();
}

bool chay_trinh_soan_thao_vao_layout(CorvanaApp* main_window, QVBoxLayout* layout) {
  take_down(layout);

  const TemplateBar bar = build_template_bar();

  auto* editor = new QTextEdit;
  editor->setAcceptRichText(true);
  editor->setObjectName(QStringLiteral("main_editor"));
  editor->setFont(QFont(QStringLiteral("Segoe UI"), 11));

  auto* paste = new QShortcut(QKeySequence(QStringLiteral("Ctrl+V")), editor);
  QObject::connect(paste, &QShortcut::activated, editor, [editor] { custom_paste(editor); });

  auto* config_frame = new QFrame;
  config_frame->setObjectName(QStringLiteral("config_frame"));
  auto* config_layout = new QVBoxLayout(config_frame);
  config_layout->addWidget(rich_label(QStringLiteral("<b>➕ Chèn dữ liệu động:</b>")));
  auto* grid_frame = new QFrame;
  grid_frame->setObjectName(QStringLiteral("grid_frame"));
  auto* grid = new QGridLayout(grid_frame);
  for (int n = 1; n <= 10; ++n) {
    auto* button = new QPushButton(QStringLiteral("➕ [DATA%1]").arg(n));
    const QString placeholder = QStringLiteral("<DATA%1>").arg(n);
    QObject::connect(button, &QPushButton::clicked, editor, [editor, placeholder] {
      editor->insertPlainText(placeholder);
      editor->setFocus();
    });
    grid->addWidget(button, (n - 1) / 5, (n - 1) % 5);
  }
  config_layout->addWidget(grid_frame);

  auto* btn_toggle_table_block = new QPushButton(QStringLiteral("📊 Cấu hình chèn Bảng Dữ Liệu từ Excel"));
  btn_toggle_table_block->setObjectName(QStringLiteral("btn_toggle_table_block"));
  btn_toggle_table_block->setStyleSheet(TABLE_TOGGLE_STYLE);
  auto* table_config_frame = new QFrame;
  table_config_frame->setObjectName(QStringLiteral("table_config_frame"));
  auto* table_layout = new QVBoxLayout(table_config_frame);
  auto* table_widget = new table::TableConfigWidget(main_window, editor);
  table_layout->addWidget(table_widget);
  table_config_frame->hide();
  QObject::connect(btn_toggle_table_block, &QPushButton::clicked, table_widget, [table_config_frame, table_widget] {
    toggle_visible(table_config_frame);
    table_widget->update_config();
  });

  auto* btn_tach_file = new QPushButton(QStringLiteral("✂️ Cấu hình tách file excel"));
  btn_tach_file->setObjectName(QStringLiteral("btn_tach_file"));
  btn_tach_file->setStyleSheet(SPLIT_BUTTON_STYLE);
  QObject::connect(btn_tach_file, &QPushButton::clicked, main_window,
                   [main_window] { open_tach_file_ui(main_window); });

  auto* btn_toggle = new QPushButton(QStringLiteral("🛠️ Tùy chỉnh soạn thảo"));
  btn_toggle->setObjectName(QStringLiteral("btn_toggle"));
  auto* ribbon_frame = new QFrame;
  ribbon_frame->setObjectName(QStringLiteral("ribbon_frame"));
  ribbon::tao_ribbon_cho_editor(ribbon_frame, editor);
  ribbon_frame->hide();
  QObject::connect(btn_toggle, &QPushButton::clicked, ribbon_frame, [ribbon_frame] { toggle_visible(ribbon_frame); });

  layout->addWidget(bar.menu_frame);
  layout->addWidget(config_frame);
  layout->addWidget(btn_toggle_table_block);
  layout->addWidget(table_config_frame);
  layout->addWidget(btn_tach_file);
  layout->addWidget(rich_label(QStringLiteral("<b>Nội dung Email:</b>")));
  layout->addWidget(btn_toggle);
  layout->addWidget(ribbon_frame);
  layout->addWidget(editor, 1);

  bind_template_bar(bar, main_window, editor);
  return true;
}

}  // namespace bodyemail
