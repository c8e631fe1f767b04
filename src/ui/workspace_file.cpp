#include "ui/workspace_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/byte_sizes.h"
#include "platform/error.h"
#include "platform/file_write.h"
#include "platform/native_file.h"
#include "platform/paths.h"

namespace workspace_file {

namespace {

constexpr int VERSION = 1;
constexpr int CELLS = 17;  // sixteen cell texts and the status
constexpr int DATA_COLUMNS = 10;
// Wider than any screen: a larger width was not written by the program.
constexpr int MAX_COLUMN_WIDTH = 100000;

QJsonArray strings(const QStringList& list) {
  QJsonArray array;
  for (const QString& text : list) array.append(text);
  return array;
}

QJsonObject table_object(const table::TableConfig& config) {
  return QJsonObject{{QStringLiteral("excel_path"), config.excel_path},
                     {QStringLiteral("header_range"), config.header_range},
                     {QStringLiteral("data_range"), config.data_range},
                     {QStringLiteral("filter_col_idx"), config.filter_col_idx},
                     {QStringLiteral("data_var_idx"), config.data_var_idx},
                     {QStringLiteral("active"), config.active},
                     {QStringLiteral("values_as_shown"), config.values_as_shown}};
}

QString security_name(smtp_session::Security security) {
  return security == smtp_session::Security::tls ? QStringLiteral("tls") : QStringLiteral("starttls");
}

QJsonObject smtp_object(const smtp_settings::Settings& settings) {
  return QJsonObject{{QStringLiteral("host"), settings.host},
                     {QStringLiteral("port"), settings.port},
                     {QStringLiteral("security"), security_name(settings.security)},
                     {QStringLiteral("user"), settings.user},
                     {QStringLiteral("from_address"), settings.from_address},
                     {QStringLiteral("from_name"), settings.from_name},
                     {QStringLiteral("ca_file"), settings.ca_file},
                     {QStringLiteral("imap_host"), settings.imap_host},
                     {QStringLiteral("imap_port"), settings.imap_port},
                     {QStringLiteral("imap_security"), security_name(settings.imap_security)},
                     {QStringLiteral("sent_folder"), settings.sent_folder}};
}

// Reads members by name; a member of the wrong kind marks the whole file as
// damaged, a missing one keeps its default.
class Reader {
 public:
  bool damaged = false;

  void text(const QJsonObject& object, const char* name, QString& out) {
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined()) return;
    if (!value.isString()) damaged = true;
    out = value.toString();
  }
  void number(const QJsonObject& object, const char* name, int& out, int low, int high) {
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined()) return;
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < low || number > high || number != static_cast<int>(number)) {
      damaged = true;
      return;
    }
    out = static_cast<int>(number);
  }
  void flag(const QJsonObject& object, const char* name, bool& out) {
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined()) return;
    if (!value.isBool()) damaged = true;
    out = value.toBool();
  }
  QStringList texts(const QJsonValue& value) {
    QStringList list;
    if (!value.isArray()) {
      damaged = true;
      return list;
    }
    for (const QJsonValue& element : value.toArray()) {
      if (!element.isString()) damaged = true;
      list << element.toString();
    }
    return list;
  }
};

std::optional<Workspace> parse(const QByteArray& bytes) {
  QJsonParseError parse_error;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse_error);
  if (parse_error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject root = document.object();
  if (root.value(QStringLiteral("version")).toInt() != VERSION) return std::nullopt;

  Reader reader;
  Workspace workspace;
  reader.text(root, "subject", workspace.subject);
  if (root.contains(QStringLiteral("static_files")))
    workspace.static_files = reader.texts(root.value(QStringLiteral("static_files")));
  reader.text(root, "dynamic_folder", workspace.dynamic_folder);
  reader.text(root, "delay", workspace.delay);
  reader.text(root, "rate", workspace.rate);
  if (root.contains(QStringLiteral("visible_columns"))) {
    workspace.visible_columns.clear();
    const QJsonValue columns = root.value(QStringLiteral("visible_columns"));
    if (!columns.isArray()) return std::nullopt;
    for (const QJsonValue& column : columns.toArray()) {
      const int number = column.toInt(-1);
      if (number < 0 || number >= CELLS) return std::nullopt;
      workspace.visible_columns << number;
    }
  }
  if (root.contains(QStringLiteral("column_widths"))) {
    const QJsonValue widths = root.value(QStringLiteral("column_widths"));
    if (!widths.isArray()) return std::nullopt;
    for (const QJsonValue& width : widths.toArray()) {
      const int number = width.toInt(-1);
      if (number < 0 || number > MAX_COLUMN_WIDTH) return std::nullopt;
      workspace.column_widths << number;
    }
    if (!workspace.column_widths.isEmpty() && workspace.column_widths.size() != CELLS) return std::nullopt;
  }
  if (root.contains(QStringLiteral("data_names"))) {
    workspace.data_names = reader.texts(root.value(QStringLiteral("data_names")));
    if (workspace.data_names.size() > DATA_COLUMNS) return std::nullopt;
  }
  QString transport;
  reader.text(root, "transport", transport);
  workspace.over_smtp = transport == QStringLiteral("smtp");
  if (const QJsonValue smtp = root.value(QStringLiteral("smtp")); smtp.isObject()) {
    const QJsonObject object = smtp.toObject();
    smtp_settings::Settings& kept = workspace.smtp;
    QString security = security_name(kept.security), imap_security = security_name(kept.imap_security);
    reader.text(object, "host", kept.host);
    reader.number(object, "port", kept.port, 1, 65535);
    reader.text(object, "security", security);
    reader.text(object, "user", kept.user);
    reader.text(object, "from_address", kept.from_address);
    reader.text(object, "from_name", kept.from_name);
    reader.text(object, "ca_file", kept.ca_file);
    reader.text(object, "imap_host", kept.imap_host);
    reader.number(object, "imap_port", kept.imap_port, 1, 65535);
    reader.text(object, "imap_security", imap_security);
    reader.text(object, "sent_folder", kept.sent_folder);
    kept.security = security == QStringLiteral("tls") ? smtp_session::Security::tls : smtp_session::Security::starttls;
    kept.imap_security =
        imap_security == QStringLiteral("starttls") ? smtp_session::Security::starttls : smtp_session::Security::tls;
  }
  const QJsonValue composer = root.value(QStringLiteral("composer"));
  if (composer.isObject()) {
    Workspace::Composer kept;
    const QJsonObject object = composer.toObject();
    reader.text(object, "html", kept.html);
    const QJsonObject table = object.value(QStringLiteral("table")).toObject();
    reader.text(table, "excel_path", kept.table.excel_path);
    reader.text(table, "header_range", kept.table.header_range);
    reader.text(table, "data_range", kept.table.data_range);
    reader.number(table, "filter_col_idx", kept.table.filter_col_idx, 0, 29);
    reader.number(table, "data_var_idx", kept.table.data_var_idx, 1, 10);
    reader.flag(table, "active", kept.table.active);
    reader.flag(table, "values_as_shown", kept.table.values_as_shown);
    workspace.composer = kept;
  } else if (!composer.isUndefined() && !composer.isNull()) {
    return std::nullopt;
  }
  const QJsonValue rows = root.value(QStringLiteral("rows"));
  if (!rows.isUndefined()) {
    if (!rows.isArray()) return std::nullopt;
    const QJsonArray array = rows.toArray();
    workspace.rows.reserve(static_cast<std::size_t>(array.size()));
    for (const QJsonValue& row : array) {
      QStringList cells = reader.texts(row);
      if (cells.size() != CELLS) return std::nullopt;
      workspace.rows.push_back(std::move(cells));
    }
  }
  if (reader.damaged) return std::nullopt;
  return workspace;
}

}  // namespace

bool Workspace::operator==(const Workspace& other) const {
  const auto same_composer = [](const std::optional<Composer>& a, const std::optional<Composer>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->html == b->html && a->table == b->table);
  };
  return rows == other.rows && subject == other.subject && static_files == other.static_files &&
         dynamic_folder == other.dynamic_folder && delay == other.delay && rate == other.rate &&
         visible_columns == other.visible_columns && column_widths == other.column_widths &&
         data_names == other.data_names && over_smtp == other.over_smtp && smtp == other.smtp &&
         same_composer(composer, other.composer);
}

QString workspace_file() { return QDir(paths::app_data_dir()).filePath(QStringLiteral("workspace.json")); }

QByteArray serialise(const Workspace& workspace) {
  QJsonObject root{{QStringLiteral("version"), VERSION},
                   {QStringLiteral("subject"), workspace.subject},
                   {QStringLiteral("static_files"), strings(workspace.static_files)},
                   {QStringLiteral("dynamic_folder"), workspace.dynamic_folder},
                   {QStringLiteral("delay"), workspace.delay},
                   {QStringLiteral("rate"), workspace.rate}};
  QJsonArray columns;
  for (int column : workspace.visible_columns) columns.append(column);
  root.insert(QStringLiteral("visible_columns"), columns);
  QJsonArray widths;
  for (int width : workspace.column_widths) widths.append(width);
  root.insert(QStringLiteral("column_widths"), widths);
  root.insert(QStringLiteral("data_names"), strings(workspace.data_names));
  root.insert(QStringLiteral("transport"), workspace.over_smtp ? QStringLiteral("smtp") : QStringLiteral("outlook"));
  root.insert(QStringLiteral("smtp"), smtp_object(workspace.smtp));
  if (workspace.composer)
    root.insert(QStringLiteral("composer"), QJsonObject{{QStringLiteral("html"), workspace.composer->html},
                                                       {QStringLiteral("table"), table_object(workspace.composer->table)}});
  else
    root.insert(QStringLiteral("composer"), QJsonValue::Null);
  QJsonArray rows;
  for (const QStringList& row : workspace.rows) rows.append(strings(row));
  root.insert(QStringLiteral("rows"), rows);
  return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

Loaded read(const QString& file) {
  Loaded loaded;
  const QFileInfo info(file);
  if (!info.exists() && !info.isSymLink()) return loaded;
  QFile source(file);
  if (!native_file::open_regular_for_reading(source).isEmpty() || source.size() > MAX_FILE_BYTES) {
    loaded.damaged = true;
    return loaded;
  }
  const QByteArray bytes = source.readAll();
  if (source.error() != QFileDevice::NoError) {
    loaded.damaged = true;
    return loaded;
  }
  loaded.workspace = parse(bytes);
  loaded.damaged = !loaded.workspace;
  return loaded;
}

void write(const QString& file, const QByteArray& bytes) {
  // Refused as a read would refuse it, so what is saved always comes back.
  if (bytes.size() > MAX_FILE_BYTES)
    throw error::Error(QStringLiteral("cần %1, quá giới hạn %2 của file %3. Bản lưu trước đó được giữ nguyên; hãy "
                                      "bớt dòng trong danh sách rồi lưu lại.")
                           .arg(byte_sizes::text(std::uint64_t(bytes.size())),
                                byte_sizes::text(std::uint64_t(MAX_FILE_BYTES)), QDir::toNativeSeparators(file)));
  file_write::replace_whole(file, bytes);
}

}  // namespace workspace_file
