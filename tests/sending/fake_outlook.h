#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/automation.h"

// A scripted mail program for the sender's tests. Every member use is
// recorded as one line ("CreateItem(0)", "1.To=a@x", "1.Attachments.Add(/p)",
// "1.Save()", "1.Send()"; items are numbered from 1) and may be refused.
namespace fake_outlook {

struct Script {
  std::vector<std::string> calls;
  // The description to fail with, for a call that is to fail.
  std::function<std::optional<std::string>(const std::string& call)> refuse;
  // True for the call at which the program goes away: it and every later
  // call fail as calls to a program that is gone do.
  std::function<bool(const std::string& call)> goes_away;
  bool gone = false;
  int items = 0;
  int created = 0;  // the application objects made: the mail program started
};

// Registers the fake as "outlook.application" for the object's life.
class Installed {
 public:
  Installed();
  Script& script() { return *script_; }

 private:
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  automation::ScopedStandIn stand_in_;
};

}  // namespace fake_outlook
