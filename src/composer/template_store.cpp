#include "composer/template_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <string>

#include "platform/paths.h"

namespace template_store {

namespace {

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// Strings as themselves (no \u escapes outside what JSON requires); invalid
// UTF-8 cannot come from QString, and would be replaced rather than fail.
void append_scalar(std::string& out, const Templates& value) {
  out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The same separators inside nested values, so a hand-edited file with
// non-string members keeps one layout throughout.
void append_value(std::string& out, const Templates& value) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      append_scalar(out, Templates(it.key()));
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
    append_scalar(out, value);
  }
}

// Copies the file to the first name of <file>.bak, <file>.bak1, … that is
// free, so nothing the user had is overwritten by the rewrite.
void keep_aside(const QString& file) {
  for (int n = 0;; ++n) {
    const QString copy = file + QStringLiteral(".bak") + (n == 0 ? QString() : QString::number(n));
    const QFileInfo info(copy);
    if (info.exists() || info.isSymLink()) continue;
    QFile source(file);
    if (source.copy(copy)) return;
    throw Error(QStringLiteral("Không sao lưu được file %1 sang %2 trước khi ghi đè: %3")
                    .arg(native(file), native(copy), source.errorString()));
  }
}

}  // namespace

QString app_data_dir() { return QDir(paths::app_data_base()).filePath(QStringLiteral("Brevantis")); }

QString template_file() { return QDir(app_data_dir()).filePath(QStringLiteral("templates.json")); }

Contents read(const QString& file) {
  Contents contents;
  const QFileInfo info(file);
  if (!info.exists() && !info.isSymLink()) return contents;
  QFile source(file);
  if (!source.open(QIODevice::ReadOnly)) {
    contents.unreadable = true;
    return contents;
  }
  const QByteArray bytes = source.readAll();
  if (source.error() != QFileDevice::NoError) {
    contents.unreadable = true;
    return contents;
  }
  try {
    Templates parsed = Templates::parse(bytes.cbegin(), bytes.cend());
    if (parsed.is_object())
      contents.templates = std::move(parsed);
    else
      contents.unreadable = true;
  } catch (const nlohmann::json::exception&) {
    contents.unreadable = true;
  }
  return contents;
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
  std::string out;
  append_value(out, templates.is_object() ? templates : Templates::object());
  return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

void write(const QString& file, const Templates& templates, bool keep_old_aside) {
  const QByteArray bytes = serialise(templates);
  const QString folder = QFileInfo(file).absolutePath();
  if (!QDir().mkpath(folder)) throw Error(QStringLiteral("Không tạo được thư mục %1").arg(native(folder)));
  if (keep_old_aside) {
    const QFileInfo info(file);
    if (info.exists() || info.isSymLink()) keep_aside(file);
  }
  // Written beside the file and renamed over it, so a failure leaves the old
  // content whole.
  QSaveFile target(file);
  if (!target.open(QIODevice::WriteOnly))
    throw Error(QStringLiteral("Không ghi được file %1: %2").arg(native(file), target.errorString()));
  // Flushed before the commit: Qt's commit overlooks a failure of its own
  // last flush (a full disk) and would rename a cut-short file into place.
  if (target.write(bytes) != bytes.size() || !target.flush() || !target.commit())
    throw Error(QStringLiteral("Không ghi được file %1: %2").arg(native(file), target.errorString()));
}

void save_template(const QString& file, const QString& name, const QString& html) {
  Contents contents = read(file);
  contents.templates[name.toStdString()] = html.toStdString();
  write(file, contents.templates, contents.unreadable);
}

void delete_template(const QString& file, const QString& name) {
  Contents contents = read(file);
  contents.templates.erase(name.toStdString());
  write(file, contents.templates, contents.unreadable);
}

}  // namespace template_store
