#include "ui/refresh.h"

#include <QPointer>
#include <functional>
#include <vector>

#include "composer/composer_support.h"
#include "lists/myimport.h"
#include "merge/table_config_widget.h"

namespace {

class Reset : public ComposerFixture {
 protected:
  void TearDown() override {
    bodyemail::set_split_window_maker({});
    delete window.tach_file_window;
    ComposerFixture::TearDown();
  }

  void import(const QByteArray& csv) {
    const QString path = dir.filePath("list.csv");
    test_support::write_file(path, csv);
    dialogs::scripted::answer_path(path);
    myimport::import_danh_sach_email(&window);
  }
  QStringList grid_rows() const {
    QStringList rows;
    for (int r = 0; r < window.tree->rowCount(); ++r) {
      const QTableWidgetItem* item = window.tree->item(r, 0);
      rows << (item ? item->text() : QString()) + "|" + giaodien::row_status(window.tree, r);
    }
    return rows;
  }
  QStringList attachment_labels() const {
    QStringList labels;
    for (int i = 0; i < window.static_files_container->count(); ++i)
      labels << window.static_files_container->itemAt(i)->widget()->findChildren<QPushButton*>().at(0)->text();
    return labels;
  }
  void reset() { QTest::mouseClick(window.btn_refresh, Qt::LeftButton); }
};

TEST_F(Reset, EmptiesTheWorkspaceAndKeepsDelayRowsRecordSplitWindowAndColumns) {
  import("To,CC\na@example.com,\nb@example.com,c@example.com\n");
  window.ent_subject->setText("Thông báo");
  window.add_static_file_row("/docs/b.pdf");
  window.add_static_file_row("/docs/c.pdf");
  window.static_files[0]->setText("/docs/a.pdf");
  window.ent_dynamic_folder->setText("/docs/per-row");
  window.ent_timer->setText("15");
  window.current_row_index = 1;
  window.tree->setColumnHidden(6, false);
  build_composer();
  auto* panel = window.stack->widget(1)->findChild<table::TableConfigWidget*>();
  dialogs::scripted::answer_path("/data/book.xlsx");
  panel->browse_excel();
  QTest::keyClicks(panel->ent_data, "A3:K10");
  const std::optional<table::TableConfig> record = window.table_config;
  bodyemail::set_split_window_maker([] { return new QWidget; });
  click("✂️ Cấu hình tách file excel");
  QWidget* split = window.tach_file_window;
  template_store::save_template(template_file(), "kept", "<p>x</p>");
  const QByteArray store = test_support::read_file(template_file());

  dialogs::scripted::answer_button(QMessageBox::Yes);
  reset();
  run_deferred_deletes();

  EXPECT_EQ(window.tree->rowCount(), 0);
  EXPECT_TRUE(window.ent_subject->text().isEmpty());
  ASSERT_EQ(window.static_files.size(), 3);
  for (QLineEdit* field : window.static_files) EXPECT_TRUE(field->text().isEmpty());
  EXPECT_EQ(attachment_labels(), QStringList({"File 1", "File 2", "File 3"}));
  EXPECT_TRUE(window.ent_dynamic_folder->text().isEmpty());
  EXPECT_EQ(window.current_row_index, 0);
  EXPECT_EQ(window.stack->currentIndex(), 0);
  ASSERT_NE(window.stack->widget(1)->layout(), nullptr);  // kept, empty, for the next build
  EXPECT_EQ(window.stack->widget(1)->layout()->count(), 0);
  EXPECT_EQ(editor(), nullptr);

  EXPECT_EQ(window.ent_timer->text(), "15");
  ASSERT_TRUE(window.table_config.has_value());
  EXPECT_EQ(window.table_config->excel_path, record->excel_path);
  EXPECT_EQ(window.table_config->data_range, "A3:K10");
  EXPECT_TRUE(window.table_config->active);
  EXPECT_EQ(window.tach_file_window, split);
  EXPECT_TRUE(split->isVisible());
  EXPECT_FALSE(window.tree->isColumnHidden(6));
  EXPECT_EQ(test_support::read_file(template_file()), store);
}

TEST_F(Reset, WithNoComposerBuiltOnlyTheFieldsChange) {
  window.ent_subject->setText("x");
  dialogs::scripted::answer_button(QMessageBox::Yes);
  reset();
  EXPECT_TRUE(window.ent_subject->text().isEmpty());
  EXPECT_EQ(window.stack->currentIndex(), 0);
  EXPECT_EQ(window.stack->widget(1)->layout(), nullptr);
  EXPECT_FALSE(window.table_config.has_value());
}

TEST_F(Reset, NextComposerHasAFreshEditorFoundByItsName) {
  build_composer();
  editor()->setPlainText("old message");
  QPointer<QTextEdit> old_editor = editor();
  bodyemail::set_split_window_maker([] { return new QWidget; });
  click("✂️ Cấu hình tách file excel");
  QWidget* split = window.tach_file_window;

  dialogs::scripted::answer_button(QMessageBox::Yes);
  reset();
  run_deferred_deletes();
  EXPECT_TRUE(old_editor.isNull());

  build_composer();
  const auto editors = window.stack->widget(1)->findChildren<QTextEdit*>("main_editor");
  ASSERT_EQ(editors.size(), 1);
  EXPECT_TRUE(editors.front()->toPlainText().isEmpty());
  EXPECT_EQ(named<QComboBox>("combo_templates")->currentIndex(), -1);
  EXPECT_EQ(window.table_config->data_range, "");
  EXPECT_FALSE(window.table_config->active);

  split->hide();
  click("✂️ Cấu hình tách file excel");
  EXPECT_EQ(window.tach_file_window, split);
  EXPECT_TRUE(split->isVisible());
}

// Whatever the reset would destroy, it asks about first; No keeps it all.
TEST_F(Reset, AsksBeforeDestroyingTheListTheSubjectOrTheMessage) {
  struct Case {
    const char* what;
    std::function<void()> fill;
  };
  const std::vector<Case> cases = {
      {"a list with its statuses",
       [&] {
         import("To,CC\na@example.com,\n");
         giaodien::set_row_status(window.tree, 0, "Đã gửi");
       }},
      {"a subject", [&] { window.ent_subject->setText("Thông báo"); }},
      {"a message being written",
       [&] {
         build_composer();
         editor()->setPlainText("Kính gửi");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.fill();
    window.static_files[0]->setText("/docs/a.pdf");
    const QStringList rows = grid_rows();
    const QString subject = window.ent_subject->text();
    const int page = window.stack->currentIndex();
    const QString message = editor() ? editor()->toPlainText() : QString();
    dialogs::scripted::clear();

    reset();  // unanswered: No, the default
    run_deferred_deletes();

    ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
    const dialogs::Shown& box = dialogs::scripted::shown().front();
    EXPECT_EQ(box.kind, dialogs::Kind::question);
    EXPECT_EQ(box.parent, &window);
    EXPECT_EQ(box.title, "Làm mới");
    EXPECT_EQ(box.text, "Làm mới sẽ xóa danh sách, tiêu đề và nội dung thư đang soạn. Tiếp tục?");
    EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.default_button, QMessageBox::No);
    EXPECT_EQ(grid_rows(), rows);
    EXPECT_EQ(window.ent_subject->text(), subject);
    EXPECT_EQ(window.static_files[0]->text(), "/docs/a.pdf");
    EXPECT_EQ(window.stack->currentIndex(), page);
    EXPECT_EQ(editor() ? editor()->toPlainText() : QString(), message);

    dialogs::scripted::clear();
    dialogs::scripted::answer_button(QMessageBox::Yes);
    reset();
    run_deferred_deletes();
    EXPECT_EQ(dialogs::scripted::shown().size(), 1u);
    EXPECT_TRUE(grid_rows().isEmpty());
    EXPECT_TRUE(window.ent_subject->text().isEmpty());
    EXPECT_TRUE(window.static_files[0]->text().isEmpty());
    EXPECT_EQ(window.stack->currentIndex(), 0);
    EXPECT_EQ(editor(), nullptr);
  }
}

// Attachment fields, the folder and an empty composer are quickly set again:
// no question.
TEST_F(Reset, WithNothingToLoseResetsAtOnce) {
  build_composer();
  window.static_files[0]->setText("/docs/a.pdf");
  window.ent_dynamic_folder->setText("/docs/per-row");

  reset();
  run_deferred_deletes();

  EXPECT_TRUE(dialogs::scripted::shown().empty());
  EXPECT_TRUE(window.static_files[0]->text().isEmpty());
  EXPECT_TRUE(window.ent_dynamic_folder->text().isEmpty());
  EXPECT_EQ(window.stack->currentIndex(), 0);
  EXPECT_EQ(editor(), nullptr);
}

TEST_F(Reset, ImportAfterAResetFillsTheGridAgain) {
  import("To,CC\na@example.com,\nb@example.com,\n");
  ASSERT_EQ(grid_rows(), QStringList({"a@example.com|Chờ gửi", "b@example.com|Chờ gửi"}));
  dialogs::scripted::answer_button(QMessageBox::Yes);
  reset();
  EXPECT_TRUE(grid_rows().isEmpty());
  import("To,CC\nc@example.com,\n");
  EXPECT_EQ(grid_rows(), QStringList({"c@example.com|Chờ gửi"}));
}

}  // namespace
