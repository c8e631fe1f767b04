#include "automation/automation.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <utility>

#include "automation/com_object.h"

namespace automation {

namespace {

std::string folded(std::string_view progid) {
  std::string key(progid);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  return key;
}

// Factories may be asked for from the split worker's thread too.
struct Registry {
  std::mutex mutex;
  std::map<std::string, Factory> factories;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

Factory find_stand_in(std::string_view progid) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto found = r.factories.find(folded(progid));
  return found == r.factories.end() ? Factory{} : found->second;
}

const char* kind_name(const Value& value) {
  switch (value.index()) {
    case 0:
      return "nothing";
    case 1:
      return "a boolean";
    case 2:
      return "a whole number";
    case 3:
      return "a number";
    case 4:
      return "text";
    default:
      return "an object";
  }
}

[[noreturn]] void wrong_kind(const Value& value, std::string_view what, const char* wanted) {
  throw Error(std::string(what) + ": expected " + wanted + ", got " + kind_name(value));
}

}  // namespace

std::string program_name(std::string_view progid) {
  const std::string key = folded(progid);
  if (key == "outlook.application") return "Outlook";
  if (key == "excel.application") return "Excel";
  return std::string(progid);
}

std::string not_installed_text(std::string_view progid) {
  const std::string name = program_name(progid);
  if (name == "Outlook")
    return "Không tìm thấy Outlook trên máy này. Brevantis gửi thư qua Outlook bản cổ điển (classic); Outlook mới "
           "(new Outlook) không cho chương trình khác gửi thư.";
  if (name == "Excel") return "Không tìm thấy Excel trên máy này. Tách file cần Microsoft Excel.";
  return "Không tìm thấy " + name + " trên máy này.";
}

std::string busy_text(std::string_view progid) {
  return program_name(progid) + " đang bận, không nhận lệnh sau " + std::to_string(BUSY_RETRY_MS / 1000) + " giây.";
}

Factory register_stand_in(std::string_view progid, Factory factory) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Factory& slot = r.factories[folded(progid)];
  Factory previous = std::move(slot);
  slot = std::move(factory);
  if (!slot) r.factories.erase(folded(progid));
  return previous;
}

ScopedStandIn::ScopedStandIn(std::string_view progid, Factory factory)
    : progid_(progid), previous_(register_stand_in(progid, std::move(factory))) {}

ScopedStandIn::~ScopedStandIn() { register_stand_in(progid_, std::move(previous_)); }

ObjectPtr create_object(std::string_view progid) {
  if (const Factory factory = find_stand_in(progid)) return factory();
#ifdef _WIN32
  return create_system_object(progid);
#else
  throw Error(not_installed_text(progid), Failure::not_installed, "");
#endif
}

bool is_running(std::string_view progid) {
#ifdef _WIN32
  if (find_stand_in(progid)) return true;
  return system_object_running(progid);
#else
  return static_cast<bool>(find_stand_in(progid));
#endif
}

#ifndef _WIN32
Apartment::Apartment() {
  if (start_hook) start_hook();
}
Apartment::~Apartment() = default;
#endif

std::string as_text(const Value& value, std::string_view what) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  wrong_kind(value, what, "text");
}

std::int64_t as_integer(const Value& value, std::string_view what) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  if (const auto* number = std::get_if<double>(&value)) return static_cast<std::int64_t>(*number);
  wrong_kind(value, what, "a number");
}

ObjectPtr as_object(const Value& value, std::string_view what) {
  if (const auto* object = std::get_if<ObjectPtr>(&value); object && *object) return *object;
  wrong_kind(value, what, "an object");
}

}  // namespace automation
