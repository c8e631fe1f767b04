#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/table_config.h"
#include "smtp/smtp_settings.h"

class CorvanaApp;

// What the user is working on, as one value: the grid, the fields, the
// composer and the way mails go. Read from the window here and written back
// here; the sender, the check, the preview and the workspace file take it
// from this value, each trimming what it trims itself.
namespace working_state {

struct WorkingState {
  // Each row's sixteen cell texts, then its status; empty when read without
  // the rows.
  std::vector<QStringList> rows;
  QString subject;                          // as typed
  QStringList common_paths;                 // the common attachment fields, in order, as typed
  QString attachment_folder;                // the per-row attachments' folder, as typed
  QString delay;                            // the delay field, as typed
  QString rate;                             // the most mails per minute, as typed
  std::optional<QString> template_html;     // the composer's editor; nothing while none was built
  bool composer_shown = false;              // the composer is on screen (not the large button)
  std::optional<table::TableConfig> table;  // the embedded table, once configured
  bool over_smtp = false;                   // mails go over the user's own account
  smtp_settings::Settings smtp;             // that account, never its password
  // The grid's view: the columns shown, every column's width once the user
  // sized one (empty while they share the width), the list's names of Data 1
  // to Data 10.
  QList<int> visible_columns;
  QList<int> column_widths;
  QStringList data_names;
};

enum class Rows { with, without };

// The window's working state; the grid only `with` rows.
WorkingState read(const CorvanaApp* main_window, Rows rows = Rows::with);

// Puts the state into the window: rows, fields, the grid's view, the way
// mails go, and the composer (built, its HTML and table) when the state has a
// composer shown.
void write(CorvanaApp* main_window, const WorkingState& state);

}  // namespace working_state
