#include "startup/main.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/console.h"
#include "platform/error.h"
#include "platform/exit.h"
#include "platform/native_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "startup/one_window.h"
#include "startup/tk_boxes.h"
#include "startup/tk_window.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"
#include "ui/qt_texts.h"

#ifdef _WIN32
#include <windows.h>

#include <clocale>
#endif

namespace startup {

namespace {

// The application data folder must exist before the main window's code runs.
void prepare_main_window_code() {
  const QString folder = paths::app_data_dir();
  if (const QString why = native_file::make_folder(folder); !why.isEmpty())
    throw std::runtime_error(
        QStringLiteral("cannot create the folder '%1': %2").arg(QDir::toNativeSeparators(folder), why).toStdString());
}

}  // namespace

RunInfo current_run() { return {build_config::PACKAGED, _exe_dir()}; }

std::filesystem::path _exe_dir() {
#ifdef _WIN32
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  return std::filesystem::path(std::wstring(buffer, length)).parent_path();
#else
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : exe.parent_path();
#endif
}

installer::Installation current_installation(const RunInfo& run) {
  installer::Installation installation{QString::fromStdU16String(run.exe_dir.u16string()), std::nullopt};
  if (run.packaged) installation.exe_name = QFileInfo(paths::executable_file()).fileName();
  return installation;
}

bool maybe_prompt_update(tk_window::ProgressWindow* progress_window) {
  std::optional<update_client::Json> info;
  const auto check = [&] { info = update_client::check_update(); };
  // The check may wait for a timeout on every base: the window stays drawn meanwhile.
  if (progress_window)
    progress_window->keep_drawn_while(check);
  else
    check();
  if (!info) return false;
  if (progress_window) progress_window->destroy();
  if (tk_boxes::ask_yes_no(QString::fromUtf8(installer::UPDATE_QUESTION_TITLE), installer::update_question(*info))) {
    try {
      apply_update(*info);
    } catch (const std::exception&) {
      // Failures only: whatever else unwinds here is not the installation's to report.
      tk_boxes::show_error(QString::fromUtf8(installer::UPDATE_FAILED_TITLE), error::describe_current_exception());
    }
  }
  return progress_window != nullptr;
}

void apply_update(const update_client::Json& info) { installer::apply_update(info, current_installation()); }

void _hide_internal_dir(const RunInfo& run) {
  if (!run.packaged) return;
  try {
    // UTF-8, not the narrow string: on Windows that is the ANSI code page,
    // which an installation folder such as "Nguyễn Văn A" does not fit.
    const auto utf8 = [](const std::filesystem::path& path) {
      return QString::fromStdU16String(path.u16string()).toStdString();
    };
    for (const auto& entry : std::filesystem::directory_iterator(run.exe_dir)) {
      if (!utf8(entry.path().filename()).ends_with("_internal") || !entry.is_directory()) continue;
      if (!process::run_system_program("attrib", {"+h", utf8(entry.path())}, true).started) return;
    }
  } catch (const std::exception&) {
    // Hiding the folder is a courtesy; a failure is not worth a word.
  }
}

void prepare_console_streams() {
#ifdef _WIN32
  // The console shows UTF-8, and the C runtime writes it. Only the character
  // type: numbers keep the "C" locale's decimal point whatever the user's is.
  SetConsoleOutputCP(CP_UTF8);
  std::setlocale(LC_CTYPE, ".UTF8");
#endif
}

int _run_giao_dien(int argc, char** argv, const Hooks& hooks) {
  try {
    prepare_main_window_code();
  } catch (const std::exception& error) {
    console::print_line(QStringLiteral("--- PHÁT HIỆN LỖI CÚ PHÁP TRONG FILE GIAODIEN ---"));
    console::print_line(QString::fromUtf8(error.what()));
    return 1;
  }

  QApplication app(argc, argv);
  qt_texts::install_vietnamese(app);
  std::unique_ptr<QMainWindow> window;
  try {
    window.reset(hooks.make_main_window ? hooks.make_main_window() : new CorvanaApp);
    window->show();
  } catch (const std::exception& error) {
    console::print_line(QStringLiteral("--- PHÁT HIỆN LỖI LOGIC TRONG FILE GIAODIEN ---"));
    console::print_line(QString::fromUtf8(error.what()));
    dialogs::critical(nullptr, QStringLiteral("Lỗi khởi chạy"),
                      QStringLiteral("Không thể mở giao diện chính.\nHãy kiểm tra file giaodien!\n\nChi tiết lỗi:\n") +
                          QString::fromUtf8(error.what()));
    return 0;
  }
  if (hooks.on_main_window_shown) hooks.on_main_window_shown(*window);
  // The end by the event loop (the main window closed) runs the same
  // shutdown as an end at once (an update being installed).
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { process_exit::run_shutdown_steps(); });
  return QApplication::exec();
}

namespace {

// A packaged run carries Tcl/Tk's script libraries in its resource folder,
// where Tcl would not look by itself.
void point_tk_at_resource_folder(const RunInfo& run) {
  if (!run.packaged) return;
  const QDir resources(paths::resource_dir());
  for (const auto& [variable, folder] : {std::pair{"TCL_LIBRARY", "tcl8.6"}, std::pair{"TK_LIBRARY", "tk8.6"}}) {
    if (!qEnvironmentVariableIsSet(variable) && resources.exists(QString::fromLatin1(folder)))
      process::set_environment_variable(
          variable, QDir::toNativeSeparators(resources.filePath(QString::fromLatin1(folder))).toStdString());
  }
}

}  // namespace

int main(int argc, char** argv, const Hooks& hooks) {
  // Before anything is shown or asked: a second start ends here.
  std::unique_ptr<QLockFile> window_lock;
  if (!one_window::claim(paths::app_data_dir(), window_lock)) return 0;
  _hide_internal_dir();
  point_tk_at_resource_folder(current_run());
  // An update whose copy failed was undone by the updater, which started this
  // (old) version again: the user learns why the version is still the old one.
  if (const std::optional<QString> notice = installer::unfinished_update_notice())
    tk_boxes::show_error(QString::fromUtf8(installer::UPDATE_FAILED_TITLE), *notice);

  // Without a display the start-up goes on without its window.
  auto progress = tk_window::ProgressWindow::show();
  auto set_progress = [&](double percentage, const std::string& text) {
    if (!progress) return;
    progress->set_progress(percentage, text);
    if (hooks.on_progress) hooks.on_progress(*progress);
  };
  if (progress && hooks.on_progress) hooks.on_progress(*progress);

  set_progress(60, "Đang kiểm tra cập nhật...");
  if (!maybe_prompt_update(progress.get())) set_progress(90, "Đang tải giao diện...");
  progress.reset();

  if (hooks.before_qt) hooks.before_qt();
  return _run_giao_dien(argc, argv, hooks);
}

}  // namespace startup
