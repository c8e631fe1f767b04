#pragma once

// A recording spreadsheet program for the splitter's tests: every member the
// code under test reaches is written down ("Sheet.Range(\"A1\")",
// "Excel.Visible=false") and then carried out by the platform's stand-in, so
// values and files are real. Failures can be put on any member.

#include <QString>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "automation/automation.h"

namespace recording_excel {

class Recorder {
 public:
  // Registers itself as "Excel.Application" for its lifetime.
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The call "Object.Member" fails with `text` on its n-th use (from 1), or
  // on every use when n is 0, for the reason given.
  void fail(const std::string& call, int nth, const std::string& text,
            automation::Failure reason = automation::Failure::other);
  // Starting the program fails.
  void fail_to_start(const std::string& text);
  // The process ends at once (as a kill would end it) at the n-th member
  // call of any kind, counted from 1, before the call is carried out.
  void end_process_at(int nth);

  // What was called, in order; every `from` in it replaced by `to`.
  std::vector<std::string> calls(const std::map<QString, QString>& replace = {}) const;
  int started() const;
  int quit() const;  // Quit calls that went through

  // For the proxies.
  void record(const std::string& line);
  void check(const std::string& call);
  void count_start();
  void count_quit();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  struct Failure {
    int nth;
    std::string text;
    automation::Failure reason = automation::Failure::other;
  };
  std::map<std::string, Failure> failures_;
  std::map<std::string, int> uses_;
  std::string start_failure_;
  int end_at_ = 0, all_uses_ = 0;
  int started_ = 0, quit_ = 0;
  automation::ScopedStandIn* registration_ = nullptr;
};

}  // namespace recording_excel
