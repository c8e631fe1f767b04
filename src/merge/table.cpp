#include "merge/table.h"

#include "merge/table_render.h"
#include "ui/giaodien.h"

namespace table {

QString lay_html_bang_da_loc(CorvanaApp* main_window, const QString& gia_tri_filter) {
  if (!main_window || !main_window->table_config) return {};
  return render_table_html(*main_window->table_config, gia_tri_filter);
}

}  // namespace table
