#pragma once

#include <QString>
#include <functional>

#include "composer/template_store.h"

class CorvanaApp;
class QComboBox;
class QFrame;
class QPushButton;
class QTextEdit;
class QVBoxLayout;
class QWidget;

// The composer: the rich-text editor "main_editor" on page 1 of the main
// window's stack, with the template bar, the placeholder buttons, the table
// configuration panel and the formatting toolbar around it.
namespace bodyemail {

// The application data folder and the template file in it, from APPDATA as
// the program found it.
QString APP_DATA_DIR();
QString TEMPLATE_FILE();

// Builds the composer into the (vertical) layout of page 1, replacing what the
// layout held. Always succeeds.
bool chay_trinh_soan_thao_vao_layout(CorvanaApp* main_window, QVBoxLayout* layout);

// Pastes the clipboard at the editor's cursor: its HTML when it offers some,
// else its plain text.
void custom_paste(QTextEdit* editor);

// The split window belongs to another feature; whoever connects the features
// tells the composer how to make one. Without a maker the split button does
// nothing.
using SplitWindowMaker = std::function<QWidget*()>;
void set_split_window_maker(SplitWindowMaker maker);

// Shows the split window, making it on first use and keeping it on the main
// window across composers.
void open_tach_file_ui(CorvanaApp* main_window);

// The template store as the template bar sees it.
template_store::Templates load_data_from_json();
void load_templates_to_combo(QComboBox* combo);

// The template bar: the first row of the composer.
struct TemplateBar {
  QFrame* menu_frame = nullptr;
  QComboBox* combo_templates = nullptr;
  QPushButton* btn_save = nullptr;
  QPushButton* btn_delete = nullptr;
};

// Builds the bar and lists the stored names; binds nothing yet.
TemplateBar build_template_bar();

// Binds the choice, save and delete handlers below.
void bind_template_bar(const TemplateBar& bar, CorvanaApp* main_window, QTextEdit* editor);

// A name chosen in the combo: when the subject or the editor holds work not
// saved as a template, asks first; declined, the combo goes back to what the
// editor shows. Then on_template_chosen.
void choose_template(CorvanaApp* main_window, QTextEdit* editor, QComboBox* combo, const QString& name);
// The subject takes the name, the editor its HTML.
void on_template_chosen(CorvanaApp* main_window, QTextEdit* editor, const QString& name);
// "💾 Lưu": stores the editor's HTML under the subject text, asking first
// when that name is stored already.
void save_current_template(CorvanaApp* main_window, QTextEdit* editor, QComboBox* combo);
// "🗑️ Xóa": with a template chosen, asks, then removes it from the store;
// the subject and the editor keep what they hold. With none chosen, says so
// and changes nothing.
void delete_chosen_template(CorvanaApp* main_window, QTextEdit* editor, QComboBox* combo);

// At start: a template file that can't be read is copied aside and the store
// starts empty, with a warning naming the copy (as a damaged workspace gets).
void warn_if_store_damaged(CorvanaApp* main_window);

}  // namespace bodyemail
