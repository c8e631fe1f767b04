#include "merge/table_config_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <memory>

#include "app/wiring.h"
#include "support/scoped.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

namespace {

// The record as one comparable line.
QString record(const std::optional<table::TableConfig>& c) {
  if (!c) return QStringLiteral("<none>");
  return QStringLiteral("%1|%2|%3|%4|%5|%6")
      .arg(c->excel_path, c->header_range, c->data_range)
      .arg(c->filter_col_idx)
      .arg(c->data_var_idx)
      .arg(c->active ? "active" : "inactive");
}

// The panel as the composer holds it: beside the editor in a shown window.
class TableConfigPanel : public testing::Test {
 protected:
  void SetUp() override {
    dialogs::scripted::clear();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* layout = new QVBoxLayout(window.stack->widget(1));
    editor = new QTextEdit;
    panel = new table::TableConfigWidget(&window, editor);
    layout->addWidget(panel);
    layout->addWidget(editor);
    window.stack->setCurrentIndex(1);
  }
  void TearDown() override { dialogs::scripted::clear(); }

  QPushButton* button(const QString& text) const {
    for (auto* b : panel->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  void choose_workbook(const QString& path) {
    dialogs::scripted::answer_path(path);
    QTest::mouseClick(button("📁 Chọn File"), Qt::LeftButton);
  }
  void retype(QLineEdit* field, const QString& text) {
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
  }

  CorvanaApp window;
  QTextEdit* editor = nullptr;
  table::TableConfigWidget* panel = nullptr;
};

TEST_F(TableConfigPanel, NewPanelWritesTheDefaultRecordAndShowsAnEmptyForm) {
  EXPECT_EQ(record(window.table_config), "|||0|1|inactive");

  auto* grid = qobject_cast<QGridLayout*>(panel->layout()->itemAt(0)->layout());
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(panel->layout()->contentsMargins(), QMargins(10, 10, 10, 10));
  EXPECT_EQ(grid->spacing(), 8);
  const QStringList labels = {"<b>File Excel nguồn:</b>", "<b>Vùng tiêu đề (Ví dụ: A1:K2):</b>",
                              "<b>Vùng dữ liệu (trừ tiêu đề Ví dụ: A3:K10):</b>",
                              "<b>Vị trí cột filter theo dữ liệu động (cột tiêu đề đầu tiên là 1):</b>",
                              "<b>Giá trị filter theo dữ liệu động lấy từ biến:</b>"};
  for (int row = 0; row < labels.size(); ++row) {
    auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(row, 0)->widget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), labels[row]);
    EXPECT_EQ(label->textFormat(), Qt::RichText);
  }
  EXPECT_EQ(grid->itemAtPosition(0, 1)->widget(), panel->ent_excel);
  EXPECT_EQ(grid->itemAtPosition(0, 2)->widget(), button("📁 Chọn File"));
  EXPECT_TRUE(panel->ent_excel->isReadOnly());
  EXPECT_TRUE(panel->ent_excel->text().isEmpty());
  for (const auto& [field, row, placeholder] :
       {std::tuple{panel->ent_header, 1, "A1:K2"}, std::tuple{panel->ent_data, 2, "A3:K10"}}) {
    EXPECT_EQ(field->placeholderText(), placeholder);
    EXPECT_TRUE(field->text().isEmpty());
    int r, c, rows, columns;
    grid->getItemPosition(grid->indexOf(field), &r, &c, &rows, &columns);
    EXPECT_EQ(QList<int>({r, c, rows, columns}), QList<int>({row, 1, 1, 2}));
  }

  QStringList columns, variables;
  for (int i = 0; i < panel->combo_filter_col->count(); ++i) columns << panel->combo_filter_col->itemText(i);
  for (int i = 0; i < panel->combo_data_var->count(); ++i) variables << panel->combo_data_var->itemText(i);
  ASSERT_EQ(columns.size(), 30);
  EXPECT_EQ(columns.front(), "1");
  EXPECT_EQ(columns.back(), "30");
  EXPECT_EQ(variables, QStringList({"DATA 1", "DATA 2", "DATA 3", "DATA 4", "DATA 5", "DATA 6", "DATA 7", "DATA 8",
                                    "DATA 9", "DATA 10"}));
  EXPECT_EQ(panel->combo_filter_col->currentText(), "1");
  EXPECT_EQ(panel->combo_data_var->currentText(), "DATA 1");

  QPushButton* insert = button("➕ Chèn thẻ [TABLE] vào vị trí con trỏ");
  ASSERT_NE(insert, nullptr);
  EXPECT_EQ(panel->layout()->itemAt(1)->widget(), insert);
  EXPECT_EQ(insert->styleSheet(),
            "background-color: #2196f3; color: white; font-weight: bold; padding: 6px; border-radius: 4px;");
}

TEST_F(TableConfigPanel, EveryChangeRewritesTheWholeRecord) {
  // Each step as the user does it, then the record it leaves.
  const std::vector<std::pair<std::function<void()>, QString>> steps = {
      {[&] { QTest::keyClicks(panel->ent_data, "  A3:K10 "); }, "||A3:K10|0|1|inactive"},
      {[&] { choose_workbook("/home/u/Báo cáo/số liệu.xlsx"); }, "/home/u/Báo cáo/số liệu.xlsx||A3:K10|0|1|active"},
      {[&] { QTest::keyClicks(panel->ent_header, " A1:K2"); }, "/home/u/Báo cáo/số liệu.xlsx|A1:K2|A3:K10|0|1|active"},
      {[&] { retype(panel->ent_header, ""); }, "/home/u/Báo cáo/số liệu.xlsx||A3:K10|0|1|active"},
      {[&] { panel->combo_filter_col->setCurrentText("3"); }, "/home/u/Báo cáo/số liệu.xlsx||A3:K10|2|1|active"},
      {[&] { panel->combo_data_var->setCurrentText("DATA 4"); }, "/home/u/Báo cáo/số liệu.xlsx||A3:K10|2|4|active"},
      {[&] { retype(panel->ent_data, "   "); }, "/home/u/Báo cáo/số liệu.xlsx|||2|4|inactive"},
      {[&] { choose_workbook(""); }, "/home/u/Báo cáo/số liệu.xlsx|||2|4|inactive"},  // cancelled
      {[&] { choose_workbook("/data/other.xls"); }, "/data/other.xls|||2|4|inactive"},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].first();
    EXPECT_EQ(record(window.table_config), steps[i].second) << "step " << i;
  }
  EXPECT_EQ(panel->ent_excel->text(), "other.xls");
  EXPECT_EQ(panel->excel_path, "/data/other.xls");
}

TEST_F(TableConfigPanel, WorkbookDialogShowsOnlyTheFileNameInTheField) {
  choose_workbook("/home/u/Báo cáo/số liệu.xlsx");
  EXPECT_EQ(panel->ent_excel->text(), "số liệu.xlsx");

  const auto& shown = dialogs::scripted::shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, dialogs::Kind::open_file);
  EXPECT_EQ(shown[0].parent, panel);
  EXPECT_EQ(shown[0].title, "Chọn file Excel nguồn");
  EXPECT_TRUE(shown[0].directory.isEmpty());
  EXPECT_EQ(shown[0].filter, "Excel Files (*.xlsx *.xls)");
}

TEST_F(TableConfigPanel, InsertButtonPutsTheMarkerAtTheCursorAndFocusesTheEditor) {
  editor->setHtml("<b>Kínhgửi</b>");
  QTextCursor cursor = editor->textCursor();
  cursor.setPosition(4);
  editor->setTextCursor(cursor);

  QPushButton* insert = button("➕ Chèn thẻ [TABLE] vào vị trí con trỏ");
  insert->setFocus();
  QTest::mouseClick(insert, Qt::LeftButton);
  QTest::mouseClick(insert, Qt::LeftButton);

  EXPECT_EQ(editor->toPlainText(), "Kính[TABLE][TABLE]gửi");
  EXPECT_TRUE(editor->hasFocus());
  // Plain text in the format at the cursor: bold like its neighbours, no markup.
  QTextCursor inside(editor->document());
  inside.setPosition(8);
  EXPECT_EQ(inside.charFormat().fontWeight(), QFont::Bold);
  EXPECT_TRUE(editor->toHtml().contains("[TABLE][TABLE]"));
}

TEST_F(TableConfigPanel, ValuesAsShownBoxIsTickedByDefaultAndKeptWithTheOtherSettings) {
  auto* grid = qobject_cast<QGridLayout*>(panel->layout()->itemAt(0)->layout());
  ASSERT_NE(grid, nullptr);
  QCheckBox* box = panel->chk_values_as_shown;
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Số và ngày như trong Excel");
  EXPECT_TRUE(box->isChecked());
  int r, c, rows, columns;
  grid->getItemPosition(grid->indexOf(box), &r, &c, &rows, &columns);
  EXPECT_EQ(QList<int>({r, c, rows, columns}), QList<int>({5, 0, 1, 3}));
  EXPECT_TRUE(window.table_config->values_as_shown);

  choose_workbook("/data/book.xlsx");
  QTest::keyClicks(panel->ent_data, "A3:K10");
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
  EXPECT_FALSE(window.table_config->values_as_shown);
  EXPECT_EQ(record(window.table_config), "/data/book.xlsx||A3:K10|0|1|active");
  // Later changes keep it.
  QTest::keyClicks(panel->ent_header, "A1:K2");
  EXPECT_FALSE(window.table_config->values_as_shown);
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
  EXPECT_TRUE(window.table_config->values_as_shown);
  EXPECT_EQ(record(window.table_config), "/data/book.xlsx|A1:K2|A3:K10|0|1|active");

  box->setChecked(false);
  table::TableConfigWidget fresh(&window, editor);
  EXPECT_TRUE(window.table_config->values_as_shown);
  EXPECT_TRUE(fresh.chk_values_as_shown->isChecked());
}

TEST_F(TableConfigPanel, ANewPanelStartsOverWithEmptyFieldsAndDefaults) {
  choose_workbook("/data/book.xlsx");
  QTest::keyClicks(panel->ent_data, "A3:K10");
  ASSERT_TRUE(window.table_config->active);

  table::TableConfigWidget fresh(&window, editor);
  EXPECT_EQ(record(window.table_config), "|||0|1|inactive");
  EXPECT_TRUE(fresh.ent_excel->text().isEmpty());
  EXPECT_TRUE(fresh.excel_path.isEmpty());
}

// A 1920 × 1080 laptop at 150 %: the composer with its table settings open
// still shows the whole label of the values box.
TEST(TableConfigOnASmallScreen, TheValuesBoxShowsItsWholeLabel) {
  QTemporaryDir dir;
  test_support::ScopedEnv appdata{"APPDATA", dir.path().toUtf8()};
  std::unique_ptr<CorvanaApp> window(wiring::make_main_window());
  window->show();
  window->resize(1280, 720);
  window->kich_hoat_soan_thao();
  for (auto* b : window->stack->widget(1)->findChildren<QPushButton*>())
    if (b->text() == "📊 Cấu hình chèn Bảng Dữ Liệu từ Excel") QTest::mouseClick(b, Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_EQ(window->width(), 1280);
  auto* panel = window->findChild<table::TableConfigWidget*>();
  ASSERT_NE(panel, nullptr);
  QCheckBox* box = panel->chk_values_as_shown;
  ASSERT_TRUE(box->isVisible());
  EXPECT_GE(box->width(), box->sizeHint().width());
  EXPECT_GE(box->visibleRegion().boundingRect().width(), box->sizeHint().width());
}

}  // namespace
