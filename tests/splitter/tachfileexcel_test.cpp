#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <QThread>
#include <functional>
#include <memory>

#include <QElapsedTimer>

#include <condition_variable>
#include <mutex>

#include "app/wiring.h"
#include "automation/automation.h"
#include "platform/exit.h"
#include "platform/paths.h"
#include "platform/shell_open.h"
#include "platform/started_program.h"
#include "splitter/recording_excel.h"
#include "splitter/split_fixture.h"
#include "splitter/tachfileexcel.h"
#include "support/scoped.h"
#include "support/test_support.h"
#include "support/xlsx_fixture.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

namespace {

using tachfileexcel::TachFileExcelWindow;

// Members are built in the order they are declared and destroyed in reverse. The output override
// takes its path from the temporary folder, so the folder has to stay declared above it, and the
// window comes last so that it never outlives what it works with.
class SplitWindow : public testing::Test {
 protected:
  void SetUp() override {
    // The workbook is on disk before the window exists, so a test can pick it straight away.
    split_fixture::write_book(source());
    window = std::make_unique<TachFileExcelWindow>();
  }
  void TearDown() override {
    // The window goes while the recorder and the output override still stand. The URL hook is
    // emptied after it, because tests store lambdas there that refer to their own local variables.
    window.reset();
    shell_open::open_url_for_tests = {};
  }

  // The name has a space and Vietnamese letters, so every path built from it also exercises text
  // beyond ASCII.
  QString source() const { return dir.filePath(QStringLiteral("Doanh số.xlsx")); }
  QString out() const { return dir.filePath(QStringLiteral("Output")); }

  // The main window wired and shown with its composer built; the composer's
  // button that opens the split window (null when it is missing).
  static QPushButton* shown_with_composer(CorvanaApp& main_window) {
    wiring::connect_features(&main_window);
    main_window.show();
    main_window.kich_hoat_soan_thao();
    // The button is found by its exact caption, so a changed caption gives null here and the
    // caller's ASSERT_NE stops the test.
    for (auto* b : main_window.findChildren<QPushButton*>())
      if (b->text() == QStringLiteral("✂️ Cấu hình tách file excel")) return b;
    return nullptr;
  }

  // Picks the workbook through the file dialog, and waits until its sheets are read.
  void choose(const QString& path) {
    // The answer is queued before the click, because the dialog takes it while the click is being
    // handled. An empty path stands for a cancelled dialog.
    dialogs::scripted::answer_path(path);
    QTest::mouseClick(window->btn_select_file, Qt::LeftButton);
    // A failed ASSERT leaves only this helper. The test that called it goes on, so a timeout here
    // shows up as further failures below the call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->reading_workbook(); }, 60000));
  }
  // Column 0 holds the names of the files to be made and column 1 their states. A cell without an
  // item would be a null pointer here, so the table must fill both columns of each row.
  QStringList preview_column(int column) const {
    QStringList out;
    for (int r = 0; r < window->table_preview->rowCount(); ++r) out << window->table_preview->item(r, column)->text();
    return out;
  }
  QStringList sheet_items() const {
    QStringList out;
    for (int i = 0; i < window->list_sheets->count(); ++i) out << window->list_sheets->item(i)->text();
    return out;
  }
  // Until the values typed so far are read.
  static bool values_read(TachFileExcelWindow* w) {
    // False means 60 seconds went by with a reading still pending, so callers wrap this in
    // ASSERT_TRUE.
    return QTest::qWaitFor([&] { return !w->reading_values(); }, 60000);
  }
  // The workbook read, the list A6:D9 by column 2 loaded: A~B, AB, HN, HCM.
  void configure() {
    // The workbook comes first, since the values are read from it. The two fields may ask for a
    // reading each, and the wait ends once none is pending, so the list then belongs to both. Rows
    // 6 to 9 of column 2 give four values, hence the four preview rows and "/ 4" in later tests.
    choose(source());
    window->ent_data->setText(QStringLiteral("A6:D9"));
    window->cb_filter_col->setCurrentText(QStringLiteral("2"));
    ASSERT_TRUE(values_read(window.get()));
  }
  bool wait_for_finish() {
    // The enabled button is the sign of the end, for a split that failed or was declined as well
    // as for one that worked, so tests check the last box afterwards. Called before the click it
    // would return at once, as the button is enabled then too.
    return QTest::qWaitFor([&] { return window->btn_split->isEnabled(); }, 120000);
  }

  QTemporaryDir dir;
  // Stands in for the spreadsheet program: it records calls in order, counts programs started and
  // quit, and can be told to fail a named call. Equal counts of started and quit mean no program
  // was left running.
  recording_excel::Recorder excel;
  // Sends the split's files to the temporary folder for the length of the test.
  test_support::ScopedValue<QString> output{tachfileexcel::output_folder_override, out()};
  std::unique_ptr<TachFileExcelWindow> window;
};

TEST_F(SplitWindow, IsBuiltWithItsTextsAndWidgets) {
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Cấu hình tách file Excel"));
  EXPECT_EQ(window->size(), QSize(1100, 600));
  EXPECT_EQ(window->parent(), nullptr);
  auto* splitter = window->findChild<QSplitter*>();
  ASSERT_NE(splitter, nullptr);
  EXPECT_EQ(splitter->orientation(), Qt::Horizontal);
  EXPECT_EQ(splitter->styleSheet(), QStringLiteral("QSplitter::handle { background-color: #cccccc; width: 4px; }"));
  EXPECT_EQ(splitter->count(), 2);
  EXPECT_EQ(splitter->widget(0)->layout()->contentsMargins(), QMargins(0, 0, 10, 0));
  EXPECT_EQ(splitter->widget(1)->layout()->contentsMargins(), QMargins(10, 0, 0, 0));

  // The left column, top to bottom.
  QStringList left;
  // The left column is turned into a list of short texts, so one comparison covers kind, caption
  // and order together, and a failure prints both lists. A widget of a kind not named in the chain
  // adds nothing to the list.
  auto* layout = qobject_cast<QVBoxLayout*>(splitter->widget(0)->layout());
  for (int i = 0; i < layout->count(); ++i) {
    // A stretch is a spacer item, for which widget() is null, so this has to be tested before the
    // casts.
    QWidget* w = layout->itemAt(i)->widget();
    if (!w) {
      left << QStringLiteral("stretch");
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      left << QStringLiteral("label ") + label->text();
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      left << QStringLiteral("button ") + button->text();
    } else if (qobject_cast<QLineEdit*>(w)) {
      left << QStringLiteral("edit");
    } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
      left << QStringLiteral("check ") + check->text();
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      // As shown: without the marks of shortcuts.
      left << QStringLiteral("group ") + QAccessible::queryAccessibleInterface(group)->text(QAccessible::Name);
    } else if (qobject_cast<QComboBox*>(w)) {
      left << QStringLiteral("combo");
    }
  }
  const QStringList expected = {
      "button 📁 Chọn file Excel",
      "label <i>Chưa chọn file</i>",
      "label Vùng tiêu đề (vd: A1:K2):",
      "edit",
      "label Vùng dữ liệu trừ tiêu đề (vd: A3:K10):",
      "edit",
      "label Thứ tự cột filter (gõ số, hoặc chữ vd: M):",
      "combo",
      "label Vùng chữ ký (vd: A12:K15):",
      "edit",
      "label Phần chung tên file (vd: ABC_Tên file):",
      "edit",
      "check Tạo lại số thứ tự (Cột 1)",
      "group 📊 Thông tin File & Preview",
      "button ✂️ TÁCH FILE",
      "button 🔄 LÀM MỚI (RESET)",
      "stretch",
  };
  EXPECT_EQ(left, expected);
  // The positions count each layout item, captions included: 0 is the button, 1 the path label, 2
  // the first caption and 3 its edit. This ties the named fields to the captions they stand under.
  EXPECT_EQ(layout->itemAt(3)->widget(), window->ent_header);
  EXPECT_EQ(layout->itemAt(5)->widget(), window->ent_data);
  EXPECT_EQ(layout->itemAt(9)->widget(), window->ent_sign);
  EXPECT_EQ(layout->itemAt(11)->widget(), window->ent_prefix);
  EXPECT_TRUE(window->ent_header->placeholderText().isEmpty());
  EXPECT_TRUE(window->lbl_file_path->wordWrap());
  EXPECT_TRUE(window->cb_filter_col->isEditable());
  // One blank entry and then the numbers up to 30 make 31, so here an entry's index equals the
  // column number it shows. The blank one at 0 is what a reset goes back to.
  ASSERT_EQ(window->cb_filter_col->count(), 31);
  EXPECT_EQ(window->cb_filter_col->itemText(0), QString());
  EXPECT_EQ(window->cb_filter_col->itemText(30), QStringLiteral("30"));
  EXPECT_FALSE(window->chk_reindex->isChecked());
  EXPECT_EQ(window->lbl_info->text(), QStringLiteral("Chưa có dữ liệu"));
  EXPECT_TRUE(window->lbl_info->wordWrap());
  EXPECT_EQ(window->lbl_prev_header->text(), QStringLiteral("<b>Tiêu đề:</b> -"));
  EXPECT_EQ(window->lbl_prev_data->text(), QStringLiteral("<b>Dữ liệu:</b> -"));
  EXPECT_EQ(window->lbl_prev_sign->text(), QStringLiteral("<b>Chữ ký:</b> -"));
  EXPECT_EQ(
      window->btn_split->styleSheet(),
      QStringLiteral("background-color: #f44336; color: white; font-weight: bold; padding: 12px; margin-top: 5px;"));
  EXPECT_EQ(
      window->btn_reset->styleSheet(),
      QStringLiteral("background-color: #9e9e9e; color: white; font-weight: bold; padding: 10px; margin-top: 5px;"));
  EXPECT_EQ(window->table_preview->columnCount(), 2);
  EXPECT_EQ(window->table_preview->horizontalHeaderItem(0)->text(), QStringLiteral("Tên File (Prefix_Value)"));
  // The heading shows the prefix as it is typed.
  QTest::keyClicks(window->ent_prefix, QStringLiteral("CN"));
  // The typed prefix takes the place of the word Prefix in the heading. With the field empty
  // again, as after the reset below, the word comes back.
  EXPECT_EQ(window->table_preview->horizontalHeaderItem(0)->text(), QStringLiteral("Tên File (CN_Value)"));
  window->reset_ui();
  EXPECT_EQ(window->table_preview->horizontalHeaderItem(0)->text(), QStringLiteral("Tên File (Prefix_Value)"));
  EXPECT_EQ(window->table_preview->horizontalHeaderItem(1)->text(), QStringLiteral("Trạng thái"));
  EXPECT_EQ(window->table_preview->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
  auto* right = qobject_cast<QVBoxLayout*>(splitter->widget(1)->layout());
  EXPECT_EQ(qobject_cast<QLabel*>(right->itemAt(0)->widget())->text(),
            QStringLiteral("<b>Danh sách file sẽ tách:</b>"));
  // Index 1 is the item under the first caption and index 3 the one under the second, so spare
  // height is shared two to one in favour of the list of files.
  EXPECT_EQ(right->stretch(1), 2);
  EXPECT_EQ(qobject_cast<QLabel*>(right->itemAt(2)->widget())->text(),
            QStringLiteral("<b>Các sheet giữ lại cùng file tách:</b>"));
  EXPECT_EQ(right->stretch(3), 1);
}

TEST_F(SplitWindow, ChoosingAWorkbookReadsItsSheetsThroughAProgramOfItsOwn) {
  choose(source());
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  // This refers to the stored record and is read before the next dialog is shown, since adding
  // records may move the ones already there.
  const dialogs::Shown& dialog = dialogs::scripted::shown()[0];
  EXPECT_EQ(dialog.kind, dialogs::Kind::open_file);
  EXPECT_EQ(dialog.parent, window.get());
  EXPECT_TRUE(dialog.window_modal);
  EXPECT_EQ(dialog.title, QStringLiteral("Chọn file Excel"));
  EXPECT_EQ(dialog.directory, paths::downloads_dir());
  EXPECT_EQ(dialog.filter, QStringLiteral("Excel Files (*.xlsx *.xls *.xlsm)"));

  EXPECT_EQ(window->file_path, source());
  EXPECT_EQ(window->lbl_file_path->text(), QStringLiteral("Doanh số.xlsx"));
  // Plain text keeps a file name with characters such as < or & from being taken as markup. The
  // caption for no file uses <i>, so a reset has to leave this format again.
  EXPECT_EQ(window->lbl_file_path->textFormat(), Qt::PlainText);
  EXPECT_EQ(window->active_sheet_name, QStringLiteral("Data"));
  // The last column's letter is derived from the count: 6 columns starting at A end at F.
  EXPECT_EQ(window->lbl_info->text(), QStringLiteral("<b>File:</b> Doanh số.xlsx<br><b>Sheet tách:</b> Data<br><b>Gốc "
                                                     "có:</b> 13 dòng | 6 cột (cột đầu A: cột cuối F)"));
  // The sheet to be split, Data, is left out of the list, because the list offers the other sheets
  // to be kept beside it. None is kept until it is ticked.
  EXPECT_EQ(sheet_items(), (QStringList{"Notes", "Other"}));
  for (int i = 0; i < window->list_sheets->count(); ++i) {
    EXPECT_TRUE(window->list_sheets->item(i)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_EQ(window->list_sheets->item(i)->checkState(), Qt::Unchecked);
  }
  // Only Visible is set, and the workbook is closed unsaved before the program quits.
  const auto calls = excel.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Excel.Visible=false"), calls.end());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "Excel.DisplayAlerts=false"), calls.end());
  // The order matters: the workbook is closed with false, which discards changes, and only then
  // does the program quit.
  EXPECT_EQ(calls[calls.size() - 2], "Workbook.Close(false)");
  EXPECT_EQ(calls.back(), "Excel.Quit");
  EXPECT_EQ(excel.started(), 1);
  // One reading starts one program and ends that same one.
  EXPECT_EQ(excel.quit(), 1);

  // Cancelling the dialog changes nothing; choosing again keeps the value list.
  window->unique_values = {QStringLiteral("HN")};
  // The empty path plays the cancelled dialog. No reading begins, so the wait inside returns at
  // once and the earlier file stays chosen.
  choose(QString());
  EXPECT_EQ(window->file_path, source());
  choose(source());
  EXPECT_EQ(window->unique_values, QStringList{QStringLiteral("HN")});
}

TEST_F(SplitWindow, AWorkbookThatCannotBeReadIsReportedAndWhatWasReachedStays) {
  // Planted before the pick, so the workbook opens and its sheet is found, and the failure comes
  // only when the size of the used range is asked for.
  excel.fail("Sheet.UsedRange", 1, "vùng đã dùng hỏng");
  choose(source());
  ASSERT_EQ(dialogs::scripted::shown().size(), 2u);
  const dialogs::Shown& box = dialogs::scripted::shown()[1];
  EXPECT_EQ(box.kind, dialogs::Kind::warning);
  EXPECT_EQ(box.parent, window.get());
  EXPECT_TRUE(box.window_modal);
  EXPECT_EQ(box.title, QStringLiteral("Lỗi"));
  EXPECT_EQ(box.text, QStringLiteral("Không thể đọc file: vùng đã dùng hỏng"));
  EXPECT_EQ(window->file_path, source());
  // The path and the sheet name were set before the failing step and are kept. The info text needs
  // the used range, so it still shows the state without data.
  EXPECT_EQ(window->active_sheet_name, QStringLiteral("Data"));
  EXPECT_EQ(window->lbl_info->text(), QStringLiteral("Chưa có dữ liệu"));
  // A reading that fails must quit its program too, or a hidden instance would be left behind.
  EXPECT_EQ(excel.quit(), excel.started());

  // A real file with the wrong content fails at opening, earlier than the case above. Only the
  // start of the message is compared, as the rest is the error's own text.
  const QString not_a_workbook = dir.filePath(QStringLiteral("notes.xlsx"));
  test_support::write_file(not_a_workbook, "plain text");
  choose(not_a_workbook);
  EXPECT_TRUE(dialogs::scripted::shown().back().text.startsWith(QStringLiteral("Không thể đọc file: ")));
  EXPECT_EQ(excel.quit(), excel.started());
  const auto calls = excel.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Workbook.Close(false)"), 1);  // the first one opened
}

TEST_F(SplitWindow, TheValuesFollowTheDataRangeAndTheFilterColumn) {
  choose(source());
  window->ent_prefix->setText(QStringLiteral("DS"));
  window->cb_filter_col->setCurrentText(QStringLiteral("b"));
  EXPECT_TRUE(window->unique_values.isEmpty());  // no data range yet: no reading
  // Picking the workbook has already started a program, so the readings of values are counted from
  // here.
  const int before = excel.started();
  // Five key presses change the text five times, and passing states such as "A3:" are no range.
  // They must lead to a single reading of the final text.
  QTest::keyClicks(window->ent_data, QStringLiteral("A3:D9"));
  // Typing without a pause: one reading, off the window's thread, once it pauses.
  EXPECT_TRUE(window->unique_values.isEmpty());
  // True already while the pause is being waited for, before any program is started. Otherwise
  // values_read would return at once with the old list.
  EXPECT_TRUE(window->reading_values());
  ASSERT_TRUE(values_read(window.get()));
  EXPECT_EQ(excel.started() - before, 1);
  EXPECT_EQ(excel.quit(), excel.started());
  EXPECT_EQ(window->lbl_prev_data->text(), QStringLiteral("<b>Dữ liệu:</b> A3:D9"));
  // hn goes with HN: the filter does not tell them apart.
  EXPECT_EQ(window->unique_values, (QStringList{"HN", "HCM", "A~B", "AB"}));
  // Each name is the prefix, an underscore and the value, with the prefix as it stood when the
  // list was filled.
  EXPECT_EQ(preview_column(0), (QStringList{"DS_HN", "DS_HCM", "DS_A~B", "DS_AB"}));
  EXPECT_EQ(preview_column(1), QStringList(4, QStringLiteral("Chờ xử lý...")));

  // M and 13 read the same column; a text that names no column reads nothing.
  window->cb_filter_col->setCurrentText(QStringLiteral("3"));
  ASSERT_TRUE(values_read(window.get()));
  // A3:D9 covers rows 3 to 9, and column 3 holds a different value in each of those seven rows.
  EXPECT_EQ(window->unique_values.size(), 7);
  const int counted = excel.started();
  window->cb_filter_col->setCurrentText(QStringLiteral("%"));
  // No request is pending, so the counter can be compared right away without waiting for a pause
  // to pass.
  EXPECT_FALSE(window->reading_values());
  EXPECT_EQ(excel.started(), counted);
  EXPECT_EQ(window->unique_values.size(), 7);

  // The prefix alone does not refresh the names.
  window->ent_prefix->setText(QStringLiteral("X"));
  // The value appears as the sheet displays it, with its thousands separator, and the name still
  // carries the prefix DS.
  EXPECT_EQ(preview_column(0).first(), QStringLiteral("DS_1,000"));
  // A failing reading keeps the list.
  window->cb_filter_col->setCurrentText(QStringLiteral("2"));
  window->ent_data->setText(QStringLiteral("nonsense"));
  ASSERT_TRUE(values_read(window.get()));
  // Column 2 over A3:D9 had given four values, so seven shows that the list of column 3 was kept
  // and not replaced or emptied.
  EXPECT_EQ(window->unique_values.size(), 7);
  // Only the last request's result is shown, also when an older one was under way.
  const int started = excel.started();
  window->ent_data->setText(QStringLiteral("A3:D4"));
  // Without this wait the two texts would fall into one pause and lead to a single reading, and
  // the case of an older reading finishing late would not be tested.
  ASSERT_TRUE(QTest::qWaitFor([&] { return excel.started() > started; }, 10000));  // that reading is under way
  window->ent_data->setText(QStringLiteral("A5:D7"));
  ASSERT_TRUE(values_read(window.get()));
  // The first spelling met names the value. This range starts at row 5, so hn is listed here,
  // while A3:D9 met HN first. Had the older reading of A3:D4 won, HN and HCM would stand here.
  EXPECT_EQ(window->unique_values, (QStringList{"hn", "A~B", "AB"}));
  EXPECT_EQ(preview_column(0), (QStringList{"X_hn", "X_A~B", "X_AB"}));
}

TEST_F(SplitWindow, SplittingWithoutValuesOnlyWarns) {
  // A workbook alone is not enough: with no data range and no filter column there are no values to
  // split by.
  choose(source());
  QTest::mouseClick(window->btn_split, Qt::LeftButton);
  const dialogs::Shown& box = dialogs::scripted::shown().back();
  EXPECT_EQ(box.kind, dialogs::Kind::warning);
  EXPECT_EQ(box.title, QStringLiteral("Cảnh báo"));
  EXPECT_EQ(box.text, QStringLiteral("Vui lòng cấu hình đủ dữ liệu và file trước khi tách!"));
  EXPECT_TRUE(window->btn_split->isEnabled());
  // Still null, so the check comes before a worker is made, and the button was never taken away.
  EXPECT_EQ(window->worker, nullptr);
}

TEST_F(SplitWindow, ASplitRunsRowByRowAndOffersTheOutputFolder) {
  configure();
  window->ent_header->setText(QStringLiteral("A1:D2"));
  window->ent_sign->setText(QStringLiteral("A12:D13"));
  window->ent_prefix->setText(QStringLiteral("DS"));
  window->chk_reindex->setChecked(true);
  // The list is Notes, Other, so index 1 is Other. Only ticked sheets reach the worker's
  // keep_sheets.
  window->list_sheets->item(1)->setCheckState(Qt::Checked);  // Other
  QUrl opened;
  // Returning true reports the folder as opened, so no other way of opening it is tried.
  shell_open::open_url_for_tests = [&](const QUrl& url) {
    opened = url;
    return true;
  };
  // Queued before the split starts, because the closing box appears while wait_for_finish runs the
  // event loop. It answers with the box's own action, the button that opens the folder.
  dialogs::scripted::answer_action();

  QTest::mouseClick(window->btn_split, Qt::LeftButton);
  // The button must be off as soon as the click returns. It prevents a second split, and
  // wait_for_finish relies on it to tell running from finished.
  EXPECT_FALSE(window->btn_split->isEnabled());
  EXPECT_EQ(window->btn_split->text(), QStringLiteral("ĐANG TÁCH..."));
  ASSERT_NE(window->worker, nullptr);
  EXPECT_EQ(window->worker->config.keep_sheets, QStringList{QStringLiteral("Other")});
  EXPECT_EQ(window->worker->config.filter_col, QStringLiteral("2"));
  EXPECT_EQ(window->worker->config.unique_values.size(), 4);
  ASSERT_TRUE(wait_for_finish());

  EXPECT_EQ(window->btn_split->text(), QStringLiteral("✂️ TÁCH FILE"));
  EXPECT_EQ(preview_column(1), QStringList(4, QStringLiteral("Hoàn thành")));
  const dialogs::Shown& box = dialogs::scripted::shown().back();
  EXPECT_EQ(box.kind, dialogs::Kind::information);
  EXPECT_EQ(box.parent, window.get());
  EXPECT_EQ(box.title, QStringLiteral("Hoàn thành"));
  EXPECT_EQ(box.text, QStringLiteral("Tách file thành công!"));
  EXPECT_EQ(box.action, QStringLiteral("📁 Mở thư mục Output"));
  // The URL is built from a local path, so the space and the letters beyond ASCII are encoded the
  // same way on both sides.
  EXPECT_EQ(opened, QUrl::fromLocalFile(out()));
  const auto book =
      split_fixture::read_grid(QDir(out()).filePath(QStringLiteral("DS_HCM.xlsx")), QStringLiteral("Data"));
  // Grids are addressed by row, then column, both counted from 1. Row 5 lies above A6:D9, so it
  // stays in each file whatever its value.
  EXPECT_EQ(book.at(5).at(2), QStringLiteral("hn"));  // above the data range
  // HCM was in row 9. The three rows above it in the range belong to other values and are deleted,
  // so it moves up to 9 - 3 = 6.
  EXPECT_EQ(book.at(6).at(2), QStringLiteral("HCM"));
  EXPECT_FALSE(book.count(7));
  EXPECT_EQ(book.at(8).at(1), QStringLiteral("Người lập"));
}

// Pressed before the values of a changed column were read, or after another
// workbook was picked, the split waits for the values of exactly what it goes by.
TEST_F(SplitWindow, ASplitGoesByValuesReadForItsOwnColumnAndWorkbook) {
  configure();
  // The list in hand belongs to column 2, and the click follows before the pause after this change
  // is over. Splitting by that list would look for HN or AB in column 4 and match nothing.
  window->cb_filter_col->setCurrentText(QStringLiteral("4"));
  QTest::mouseClick(window->btn_split, Qt::LeftButton);
  EXPECT_FALSE(window->btn_split->isEnabled());
  ASSERT_TRUE(wait_for_finish());
  ASSERT_EQ(dialogs::scripted::shown().back().text, QStringLiteral("Tách file thành công!"));
  // The finished worker is kept, so its config can still be read after the split.
  EXPECT_EQ(window->worker->config.filter_col, QStringLiteral("4"));
  QStringList files = QDir(out()).entryList(QDir::Files);
  files.sort();
  // Column 4 has a different text in each of the rows 6 to 9, which makes four files. With no
  // prefix typed, the file is named by the value alone, without an underscore.
  EXPECT_EQ(files, (QStringList{"ghi chú 4.xlsx", "ghi chú 5.xlsx", "ghi chú 6.xlsx", "ghi chú 7.xlsx"}));
  const auto six = split_fixture::read_grid(QDir(out()).filePath(QStringLiteral("ghi chú 6.xlsx")), "Data");
  // This text stands in row 8 beside HN. Rows 6 and 7 above it and row 9 below it are deleted, so
  // it ends up in row 6 with nothing after it.
  EXPECT_EQ(six.at(6).at(2), QStringLiteral("HN"));
  EXPECT_FALSE(six.count(7));

  // Another workbook whose list differs: the older list's reading is not used.
  const QString other = dir.filePath(QStringLiteral("other.xlsx"));
  xlsx_fixture::write(other, [](lxw_workbook* wb) {
    lxw_worksheet* sheet = workbook_add_worksheet(wb, "Data");
    // The writer counts rows and columns from 0: r from 5 to 8 is rows 6 to 9, and column 3 is D.
    // The list therefore fits the A6:D9 and column 4 still typed in the window, with X twice and Y
    // twice.
    for (int r = 5; r < 9; ++r) worksheet_write_string(sheet, lxw_row_t(r), 3, r < 7 ? "X" : "Y", nullptr);
  });
  // The first split's files are removed, so the listing below can hold only what the second one
  // makes.
  QDir(out()).removeRecursively();
  choose(other);
  // The pick waited for the sheets, not for the values, so the window may still hold the four
  // texts of the first workbook when this is pressed.
  QTest::mouseClick(window->btn_split, Qt::LeftButton);
  ASSERT_TRUE(wait_for_finish());
  ASSERT_EQ(dialogs::scripted::shown().back().text, QStringLiteral("Tách file thành công!"));
  files = QDir(out()).entryList(QDir::Files);
  files.sort();
  EXPECT_EQ(files, (QStringList{"X.xlsx", "Y.xlsx"}));
  EXPECT_EQ(preview_column(0), (QStringList{"X", "Y"}));
}

// A spreadsheet program that no longer answers, once the split's working
// folder holds the master copy. Ending the instance (only through the handle
// the split took of it) makes the stuck call fail, as a killed program does.
class StuckProgram {
 public:
  static constexpr std::int64_t WINDOW = 4242;

  // Two hooks work together. The first makes each new Excel.Application an object that hangs, and
  // the second hands out an Instance for a window handle. Ending that Instance is the one thing
  // that lets the hanging call go.
  StuckProgram()
      : registration_("Excel.Application", [this] { return std::make_shared<Excel>(this); }),
        seam_(started_program::of_window_for_tests, [this](std::int64_t window) {
          // The split asks from its own thread while the test reads from the window's thread, so
          // the lists are touched under the mutex.
          const std::lock_guard lock(mutex_);
          asked_.push_back(window);
          return std::unique_ptr<started_program::Instance>(new Instance(this, window));
        }) {}

  bool reached() {
    const std::lock_guard lock(mutex_);
    return reached_;
  }
  // A copy is returned, so the caller can compare it without holding the lock.
  std::vector<std::int64_t> asked() {
    const std::lock_guard lock(mutex_);
    return asked_;
  }
  std::vector<std::int64_t> ended() {
    const std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  class Excel : public automation::Object {
   public:
    explicit Excel(StuckProgram* program) : program_(program) {}
    automation::Value get(std::string_view name, const std::vector<automation::Value>&) override {
      // The handle is answered without hanging, so the split can learn which instance it started
      // before it gets stuck. Reading any other property blocks.
      if (name == "Hwnd") return WINDOW;
      return program_->hang();
    }
    // Setting a property does nothing and returns, so preparing the program does not count as the
    // point where it hangs.
    void set(std::string_view, const automation::Value&) override {}
    automation::Value call(std::string_view, const std::vector<automation::Value>&,
                           const std::vector<automation::NamedArgument>&) override {
      return program_->hang();
    }

   private:
    StuckProgram* program_;
  };
  class Instance : public started_program::Instance {
   public:
    Instance(StuckProgram* program, std::int64_t window) : program_(program), window_(window) {}
    // The handle is recorded under the lock and the waiting call is woken after the lock is
    // released, so the woken thread can take the mutex at once. Recording under the lock also
    // means the waiter cannot miss the change between its check and its sleep.
    void end() override {
      {
        const std::lock_guard lock(program_->mutex_);
        program_->ended_.push_back(window_);
      }
      program_->released_.notify_all();
    }

   private:
    StuckProgram* program_;
    std::int64_t window_;
  };

  // Runs on the thread of whoever called the program. It announces that it is stuck and then
  // sleeps without a time limit, so a split that is never ended would stay here for good.
  automation::Value hang() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    // Waiting releases the mutex, so reached() and end() can get in. The condition guards against
    // wake-ups without cause, and it lets a call made after the end go straight on to the error.
    released_.wait(lock, [&] { return !ended_.empty(); });
    throw automation::Error("Chương trình đã bị đóng.");
  }

  std::mutex mutex_;
  std::condition_variable released_;
  bool reached_ = false;
  std::vector<std::int64_t> asked_, ended_;
  // Declared after the mutex and the lists on purpose: the hooks are set last and taken down
  // first, so their lambdas cannot run on members that are already destroyed.
  automation::ScopedStandIn registration_;
  test_support::ScopedValue<std::function<std::unique_ptr<started_program::Instance>(std::int64_t)>> seam_;
};

// The program's end, whether an update being installed ends it or the main
// window's close is answered "Yes", stops a split whose spreadsheet program
// hangs within a bounded time: the instance the split started, and only that
// one, is ended, so the split's clean-up removes its working folder.
TEST_F(SplitWindow, EndingTheProgramDuringAStuckSplitEndsTheInstanceItStartedAndCleansUp) {
  // Thrown in place of ending the process. The handler must not return into exit_now, and the
  // exception brings control back to the test.
  struct Ended {};
  // Each entry is a name for the trace and the action that ends the program. The loop below puts
  // both through the same checks, in a fresh window each time.
  const std::pair<const char*, std::function<void()>> ends[] = {
      {"installing an update",
       [] {
         process_exit::ScopedHandler ending([](int) { throw Ended{}; });
         EXPECT_THROW(process_exit::exit_now(0), Ended);
       }},
      {"closing the main window",
       [this] {
         dialogs::scripted::answer_button(QMessageBox::Yes);
         EXPECT_TRUE(window->may_exit(window.get()));
         // The count is 0 of 4, because the program hangs before the first value's file is
         // finished.
         EXPECT_EQ(dialogs::scripted::shown().back().text,
                   QStringLiteral("Đã dừng tách file: 0 / 4 file đã tách xong và được giữ trong thư mục %1.")
                       .arg(QDir::toNativeSeparators(out())));
       }},
  };
  // Shortens the wait for a worker that does not stop by itself, after which its instance is
  // ended. It is set before any split starts and holds for both rounds.
  test_support::ScopedValue<int> bound(TachFileExcelWindow::SHUTDOWN_WAIT_MS, 300);
  for (const auto& [how, end] : ends) {
    SCOPED_TRACE(how);
    window = std::make_unique<TachFileExcelWindow>();
    // The values are read with the recorded program, so this has to come before StuckProgram takes
    // over Excel.Application. The other way round, the reading itself would hang.
    configure();
    StuckProgram program;
    QTest::mouseClick(window->btn_split, Qt::LeftButton);
    // Ending the program only tests something once the worker is truly blocked, so the test waits
    // for the stuck call, not merely for the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.reached(); }));
    const QString work_folder = QString::fromUtf8(tachfileexcel::WORK_FOLDER_PREFIX) + u'*';
    // One working folder exists now, which gives its absence after the end a meaning. Hidden
    // entries are included so that the folder is found either way.
    ASSERT_EQ(QDir(out()).entryList({work_folder}, QDir::Dirs | QDir::Hidden).size(), 1);

    QElapsedTimer timer;
    timer.start();
    end();
    // Far above the 300 ms set for the wait, so a slow machine passes while an end that waits on
    // the stuck call does not.
    EXPECT_LT(timer.elapsed(), 5000);
    // The exact lists show that a handle was taken once and that this same instance, and no other,
    // was ended.
    EXPECT_EQ(program.asked(), std::vector<std::int64_t>{StuckProgram::WINDOW});
    EXPECT_EQ(program.ended(), std::vector<std::int64_t>{StuckProgram::WINDOW});
    EXPECT_TRUE(window->worker->isFinished());
    EXPECT_EQ(QDir(out()).entryList({work_folder}, QDir::Dirs | QDir::Hidden), QStringList());
    // The worker's objects hold plain pointers to program, so the window and its worker go before
    // program leaves its scope at the end of the round.
    window.reset();
  }
}

TEST_F(SplitWindow, OkClosesTheBoxAndNothingElse) {
  configure();
  bool opened = false;
  // The assignment is also the returned value, so a call would set the flag and report success. No
  // action answer is queued in this test, so the box is simply closed.
  shell_open::open_url_for_tests = [&](const QUrl&) { return opened = true; };
  QTest::mouseClick(window->btn_split, Qt::LeftButton);
  ASSERT_TRUE(wait_for_finish());
  EXPECT_EQ(dialogs::scripted::shown().back().title, QStringLiteral("Hoàn thành"));
  EXPECT_FALSE(opened);
}

TEST_F(SplitWindow, TheFolderOpensThroughExplorerWhenTheDesktopCannot) {
  const QString bin = dir.filePath(QStringLiteral("bin"));
  QDir().mkpath(bin);
  test_support::install_recording_fake(bin, QStringLiteral("explorer"));
  // The folder with the fake comes first, so its explorer is found before any other. The rest of
  // PATH stays, so that programs the fake may need are still found.
  test_support::ScopedEnv path("PATH", (bin + u':' + qEnvironmentVariable("PATH")).toUtf8());
  shell_open::open_url_for_tests = [](const QUrl&) { return false; };
  // The path has a detour and a trailing slash on purpose: /a/../Output/ must reach the program as
  // the plain output folder.
  shell_open::open_folder(dir.path() + QStringLiteral("/a/../Output/"));
  const QString log = QDir(bin).filePath(QStringLiteral("explorer.log"));
  // The program runs on its own after open_folder has returned, so the log may appear later.
  // Waiting for its size avoids reading a file that is still empty.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(log).size() > 0; }, 10000));
  // The log closes an argument with a bar, so one bar at the end shows that the path arrived as
  // one argument in spite of what it contains.
  EXPECT_EQ(test_support::read_file(log), (out() + "|\n").toUtf8());
}

TEST_F(SplitWindow, AFailedSplitShowsTheFailureAndFreesTheButton) {
  configure();
  // Planted after configure, so the failure can only meet the split.
  excel.fail("Workbook.Save", 2, "đĩa đầy");
  QTest::mouseClick(window->btn_split, Qt::LeftButton);
  ASSERT_TRUE(wait_for_finish());
  const dialogs::Shown& box = dialogs::scripted::shown().back();
  EXPECT_EQ(box.kind, dialogs::Kind::critical);
  EXPECT_EQ(box.parent, window.get());
  EXPECT_EQ(box.title, QStringLiteral("Lỗi"));
  EXPECT_EQ(box.text, QStringLiteral("Xảy ra lỗi:\nđĩa đầy"));
  EXPECT_TRUE(box.action.isEmpty());
  // The row that was being worked on keeps its running state, which shows how far the split came.
  // The button is given back all the same.
  EXPECT_EQ(preview_column(1).first(), QStringLiteral("Đang xử lý..."));
  EXPECT_EQ(window->btn_split->text(), QStringLiteral("✂️ TÁCH FILE"));
}

TEST_F(SplitWindow, AResetDuringASplitLeavesTheButtonToTheFinish) {
  configure();
  QTest::mouseClick(window->btn_split, Qt::LeftButton);
  // The click follows at once, while the split is still under way, and nothing runs the event loop
  // in between.
  QTest::mouseClick(window->btn_reset, Qt::LeftButton);
  EXPECT_EQ(window->table_preview->rowCount(), 0);
  // A reset outside a split leaves the button enabled. Here it must stay off, or a second split
  // could start beside the running one.
  EXPECT_FALSE(window->btn_split->isEnabled());
  // Reports for rows the table no longer has change nothing.
  window->update_progress(3, QStringLiteral("Hoàn thành"));
  EXPECT_EQ(window->table_preview->rowCount(), 0);
  ASSERT_TRUE(wait_for_finish());
  EXPECT_EQ(window->btn_split->text(), QStringLiteral("✂️ TÁCH FILE"));
  EXPECT_EQ(dialogs::scripted::shown().back().title, QStringLiteral("Hoàn thành"));
}

TEST_F(SplitWindow, ResetEmptiesEverythingWithoutReading) {
  configure();
  window->ent_header->setText(QStringLiteral("A1:D2"));
  window->ent_prefix->setText(QStringLiteral("DS"));
  window->chk_reindex->setChecked(true);
  // Clearing the range and the column changes the very fields that ask for readings, so the count
  // is taken first to show that the reset starts none.
  const int readings = excel.started();
  QTest::mouseClick(window->btn_reset, Qt::LeftButton);
  EXPECT_EQ(excel.started(), readings);
  EXPECT_TRUE(window->file_path.isEmpty());
  EXPECT_TRUE(window->active_sheet_name.isEmpty());
  EXPECT_TRUE(window->unique_values.isEmpty());
  EXPECT_EQ(window->lbl_file_path->text(), QStringLiteral("<i>Chưa chọn file</i>"));
  // The caption is markup again, which the plain format set for a file name would show as literal
  // tags.
  EXPECT_NE(window->lbl_file_path->textFormat(), Qt::PlainText);
  for (QLineEdit* field : {window->ent_header, window->ent_data, window->ent_sign, window->ent_prefix})
    EXPECT_TRUE(field->text().isEmpty());
  // Both are checked because the box is editable: text typed by hand can remain while the index
  // says something else.
  EXPECT_EQ(window->cb_filter_col->currentIndex(), 0);
  EXPECT_TRUE(window->cb_filter_col->currentText().isEmpty());
  EXPECT_FALSE(window->chk_reindex->isChecked());
  EXPECT_EQ(window->lbl_info->text(), QStringLiteral("Chưa có dữ liệu"));
  EXPECT_EQ(window->table_preview->rowCount(), 0);
  EXPECT_EQ(window->list_sheets->count(), 0);
  // Fields that held text leave their caption; the signature field was empty.
  EXPECT_EQ(window->lbl_prev_header->text(), QStringLiteral("<b>Tiêu đề:</b> "));
  EXPECT_EQ(window->lbl_prev_data->text(), QStringLiteral("<b>Dữ liệu:</b> "));
  // A QLineEdit reports a change only when its text differs. Clearing the filled fields updated
  // their captions to an empty text, while the untouched one still has its first dash.
  EXPECT_EQ(window->lbl_prev_sign->text(), QStringLiteral("<b>Chữ ký:</b> -"));
}

TEST_F(SplitWindow, TheComposerButtonShowsTheOneWindowEmptiedByClosing) {
  // Set before the main window is built, so what it keeps under APPDATA goes to the temporary
  // folder and not to the user's own.
  test_support::ScopedEnv app_data("APPDATA", dir.path().toUtf8());
  QDir().mkpath(dir.filePath(QStringLiteral("Brevantis")));
  CorvanaApp main_window;
  QPushButton* button = shown_with_composer(main_window);
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  auto* split = qobject_cast<TachFileExcelWindow*>(main_window.tach_file_window);
  ASSERT_NE(split, nullptr);
  EXPECT_TRUE(split->isVisible());
  EXPECT_EQ(split->parent(), nullptr);
  split->ent_prefix->setText(QStringLiteral("DS"));
  split->close();
  EXPECT_FALSE(split->isVisible());
  QTest::mouseClick(button, Qt::LeftButton);
  // Closing hides the window and empties it but does not delete it, so the second click must bring
  // back the same object.
  EXPECT_EQ(main_window.tach_file_window, split);
  EXPECT_TRUE(split->isVisible());
  EXPECT_TRUE(split->ent_prefix->text().isEmpty());
  // The window has no parent, so no other object deletes it through Qt's ownership.
  delete split;
}

TEST_F(SplitWindow, AFolderNothingCanOpenIsReported) {
  configure();
  const QString empty_path = dir.filePath(QStringLiteral("no-programs"));
  QDir().mkpath(empty_path);
  // PATH holds nothing but an empty folder, so the fallback program cannot be found either.
  // Together with the hook that returns false, both ways of opening fail.
  test_support::ScopedEnv path("PATH", empty_path.toUtf8());
  shell_open::open_url_for_tests = [](const QUrl&) { return false; };
  dialogs::scripted::answer_action();
  QTest::mouseClick(window->btn_split, Qt::LeftButton);
  ASSERT_TRUE(wait_for_finish());
  // The button may be enabled before the failed opening is reported, so the last box can still be
  // the one about success. This waits for the warning to follow it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs::scripted::shown().back().kind == dialogs::Kind::warning; }, 1000));
  const dialogs::Shown& box = dialogs::scripted::shown().back();
  EXPECT_EQ(box.parent, window.get());
  EXPECT_EQ(box.text, QStringLiteral("Không mở được thư mục: ") + QDir::toNativeSeparators(out()));
}

// Closing the window during a split asks first: No keeps the window and the
// split; Yes stops the split after the value in hand, only complete files
// stay, and a box says how far it got.
TEST_F(SplitWindow, ClosingTheWindowDuringASplitAsksAndAYesStopsItAfterTheValueInHand) {
  // Runs at each step of the worker and slows the split by 40 ms a time, so it is still going when
  // the window is closed. Without it the split could end first and no question would come.
  test_support::ScopedValue<std::function<void(const char*)>> slow{tachfileexcel::ExcelWorker::step_hook,
                                                                   [](const char*) { QThread::msleep(40); }};
  configure();
  window->show();
  QTest::mouseClick(window->btn_split, Qt::LeftButton);
  // Drops the record of the file dialog, so the counts below start at the first question.
  dialogs::scripted::clear();

  dialogs::scripted::answer_button(QMessageBox::No);
  window->close();
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  const dialogs::Shown question = dialogs::scripted::shown().front();
  EXPECT_EQ(question.kind, dialogs::Kind::question);
  EXPECT_EQ(question.parent, window.get());
  EXPECT_EQ(question.text, QStringLiteral("Đang tách file. Dừng tách?"));
  EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(question.default_button, QMessageBox::No);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->worker->isRunning());
  EXPECT_EQ(window->table_preview->rowCount(), 4);

  dialogs::scripted::answer_button(QMessageBox::Yes);
  window->close();
  // The close does not return until the worker has ended, so the files can be listed at once
  // without one more being written.
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(window->worker->isRunning());
  // Hidden files are listed too, so a half-made file left under a hidden name would be caught by
  // the check of names below.
  const QStringList files = QDir(out()).entryList(QDir::Files | QDir::Hidden);
  EXPECT_LT(files.size(), 4);
  // The values are taken in the order A~B, AB, HN, HCM. HCM is last and the split stopped before
  // four files were made, so its name must not appear.
  for (const QString& file : files)
    EXPECT_TRUE(QStringList({"A~B.xlsx", "AB.xlsx", "HN.xlsx"}).contains(file)) << file.toStdString();
  // The three are the question answered No, the question answered Yes, and the box saying how far
  // it got.
  ASSERT_EQ(dialogs::scripted::shown().size(), 3u);
  const dialogs::Shown& told = dialogs::scripted::shown().back();
  EXPECT_EQ(told.kind, dialogs::Kind::information);
  EXPECT_EQ(told.parent, window.get());
  EXPECT_EQ(told.title, QStringLiteral("Đã dừng tách file"));
  EXPECT_EQ(told.text, QStringLiteral("Đã dừng tách file: %1 / 4 file.").arg(files.size()));
  // The split's own box never comes; the window is emptied.
  ASSERT_TRUE(wait_for_finish());
  // Gives queued signals a chance to arrive. A finish handled late would show its box now and
  // raise the count.
  QTest::qWait(50);
  EXPECT_EQ(dialogs::scripted::shown().size(), 3u);
  EXPECT_EQ(window->table_preview->rowCount(), 0);
  EXPECT_EQ(excel.quit(), excel.started());
}

// A data range that ends above the filter column's last data: the split asks
// (No by default) before any file is made; Yes splits with those rows kept.
TEST_F(SplitWindow, RowsBelowTheDataRangeAreAskedAboutBeforeAnyFile) {
  choose(source());
  // Rows 3 to 5 hold HN, HCM and hn, which makes two values, while the filter column goes on to
  // row 9.
  window->ent_data->setText(QStringLiteral("A3:D5"));
  window->cb_filter_col->setCurrentText(QStringLiteral("2"));
  window->ent_sign->setText(QStringLiteral("A12:D13"));
  ASSERT_TRUE(values_read(window.get()));
  dialogs::scripted::clear();

  // No answer is queued, so the question gets its default, No. The split then ends without an
  // output file and the button comes back.
  QTest::mouseClick(window->btn_split, Qt::LeftButton);
  ASSERT_TRUE(wait_for_finish());
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  const dialogs::Shown question = dialogs::scripted::shown().front();
  EXPECT_EQ(question.kind, dialogs::Kind::question);
  EXPECT_EQ(question.parent, window.get());
  EXPECT_EQ(question.text, QStringLiteral("Vùng dữ liệu A3:D5 kết thúc ở dòng 5, nhưng cột lọc còn dữ liệu đến dòng 9. "
                                          "Các dòng đó sẽ nằm nguyên trong mọi file. Vẫn tách?"));
  EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(question.default_button, QMessageBox::No);
  EXPECT_EQ(QDir(out()).entryList(QDir::Files | QDir::Hidden), QStringList());
  // Declining leaves the rows waiting, as they were before the click, so the split can be started
  // again without reading anew.
  EXPECT_EQ(preview_column(1), QStringList(2, QStringLiteral("Chờ xử lý...")));
  EXPECT_EQ(window->btn_split->text(), QStringLiteral("✂️ TÁCH FILE"));

  dialogs::scripted::answer_button(QMessageBox::Yes);
  QTest::mouseClick(window->btn_split, Qt::LeftButton);
  ASSERT_TRUE(wait_for_finish());
  EXPECT_EQ(dialogs::scripted::shown().back().title, QStringLiteral("Hoàn thành"));
  EXPECT_EQ(QDir(out()).entryList(QDir::Files, QDir::Name), (QStringList{"HCM.xlsx", "HN.xlsx"}));
  EXPECT_EQ(preview_column(1), QStringList(2, QStringLiteral("Hoàn thành")));
  // The rows below stay in the file, as the question said.
  const auto hn = split_fixture::read_grid(QDir(out()).filePath(QStringLiteral("HN.xlsx")), QStringLiteral("Data"));
  EXPECT_EQ(hn.at(8).at(2), QStringLiteral("HCM"));  // row 9, up one with the HCM row deleted above
}

TEST_F(SplitWindow, ClosingTheMainWindowDuringASplitAsksAndAYesStopsItAndSaysHowFarItGot) {
  test_support::ScopedEnv app_data("APPDATA", dir.path().toUtf8());
  QDir().mkpath(dir.filePath(QStringLiteral("Brevantis")));
  // Each step of the split takes a moment, so the split is still on when the window closes.
  test_support::ScopedValue<std::function<void(const char*)>> slow{tachfileexcel::ExcelWorker::step_hook,
                                                                   [](const char*) { QThread::msleep(40); }};
  CorvanaApp main_window;
  QPushButton* button = shown_with_composer(main_window);
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  // The window has no parent, so the test owns it. Being declared after the main window, it is
  // destroyed first.
  std::unique_ptr<TachFileExcelWindow> split(qobject_cast<TachFileExcelWindow*>(main_window.tach_file_window));
  ASSERT_NE(split, nullptr);

  // Within the available area of the main window's screen (the test screen is small).
  const QRect area = main_window.screen()->availableGeometry();
  // The frame counts as well as the content, so the title bar must also lie within the area that
  // task bars leave free.
  EXPECT_TRUE(area.contains(split->frameGeometry()))
      << split->frameGeometry().x() << "," << split->frameGeometry().y() << " " << split->frameGeometry().width() << "x"
      << split->frameGeometry().height() << " in " << area.width() << "x" << area.height();

  dialogs::scripted::answer_path(source());
  QTest::mouseClick(split->btn_select_file, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !split->reading_workbook(); }, 60000));
  split->ent_data->setText(QStringLiteral("A6:D9"));
  split->cb_filter_col->setCurrentText(QStringLiteral("2"));
  ASSERT_TRUE(values_read(split.get()));
  QTest::mouseClick(split->btn_split, Qt::LeftButton);
  dialogs::scripted::clear();

  // No: the window stays and the split goes on.
  dialogs::scripted::answer_button(QMessageBox::No);
  // close() is false when the window refuses to close, which is how a No shows to the caller.
  EXPECT_FALSE(main_window.close());
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  const dialogs::Shown question = dialogs::scripted::shown().front();
  EXPECT_EQ(question.kind, dialogs::Kind::question);
  EXPECT_EQ(question.parent, &main_window);
  EXPECT_EQ(question.text, QStringLiteral("Đang tách file. Dừng và thoát?"));
  EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(question.default_button, QMessageBox::No);
  EXPECT_TRUE(main_window.isVisible());
  EXPECT_TRUE(split->worker->isRunning());

  // Yes: the split stops after the value in hand, a box says how far it got, then the program ends.
  dialogs::scripted::answer_button(QMessageBox::Yes);
  EXPECT_TRUE(main_window.close());
  EXPECT_FALSE(split->worker->isRunning());
  ASSERT_EQ(dialogs::scripted::shown().size(), 3u);
  const dialogs::Shown& told = dialogs::scripted::shown().back();
  EXPECT_EQ(told.kind, dialogs::Kind::information);
  EXPECT_EQ(told.title, QStringLiteral("Đã dừng tách file"));
  QStringList made = QDir(out()).entryList({QStringLiteral("*.xlsx")}, QDir::Files);
  // Names that begin with an underscore are not among the files the split counts as finished, so
  // they are taken out before comparing with the number in the box.
  made.removeIf([](const QString& name) { return name.startsWith(u'_'); });
  EXPECT_LT(made.size(), 4);
  EXPECT_EQ(told.text, QStringLiteral("Đã dừng tách file: %1 / 4 file đã tách xong và được giữ trong thư mục %2.")
                           .arg(made.size())
                           .arg(QDir::toNativeSeparators(out())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !split->isVisible(); }, 10000));
  // No window is left open, so the event loop ends; the split's own box never comes.
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
  QTest::qWait(50);
  EXPECT_EQ(dialogs::scripted::shown().size(), 3u);
  // The split's working files went with it: the working folder goes when the worker ends.
  ASSERT_TRUE(split->worker->wait(60000));
  EXPECT_EQ(QDir(out()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
  // The test deletes the split window when it returns, so the main window's pointer is cleared
  // before that and does not refer to a destroyed object.
  main_window.tach_file_window = nullptr;
}

}  // namespace
