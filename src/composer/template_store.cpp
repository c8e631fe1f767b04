#include "composer/template_store.h"

#include <simdjson.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <optional>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/clock.h"
#include "platform/lock_file.h"
#include "platform/file_write.h"
#include "platform/native_file.h"
#include "platform/json_nesting.h"
#include "platform/paths.h"

namespace template_store {

namespace {

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// A string as JSON: characters as themselves (the text is UTF-8, from a
// QString or from a parser that checked it), escapes only for the quote, the
// backslash and control characters.
void append_string(QByteArray& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, static_cast<qsizetype>(i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xf];
    }
  }
  out.append(text.data() + run, static_cast<qsizetype>(text.size() - run));
  out += '"';
}

// The same separators inside nested values, so a hand-edited file with
// non-string members keeps one layout throughout.
void append_value(QByteArray& out, const Templates& value) {
  if (value.is_string()) {
    append_string(out, value.get_ref<const std::string&>());
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      append_string(out, it.key());
      out += ": ";
      append_value(out, it.value());
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ", ";
      first = false;
      append_value(out, element);
    }
    out += ']';
  } else {
    out += QByteArray::fromStdString(value.dump());
  }
}

// Deeper values are not read: the writer, and whoever walks the value, may
// then keep to a small stack.
constexpr int MAX_DEPTH = 64;

// Members appended in file order; a repeated name keeps its first place and
// its last value. Names are found through an index, so a large store is read
// in linear time (the ordered object itself searches linearly).
class ObjectBuilder {
  using Members = Templates::object_t::Container;

 public:
  ObjectBuilder() : object_(Templates::object()), members_(object_.get_ref<Templates::object_t&>()) {}

  void add(std::string_view key, Templates value) {
    const auto [found, added] = index_.try_emplace(std::string(key), members_.size());
    Members& members = members_;
    if (added)
      members.emplace_back(found->first, std::move(value));
    else
      members[found->second].second = std::move(value);
  }

  Templates take() { return std::move(object_); }

 private:
  Templates object_;
  Templates::object_t& members_;
  std::unordered_map<std::string, std::size_t> index_;
};

// A parsed value as the store keeps it; nesting was checked beforehand.
Templates to_value(const simdjson::dom::element& element) {
  switch (element.type()) {
    case simdjson::dom::element_type::OBJECT: {
      const simdjson::dom::object members = element.get_object().value_unsafe();
      ObjectBuilder object;
      for (const auto field : members) object.add(field.key, to_value(field.value));
      return object.take();
    }
    case simdjson::dom::element_type::ARRAY: {
      const simdjson::dom::array values = element.get_array().value_unsafe();
      Templates array = Templates::array();
      for (const auto value : values) array.push_back(to_value(value));
      return array;
    }
    case simdjson::dom::element_type::STRING:
      return std::string(element.get_string().value_unsafe());
    case simdjson::dom::element_type::INT64:
      return element.get_int64().value_unsafe();
    case simdjson::dom::element_type::UINT64:
      return element.get_uint64().value_unsafe();
    case simdjson::dom::element_type::DOUBLE:
      return element.get_double().value_unsafe();
    case simdjson::dom::element_type::BOOL:
      return element.get_bool().value_unsafe();
    case simdjson::dom::element_type::NULL_VALUE:
      break;
  }
  return nullptr;
}

// A store file is read by a parser that keeps up with the disk. What it does
// not take (numbers past 64 bits) is left to the general parser, which decides.
std::optional<Templates> read_object(const simdjson::padded_string& bytes) {
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  if (parser.parse(bytes).get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  ObjectBuilder templates;
  for (const auto field : object) {
    std::string_view value;
    if (field.value.get_string().get(value) == simdjson::SUCCESS)
      templates.add(field.key, std::string(value));
    else
      templates.add(field.key, to_value(field.value));
  }
  return templates.take();
}

Contents parse(const simdjson::padded_string& bytes) {
  Contents contents;
  if (json_nesting::exceeds(std::string_view(bytes.data(), bytes.size()), MAX_DEPTH)) {
    contents.unreadable = true;
    return contents;
  }
  if (std::optional<Templates> fast = read_object(bytes)) {
    contents.templates = std::move(*fast);
    return contents;
  }
  try {
    Templates parsed = Templates::parse(bytes.data(), bytes.data() + bytes.size());
    if (parsed.is_object())
      contents.templates = std::move(parsed);
    else
      contents.unreadable = true;
  } catch (const nlohmann::json::exception&) {
    contents.unreadable = true;
  }
  return contents;
}

// The whole file, read straight into the buffer the parser wants (a large
// store is not copied once more).
std::optional<simdjson::padded_string> read_whole(QFile& source) {
  const qint64 size = source.size();
  if (size >= 0) {
    simdjson::padded_string bytes(static_cast<std::size_t>(size));
    if (source.read(bytes.data(), size) == size && source.atEnd()) return bytes;
    if (!source.seek(0)) return std::nullopt;
  }
  // The size changed under us, or the file tells none: read what is there.
  const QByteArray all = source.readAll();
  if (source.error() != QFileDevice::NoError) return std::nullopt;
  return simdjson::padded_string(all.constData(), static_cast<std::size_t>(all.size()));
}

// Creates the folder that holds `file`, or fails with the system's reason.
void make_folder_of(const QString& file) {
  const QString folder = QFileInfo(file).absolutePath();
  if (const QString why = native_file::make_folder(folder); !why.isEmpty())
    throw Error(QStringLiteral("Không tạo được thư mục %1: %2.").arg(native(folder), why));
}

// Held beside the store around a read-modify-write, so two program
// instances saving at once each keep the other's change. A lock file that
// names no valid owner (empty, cut short, garbage) is taken over once it is
// a second old (lock_file::try_take), one whose process is gone at once
// (QLockFile sees that); one a running owner holds longer than LOCK_WAIT_MS
// fails. A folder in the lock file's
// place is said to be one.
class StoreLock {
 public:
  static constexpr int LOCK_WAIT_MS = 5000;
  static constexpr int LOCK_POLL_MS = 10;

  explicit StoreLock(const QString& file) : lock_(file + QStringLiteral(".lock")) {
    make_folder_of(file);
    const QString path = file + QStringLiteral(".lock");
    for (int waited = 0;; waited += LOCK_POLL_MS) {
      const lock_file::Attempt attempt = lock_file::try_take(lock_, path);
      if (attempt.kind == lock_file::Attempt::Kind::taken) break;
      if (attempt.kind == lock_file::Attempt::Kind::folder_in_place)
        throw Error(QStringLiteral("Không lưu được kho mẫu: %1 là một thư mục, không phải file khóa. Hãy xóa "
                                   "hoặc đổi tên thư mục đó.")
                        .arg(native(path)));
      if (attempt.kind == lock_file::Attempt::Kind::cannot_create)
        throw Error(QStringLiteral("Không tạo được file khóa %1 cho kho mẫu: %2").arg(native(path), attempt.reason));
      if (waited >= LOCK_WAIT_MS)
        throw Error(QStringLiteral("Kho mẫu %1 đang được một cửa sổ Brevantis khác ghi; đã chờ %2 giây. "
                                   "Hãy thử lại sau.")
                        .arg(native(file), QString::number(LOCK_WAIT_MS / 1000)));
      wall_clock::pause(LOCK_POLL_MS);
    }
  }

 private:
  QLockFile lock_;
};

}  // namespace

QString template_file() { return QDir(app_data_dir()).filePath(QStringLiteral("templates.json")); }

Contents read(const QString& file) {
  Contents contents;
  const QFileInfo info(file);
  if (!info.exists() && !info.isSymLink()) return contents;
  QFile source(file);
  // A pipe or a device in the file's place would be waited on or read without end.
  if (!native_file::open_regular_for_reading(source).isEmpty()) {
    contents.unreadable = true;
    return contents;
  }
  const std::optional<simdjson::padded_string> bytes = read_whole(source);
  if (!bytes) {
    contents.unreadable = true;
    return contents;
  }
  return parse(*bytes);
}

QStringList names(const Templates& templates) {
  QStringList list;
  list.reserve(static_cast<qsizetype>(templates.size()));
  for (auto it = templates.begin(); it != templates.end(); ++it) list << QString::fromStdString(it.key());
  return list;
}

std::optional<QString> html_of(const Templates& templates, const QString& name) {
  const auto it = templates.find(name.toStdString());
  if (it == templates.end()) return std::nullopt;
  // A hand-edited file may hold something other than text; it shows as empty.
  if (!it->is_string()) return QString();
  return QString::fromStdString(it->get_ref<const std::string&>());
}

QByteArray serialise(const Templates& templates) {
  qsizetype size = 2;
  for (auto it = templates.begin(); it != templates.end(); ++it)
    size += static_cast<qsizetype>(it.key().size()) + 8 +
            (it->is_string() ? static_cast<qsizetype>(it->get_ref<const std::string&>().size()) : 0);
  QByteArray out;
  out.reserve(size + size / 16);
  append_value(out, templates.is_object() ? templates : Templates::object());
  return out;
}

void write(const QString& file, const Templates& templates, bool keep_old_aside) {
  const QByteArray bytes = serialise(templates);
  make_folder_of(file);
  // The store's callers know its failures by its own type.
  try {
    if (keep_old_aside) {
      const QFileInfo info(file);
      if (info.exists() || info.isSymLink()) file_write::copy_aside(file);
    }
    file_write::replace_whole(file, bytes);
  } catch (const error::Error& failure) {
    throw Error(failure.description());
  }
}

std::optional<QString> set_aside_if_unreadable(const QString& file) {
  if (!read(file).unreadable) return std::nullopt;
  const StoreLock lock(file);
  if (!read(file).unreadable) return std::nullopt;  // mended meanwhile
  try {
    const QString copy = file_write::copy_aside(file);
    file_write::replace_whole(file, serialise(Templates::object()));
    return copy;
  } catch (const error::Error& failure) {
    throw Error(failure.description());
  }
}

void save_template(const QString& file, const QString& name, const QString& html) {
  const StoreLock lock(file);
  Contents contents = read(file);
  contents.templates[name.toStdString()] = html.toStdString();
  write(file, contents.templates, contents.unreadable);
}

void delete_template(const QString& file, const QString& name) {
  const StoreLock lock(file);
  Contents contents = read(file);
  contents.templates.erase(name.toStdString());
  write(file, contents.templates, contents.unreadable);
}

}  // namespace template_store
