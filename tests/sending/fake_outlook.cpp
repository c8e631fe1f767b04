#include "fake_outlook.h"

namespace fake_outlook {

namespace {

std::string shown(const automation::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
  return "?";
}

std::string joined(const std::vector<automation::Value>& arguments) {
  std::string out;
  for (const auto& argument : arguments) out += (out.empty() ? "" : ",") + shown(argument);
  return out;
}

class Recorder : public automation::Object {
 public:
  Recorder(std::shared_ptr<Script> script, std::string prefix)
      : script_(std::move(script)), prefix_(std::move(prefix)) {}

  automation::Value get(std::string_view name, const std::vector<automation::Value>&) override {
    if (name == "Attachments")
      return automation::ObjectPtr(std::make_shared<Recorder>(script_, prefix_ + "Attachments."));
    record(prefix_ + std::string(name), name);
    return {};
  }

  void set(std::string_view name, const automation::Value& value) override {
    record(prefix_ + std::string(name) + "=" + shown(value), name);
  }

  automation::Value call(std::string_view name, const std::vector<automation::Value>& arguments,
                         const std::vector<automation::NamedArgument>&) override {
    record(prefix_ + std::string(name) + "(" + joined(arguments) + ")", name);
    if (prefix_.empty() && name == "CreateItem")
      return automation::ObjectPtr(std::make_shared<Recorder>(script_, std::to_string(++script_->items) + "."));
    return {};
  }

 private:
  void record(const std::string& call, std::string_view member) {
    script_->calls.push_back(call);
    if (!script_->gone && script_->goes_away) script_->gone = script_->goes_away(call);
    if (script_->gone)
      throw automation::Error("RPC server unavailable", automation::Failure::gone, std::string(member));
    if (!script_->refuse) return;
    if (const auto description = script_->refuse(call)) throw automation::Error(*description);
  }

  std::shared_ptr<Script> script_;
  std::string prefix_;
};

}  // namespace

Installed::Installed()
    : stand_in_("outlook.application", [script = script_] {
        ++script->created;
        return std::make_shared<Recorder>(script, "");
      }) {}

}  // namespace fake_outlook
