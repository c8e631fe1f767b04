#include "standins/outlook/outlook_standin.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "standins/outlook/mime_message.h"

namespace outlook_standin {

namespace fs = std::filesystem;
using automation::Error;
using automation::NamedArgument;
using automation::ObjectPtr;
using automation::Value;

namespace {

// Member names are matched regardless of letter case, as late binding does.
bool is(std::string_view name, const char* member) {
  // The lengths are compared first because a string_view need not end in a zero byte; strncasecmp
  // then stays within both texts.
  return name.size() == std::strlen(member) && strncasecmp(name.data(), member, name.size()) == 0;
}

// Being noreturn lets the get and call methods end in it without a return value after it.
[[noreturn]] void no_member(std::string_view object, std::string_view name) {
  throw Error(std::string(object) + " không có thành phần \"" + std::string(name) + "\".");
}

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// ---- the mailbox's files --------------------------------------------------

// The next sequence number of each mailbox in this process. It starts above
// the highest number already in the mailbox's folders.
struct Sequences {
  // Held during the first scan of a mailbox too, so two threads cannot both start its numbering.
  std::mutex mutex;
  std::map<fs::path, unsigned long long> next;
};

Sequences& sequences() {
  // Built on first use, and the language makes that initialisation safe when several threads
  // arrive together.
  static Sequences instance;
  return instance;
}

// NNNNNN of a name YYYYMMDD-HHMMSS-NNNNNN.eml, if it is one.
std::optional<unsigned long long> sequence_of(const std::string& name) {
  // 26 is the length with six digits: 8 + 1 + 6 + 1 + 6 + 4. The size test comes first so that
  // positions 8 and 15 exist.
  if (name.size() < 26 || !name.ends_with(".eml") || name[8] != '-' || name[15] != '-') return std::nullopt;
  // The number starts at 16, and 20 is that prefix plus the four characters of ".eml": a name of
  // 26 characters leaves 6 digits, one of 27 leaves 7.
  const std::string digits = name.substr(16, name.size() - 20);
  if (digits.size() < 6 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::strtoull(digits.c_str(), nullptr, 10);
}

// Looks at both folders, so a number used in either is passed over: with 000007 in Drafts and
// 000012 in Outbox the result is 13. A folder that does not exist yet sets the error code and adds
// nothing, so a new mailbox starts at 1.
unsigned long long first_free_sequence(const fs::path& root) {
  unsigned long long next = 1;
  for (const fs::path& folder : {drafts_folder(root), outbox_folder(root)}) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      if (const auto number = sequence_of(it->path().filename().string())) next = std::max(next, *number + 1);
  }
  return next;
}

unsigned long long take_sequence(const fs::path& root) {
  Sequences& s = sequences();
  std::lock_guard lock(s.mutex);
  auto found = s.next.find(root);
  // The folders are read only the first time this process uses the root; after that the counter in
  // memory is enough.
  if (found == s.next.end()) found = s.next.emplace(root, first_free_sequence(root)).first;
  // The number is used up even if the caller cannot place its file under it, which is what lets
  // store try again with a different name.
  return found->second++;
}

std::string file_name(std::time_t time, unsigned long long sequence) {
  std::tm local{};
  localtime_r(&time, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  char name[64];
  // Six digits are a minimum, not a limit: 42 becomes 000042 and 1234567 is written whole.
  // sequence_of reads back both forms, so change the two together.
  std::snprintf(name, sizeof name, "%s-%06llu.eml", stamp, sequence);
  return name;
}

// When this run began: temporary files older than that were left by a run
// that ended while writing (killed, or the machine stopped).
const fs::file_time_type RUN_START = fs::file_time_type::clock::now();

// ".tmp-XXXXXX", the name mkostemp gives a message being written.
bool is_our_temporary(const std::string& name) {
  static constexpr std::string_view PREFIX = ".tmp-";
  if (name.size() != PREFIX.size() + 6 || !name.starts_with(PREFIX)) return false;
  for (std::size_t i = PREFIX.size(); i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Removes a leftover whose writer is gone. The writer holds a lock on its file
// until it closes it, and the system lets go of it when the writer ends; so a
// file whose lock is free is no one's, and one still locked is left alone.
void remove_if_ownerless(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(path.c_str());
  close(fd);
}

// Removes what earlier runs left half-written in the mailbox's folders. A
// message another running process is writing is locked by it (a long write
// may have begun before this run), or newer than this run (its writer may not
// have locked it yet).
void remove_stale_temporaries(const fs::path& root) {
  for (const fs::path& folder : {drafts_folder(root), outbox_folder(root)}) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      std::error_code ignored;
      if (!is_our_temporary(it->path().filename().string()) || !fs::is_regular_file(it->symlink_status(ignored)))
        continue;
      const fs::file_time_type written = fs::last_write_time(it->path(), ignored);
      if (!ignored && written < RUN_START) remove_if_ownerless(it->path());
    }
  }
}

// Gives the finished file its name unless a file of that name is there
// (another process may store into the same mailbox).
bool place(const fs::path& temporary, const fs::path& target) {
  // The check for an existing target and the rename are one step in the kernel; testing first and
  // renaming afterwards would let another process take the name in between.
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // These two codes lead to the fallback below; other failures go to store as a system_error.
  if (errno != EINVAL && errno != ENOSYS) throw std::system_error(errno, std::generic_category());
  // A file system without that rename: a hard link fails the same way.
  if (link(temporary.c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return false;
    throw std::system_error(errno, std::generic_category());
  }
  // Both names now lead to the same file, so dropping the temporary one leaves the message under
  // its final name.
  unlink(temporary.c_str());
  return true;
}

// Writes the mail under a temporary name in the folder, makes it durable and
// renames it into place: a reader never sees half a message.
fs::path store(const fs::path& root, const fs::path& folder, const mime_message::Mail& mail) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw Error("không tạo được thư mục " + quoted(folder) + ": " + error.message());

  std::string temporary = (folder / ".tmp-XXXXXX").string();
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) throw Error("không ghi được vào " + quoted(folder) + ": " + std::strerror(errno));
  // Held until the file is closed: another run then leaves it alone.
  flock(fd, LOCK_EX);
  try {
    mime_message::write(mail, fd);
    if (fsync(fd) != 0) throw Error(std::string("không ghi được thư: ") + std::strerror(errno));
    if (close(fd) != 0) throw Error(std::string("không ghi được thư: ") + std::strerror(errno));
  } catch (...) {
    close(fd);
    unlink(temporary.c_str());
    throw;
  }
  try {
    for (;;) {
      const fs::path target = folder / file_name(mail.date, take_sequence(root));
      if (place(temporary, target)) return target;
    }
  } catch (const std::system_error& e) {
    unlink(temporary.c_str());
    throw Error("không đặt được thư vào " + quoted(folder) + ": " + e.code().message());
  }
}

// ---- values ---------------------------------------------------------------

// "YYYY-MM-DD HH:MM:SS" as local time; nothing when the text is not that.
std::optional<std::time_t> parse_local_time(const std::string& text) {
  if (text.size() != 19) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Builds the expected character for each position, with '0' standing for any digit. Once the
    // loop has passed, the conversions below see digits only and std::stoi cannot throw.
    const char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
    if (expected == '0' ? (text[i] < '0' || text[i] > '9') : text[i] != expected) return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t length) { return std::stoi(text.substr(at, length)); };
  std::tm local{};
  local.tm_year = number(0, 4) - 1900;
  local.tm_mon = number(5, 2) - 1;
  local.tm_mday = number(8, 2);
  local.tm_hour = number(11, 2);
  local.tm_min = number(14, 2);
  local.tm_sec = number(17, 2);
  // February is listed with 29 days and loses one below in common years: 2024-02-29 passes, while
  // 2023-02-29 exceeds 28 and is refused.
  static const int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = local.tm_year + 1900;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Checked here because mktime would accept such values and shift them, turning 31 April into 1
  // May.
  if (year < 1601 || local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 ||
      local.tm_mday > DAYS[local.tm_mon] - (local.tm_mon == 1 && !leap ? 1 : 0) || local.tm_hour > 23 ||
      local.tm_min > 59 || local.tm_sec > 59)
    return std::nullopt;
  // A negative value makes mktime work out whether daylight saving applies at that time; the zero
  // from the initialiser would claim that it does not.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// Gives the same layout parse_local_time accepts, so a script can read DeferredDeliveryTime and
// assign it again.
std::string format_local_time(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Whether the file can be opened for reading: 0, else the errno. Opened
// without waiting, as a named pipe would block the open until a writer came;
// anything but a regular file (a pipe, a device) counts as not readable, as
// reading it could block or never end.
int readable(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat status {};
  // The result is stored before close, which may change errno. EINVAL marks something other than a
  // regular file, and Attachments.Add picks its message by that code.
  const int error = fstat(fd, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0 : EINVAL;
  close(fd);
  return error;
}

// A positional argument wins over a named one. The returned reference points into the caller's
// vectors, so it must not outlive them.
const Value& argument(const std::vector<Value>& arguments, const std::vector<NamedArgument>& named, const char* name,
                      std::string_view member) {
  if (!arguments.empty()) return arguments.front();
  for (const auto& argument : named)
    if (is(argument.name, name)) return argument.value;
  throw Error(std::string(member) + ": thiếu đối số " + name + ".");
}

// ---- the objects ----------------------------------------------------------

struct Item {
  fs::path root;
  mime_message::Mail mail;
  std::optional<fs::path> draft;  // where the last Save put it
  bool sent = false;
  bool deleted = false;

  // Call this before touching the mail, so that an Attachments object kept by a script stops
  // working together with its MailItem.
  void check_usable() const {
    if (sent) throw Error("Thư đã được gửi đi; mục thư này không còn dùng được.");
    if (deleted) throw Error("Mục thư đã bị xóa; không còn dùng được.");
  }
};

class Attachments : public automation::Object {
 public:
  // Shares ownership of the Item, so the object stays valid even if the MailItem it came from is
  // released first.
  explicit Attachments(std::shared_ptr<Item> item) : item_(std::move(item)) {}

  Value get(std::string_view name, const std::vector<Value>&) override {
    item_->check_usable();
    if (is(name, "Count")) return static_cast<std::int64_t>(item_->mail.attachments.size());
    no_member("Attachments", name);
  }

  void set(std::string_view name, const Value&) override { no_member("Attachments", name); }

  Value call(std::string_view name, const std::vector<Value>& arguments,
             const std::vector<NamedArgument>& named) override {
    item_->check_usable();
    if (!is(name, "Add")) no_member("Attachments", name);
    const fs::path path = automation::as_text(argument(arguments, named, "Source", "Attachments.Add"), "Source");
    std::error_code error;
    if (fs::is_directory(path, error))
      throw Error("Không đính kèm được " + quoted(path) + ": đây là một thư mục, không phải file.");
    // Its bytes are read when the item is written, streamed into the message.
    if (const int error = readable(path))
      throw Error("Không đính kèm được " + quoted(path) + ": " +
                  (error == EINVAL ? std::string("không phải file thường.")
                                   : "không đọc được file (" + std::string(std::strerror(error)) + ")."));
    item_->mail.attachments.push_back({path.filename().string(), fs::absolute(path).string()});
    return {};
  }

 private:
  std::shared_ptr<Item> item_;
};

class MailItem : public automation::Object {
 public:
  explicit MailItem(fs::path root) : item_(std::make_shared<Item>()) {
    item_->root = std::move(root);
    item_->mail.from = FROM_ADDRESS;
  }

  Value get(std::string_view name, const std::vector<Value>&) override {
    item_->check_usable();
    const mime_message::Mail& mail = item_->mail;
    if (is(name, "To")) return mail.to;
    if (is(name, "CC")) return mail.cc;
    if (is(name, "Subject")) return mail.subject;
    if (is(name, "HTMLBody")) return mail.html;
    if (is(name, "DeferredDeliveryTime"))
      return mail.deferred_delivery ? Value(format_local_time(*mail.deferred_delivery)) : Value();
    // Each read gives a new object over the same Item, so attachments added through one are
    // counted by the others.
    if (is(name, "Attachments")) return ObjectPtr(std::make_shared<Attachments>(item_));
    no_member("MailItem", name);
  }

  void set(std::string_view name, const Value& value) override {
    item_->check_usable();
    mime_message::Mail& mail = item_->mail;
    if (is(name, "To"))
      mail.to = automation::as_text(value, "To");
    else if (is(name, "CC"))
      mail.cc = automation::as_text(value, "CC");
    else if (is(name, "Subject"))
      mail.subject = automation::as_text(value, "Subject");
    else if (is(name, "HTMLBody"))
      mail.html = automation::as_text(value, "HTMLBody");
    else if (is(name, "DeferredDeliveryTime")) {
      const std::string text = automation::as_text(value, "DeferredDeliveryTime");
      // Parsed before anything is assigned: a text that is refused leaves the earlier delivery
      // time in place.
      const auto time = parse_local_time(text);
      if (!time) throw Error("DeferredDeliveryTime: \"" + text + "\" không phải ngày giờ dạng YYYY-MM-DD HH:MM:SS.");
      mail.deferred_delivery = *time;
    } else {
      no_member("MailItem", name);
    }
  }

  Value call(std::string_view name, const std::vector<Value>&, const std::vector<NamedArgument>&) override {
    item_->check_usable();
    if (is(name, "Save"))
      save();
    else if (is(name, "Send"))
      send();
    else if (is(name, "Delete"))
      remove();
    else
      no_member("MailItem", name);
    return {};
  }

 private:
  void save() {
    item_->mail.date = std::time(nullptr);
    // The new draft is stored before the old one is removed. If store throws, the previous draft
    // and its recorded path are untouched.
    const fs::path stored = store(item_->root, drafts_folder(item_->root), item_->mail);
    forget_draft();
    item_->draft = stored;
  }

  void send() {
    mime_message::Mail& mail = item_->mail;
    // Counts parsed addresses rather than testing for empty text, so text that yields no address
    // does not pass as a recipient. CC alone is enough.
    if (mime_message::address_count(mail.to) + mime_message::address_count(mail.cc) == 0)
      throw Error("Không gửi được: thư chưa có người nhận (To và CC trống hoặc không có địa chỉ nào).");
    mail.date = std::time(nullptr);
    // Nothing is marked until this succeeds: when it throws, the item stays usable, its draft is
    // still there and Send can be called again.
    store(item_->root, outbox_folder(item_->root), mail);
    forget_draft();
    item_->sent = true;
  }

  // The item goes, and its draft with it.
  void remove() {
    forget_draft();
    item_->deleted = true;
  }

  // Does nothing for an item that was not saved. The path is cleared even when the removal fails,
  // for instance because the file is already gone.
  void forget_draft() {
    if (!item_->draft) return;
    std::error_code ignored;
    fs::remove(*item_->draft, ignored);
    item_->draft.reset();
  }

  std::shared_ptr<Item> item_;
};

class Application : public automation::Object {
 public:
  explicit Application(fs::path root) : root_(std::move(root)) {}

  Value get(std::string_view name, const std::vector<Value>&) override { no_member("Application", name); }
  void set(std::string_view name, const Value&) override { no_member("Application", name); }

  Value call(std::string_view name, const std::vector<Value>& arguments,
             const std::vector<NamedArgument>& named) override {
    if (!is(name, "CreateItem")) no_member("Application", name);
    const std::int64_t kind = automation::as_integer(argument(arguments, named, "ItemType", "CreateItem"), "ItemType");
    // Zero is the one item type accepted, so CreateItem(1) raises an error instead of returning a
    // mail item.
    if (kind != 0) throw Error("CreateItem: loại mục " + std::to_string(kind) + " không có ở đây; chỉ có thư (0).");
    return ObjectPtr(std::make_shared<MailItem>(root_));
  }

 private:
  fs::path root_;
};

}  // namespace

fs::path default_root() {
  const char* app_data = std::getenv("APPDATA");
  const char* home = std::getenv("HOME");
  // An empty APPDATA counts as unset. With neither variable present the mailbox lies under the
  // current directory.
  const fs::path base = app_data && *app_data ? app_data : home ? home : ".";
  return base / "Brevantis";
}

fs::path drafts_folder(const fs::path& root) { return root / "Drafts"; }
fs::path outbox_folder(const fs::path& root) { return root / "Outbox"; }

ObjectPtr create_application(const fs::path& root) {
  // Done before the Application exists, so the clean-up runs ahead of any message stored through
  // it.
  remove_stale_temporaries(root);
  return std::make_shared<Application>(root);
}

}  // namespace outlook_standin
