#include "splitter/recording_excel.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "standins/excel/excel_standin.h"

namespace recording_excel {

namespace {

using automation::NamedArgument;
using automation::ObjectPtr;
using automation::Value;

bool is(std::string_view name, const char* member) {
  return name.size() == std::strlen(member) && strncasecmp(name.data(), member, name.size()) == 0;
}

class Proxy;

std::string shown(const Value& value);

// What an object is, from the member that gave it.
std::string kind_from(const std::string& parent, std::string_view member, bool with_arguments) {
  if (is(member, "Workbooks")) return "Workbooks";
  if (is(member, "Open")) return "Workbook";
  if (is(member, "Sheets") || is(member, "Worksheets")) return with_arguments ? "Sheet" : "Sheets";
  if (is(member, "Item") && parent == "Sheets") return "Sheet";
  if (is(member, "ActiveSheet")) return "Sheet";
  return "Range";
}

class Proxy : public automation::Object {
 public:
  Proxy(Recorder& recorder, ObjectPtr inner, std::string kind)
      : recorder_(recorder), inner_(std::move(inner)), kind_(std::move(kind)) {}

  const ObjectPtr& inner() const { return inner_; }
  const std::string& kind() const { return kind_; }

  Value get(std::string_view name, const std::vector<Value>& arguments) override {
    return pass(name, arguments, {},
                [&](const std::vector<Value>& a, const std::vector<NamedArgument>&) { return inner_->get(name, a); });
  }
  Value call(std::string_view name, const std::vector<Value>& arguments,
             const std::vector<NamedArgument>& named) override {
    return pass(name, arguments, named, [&](const std::vector<Value>& a, const std::vector<NamedArgument>& n) {
      return inner_->call(name, a, n);
    });
  }
  void set(std::string_view name, const Value& value) override {
    const std::string call = kind_ + "." + std::string(name);
    recorder_.record(call + "=" + shown(value));
    recorder_.check(call);
    inner_->set(name, unwrap(value));
  }

 private:
  static Value unwrap(const Value& value) {
    if (const auto* object = std::get_if<ObjectPtr>(&value))
      if (const auto* proxy = dynamic_cast<const Proxy*>(object->get())) return proxy->inner();
    return value;
  }

  template <typename F>
  Value pass(std::string_view name, const std::vector<Value>& arguments, const std::vector<NamedArgument>& named,
             F&& forward) {
    const std::string call = kind_ + "." + std::string(name);
    std::string line = call;
    if (!arguments.empty() || !named.empty()) {
      line += "(";
      bool first = true;
      for (const auto& a : arguments) {
        line += (first ? "" : ", ") + shown(a);
        first = false;
      }
      for (const auto& a : named) {
        line += (first ? "" : ", ") + a.name + ":=" + shown(a.value);
        first = false;
      }
      line += ")";
    }
    recorder_.record(line);
    recorder_.check(call);
    std::vector<Value> inner_arguments;
    for (const auto& a : arguments) inner_arguments.push_back(unwrap(a));
    std::vector<NamedArgument> inner_named;
    for (const auto& a : named) inner_named.push_back({a.name, unwrap(a.value)});
    Value result = forward(inner_arguments, inner_named);
    if (kind_ == "Excel" && is(name, "Quit")) recorder_.count_quit();
    if (const auto* object = std::get_if<ObjectPtr>(&result); object && *object)
      return ObjectPtr(std::make_shared<Proxy>(recorder_, *object, kind_from(kind_, name, !arguments.empty())));
    return result;
  }

  Recorder& recorder_;
  ObjectPtr inner_;
  std::string kind_;
};

std::string shown(const Value& value) {
  switch (value.index()) {
    case 0:
      return "nothing";
    case 1:
      return std::get<bool>(value) ? "true" : "false";
    case 2:
      return std::to_string(std::get<std::int64_t>(value));
    case 3:
      return std::to_string(std::get<double>(value));
    case 4:
      return "\"" + std::get<std::string>(value) + "\"";
    default: {
      const auto* proxy = dynamic_cast<const Proxy*>(std::get<ObjectPtr>(value).get());
      return "<" + (proxy ? proxy->kind() : std::string("object")) + ">";
    }
  }
}

}  // namespace

Recorder::Recorder() {
  registration_ = new automation::ScopedStandIn(excel_standin::PROGID, [this]() -> ObjectPtr {
    record("create Excel.Application");
    {
      std::lock_guard lock(mutex_);
      if (!start_failure_.empty()) throw automation::Error(start_failure_);
    }
    count_start();
    return std::make_shared<Proxy>(*this, excel_standin::create_application(), "Excel");
  });
}

Recorder::~Recorder() { delete registration_; }

void Recorder::fail(const std::string& call, int nth, const std::string& text, automation::Failure reason) {
  std::lock_guard lock(mutex_);
  failures_[call] = {nth, text, reason};
}

void Recorder::fail_to_start(const std::string& text) {
  std::lock_guard lock(mutex_);
  start_failure_ = text;
}

std::vector<std::string> Recorder::calls(const std::map<QString, QString>& replace) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& line : calls_) {
    QString text = QString::fromStdString(line);
    for (const auto& [from, to] : replace) text.replace(from, to);
    out.push_back(text.toStdString());
  }
  return out;
}

int Recorder::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

int Recorder::quit() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

void Recorder::record(const std::string& line) {
  std::lock_guard lock(mutex_);
  calls_.push_back(line);
}

void Recorder::end_process_at(int nth) {
  std::lock_guard lock(mutex_);
  end_at_ = nth;
}

void Recorder::check(const std::string& call) {
  std::lock_guard lock(mutex_);
  if (end_at_ && ++all_uses_ == end_at_) _exit(0);
  const auto found = failures_.find(call);
  const int use = ++uses_[call];
  if (found != failures_.end() && (found->second.nth == 0 || found->second.nth == use))
    throw automation::Error(found->second.text, found->second.reason, call);
}

void Recorder::count_start() {
  std::lock_guard lock(mutex_);
  ++started_;
}

void Recorder::count_quit() {
  std::lock_guard lock(mutex_);
  ++quit_;
}

}  // namespace recording_excel
