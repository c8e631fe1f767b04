#pragma once

#include <QString>

#include "merge/merge_text.h"

class CorvanaApp;

namespace table {

// The embedded table for one recipient: reads the main window's table
// configuration (no record counts as not configured, giving empty text) and
// renders it for the filter value. Never throws.
QString lay_html_bang_da_loc(CorvanaApp* main_window, const QString& gia_tri_filter);

// The message for grid row `row` (from 0): the template with the row's data
// values and, where it holds table markers, the table for the row's filter
// value (the "Data n" cell chosen by the table configuration, trimmed). The
// text is returned also when the table step failed; table_error says why, and
// the caller prints its own line for it. Throws table::Error when the merged
// text would be too large: the row has no message.
MergedText tron_du_lieu_dong(CorvanaApp* main_window, const QString& template_html, int row);

// The subject for grid row `row` (from 0): the row's data values in place of
// the placeholders, table markers removed. Throws table::Error when the text
// would be too large.
QString tron_tieu_de_dong(CorvanaApp* main_window, const QString& subject, int row);

}  // namespace table
