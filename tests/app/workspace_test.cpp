#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <memory>

#include "app/wiring.h"
#include "merge/table_config_widget.h"
#include "support/scoped.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"
#include "ui/workspace.h"
#include "ui/workspace_file.h"

namespace {

// The program's main window in a data folder of the test's own, opened and
// closed as the program does it.
class Workspace : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(QDir().mkpath(dir.filePath("Brevantis"))); }

  std::unique_ptr<CorvanaApp> open() {
    std::unique_ptr<CorvanaApp> window(wiring::make_main_window());
    window->show();
    return window;
  }
  // Closes as the user does; true when the window went.
  static bool close(CorvanaApp& window) {
    const bool closed = window.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return closed;
  }

  QString file() const { return dir.filePath("Brevantis/workspace.json"); }
  static QTextEdit* editor(const CorvanaApp& window) {
    const auto editors = window.stack->widget(1)->findChildren<QTextEdit*>("main_editor");
    return editors.isEmpty() ? nullptr : editors.last();
  }
  static table::TableConfigWidget* panel(const CorvanaApp& window) {
    const auto panels = window.stack->widget(1)->findChildren<table::TableConfigWidget*>();
    return panels.isEmpty() ? nullptr : panels.last();
  }
  static workspace::Keeper* keeper(const CorvanaApp& window) { return window.findChild<workspace::Keeper*>(); }

  QTemporaryDir dir;
  test_support::ScopedEnv appdata{"APPDATA", dir.path().toUtf8()};
  test_support::ScopedValue<int> quick_saves{workspace::Keeper::SAVE_DELAY_MS, 10};
};

TEST_F(Workspace, EveryFieldComesBackAfterARestart) {
  std::unique_ptr<CorvanaApp> first = open();
  QStringList row_a{"an@example.com", "ketoan@example.com", "a.pdf", "", "", "", "Anh", "Nguyễn Văn An"};
  while (row_a.size() < 16) row_a << QString();
  QStringList row_b = row_a;
  row_b[0] = "binh@example.com";
  row_b[7] = "Trần \"Bình\"\nhai dòng";
  giaodien::set_grid_rows(first->tree, {row_a + QStringList{"Chờ gửi"}, row_b + QStringList{"Đã gửi"}});
  first->ent_subject->setText("Thư mời – tháng 1");
  first->static_files.front()->setText("/tmp/chung.pdf");
  first->add_static_file_row("/tmp/hai.pdf");
  first->add_static_file_row();
  first->ent_dynamic_folder->setText("/tmp/từng dòng");
  first->ent_timer->setText("12");
  first->ent_rate->setText("30");
  first->tree->setColumnHidden(1, true);
  first->tree->setColumnHidden(7, false);
  first->kich_hoat_soan_thao();
  editor(*first)->setHtml("<p>Chào <b>[DATA1]</b> [DATA2]</p><p>[TABLE]</p>");
  dialogs::scripted::answer_path("/data/nguồn/bảng giá.xlsx");
  panel(*first)->browse_excel();
  panel(*first)->ent_header->setText(" A1:K2 ");
  panel(*first)->ent_data->setText("A3:K10");
  panel(*first)->combo_filter_col->setCurrentIndex(2);
  panel(*first)->combo_data_var->setCurrentIndex(3);
  const workspace_file::Workspace before = workspace::capture(first.get());
  ASSERT_TRUE(close(*first));
  first.reset();

  std::unique_ptr<CorvanaApp> second = open();
  EXPECT_TRUE(workspace::capture(second.get()) == before) << workspace_file::serialise(before).toStdString();
  // As the user sees it again.
  EXPECT_EQ(second->tree->rowCount(), 2);
  EXPECT_EQ(giaodien::row_status(second->tree, 1), "Đã gửi");
  EXPECT_EQ(second->tree->item(1, 7)->text(), "Trần \"Bình\"\nhai dòng");
  EXPECT_EQ(second->static_files.size(), 3);
  EXPECT_EQ(second->stack->currentIndex(), 1);
  EXPECT_EQ(editor(*second)->toPlainText(), "Chào [DATA1] [DATA2]\n[TABLE]");
  EXPECT_EQ(panel(*second)->ent_excel->text(), "bảng giá.xlsx");
  EXPECT_EQ(panel(*second)->combo_data_var->currentText(), "DATA 4");
  ASSERT_TRUE(second->table_config);
  EXPECT_EQ(second->table_config->excel_path, "/data/nguồn/bảng giá.xlsx");
  EXPECT_EQ(second->table_config->header_range, "A1:K2");
  EXPECT_EQ(second->table_config->filter_col_idx, 2);
  EXPECT_TRUE(second->table_config->active);
  EXPECT_TRUE(second->tree->isColumnHidden(1));
  EXPECT_FALSE(second->tree->isColumnHidden(7));
}

TEST_F(Workspace, TheListsColumnNamesAndHandSizedWidthsAreShownAndComeBack) {
  const QString list = dir.filePath("danh sách.csv");
  test_support::write_file(list, "To,CC,F1,F2,F3,F4,Họ tên,Số tiền,,Ghi chú\nan@example.com,,,,,,An,500,x,y\n");
  std::unique_ptr<CorvanaApp> first = open();
  first->kich_hoat_soan_thao();  // built before the import: its buttons follow it
  dialogs::scripted::answer_path(list);
  QTest::mouseClick(first->btn_import, Qt::LeftButton);
  ASSERT_EQ(first->tree->rowCount(), 1);

  const auto tooltips = [](const CorvanaApp& window) {
    QStringList seen;
    for (int n = 1; n <= 10; ++n) {
      QString button_tip = "<no button>";
      for (auto* button : window.stack->widget(1)->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("➕ [DATA%1]").arg(n)) button_tip = button->toolTip();
      const QString header_tip = window.tree->horizontalHeaderItem(giaodien::data_column(n))->toolTip();
      seen << (header_tip == button_tip ? header_tip : header_tip + " | " + button_tip);
    }
    return seen;
  };
  const QStringList expected{"Data 1 — Họ tên", "Data 2 — Số tiền", "", "Data 4 — Ghi chú", "", "", "", "", "", ""};
  EXPECT_EQ(tooltips(*first), expected);

  first->tree->setColumnHidden(giaodien::data_column(1), false);
  first->tree->horizontalHeader()->resizeSection(giaodien::TO_COLUMN, 260);  // dragged by the user
  const QList<int> widths = first->column_widths();
  ASSERT_EQ(widths.size(), 17);
  EXPECT_EQ(widths[giaodien::TO_COLUMN], 260);
  ASSERT_TRUE(close(*first));
  first.reset();

  std::unique_ptr<CorvanaApp> second = open();
  EXPECT_EQ(tooltips(*second), expected);
  EXPECT_EQ(second->column_widths(), widths);
  // A new list brings its own names; Refresh takes them away with the rows.
  test_support::write_file(list, "To,CC,F1,F2,F3,F4,Khách hàng\nb@example.com,,,,,,B\n");
  dialogs::scripted::answer_path(list);
  QTest::mouseClick(second->btn_import, Qt::LeftButton);
  EXPECT_EQ(tooltips(*second).front(), "Data 1 — Khách hàng");
  EXPECT_EQ(tooltips(*second)[1], "");
  dialogs::scripted::answer_button(QMessageBox::Yes);
  QTest::mouseClick(second->btn_refresh, Qt::LeftButton);
  EXPECT_EQ(second->tree->horizontalHeaderItem(giaodien::data_column(1))->toolTip(), "");
  EXPECT_TRUE(second->data_names().isEmpty());
}

TEST_F(Workspace, SavedAMomentAfterAChangeAndEmptiedByRefresh) {
  std::unique_ptr<CorvanaApp> window = open();
  giaodien::set_grid_rows(window->tree, {QStringList(16, "x") + QStringList{"Chờ gửi"}});
  window->ent_subject->setText("đang soạn");
  window->kich_hoat_soan_thao();
  editor(*window)->setPlainText("nội dung");
  const auto saved = [&] {
    keeper(*window)->wait_for_writes();
    return workspace_file::read(file()).workspace;
  };
  QTRY_VERIFY(saved() && saved()->subject == "đang soạn" && saved()->composer);
  EXPECT_EQ(saved()->rows.size(), 1u);

  dialogs::scripted::answer_button(QMessageBox::Yes);  // the refresh's question
  QTest::mouseClick(window->btn_refresh, Qt::LeftButton);
  QTRY_VERIFY(saved() && saved()->rows.empty());
  EXPECT_TRUE(saved()->subject.isEmpty());
  EXPECT_FALSE(saved()->composer);
  EXPECT_EQ(saved()->delay, "5");  // the refresh keeps the delay, and so does the file
}

TEST_F(Workspace, DamagedFileIsSetAsideAndTheProgramStartsEmpty) {
  const std::vector<std::pair<const char*, QByteArray>> cases = {
      {"not JSON", "{\"version\": 1, \"rows\": [["},
      {"not an object", "[1, 2]"},
      {"unknown version", "{\"version\": 7}"},
      {"a row of the wrong width", "{\"version\": 1, \"rows\": [[\"a\", \"b\"]]}"},
      {"a field of the wrong kind", "{\"version\": 1, \"subject\": 5}"},
      {"a column out of range", "{\"version\": 1, \"visible_columns\": [40]}"},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    dialogs::scripted::clear();
    QFile::remove(file());
    QFile::remove(file() + ".bak");
    test_support::write_file(file(), bytes);

    std::unique_ptr<CorvanaApp> window = open();
    ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
    const dialogs::Shown& box = dialogs::scripted::shown().front();
    EXPECT_EQ(box.kind, dialogs::Kind::warning);
    EXPECT_EQ(box.title, "Cảnh báo");
    EXPECT_TRUE(box.text.contains(QDir::toNativeSeparators(file() + ".bak"))) << box.text.toStdString();
    EXPECT_EQ(test_support::read_file(file() + ".bak"), bytes);
    EXPECT_EQ(window->tree->rowCount(), 0);
    EXPECT_EQ(window->stack->currentIndex(), 0);

    // Work goes on and is kept; the damaged copy stays as it was.
    window->ent_subject->setText("mới");
    ASSERT_TRUE(close(*window));
    EXPECT_EQ(workspace_file::read(file()).workspace->subject, "mới");
    EXPECT_EQ(test_support::read_file(file() + ".bak"), bytes);
  }
}

TEST_F(Workspace, AFileThatCannotBeSetAsideIsNeverWrittenOver) {
  // A folder in the file's place: unreadable, and no copy can be made of it.
  ASSERT_TRUE(QDir().mkpath(file() + "/inside"));
  test_support::write_file(file() + "/inside/kept", "kept");

  std::unique_ptr<CorvanaApp> window = open();
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  EXPECT_TRUE(dialogs::scripted::shown().front().text.contains("sẽ không được lưu"))
      << dialogs::scripted::shown().front().text.toStdString();
  window->ent_subject->setText("mới");
  EXPECT_TRUE(close(*window));
  EXPECT_EQ(dialogs::scripted::shown().size(), 1u) << "closing says nothing more";
  EXPECT_EQ(test_support::read_file(file() + "/inside/kept"), "kept");
}

TEST_F(Workspace, DamagedTemplateStoreIsSetAsideAtStartWithAWarning) {
  const QString store = dir.filePath("Brevantis/templates.json");
  test_support::write_file(store, "{\"Thư mời\": \"<p>cut off");

  std::unique_ptr<CorvanaApp> window = open();
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  const dialogs::Shown& box = dialogs::scripted::shown().front();
  EXPECT_EQ(box.kind, dialogs::Kind::warning);
  EXPECT_EQ(box.parent, window.get());
  EXPECT_EQ(box.title, "Cảnh báo");
  EXPECT_EQ(box.text, "Không đọc được kho mẫu đã lưu (file " + QDir::toNativeSeparators(store) +
                          " bị hỏng). File cũ được giữ lại tại " + QDir::toNativeSeparators(store + ".bak") +
                          ". Chương trình bắt đầu với kho mẫu trống.");
  EXPECT_EQ(test_support::read_file(store + ".bak"), "{\"Thư mời\": \"<p>cut off");
  EXPECT_EQ(test_support::read_file(store), "{}");
  ASSERT_TRUE(close(*window));

  // Said once: the next start finds an empty store and no second copy is made.
  dialogs::scripted::clear();
  window = open();
  EXPECT_TRUE(dialogs::scripted::shown().empty());
  EXPECT_FALSE(QFile::exists(store + ".bak1"));
  ASSERT_TRUE(close(*window));
}

TEST_F(Workspace, ATemplateStoreThatCannotBeSetAsideIsSaidAndLeftAlone) {
  const QString store = dir.filePath("Brevantis/templates.json");
  ASSERT_TRUE(QDir().mkpath(store + "/inside"));
  test_support::write_file(store + "/inside/kept", "kept");

  std::unique_ptr<CorvanaApp> window = open();
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  const QString text = dialogs::scripted::shown().front().text;
  EXPECT_TRUE(text.startsWith("Không đọc được kho mẫu đã lưu (file " + QDir::toNativeSeparators(store) +
                              " bị hỏng) và không sao lưu được file đó: "))
      << text.toStdString();
  EXPECT_EQ(test_support::read_file(store + "/inside/kept"), "kept");
  ASSERT_TRUE(close(*window));
}

}  // namespace
