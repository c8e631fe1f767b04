#pragma once

// The embedded table over a whole campaign: what rendering needs from one
// workbook (its cells in the two blocks, formats, merged ranges, and the data
// rows by filter text) is kept between calls, so each recipient costs a
// lookup instead of a read of the workbook. Every call checks the workbook's
// path, size, modification time and ZIP directory and the configuration's
// blocks and filter column; any change reads the workbook again, so an edit
// saved between two recipients shows in the next one. The text is the
// renderer's, byte for byte.

#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "core/table_config.h"

namespace table {

// What the table for one filter value would be, told without building it.
struct TableOutlook {
  std::optional<QString> failure;  // the description in the red text the message would get
  bool has_data_rows = false;      // false: the body would be the grey no-data row
};

class TableCache {
 public:
  TableCache();
  ~TableCache();
  TableCache(const TableCache&) = delete;
  TableCache& operator=(const TableCache&) = delete;

  // What render_table_html(config, gia_tri_filter) gives. The first call for
  // a workbook state reads it as that does; the second keeps it (a single
  // preview costs no more than before). Never throws.
  QString render(const TableConfig& config, const QString& gia_tri_filter);

  // The outlook of the table for each filter value, in order, through the
  // cache's index of filter texts: what render() would give, with no HTML
  // built and the workbook looked at once. Keeps the workbook for the next
  // call. Every entry has rows when the configuration is not complete.
  std::vector<TableOutlook> outlook(const TableConfig& config, const std::vector<QString>& filter_values);

  // Lets go of the workbook held.
  void clear();
  // Bytes held for the workbook, roughly; 0 when none is held.
  std::size_t memory_bytes() const;

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

// The table as the main window embeds it: through one cache for the program
// (GUI thread only), or read anew on every call while the cache is switched off.
QString cached_table_html(const TableConfig& config, const QString& gia_tri_filter);
TableCache& shared_table_cache();
bool table_cache_enabled();
void set_table_cache_enabled(bool enabled);

}  // namespace table
