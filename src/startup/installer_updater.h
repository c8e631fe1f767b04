#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The update's second half, run by the small updater program once the
// program has ended: the extracted version copied over the installation, or,
// when any step of the copy fails, the installation put back as it was. It
// works on wide paths only (no code page on the way), so a folder such as
// "C:\Users\Nguyễn Văn A" or "C:\Phần mềm (thử) & Brevantis" is as good as any.
namespace installer_updater {

// What the program hands the updater, in a UTF-8 file of "name=value" lines
// beside the updater.
struct Job {
  long process_id = 0;                              // the program that must end first
  std::filesystem::path extraction;                 // the new version, extracted
  std::filesystem::path installation;               // the folder it replaces
  std::optional<std::filesystem::path> executable;  // file name to start; none in a development run
  std::filesystem::path archive;                    // the downloaded archive, removed at the end
  std::filesystem::path result;                     // written when the update did not happen
  std::string version;                              // the installed (old) version, for the result
};

inline constexpr char JOB_NAME[] = "Brevantis_update_job.txt";
inline constexpr char BACKUP_NAME[] = "Brevantis_update_backup";

std::string job_text(const Job& job);
// Fails (nullopt) on a missing member or an unreadable file.
std::optional<Job> read_job(const std::filesystem::path& file);

// UTF-8 of a path, on every platform (on Windows the narrow string is the ANSI code page).
std::string utf8(const std::filesystem::path& path);
std::filesystem::path from_utf8(const std::string& text);

// Copies everything below `from` over `to`: a file or folder of the
// installation that the new version replaces is first moved aside into
// `backup` (inside `to`, so a rename, never a copy); files only the
// installation has stay. When any step fails, every copied file is removed
// and everything moved aside is moved back, so the installation is whole
// again; the text says what failed (and what could not be put back).
struct Outcome {
  bool installed = false;
  std::string error;  // UTF-8; empty when installed
};
Outcome copy_over(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole second half: waits for the program to end, copies, starts the
// new version (or the old one again after a failure, which then reads the
// result file), removes the archive, the extraction folder and the job.
// Returns the updater's exit status: 0 installed, 1 not.
int run(const std::filesystem::path& job_file);

// The text the next start shows after an update that did not happen, from
// the result file; nullopt when there is none. The file is removed.
std::optional<std::string> take_result(const std::filesystem::path& result_file);

}  // namespace installer_updater
