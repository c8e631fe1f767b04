/*
 * Clicks buttons of the wired main window and checks from outside that the right feature starts. A
 * parameterised suite builds a window for each case, clicks one button and hands the window to
 * that case's check; separate tests follow the sample export, Refresh and the modal preview
 * further. Dialogs are scripted: an answer is queued before the click that asks for it, and the
 * boxes shown are read back from a shared record afterwards. Folders and addresses are redirected
 * by scoped objects, which have to exist before the window is built.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/wiring.h"
#include "sending/preview.h"
#include "startup/update_client.h"
#include "support/http_server.h"
#include "support/scoped.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

namespace {

// One button of the wired window: what a click on it must start, seen from
// outside (the first dialog it opens, the page it shows, the file it writes).
struct ButtonCase {
  // Becomes the last part of the test's name, so it must be unique in the suite and hold nothing
  // but letters, digits and underscores.
  const char* name;
  // A pointer to member, because no window exists yet when the table of cases is built; the test
  // applies it to its own window.
  QPushButton* CorvanaApp::*button;
  std::function<void(CorvanaApp&)> check;
};

class WiredButton : public testing::TestWithParam<ButtonCase> {
 protected:
  // The update check asks a port that refuses, never a server of the outside.
  test_support::RefusingPort refused_;
  // Members are built in the order they are declared, so refused_ must stay above this line for
  // its address to be ready here.
  test_support::ScopedValue<std::vector<std::string>> bases_{update_client::ORBEN_BASES, {refused_.base()}};
  // Emptied so that a value left by an earlier test in the same process does not carry over.
  test_support::ScopedValue<std::optional<std::string>> good_base_{update_client::_good_base, std::nullopt};
  // The composer reads the template store: a folder of the test's own, never the user's.
  QTemporaryDir app_data_;
  // Needs the folder's path, so it is declared after app_data_; it is also destroyed first, while
  // the folder still exists.
  test_support::ScopedEnv app_data_env_{"APPDATA", app_data_.path().toUtf8()};
};

TEST_P(WiredButton, StartsItsFeature) {
  std::unique_ptr<CorvanaApp> window(wiring::make_main_window());
  // The test runs no event loop of its own after this click: whatever a case expects must have
  // happened by the time it returns.
  QTest::mouseClick(window.get()->*GetParam().button, Qt::LeftButton);
  GetParam().check(*window);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. With no dialog
// recorded it returns an empty static one, so the caller's comparisons have something valid to
// read. The result refers into the shared record and is meant to be read at once.
const dialogs::Shown& only_dialog() {
  EXPECT_EQ(dialogs::scripted::shown().size(), 1u);
  static const dialogs::Shown none{};
  return dialogs::scripted::shown().empty() ? none : dialogs::scripted::shown().front();
}

// The name function at the end turns the first case into
// Buttons/WiredButton.StartsItsFeature/import.
INSTANTIATE_TEST_SUITE_P(Buttons, WiredButton,
                         testing::Values(ButtonCase{"import", &CorvanaApp::btn_import,
                                                    [](CorvanaApp&) {
                                                      EXPECT_EQ(only_dialog().kind, dialogs::Kind::open_file);
                                                      EXPECT_EQ(only_dialog().filter,
                                                                QStringLiteral("CSV/Excel (*.csv *.xlsx)"));
                                                    }},
                                         ButtonCase{"export", &CorvanaApp::btn_export,
                                                    [](CorvanaApp&) {
                                                      // The export reports, or asks where to save when there
                                                      // is no Downloads folder.
                                                      EXPECT_TRUE(only_dialog().title == QStringLiteral("Thành công") ||
                                                                  only_dialog().title == QStringLiteral("Lỗi") ||
                                                                  only_dialog().title == QStringLiteral("Lưu file mẫu"));
                                                      EXPECT_EQ(only_dialog().parent, nullptr);
                                                    }},
                                         ButtonCase{"send", &CorvanaApp::btn_send,
                                                    [](CorvanaApp& app) {
                                                      // A new window has no rows, so sending stops at this
                                                      // message.
                                                      EXPECT_EQ(only_dialog().text,
                                                                QStringLiteral("Danh sách đang trống!"));
                                                      EXPECT_EQ(only_dialog().parent, &app);
                                                    }},
                                         ButtonCase{"compose", &CorvanaApp::btn_compose,
                                                    [](CorvanaApp& window) {
                                                      // Page 0 is the start page and page 1 holds the
                                                      // composer.
                                                      EXPECT_EQ(window.stack->currentIndex(), 1);
                                                      EXPECT_NE(window.stack->widget(1)->findChild<QTextEdit*>(
                                                                    QStringLiteral("main_editor")),
                                                                nullptr);
                                                      EXPECT_TRUE(window.table_config.has_value());
                                                    }},
                                         ButtonCase{"update", &CorvanaApp::btn_update,
                                                    [](CorvanaApp& window) {
                                                      // The refused connection ends the check with an
                                                      // error box.
                                                      EXPECT_EQ(only_dialog().kind, dialogs::Kind::critical);
                                                      EXPECT_EQ(only_dialog().parent, &window);
                                                      EXPECT_EQ(only_dialog().title, QStringLiteral("Check Update"));
                                                    }}),
                         [](const testing::TestParamInfo<ButtonCase>& info) { return std::string(info.param.name); });

TEST(Wiring, SampleExportWritesIntoDownloads) {
  QTemporaryDir home;
  // Without this folder the export would ask where to save.
  QDir(home.path()).mkdir(QStringLiteral("Downloads"));
  test_support::ScopedEnv env("HOME", home.path().toUtf8());
  std::unique_ptr<CorvanaApp> window(wiring::make_main_window());
  QTest::mouseClick(window->btn_export, Qt::LeftButton);
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  EXPECT_EQ(dialogs::scripted::shown()[0].title, QStringLiteral("Thành công"));
  EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("Downloads/File_Import_Email_Mau.csv"))));
}

TEST(Wiring, RefreshEmptiesTheWorkspaceAndTakesDownTheComposer) {
  std::unique_ptr<CorvanaApp> window(wiring::make_main_window());
  QTest::mouseClick(window->btn_compose, Qt::LeftButton);
  window->ent_subject->setText(QStringLiteral("Thông báo"));
  // The question is asked inside the click below, so its answer has to be waiting already.
  dialogs::scripted::answer_button(QMessageBox::Yes);  // the subject would be lost
  QTest::mouseClick(window->btn_refresh, Qt::LeftButton);
  EXPECT_TRUE(window->ent_subject->text().isEmpty());
  EXPECT_EQ(window->stack->currentIndex(), 0);
  // The page stays in the stack and just its contents go, so index 1 remains valid for the next
  // composer.
  EXPECT_EQ(window->stack->widget(1)->layout()->count(), 0);
}

// With rows in the grid the preview button runs the preview dialog modally,
// over the main window, on the grid's current row, with the composer's text.
TEST(Wiring, PreviewButtonRunsThePreviewModally) {
  std::unique_ptr<CorvanaApp> window(wiring::make_main_window());
  QTest::mouseClick(window->btn_compose, Qt::LeftButton);
  auto* editor = window->stack->widget(1)->findChild<QTextEdit*>(QStringLiteral("main_editor"));
  ASSERT_TRUE(editor);
  // The placeholder is filled from column 6: row 2 holds "An 2", which gives "Chào An 2!".
  editor->setPlainText(QStringLiteral("Chào <DATA1>!"));
  window->tree->setRowCount(3);
  for (int row = 0; row < 3; ++row)
    window->tree->setItem(row, 6, new QTableWidgetItem(QStringLiteral("An %1").arg(row)));
  window->tree->setCurrentCell(1, 0);
  QString seen;
  QString message;
  // The preview click does not return until the dialog closes, so the steps inside it are queued
  // first and run from the dialog's own event loop.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<preview::EmailPreviewDialog*>(QApplication::activeModalWidget());
    // Leaves both strings empty, and the comparisons after the click then fail.
    if (!dialog) return;
    seen = dialog->windowTitle() + u'|' + dialog->lbl_page->text();
    EXPECT_EQ(dialog->parentWidget(), window.get());
    QTest::mouseClick(dialog->btn_down, Qt::LeftButton);
    message = dialog->viewer->toPlainText();
    // Ends the modal loop; without it the preview click would not return.
    QTest::mouseClick(dialog->btn_close, Qt::LeftButton);
  });
  QTest::mouseClick(window->btn_preview, Qt::LeftButton);
  EXPECT_EQ(seen, QStringLiteral("Hiển thị bảng xem trước Email|Dòng hiện tại: 2 / 3"));
  EXPECT_EQ(message, QStringLiteral("Chào An 2!"));
  // The preview opened on row 1, shown as 2 / 3, and one step down also moved the window's own row
  // to 2.
  EXPECT_EQ(window->current_row_index, 2);
  EXPECT_TRUE(dialogs::scripted::shown().empty());
}

}  // namespace
