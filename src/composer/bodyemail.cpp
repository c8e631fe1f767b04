#include "composer/bodyemail.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "composer/ribbon.h"
#include "merge/table_config_widget.h"
#include "platform/paths.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"
#include "ui/inert_text_edit.h"
#include "ui/screen_fit.h"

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

// The editor takes Ctrl+V for its own paste before any shortcut sees it;
// leaving the key unclaimed lets the composer's paste shortcut run with the
// editor focused too.
class PasteKeyToShortcut : public QObject {
 public:
  PasteKeyToShortcut(QShortcut* paste, QObject* parent) : QObject(parent), paste_(paste) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ShortcutOverride &&
        QKeySequence(static_cast<QKeyEvent*>(event)->keyCombination()) == paste_->key())
      return true;  // not accepted: the shortcut map goes on to the shortcut
    return QObject::eventFilter(watched, event);
  }

 private:
  QShortcut* paste_;
};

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

QString APP_DATA_DIR() { return paths::app_data_dir(); }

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
  // A long name must not widen the composer past its pane: the combo keeps
  // room for about this many letters and shows the whole name as its tooltip.
  bar.combo_templates->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  bar.combo_templates->setMinimumContentsLength(16);
  bar.combo_templates->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  QObject::connect(bar.combo_templates, &QComboBox::currentTextChanged, bar.combo_templates,
                   [combo = bar.combo_templates](const QString& name) { combo->setToolTip(giaodien::plain_tooltip(name)); });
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
  QObject::connect(combo, &QComboBox::currentTextChanged, editor, [main_window, editor, combo](const QString& name) {
    choose_template(main_window, editor, combo, name);
  });
  QObject::connect(bar.btn_save, &QPushButton::clicked, editor,
                   [main_window, editor, combo] { save_current_template(main_window, editor, combo); });
  QObject::connect(bar.btn_delete, &QPushButton::clicked, editor,
                   [main_window, editor, combo] { delete_chosen_template(main_window, editor, combo); });
}

namespace {

// What the subject and the editor held when a template was last chosen or
// saved: what they hold beyond it is the user's unsaved work.
constexpr const char* KEPT_SUBJECT = "brevantis_kept_subject";
constexpr const char* KEPT_HTML = "brevantis_kept_html";

void remember_as_kept(const CorvanaApp* main_window, QTextEdit* editor) {
  editor->setProperty(KEPT_SUBJECT, main_window->ent_subject->text());
  editor->setProperty(KEPT_HTML, editor->toHtml());
}

// The window's work no longer matches any stored template.
void forget_kept(QTextEdit* editor) {
  editor->setProperty(KEPT_SUBJECT, QVariant());
  editor->setProperty(KEPT_HTML, QVariant());
}

bool holds_unsaved_work(const CorvanaApp* main_window, const QTextEdit* editor) {
  const QString subject = main_window->ent_subject->text();
  if (subject.isEmpty() && editor->document()->isEmpty()) return false;
  const QVariant kept_html = editor->property(KEPT_HTML);
  return !kept_html.isValid() || subject != editor->property(KEPT_SUBJECT).toString() ||
         editor->toHtml() != kept_html.toString();
}

bool confirmed(CorvanaApp* main_window, const QString& text) {
  return dialogs::question(main_window, QStringLiteral("Xác nhận"), text, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) == QMessageBox::Yes;
}

// The combo's index while its choice is what the editor shows.
constexpr const char* SHOWN_INDEX = "brevantis_shown_index";

}  // namespace

void choose_template(CorvanaApp* main_window, QTextEdit* editor, QComboBox* combo, const QString& name) {
  if (holds_unsaved_work(main_window, editor) &&
      !confirmed(main_window, QStringLiteral("Thay nội dung đang soạn bằng mẫu \"%1\"?").arg(name))) {
    // The combo goes back to what the editor still shows.
    const QSignalBlocker quiet(combo);
    const QVariant shown = combo->property(SHOWN_INDEX);
    combo->setCurrentIndex(shown.isValid() ? shown.toInt() : -1);
    return;
  }
  on_template_chosen(main_window, editor, name);
  combo->setProperty(SHOWN_INDEX, combo->currentIndex());
}

void on_template_chosen(CorvanaApp* main_window, QTextEdit* editor, const QString& name) {
  main_window->ent_subject->setText(name);
  editor->setHtml(template_store::html_of(load_data_from_json(), name).value_or(QString()));
  remember_as_kept(main_window, editor);
}

void save_current_template(CorvanaApp* main_window, QTextEdit* editor, QComboBox* combo) {
  const QString name = main_window->ent_subject->text();
  if (template_store::html_of(load_data_from_json(), name) &&
      !confirmed(main_window, QStringLiteral("Ghi đè mẫu \"%1\"?").arg(name)))
    return;
  const QString html = editor->toHtml();
  if (!write_succeeded(main_window, [&] { template_store::save_template(TEMPLATE_FILE(), name, html); })) return;
  remember_as_kept(main_window, editor);
  load_templates_to_combo(combo);
  dialogs::information(main_window, QStringLiteral("Thành công"), QStringLiteral("Đã lưu!"));
}

void delete_chosen_template(CorvanaApp* main_window, QTextEdit* editor, QComboBox* combo) {
  if (combo->currentIndex() < 0) {
    dialogs::information(main_window, QStringLiteral("Thông báo"), QStringLiteral("Chưa chọn mẫu nào để xóa."));
    return;
  }
  const QString name = combo->currentText();
  if (!confirmed(main_window, QStringLiteral("Xóa mẫu \"%1\"?").arg(name))) return;
  if (!write_succeeded(main_window, [&] { template_store::delete_template(TEMPLATE_FILE(), name); })) return;
  // Relisted without the choice handler: the subject and the editor keep the
  // work, which is now stored nowhere, so choosing another template asks.
  {
    const QSignalBlocker quiet(combo);
    load_templates_to_combo(combo);
  }
  combo->setProperty(SHOWN_INDEX, combo->currentIndex());
  forget_kept(editor);
}

void warn_if_store_damaged(CorvanaApp* main_window) {
  const QString file = TEMPLATE_FILE();
  try {
    const std::optional<QString> copy = template_store::set_aside_if_unreadable(file);
    if (!copy) return;
    dialogs::warning(main_window, QStringLiteral("Cảnh báo"),
                     QStringLiteral("Không đọc được kho mẫu đã lưu (file %1 bị hỏng). File cũ được giữ lại tại %2. "
                                    "Chương trình bắt đầu với kho mẫu trống.")
                         .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(*copy)));
  } catch (...) {
    dialogs::warning(main_window, QStringLiteral("Cảnh báo"),
                     QStringLiteral("Không đọc được kho mẫu đã lưu (file %1 bị hỏng) và không sao lưu được file đó: "
                                    "%2\nLưu hay xóa mẫu sẽ không ghi đè file đó khi chưa sao lưu được.")
                         .arg(QDir::toNativeSeparators(file), error::describe_current_exception()));
  }
}

void custom_paste(QTextEdit* editor) {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (data && data->hasHtml())
    editor->insertHtml(data->html());
  else
    editor->insertPlainText(QApplication::clipboard()->text());
}

void set_split_window_maker(SplitWindowMaker maker) { split_window_maker() = std::move(maker); }

void open_tach_file_ui(CorvanaApp* main_window) {
  if (!main_window->tach_file_window) {
    if (!split_window_maker()) return;
    main_window->tach_file_window = split_window_maker()();
    if (!main_window->tach_file_window) return;
  }
  // Placed again once shown: only then does every platform know the frame.
  const bool placing = !main_window->tach_file_window->isVisible();
  if (placing) screen_fit::place(main_window->tach_file_window, main_window);
  main_window->tach_file_window->show();
  if (placing) screen_fit::place(main_window->tach_file_window, main_window);
  main_window->tach_file_window->raise();
  main_window->tach_file_window->activateWindow();
}

bool chay_trinh_soan_thao_vao_layout(CorvanaApp* main_window, QVBoxLayout* layout) {
  take_down(layout);

  const TemplateBar bar = build_template_bar();

  auto* editor = new InertTextEdit;
  editor->setAcceptRichText(true);
  editor->setObjectName(QStringLiteral("main_editor"));
  editor->setFont(QFont(QStringLiteral("Segoe UI"), 11));
  // However much the panels above take, six lines stay in view (the composer
  // scrolls down to them).
  constexpr int KEPT_LINES = 6;
  editor->setMinimumHeight(KEPT_LINES * editor->fontMetrics().lineSpacing() +
                           2 * (editor->frameWidth() + static_cast<int>(editor->document()->documentMargin())));

  auto* paste = new QShortcut(QKeySequence(QStringLiteral("Ctrl+V")), editor);
  QObject::connect(paste, &QShortcut::activated, editor, [editor] { custom_paste(editor); });
  editor->installEventFilter(new PasteKeyToShortcut(paste, editor));

  auto* config_frame = new QFrame;
  config_frame->setObjectName(QStringLiteral("config_frame"));
  auto* config_layout = new QVBoxLayout(config_frame);
  config_layout->addWidget(rich_label(QStringLiteral("<b>➕ Chèn dữ liệu động:</b>")));
  auto* grid_frame = new QFrame;
  grid_frame->setObjectName(QStringLiteral("grid_frame"));
  auto* grid = new QGridLayout(grid_frame);
  // The frame around the buttons is margin enough: five buttons abreast then
  // fit the composer's narrowest pane without scrolling it sideways.
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(4);
  for (int n = 1; n <= 10; ++n) {
    auto* button = new QPushButton(QStringLiteral("➕ [DATA%1]").arg(n));
    const QString placeholder = QStringLiteral("<DATA%1>").arg(n);
    QObject::connect(button, &QPushButton::clicked, editor, [editor, placeholder] {
      editor->insertPlainText(placeholder);
      editor->setFocus();
    });
    button->setToolTip(giaodien::data_tooltip(n, main_window->data_names().value(n - 1)));
    QObject::connect(main_window, &CorvanaApp::data_names_changed, button, [main_window, button, n] {
      button->setToolTip(giaodien::data_tooltip(n, main_window->data_names().value(n - 1)));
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
  // Its long labels wrap in a narrow pane instead of scrolling the composer sideways.
  for (QLabel* label : table_widget->findChildren<QLabel*>()) label->setWordWrap(true);
  QObject::connect(main_window, &CorvanaApp::table_config_restored, table_widget,
                   &table::TableConfigWidget::show_config);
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
