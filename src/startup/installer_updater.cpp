/*
 * Replaces the files of an installation with those of an extracted package and puts the old ones
 * back when a step fails. run() drives it: it reads the job file, waits for the old process,
 * copies, leaves a result file on failure, clears the temporary files and starts the program the
 * job names. Copier moves what it replaces into a backup folder inside the installation and logs
 * its changes, which roll_back() undoes in reverse. job_text() and read_job() are the two ends of
 * the job file's format, as run() and take_result() are of the result file's.
 */
#include "startup/installer_updater.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>

#include <cerrno>
#endif

namespace installer_updater {

namespace fs = std::filesystem;

namespace {

// The system's own words for a failure, in UTF-8 (on Windows from the wide
// text, not the ANSI one).
std::string reason(const std::error_code& error) {
#ifdef _WIN32
  if (error.category() == std::system_category()) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // A length of 0 means no text was found and nothing was allocated; the code then falls through
    // to message(). The trailing full stop is stripped below because fail() adds its own.
    if (length > 0) {
      std::wstring wide(text, length);
      LocalFree(text);
      while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) wide.pop_back();
      return utf8(fs::path(wide));
    }
  }
#endif
  return error.message();
}

// One change made to the installation, so it can be undone.
struct Step {
  enum Kind { moved_aside, created_file, created_folder } kind;
  fs::path target;
  fs::path aside;  // moved_aside only
};

// Order of calls: prepare(), copy_tree(), then finish() on success or roll_back() on failure. Its
// working methods return false after storing the text that error() gives.
class Copier {
 public:
  // The backup lies within the installation, so moving a file aside is normally a rename on one
  // volume and copies no data.
  explicit Copier(const fs::path& installation) : installation_(installation), backup_(installation / BACKUP_NAME) {}

  bool prepare() {
    std::error_code error;
    // A backup left by an updater that was stopped half-way holds nothing
    // this installation still runs on.
    fs::remove_all(backup_, error);
    if (error) return fail("Không xóa được thư mục sao lưu cũ", backup_, error);
    fs::create_directory(backup_, error);
    if (error) return fail("Không tạo được thư mục sao lưu", backup_, error);
    return true;
  }

  bool copy_tree(const fs::path& from, const fs::path& to) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    // The listing is completed before anything is changed. A failed increment ends the loop with
    // the error set, so a partly read folder is refused, not installed in part.
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) entries.push_back(*it);
    if (error) return fail("Không đọc được thư mục", from, error);
    // A fixed order, so a failure always leaves the same steps to undo.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& entry : entries) {
      const fs::path target = to / entry.path().filename();
      // A package entry of this name would be written among the saved old files, and deleted with
      // them by finish().
      if (target == backup_) return fail("Gói cập nhật có mục trùng tên thư mục sao lưu", entry.path(), {});
      // Links are not followed on either side: one in the package ends in the refusing branch
      // below, and one in the installation is itself moved aside, leaving what it points to
      // untouched.
      const fs::file_status source = entry.symlink_status(error);
      if (error) return fail("Không đọc được", entry.path(), error);
      const fs::file_status existing = fs::symlink_status(target, error);
      if (error && error != std::errc::no_such_file_or_directory) return fail("Không đọc được", target, error);
      error.clear();
      const bool exists = fs::exists(existing);
      if (fs::is_directory(source)) {
        // An existing folder is merged into, so files in it that the package lacks stay. Anything
        // else of that name is moved aside first.
        if (!fs::is_directory(existing)) {
          if (exists && !move_aside(target)) return false;
          fs::create_directory(target, error);
          if (error) return fail("Không tạo được thư mục", target, error);
          steps_.push_back({Step::created_folder, target, {}});
        }
        if (!copy_tree(entry.path(), target)) return false;
      } else if (fs::is_regular_file(source)) {
        // This also covers a folder standing where the package has a file: the rename takes it
        // aside with its contents.
        if (exists && !move_aside(target)) return false;
        // Recorded first: a copy cut short leaves a file to remove.
        steps_.push_back({Step::created_file, target, {}});
        fs::copy_file(entry.path(), target, error);
        if (error) return fail("Không chép được", target, error);
      } else {
        return fail("Gói cập nhật có mục không phải tệp thường", entry.path(), {});
      }
    }
    return true;
  }

  // Undoes every step, last first. Returns what could not be undone.
  std::string roll_back() {
    std::string trouble;
    std::error_code error;
    // Reverse order matters. Replacing a.dll logs moved_aside, then created_file; undoing deletes
    // the new a.dll before the old one takes its name back. Likewise a created folder is emptied
    // before it is removed.
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
      error.clear();
      if (step->kind == Step::moved_aside)
        fs::rename(step->aside, step->target, error);
      else
        fs::remove(step->target, error);
      // A created item that is already gone counts as undone, for instance when copy_file failed
      // before making the file. A missing backup is still reported.
      if (error && !(step->kind != Step::moved_aside && error == std::errc::no_such_file_or_directory))
        trouble += "\nKhông khôi phục được " + utf8(step->target) + ": " + reason(error);
    }
    // The backup is deleted only when every step was undone; otherwise it may hold the sole copy
    // of an old file, and the message says where it is.
    if (trouble.empty())
      fs::remove_all(backup_, error);
    else
      trouble += "\nBản cũ còn trong " + utf8(backup_) + ".";
    return trouble;
  }

  // Errors are ignored because the new files are already in place; prepare() of the next update
  // tries again to delete what remains.
  void finish() {
    std::error_code error;
    fs::remove_all(backup_, error);
  }

  const std::string& error() const { return error_; }

 private:
  // Keeps the relative path: lib/a.dll of the installation goes to lib/a.dll below the backup, so
  // equal names in different folders do not collide. The step is logged only after the rename
  // succeeded, so roll_back() never looks for a file that was not moved.
  bool move_aside(const fs::path& target) {
    std::error_code error;
    const fs::path aside = backup_ / target.lexically_relative(installation_);
    fs::create_directories(aside.parent_path(), error);
    if (error) return fail("Không tạo được thư mục sao lưu", aside.parent_path(), error);
    fs::rename(target, aside, error);
    if (error) return fail("Không thay được", target, error);
    steps_.push_back({Step::moved_aside, target, aside});
    return true;
  }

  // Always returns false, so callers can report and leave in one statement. An empty error code
  // leaves out the reason.
  bool fail(const char* what, const fs::path& path, const std::error_code& error) {
    error_ = std::string(what) + " " + utf8(path) + (error ? ": " + reason(error) : std::string()) + ".";
    return false;
  }

  fs::path installation_, backup_;
  std::vector<Step> steps_;
  std::string error_;
};

// Returns after the process ends or after 60 seconds, without telling which. A process id of 0 or
// less means there is nothing to wait for.
void wait_for_exit(long process_id) {
  if (process_id <= 0) return;
  const auto bound = std::chrono::seconds(60);
#ifdef _WIN32
  if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process_id))) {
    WaitForSingleObject(process, static_cast<DWORD>(std::chrono::milliseconds(bound).count()));
    CloseHandle(process);
  }
#else
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Signal 0 sends nothing and only tests that the process exists; EPERM means it exists but
  // belongs to another user.
  while ((kill(static_cast<pid_t>(process_id), 0) == 0 || errno == EPERM) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
#endif
}

// Starts the program without waiting; its folder is its working folder.
void start(const fs::path& program) {
#ifdef _WIN32
  // CreateProcessW may write to its command line, hence the modifiable string. The quotes keep a
  // path with spaces together as one argument.
  std::wstring command_line = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup_info{};
  startup_info.cb = sizeof startup_info;
  PROCESS_INFORMATION info{};
  if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     program.parent_path().c_str(), &startup_info, &info)) {
    // Closing these handles does not end the new process; it only gives up this one's references
    // to it.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
#else
  const std::string path = program.string();
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t child = 0;
  posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ);
#endif
}

}  // namespace

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path from_utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string job_text(const Job& job) {
  std::string text;
  const auto line = [&](const char* name, const std::string& value) { text += std::string(name) + "=" + value + "\n"; };
  line("pid", std::to_string(job.process_id));
  line("extraction", utf8(job.extraction));
  line("installation", utf8(job.installation));
  // The line is written even without an executable, because read_job() demands every name and
  // takes an empty value as absent.
  line("executable", job.executable ? utf8(*job.executable) : std::string());
  line("archive", utf8(job.archive));
  line("result", utf8(job.result));
  line("version", job.version);
  return text;
}

std::optional<Job> read_job(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Splits at the first '=', so a path such as C:/a=b keeps its own. Lines without one are
    // skipped, and a repeated name keeps its last value.
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  for (const char* name : {"pid", "extraction", "installation", "executable", "archive", "result", "version"})
    if (!values.count(name)) return std::nullopt;
  Job job;
  try {
    // stol throws on text without a leading number and on one out of range; either makes the whole
    // job unreadable.
    job.process_id = std::stol(values["pid"]);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  job.extraction = from_utf8(values["extraction"]);
  job.installation = from_utf8(values["installation"]);
  if (!values["executable"].empty()) job.executable = from_utf8(values["executable"]);
  job.archive = from_utf8(values["archive"]);
  job.result = from_utf8(values["result"]);
  job.version = values["version"];
  if (job.extraction.empty() || job.installation.empty()) return std::nullopt;
  return job;
}

Outcome copy_over(const fs::path& from, const fs::path& to) {
  Copier copier(to);
  if (copier.prepare() && copier.copy_tree(from, to)) {
    copier.finish();
    return {true, {}};
  }
  // roll_back() does not touch the stored error, so the message gives the first cause, followed by
  // whatever could not be restored.
  return {false, copier.error() + copier.roll_back()};
}

// Returns 0 when installed, 1 when the copy failed and 2 when the job could not be read; in the
// last case nothing is waited for, changed or started.
int run(const fs::path& job_file) {
  const std::optional<Job> job = read_job(job_file);
  if (!job) return 2;
  wait_for_exit(job->process_id);
  const Outcome outcome = copy_over(job->extraction, job->installation);
  std::error_code error;
  if (!outcome.installed) {
    // Written whole, then renamed: the next start never reads half of it.
    const fs::path partial = fs::path(job->result).concat(".tmp");
    {
      // The inner block closes the stream before the rename, since Windows does not normally
      // rename a file that is still open.
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out << job->version << "\n" << outcome.error << "\n";
    }
    fs::rename(partial, job->result, error);
  }
  fs::remove_all(job->extraction, error);
  fs::remove(job->archive, error);
  fs::remove(job_file, error);
  // After a failure the installed version starts again and says so.
  if (job->executable) start(job->installation / *job->executable);
  return outcome.installed ? 0 : 1;
}

// Reads what run() wrote: the version on the first line, the reasons after it. Deleting the file
// makes the notice appear once; it is closed first because Windows would otherwise refuse the
// deletion.
std::optional<std::string> take_result(const fs::path& result_file) {
  std::ifstream in(result_file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string version, line, details;
  std::getline(in, version);
  while (std::getline(in, line))
    if (!line.empty()) details += (details.empty() ? "" : "\n") + line;
  in.close();
  std::error_code error;
  fs::remove(result_file, error);
  return "Cập nhật chưa hoàn tất; đang dùng phiên bản cũ " + version + "." + (details.empty() ? "" : "\n\n" + details);
}

}  // namespace installer_updater
