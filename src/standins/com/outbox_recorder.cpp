#include "standins/com/outbox_recorder.h"

#include <sodium.h>
#include <windows.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace outbox_recorder {

namespace fs = std::filesystem;
using automation::Error;
using automation::NamedArgument;
using automation::ObjectPtr;
using automation::Value;

namespace {

bool is(std::string_view name, std::string_view member) {
  if (name.size() != member.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(member[i])))
      return false;
  return true;
}

[[noreturn]] void no_member(std::string_view object, std::string_view name) {
  throw Error(std::string(object) + " has no member \"" + std::string(name) + "\".");
}

fs::path from_utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string to_utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The file's size and the SHA-256 of its bytes, read as the program reads an
// attachment: when it is added.
std::pair<std::uintmax_t, std::string> digest(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Error("Cannot add the attachment \"" + to_utf8(path) + "\": the file cannot be read.");
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<char> buffer(1 << 16);
  std::uintmax_t size = 0;
  while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || file.gcount() > 0) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(file.gcount()));
    size += static_cast<std::uintmax_t>(file.gcount());
  }
  if (file.bad()) throw Error("Cannot add the attachment \"" + to_utf8(path) + "\": reading it failed.");
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, hash);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return {size, hex};
}

bool is_delivery_time(const std::string& text) {
  static constexpr std::string_view FORM = "0000-00-00 00:00:00";
  if (text.size() != FORM.size()) return false;
  for (std::size_t i = 0; i < FORM.size(); ++i)
    if (FORM[i] == '0' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != FORM[i]) return false;
  return true;
}

struct Item {
  fs::path outbox;
  int number = 0;
  nlohmann::ordered_json record;
  bool sent = false;
  bool deleted = false;
  bool stored = false;  // written at least once

  void check_usable() const {
    if (sent) throw Error("The item has been moved or deleted (it was sent).");
    if (deleted) throw Error("The item has been moved or deleted.");
  }

  fs::path file() const {
    char name[32];
    std::snprintf(name, sizeof name, "item-%04d.json", number);
    return outbox / name;
  }

  // Written whole under a temporary name, then moved over the last version.
  void write() {
    const fs::path target = file();
    fs::path temporary = target;
    temporary += ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << record.dump(2) << '\n';
      out.close();
      if (!out) throw Error("Cannot store the item in \"" + to_utf8(outbox) + "\".");
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      throw Error("Cannot store the item in \"" + to_utf8(outbox) + "\" (error " + std::to_string(GetLastError()) +
                  ").");
    stored = true;
  }
};

const Value& first_argument(const std::vector<Value>& arguments, const std::vector<NamedArgument>& named,
                            const char* name, std::string_view member) {
  if (!arguments.empty()) return arguments.front();
  for (const auto& argument : named)
    if (is(argument.name, name)) return argument.value;
  throw Error(std::string(member) + ": the argument " + name + " is missing.");
}

class Attachments : public automation::Object {
 public:
  explicit Attachments(std::shared_ptr<Item> item) : item_(std::move(item)) {}

  Value get(std::string_view name, const std::vector<Value>&) override {
    item_->check_usable();
    if (is(name, "Count")) return static_cast<std::int64_t>(item_->record["attachments"].size());
    no_member("Attachments", name);
  }
  void set(std::string_view name, const Value&) override { no_member("Attachments", name); }

  Value call(std::string_view name, const std::vector<Value>& arguments,
             const std::vector<NamedArgument>& named) override {
    item_->check_usable();
    if (!is(name, "Add")) no_member("Attachments", name);
    const fs::path path = from_utf8(automation::as_text(first_argument(arguments, named, "Source", "Add"), "Source"));
    std::error_code error;
    if (!fs::is_regular_file(path, error))
      throw Error("Cannot add the attachment \"" + to_utf8(path) + "\": " +
                  (fs::is_directory(path, error) ? "it is a folder, not a file." : "no such file."));
    const auto [size, sha256] = digest(path);
    item_->record["attachments"].push_back(
        {{"path", to_utf8(path)}, {"name", to_utf8(path.filename())}, {"size", size}, {"sha256", sha256}});
    return {};
  }

 private:
  std::shared_ptr<Item> item_;
};

const char* const TEXT_FIELDS[][2] = {
    {"To", "to"}, {"CC", "cc"}, {"Subject", "subject"}, {"HTMLBody", "html_body"}};

class MailItem : public automation::Object {
 public:
  explicit MailItem(std::shared_ptr<Item> item) : item_(std::move(item)) {}

  Value get(std::string_view name, const std::vector<Value>&) override {
    item_->check_usable();
    for (const auto& field : TEXT_FIELDS)
      if (is(name, field[0])) {
        const auto& value = item_->record[field[1]];
        return value.is_string() ? value.get<std::string>() : std::string();
      }
    if (is(name, "DeferredDeliveryTime")) {
      const auto& value = item_->record["deferred_delivery_time"];
      return value.is_string() ? Value(value.get<std::string>()) : Value();
    }
    if (is(name, "Attachments")) return ObjectPtr(std::make_shared<Attachments>(item_));
    no_member("MailItem", name);
  }

  void set(std::string_view name, const Value& value) override {
    item_->check_usable();
    for (const auto& field : TEXT_FIELDS)
      if (is(name, field[0])) {
        item_->record[field[1]] = automation::as_text(value, field[0]);
        return;
      }
    if (!is(name, "DeferredDeliveryTime")) no_member("MailItem", name);
    const std::string text = automation::as_text(value, "DeferredDeliveryTime");
    if (!is_delivery_time(text)) throw Error("DeferredDeliveryTime: \"" + text + "\" is not a date and time.");
    item_->record["deferred_delivery_time"] = text;
  }

  Value call(std::string_view name, const std::vector<Value>&, const std::vector<NamedArgument>&) override {
    item_->check_usable();
    if (is(name, "Save")) {
      item_->record["events"].push_back("Save");
      item_->write();
    } else if (is(name, "Send")) {
      const auto& to = item_->record["to"];
      const auto& cc = item_->record["cc"];
      if ((!to.is_string() || to.get<std::string>().empty()) && (!cc.is_string() || cc.get<std::string>().empty()))
        throw Error("There must be at least one name or contact group in the To, Cc, or Bcc box.");
      item_->record["events"].push_back("Send");
      item_->record["sent"] = true;
      item_->write();
      item_->sent = true;
    } else if (is(name, "Delete")) {
      // A stored item stays on record, marked: what became of it is what a
      // run is checked by.
      item_->deleted = true;
      item_->record["events"].push_back("Delete");
      item_->record["deleted"] = true;
      if (item_->stored) item_->write();
    } else {
      no_member("MailItem", name);
    }
    return {};
  }

 private:
  std::shared_ptr<Item> item_;
};

class Application : public automation::Object {
 public:
  explicit Application(fs::path outbox) : outbox_(std::move(outbox)) {
    std::error_code error;
    fs::create_directories(outbox_, error);
    if (error) throw Error("Cannot create the Outbox folder \"" + to_utf8(outbox_) + "\": " + error.message());
  }

  Value get(std::string_view name, const std::vector<Value>&) override { no_member("Application", name); }
  void set(std::string_view name, const Value&) override { no_member("Application", name); }

  Value call(std::string_view name, const std::vector<Value>& arguments,
             const std::vector<NamedArgument>& named) override {
    if (!is(name, "CreateItem")) no_member("Application", name);
    const std::int64_t kind =
        automation::as_integer(first_argument(arguments, named, "ItemType", "CreateItem"), "ItemType");
    if (kind != 0) throw Error("CreateItem: only mail items (0) are kept here, not " + std::to_string(kind) + ".");
    auto item = std::make_shared<Item>();
    item->outbox = outbox_;
    item->number = next_number();
    item->record = {{"number", item->number},
                    {"to", nullptr},
                    {"cc", nullptr},
                    {"subject", nullptr},
                    {"html_body", nullptr},
                    {"deferred_delivery_time", nullptr},
                    {"attachments", nlohmann::ordered_json::array()},
                    {"events", nlohmann::ordered_json::array()},
                    {"sent", false},
                    {"deleted", false}};
    return ObjectPtr(std::make_shared<MailItem>(std::move(item)));
  }

 private:
  // Numbers go on from the highest already in the folder, so a second run
  // adds to what the first one left.
  int next_number() {
    static std::atomic<int> last{-1};
    int seen = last.load();
    if (seen < 0) {
      int highest = 0;
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(outbox_, error)) {
        int number = 0;
        if (std::sscanf(to_utf8(entry.path().filename()).c_str(), "item-%d.json", &number) == 1 && number > highest)
          highest = number;
      }
      last.compare_exchange_strong(seen, highest);
    }
    return ++last;
  }

  fs::path outbox_;
};

}  // namespace

ObjectPtr create_application(const fs::path& outbox) { return std::make_shared<Application>(outbox); }

}  // namespace outbox_recorder
