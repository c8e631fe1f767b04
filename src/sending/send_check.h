#pragma once

// The check of a whole recipient list before a run: what would go wrong, row
// by row, told with the sender's own rules (addresses, attachments,
// placeholders, the table's filter index), without sending, changing or
// rendering anything. No widgets: the preview and brevantis-dev share it.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "core/table_config.h"
#include "merge/merge_text.h"

namespace table {
class TableCache;
}

namespace send_check {

// An attachment above this size is reported (most mail servers refuse a
// message of 25 MB).
inline constexpr qint64 LARGE_ATTACHMENT_BYTES = 20LL * 1024 * 1024;

// One waiting row of the grid, its cells as they stand.
struct Row {
  int grid_row = 0;  // from 0
  QString to;
  QString cc;
  QStringList files;  // F1 to F4
  table::DataValues data;
};

struct Input {
  QString template_html;
  QString subject;
  QStringList common_paths;  // the common attachment fields, as typed
  QString folder;            // the per-row attachment folder
  std::optional<table::TableConfig> table;
  std::vector<Row> rows;  // the waiting rows, in grid order
};

struct Problem {
  int grid_row = -1;  // from 0; -1: the whole list
  QString to;
  QString text;
};

struct Report {
  std::vector<Problem> problems;  // the whole list's first, then row by row
  int ready = 0;                  // waiting rows without a problem
  int with_problems = 0;
  // As the run would end: rows it would refuse or the mail program would
  // (no address, an address no mail could reach, a folder as attachment),
  // and mails that would go without an attachment (missing, outside the folder).
  int would_fail = 0;
  int would_miss_attachments = 0;

  // "{ok} dòng sẵn sàng, {bad} dòng có vấn đề."
  QString summary() const;
};

Report kiem_tra_danh_sach(const Input& input);
// The same with the table read through the given cache (the program's own
// belongs to the GUI thread: a check on another thread brings its own).
Report kiem_tra_danh_sach(const Input& input, table::TableCache& cache);

}  // namespace send_check
