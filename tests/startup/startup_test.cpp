#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QMainWindow>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <mutex>
#include <stdexcept>

#include "platform/exit.h"
#include "startup/main.h"
#include "startup/tk_boxes.h"
#include "startup/tk_window.h"
#include "startup/update_fixture.h"
#include "support/http_server.h"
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

// The start-up's Tk boxes answered by the test; every queued answer must be used.
class ScriptedTkBoxes {
 public:
  ScriptedTkBoxes() {
    tk_boxes::scripted::clear();
    tk_boxes::scripted::enable();
  }
  ~ScriptedTkBoxes() {
    for (const QString& problem : tk_boxes::scripted::problems()) ADD_FAILURE() << problem.toStdString();
    tk_boxes::scripted::disable();
    tk_boxes::scripted::clear();
  }
  ScriptedTkBoxes(const ScriptedTkBoxes&) = delete;
  ScriptedTkBoxes& operator=(const ScriptedTkBoxes&) = delete;
};

class StartupSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  }
  QTemporaryDir app_data;
  test_support::ScopedEnv platform{"QT_QPA_PLATFORM", QByteArray("offscreen")};
  test_support::ScopedEnv app_data_env{"APPDATA", app_data.path().toUtf8()};
  update_fixture::FakeCmd cmd;
  update_fixture::Sandbox sandbox;  // no update server unless a test starts one
  test_support::RefusingPort no_server;
  ScriptedTkBoxes boxes;

  void use_server(const update_fixture::UpdateServer& server) { update_client::ORBEN_BASES = {server.base()}; }

  // The start-up with a plain main window; records each stage and whether the main window opened.
  int run_startup(std::vector<WindowState>& stages, bool& main_window_shown) {
    if (update_client::ORBEN_BASES.empty()) update_client::ORBEN_BASES = {no_server.base()};
    startup::Hooks hooks;
    hooks.on_progress = [&](tk_window::ProgressWindow& window) { stages.push_back(read_back(window)); };
    hooks.make_main_window = [] { return new QMainWindow; };
    hooks.on_main_window_shown = [&](QMainWindow& window) {
      main_window_shown = window.isVisible();
      QTimer::singleShot(0, &window, &QWidget::close);
    };
    char name[] = "Brevantis";
    char* argv[] = {name, nullptr};
    return startup::main(1, argv, hooks);
  }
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
  // What must happen at the program's end (a split stopped) happens when the
  // main window closes, as when an update ends the program at once.
  bool shut_down_while_running = false;
  int step = 0;
  hooks.on_main_window_shown = [&](QMainWindow& window) {
    main_window_shown = window.isVisible();
    step = process_exit::add_shutdown_step([&] { shut_down_while_running = QCoreApplication::instance() != nullptr; });
    QTimer::singleShot(0, &window, &QWidget::close);
  };
  char name[] = "Brevantis";
  char* argv[] = {name, nullptr};
  update_client::ORBEN_BASES = {no_server.base()};

  EXPECT_EQ(startup::main(1, argv, hooks), 0);
  process_exit::remove_shutdown_step(step);
  EXPECT_TRUE(shut_down_while_running);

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

// One window per data folder: while one runs, a second start asks nothing,
// shows no window and says so; a window killed before it ended blocks nothing.
TEST_F(StartupSequence, ASecondStartOnTheSameDataFolderSaysSoAndEnds) {
  ASSERT_TRUE(QDir().mkpath(app_data.filePath("Brevantis")));
  const QString lock_path = app_data.filePath("Brevantis/window.lock");
  {
    QLockFile running(lock_path);  // the window already open
    ASSERT_TRUE(running.tryLock(0));
    std::vector<WindowState> stages;
    bool main_window_shown = false;
    EXPECT_EQ(run_startup(stages, main_window_shown), 0);
    EXPECT_TRUE(stages.empty());
    EXPECT_FALSE(main_window_shown);
    ASSERT_EQ(tk_boxes::scripted::shown().size(), 1u);
    EXPECT_EQ(tk_boxes::scripted::shown()[0].title, "Brevantis");
    EXPECT_EQ(tk_boxes::scripted::shown()[0].message, "Brevantis đang mở ở một cửa sổ khác.");
  }
  tk_boxes::scripted::clear();

  const pid_t killed = fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    QLockFile lock(lock_path);
    if (lock.tryLock(0)) raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(QFile::exists(lock_path));
  std::vector<WindowState> stages;
  bool main_window_shown = false;
  EXPECT_EQ(run_startup(stages, main_window_shown), 0);
  EXPECT_TRUE(main_window_shown);
  EXPECT_TRUE(tk_boxes::scripted::shown().empty());
  EXPECT_FALSE(QFile::exists(lock_path)) << "given back when the window closed";
}

// While the server holds the update check, the progress window's events are
// served: a Tk timer set at the 60 stage fires and reports the window's state
// to the server, which only then answers.
TEST_F(StartupSequence, ProgressWindowStaysDrawnWhileTheServerStalls) {
  std::promise<std::string> report;
  std::once_flag reported;
  const auto deliver = [&](const std::string& what) { std::call_once(reported, [&] { report.set_value(what); }); };
  const std::shared_future<std::string> window_report = report.get_future().share();
  std::string seen_while_stalled;
  test_support::HttpServer server([&](const test_support::HttpRequest& request, test_support::HttpConnection& out) {
    if (request.target == "/drawn") {
      deliver(request.header("X-Window").value_or("?"));
      return;
    }
    if (window_report.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
      seen_while_stalled = window_report.get();
    out.write(test_support::http_response(200, "OK", R"({"version":"1.0.8"})"));
  });
  const auto unblock_server = qScopeGuard([&] { deliver("the check ended first"); });
  update_client::ORBEN_BASES = {server.base()};

  std::vector<WindowState> stages;
  startup::Hooks hooks;
  hooks.on_progress = [&](tk_window::ProgressWindow& window) {
    stages.push_back(read_back(window));
    if (stages.back().value != "60") return;
    window.eval("after 20 {set s [socket 127.0.0.1 " + std::to_string(server.port()) +
                "]; fconfigure $s -translation crlf -encoding utf-8; puts $s {GET /drawn HTTP/1.1}; "
                "puts $s {Host: 127.0.0.1}; puts $s \"X-Window: [winfo ismapped .] [.bar cget -value] "
                "[.lbl cget -text]\"; puts $s {}; close $s}");
  };
  hooks.make_main_window = [] { return new QMainWindow; };
  hooks.on_main_window_shown = [](QMainWindow& window) { QTimer::singleShot(0, &window, &QWidget::close); };
  char name[] = "Brevantis";
  char* argv[] = {name, nullptr};

  EXPECT_EQ(startup::main(1, argv, hooks), 0);

  EXPECT_EQ(seen_while_stalled, "1 60 Đang kiểm tra cập nhật...") << "mapped, bar and label during the wait";
  ASSERT_EQ(stages.size(), 3u);
  EXPECT_EQ(stages[2].value, "90");
  EXPECT_FALSE(tk_window::any_window_alive());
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

TEST_F(StartupSequence, DeclinedUpdateIsAskedAfterTheProgressWindowIsGoneAndTheMainWindowOpens) {
  update_fixture::UpdateServer server(update_fixture::info_json(std::nullopt), {});
  use_server(server);
  bool tk_window_alive_at_question = true;
  tk_boxes::scripted::answer_with([&] {
    tk_window_alive_at_question = tk_window::any_window_alive();
    return false;
  });
  std::vector<WindowState> stages;
  bool main_window_shown = false;

  EXPECT_EQ(run_startup(stages, main_window_shown), 0);

  ASSERT_EQ(stages.size(), 2u) << "no stage after the check";
  EXPECT_EQ(stages[1].value, "60");
  EXPECT_FALSE(tk_window_alive_at_question);
  ASSERT_EQ(tk_boxes::scripted::shown().size(), 1u);
  const tk_boxes::Shown& question = tk_boxes::scripted::shown()[0];
  EXPECT_EQ(question.kind, tk_boxes::Kind::question);
  EXPECT_EQ(question.title, QStringLiteral("Có bản cập nhật mới"));
  EXPECT_EQ(question.message, QStringLiteral("Có bản mới v1.0.9 — tải và cài ngay?\n\n"));
  EXPECT_TRUE(main_window_shown);
  // (Qt keeps a runtime folder of its own there.)
  EXPECT_TRUE(update_fixture::tree(sandbox.temp()).filter("Brevantis").isEmpty()) << "nothing written";
}

TEST_F(StartupSequence, FailedInstallationIsShownInATkErrorBoxThenTheMainWindowOpens) {
  update_fixture::UpdateServer server(R"({"version":"1.0.9","notes":"Sửa lỗi"})", {});
  use_server(server);
  tk_boxes::scripted::answer(true);
  std::vector<WindowState> stages;
  bool main_window_shown = false;

  EXPECT_EQ(run_startup(stages, main_window_shown), 0);

  const auto& shown = tk_boxes::scripted::shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].message, QStringLiteral("Có bản mới v1.0.9 — tải và cài ngay?\n\nSửa lỗi"));
  EXPECT_EQ(shown[1].kind, tk_boxes::Kind::error);
  EXPECT_EQ(shown[1].title, QStringLiteral("Cập nhật thất bại"));
  EXPECT_EQ(shown[1].message, QStringLiteral("Thông tin cập nhật không có đường dẫn tải (download_url)."));
  EXPECT_TRUE(main_window_shown);
  EXPECT_FALSE(cmd.ran());
}

TEST_F(StartupSequence, AnUpdateTheUpdaterUndidIsToldOnceAtTheNextStart) {
  // What the updater leaves when it put the old installation back.
  test_support::write_file(installer::result_path(),
                           "1.0.8\nKhông thay được C:\\Brevantis\\tk86.dll: Permission denied.\n");
  std::vector<WindowState> stages;
  bool main_window_shown = false;

  EXPECT_EQ(run_startup(stages, main_window_shown), 0);

  ASSERT_EQ(tk_boxes::scripted::shown().size(), 1u);
  const tk_boxes::Shown& box = tk_boxes::scripted::shown()[0];
  EXPECT_EQ(box.kind, tk_boxes::Kind::error);
  EXPECT_EQ(box.title, QStringLiteral("Cập nhật thất bại"));
  EXPECT_EQ(box.message, QStringLiteral("Cập nhật chưa hoàn tất; đang dùng phiên bản cũ 1.0.8.\n\n"
                                        "Không thay được C:\\Brevantis\\tk86.dll: Permission denied."));
  EXPECT_TRUE(main_window_shown);
  EXPECT_FALSE(QFile::exists(installer::result_path())) << "told once";
}

TEST_F(StartupSequence, AcceptedUpdateEndsTheProcessWithStatusZeroBeforeAnyQt) {
  update_fixture::UpdateServer server(update_fixture::info_json(),
                                      update_fixture::zip_bytes({{"Brevantis.exe", "new program"}}));
  use_server(server);
  tk_boxes::scripted::answer(true);
  std::vector<WindowState> stages;
  bool main_window_shown = false;

  int status = -1;
  try {
    run_startup(stages, main_window_shown);
  } catch (const update_fixture::ExitCalled& exit) {
    status = exit.status;
  }

  EXPECT_EQ(status, 0);
  EXPECT_FALSE(main_window_shown);
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_FALSE(tk_window::any_window_alive());
  ASSERT_TRUE(cmd.wait_for_run());
  EXPECT_EQ(test_support::read_file(sandbox.in_temp("Brevantis_update_extract/Brevantis.exe")), "new program");
}

// Another Tk program on the same display presses `button` of the message box
// once it is up, after reporting its title and message (Tk's `send`).
class BoxPresser {
 public:
  explicit BoxPresser(const char* button) {
    // Written to a file: no Qt event loop runs while the box is up to feed a pipe.
    const QString script = folder_.filePath("press.tcl");
    test_support::write_file(script, R"TCL(
wm withdraw .
fconfigure stdout -encoding utf-8 -translation lf
set button [lindex $argv 0]
set deadline [expr {[clock milliseconds] + 20000}]
while {[clock milliseconds] < $deadline} {
  foreach interp [winfo interps] {
    if {$interp eq [tk appname]} continue
    if {![catch {send $interp {winfo exists .box}} up] && $up} {
      puts [send $interp {wm title .box}]
      puts [send $interp {.box.msg cget -text}]
      set texts {}
      foreach child [send $interp {pack slaves .box.buttons}] {
        lappend texts [send $interp [list $child cget -text]]
      }
      puts -nonewline [join $texts |]
      flush stdout
      send -async $interp [list .box.$button invoke]
      exit 0
    }
  }
  after 20
}
exit 1
)TCL");
    presser_.start("wish8.6", {script, button});
    presser_.waitForStarted();
  }
  // Whether Tk's `send` works on this display (the X server must use xauth);
  // without it nobody would press the box and the test would hang.
  static bool can_press() {
    QTemporaryDir folder;
    const QString script = folder.filePath("check.tcl");
    test_support::write_file(script, "wm withdraw .\nexit [catch {send [lindex $argv 0] {expr 1}}]\n");
    auto receiver = tk_window::ProgressWindow::show();
    if (!receiver) return false;
    QProcess check;
    check.start("wish8.6", {script, QString::fromStdString(receiver->eval("tk appname"))});
    // The receiving interpreter answers only while it handles events.
    for (int i = 0; i < 1000 && !check.waitForFinished(20); ++i) receiver->eval("update");
    receiver->destroy();
    return check.state() == QProcess::NotRunning && check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
  }

  // "title\nmessage\nbutton texts" as the box showed them (the texts joined by
  // "|"); empty when no box came up.
  QString seen() {
    if (!presser_.waitForFinished(30000) || presser_.exitCode() != 0) return {};
    return QString::fromUtf8(presser_.readAllStandardOutput());
  }

 private:
  QTemporaryDir folder_;
  QProcess presser_;
};

TEST(TkBoxes, RealBoxesShowTheirTextAndGiveTheButtonPressed) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  if (QStandardPaths::findExecutable("wish8.6").isEmpty() || !BoxPresser::can_press())
    GTEST_SKIP() << "needs wish8.6 and Tk's send on this display";
  const QString title = QStringLiteral("Có bản cập nhật mới");
  const QString message = QStringLiteral("Có bản mới v1.0.9 — tải và cài ngay?\n\nSửa lỗi");
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes);
    BoxPresser presser(yes ? "yes" : "no");
    EXPECT_EQ(tk_boxes::ask_yes_no(title, message), yes);
    // The buttons speak Vietnamese, whatever the system's language.
    EXPECT_EQ(presser.seen(), title + u'\n' + message + QStringLiteral("\nCó|Không"));
  }
  BoxPresser presser("ok");
  tk_boxes::show_error(QStringLiteral("Cập nhật thất bại"), QStringLiteral("Không chạy được cmd"));
  EXPECT_EQ(presser.seen(), QStringLiteral("Cập nhật thất bại\nKhông chạy được cmd\nĐồng ý"));
  EXPECT_FALSE(tk_window::any_window_alive());
}

// Without a display there is no progress window to destroy.
TEST(MaybePromptUpdate, WithoutAProgressWindowAsksButReportsNothingDestroyed) {
  update_fixture::Sandbox sandbox;
  ScriptedTkBoxes boxes;
  test_support::RefusingPort refused;
  update_fixture::UpdateServer server(update_fixture::info_json(), {});

  update_client::ORBEN_BASES = {refused.base()};
  EXPECT_FALSE(startup::maybe_prompt_update(nullptr));
  EXPECT_TRUE(tk_boxes::scripted::shown().empty()) << "nothing newer: nothing asked";

  update_client::ORBEN_BASES = {server.base()};
  tk_boxes::scripted::answer(false);
  EXPECT_FALSE(startup::maybe_prompt_update(nullptr));
  ASSERT_EQ(tk_boxes::scripted::shown().size(), 1u);
  EXPECT_EQ(tk_boxes::scripted::shown()[0].message,
            QStringLiteral("Có bản mới v1.0.9 — tải và cài ngay?\n\nSửa lỗi gửi mail"));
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
