#pragma once

#include <QString>

class CorvanaApp;

namespace table {

// The embedded table for one recipient: reads the main window's table
// configuration (no record counts as not configured, giving empty text) and
// renders it for the filter value. Never throws.
QString lay_html_bang_da_loc(CorvanaApp* main_window, const QString& gia_tri_filter);

}  // namespace table
