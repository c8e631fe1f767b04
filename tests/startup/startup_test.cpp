#include <gtest/gtest.h>

#include <sys/wait.h>
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <stdexcept>

#include "startup/main.h"
#include "startup/tk_window.h"
#include "support/scoped.h"
#include "support/test_support.h"
#include "ui/dialogs.h"

namespace {

bool have_display() { return !qEnvironmentVariableIsEmpty("DISPLAY"); }

struct WindowState {
  std::string title, geometry, resizable, value, label;
};

WindowState read_back(tk_window::ProgressWindow& window) {
  std::string geometry = window.eval("wm geometry .");
  geometry = geometry.substr(0, geometry.find('+'));
  return {window.eval("wm title ."), geometry, window.eval("wm resizable ."), window.eval(".bar cget -value"),
          window.eval(".lbl cget -text")};
}

// Runs `body` with PATH starting at `dir`.
template <typename Body>
void with_path_first(const QString& dir, Body body) {
  test_support::ScopedEnv path("PATH", dir.toUtf8() + ":" + qgetenv("PATH"));
  body();
}

class StartupSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  }
  QTemporaryDir app_data;
  test_support::ScopedEnv platform{"QT_QPA_PLATFORM", QByteArray("offscreen")};
  test_support::ScopedEnv app_data_env{"APPDATA", app_data.path().toUtf8()};
};

}  // namespace

TEST_F(StartupSequence, ShowsEachStageThenOpensTheMainWindowOnlyAfterTkIsGone) {
  std::vector<WindowState> stages;
  bool tk_gone_before_qt = false;
  bool main_window_shown = false;

  startup::Hooks hooks;
  hooks.on_progress = [&](tk_window::ProgressWindow& window) { stages.push_back(read_back(window)); };
  hooks.before_qt = [&] { tk_gone_before_qt = !tk_window::any_window_alive() && !QCoreApplication::instance(); };
  hooks.make_main_window = [] { return new QMainWindow; };
  hooks.on_main_window_shown = [&](QMainWindow& window) {
    main_window_shown = window.isVisible();
    QTimer::singleShot(0, &window, &QWidget::close);
  };
  char name[] = "Brevantis";
  char* argv[] = {name, nullptr};

  EXPECT_EQ(startup::main(1, argv, hooks), 0);

  const std::string title = "Đang khởi động...";
  ASSERT_EQ(stages.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"0", "Đang khởi động..."}, {"60", "Đang kiểm tra cập nhật..."}, {"90", "Đang tải giao diện..."}};
  for (size_t i = 0; i < stages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stages[i].title, title);
    EXPECT_EQ(stages[i].geometry, "360x110");
    EXPECT_EQ(stages[i].resizable, "0 0");
    EXPECT_EQ(stages[i].value, expected[i].first);
    EXPECT_EQ(stages[i].label, expected[i].second);
  }
  EXPECT_TRUE(tk_gone_before_qt);
  EXPECT_TRUE(main_window_shown);
  EXPECT_TRUE(QDir(app_data.filePath("Brevantis")).exists());
}

TEST_F(StartupSequence, ProgressWindowIgnoresItsCloseButton) {
  auto window = tk_window::ProgressWindow::show();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->eval(".lbl cget -font"), "{Segoe UI} 10");
  EXPECT_EQ(window->eval(".bar cget -length"), "300");
  // What the window manager runs when the close button is clicked.
  window->eval("eval [wm protocol . WM_DELETE_WINDOW]; update");
  EXPECT_EQ(window->eval("winfo exists ."), "1");
  window->destroy();
  EXPECT_FALSE(tk_window::any_window_alive());
}

TEST_F(StartupSequence, FailingMainWindowIsReportedAndEndsWithStatusZero) {
  dialogs::scripted::enable();
  dialogs::scripted::clear();
  startup::Hooks hooks;
  hooks.make_main_window = []() -> QMainWindow* { throw std::runtime_error("widget tree broken"); };
  char name[] = "Brevantis";
  char* argv[] = {name, nullptr};

  testing::internal::CaptureStdout();
  const int status = startup::_run_giao_dien(1, argv, hooks);
  const std::string out = testing::internal::GetCapturedStdout();
  dialogs::scripted::disable();

  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "--- PHÁT HIỆN LỖI LOGIC TRONG FILE GIAODIEN ---\nwidget tree broken\n");
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  const auto& box = dialogs::scripted::shown().front();
  EXPECT_EQ(box.kind, dialogs::Kind::critical);
  EXPECT_EQ(box.parent, nullptr);
  EXPECT_EQ(box.title, QStringLiteral("Lỗi khởi chạy"));
  EXPECT_EQ(box.text,
            QStringLiteral(
                "Không thể mở giao diện chính.\nHãy kiểm tra file giaodien!\n\nChi tiết lỗi:\nwidget tree broken"));
}

TEST(HideInternalDir, HidesOnlyResourceFoldersOfAPackagedRun) {
  QTemporaryDir install, fakes;
  QDir(install.path()).mkdir("Brevantis_internal");
  QDir(install.path()).mkdir("X_INTERNAL");
  test_support::write_file(install.filePath("notes_internal"), "not a folder");
  test_support::install_recording_fake(fakes.path(), "attrib");
  const std::filesystem::path exe_dir = install.path().toStdString();
  const QString log = fakes.filePath("attrib.log");

  with_path_first(fakes.path(), [&] { startup::_hide_internal_dir({false, exe_dir}); });
  EXPECT_FALSE(QFile::exists(log)) << "a development run hides nothing";

  with_path_first(fakes.path(), [&] { startup::_hide_internal_dir({true, exe_dir}); });
  EXPECT_EQ(test_support::read_file(log), ("+h|" + install.filePath("Brevantis_internal") + "|\n").toUtf8());
}

TEST(HideInternalDir, MissingAttribOrFolderIsSilent) {
  QTemporaryDir install, empty_path;
  QDir(install.path()).mkdir("Brevantis_internal");
  test_support::ScopedEnv path("PATH", empty_path.path().toUtf8());
  startup::_hide_internal_dir({true, install.path().toStdString()});
  startup::_hide_internal_dir({true, "/no/such/folder"});
  SUCCEED();
}

TEST(StartupBinary, UncreatableAppDataFolderEndsWithStatusOneBeforeQt) {
  const QString binary = QDir(test_support::bin_dir()).filePath("src/Brevantis");
  ASSERT_TRUE(QFile::exists(binary)) << binary.toStdString();
  // A path below a regular file can never be created.
  const std::string command =
      "APPDATA=/dev/null/cannot QT_QPA_PLATFORM=offscreen '" + binary.toStdString() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = pclose(pipe);

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(out.rfind("--- PHÁT HIỆN LỖI CÚ PHÁP TRONG FILE GIAODIEN ---\n", 0), 0u) << out;
  EXPECT_NE(out.find("/dev/null/cannot"), std::string::npos) << out;
}
