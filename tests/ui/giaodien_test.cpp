#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QHelpEvent>
#include <QScreen>
#include <QToolTip>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <array>

#include "support/pipe_trap.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"
#include "ui/screen_fit.h"

namespace {

QPushButton* button_with_text(QWidget* root, const QString& text) {
  for (auto* button : root->findChildren<QPushButton*>())
    if (button->text() == text) return button;
  return nullptr;
}

QStringList browse_labels(const CorvanaApp& window) {
  QStringList labels;
  for (int i = 0; i < window.static_files_container->count(); ++i) {
    QWidget* row = window.static_files_container->itemAt(i)->widget();
    labels << row->findChildren<QPushButton*>().at(0)->text();
  }
  return labels;
}

// Clicks the row's remove button and lets its deferred deletion run.
void remove_row(CorvanaApp& window, int index) {
  QWidget* row = window.static_files_container->itemAt(index)->widget();
  QTest::mouseClick(button_with_text(row, QStringLiteral("✖")), Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QList<int> visible_columns(const QTableWidget* tree) {
  QList<int> columns;
  for (int c = 0; c < tree->columnCount(); ++c)
    if (!tree->isColumnHidden(c)) columns << c;
  return columns;
}

// The texts of labels and buttons of a layout, depth first, in layout order.
void collect_texts(QLayout* layout, QStringList& out) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (item->layout()) collect_texts(item->layout(), out);
    if (auto* label = qobject_cast<QLabel*>(item->widget())) out << label->text();
    if (auto* button = qobject_cast<QPushButton*>(item->widget())) out << button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(item->widget())) out << "[edit:" + edit->text() + "]";
    if (auto* choice = qobject_cast<QRadioButton*>(item->widget()))
      out << (choice->isChecked() ? QStringLiteral("(•) ") : QStringLiteral("( ) ")) + choice->text();
    if (item->widget() && item->widget()->layout()) collect_texts(item->widget()->layout(), out);
  }
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override { dialogs::scripted::clear(); }
  CorvanaApp window;
};

}  // namespace

TEST_F(MainWindow, StartsWithItsInitialWorkingState) {
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Brevantis"));
  // The size it is made for, within the screen's room less a frame (the screen of these tests is smaller).
  EXPECT_EQ(window.size(), QSize(1450, 780).boundedTo(
                               window.screen()->availableGeometry().marginsRemoved(screen_fit::ASSUMED_FRAME).size()));
  EXPECT_EQ(window.stack->currentIndex(), 0);
  EXPECT_EQ(window.stack->count(), 2);
  EXPECT_EQ(window.current_row_index, 0);
  EXPECT_FALSE(window.table_config.has_value());
  EXPECT_EQ(window.ent_timer->text(), QStringLiteral("5"));
  EXPECT_EQ(window.ent_timer->maximumWidth(), 60);
  EXPECT_EQ(window.ent_rate->text(), QStringLiteral("0"));
  EXPECT_EQ(window.ent_rate->maximumWidth(), 60);
  ASSERT_EQ(window.static_files.size(), 1);
  EXPECT_EQ(browse_labels(window), QStringList{QStringLiteral("File 1")});

  QStringList texts;
  collect_texts(window.left_panel->layout(), texts);
  const QStringList expected = {"📁 Import",
                                "📋 Xuất mẫu",
                                "<b>Tiêu đề Email:</b>",
                                "[edit:]",
                                "<b>📎 File đính kèm TĨNH:</b>",
                                "[edit:]",
                                "File 1",
                                "✖",
                                "➕ Thêm file đính kèm",
                                "<b>🔄 Folder File đính kèm ĐỘNG:</b>",
                                "[edit:]",
                                "Chọn Thư Mục",
                                "🔍 Hiển thị bảng xem trước",
                                "<b>Hẹn giờ gửi email (phút):</b>",
                                "[edit:5]",
                                "<b>Tối đa email/phút:</b>",
                                "[edit:0]",
                                "<b>Gửi qua:</b>",
                                "(•) Outlook",
                                "( ) Tài khoản email (SMTP)",
                                "⚙️ Cài đặt SMTP...",
                                "🚀 GỬI EMAIL",
                                "🔄 Refresh",
                                "🆕 Check Update"};
  EXPECT_EQ(texts, expected) << texts.join(" | ").toStdString();

  auto* big_button = qobject_cast<QPushButton*>(window.stack->widget(0));
  ASSERT_NE(big_button, nullptr);
  EXPECT_EQ(big_button->text(), QStringLiteral("📝 BẤM ĐỂ SOẠN THẢO EMAIL - VÀ CẤU HÌNH FILE ĐÍNH KÈM"));
  EXPECT_EQ(big_button->height(), 90);
  EXPECT_EQ(window.stack->widget(1)->layout(), nullptr);
}

TEST_F(MainWindow, GridHasSeventeenTitledColumnsWithOnlyToCcAndStatusShown) {
  QStringList titles;
  for (int c = 0; c < window.tree->columnCount(); ++c) titles << window.tree->horizontalHeaderItem(c)->text();
  EXPECT_EQ(titles, QStringList({"To", "CC", "F1", "F2", "F3", "F4", "Data 1", "Data 2", "Data 3", "Data 4", "Data 5",
                                 "Data 6", "Data 7", "Data 8", "Data 9", "Data 10", "Trạng thái"}));
  EXPECT_EQ(window.COLUMN_NAMES, titles);
  EXPECT_EQ(window.tree->rowCount(), 0);
  EXPECT_EQ(visible_columns(window.tree), QList<int>({0, 1, 16}));
  EXPECT_FALSE(window.tree->horizontalHeader()->stretchLastSection());
  EXPECT_EQ(window.tree->horizontalHeader()->sectionResizeMode(3), QHeaderView::Interactive);
}

TEST_F(MainWindow, AttachmentRowsAreNumberedByCountAndNeverRenumbered) {
  auto* add = button_with_text(window.left_panel, QStringLiteral("➕ Thêm file đính kèm"));
  QTest::mouseClick(add, Qt::LeftButton);
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_EQ(browse_labels(window), QStringList({"File 1", "File 2", "File 3"}));

  window.static_files[1]->setText("/tmp/removed.pdf");
  remove_row(window, 1);
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_EQ(browse_labels(window), QStringList({"File 1", "File 3", "File 3"}));
  ASSERT_EQ(window.static_files.size(), 3);
  for (auto* field : window.static_files) EXPECT_NE(field->text(), QStringLiteral("/tmp/removed.pdf"));

  while (window.static_files_container->count() > 0) remove_row(window, 0);
  EXPECT_TRUE(window.static_files.isEmpty());
  window.add_static_file_row(QStringLiteral("/x/report.pdf"));
  EXPECT_EQ(browse_labels(window), QStringList{"File 1"});
  EXPECT_EQ(window.static_files.front()->text(), QStringLiteral("/x/report.pdf"));
}

TEST_F(MainWindow, BrowseButtonsFillTheirFieldUnlessCancelled) {
  QWidget* row = window.static_files_container->itemAt(0)->widget();
  dialogs::scripted::answer_path(QStringLiteral("/docs/a.pdf"));
  QTest::mouseClick(button_with_text(row, QStringLiteral("File 1")), Qt::LeftButton);
  dialogs::scripted::answer_path(QString());  // cancelled
  QTest::mouseClick(button_with_text(row, QStringLiteral("File 1")), Qt::LeftButton);
  EXPECT_EQ(window.static_files.front()->text(), QStringLiteral("/docs/a.pdf"));

  dialogs::scripted::answer_path(QStringLiteral("/docs/per-row"));
  QTest::mouseClick(button_with_text(window.left_panel, QStringLiteral("Chọn Thư Mục")), Qt::LeftButton);
  EXPECT_EQ(window.ent_dynamic_folder->text(), QStringLiteral("/docs/per-row"));

  const auto& shown = dialogs::scripted::shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].kind, dialogs::Kind::open_file);
  EXPECT_EQ(shown[0].title, QStringLiteral("Chọn file"));
  EXPECT_EQ(shown[0].parent, &window);
  EXPECT_TRUE(shown[0].filter.isEmpty());
  EXPECT_EQ(shown[2].kind, dialogs::Kind::existing_folder);
  EXPECT_EQ(shown[2].title, QStringLiteral("Chọn thư mục"));
}

TEST_F(MainWindow, PreviewOfAnEmptyGridWarns) {
  QTest::mouseClick(window.btn_preview, Qt::LeftButton);
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  const auto& box = dialogs::scripted::shown().front();
  EXPECT_EQ(box.kind, dialogs::Kind::warning);
  EXPECT_EQ(box.parent, &window);
  EXPECT_EQ(box.title, QStringLiteral("Cảnh báo"));
  EXPECT_EQ(box.text, QStringLiteral("Danh sách dữ liệu đang trống, không có gì để xem trước!"));
}

namespace {

// Opens the column menu through its button and runs `inside` while it is open.
void with_column_menu(CorvanaApp& window, std::function<void(QMenu&)> inside) {
  QTimer::singleShot(0, &window, [&] {
    QMenu* menu = window.column_menu();
    ASSERT_NE(menu, nullptr);
    inside(*menu);
    if (menu->isVisible()) menu->close();
  });
  QTest::mouseClick(button_with_text(window.right_panel, QStringLiteral("⚙️ Cột")), Qt::LeftButton);
}

// The menu item as the menu shows it (mnemonic markers taken out), which is
// also what assistive tools read.
QAction* action_with_text(QMenu& menu, const QString& shown) {
  QAccessibleInterface* items = QAccessible::queryAccessibleInterface(&menu);
  for (int i = 0; items && i < items->childCount(); ++i)
    if (items->child(i)->text(QAccessible::Name) == shown) return menu.actions().value(i);
  return nullptr;
}

}  // namespace

TEST_F(MainWindow, ColumnMenuTogglesColumnsAndOffersTheTwoBulkActions) {
  with_column_menu(window, [&](QMenu& menu) {
    EXPECT_EQ(menu.styleSheet(), QStringLiteral("QMenu { menu-scrollable: 1; }"));
    QStringList titles, checked;
    for (auto* action : menu.actions()) {
      auto* widget_action = qobject_cast<QWidgetAction*>(action);
      if (!widget_action) continue;
      auto* box = qobject_cast<QCheckBox*>(widget_action->defaultWidget());
      titles << box->text();
      if (box->isChecked()) checked << box->text();
    }
    EXPECT_EQ(titles, window.COLUMN_NAMES);
    EXPECT_EQ(checked, QStringList({"To", "CC", "Trạng thái"}));

    auto* to_box = qobject_cast<QCheckBox*>(qobject_cast<QWidgetAction*>(menu.actions()[0])->defaultWidget());
    to_box->setChecked(false);
    EXPECT_TRUE(window.tree->isColumnHidden(0));
    EXPECT_TRUE(menu.isVisible()) << "a checkbox leaves the menu open";
  });

  with_column_menu(window, [&](QMenu& menu) { action_with_text(menu, QStringLiteral("✅ Hiện tất cả"))->trigger(); });
  EXPECT_EQ(visible_columns(window.tree).size(), 17);

  with_column_menu(window, [&](QMenu& menu) {
    QAction* hide = action_with_text(menu, QStringLiteral("❌ Ẩn cột F1-F4 & Data"));
    ASSERT_NE(hide, nullptr) << "the '&' is shown";
    hide->trigger();
  });
  EXPECT_EQ(visible_columns(window.tree), QList<int>({0, 1, 16}));
}

TEST_F(MainWindow, StatusCellListsTheFourStatusesAndIsSetWithoutSignals) {
  window.tree->setRowCount(2);
  giaodien::add_status_cell(window.tree, 0);
  EXPECT_EQ(giaodien::row_status(window.tree, 0), QStringLiteral("Chờ gửi"));
  EXPECT_EQ(giaodien::row_status(window.tree, 1), QString()) << "a row without a status cell";

  QSignalSpy changed(window.tree, &QTableWidget::itemChanged);
  giaodien::set_row_status(window.tree, 0, QStringLiteral("Đã gửi"));
  EXPECT_EQ(giaodien::row_status(window.tree, 0), QStringLiteral("Đã gửi"));
  EXPECT_EQ(changed.count(), 0);

  // The user picks a status from the cell's list.
  window.show();
  const QModelIndex index = window.tree->model()->index(0, giaodien::STATUS_COLUMN);
  window.tree->edit(index);
  auto* combo = window.tree->viewport()->findChild<QComboBox*>();
  ASSERT_NE(combo, nullptr);
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  EXPECT_EQ(items, QStringList({"Chờ gửi", "Đã vào Outbox", "Lỗi", "Đã gửi"}));
  EXPECT_EQ(combo->currentText(), QStringLiteral("Đã gửi"));
  EXPECT_FALSE(combo->isEditable());
  combo->setCurrentIndex(0);
  emit combo->activated(0);
  EXPECT_EQ(giaodien::row_status(window.tree, 0), QStringLiteral("Chờ gửi"));
}

namespace {

class Grid : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  // Rows of (To, Data 1, status); the other cells empty.
  void fill(const std::vector<std::array<QString, 3>>& rows) {
    std::vector<QStringList> grid;
    for (const auto& [to, data, status] : rows) {
      QStringList cells(16);
      cells[0] = to;
      cells[6] = data;
      grid.push_back(cells + QStringList{status});
    }
    giaodien::set_grid_rows(window.tree, grid);
  }
  QStringList column(int c) const {
    QStringList texts;
    for (int row = 0; row < window.tree->rowCount(); ++row)
      texts << (window.tree->item(row, c) ? window.tree->item(row, c)->text() : QString());
    return texts;
  }
  // Apart enough from the last click not to make a double-click of it.
  void click_title(int c) {
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QHeaderView* header = window.tree->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(c) + header->sectionSize(c) / 2, header->height() / 2));
  }
};

TEST_F(Grid, ATitleClickSortsWholeRowsAsAPersonReadsThem) {
  // Texts in To, each row named by its Data 1.
  fill({{"Đào", "b", "Lỗi"}, {"", "a", "Chờ gửi"}, {"dũng", "c", "Đã gửi"},
        {"Item 10", "d", "Chờ gửi"}, {"Item 9", "e", "Đã vào Outbox"}, {"Dung", "f", "Chờ gửi"}});
  window.tree->setCurrentCell(0, 0);  // on row b

  click_title(0);
  // Đ after D, accents after the plain letter, letter case aside, numbers by value, empty last.
  EXPECT_EQ(column(0), QStringList({"Dung", "dũng", "Đào", "Item 9", "Item 10", ""}));
  EXPECT_EQ(column(6), QStringList({"f", "c", "b", "e", "d", "a"}));
  EXPECT_EQ(column(16), QStringList({"Chờ gửi", "Đã gửi", "Lỗi", "Đã vào Outbox", "Chờ gửi", "Chờ gửi"}));
  EXPECT_EQ(window.tree->currentRow(), 2) << "the current cell goes with its row";
  EXPECT_EQ(window.tree->horizontalHeader()->sortIndicatorSection(), 0);

  click_title(0);
  EXPECT_EQ(column(0), QStringList({"Item 10", "Item 9", "Đào", "dũng", "Dung", ""}));
  // New rows come in file order: no column shows as sorted.
  fill({{"z@x", "", "Chờ gửi"}});
  EXPECT_EQ(window.tree->horizontalHeader()->sortIndicatorSection(), -1);
}

TEST_F(Grid, CtrlCCopiesTheSelectedBlockAsASpreadsheetPastesIt) {
  window.tree->setColumnHidden(6, false);
  fill({{"a@x", "tab\there", "Chờ gửi"}, {"b@x", "two\nlines", "Lỗi"}, {"c@x", "say \"hi\"", "Đã gửi"}});
  // From To of row 1 to the status of row 3: CC (empty) in between, F1..F4 hidden.
  window.tree->setRangeSelected(QTableWidgetSelectionRange(0, 0, 2, 16), true);
  window.tree->setFocus();
  QTest::keyClick(window.tree, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(),
            "a@x\t\t\"tab\there\"\tChờ gửi\n"
            "b@x\t\t\"two\nlines\"\tLỗi\n"
            "c@x\t\t\"say \"\"hi\"\"\"\tĐã gửi\n");
}

TEST_F(Grid, LongTextsShowWholeInATooltipAndColumnsSizeToTheirContents) {
  const QString address = "nguyen.van.an.phong.ke.toan.chi.nhanh.mien.nam@example.com.vn";
  fill({{address, "", "Đã vào Outbox"}, {"a@x", "", "Chờ gửi"}});
  const auto tooltip_at = [&](int row, int c) {
    QToolTip::hideText();
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); })) return QStringLiteral("<still shown>");
    const QRect cell = window.tree->visualRect(window.tree->model()->index(row, c));
    QHelpEvent help(QEvent::ToolTip, cell.center(), window.tree->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(window.tree->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  EXPECT_TRUE(tooltip_at(0, 0).contains(address)) << tooltip_at(0, 0).toStdString();
  EXPECT_TRUE(tooltip_at(1, 0).isEmpty()) << "a text that fits needs no tooltip";

  // A double-click on the divider after "To" fits the column to its longest text.
  QHeaderView* header = window.tree->horizontalHeader();
  const int divider = header->sectionViewportPosition(0) + header->sectionSize(0) - 1;
  QTest::mouseDClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(divider, header->height() / 2));
  EXPECT_GE(header->sectionSize(0), window.tree->fontMetrics().horizontalAdvance(address));
  EXPECT_TRUE(tooltip_at(0, 0).isEmpty()) << "the whole text shows now";
}

// A box's text may hold a list value: it is shown as written, never read as
// HTML, so an image it names is not opened.
TEST(Boxes, ShowTheirTextAsWrittenAndOpenNothingItNames) {
  QTemporaryDir dir;
  test_support::PipeTrap pipe(dir.filePath("anh.png"));
  const QString text = QStringLiteral("<img src=\"%1\"> không phải địa chỉ").arg(pipe.path());
  dialogs::scripted::disable();
  QString shown;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    box->grab();
    if (const auto* label = box->findChild<QLabel*>("qt_msgbox_label"))
      shown = label->textFormat() == Qt::PlainText ? label->text() : QString();
    box->button(QMessageBox::Ok)->click();
  });
  dialogs::warning(nullptr, "Cảnh báo", text);
  dialogs::scripted::enable();
  EXPECT_EQ(shown, text);
  EXPECT_FALSE(pipe.opened());
}

}  // namespace
