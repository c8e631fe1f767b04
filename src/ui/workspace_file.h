#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/table_config.h"
#include "smtp/smtp_settings.h"

// The user's working state kept between runs: one JSON file in the
// application data folder, replaced whole on every save.
namespace workspace_file {

// What the main window held, as plain data.
struct Workspace {
  // Each row's sixteen cell texts, then its status.
  std::vector<QStringList> rows;
  QString subject;
  QStringList static_files;  // one path per common attachment row, in order
  QString dynamic_folder;
  QString delay = QStringLiteral("5");
  QString rate = QStringLiteral("0");
  QList<int> visible_columns{0, 1, 16};
  // Every column's width once the user sized one (0 for a hidden column);
  // empty while the columns share the grid's width.
  QList<int> column_widths;
  // The imported list's names of Data 1 to Data 10 (empty text for none).
  QStringList data_names;
  // How the mails go: over the user's own account when true; its settings,
  // never its password.
  bool over_smtp = false;
  smtp_settings::Settings smtp;
  // The composer's editor HTML and table settings; nothing when no composer
  // was built.
  struct Composer {
    QString html;
    table::TableConfig table;
  };
  std::optional<Composer> composer;

  bool operator==(const Workspace&) const;
};

// The largest workspace file read or written: far beyond any real list. A
// larger workspace is not saved (the last one saved stays), so nothing the
// program writes is refused when it is read back. Tests lower it.
inline qint64 MAX_FILE_BYTES = 512LL * 1024 * 1024;

// "workspace.json" in the application data folder.
QString workspace_file();

QByteArray serialise(const Workspace& workspace);

// What a read found.
struct Loaded {
  std::optional<Workspace> workspace;  // nothing when the file is missing or damaged
  bool damaged = false;                // the file exists but can't be read as a workspace
};

// Never fails: a missing file is no workspace, a damaged one says so. Only a
// regular file is opened: a pipe or a device there is damaged, not waited on.
Loaded read(const QString& file);

// Replaces the file atomically; bytes beyond MAX_FILE_BYTES are refused and
// the file is left as it was. Throws error::Error.
void write(const QString& file, const QByteArray& bytes);

}  // namespace workspace_file
